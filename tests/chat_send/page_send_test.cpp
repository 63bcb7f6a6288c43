#include "send_pipeline_fixture.h"
#include "support/test_registry.h"

#include "access_records/kavelin_access_context.h"
#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_composer_input.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_chat_refresh.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "inbox_screen/kavelin_mature_notice_cache_purge.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_outbox/kavelin_mature_outbox_store.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"
#include "inbox_screen/kavelin_mature_reply_capability.h"
#include "inbox_screen/kavelin_mature_take_over_dialog.h"
#include "inbox_screen/kavelin_mature_workspace_page.h"
#include "chat_page/chat_page.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "navigation/kavelin_app_navigation.h"
#include "app_services/current_route_service.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/message_list.h"
#include "conversation_list/conversation_tile_model.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_text_field.h"
#include "runtime/async/shared_completion.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/rpc/message_action_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::access;
using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::navigation;
using namespace kavelin::services;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::workspace_actions;

namespace {

Task<std::optional<CachePurgeRequest>> heldPurgeAnswer(SharedCompletion<std::optional<CachePurgeRequest>> answer) {
    co_return co_await answer;
}

std::shared_ptr<const KavelinAccessContext> pageSendContext(std::optional<QString> role) {
    auto context = std::make_shared<KavelinAccessContext>();
    context->ok = true;
    context->allowed = true;
    context->fromServer = true;
    context->selectedWorkspaceId = QString::fromLatin1(SendFixture::workspace);
    KavelinWorkspaceContext workspace;
    workspace.workspaceId = QString::fromLatin1(SendFixture::workspace);
    workspace.workspaceName = QStringLiteral("Atelier Douala");
    workspace.mode = QString::fromLatin1(KavelinAccessContext::operationalMode);
    workspace.role = role.value_or(QStringLiteral("inconnu"));
    context->workspaces = {workspace};
    return context;
}

// The inbox page over the send stand-in: the list, the open conversation's panel with its
// composer, the page's own outbox and ownership check, every call to the stand-in.
struct PageSendFixture {
    SendFixture fx;
    std::unique_ptr<KavelinMatureWorkspacePage> page;
    KavelinMatureWorkspacePage *view = nullptr; // the page, also once a window took it over
    ChatOutboxService *chatOutbox = nullptr; // the durable outbox the page keeps its sends in; none: the root's
    QStringList confirmations; // owner names the agent was asked about
    bool agreeToTake = false;
    SharedCompletion<bool> *heldAnswer = nullptr; // set: the take-over question waits for it

    explicit PageSendFixture(standin::SendRpcsOptions options = {}) : fx(std::move(options)) {
        standin::installInboxRpcs(*fx.server);
        // Open conversations with a last message, as the list shows them.
        fx.server->updateRows(
            QStringLiteral("conversations"), [](const Json &) { return true; },
            Json{{"status", "open"},
                 {"last_message_at", fx.clock.now().plusMicros(-qint64(3'600'000'000)).toIsoUtc().toStdString()},
                 {"last_message_preview", "Bonjour"}},
            QStringLiteral("chat"));
        fx.server->setTable(QStringLiteral("messages"), Json::array(), QStringLiteral("chat"));
    }

    // A colleague of the workspace owns the conversation; the row names them or not.
    void assignToColleague(const char *conversation, bool nameOnRow) {
        Json agents = fx.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        agents.push_back(Json{{"id", "a-2"}, {"user_id", "u-colleague"}, {"workspace_id", SendFixture::workspace},
                              {"display_name", "Awa Ndiaye"}, {"active", true}});
        fx.server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
        Json patch{{"assigned_agent_id", "a-2"}};
        if (nameOnRow) patch["assigned_display_name"] = "Awa Ndiaye";
        fx.server->updateRows(
            QStringLiteral("conversations"),
            [conversation](const Json &row) { return json::string(row["id"]) == QLatin1String(conversation); }, patch,
            QStringLiteral("chat"));
    }

    KavelinMatureWorkspacePage &open(std::optional<QString> role = QStringLiteral("agent")) {
        KavelinMatureWorkspacePageInputs inputs;
        inputs.accessContext = pageSendContext(role);
        KavelinMatureWorkspaceServices services;
        supabase::SupabaseClient *client = fx.client;
        FakeClock *clock = &fx.clock;
        services.makeRepository = [client, clock]() { return makeKavelinMatureInboxData(client, *clock, false); };
        services.meta = kavelinMatureActionsMeta(std::make_shared<KavelinWorkspaceActionsService>());
        services.chatPanel = makeKavelinMatureChatPanelFactory();
        services.clock = &fx.clock;
        services.chatOutbox = chatOutbox;
        services.confirmTakeOver = [this](QString owner) -> Task<bool> {
            confirmations.append(owner);
            if (heldAnswer) co_return co_await *heldAnswer;
            co_return agreeToTake;
        };
        services.chatScreen = [client, clock](KavelinMatureWorkspaceController &, KavelinMatureChatScreen &screen) {
            screen.transport = std::make_shared<const KavelinWorkspaceComposerTransport>(client, *clock);
        };
        page = std::make_unique<KavelinMatureWorkspacePage>(std::move(inputs), std::move(services));
        view = page.get();
        page->resize(1280, 720);
        page->show();
        return *page;
    }

    // Opens the conversation once the list and the workspace's meta arrived.
    bool select(const char *conversation) {
        KavelinMatureWorkspaceController *controller = view->controller();
        if (!spinUntilOutbox([&]() {
                return !controller->loading && !controller->metaLoading && controller->capabilities.canReply &&
                       !controller->agents.isEmpty();
            }))
            return false;
        for (const KavelinWorkspaceInboxItem &item : controller->items)
            if (item.conversation->id == QLatin1String(conversation)) {
                controller->select(item);
                // The composer opens once the backend granted the reply for this conversation.
                return spinUntilOutbox([&]() { return bar() != nullptr; }) &&
                       spinUntilOutbox([&]() { return panel()->state().canReply(); });
            }
        return false;
    }

    // More WhatsApp conversations of the workspace beside the fixture's three, newer than them; their ids.
    QStringList addConversations(int count = 6) {
        Json rows = fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        QStringList ids;
        for (int i = 1; i <= count; ++i) {
            const QString id = QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f01%1").arg(i, 2, 10, QLatin1Char('0'));
            rows.push_back(Json{{"id", id.toStdString()}, {"workspace_id", SendFixture::workspace}, {"channel", "whatsapp"},
                                {"contact_name", "Client"}, {"status", "open"},
                                {"last_message_at", fx.clock.now().plusMicros(-qint64(i) * 60'000'000).toIsoUtc().toStdString()},
                                {"last_message_preview", "Bonjour"}});
            ids << id;
        }
        fx.server->setTable(QStringLiteral("conversations"), rows, QStringLiteral("chat"));
        return ids;
    }
    // Selects the conversation at once, as a click does, without waiting for anything.
    bool selectNow(const QString &conversation) {
        KavelinMatureWorkspaceController *controller = view->controller();
        for (const KavelinWorkspaceInboxItem &item : controller->items)
            if (item.conversation->id == conversation) {
                controller->select(item);
                return true;
            }
        return false;
    }
    int capabilityQuestions() const {
        int count = 0;
        for (const standin::Request &request : fx.server->requestsTo(QStringLiteral("/functions/v1/kavelin-workspace-actions"))) {
            const Json body = request.json().value_or(Json());
            if (json::string(body["mode"]) == QLatin1String("capabilities") && body.contains("conversation_id")) ++count;
        }
        return count;
    }
    bool composerUsable() const {
        KavelinMatureChatPanel *shown = panel();
        ChatInputBar *input = bar();
        return shown && input && shown->state().canReply() && input->textField()->isEnabled();
    }

    const ConversationTileRow *listRow(const char *conversation) const {
        ConversationTileListModel *model = view->listPanel()->listModel();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->rowAt(i)->tile.conversationId == QLatin1String(conversation)) return model->rowAt(i);
        return nullptr;
    }

    KavelinMatureChatPanel *panel() const {
        return view->chatPanel() ? view->chatPanel()->findChild<KavelinMatureChatPanel *>() : nullptr;
    }
    ChatInputBar *bar() const {
        KavelinMatureChatPanel *shown = panel();
        auto *section = shown ? shown->findChild<KavelinConfidentialComposerSection *>() : nullptr;
        return section && section->composer() ? section->composer()->input()->bar() : nullptr;
    }

    void type(const QString &text) {
        ChatInputBar *input = bar();
        // One key per character, accents included (keyClicks takes only ASCII).
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, input->textField(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::keyClick(input->textField(), Qt::Key_Return);
    }

    // The texts of the open conversation's bubbles that show a failure box, as the list lays
    // them out.
    QStringList failureBoxTexts() const {
        QStringList texts;
        KavelinMatureChatPanel *shown = panel();
        auto *list = shown ? shown->findChild<MessageList *>() : nullptr;
        ChatMessageListModel *model = list ? list->listModel() : nullptr;
        if (!model) return texts;
        for (int row = 0; row < model->rowCount(); ++row) {
            const Message *message = model->messageAt(row);
            const std::shared_ptr<const ChatBubbleLayout> layout =
                message ? list->bubbleDelegate()->layoutFor(model->index(row, 0), list) : nullptr;
            if (layout && layout->failure() && !layout->failureRect().isEmpty()) texts << message->text();
        }
        return texts;
    }

    QStringList timelineTexts() const {
        QStringList texts;
        if (KavelinMatureChatPanel *shown = panel())
            for (const KavelinWorkspaceMessage &message : shown->state().visibleMessages()) texts << message.text().value_or(QString());
        return texts;
    }
    std::optional<QString> notice() const {
        KavelinMatureNoticeController *notices = view->notices();
        if (!notices || !notices->current()) return std::nullopt;
        return notices->current()->message;
    }
    int takes() const {
        int count = 0;
        for (const standin::Request &request : fx.server->requestsTo(QStringLiteral("/functions/v1/kavelin-workspace-actions")))
            if (json::string(request.json().value_or(Json())["mode"]) == QLatin1String("take_conversation")) ++count;
        return count;
    }
};

// The program's window with the inbox as its first page: a navigator whose chat page route
// builds the page of the row it is pushed with, as the route table does.
struct InboxProgramWindow {
    QWidget window;
    Navigator *navigator = nullptr;
    QList<QPointer<ChatPage>> chatPages;

    explicit InboxProgramWindow(PageSendFixture &f) {
        window.resize(1280, 720);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        navigator->setUnknownRoute([this, &f](const RouteSettings &route) -> QWidget * {
            if (route.name != QLatin1String(SupportGuardBlocker::chatPageRoute)) return f.page.release();
            const std::optional<SupportGuardConversationRow> row = SupportGuardBlocker::rowOfChatPageArguments(route.arguments);
            if (!row) return new QWidget;
            ChatPage::Dependencies deps;
            deps.clock = &f.fx.clock;
            auto *page = new ChatPage(ChatPageArguments::fromRow(*row), std::move(deps));
            chatPages.append(page);
            return page;
        });
        navigator->addObserver(&CurrentRouteService::instance().observer());
        KavelinNotificationNavigation::instance().attach(navigator, nullptr);
        window.show();
        auto root = navigator->pushNamed(QStringLiteral("/"));
    }
    ~InboxProgramWindow() {
        KavelinNotificationNavigation::instance().attach(nullptr, nullptr);
        delete navigator; // the pages go; the route service forgets them
        SupportGuardBlocker::releaseNavigationLock();
    }
};

// The open button of the oldest-pending dialog, wherever the dialog shows.
QAbstractButton *olderPendingOpenButton() {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *button = top->findChild<QAbstractButton *>(QStringLiteral("support-older-pending-open")))
            if (button->isVisible()) return button;
    return nullptr;
}

} // namespace

// The road a message takes in the inbox screen: typed in the open conversation, shown at once,
// sent by the page's outbox, replaced by the server's row; who may send and whose conversation
// may be taken on the way.
class PageSendTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { motion::setInstant(true); }

    void aTypedMessageIsShownAtOnceThenReplacedByTheServerRow() {
        PageSendFixture f;
        KavelinMatureWorkspacePage &page = f.open();
        QVERIFY(f.select(SendFixture::webchat));
        // The conversation's own reply permission reaches the panel.
        QVERIFY(spinUntilOutbox([&]() { return f.panel()->state().canReply(); }));
        f.type(QStringLiteral("Bonjour, votre commande est prête."));

        // The bubble before the backend answered, the input empty for the next message.
        QCOMPARE(page.outbox()->entriesFor(QString::fromLatin1(SendFixture::webchat)).size(), 1);
        QVERIFY(f.timelineTexts().contains(QStringLiteral("Bonjour, votre commande est prête.")));
        QVERIFY(f.bar()->textField()->toPlainText().isEmpty());
        // The list row shows it too, as the agent's, before the backend answered.
        const ConversationTileRow *row = f.listRow(SendFixture::webchat);
        QVERIFY(row);
        QCOMPARE(row->tile.previewText, QStringLiteral("Bonjour, votre commande est prête."));
        QVERIFY(!row->tile.lastFromCustomer);

        QVERIFY(spinUntilOutbox([&]() { return f.fx.messages().size() == 1; }));
        QVERIFY(spinUntilOutbox([&]() { return f.notice() == QStringLiteral("Message envoyé."); }));
        // The backend did not ask for the unassigned conversation to be taken: it stays unassigned.
        QCOMPARE(f.takes(), 0);
        QVERIFY(f.confirmations.isEmpty());

        // The server row arrives with the next refresh; the optimistic entry leaves, no duplicate.
        // A refresh that races the list's own cache flush fails as transient and waits 2 s;
        // the 6 s refresh after it brings the row. Each round starts with the panel idle.
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        for (int round = 0; round < 4 && !page.outbox()->entriesFor(conversation).isEmpty(); ++round) {
            QVERIFY(spinUntilOutbox([&]() {
                return !f.panel()->state().latestRequestInFlight() && !f.panel()->state().refresh()->isRunning();
            }));
            if (page.outbox()->entriesFor(conversation).isEmpty()) break;
            f.fx.clock.advance(seconds(6));
        }
        QVERIFY(spinUntilOutbox([&]() { return page.outbox()->entriesFor(QString::fromLatin1(SendFixture::webchat)).isEmpty(); }));
        QCOMPARE(f.timelineTexts().count(QStringLiteral("Bonjour, votre commande est prête.")), 1);
        // The server's row keeps the author the optimistic bubble showed.
        QCOMPARE(f.panel()->state().visibleMessages().last().senderDisplayName.value_or(QString()), QStringLiteral("Agent Local"));
        QCOMPARE(f.fx.messages().size(), 1);
    }

    // The page keeps what the agent types in the chat outbox's durable store and sends it on that
    // outbox's retry policy: written during an outage, it waits for its retry on the policy's
    // delay, is on disk when the page closes, and the next page of the same agent sends it once.
    void aMessageTypedDuringAnOutageIsSentByTheNextPage_data() {
        QTest::addColumn<int>("newer"); // conversations newer than the message's when the next page opens
        QTest::newRow("its conversation in the list") << 0;
        QTest::newRow("its conversation past the list's first page") << 30;
    }
    void aMessageTypedDuringAnOutageIsSentByTheNextPage() {
        QFETCH(int, newer);
        bool down = true;
        standin::SendRpcsOptions options;
        options.script = [&down](const QString &, const Json &) {
            standin::SendScript script;
            if (down) {
                script.kind = standin::SendScript::Kind::reject;
                script.status = 503;
                script.code = QStringLiteral("SERVICE_UNAVAILABLE");
            }
            return script;
        };
        PageSendFixture f(options);
        QTemporaryDir support;
        ChatOutboxService::Dependencies d;
        d.clock = &f.fx.clock;
        d.supportFolder = support.path();
        d.openStore = [](const QString &folder) { return SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder); };
        d.isReady = [] { return true; };
        ChatOutboxService durable(std::move(d));
        f.chatOutbox = &durable;
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        const QString text = QStringLiteral("Votre colis part demain.");
        const auto stored = [&]() {
            KavelinMatureOutboxStore store(durable.repository().store(), support.filePath(QStringLiteral("workspace_outbox")));
            return store.all();
        };
        {
            KavelinMatureWorkspacePage &page = f.open();
            QVERIFY(f.select(SendFixture::webchat));
            QVERIFY(spinUntilOutbox([&]() { return durable.repository().isOpen(); }));
            f.type(text);
            // Without the policy the send would end failed at once; with it, it waits for its retry.
            QVERIFY(spinUntilOutbox([&]() {
                const QList<KavelinMatureOutboxEntry> entries = page.outbox()->entriesFor(conversation);
                return entries.size() == 1 && entries.first().status == DeliveryStatus::queued && entries.first().failedAttempts == 1;
            }));
            QCOMPARE(page.outbox()->unsentCount(), 1);
            QCOMPARE(stored().size(), 1);
            QCOMPARE(stored().first().draft.text, text);
            QCOMPARE(stored().first().failedAttempts, 1);
            f.page.reset(); // the window closes during the outage
            QCoreApplication::processEvents();
        }
        QCOMPARE(f.fx.messages().size(), size_t(0));
        down = false;
        f.fx.clock.advance(durable.queue().policy().retryDelayFor(1)); // the closed page's wait ends unanswered
        QCoreApplication::processEvents();
        if (newer > 0) f.addConversations(newer);
        KavelinMatureWorkspacePage &next = f.open();
        QVERIFY(spinUntilOutbox([&]() { return f.fx.messages().size() == 1 && next.outbox()->unsentCount() == 0; }));
        QCOMPARE(json::string(f.fx.messages().front()["body"]), text);
        QCOMPARE(stored().size(), 0);
        f.fx.clock.advance(seconds(30));
        QCoreApplication::processEvents();
        QCOMPARE(f.fx.messages().size(), size_t(1));
    }

    // A message the backend refused for good keeps its failure box: under its bubble while the
    // page lives, and again on the next page of the same agent (after a restart), read back from
    // the durable store; it is never sent again.
    void aMessageRefusedForGoodKeepsItsFailureBoxAfterARestart() {
        standin::SendRpcsOptions options;
        options.script = [](const QString &, const Json &) {
            standin::SendScript script;
            script.kind = standin::SendScript::Kind::reject;
            script.status = 422;
            script.code = QStringLiteral("WHATSAPP_WINDOW_EXPIRED");
            return script;
        };
        PageSendFixture f(options);
        standin::installMessageActionRpcs(*f.fx.server); // the bubbles show once the agent's hidden ones are known
        QTemporaryDir support;
        ChatOutboxService::Dependencies d;
        d.clock = &f.fx.clock;
        d.supportFolder = support.path();
        d.openStore = [](const QString &folder) { return SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder); };
        d.isReady = [] { return true; };
        ChatOutboxService durable(std::move(d));
        f.chatOutbox = &durable;
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        const QString text = QStringLiteral("Votre facture est prête.");
        const QString road = QStringLiteral("kavelin_workspace_message_send_v1");
        {
            KavelinMatureWorkspacePage &page = f.open();
            QVERIFY(f.select(SendFixture::webchat));
            QVERIFY(spinUntilOutbox([&]() { return durable.repository().isOpen(); }));
            f.type(text);
            QVERIFY(spinUntilOutbox([&]() {
                const QList<KavelinMatureOutboxEntry> entries = page.outbox()->entriesFor(conversation);
                return entries.size() == 1 && entries.first().status == DeliveryStatus::failed;
            }));
            QVERIFY(spinUntilOutbox([&]() { return f.failureBoxTexts() == QStringList{text}; }));
            f.page.reset(); // the window closes
            QCoreApplication::processEvents();
        }
        QCOMPARE(f.fx.rpcCalls(road), 1);
        KavelinMatureWorkspacePage &next = f.open();
        QVERIFY(f.select(SendFixture::webchat));
        QVERIFY2(spinUntilOutbox([&]() { return f.failureBoxTexts() == QStringList{text}; }),
                 qPrintable(f.failureBoxTexts().join(QLatin1Char('|'))));
        QCOMPARE(next.outbox()->unsentCount(), 0);
        f.fx.clock.advance(seconds(30));
        QCoreApplication::processEvents();
        QCOMPARE(f.fx.rpcCalls(road), 1);
        QCOMPARE(f.fx.messages().size(), size_t(0));

        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-send-renders");
        QDir().mkpath(dir);
        QVERIFY(offscreen_render::renderToPng(f.page.release(), QSize(1280, 720), KavelinThemeMode::light,
                                             dir + QStringLiteral("/refused-after-restart-light.png"),
                                             [](QWidget *) { QCoreApplication::processEvents(); }));
    }

    // Sent, settled, then delivered and read as the provider's callbacks come through realtime:
    // the bubble's ticks in every look.
    void aSentMessageShowsItsTicksInEveryLook() {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-send-renders");
        QDir().mkpath(dir);
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            PageSendFixture f;
            KavelinMatureWorkspacePage &page = f.open();
            QVERIFY(f.select(SendFixture::webchat));
            QVERIFY(spinUntilOutbox([&]() { return f.panel()->state().canReply(); }));
            f.type(QStringLiteral("Votre colis part demain matin."));
            QVERIFY(spinUntilOutbox([&]() { return f.notice() == QStringLiteral("Message envoyé."); }));
            const auto lastStatus = [&f]() {
                const QList<KavelinWorkspaceMessage> shown = f.panel()->state().visibleMessages();
                return shown.isEmpty() ? QString() : shown.last().status;
            };
            const auto idle = [&f]() {
                return !f.panel()->state().latestRequestInFlight() && !f.panel()->state().refresh()->isRunning();
            };
            // The refresh after the accepted send brings the row; the entry leaves.
            for (int round = 0; round < 4 && !page.outbox()->entriesFor(conversation).isEmpty(); ++round) {
                QVERIFY(spinUntilOutbox(idle));
                if (page.outbox()->entriesFor(conversation).isEmpty()) break;
                f.fx.clock.advance(seconds(6));
            }
            QVERIFY(spinUntilOutbox([&]() { return page.outbox()->entriesFor(conversation).isEmpty(); }));
            QVERIFY(spinUntilOutbox(idle));
            QCOMPARE(lastStatus(), QStringLiteral("sent"));

            // Delivered, then read: each change reaches the panel through realtime, whose flush
            // (120 ms on the client's clock, far below the 6 s refresh) reloads the history.
            KavelinMatureRealtimeInvalidation *realtime = f.panel()->state().refresh()->realtime();
            QVERIFY(realtime);
            for (const char *status : {"delivered", "read"}) {
                f.fx.serverClock.advance(QLatin1String(status) == QLatin1String("delivered") ? seconds(2) : seconds(4));
                QVERIFY(spinUntilOutbox([&]() { return realtime->hasPendingFlush(); }));
                for (int step = 0; step < 10 && lastStatus() != QLatin1String(status); ++step) {
                    f.fx.clock.advance(millis(150));
                    spinUntilOutbox([&]() { return lastStatus() == QLatin1String(status) || idle(); });
                }
                QCOMPARE(lastStatus(), QString::fromLatin1(status));
            }

            const QString path = dir + QStringLiteral("/sent-and-read-") + kavelinThemeModeName(look) + QStringLiteral(".png");
            QVERIFY(offscreen_render::renderToPng(f.page.release(), QSize(1280, 720), look, path,
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
        }
    }

    void aConversationOutOfScopeAtSendTimeSendsNothing() {
        PageSendFixture f;
        KavelinMatureWorkspacePage &page = f.open();
        QVERIFY(f.select(SendFixture::webchat));
        // The row turns out to be of another workspace after the composer opened: the check
        // before the send refuses it.
        for (KavelinWorkspaceInboxItem &item : page.controller()->items)
            if (item.conversation->id == QLatin1String(SendFixture::webchat))
                item = item.copyWith(item.conversation.copyWith(
                    [](KavelinWorkspaceConversationFields &fields) { fields.confidentialProjection.workspaceMatches = false; }));
        f.type(QStringLiteral("Bonjour"));
        QVERIFY(spinUntilOutbox([&]() {
            return f.notice() == QStringLiteral("Votre compte n'est pas autorisé à répondre dans ce workspace.");
        }));
        QCOMPARE(f.fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1")), 0);
        QVERIFY(f.fx.messages().empty());
    }

    void aSenderWithoutAKnownRoleSendsNothing() {
        PageSendFixture f;
        KavelinMatureWorkspacePage &page = f.open(std::nullopt);
        QVERIFY(f.select(SendFixture::webchat));
        f.type(QStringLiteral("Bonjour"));
        QVERIFY(spinUntilOutbox([&]() {
            return f.notice() == QStringLiteral("Votre compte n'est pas autorisé à répondre dans ce workspace.");
        }));
        const QList<KavelinMatureOutboxEntry> entries = page.outbox()->entriesFor(QString::fromLatin1(SendFixture::webchat));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().status, DeliveryStatus::failed);
        QCOMPARE(f.fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1")), 0);
        QVERIFY(f.fx.messages().empty());
    }

    void aColleaguesConversationIsTakenOnlyWhenTheAgentAgrees_data() {
        QTest::addColumn<bool>("agree");
        QTest::addColumn<bool>("nameOnRow");
        QTest::newRow("declined") << false << true;
        QTest::newRow("agreed") << true << true;
        QTest::newRow("agreed, owner named by the agents list") << true << false;
    }
    void aColleaguesConversationIsTakenOnlyWhenTheAgentAgrees() {
        QFETCH(bool, agree);
        QFETCH(bool, nameOnRow);
        PageSendFixture f;
        f.assignToColleague(SendFixture::webchat, nameOnRow);
        f.agreeToTake = agree;
        f.open();
        QVERIFY(f.select(SendFixture::webchat));
        f.type(QStringLiteral("Je prends le relais."));
        // Declined, the message comes back to the composer instead of a notice.
        QVERIFY(spinUntilOutbox([&]() {
            return agree ? f.notice().has_value() : f.bar()->textField()->toPlainText() == QStringLiteral("Je prends le relais.");
        }));
        QCOMPARE(f.confirmations, QStringList{QStringLiteral("Awa Ndiaye")});
        QCOMPARE(f.takes(), agree ? 1 : 0);
        QCOMPARE(int(f.fx.messages().size()), agree ? 1 : 0);
        const Json conversation = f.fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))[2];
        QCOMPARE(json::string(conversation["assigned_agent_id"]), agree ? QStringLiteral("a-1") : QStringLiteral("a-2"));
    }

    // "Annuler" in the take-over question: nothing is sent, no failed bubble is left (here or
    // for the next page of the same agent, read back from the durable store), and the text comes
    // back to the composer, before what was typed meanwhile.
    void declinedTakeOverWithdrawsTheMessageAndGivesItBack() {
        PageSendFixture f;
        standin::installMessageActionRpcs(*f.fx.server);
        f.assignToColleague(SendFixture::webchat, true);
        QTemporaryDir support;
        ChatOutboxService::Dependencies d;
        d.clock = &f.fx.clock;
        d.supportFolder = support.path();
        d.openStore = [](const QString &folder) { return SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder); };
        d.isReady = [] { return true; };
        ChatOutboxService durable(std::move(d));
        f.chatOutbox = &durable;
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        const QString text = QStringLiteral("Je prends le relais.");
        SharedCompletion<bool> answer;
        f.heldAnswer = &answer;
        {
            KavelinMatureWorkspacePage &page = f.open();
            QVERIFY(f.select(SendFixture::webchat));
            QVERIFY(spinUntilOutbox([&]() { return durable.repository().isOpen(); }));
            f.type(text);
            QVERIFY(spinUntilOutbox([&]() { return !f.confirmations.isEmpty(); }));
            QCOMPARE(page.outbox()->entriesFor(conversation).size(), 1);
            // The agent types on while the question shows.
            QTest::keyClicks(f.bar()->textField(), QStringLiteral("Bonjour"));
            answer.complete(false);
            QVERIFY(spinUntilOutbox([&]() { return page.outbox()->entriesFor(conversation).isEmpty(); }));
            QCOMPARE(f.bar()->textField()->toPlainText(), text + QStringLiteral("\nBonjour"));
            QVERIFY(f.failureBoxTexts().isEmpty());
            QVERIFY(!f.timelineTexts().contains(text));
            QVERIFY(!f.notice().has_value() || !f.notice()->startsWith(QStringLiteral("Échec")));
            f.page.reset();
            QCoreApplication::processEvents();
        }
        KavelinMatureWorkspacePage &next = f.open();
        QVERIFY(f.select(SendFixture::webchat));
        f.fx.clock.advance(seconds(30));
        QCoreApplication::processEvents();
        QVERIFY(next.outbox()->entriesFor(conversation).isEmpty());
        QVERIFY(f.failureBoxTexts().isEmpty());
        QCOMPARE(f.takes(), 0);
        QVERIFY(f.fx.messages().empty());
    }

    void anUnassignedConversationIsTakenWhenTheBackendAsks() {
        standin::SendRpcsOptions options;
        options.replyRequiresAssignment = true;
        PageSendFixture f(options);
        f.open();
        QVERIFY(f.select(SendFixture::webchat));
        QVERIFY(spinUntilOutbox([&]() { return f.panel()->state().canReply(); }));
        f.type(QStringLiteral("Je m’en occupe."));
        QVERIFY(spinUntilOutbox([&]() { return f.notice() == QStringLiteral("Message envoyé."); }));
        // Refused once until assigned, taken without a question (nobody owned it), sent once.
        QCOMPARE(f.takes(), 1);
        QVERIFY(f.confirmations.isEmpty());
        QCOMPARE(f.fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1")), 2);
        QCOMPARE(int(f.fx.messages().size()), 1);
        const Json conversation = f.fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))[2];
        QCOMPARE(json::string(conversation["assigned_agent_id"]), QStringLiteral("a-1"));
    }

    // Under the strict oldest-first rule a reply is refused while an older pending conversation
    // nobody holds waits: nothing is sent or taken, and the dialog leads to that conversation's
    // chat page. Under the soft rule the reply goes out.
    void aReplyRefusedForAnOlderConversationLeadsToItsChatPage_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("rule");
        QTest::newRow("strict, web chat") << SendFixture::webchat << "strict";
        QTest::newRow("strict, WhatsApp pre-flight") << SendFixture::whatsapp << "strict";
        QTest::newRow("soft") << SendFixture::webchat << "soft";
    }
    void aReplyRefusedForAnOlderConversationLeadsToItsChatPage() {
        QFETCH(QString, conversation);
        QFETCH(QString, rule);
        PageSendFixture f;
        const QString chat = QStringLiteral("chat");
        f.fx.server->setTable(QStringLiteral("workspaces"),
                              Json::array({Json{{"id", SendFixture::workspace}, {"support_fifo_mode", rule}}}), chat);
        // The Messenger customer has waited two days for an answer; nobody holds the conversation.
        const QString oldest = QString::fromLatin1(SendFixture::messenger);
        f.fx.server->updateRows(
            QStringLiteral("conversations"), [&oldest](const Json &row) { return json::string(row["id"]) == oldest; },
            Json{{"status", "pending"},
                 {"last_message_at", f.fx.clock.now().plusMicros(-qint64(49) * 3'600'000'000LL).toIsoUtc().toStdString()}},
            chat);
        // The reads of the chat page and of the row it opens with.
        standin::installChatRpcs(*f.fx.server);
        standin::installPartnerRpcs(*f.fx.server);
        f.open();
        InboxProgramWindow w(f);
        QVERIFY(f.select(conversation.toLatin1().constData()));
        f.type(QStringLiteral("Bonjour, je regarde votre commande."));
        if (rule == QLatin1String("soft")) {
            QVERIFY(spinUntilOutbox([&]() { return f.notice() == QStringLiteral("Message envoyé."); }));
            QVERIFY(!olderPendingOpenButton());
            return;
        }
        QAbstractButton *open = nullptr;
        QVERIFY(spinUntilOutbox([&]() { return (open = olderPendingOpenButton()) != nullptr; }));
        QCOMPARE(int(f.fx.messages().size()), 0);
        QCOMPARE(f.takes(), 0);
        const QList<KavelinMatureOutboxEntry> entries = f.view->outbox()->entriesFor(conversation);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().status, DeliveryStatus::failed);
        open->click();
        QVERIFY(spinUntilOutbox([&]() { return !w.chatPages.isEmpty() && w.chatPages.last(); }));
        QCOMPARE(w.chatPages.last()->arguments().conversationId, oldest);
        QCOMPARE(w.navigator->currentPage(), w.chatPages.last().data());
        QVERIFY(!olderPendingOpenButton());
    }

    void theCachePurgeReloadsTheScreenOnlyWhileItIsCurrent_data() {
        QTest::addColumn<bool>("stillCurrent");
        QTest::newRow("current") << true;
        QTest::newRow("switched away meanwhile") << false;
    }
    void theCachePurgeReloadsTheScreenOnlyWhileItIsCurrent() {
        QFETCH(bool, stillCurrent);
        PageSendFixture f;
        KavelinMatureWorkspacePage &page = f.open();
        KavelinMatureWorkspaceController *controller = page.controller();
        QVERIFY(spinUntilOutbox([&]() { return !controller->loading && !controller->metaLoading; }));
        const QString window = QStringLiteral("kavelin_confidential_support_inbox_window_v2");
        const int windowsBefore = f.fx.rpcCalls(window);
        bool current = true;
        QList<bool> busy;
        SharedCompletion<std::optional<CachePurgeRequest>> answer;
        Task<bool> prompt = promptKavelinMatureCachePurge(
            &page, controller, [&current](const KavelinMatureWorkspaceController &) { return current; },
            [&busy](bool b) { busy.append(b); }, [answer](QWidget *) { return heldPurgeAnswer(answer); });
        current = stillCurrent;
        answer.complete(CachePurgeRequest{});
        QCOMPARE(await(std::move(prompt)), stillCurrent);
        if (stillCurrent) {
            QCOMPARE(busy, (QList<bool>{true, false}));
            QVERIFY(f.fx.rpcCalls(window) > windowsBefore);
        } else {
            QVERIFY(busy.isEmpty());
            QCOMPARE(f.fx.rpcCalls(window), windowsBefore);
        }
    }

    void onlyAnActiveAgentMayOwnAConversation_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("selectable");
        QTest::newRow("active") << R"({"agent_id":"a","is_active":true})" << true;
        QTest::newRow("activity unknown") << R"({"agent_id":"a"})" << false;
        QTest::newRow("inactive") << R"({"agent_id":"a","is_active":false})" << false;
        QTest::newRow("membership ended") << R"({"agent_id":"a","is_active":true,"membership_active":false})" << false;
        QTest::newRow("account off") << R"({"agent_id":"a","is_active":true,"zephyrel_active":false})" << false;
        QTest::newRow("archived") << R"({"agent_id":"a","is_active":true,"archived_at":"2026-12-01T00:00:00Z"})" << false;
        QTest::newRow("archive date empty") << R"({"agent_id":"a","is_active":true,"archived_at":""})" << true;
        QTest::newRow("flag as text") << R"({"agent_id":"a","is_active":"true"})" << true;
    }
    void onlyAnActiveAgentMayOwnAConversation() {
        QFETCH(QString, row);
        QFETCH(bool, selectable);
        QCOMPARE(KavelinSupportAgent::fromMap(Json::parse(row.toStdString())).isSelectable(), selectable);
    }

    void theReplyPermissionIsTheLatestConversationsAnswer() {
        // Answers held until the test releases them, in any order.
        FakeClock clock;
        QList<SharedCompletion<KavelinActionCapabilities>> answers;
        QStringList asked;
        KavelinMatureReplyCapability capability(
            [&](QString, QString conversationId) -> Task<KavelinActionCapabilities> {
                asked << conversationId;
                answers.emplace_back();
                SharedCompletion<KavelinActionCapabilities> answer = answers.back();
                co_return co_await answer;
            },
            QStringLiteral("w"), clock);
        const auto granted = []() {
            KavelinActionCapabilities capabilities;
            capabilities.canReply = true;
            return capabilities;
        };
        Task<void> first = capability.load(QStringLiteral("c1"));
        Task<void> second = capability.load(QStringLiteral("c2"));
        QCOMPARE(asked, (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
        // The first conversation's late answer does not speak for the second.
        answers[0].complete(granted());
        QVERIFY(!capability.canReply());
        answers[1].complete(granted());
        QVERIFY(capability.canReply());
        QCOMPARE(capability.conversationId(), std::optional<QString>(QStringLiteral("c2")));
        // Once the known answer is too old, it is asked again; a failure, or no selection, refuses.
        clock.advance(KavelinMatureReplyCapability::kKnownForMicros);
        Task<void> third = capability.load(QStringLiteral("c2"));
        QVERIFY(!capability.canReply());
        answers[2].fail(std::make_exception_ptr(std::runtime_error("hors ligne")));
        QVERIFY(!capability.canReply());
        Task<void> none = capability.load(std::nullopt);
        QVERIFY(!capability.canReply());
        QCOMPARE(asked.size(), 3);
    }

    void aKnownReplyPermissionIsReusedForItsConversationAndOwnerOnly() {
        FakeClock clock;
        QList<SharedCompletion<KavelinActionCapabilities>> answers;
        QStringList asked;
        KavelinMatureReplyCapability capability(
            [&](QString, QString conversationId) -> Task<KavelinActionCapabilities> {
                asked << conversationId;
                answers.emplace_back();
                SharedCompletion<KavelinActionCapabilities> answer = answers.back();
                co_return co_await answer;
            },
            QStringLiteral("w"), clock);
        const auto answer = [](bool reply) {
            KavelinActionCapabilities capabilities;
            capabilities.canReply = reply;
            return capabilities;
        };
        // c1 asked, left, and asked again before its answer came: one question.
        Task<void> a = capability.load(QStringLiteral("c1"), QStringLiteral("moi"));
        Task<void> b = capability.load(QStringLiteral("c2"), QStringLiteral("moi"));
        Task<void> c = capability.load(QStringLiteral("c1"), QStringLiteral("moi"));
        QCOMPARE(asked, (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
        answers[1].complete(answer(false)); // c2's answer, while c1 is shown
        QVERIFY(!capability.canReply());
        answers[0].complete(answer(true));
        QVERIFY(capability.canReply());
        // Back on c2: its refusal is known and shown at once; on c1 its grant, without asking.
        Task<void> d = capability.load(QStringLiteral("c2"), QStringLiteral("moi"));
        QVERIFY(!capability.canReply());
        Task<void> e = capability.load(QStringLiteral("c1"), QStringLiteral("moi"));
        QVERIFY(capability.canReply());
        QCOMPARE(asked.size(), 2);
        // Another owner, or a fresh question, is asked again and waits for its answer.
        Task<void> f = capability.load(QStringLiteral("c1"), QStringLiteral("collègue"));
        QVERIFY(!capability.canReply());
        Task<void> g = capability.load(QStringLiteral("c1"), QStringLiteral("moi"), true);
        QVERIFY(!capability.canReply());
        QCOMPARE(asked.size(), 4);
        answers[2].complete(answer(true)); // the other owner's answer does not speak for "moi"
        QVERIFY(!capability.canReply());
        answers[3].complete(answer(true));
        QVERIFY(capability.canReply());
    }

    void theComposerIsUsableAtOnceAfterQuickSwitchesBetweenKnownConversations() {
        PageSendFixture f;
        const QStringList added = f.addConversations();
        f.open();
        QStringList eight{QString::fromLatin1(SendFixture::whatsapp), QString::fromLatin1(SendFixture::webchat)};
        eight << added;
        QVERIFY(f.select(SendFixture::whatsapp));
        for (const QString &id : eight) {
            QVERIFY(f.selectNow(id));
            QVERIFY(spinUntilOutbox([&]() { return f.composerUsable(); }));
        }
        const int asked = f.capabilityQuestions();
        QCOMPARE(asked, 8);
        // Eight quick switches, no event handled in between: the last composer opens at once,
        // and nothing is asked again.
        for (qsizetype i = eight.size() - 1; i >= 0; --i) QVERIFY(f.selectNow(eight.at(i)));
        QCOMPARE(f.panel()->state().conversationId(), eight.first());
        QVERIFY(f.composerUsable());
        QCoreApplication::processEvents();
        QCOMPARE(f.capabilityQuestions(), asked);
        // Past the answers' age, the next switch asks the backend again and waits for it.
        f.fx.clock.advance(KavelinMatureReplyCapability::kKnownForMicros);
        QVERIFY(f.selectNow(eight.at(1)));
        QVERIFY(!f.composerUsable());
        QVERIFY(spinUntilOutbox([&]() { return f.composerUsable(); }));
        QCOMPARE(f.capabilityQuestions(), asked + 1);
    }

    void theTakeOverQuestionNamesTheOwnerAsText() {
        // A name that looks like markup is shown as typed, never interpreted.
        KavelinMatureTakeOverContent content(QStringLiteral("<b>Awa</b>"));
        QCOMPARE(content.questionLabel()->textFormat(), Qt::PlainText);
        QVERIFY(content.questionLabel()->text().contains(QStringLiteral("<b>Awa</b>")));
        QVERIFY(KavelinMatureTakeOverContent::question(QString()).contains(QStringLiteral("un autre agent")));
    }
};

KAVELIN_TEST(PageSendTest)
#include "page_send_test.moc"
