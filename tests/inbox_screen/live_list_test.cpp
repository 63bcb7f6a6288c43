#include "support/test_registry.h"
#include "support/standin_client.h"
#include "support/test_services.h"
#include "inbox_page_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_poller.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "conversation_list/conversation_tile_model.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "app_services/supabase_ready.h"
#include "standin/realtime_hub.h"
#include "ui/motion.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::services;
using namespace kavelin::ui;
using namespace kavelin::workspace_actions;

namespace livelisttest {

const QString kOpen = QStringLiteral("c007");

Json messageRow(const QString &id, const QString &conversationId, const QString &at, const QString &text) {
    return Json{{"id", id},         {"conversation_id", conversationId}, {"workspace_id", kScreenWorkspace},
                {"direction", "inbound"}, {"type", "text"},            {"body", text},
                {"text", text},     {"created_at", at},                {"status", "delivered"}};
}

// What a customer writing does to the tables: the message, then the conversation's summary.
bool customerWrites(standin::StandinServer &server, const QString &conversationId, const QString &messageId,
                    const QString &text, const QString &at) {
    QString refusal;
    if (!server.insertRow(QStringLiteral("messages"), messageRow(messageId, conversationId, at, text), kScreenChat, &refusal)) {
        qWarning() << "insert refused" << refusal;
        return false;
    }
    const Json rows = server.tableRows(QStringLiteral("conversations"), kScreenChat);
    qint64 unread = 0;
    for (const Json &row : rows)
        if (json::string(json::member(row, "id")) == conversationId) unread = json::member(row, "unread_count").get<qint64>();
    server.updateRows(
        QStringLiteral("conversations"),
        [conversationId](const Json &row) { return json::string(json::member(row, "id")) == conversationId; },
        Json{{"last_message_preview", text}, {"last_message_at", at}, {"unread_count", unread + 1}}, kScreenChat);
    return true;
}

int itemIndex(const QList<KavelinWorkspaceInboxItem> &items, const QString &id) {
    for (int i = 0; i < items.size(); ++i)
        if (items[i].conversation->id == id) return i;
    return -1;
}

} // namespace livelisttest

// The list kept current: realtime changes of the workspace, the 6 s poller as the fallback,
// the channel's rejoin after a drop, selection and scroll across refreshes.
class LiveListTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { motion::setInstant(true); }
    void cleanup() {
        _hub.reset();
        _fx.stop();
    }

    // The real route wiring over the process-wide client: the meta comes through the workspace
    // actions, and a customer message written on the stand-in reaches the list (first row,
    // preview, badge) and the open history by realtime alone, well before the first poll.
    void realtimeInsertReachesListAndOpenHistory() {
        using namespace livelisttest;
        FakeClock clock;
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        standin::RealtimeHub hub(server);
        // A composition root of the test's own (the program's clock): its client ends with it
        // however the test leaves, before the server and the clock go.
        TestServices root(Clock::system(), TestServices::Plugins::none);
        standin::installInboxRpcs(server);
        const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server.setTable(QStringLiteral("agents"),
                        Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kScreenWorkspace},
                                          {"role", "agent"}, {"active", true}, {"display_name", "Agent Local"}}}),
                        kScreenChat);
        server.setTable(QStringLiteral("labels"),
                        Json::array({Json{{"id", "l1"}, {"workspace_id", kScreenWorkspace}, {"name", "VIP"},
                                          {"color", "#22D3EE"}}}),
                        kScreenChat);
        server.setTable(QStringLiteral("conversations"), screenConversations(12), kScreenChat);
        server.setTable(QStringLiteral("messages"),
                        Json::array({messageRow(QStringLiteral("m1"), kOpen, QStringLiteral("2026-12-15T09:00:00Z"), QStringLiteral("Bonjour")),
                                     messageRow(QStringLiteral("m2"), kOpen, QStringLiteral("2026-12-15T09:01:00Z"), QStringLiteral("Ma commande ?"))}),
                        kScreenChat);
        supabase::SupabaseClient &client = supabase::SupabaseClient::initialize(standinClientOptions(server, clock));
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();
        await(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));

        {
            KavelinMatureWorkspaceServices services;
            services.clock = &clock;
            services.makeRepository = [&clock]() { return makeKavelinMatureInboxData(nullptr, clock, false); };
            services.chatPanel = makeKavelinMatureChatPanelFactory();
            services.meta = kavelinMatureActionsMeta(std::make_shared<KavelinWorkspaceActionsService>(
                std::make_shared<KavelinWorkspaceActionTransport>(nullptr, &clock)));
            const std::unique_ptr<KavelinMatureWorkspacePage> owned = makeScreenPage(screenAccessContext(), std::move(services));
            KavelinMatureWorkspacePage &page = *owned;
            page.resize(1280, 720);
            KavelinMatureWorkspaceController *controller = page.controller();
            QVERIFY(controller);
            QVERIFY(_fx.spinUntil([&]() {
                return controller->items.size() == 12 && !controller->metaLoading && controller->capabilities.canReply;
            }));
            // What the seeded role really grants: an agent replies and labels but does not archive.
            QVERIFY(controller->capabilities.canLabel);
            QVERIFY(!controller->capabilities.canArchive);
            // The workspace's one label and the Kavelin catalogue's three.
            QCOMPARE(controller->labels.size(), 4);
            QCOMPARE(controller->agents.size(), 1);

            const int open = itemIndex(controller->items, kOpen);
            QVERIFY(open > 0);
            const qint64 unreadBefore = controller->items[open].conversation->unreadCount;
            controller->select(controller->items[open]);
            // The pane is the notice host of the conversation, the chat panel inside it.
            QWidget *pane = page.chatPanel();
            QVERIFY(pane);
            auto *panel = qobject_cast<KavelinMatureChatPanel *>(pane);
            if (!panel) panel = pane->findChild<KavelinMatureChatPanel *>();
            QVERIFY(panel);
            QVERIFY(_fx.spinUntil([&]() { return panel->state().visibleMessages().size() == 2; }));

            // Both channels confirm their subscription (each asks for one catch-up reload).
            KavelinMatureRealtimeInvalidation *realtime = controller->realtime();
            QVERIFY(realtime);
            QVERIFY(_fx.spinUntil([&]() { return realtime->isStarted() && realtime->hasPendingFlush(); }));
            QVERIFY(_fx.spinUntil([&]() { return hub.connectionCount() > 0 && hub.joinCount(realtime->channelName()) == 1; }));
            clock.advance(millis(120));
            QVERIFY(_fx.spinUntil([&]() { return !realtime->isFlushing() && !controller->refreshing; }));

            QVERIFY(customerWrites(server, kOpen, QStringLiteral("m3"), QStringLiteral("Je passe ce soir"),
                           QStringLiteral("2026-12-15T10:05:00Z")));
            // Only realtime can bring it: fake time stays far below the 6 s poll.
            qint64 advanced = 0;
            const bool arrived = spinUntil([&]() {
                const bool list = !controller->items.isEmpty() && controller->items.first().conversation->id == kOpen &&
                                  controller->items.first().conversation->lastMessagePreview == QStringLiteral("Je passe ce soir");
                const QList<KavelinWorkspaceMessage> shown = panel->state().visibleMessages();
                const bool history = !shown.isEmpty() && shown.last().id == QStringLiteral("m3");
                if (list && history) return true;
                // Time moves only for a flush that is waiting, never towards the 6 s poll: both the
                // list and the open history get the row by realtime alone.
                KavelinMatureRealtimeInvalidation *chat = panel->state().refresh() ? panel->state().refresh()->realtime() : nullptr;
                const bool waiting = realtime->hasPendingFlush() || (chat && chat->hasPendingFlush());
                if (waiting && advanced < seconds(3)) {
                    clock.advance(millis(120));
                    advanced += millis(120);
                }
                return false;
            });
            if (!arrived)
                qWarning() << "first row" << controller->items.first().conversation->id << "messages"
                           << panel->state().visibleMessages().size() << "dirty" << realtime->isDirty()
                           << "pending" << realtime->hasPendingFlush() << "flushing" << realtime->isFlushing()
                           << "loading" << controller->loading << controller->refreshing << controller->loadingMore
                           << "idle" << controller->isIdleForRealtime() << "windows"
                           << server.requestsTo(kWindowPath).size() << "chat"
                           << (panel->state().refresh() && panel->state().refresh()->realtime()
                                   ? panel->state().refresh()->realtime()->isStarted() : false)
                           << (panel->state().refresh() ? panel->state().refresh()->isPending() : false)
                           << server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2")).size()
                           << hub.connectionCount();
            QVERIFY(arrived);
            QVERIFY(advanced < seconds(6));
            QCOMPARE(controller->items.first().conversation->unreadCount, unreadBefore + 1);
            QCOMPARE(controller->items.size(), 12);
            // The selection and the open pane survive the refresh.
            QCOMPARE(controller->selectedConversationId, std::optional<QString>(kOpen));
            QCOMPARE(page.chatPanel(), pane);
            QCOMPARE(pane->findChild<KavelinMatureChatPanel *>(), panel);
            QCOMPARE(panel->state().visibleMessages().size(), 3);
        }
    }

    // A change that arrives while a silent reload (the one after each accepted send) is on the
    // wire waits for it: the flush used to drop the workspace's reads under that reload, which
    // then failed, and to skip its own reload beside the running one, so the list kept its old
    // rows until the next change or poll.
    void aFlushWaitsForTheSilentReloadOnTheWire() {
        using namespace livelisttest;
        QVERIFY(_fx.start(screenConversations(12)));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        KavelinMatureRealtimeInvalidation *realtime = controller.realtime();
        QVERIFY(realtime && controller.isIdleForRealtime());
        Json rows = Json::array({screenConversation(99, 0)});
        rows[0]["last_message_at"] = "2026-12-15T10:30:00Z";
        for (const Json &row : screenConversations(12)) rows.push_back(row);
        _fx.scriptWindow(
            [rows](const Json &params) {
                Json page = Json::array();
                const int limit = params.contains("p_limit") ? params["p_limit"].get<int>() : 24;
                for (const Json &row : rows)
                    if (int(page.size()) < limit) page.push_back(row);
                return page;
            },
            seconds(1));
        const int before = _fx.requestCount(kWindowPath);
        Task<void> afterSend = controller.load(true, {.reconcileLoaded = true, .silent = true});
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        realtime->invalidate();
        _fx.clock->advance(millis(120));
        _fx.clock->advance(seconds(1));
        await(std::move(afterSend));
        QVERIFY(!controller.inboxError);
        QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c099"));
        QCOMPARE(controller.items.size(), 13);
        // The change is not dropped: its reload runs once the other one has ended.
        QVERIFY(_fx.spinUntil([&]() { return realtime->hasPendingFlush(); }));
        const int windows = _fx.requestCount(kWindowPath);
        _fx.clock->advance(millis(120));
        QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
        _fx.clock->advance(seconds(1));
        QVERIFY(_fx.spinUntil([&]() { return !realtime->isFlushing() && !realtime->isDirty(); }));
        QVERIFY(!controller.inboxError);
        QCOMPARE(controller.items.size(), 13);
    }

    // The poller: a refresh every 6 s of fake time that keeps the selection and brings new rows,
    // counters on every eighth tick only, nothing in the background, one full refresh on return.
    void pollerRefreshesOnTheFakeClock() {
        using namespace livelisttest;
        QVERIFY(_fx.start(screenConversations(12)));
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = lifecycle;
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        QCOMPARE(controller.items.size(), 12);
        KavelinMatureInboxPoller *poller = controller.poller();
        QVERIFY(poller && poller->hasPendingTimer());
        controller.select(controller.items[4]);
        const QString selected = controller.items[4].conversation->id;

        Json rows = screenConversations(12);
        Json fresh = screenConversation(99, 0);
        fresh["last_message_at"] = "2026-12-15T10:30:00Z";
        fresh["last_message_preview"] = "Nouveau client";
        rows.push_back(fresh);
        _fx.server->setTable(QStringLiteral("conversations"), rows, kScreenChat);
        QVERIFY(_fx.waitForRequests(kCountsPath, 1)); // the first load's counters
        const int counts = _fx.requestCount(kCountsPath);
        for (int tick = 1; tick <= 8; ++tick) { // every 6 s, not a moment sooner
            const int windows = _fx.requestCount(kWindowPath);
            _fx.clock->advance(seconds(6) - 1);
            QCOMPARE(poller->tickCount(), tick - 1);
            _fx.clock->advance(1);
            QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
            QVERIFY(_fx.spinUntil([&]() { return !poller->isInFlight() && poller->hasPendingTimer(); }));
            QCOMPARE(poller->tickCount(), tick);
            if (tick == 8) QVERIFY(_fx.waitForRequests(kCountsPath, counts + 1));
            QCOMPARE(_fx.requestCount(kCountsPath), tick < 8 ? counts : counts + 1);
            QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c099"));
            QCOMPARE(controller.selectedConversationId, std::optional<QString>(selected));
        }
        QCOMPARE(controller.items.size(), 13);

        // The background stops it: no timer is left to fire.
        lifecycle->setState(AppLifecycleState::paused);
        QVERIFY(poller->isPaused());
        QVERIFY(!poller->hasPendingTimer());
        // Back in the foreground: one full refresh at once, a fresh count and a new timer.
        const int windows = _fx.requestCount(kWindowPath);
        lifecycle->setState(AppLifecycleState::resumed);
        QVERIFY(poller->hasPendingTimer());
        QCOMPARE(poller->tickCount(), 0);
        QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
        QVERIFY(_fx.spinUntil([&]() { return !poller->isResumeInFlight(); }));
    }

    // Polls that bring back what is shown (the counters' tick among them) tell no panel: the
    // list's model is neither reset nor changed; the first poll with a new preview is published
    // and changes that one row only.
    void anUnchangedPollPublishesNothing() {
        QVERIFY(_fx.start(screenConversations(12)));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        controller.select(controller.items[2]);
        QWidget window;
        window.resize(1280, 800);
        auto *panel = new KavelinMatureListPanel(nullptr, KavelinMatureConversationActions{}, false, &window, _fx.clock.get());
        panel->setController(&controller);
        panel->setGeometry(0, 0, 420, 800);
        QVERIFY(_fx.waitForRequests(kCountsPath, 1));
        KavelinMatureInboxPoller *poller = controller.poller();
        // A first round of ticks settles what the first load left (its counters among them).
        const auto round = [&]() {
            for (int tick = 1; tick <= 8; ++tick) {
                const int windows = _fx.requestCount(kWindowPath);
                _fx.clock->advance(seconds(6));
                if (!_fx.waitForRequests(kWindowPath, windows + 1)) return false;
                if (!_fx.spinUntil([&]() { return !poller->isInFlight() && poller->hasPendingTimer(); })) return false;
            }
            return true;
        };
        QVERIFY(round());
        QVERIFY(_fx.spinUntil([&]() { return controller.coordinator().dataset().warmCache.countsComplete; }));
        QCoreApplication::processEvents();
        QCOMPARE(panel->area(), KavelinMatureListPanel::Area::list);
        QSignalSpy published(&controller, &KavelinMatureWorkspaceController::changed);
        ConversationTileListModel *model = panel->listModel();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy rowChanges(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        const int counts = _fx.requestCount(kCountsPath);
        QVERIFY(round());
        QVERIFY(_fx.waitForRequests(kCountsPath, counts + 1));
        QCoreApplication::processEvents();
        QCOMPARE(published.count(), 0);
        QCOMPARE(resets.count() + layouts.count() + rowChanges.count() + inserted.count(), 0);

        Json rows = screenConversations(12);
        rows[5]["last_message_preview"] = "Le colis est arrivé";
        _fx.server->setTable(QStringLiteral("conversations"), rows, kScreenChat);
        const int windows = _fx.requestCount(kWindowPath);
        _fx.clock->advance(seconds(6));
        QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
        QVERIFY(_fx.spinUntil([&]() { return published.count() > 0; }));
        QVERIFY(_fx.spinUntil([&]() { return !poller->isInFlight(); }));
        QCOMPARE(controller.items[5].conversation->lastMessagePreview, std::optional<QString>(QStringLiteral("Le colis est arrivé")));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(rowChanges.count(), 1);
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(controller.items[2].conversation->id));
    }

    // Transient failures back off 6, 12, 24, 48, 60 s; a success goes back to 6 s; a fatal
    // failure keeps the timer but loads nothing.
    void pollerBacksOffOnTransientFailures() {
        QVERIFY(_fx.start(screenConversations(5)));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        KavelinMatureInboxPoller *poller = controller.poller();
        _fx.server->onRpc(kWindowRpc,
                          [](const standin::Request &) { return standin::Response::json(Json{{"code", "57014"}, {"message", "canceling statement"}}, 503); },
                          kScreenChat);
        const QList<qint64> waits{seconds(6), seconds(6), seconds(12), seconds(24), seconds(48), seconds(60)};
        for (const qint64 wait : waits) {
            QCOMPARE(poller->interval(), wait);
            const int windows = _fx.requestCount(kWindowPath);
            _fx.clock->advance(wait);
            QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
            QVERIFY(_fx.spinUntil([&]() { return !poller->isInFlight() && poller->hasPendingTimer(); }));
            QVERIFY(controller.inboxError);
        }
        QCOMPARE(controller.items.size(), 5); // a transient failure keeps the rows
        _fx.scriptWindow([](const Json &) { return screenConversations(5); });
        const int windows = _fx.requestCount(kWindowPath);
        _fx.clock->advance(poller->interval());
        QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
        QVERIFY(_fx.spinUntil([&]() { return !poller->isInFlight() && poller->hasPendingTimer(); }));
        QVERIFY(!controller.inboxError);
        QCOMPARE(poller->interval(), seconds(6));
    }

    // A tick still running when the application comes back belongs to the count before: its
    // failure does not double the fresh 6 s wait.
    void aTickFromBeforeTheReturnLeavesTheFreshInterval() {
        QVERIFY(_fx.start(screenConversations(5)));
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = lifecycle;
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        KavelinMatureInboxPoller *poller = controller.poller();
        _fx.server->onRpc(kWindowRpc,
                          [](const standin::Request &) {
                              return standin::Response::json(Json{{"code", "57014"}, {"message", "canceling statement"}}, 503)
                                  .withDelay(seconds(2));
                          },
                          kScreenChat);
        for (const qint64 wait : {seconds(6), seconds(6)}) {
            QCOMPARE(poller->interval(), wait);
            const int windows = _fx.requestCount(kWindowPath);
            _fx.clock->advance(wait);
            QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
            _fx.clock->advance(seconds(2));
            QVERIFY(_fx.spinUntil([&]() { return !poller->isInFlight() && poller->hasPendingTimer(); }));
        }
        QCOMPARE(poller->interval(), seconds(12));
        const int windows = _fx.requestCount(kWindowPath);
        _fx.clock->advance(seconds(12));
        QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
        QVERIFY(poller->isInFlight());
        lifecycle->setState(AppLifecycleState::paused);
        lifecycle->setState(AppLifecycleState::resumed);
        QCOMPARE(poller->interval(), seconds(6));
        _fx.clock->advance(seconds(2));
        QVERIFY(_fx.spinUntil([&]() { return !poller->isInFlight(); }));
        QVERIFY(controller.inboxError);
        QCOMPARE(poller->interval(), seconds(6));
        // The return's own refresh fails the same way and ends within its waits.
        _fx.clock->advance(seconds(30));
        QVERIFY(_fx.spinUntil([&]() { return !poller->isResumeInFlight(); }));
    }

    // The channel drops and its join is held: the poller keeps the list current meanwhile; once
    // joins are answered again the channel rejoins by itself with back-off and its confirmation
    // reloads once.
    void realtimeRejoinsWithBackOffWhileThePollerRefreshes() {
        QVERIFY(_fx.start(screenConversations(6)));
        _hub = std::make_unique<standin::RealtimeHub>(*_fx.server);
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = std::make_shared<ManualAppLifecycle>();
        inputs.realtimeClient = _fx.client.get();
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        KavelinMatureRealtimeInvalidation *realtime = controller.realtime();
        QVERIFY(realtime && realtime->isStarted());
        QVERIFY(_fx.spinUntil([&]() { return realtime->hasPendingFlush(); }));
        const QString topic = realtime->channelName();
        QCOMPARE(_hub->joinCount(topic), 1);
        _fx.clock->advance(millis(120));
        QVERIFY(_fx.spinUntil([&]() { return !realtime->isFlushing() && !realtime->isDirty(); }));

        _hub->setJoinsHeld(true);
        _hub->dropConnections();
        // Realtime is down: the next poll still reads the list and brings the new row.
        Json rows = screenConversations(6);
        Json fresh = screenConversation(42, 0);
        fresh["last_message_at"] = "2026-12-15T10:30:00Z";
        rows.push_back(fresh);
        _fx.server->setTable(QStringLiteral("conversations"), rows, kScreenChat);
        const int windows = _fx.requestCount(kWindowPath);
        _fx.clock->advance(seconds(6));
        QVERIFY(_fx.waitForRequests(kWindowPath, windows + 1));
        QVERIFY(_fx.spinUntil([&]() { return controller.items.size() == 7; }));
        QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c042"));
        QCOMPARE(_hub->joinCount(topic), 1);

        // Joins answered again: the client's back-off brings the channel back, which reloads.
        _hub->setJoinsHeld(false);
        int steps = 0;
        QVERIFY(_fx.spinUntil([&]() {
            if (_hub->joinCount(topic) == 2) return true;
            // Time moves only while the client waits for its next attempt.
            if (_fx.clock->pendingTimers() > 0 && steps++ < 60) _fx.clock->advance(millis(500));
            return false;
        }));
        // The confirmation of the new join asks for one reload.
        QVERIFY(_fx.spinUntil([&]() { return realtime->hasPendingFlush(); }));
        const int beforeFlush = _fx.requestCount(kWindowPath);
        _fx.clock->advance(millis(120));
        QVERIFY(_fx.waitForRequests(kWindowPath, beforeFlush + 1));
        QVERIFY(_fx.spinUntil([&]() { return !realtime->isFlushing(); }));
        QCOMPARE(controller.items.size(), 7);
    }

private:
    InboxScreenStandin _fx;
    std::unique_ptr<standin::RealtimeHub> _hub;
};

KAVELIN_TEST(LiveListTest)
#include "live_list_test.moc"
