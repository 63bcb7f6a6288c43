#include "chat_panel_test_support.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_message_list.h"
#include "inbox_screen/kavelin_mature_quote_navigation.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/message_list.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "runtime/async/shared_completion.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::theme;

namespace quotenavigationtest {

QString uuidOf(int n) { return QStringLiteral("9d3f0a1b-2c3d-4e5f-8a6b-%1").arg(n, 12, 10, QLatin1Char('0')); }

// WhatsApp message n of the test conversation, a minute after message n - 1.
KavelinWorkspaceMessage whatsapp(int n, const QString &text = {}) {
    KavelinWorkspaceMessage message =
        chatMessage(uuidOf(n), n, text.isEmpty() ? QStringLiteral("Message numéro %1 de la conversation").arg(n) : text);
    message.channel = QStringLiteral("whatsapp");
    message.direction = n % 2 ? QStringLiteral("inbound") : QStringLiteral("outbound");
    return message;
}

KavelinWorkspaceMessage answering(int n, int quoted, const QString &text) {
    KavelinWorkspaceMessage message = whatsapp(n, text);
    message.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"reply_to_message_id", uuidOf(quoted).toStdString()}});
    return message;
}

Task<void> done() { co_return; }
Task<void> refused() {
    throw std::runtime_error("page refused");
    co_return;
}

// A list showing the newest page of 20 messages (201–220) with older pages of 20 behind it, the
// quoting message last; frames come from the event loop.
struct QuoteList {
    KavelinMatureMessageList list;
    QList<KavelinWorkspaceMessage> shown;
    QList<QList<KavelinWorkspaceMessage>> older; // the next page first
    QStringList snacks;
    int reads = 0;
    bool failReads = false;
    int failAfter = -1; // the reads after this many fail
    std::optional<SharedCompletion<bool>> gate; // each read ends once it completes
    bool emptyPage = false;
    bool masked = false;

    explicit QuoteList(int quoted, int olderPages = 10) {
        for (int p = 0; p < olderPages; ++p) {
            QList<KavelinWorkspaceMessage> page;
            const int first = 201 - 20 * (p + 1);
            for (int n = first; n < first + 20; ++n) page.append(whatsapp(n));
            older.append(page);
        }
        for (int n = 201; n < 220; ++n) shown.append(whatsapp(n));
        shown.append(answering(220, quoted, QStringLiteral("Oui, c'est bien ça.")));
        KavelinMatureQuoteServices services;
        services.loadOlder = [this]() { return loadOlder(); };
        services.frames = [](std::function<void()> afterFrame) {
            QMetaObject::invokeMethod(qApp, std::move(afterFrame), Qt::QueuedConnection);
        };
        services.showSnackBar = [this](const QString &text) { snacks << text; };
        services.masked = [this]() { return masked; };
        list.setQuoteServices(std::move(services));
        publish();
        list.resize(720, 640);
        list.show();
        list.view()->scrollToLatest();
    }

    void publish() { list.setMessages(shown, QString::fromLatin1(kChatConversation), !older.isEmpty(), false); }

    Task<void> loadOlder() {
        ++reads;
        if (failReads || (failAfter >= 0 && reads > failAfter)) return refused();
        if (!emptyPage && !older.isEmpty()) shown = older.takeFirst() + shown;
        publish();
        if (gate) return [](SharedCompletion<bool> open) -> Task<void> { co_await open; }(*gate);
        return done();
    }

    int viewMessages() const { return int(list.view()->listModel()->messages().size()); }

    // Starts the tap on the quoting (last) message; `ended` turns true when its flow ends.
    void startTap(bool *ended) {
        [](QuoteList *self, bool *ended) -> Task<void> {
            auto flow = self->list.openQuote(self->shown.last());
            co_await std::move(flow);
            *ended = true;
        }(this, ended);
    }

    // Runs the tap until its flow ends.
    bool tap() {
        bool ended = false;
        startTap(&ended);
        return spinUntil([&ended]() { return ended; });
    }

    // Where the target's row starts, as a share of the viewport's height.
    double targetShare(int n) const {
        const ChatMessageListModel *model = list.view()->listModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const Message *message = model->messageAt(row);
            if (!message || message->id() != uuidOf(n)) continue;
            return double(list.view()->visualRect(model->index(row, 0)).top()) / list.view()->viewport()->height();
        }
        return -1;
    }
};

} // namespace quotenavigationtest

using namespace quotenavigationtest;

// A reply's quote card takes the agent to the answered message, however far back.
class QuoteNavigationTest final : public QObject {
    Q_OBJECT
private slots:
    // The card reads older pages only as far as needed, then scrolls the answered row to about a
    // third of the view and highlights it.
    void aTapReachesTheQuotedMessage_data() {
        QTest::addColumn<int>("quoted");
        QTest::addColumn<int>("reads");
        QTest::newRow("already shown") << 210 << 0;
        QTest::newRow("three pages back") << 150 << 3;
    }
    void aTapReachesTheQuotedMessage() {
        QFETCH(int, quoted);
        QFETCH(int, reads);
        QuoteList fx(quoted);
        const std::optional<ChatBubbleQuote> before = fx.list.quoteFor(fx.shown.last());
        QVERIFY(before && before->tappable);
        QCOMPARE(before->preview, reads ? QStringLiteral("Message cité") : QStringLiteral("Message numéro 210 de la conversation"));
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, reads);
        QCOMPARE(fx.list.rows().highlightedMessageId, std::optional<QString>(uuidOf(quoted)));
        QVERIFY(fx.snacks.isEmpty());
        QVERIFY2(std::abs(fx.targetShare(quoted) - 0.35) < 0.02, qPrintable(QString::number(fx.targetShare(quoted))));
        // The card knows its target now, and may be tapped again.
        const std::optional<ChatBubbleQuote> after = fx.list.quoteFor(fx.shown.last());
        QVERIFY(after && after->tappable && !after->busy);
        QCOMPARE(after->preview, QStringLiteral("Message numéro %1 de la conversation").arg(quoted));
    }

    // Every way the target stays out of reach ends with its snack bar, and the card is free again.
    void aTargetOutOfReachIsToldOnce_data() {
        QTest::addColumn<int>("quoted");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QString>("snack");
        QTest::newRow("gone: the history ends") << 9999 << "" << 10 << quote_texts::unavailable;
        QTest::newRow("a page that adds nothing") << 150 << "empty" << 1 << quote_texts::unavailable;
        QTest::newRow("a page read fails") << 150 << "fail" << 1 << quote_texts::failed;
    }
    void aTargetOutOfReachIsToldOnce() {
        QFETCH(int, quoted);
        QFETCH(QString, how);
        QFETCH(int, reads);
        QFETCH(QString, snack);
        QuoteList fx(quoted);
        fx.emptyPage = how == QLatin1String("empty");
        fx.failReads = how == QLatin1String("fail");
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, reads);
        QCOMPARE(fx.snacks, QStringList{snack});
        QVERIFY(!fx.list.rows().highlightedMessageId);
        QVERIFY(!fx.list.rows().openingQuoteMessageId);
        QVERIFY(!fx.list.view()->layingOutAheadHeld()); // the rows near the reader are laid out ahead again
        QVERIFY(fx.list.quoteFor(fx.shown.last())->tappable);
    }

    // A sent answer comes back as the backend's row (the quote in its columns, not its metadata)
    // and shows its card with the answered text.
    void aServerRowOfAnAnswerShowsItsCard() {
        const QString workspace = QString::fromLatin1(kChatWorkspace);
        const Json row{{"id", uuidOf(300).toStdString()},
                       {"conversation_id", kChatConversation},
                       {"workspace_id", kChatWorkspace},
                       {"channel", "whatsapp"},
                       {"direction", "outbound"},
                       {"type", "text"},
                       {"text", "Oui, c'est bien ça."},
                       {"created_at", "2026-01-01T10:00:00Z"},
                       {"reply_to_message_id", uuidOf(210).toStdString()},
                       {"reply_to_external_message_id", "wamid.HBgMMjM3NjcwMDAwMDAx"},
                       {"metadata", Json::object()}};
        kavelin::privacy::KavelinConfidentialClientProjection projection;
        projection.workspaceId = workspace;
        const KavelinWorkspaceMessage sent = KavelinWorkspaceMessage::fromMap(json::View(row), workspace, projection);
        QuoteList fx(210);
        fx.shown.last() = sent;
        fx.publish();
        const std::optional<ChatBubbleQuote> card = fx.list.quoteFor(sent);
        QVERIFY(card);
        QCOMPARE(card->preview, QStringLiteral("Message numéro 210 de la conversation"));
    }

    // At most 40 older pages for one tap.
    void aTapReadsAtMostFortyPages() {
        QuoteList fx(9999, 60);
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, kKavelinMatureQuotePageLimit);
        QCOMPARE(fx.snacks, QStringList{quote_texts::unavailable});
    }

    // The pages read pile up above the reader: rows near what the reader sees are laid out,
    // never each new page's top rows (40 pages of them would be the whole history).
    void aTapLaysOutOnlyTheRowsNearTheReader() {
        QuoteList fx(9999, 60);
        QVERIFY(spinUntil([&fx]() { return fx.list.view()->isAtBottom(); }));
        const ChatBubbleDelegate *delegate = fx.list.view()->bubbleDelegate();
        const int before = delegate->layoutsBuilt();
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, kKavelinMatureQuotePageLimit);
        const int laidOut = delegate->layoutsBuilt() - before;
        QVERIFY2(laidOut < 41 * 20, qPrintable(QString::number(laidOut))); // 41 pages of 20 rows shown
        const ChatMessageListModel *model = fx.list.view()->listModel();
        int checked = 0;
        for (int row = 0; row < model->rowCount() && checked < 20; ++row) {
            if (!model->messageAt(row)) continue;
            ++checked;
            QVERIFY2(!delegate->hasExactHeight(model->index(row, 0), fx.list.view()), qPrintable(QString::number(row)));
        }
    }

    // Each row a tap reaches is laid out once: only the rows whose card or highlight changes are
    // laid out again (dropping every measure at the flow's start and at each placing laid the
    // reader's rows out two and three times).
    void aReachedRowIsLaidOutOnce() {
        QuoteList fx(150);
        QVERIFY(spinUntil([&fx]() { return fx.list.view()->isAtBottom(); }));
        const ChatBubbleDelegate *delegate = fx.list.view()->bubbleDelegate();
        const auto exactRows = [&fx, delegate]() {
            const ChatMessageListModel *model = fx.list.view()->listModel();
            int exact = 0;
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->messageAt(row) && delegate->hasExactHeight(model->index(row, 0), fx.list.view())) ++exact;
            return exact;
        };
        const int exactBefore = exactRows();
        const int before = delegate->layoutsBuilt();
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, 3);
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        const int laidOut = delegate->layoutsBuilt() - before;
        const int newlyExact = exactRows() - exactBefore;
        // The card's row at the start and the end, the highlighted row once more.
        QVERIFY2(laidOut <= newlyExact + 3, qPrintable(QStringLiteral("%1 built, %2 rows newly exact").arg(laidOut).arg(newlyExact)));
        QCOMPARE(fx.list.rows().highlightedMessageId, std::optional<QString>(uuidOf(150)));
    }

    // The load-older row's text follows each older page's loading without placing the rows again
    // (it laid the whole history out twice per page).
    void theLoadOlderRowsTextPlacesNoRowAgain() {
        QuoteList fx(150);
        QVERIFY(spinUntil([&fx]() { return fx.list.view()->isAtBottom(); }));
        QSignalSpy settles(fx.list.view(), &ChatMessageScrollView::settled);
        // Until a turn of the event loop passes without a settle (rows measured ahead are done).
        int quiet = 0;
        for (int turn = 0; turn < 500 && quiet < 3; ++turn) {
            const qsizetype before = settles.count();
            QCoreApplication::processEvents();
            quiet = settles.count() == before ? quiet + 1 : 0;
        }
        QCOMPARE(quiet, 3);
        settles.clear();
        // The header lies above the reader: nothing they see is drawn again either (the list
        // view laid every row out and painted the viewport for the header's text).
        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } painted;
        fx.list.view()->viewport()->installEventFilter(&painted);
        fx.list.setLoadingOlder(true);
        QCOMPARE(fx.list.loadOlderRowText(), KavelinMatureMessageList::loadingOlderText());
        const ChatMessageListModel *model = fx.list.view()->listModel();
        QCOMPARE(model->historyHeader(), KavelinMatureMessageList::loadingOlderText());
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        QCOMPARE(settles.count(), 0);
        QCOMPARE(painted.paints, 0);
        fx.list.view()->viewport()->removeEventFilter(&painted);
    }

    // The pages a tap reads go into the view at once when the walk ends, however it ends: one
    // insertion above the reader, never a layout and a paint of the list per page read.
    void theReadPagesGoInOnce_data() {
        QTest::addColumn<int>("quoted");
        QTest::addColumn<int>("olderPages");
        QTest::addColumn<int>("failAfter");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QStringList>("snacks");
        QTest::newRow("found three pages back") << 150 << 10 << -1 << 3 << QStringList{};
        QTest::newRow("the third read fails") << 100 << 10 << 2 << 3 << QStringList{quote_texts::failed};
        QTest::newRow("the history ends") << 9999 << 3 << -1 << 3 << QStringList{quote_texts::unavailable};
    }
    void theReadPagesGoInOnce() {
        QFETCH(int, quoted);
        QFETCH(int, olderPages);
        QFETCH(int, failAfter);
        QFETCH(int, reads);
        QFETCH(QStringList, snacks);
        QuoteList fx(quoted, olderPages);
        fx.failAfter = failAfter;
        QVERIFY(spinUntil([&fx]() { return fx.list.view()->isAtBottom(); }));
        QSignalSpy inserted(fx.list.view()->listModel(), &QAbstractItemModel::rowsInserted);
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, reads);
        QCOMPARE(fx.snacks, snacks);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(fx.viewMessages(), int(fx.shown.size()));
        QCOMPARE(fx.list.rows().size(), fx.shown.size());
        if (snacks.isEmpty()) QCOMPARE(fx.list.rows().highlightedMessageId, std::optional<QString>(uuidOf(quoted)));
    }

    // While a tap walks back, a message coming in below shows at once, with the pages read so far.
    void aNewMessageMidwayShowsAtOnce() {
        QuoteList fx(150);
        fx.gate = SharedCompletion<bool>();
        bool ended = false;
        fx.startTap(&ended);
        QCOMPARE(fx.reads, 1);
        QCOMPARE(fx.viewMessages(), 20); // the page read waits above the reader
        QVERIFY(fx.list.view()->layingOutAheadHeld()); // nothing laid out ahead of a place about to be left
        fx.shown.append(whatsapp(221, QStringLiteral("Je suis toujours là.")));
        fx.publish();
        QCOMPARE(fx.viewMessages(), 41);
        fx.gate->complete(true);
        QVERIFY(spinUntil([&ended]() { return ended; }));
        QCOMPARE(fx.reads, 3);
        QCOMPARE(fx.viewMessages(), 81);
        QCOMPARE(fx.list.rows().highlightedMessageId, std::optional<QString>(uuidOf(150)));
        QVERIFY(!fx.list.view()->layingOutAheadHeld());
    }

    // Another conversation while pages load: the flow ends silently, nothing is highlighted.
    void anotherConversationMidwayShowsNothing() {
        QuoteList fx(150);
        bool ended = false;
        fx.startTap(&ended);
        QCOMPARE(fx.reads, 1);
        QVERIFY(fx.list.quoteFor(fx.shown.last())->busy);
        KavelinWorkspaceMessage other = whatsapp(1);
        other.conversationId = QStringLiteral("6e1d9f0e-2a7b-4e8c-9d3f-0a1b2c3d4e60");
        fx.list.setMessages({other}, other.conversationId, false, false);
        QVERIFY(!fx.list.view()->layingOutAheadHeld()); // the new conversation is laid out as any other
        QVERIFY(spinUntil([&ended]() { return ended; }));
        QCOMPARE(fx.reads, 1);
        QVERIFY(fx.snacks.isEmpty());
        QVERIFY(!fx.list.rows().highlightedMessageId);
    }

    // While the privacy mode is on, another quote opens or older messages load, no card reacts.
    void aCardDoesNothingWhenItMayNotOpen() {
        QuoteList fx(150);
        fx.masked = true;
        QVERIFY(!fx.list.quoteFor(fx.shown.last())->tappable);
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, 0);
        fx.masked = false;
        fx.list.setMessages(fx.shown, QString::fromLatin1(kChatConversation), true, true);
        QVERIFY(!fx.list.quoteFor(fx.shown.last())->tappable);
        QVERIFY(fx.tap());
        QCOMPARE(fx.reads, 0);
        QVERIFY(fx.snacks.isEmpty());
        // A plain message has no card.
        QVERIFY(!fx.list.quoteFor(fx.shown.first()));
    }

    // The card above an answer, in each look: one with its target's text, one "Message cité"
    // opening (its ring), the answered row of an earlier tap highlighted.
    void rendersInEachLook() {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-panel-renders");
        QDir().mkpath(dir);
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            QList<KavelinWorkspaceMessage> messages{
                whatsapp(1, QStringLiteral("Bonjour, la formation de mars est-elle encore ouverte ? Il me faudrait aussi le "
                                           "programme détaillé et les horaires de chaque journée.")),
                whatsapp(2, QStringLiteral("Bonjour Awa ! Oui, il reste trois places.")),
                answering(3, 1, QStringLiteral("Et pour le programme ?")),
                answering(4, 9999, QStringLiteral("Je vous renvoie le lien.")),
                answering(5, 2, QStringLiteral("Parfait, je m'inscris."))};
            auto *list = new KavelinMatureMessageList;
            SharedCompletion<bool> page;
            KavelinMatureQuoteServices services;
            services.loadOlder = [page]() -> Task<void> { return [](SharedCompletion<bool> p) -> Task<void> { co_await p; }(page); };
            services.frames = [](std::function<void()> afterFrame) {
                QMetaObject::invokeMethod(qApp, std::move(afterFrame), Qt::QueuedConnection);
            };
            services.masked = []() { return false; };
            list->setQuoteServices(std::move(services));
            list->setMessages(messages, QString::fromLatin1(kChatConversation), true, false);
            list->resize(720, 560);
            list->show();
            bool ended = false;
            [](KavelinMatureMessageList *l, KavelinWorkspaceMessage m, bool *ended) -> Task<void> {
                auto flow = l->openQuote(m);
                co_await std::move(flow);
                *ended = true;
            }(list, messages[4], &ended);
            QVERIFY(spinUntil([&ended]() { return ended; }));
            QCOMPARE(list->rows().highlightedMessageId, std::optional<QString>(uuidOf(2)));
            list->openQuote(messages[3]); // waits on its page: the card shows its ring
            QVERIFY(list->quoteFor(messages[3])->busy);
            QVERIFY(offscreen_render::renderToPng(list, QSize(720, 560), look,
                                                 dir + QStringLiteral("/quote-card-") + kavelinThemeModeName(look) +
                                                     QStringLiteral(".png"),
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
            page.complete(true); // the list is gone: the flow ends touching nothing
            QCoreApplication::processEvents();
        }
    }
};

KAVELIN_TEST(QuoteNavigationTest)
#include "quote_navigation_test.moc"
