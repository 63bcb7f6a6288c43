/*
 * Drives a whole chat panel without a network: a fixture hands the panel stub services, and each
 * test decides when a page read is answered and with what. A panel starts its first read while
 * being constructed, or opens straight on its messages if the fixture holds a remembered page.
 * Completing a pending read updates the panel within that same call, so most checks follow
 * directly with no event loop in between. Checks that depend on layout show the panel and poll, or
 * measure inside an offscreen render. The fixture has to outlive its panel, because the service
 * callbacks point back into it.
 */
#include "chat_panel_test_support.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_whatsapp_window_gate.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "conversation_list/message_list.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "theme/offscreen_render.h"
#include "ui/text_scale.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <cmath>

using namespace kavelin::mature_workspace;
using kavelin::message::ChatMessageListModel;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

using Cursor = std::optional<Instant>;

// Builds a stable path beside the test binary's folder, such as
// chat-panel-renders/open-conversation-<look>.png, so a rerun overwrites the earlier picture. The
// result of mkpath is not checked here; a folder that can't be created shows up as a failed save
// in the caller.
QString panelRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-panel-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// The row the panel opens on. Its workspace id is the same constant that services() passes, so the
// row and the services agree on the workspace.
KavelinWorkspaceInboxItem panelRow() {
    KavelinWorkspaceConversationFields fields;
    fields.id = QString::fromLatin1(kChatConversation);
    fields.title = QStringLiteral("Awa Ndiaye");
    fields.confidentialProjection.workspaceId = QString::fromLatin1(kChatWorkspace);
    KavelinWorkspaceInboxItem item;
    item.conversation = KavelinWorkspaceConversation(fields);
    return item;
}

// A conversation as an agent sees it: the customer's questions and the team's answers.
QList<KavelinWorkspaceMessage> conversationMessages() {
    const QStringList texts = {
        QStringLiteral("Bonjour, je voudrais savoir si la formation de mars est encore ouverte."),
        QStringLiteral("Bonjour Awa ! Oui, il reste trois places pour la session du 12 mars."),
        QStringLiteral("Super. Quel est le prix et peut-on payer en deux fois ?"),
        QStringLiteral("Le tarif est de 150 000 FCFA, payable en deux versements."),
        QStringLiteral("Parfait, je m'inscris. Merci beaucoup !"),
        QStringLiteral("Avec plaisir ! Je vous envoie le formulaire d'inscription."),
    };
    QList<KavelinWorkspaceMessage> messages;
    // Times step by 7 from 600, so m1 is at 600 and m6 at 635, in ascending order.
    for (int i = 0; i < texts.size(); ++i) {
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m%1").arg(i + 1), 600 + i * 7, texts[i]);
        // Odd indexes are the team's answers: i = 1, 3, 5 become m2, m4 and m6. The others keep
        // the direction and sender that chatMessage gives them.
        if (i % 2) {
            message.direction = QStringLiteral("outbound");
            message.senderKind = QStringLiteral("agent");
            message.senderDisplayName = QStringLiteral("Ibrahim");
            message.status = QStringLiteral("read");
            message.authoredByCurrentActor = true;
        }
        messages.append(message);
    }
    return messages;
}

// Stub services plus the handles a test uses to steer them. Declare it before a panel on the
// stack, so that it is destroyed after the panel whose callbacks capture it.
struct PanelFixture {
    FakeClock clock;
    std::shared_ptr<ManualAppLifecycle> lifecycle = std::make_shared<ManualAppLifecycle>();
    // One entry for each page read, in the order asked. Tests also use the size to count how many
    // reads an action started.
    QList<SharedCompletion<KavelinWorkspaceMessagePage>> reads;
    // Left empty, the panel has nothing remembered and starts in its loading state. Set it before
    // constructing the panel to start with messages.
    std::optional<KavelinWorkspaceMessagePage> memory;

    KavelinMatureChatPanelServices services() {
        KavelinMatureChatPanelServices services;
        services.workspaceId = QString::fromLatin1(kChatWorkspace);
        services.messages.sessionKey = []() { return QStringLiteral("user-1"); };
        services.messages.cachedMessagePage = [this](QString, QString, Cursor, std::optional<QString>, QString) {
            return memory;
        };
        // Keeps one handle to the answer and gives the panel a task waiting on the same one, so a
        // test's complete() or fail() on the entry in reads reaches the panel.
        services.messages.listMessagePage = [this](QString, QString, Cursor, std::optional<QString>) {
            SharedCompletion<KavelinWorkspaceMessagePage> answer;
            reads.append(answer);
            // The pending answer is a coroutine parameter, not a capture. Parameters are copied
            // into the coroutine frame, while captures would live in this temporary lambda, which
            // is gone once the return statement ends.
            return [](SharedCompletion<KavelinWorkspaceMessagePage> pending) -> Task<KavelinWorkspaceMessagePage> {
                co_return co_await pending;
            }(answer);
        };
        // Treats every failure as transient, so the failure test covers only that kind.
        services.messages.isTransientFailure = [](std::exception_ptr) { return true; };
        // The refresh logic and the panel share one fake clock, so both see the same time, which
        // doesn't follow the real one.
        services.refresh = {lifecycle, &clock, nullptr};
        services.clock = &clock;
        return services;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests don't share fixtures, so their order doesn't matter.
class ChatPanelWidgetTest final : public QObject {
    Q_OBJECT
private slots:
    void theMessageAreaShowsOneStateInOrder_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("state");
        QTest::newRow("loading without messages") << true << false << 0 << "loading";
        // With no messages, loading outranks the error, so a retry after a failure shows progress
        // instead of the old error.
        QTest::newRow("loading and an error: loading") << true << true << 0 << "loading";
        QTest::newRow("an error without messages") << false << true << 0 << "error";
        QTest::newRow("nothing") << false << false << 0 << "empty";
        // Held messages outrank both flags: with 3 messages, loading or failing still gives
        // "loaded", so a reload never blanks a conversation that is already on screen.
        QTest::newRow("a reload keeps the messages") << true << false << 3 << "loaded";
        QTest::newRow("an error keeps the messages") << false << true << 3 << "loaded";
    }
    void theMessageAreaShowsOneStateInOrder() {
        QFETCH(bool, loading);
        QFETCH(bool, error);
        QFETCH(int, messages);
        QFETCH(QString, state);
        QCOMPARE(KavelinMatureMessageArea::stateName(KavelinMatureMessageArea::stateFor(loading, error, messages)), state);
    }

    void aPanelGoesFromLoadingToItsMessagesAndPagesOlderFromTheTopRow() {
        PanelFixture fx;
        KavelinMatureChatPanel panel({panelRow(), fx.services(), true, {}, {}});
        panel.resize(720, 640);
        QCOMPARE(panel.objectName(), QStringLiteral("kavelin.zone.v2|chat.panel"));
        QCOMPARE(panel.messageArea()->state(), KavelinMatureMessageArea::State::loading);
        QVERIFY(panel.findChild<QWidget *>(QStringLiteral("kavelin.message.state.loading")));
        // Construction alone starts the read; the panel has not been shown.
        QCOMPARE(fx.reads.size(), 1);

        // The second argument is what brings up the top row for older messages. The later m0 page
        // leaves it out, and the row's text is then empty.
        fx.reads[0].complete(chatPage(conversationMessages(), true));
        QCOMPARE(panel.messageArea()->state(), KavelinMatureMessageArea::State::loaded);
        QCOMPARE(panel.messageList()->rows().size(), 6);
        QCOMPARE(panel.messageList()->loadOlderRowText(), KavelinMatureMessageList::loadOlderText());
        // The top row reads as its text and is found by its key.
        const ChatMessageListModel *model = panel.messageList()->view()->listModel();
        const int header = model->rowForKey(QString::fromLatin1(ChatMessageListModel::headerKey));
        // Checked before use, since a negative row would give an invalid index and the data()
        // checks below would compare empty strings.
        QVERIFY(header >= 0);
        QCOMPARE(model->index(header).data(Qt::AccessibleTextRole).toString(), KavelinMatureMessageList::loadOlderText());
        QCOMPARE(model->index(header).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("kavelin-load-older-messages"));

        panel.messageList()->triggerLoadOlder();
        QCOMPARE(fx.reads.size(), 2);
        QCOMPARE(panel.messageList()->loadOlderRowText(), KavelinMatureMessageList::loadingOlderText());
        // The row is looked up again instead of reusing the earlier number, so the check doesn't
        // depend on the row staying where it was.
        QCOMPARE(model->index(model->rowForKey(QString::fromLatin1(ChatMessageListModel::headerKey)))
                     .data(Qt::AccessibleTextRole)
                     .toString(),
                 KavelinMatureMessageList::loadingOlderText());
        // While the older page is pending, the six messages stay in place.
        QCOMPARE(panel.messageList()->rows().size(), 6);
        panel.messageList()->triggerLoadOlder(); // disabled while loading
        QCOMPARE(fx.reads.size(), 2);
        // One older message joins the six, giving 7 rows.
        fx.reads[1].complete(chatPage({chatMessage(QStringLiteral("m0"), 500, QStringLiteral("Plus ancien"))}));
        QCOMPARE(panel.messageList()->rows().size(), 7);
        QVERIFY(panel.messageList()->loadOlderRowText().isEmpty());
    }

    // Page after page the timeline shows the window's visible messages as they are now: older
    // pages in front (a hidden one left out), a reload that changes a held message and drops
    // older rows, then older pages again.
    void theTimelineFollowsTheWindowPageAfterPage() {
        PanelFixture fx;
        KavelinMatureChatPanel panel({panelRow(), fx.services(), true, {}, {}});
        panel.resize(720, 640);
        // The number sets both id and time, so at(36) is "m36" at 36 and a lower number is an
        // older message. Padding to two digits keeps ids in the same order as text.
        const auto at = [](int n, const QString &text = QStringLiteral("Bonjour")) {
            return chatMessage(QStringLiteral("m%1").arg(n, 2, 10, QLatin1Char('0')), n, text);
        };
        // `shared`: the rows hold the window's own list (every message of it shown), not a copy.
        const auto expectWindowShown = [&panel](const char *step, bool shared = false) {
            // The expected rows are worked out from the panel's own window by filtering out hidden
            // messages. The check therefore follows whatever the window holds and needs no list of
            // ids per step.
            QList<KavelinWorkspaceMessage> visible;
            for (const auto &message : panel.state().window().messages())
                if (!isKavelinWorkspaceMessageHidden(message)) visible.append(message);
            const KavelinMatureMessageListRows &rows = panel.messageList()->rows();
            // Sizes are compared first because the loop indexes rows by positions in visible.
            QVERIFY2(rows.size() == visible.size(), step);
            // Three views of a row must agree: the message itself, the text adapted for display
            // and the lookup from id to row. A stale lookup after rows are put in front would fail
            // here even if the messages were right.
            for (qsizetype i = 0; i < visible.size(); ++i) {
                QVERIFY2(sameKavelinMatureMessage(rows.messages()[i], visible[i]), step);
                QVERIFY2(rows.adapted()[i].text() == visible[i].text().value_or(QString()), step);
                QVERIFY2(rows.rowOf(visible[i].id) == int(i), step);
            }
            // Checked for equality, not just for sharing: a step expecting a copy fails if the
            // list is shared, and the other way round.
            QVERIFY2(rows.messages().isSharedWith(panel.state().window().messages()) == shared, step);
        };
        QVERIFY(!fx.reads.isEmpty());
        fx.reads.last().complete(chatPage({at(40), at(41)}, true));
        expectWindowShown("the newest page", true);
        const auto older = [&](QList<KavelinWorkspaceMessage> page, const char *step, bool shared = false) {
            // Counted relative to now, so the helper works after any number of reads. If no new
            // read started, the check leaves the helper before it can complete an already answered
            // one.
            const qsizetype reads = fx.reads.size();
            panel.messageList()->triggerLoadOlder();
            QVERIFY2(fx.reads.size() == reads + 1, step);
            fx.reads.last().complete(chatPage(std::move(page), true));
            expectWindowShown(step, shared);
        };
        older({at(36), at(37)}, "one older page", true);
        older({at(35)}, "another older page", true);
        // From here the window holds a message that must not be shown, so the rows can no longer
        // be the window's own list and need a filtered one.
        KavelinWorkspaceMessage hidden = at(34);
        hidden.confidentialProjection.hiddenUntilReply = true;
        older({at(33), hidden}, "a page with a hidden message");
        older({at(30), at(31)}, "an older page beside the hidden message");
        // A failed QVERIFY2 inside a lambda returns only from that lambda, so the test has to stop
        // itself before building further steps on a broken state.
        if (QTest::currentTestFailed()) return;
        // The newest page again, one held message changed: every row is compared again.
        panel.state().retry();
        // Covers three cases in one page: m40 has new text, m41 is unchanged and m42 is new.
        fx.reads.last().complete(chatPage({at(40, QStringLiteral("Modifié")), at(41), at(42)}, true));
        expectWindowShown("the newest page changed");
        QCOMPARE(panel.messageList()->rows().messages().last().id, at(42).id);
        older({at(28), at(29)}, "an older page after the reload");
    }

    // The WhatsApp window gate reads the same latest customer time from its anchor as from the
    // whole timeline (and holds no share of it).
    void theWindowGateAnchorKeepsTheLatestCustomerTime() {
        // With dated set to false the message keeps its direction but loses its time, as a message
        // without a timestamp would.
        const auto message = [](int minute, const QString &direction, bool dated = true) {
            KavelinWorkspaceMessage m = chatMessage(QStringLiteral("m%1").arg(minute), minute);
            m.direction = direction;
            if (!dated) m.createdAt.reset();
            return m;
        };
        // Covers an empty timeline, one without a customer message, a customer message followed by
        // an answer, a latest time that comes first in the list with an oddly spelled direction,
        // and a newer customer message without a time.
        const QList<QList<KavelinWorkspaceMessage>> timelines{
            {},
            {message(3, QStringLiteral("outbound"))},
            {message(3, QStringLiteral("inbound")), message(5, QStringLiteral("outbound"))},
            {message(9, QStringLiteral(" Inbound ")), message(4, QStringLiteral("inbound"))},
            {message(2, QStringLiteral("inbound")), message(7, QStringLiteral("inbound"), false)},
        };
        for (const auto &timeline : timelines) {
            const QList<KavelinWorkspaceMessage> anchor = kavelinMatureLatestInboundAnchor(timeline);
            // The two readings are compared with each other, not with a fixed time. However a
            // spelling or a missing time is treated, the anchor must lead to the same answer as
            // the full timeline.
            QCOMPARE(latestKavelinWhatsappInboundAt(anchor), latestKavelinWhatsappInboundAt(timeline));
            // Sharing the timeline's storage would make its next change copy the whole list. The
            // empty timeline is exempt because two empty lists can compare as shared.
            QVERIFY(anchor.size() <= 1 && (timeline.isEmpty() || !anchor.isSharedWith(timeline)));
        }
    }

    // A short conversation sits at the bottom of the pane, as on the chat page (the list they share
    // fits its top spacer to the rows once they are laid out); a long one fills from the top.
    void aShortConversationSitsAtTheBottom_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("fits");
        QTest::newRow("two messages") << 2 << true;
        QTest::newRow("forty messages") << 40 << false;
    }
    void aShortConversationSitsAtTheBottom() {
        QFETCH(int, count);
        QFETCH(bool, fits);
        PanelFixture fx;
        QList<KavelinWorkspaceMessage> messages;
        // Texts repeat every six messages, so i = 7 reuses the text at index 1, and rows vary in
        // length as in a real conversation.
        for (int i = 0; i < count; ++i)
            messages << chatMessage(QStringLiteral("m%1").arg(i), 600 + i, conversationMessages()[i % 6].text().value_or(QString()));
        // Set before the panel is built, so it opens on these messages and no read has to be
        // completed.
        fx.memory = chatPage(messages);
        KavelinMatureChatPanel panel({panelRow(), fx.services(), true, {}, {}});
        panel.resize(720, 640);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        kavelin::message::MessageList *list = panel.messageList()->view();
        // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1: in a
        // viewport 500 high, a row whose bottom is 499 leaves a gap of 0. A negative gap means the
        // row ends below the visible area.
        const auto lastRowGap = [list] {
            const QModelIndex last = list->listModel()->index(list->listModel()->rowCount() - 1);
            return list->viewport()->height() - (list->visualRect(last).bottom() + 1);
        };
        if (fits) {
            // Polled because the spacer is fitted only after the rows are laid out. One pixel of
            // gap is allowed for rounding, and the spacer must be above zero so that it is what
            // pushes the rows down.
            QVERIFY2(spinUntil([&] { return list->listModel()->topSpacerHeight() > 0 && lastRowGap() >= 0 && lastRowGap() <= 1; }),
                     qPrintable(QStringLiteral("gap under the newest row: %1 px").arg(lastRowGap())));
            // The spacer may fill the free space but not exceed it, or a conversation that fits
            // would scroll.
            QCOMPARE(list->verticalScrollBar()->maximum(), 0);
            // A taller pane: still at the bottom.
            panel.resize(720, 800);
            QVERIFY(spinUntil([&] { return lastRowGap() >= 0 && lastRowGap() <= 1; }));
        } else {
            // Waiting for a scroll range proves that the rows are laid out and overflow the pane.
            // Without it, a zero spacer could just mean that layout had not happened yet.
            QVERIFY(spinUntil([&] { return list->verticalScrollBar()->maximum() > 0; }));
            QCOMPARE(list->listModel()->topSpacerHeight(), 0.0);
        }
    }

    void anEmptyAnswerAndAFailureShowTheirTexts() {
        PanelFixture fx;
        KavelinMatureChatPanel panel({panelRow(), fx.services(), true, {}, {}});
        fx.reads[0].complete(chatPage({}));
        QCOMPARE(panel.messageArea()->state(), KavelinMatureMessageArea::State::empty);
        // Dropping the answered read puts the one started by retry() at index 0.
        fx.reads.clear();
        panel.state().retry();
        // The error shows because the earlier answer left no messages; with messages held, the
        // panel would stay loaded.
        fx.reads[0].fail(std::make_exception_ptr(std::runtime_error("connection reset")));
        QCOMPARE(panel.messageArea()->state(), KavelinMatureMessageArea::State::error);
        auto *retry = panel.findChild<QAbstractButton *>(QStringLiteral("kavelin-message-retry"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Recharger la conversation"));
        fx.reads.clear();
        // click() emits its signal synchronously, so the new read can be counted at once. It stays
        // unanswered when the test ends.
        retry->click();
        QCOMPARE(fx.reads.size(), 1);
    }

    void rendersAnOpenConversationInEveryLook() {
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            PanelFixture fx;
            // A remembered page makes the panel loaded from construction, so the picture doesn't
            // depend on answering a read.
            fx.memory = chatPage(conversationMessages());
            auto *panel = new KavelinMatureChatPanel({panelRow(), fx.services(), true, {}, {}});
            QCOMPARE(panel->messageArea()->state(), KavelinMatureMessageArea::State::loaded);
            QVERIFY(offscreen_render::renderToPng(panel, QSize(720, 640), look,
                                                 panelRenderPath(QStringLiteral("open-conversation"), look),
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
        }
    }

    // The empty state's text wraps on a small pane or at a large text size; every line it wraps
    // onto has room in its label.
    void theEmptyStateKeepsAllItsTextInEveryLook_data() {
        QTest::addColumn<QSize>("pane");
        QTest::addColumn<double>("textScale");
        // The rows shrink the pane while raising the text scale, so the later ones force more
        // wrapping into less room.
        QTest::newRow("wide") << QSize(720, 640) << 1.0;
        QTest::newRow("narrow, larger text") << QSize(420, 480) << 1.5;
        QTest::newRow("short, largest text") << QSize(500, 400) << 2.0;
    }
    void theEmptyStateKeepsAllItsTextInEveryLook() {
        QFETCH(QSize, pane);
        QFETCH(double, textScale);
        const double systemScale = TextScale::instance().factor();
        // The scale is shared by the whole process. The guard is set before the change and also
        // runs when a failed check returns early, so later tests keep the original scale.
        const auto restore = qScopeGuard([systemScale]() { TextScale::instance().setFactor(systemScale); });
        TextScale::instance().setFactor(textScale);
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            PanelFixture fx;
            auto *panel = new KavelinMatureChatPanel({panelRow(), fx.services(), true, {}, {}});
            QCOMPARE(fx.reads.size(), 1);
            fx.reads[0].complete(chatPage({}));
            QCOMPARE(panel->messageArea()->state(), KavelinMatureMessageArea::State::empty);
            // Filled in by the render callback while the label is laid out at the requested size.
            // The checks then use these copies and don't touch the label after rendering.
            QString text;
            QRect room;
            QRect needed;
            int lineHeight = 0;
            const QImage shot = offscreen_render::render(panel, pane, look, 1.0, [&](QWidget *) {
                QCoreApplication::processEvents();
                const auto *label = panel->findChild<QLabel *>(QStringLiteral("kavelin-message-empty"));
                // Leaving early keeps text empty, so a missing or hidden label fails the text
                // comparison below.
                if (!label || !label->isVisible()) return;
                text = label->text();
                room = label->contentsRect();
                // Measured from the top: the wrap does not depend on the alignment, and a centred
                // measure rounds a pixel up.
                needed = label->fontMetrics().boundingRect(QRect(room.topLeft(), QSize(room.width(), 0)),
                                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
                lineHeight = label->fontMetrics().height();
            });
            QCOMPARE(text, QStringLiteral("Aucun message dans cette conversation."));
            // Height catches lines that are cut off: text needing 60 in a label 40 high fails.
            // Width matters too, since wrapping breaks only between words and one long word can
            // still stick out.
            QVERIFY2(needed.height() <= room.height() && needed.width() <= room.width(),
                     qPrintable(QStringLiteral("%1: the text needs %2x%3, its label has %4x%5")
                                    .arg(kavelinThemeModeName(look))
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(room.width())
                                    .arg(room.height())));
            QVERIFY(needed.height() >= lineHeight); // the text was measured, not an empty rectangle
            // Pane and scale go into the name so rows don't overwrite each other's pictures: a
            // scale of 1.5 at 420 by 480 gives empty-conversation-420x480-text150. Rounding keeps
            // a product just under a whole number from losing one.
            const QString name = QStringLiteral("empty-conversation-%1x%2-text%3")
                                     .arg(pane.width())
                                     .arg(pane.height())
                                     .arg(int(std::lround(textScale * 100)));
            QVERIFY(shot.save(panelRenderPath(name, look)));
        }
    }
};

// The class uses Q_OBJECT inside a .cpp, so its generated moc source has to be included after the
// class definition; without it the meta-object is undefined at link time.
KAVELIN_TEST(ChatPanelWidgetTest)
#include "panel_widget_test.moc"
