#include "chat_page_standin.h"
#include "support/test_registry.h"

#include "queue_forms/pending_payment_dialog.h"
#include "queue_forms/queue_form_navigation_scope.h"
#include "feedback/conversation_feedback.h"
#include "chat_page/chat_page_error.h"
#include "chat_page/chat_viewport_placement.h"
#include "bubbles/chat_message_author_footer.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_controller.h"
#include "chat_page/chat_header_support.h"
#include "conversation_list/message_list.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "chat_header/chat_conversation_header.h"
#include "partner_loader/partner_loader.h"
#include "labels/conversation_labels_repo.h"
#include "labels/label_catalog_cache.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/rpc/support_by_id_rpcs.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

QString renderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

bool atBottom(const ChatPage &page) {
    const QScrollBar *bar = page.messageList()->verticalScrollBar();
    return bar->value() == bar->maximum();
}

// A holder in the given look, so that what is built inside it reads that look from the start;
// the render takes it over.
QWidget *themedHolder(KavelinThemeMode mode, QWidget *content) {
    auto *holder = new QWidget;
    auto *controller = new KavelinThemeController(holder);
    controller->setMode(mode);
    KavelinThemeScope::install(holder, controller);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
    return holder;
}

KavelinMessageLoadState loadState(KavelinMessageLoadSource source, bool cacheRead, bool ready, int count) {
    KavelinMessageLoadState s;
    s.source = source;
    s.cacheRead = cacheRead;
    s.ready = ready;
    s.count = count;
    return s;
}

} // namespace

class ChatPageTest final : public QObject {
    Q_OBJECT
private:
    ChatPageStandin _fx;

    std::unique_ptr<ChatPage> openPage(ChatPageArguments arguments = ChatPageStandin::arguments(), QSize size = {900, 700}) {
        auto page = std::make_unique<ChatPage>(std::move(arguments), _fx.deps());
        page->resize(size);
        page->show();
        return page;
    }

    // Until the page shows its content, placed, the header resolved.
    static bool shown(ChatPage &page) {
        return spinUntil([&] {
            return page.view() == ChatPage::View::content && !page.placement()->hidden() && page.partnerLoader()->resolved() &&
                   page.viewModel().networkSettled;
        });
    }

private slots:
    void init() {
        motion::setInstant(true);
        QVERIFY(_fx.start());
    }
    void cleanup() { QVERIFY(_fx.stop()); }

    // The header's label chips read the label catalog the program's repository holds: the
    // row's label gets its help text as tooltip; nothing is fetched for it.
    void headerChipsReadTheRepositorysCatalog() {
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        ConversationLabelsCatalogCacheRecord record;
        record.normalizedChannel = QStringLiteral("members");
        record.fetchedAt = Clock::shared().now();
        record.groups = {Json{{"id", "g1"},
                              {"name", "Suivi"},
                              {"channel", "members"},
                              {"sort_order", 1},
                              {"labels", Json::array({Json{{"id", "l2"},
                                                           {"name", "Client VIP"},
                                                           {"color_hex", "#9B51E0"},
                                                           {"group_id", "g1"},
                                                           {"sort_order", 1},
                                                           {"help_text", "Client fidèle"}}})}}};
        await(ConversationLabelsCatalogCache(repo.cacheStore()).writeCatalog(record));
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("members")));
        QVERIFY(repo.cachedLabelLookup(QStringLiteral("members")).contains(QStringLiteral("l2")));
        const int labelReads = int(_fx.server->requestsTo(QStringLiteral("/rest/v1/labels")).size());
        ChatPage page(ChatPageStandin::arguments(), _fx.deps());
        page.resize(900, 700);
        page.show();
        QVERIFY(shown(page));
        QStringList tips;
        QVERIFY(spinUntil([&] {
            tips.clear();
            if (page.header())
                for (const QWidget *widget : page.header()->findChildren<QWidget *>())
                    if (!widget->toolTip().isEmpty()) tips << widget->toolTip();
            return tips.contains(QStringLiteral("Client fidèle"));
        }));
        QCOMPARE(int(_fx.server->requestsTo(QStringLiteral("/rest/v1/labels")).size()), labelReads);
        repo.clearSession();
    }

    // A page opened by id (its opener knew no row, as after a restart) shows the labels the
    // server holds, read once through the page's engine, not "Aucune étiquette".
    void aPageOpenedByIdShowsTheServersLabels() {
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        ConversationLabelsCatalogCacheRecord record;
        record.normalizedChannel = QStringLiteral("members");
        record.fetchedAt = Clock::shared().now();
        record.groups = {Json{{"id", "g1"},
                              {"name", "Suivi"},
                              {"channel", "members"},
                              {"sort_order", 1},
                              {"labels", Json::array({Json{{"id", "lbl-qd"},
                                                           {"name", "Queue Delay"},
                                                           {"color_hex", "#F2994A"},
                                                           {"group_id", "g1"},
                                                           {"sort_order", 1},
                                                           {"help_text", "Relance programmée"}}})}}};
        await(ConversationLabelsCatalogCache(repo.cacheStore()).writeCatalog(record));
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("members")));
        standin::installSupportByIdRpcs(*_fx.server);
        _fx.server->updateRows(
            QStringLiteral("conversations"), [](const Json &) { return true; },
            Json{{"label_ids", Json::array({"lbl-qd"})}, {"status", "open"}}, QStringLiteral("chat"));
        ChatPageArguments args = ChatPageStandin::arguments();
        args.labelRow.reset();
        ChatPage page(args, _fx.deps());
        page.resize(900, 700);
        page.show();
        QVERIFY(shown(page));
        const QString id = QString::fromLatin1(kPageConversation);
        QVERIFY(spinUntil([&] {
            const std::optional<InboxConversationLocal> row = page.headerSupport()->peekConversationById(id);
            return row && row->fields().labelIds == QStringList{QStringLiteral("lbl-qd")};
        }));
        QStringList tips;
        QVERIFY2(spinUntil([&] {
                     tips.clear();
                     if (page.header())
                         for (const QWidget *widget : page.header()->findChildren<QWidget *>())
                             if (!widget->toolTip().isEmpty()) tips << widget->toolTip();
                     return tips.contains(QStringLiteral("Relance programmée"));
                 }),
                 qPrintable(tips.join(QLatin1Char('|'))));
        QVERIFY(!page.header()->findChild<QWidget *>(QStringLiteral("chat_header_empty_label_strip")));
        repo.clearSession();
    }

    // An owner's composer confirms a sent payment block: the backend labels the conversation
    // "Queue Payment", the page's row shows the label beside its own and the conversation's
    // revision moves on; an agent who owns nothing gets no such hook.
    void anOwnersComposerConfirmsQueuePayment_data() {
        QTest::addColumn<bool>("owner");
        QTest::newRow("owner") << true;
        QTest::newRow("agent") << false;
    }
    void anOwnersComposerConfirmsQueuePayment() {
        QFETCH(bool, owner);
        standin::installQueueRpcs(*_fx.server);
        ChatPage::Dependencies deps = _fx.deps();
        deps.isOwner = [owner]() { return owner; };
        ChatPage page(ChatPageStandin::arguments(), deps);
        page.resize(900, 700);
        page.show();
        QVERIFY(shown(page));
        ChatInputBar *bar = nullptr;
        QVERIFY(spinUntil([&] { return (bar = page.findChild<ChatInputBar *>()) != nullptr; }));
        const ChatInputBarConfig &config = bar->composer()->bar();
        QCOMPARE(bool(config.queuePaymentSelected), owner);
        QCOMPARE(bool(config.queuePaymentRevision), owner);
        if (!owner) return;
        const int before = config.queuePaymentRevision();
        const std::optional<QString> refusal = await(config.queuePaymentSelected([]() { return true; }));
        QVERIFY2(!refusal, qPrintable(refusal.value_or(QString())));
        QCOMPARE(config.queuePaymentRevision(), before + 1);
        const QString id = QString::fromLatin1(kPageConversation);
        QCOMPARE(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_queue_payment_selected_v1")).size(), 1);
        QVERIFY(spinUntil([&] {
            const std::optional<InboxConversationLocal> row = page.headerSupport()->peekConversationById(id);
            return row && row->fields().labels.contains(QStringLiteral("Queue Payment")) &&
                   row->fields().labels.contains(QStringLiteral("Commande"));
        }));
    }

    // A form chosen in the Queue Form opens through the page's own navigation host (no
    // workspace), in place of the page; nothing for a blank id or without a signed-in user.
    void aQueueFormConversationOpensInPlaceOfThePage_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("a form") << " c-42 " << QStringList{"c-42"};
        QTest::newRow("a blank id") << "  " << QStringList{};
    }
    void aQueueFormConversationOpensInPlaceOfThePage() {
        QFETCH(QString, chosen);
        QFETCH(QStringList, opened);
        QStringList asked;
        ChatPage::Dependencies deps = _fx.deps();
        deps.openConversation = [&asked](QString id) -> Task<bool> {
            asked << id;
            co_return true;
        };
        ChatPage page(ChatPageStandin::arguments(), deps);
        QVERIFY(kavelin::queue_forms::QueueFormNavigationScope::available(&page));
        // The host has no workspace: a workspace-mode open finds no host here.
        QVERIFY(awaitError(kavelin::queue_forms::QueueFormNavigationScope::open(&page, QStringLiteral("c-1"), QStringLiteral("w1"))));
        await(kavelin::queue_forms::openPendingPaymentConversation(&page, chosen, _fx.client.get()));
        QCOMPARE(asked, opened);
    }

    // The loader first (nothing read yet), then the content revealed at its newest message with
    // the header of the resolved partner: chips with the sender badge first, no blocked pill.
    void opensAtTheNewestMessageUnderTheResolvedHeader() {
        _fx.seedMessages(40);
        auto page = openPage();
        QCOMPARE(page->view(), ChatPage::View::loader);
        QVERIFY(page->placement()->hidden() || page->view() == ChatPage::View::loader);
        QVERIFY(shown(*page));
        QVERIFY(QTest::qWaitFor([&] { return page->viewModel().messages().size() == 40; }, 0) ||
                spinUntil([&] { return page->viewModel().messages().size() == 40; }));
        // Placed, then kept at the bottom by the list itself.
        QVERIFY(spinUntil([&] { return atBottom(*page); }));
        QVERIFY(page->messageList()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(page->placement()->revealReason(), QStringLiteral("restore_done"));
        ChatConversationHeader *header = page->header();
        QVERIFY(header);
        QCOMPARE(header->header()->identity()->nameText().contains(QStringLiteral("Awa")), true);
        QVERIFY(!header->blockedPill());
        QCOMPARE(page->partnerName().contains(QStringLiteral("Awa")), true);
        QCOMPARE(page->partnerLoader()->shown().billRef, std::optional<QString>(QStringLiteral("6M7201")));
        QCOMPARE(page->cacheBadgeText(), QString()); // from the network: no badge
        QCOMPARE(page->historyHeaderText(), QString());
    }

    // A short conversation fits: revealed at the first still frame, a top spacer puts its
    // messages at the bottom of the area.
    void aShortConversationSitsAtTheBottom() {
        _fx.seedMessages(2);
        auto page = openPage();
        QVERIFY(shown(*page));
        QVERIFY(spinUntil([&] { return page->messageList()->inputs().topSpacerHeight > 0; }));
        QVERIFY(page->placement()->shortConversationFits());
        QCOMPARE(page->placement()->revealReason(), QStringLiteral("restore_done"));
        // At the bottom of the area, not where an estimate of the rows would put them: the
        // newest row ends on the viewport's bottom edge and nothing scrolls.
        MessageList *list = page->messageList();
        const auto lastRowGap = [list] {
            const QModelIndex last = list->listModel()->index(list->listModel()->rowCount() - 1);
            return list->viewport()->height() - (list->visualRect(last).bottom() + 1);
        };
        QVERIFY2(spinUntil([&] { return lastRowGap() >= 0 && lastRowGap() <= 1; }),
                 qPrintable(QStringLiteral("gap under the newest row: %1 px").arg(lastRowGap())));
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    }

    // An agent's message names its agent: the author line says who sent it.
    void anAgentsMessageNamesItsAgent() {
        _fx.seedMessages(2);
        Json rows = _fx.server->tableRows(QStringLiteral("messages"), QStringLiteral("chat"));
        for (Json &row : rows)
            if (row["direction"] == "outbound") row["sender_name"] = "Agent Local";
        _fx.server->setTable(QStringLiteral("messages"), rows, QStringLiteral("chat"));
        auto page = openPage();
        QVERIFY(shown(*page));
        QVERIFY(spinUntil([&] { return page->viewModel().messages().size() == 2; }));
        QStringList lines;
        for (const Message &m : page->viewModel().messages()) lines << sentByLine(m);
        QVERIFY2(lines.contains(QStringLiteral("Envoyé par : Agent Local")), qPrintable(lines.join(QStringLiteral(" / "))));
    }

    // An empty conversation reveals its empty list with the empty line.
    void anEmptyConversationShowsItsLine() {
        auto page = openPage();
        QVERIFY(spinUntil([&] { return page->view() == ChatPage::View::content && !page->placement()->hidden(); }));
        QVERIFY(spinUntil([&] { return page->loadLineText() == QStringLiteral("Aucun message pour le moment."); }));
        QCOMPARE(page->placement()->revealReason(), QStringLiteral("empty_load_completed"));
    }

    // Placement is bounded: opens as a table (ineligible loads held until the 700 ms
    // failsafe, a stale failsafe after a switch, a finished preview-only load, an empty load).
    void placementOpens() {
        MessageList list;
        list.resize(600, 400);
        ChatViewportPlacement placement(&list, *_fx.clock);
        const auto preview = loadState(KavelinMessageLoadSource::previewOnly, false, false, 3);

        // Held by an ineligible load: nothing reveals it before 700 ms, the failsafe does.
        placement.open(QStringLiteral("a"));
        QVERIFY(placement.hidden());
        placement.noteRendered(QStringLiteral("a"), 3, preview);
        _fx.clock->advance(699'000);
        QCoreApplication::processEvents();
        QVERIFY(placement.hidden());
        _fx.clock->advance(2'000);
        QVERIFY(!placement.hidden());
        QCOMPARE(placement.revealReason(), QStringLiteral("failsafe"));

        // Reopening the same placed conversation changes nothing; another opens hidden and the
        // earlier open's timer is not its own.
        const int revision = placement.openRevision();
        placement.open(QStringLiteral("a"));
        QCOMPARE(placement.openRevision(), revision);
        placement.open(QStringLiteral("b"));
        _fx.clock->advance(400'000);
        placement.open(QStringLiteral("c"));
        _fx.clock->advance(400'000);
        QVERIFY(placement.hidden()); // b's failsafe was replaced
        QCOMPARE(placement.conversationId(), QStringLiteral("c"));
        // A note of another conversation is stale.
        placement.noteRendered(QStringLiteral("b"), 0, loadState(KavelinMessageLoadSource::none, true, true, 0));
        QVERIFY(placement.hidden());
        // An empty load that ended reveals at once.
        placement.noteRendered(QStringLiteral("c"), 0, loadState(KavelinMessageLoadSource::none, true, true, 0));
        QVERIFY(!placement.hidden());
        QCOMPARE(placement.revealReason(), QStringLiteral("empty_load_completed"));

        // A preview-only load whose cache read and network step ended shows what it has.
        placement.open(QStringLiteral("d"));
        QSignalSpy visible(&placement, &ChatViewportPlacement::visibilityChanged);
        placement.noteRendered(QStringLiteral("d"), 2, loadState(KavelinMessageLoadSource::previewOnly, true, true, 2));
        QVERIFY(spinUntil([&] { return !placement.hidden(); }));
        QCOMPARE(placement.revealReason(), QStringLiteral("restore_done"));
        QCOMPARE(visible.count(), 1);
    }

    // The notice: replaced at once, the replaced one's timer clears nothing, 4 s each.
    void inlineNoticesFollowTheirSerial() {
        auto page = openPage();
        page->showChatInlineNotice(QStringLiteral("   "));
        QVERIFY(!page->inlineNotice());
        page->showChatInlineNotice(QStringLiteral("Premier"));
        _fx.clock->advance(3'000'000);
        page->showChatInlineNotice(QStringLiteral(" Second "));
        QCOMPARE(page->inlineNotice()->text, QStringLiteral("Second"));
        QCOMPARE(page->inlineNoticeSerial(), 2);
        _fx.clock->advance(1'500'000); // the first one's 4 s are over: nothing cleared
        QVERIFY(page->inlineNotice());
        _fx.clock->advance(2'600'000);
        QVERIFY(!page->inlineNotice());

        // Sent through the conversation feedback: shown above this page's composer.
        QVERIFY(ConversationFeedback::instance().showNotice(page.get(), QStringLiteral("Numéro bloqué."),
                                                            QString::fromLatin1(kPageConversation)));
        QCOMPARE(page->inlineNotice()->text, QStringLiteral("Numéro bloqué."));
        page.reset();
        // Gone with the page: no presenter is left for the conversation.
        QWidget context;
        ConversationFeedback::instance().showNotice(&context, QStringLiteral("Après"), QString::fromLatin1(kPageConversation));
    }

    // The blocked state: the row's flag shows the pill; a partner that reads not blocked
    // clears it after the current turn.
    void theBlockedPillFollowsThePartner() {
        _fx.seedMessages(3);
        ChatPageArguments arguments = ChatPageStandin::arguments();
        arguments.isBlocked = true;
        arguments.blockedReason = QStringLiteral("  spam  ");
        arguments.partner.isBlocked = true;
        auto page = openPage(arguments);
        QVERIFY(spinUntil([&] { return page->isBlockedLocal() && page->header() && page->header()->blockedPill(); }));
        QCOMPARE(page->blockedReasonLocal(), std::optional<QString>(QStringLiteral("spam")));
        QCOMPARE(page->viewModel().blockedReason, std::optional<QString>(QStringLiteral("spam")));
        page->setBlockedState(false, QStringLiteral("ignorée"));
        QVERIFY(page->isBlockedLocal()); // after the current turn
        QVERIFY(spinUntil([&] { return !page->isBlockedLocal(); }));
        QCOMPARE(page->blockedReasonLocal(), std::nullopt);
    }

    // Older history from the header, against the stand-in.
    void olderHistoryComesFromTheHeader() {
        _fx.seedMessages(120, "messages_archive");
        _fx.seedMessages(30, "messages", 121);
        auto page = openPage();
        QVERIFY(shown(*page));
        QVERIFY(spinUntil([&] { return page->viewModel().hasArchivedMessages; }));
        QVERIFY(spinUntil([&] { return page->historyHeaderText() == QStringLiteral("Charger les messages plus anciens"); }));
        QCOMPARE(page->viewModel().messages().size(), 30);
        page->loadOlderFromHeader();
        page->loadOlderFromHeader(); // one at a time
        QVERIFY(spinUntil([&] { return page->viewModel().messages().size() == 130; }));
        QVERIFY(spinUntil([&] { return page->historyHeaderText() == QStringLiteral("Charger les messages plus anciens"); }));
        QCOMPARE(page->messageList()->inputs().historyHeader, QStringLiteral("Charger les messages plus anciens"));
    }

    // "Réessayer" opens the view model again.
    void theErrorPageRetries() {
        int retried = 0;
        ChatPageErrorView view(QStringLiteral("Chargement impossible"), [&retried] { ++retried; });
        QCOMPARE(view.model().title, QStringLiteral("Chargement impossible"));
        qobject_cast<QPushButton *>(view.retryButton())->click();
        QCOMPARE(retried, 1);
    }

    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    // Loader, error page and content (chips with the sender badge, the invoice reference, the
    // blocked pill, a short conversation at the bottom, the typing line) in each look.
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const QString name = kavelinThemeModeName(mode);
        _fx.server->onRpc(QStringLiteral("fetch_messages_window_v2"),
                          [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("chat"));
        {
            std::unique_ptr<QWidget> holder(themedHolder(mode, nullptr));
            auto *loading = new ChatPage(ChatPageStandin::arguments(), _fx.deps());
            holder->layout()->addWidget(loading);
            QCOMPARE(loading->view(), ChatPage::View::loader);
            QVERIFY(offscreen_render::render(holder.release(), QSize(900, 500), mode)
                        .save(renderPath(QStringLiteral("chat-page-loader-") + name)));
        }
        {
            QWidget *holder = themedHolder(mode, nullptr);
            holder->layout()->addWidget(new ChatPageErrorView(QStringLiteral("Conversation bloquee : envoi refusé"), [] {}));
            QVERIFY(offscreen_render::render(holder, QSize(900, 500), mode).save(renderPath(QStringLiteral("chat-page-error-") + name)));
        }

        // The loader's read, held unanswered, ends on its time-out (its fallback is answered).
        _fx.clock->advance(ChatMessageWindowReader::kTimeoutMicros + 1);
        QVERIFY(_fx.stop());
        // Blocked on the backend too: the resolved partner keeps the pill.
        QVERIFY(_fx.start(Json{{"is_blocked", true}, {"blocked_reason", "spam"}}));
        _fx.blockCustomer();
        _fx.seedMessages(3);
        ChatPageArguments arguments = ChatPageStandin::arguments();
        arguments.isBlocked = true;
        arguments.partner.isBlocked = true;
        std::unique_ptr<QWidget> holder(themedHolder(mode, nullptr));
        holder->resize(1000, 640);
        auto *page = new ChatPage(arguments, _fx.deps());
        holder->layout()->addWidget(page);
        holder->show();
        QVERIFY(shown(*page));
        QVERIFY(spinUntil([&] { return page->header() && page->header()->blockedPill(); }));
        QVERIFY(spinUntil([&] { return page->messageList()->inputs().topSpacerHeight > 0; }));
        page->setTypingNames({QStringLiteral("Awa")}); // the typing line over the list's bottom
        const QImage shot = offscreen_render::render(holder.release(), QSize(1000, 640), mode);
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(renderPath(QStringLiteral("chat-page-content-") + name)));
    }
};

KAVELIN_TEST(ChatPageTest)
#include "chat_page_test.moc"
