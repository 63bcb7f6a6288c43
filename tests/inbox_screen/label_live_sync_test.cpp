#include "support/test_registry.h"
#include "inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_inbox_poller.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "labels/workspace_label_live_sync.h"
#include "labels/label_catalog_revision.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "standin/realtime_hub.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace labellivesynctest {

const QString kRevisionPath = QStringLiteral("/rest/v1/kavelin_workspace_invalidation");

Task<KavelinMatureWorkspaceMeta> sameMeta(KavelinMatureWorkspaceMeta previous) { co_return previous; }

} // namespace labellivesynctest

// The label catalog kept current beside the list's channel: a catalog change, and every 30 s
// check in the foreground, refresh the meta and then reload the list, in one flush.
class LabelLiveSyncTest final : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        _hub.reset();
        _fx.stop();
    }

    void catalogChangesAndChecksRefreshMetaThenList() {
        using namespace labellivesynctest;
        QVERIFY(_fx.start(screenConversations(6)));
        _hub = std::make_unique<standin::RealtimeHub>(*_fx.server);
        _fx.server->setTable(QStringLiteral("kavelin_workspace_invalidation"),
                             Json::array({Json{{"workspace_id", kScreenWorkspace}, {"catalog_revision", 1}}}), kScreenChat,
                             {QStringLiteral("workspace_id")});
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        int metaCalls = 0;
        int windowsAtLastMeta = 0;
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.lifecycle = lifecycle;
        inputs.realtimeClient = _fx.client.get();
        inputs.meta = [&](QString, KavelinMatureWorkspaceMeta previous) {
            ++metaCalls;
            windowsAtLastMeta = _fx.requestCount(kWindowPath);
            return sameMeta(std::move(previous));
        };
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        KavelinMatureRealtimeInvalidation *list = controller.realtime();
        QVERIFY(list && list->isStarted());

        // The live sync's own channel joined beside the list's, and read the revision once.
        const auto labelTopic = [&]() {
            for (const Json &frame : _hub->receivedEvents(QStringLiteral("phx_join"))) {
                const QString topic = json::string(json::member(frame, "topic"));
                if (topic.contains(QLatin1String("kavelin:label-catalog:") + kScreenWs)) return topic;
            }
            return QString();
        };
        QVERIFY(_fx.spinUntil([&]() {
            return !labelTopic().isEmpty() && _hub->memberCount(labelTopic()) == 1 &&
                   _hub->joinCount(list->channelName()) == 1 && _fx.requestCount(kRevisionPath) >= 1 &&
                   list->hasPendingFlush();
        }));
        // The catch-up flush of both subscriptions: the meta, then the list.
        flush(controller);
        QVERIFY(metaCalls >= 2);

        // A catalog change on the backend: one flush, the meta first, then the list.
        int meta = metaCalls;
        int windows = _fx.requestCount(kWindowPath);
        const quint64 visual = kavelin::message::LabelCatalogRevision::visual().value();
        _fx.server->updateRows(
            QStringLiteral("kavelin_workspace_invalidation"), [](const Json &) { return true; },
            Json{{"catalog_revision", 2}}, kScreenChat);
        // Both channels hear it, each in its own time: the flush waits for the label channel's
        // word too, or it would run without the catalog refresh and leave a second one waiting.
        QVERIFY(_fx.spinUntil([&]() { return list->hasPendingFlush() && list->hasPendingCatalogRefresh(); }));
        flush(controller);
        QCOMPARE(metaCalls, meta + 1);
        QCOMPARE(windowsAtLastMeta, windows);
        QCOMPARE(_fx.requestCount(kWindowPath), windows + 1);
        QCOMPARE(kavelin::message::LabelCatalogRevision::visual().value(), visual + 1);

        // Nothing changes: the 30 s check still asks for one meta refresh and one reload.
        meta = metaCalls;
        const int reads = _fx.requestCount(kRevisionPath);
        advanceThroughPolls(controller, seconds(30));
        QVERIFY(_fx.waitForRequests(kRevisionPath, reads + 1));
        QVERIFY(_fx.spinUntil([&]() { return list->hasPendingFlush(); }));
        windows = _fx.requestCount(kWindowPath);
        flush(controller);
        QCOMPARE(metaCalls, meta + 1);
        QCOMPARE(windowsAtLastMeta, windows);
        QCOMPARE(_fx.requestCount(kWindowPath), windows + 1);

        // In the background there is no check.
        lifecycle->setState(AppLifecycleState::paused);
        const int background = _fx.requestCount(kRevisionPath);
        _fx.clock->advance(seconds(31));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QCOMPARE(_fx.requestCount(kRevisionPath), background);

        // Disposed with the list: its channel leaves, no check follows.
        const QString topic = labelTopic();
        controller.dispose();
        QVERIFY(_fx.spinUntil([&]() { return _hub->memberCount(topic) == 0; }));
    }

private:
    // Lets a waiting realtime flush run to its end (120 ms of fake time).
    // A word that lands while a flush runs (a channel's late catch-up read) waits for its own
    // delay: that flush is run too, a few at most.
    void flush(KavelinMatureWorkspaceController &controller) {
        KavelinMatureRealtimeInvalidation *list = controller.realtime();
        for (int round = 0; round < 4; ++round) {
            _fx.clock->advance(millis(120));
            QVERIFY(_fx.spinUntil(
                [&]() { return !list->isFlushing() && !controller.metaLoading && !controller.refreshing; }));
            if (!list->hasPendingFlush()) return;
        }
        QFAIL("the realtime flush kept coming back");
    }
    // Moves fake time in steps of the list poller, each tick to its end.
    void advanceThroughPolls(KavelinMatureWorkspaceController &controller, qint64 total) {
        const qint64 step = seconds(6);
        for (qint64 moved = 0; moved < total; moved += step) {
            _fx.clock->advance(std::min(step, total - moved));
            QVERIFY(_fx.spinUntil([&]() { return !controller.poller()->isInFlight() && !controller.refreshing; }));
        }
    }

    InboxScreenStandin _fx;
    std::unique_ptr<standin::RealtimeHub> _hub;
};

KAVELIN_TEST(LabelLiveSyncTest)

#include "label_live_sync_test.moc"
