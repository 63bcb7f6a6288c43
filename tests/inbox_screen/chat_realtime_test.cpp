#include "support/test_registry.h"
#include "inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_chat_panel_state.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "standin/realtime_hub.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace chatrealtimetest {

// Has to be among the conversations screenConversations(6) yields; the test stops early if the
// controller lists no such item.
const QString kOpen = QStringLiteral("c003");
const QString kMessagesPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2");

Json historyRow(const QString &id, const QString &at, const QString &text) {
    return Json{{"id", id},          {"conversation_id", kOpen}, {"workspace_id", kScreenWorkspace},
                {"direction", "inbound"}, {"type", "text"},     {"body", text},
                {"text", text},      {"created_at", at},        {"status", "delivered"}};
}

} // namespace chatrealtimetest

// The open conversation kept current by its own realtime channel: a message written on the
// stand-in reaches the history under fake time far below the 6 s poll, also when the list's
// realtime flush drops the workspace's cached reads while the history's read is on the wire
// (both channels see the same change; which one flushes first is the hub's order).
class ChatRealtimeTest final : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this after each data row, also when a check failed. The panel uses the fixture's
    // client and the hub was built on its server, so both go before the fixture stops.
    void cleanup() {
        _panel.reset();
        _hub.reset();
        _fx.stop();
    }

    void writeReachesOpenHistoryByRealtime_data() {
        QTest::addColumn<bool>("clearDuringRead");
        QTest::newRow("quiet workspace") << false;
        QTest::newRow("list clears the workspace during the read") << true;
    }

    void writeReachesOpenHistoryByRealtime() {
        using namespace chatrealtimetest;
        QFETCH(bool, clearDuringRead);
        QVERIFY(_fx.start(screenConversations(6)));
        _hub = std::make_unique<standin::RealtimeHub>(*_fx.server);
        _fx.server->setTable(QStringLiteral("messages"),
                             Json::array({historyRow(QStringLiteral("m1"), QStringLiteral("2026-12-15T09:00:00Z"), QStringLiteral("Bonjour")),
                                          historyRow(QStringLiteral("m2"), QStringLiteral("2026-12-15T09:01:00Z"), QStringLiteral("Ma commande ?"))}),
                             kScreenChat);
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = lifecycle;
        inputs.realtimeClient = _fx.client.get();
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        const std::optional<KavelinWorkspaceInboxItem> row = selectedKavelinMatureItem(controller.items, kOpen);
        QVERIFY(row);

        // Aliasing constructor: the pointer refers to the inner repository but shares ownership of
        // the controller's outer one, so the panel's services keep the outer object alive and
        // never delete the inner one by themselves.
        const std::shared_ptr<KavelinWorkspaceInboxRepository> repository(controller.repositoryPtr(),
                                                                          &controller.repository().repository());
        KavelinMatureChatPanelServices services = kavelinMatureChatPanelServices(controller, repository);
        services.refresh.client = _fx.client.get();
        services.refresh.lifecycle = lifecycle;
        _panel = std::make_unique<KavelinMatureChatPanelState>(*row, services, true);
        _panel->start();
        QVERIFY(_fx.spinUntil([&]() { return _panel->visibleMessages().size() == 2 && !_panel->latestRequestInFlight(); }));

        // Both channels joined; their catch-up reloads done.
        KavelinMatureRealtimeInvalidation *list = controller.realtime();
        KavelinMatureRealtimeInvalidation *chat = _panel->refresh()->realtime();
        QVERIFY(list && chat);
        // The catch-up flushes wait on the fake clock, so both can be seen pending at the same
        // moment before the 120 ms step releases them.
        QVERIFY(_fx.spinUntil([&]() {
            return _hub->joinCount(list->channelName()) == 1 && _hub->joinCount(chat->channelName()) == 1 &&
                   list->hasPendingFlush() && chat->hasPendingFlush();
        }));
        _fx.clock->advance(millis(120));
        // Everything has to be idle before the insert; a leftover catch-up read could otherwise
        // fetch the new row and hide a channel that does not work.
        QVERIFY(_fx.spinUntil([&]() {
            return !list->isFlushing() && !chat->isFlushing() && !_panel->refresh()->isRunning() &&
                   !_panel->latestRequestInFlight() && !controller.refreshing;
        }));
        QVERIFY(!_panel->retryAfter());

        // The other flush lands while the history's read is on the wire.
        bool cleared = false;
        QMetaObject::Connection hook;
        if (clearDuringRead)
            hook = connect(_fx.server.get(), &standin::StandinServer::requestReceived, this,
                           [&](const standin::Request &request) {
                               // Acts on the first history read only, so the re-read that follows
                               // the clear is left to finish.
                               if (cleared || !request.path.startsWith(kMessagesPath)) return;
                               cleared = true;
                               controller.repository().clearWorkspace(kScreenWs);
                           });
        // Taken after the catch-up, so any higher count later comes from a read made after the
        // insert.
        const int before = _fx.requestCount(kMessagesPath);
        // Its time is later than that of m1 and m2, because the loop below looks for m3 at the end
        // of the shown list.
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"),
                                      historyRow(QStringLiteral("m3"), QStringLiteral("2026-12-15T10:05:00Z"), QStringLiteral("Je passe ce soir")),
                                      kScreenChat));
        QVERIFY(_fx.spinUntil([&]() { return chat->hasPendingFlush(); }));

        // Fake time moves only while a flush or a re-read waits, and stays far below the poll.
        qint64 advanced = 0;
        const bool arrived = _fx.spinUntil([&]() {
            const QList<KavelinWorkspaceMessage> shown = _panel->visibleMessages();
            if (!shown.isEmpty() && shown.last().id == QStringLiteral("m3")) return true;
            const bool waiting = chat->hasPendingFlush() || list->hasPendingFlush() || _panel->latestRequestInFlight();
            // Each pass adds 40 ms, so the budget is used up after 25 steps (25 x 40 = 1000 ms);
            // later passes only wait for real network events.
            if (waiting && advanced < seconds(1)) {
                _fx.clock->advance(millis(40));
                advanced += millis(40);
            }
            return false;
        });
        // The hook captures locals by reference, so it is removed before the checks below, which
        // return on failure. In the quiet row it was never connected and tests false.
        if (hook) disconnect(hook);
        QVERIFY2(arrived, qPrintable(QStringLiteral("requests %1, error %2")
                                         .arg(_fx.requestCount(kMessagesPath) - before)
                                         .arg(_panel->lastErrorCode())));
        QVERIFY(advanced < seconds(6));
        // Proves the clear really happened during a read; without this the second data row could
        // pass as a copy of the quiet one.
        QCOMPARE(cleared, clearDuringRead);
        QVERIFY(_fx.requestCount(kMessagesPath) > before);
        // Three means m1 and m2 survived the reload and m3 was not added twice.
        QCOMPARE(_panel->visibleMessages().size(), 3);
        QVERIFY(!_panel->lastError());
        QVERIFY(!_panel->retryAfter());
    }

private:
    // Members are destroyed in reverse order, so the panel and the hub go before the fixture here
    // too.
    InboxScreenStandin _fx;
    std::unique_ptr<standin::RealtimeHub> _hub;
    std::unique_ptr<KavelinMatureChatPanelState> _panel;
};

KAVELIN_TEST(ChatRealtimeTest)

#include "chat_realtime_test.moc"
