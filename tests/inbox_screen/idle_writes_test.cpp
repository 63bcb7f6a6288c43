#include "support/test_registry.h"
#include "inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_chat_panel_state.h"
#include "inbox_screen/kavelin_mature_inbox_poller.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "plugins/sqlite_box_store.h"
#include "standin/realtime_hub.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_backend.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace idlewritestest {

const QString kOpen = QStringLiteral("c002");
const QString kRevisionPath = QStringLiteral("/rest/v1/kavelin_workspace_invalidation");
const QString kMessagesPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2");

Json historyRow(const QString &id, const QString &at, const QString &text) {
    return Json{{"id", id},          {"conversation_id", kOpen}, {"workspace_id", kScreenWorkspace},
                {"direction", "inbound"}, {"type", "text"},     {"body", text},
                {"text", text},      {"created_at", at},        {"status", "delivered"}};
}

// Every entry of the message-page box, key to stored text: a rewrite changes its stored time.
QMap<QString, QString> boxContents(BoxStore &store) {
    // A box that cannot be opened gives an empty map; the test's check for at least two entries
    // keeps two empty maps from passing as unchanged.
    QMap<QString, QString> out;
    const std::shared_ptr<Box> box = store.open(QString::fromLatin1(kKavelinWorkspaceMessagePagesBox));
    if (!box) return out;
    for (const auto &[key, value] : box->entries()) out.insert(key, QString::fromUtf8(json::dump(value)));
    return out;
}

} // namespace idlewritestest

// A screen left open on a conversation, with nothing happening on the backend, writes nothing
// to disk: its polls, the open history's refreshes and the label catalog's 30 s checks (each of
// which reloads the list) read, and the pages already kept stay as they are. A message that
// does arrive is written.
class IdleWritesTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function, also when a QVERIFY ended it early. The panel
    // goes first, since its services are built from the fixture's controller and client, then the
    // hub, which is built on the fixture's server; the cache goes before the store it writes to.
    void cleanup() {
        _panel.reset();
        _hub.reset();
        _fx.stop();
        _pages.reset();
        _store.reset();
    }

    void idleScreenWritesNothing() {
        using namespace idlewritestest;
        QVERIFY(_fx.start(screenConversations(6)));
        _store = SqliteBoxStore::inMemory();
        _pages = std::make_shared<KavelinWorkspaceMessagePersistentCache>(
            std::make_shared<KavelinWorkspaceBoxMessagePersistentBackend>(_store), *_fx.clock);
        // Set before makeController(), so that the controller is built on data that goes through
        // the cache under test.
        _fx.data = makeKavelinMatureInboxData(_fx.client.get(), *_fx.clock, _pages);
        _hub = std::make_unique<standin::RealtimeHub>(*_fx.server);
        _fx.server->setTable(QStringLiteral("kavelin_workspace_invalidation"),
                             Json::array({Json{{"workspace_id", kScreenWorkspace}, {"catalog_revision", 1}}}), kScreenChat,
                             {QStringLiteral("workspace_id")});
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
        // This pointer leads to the inner repository but shares ownership with the controller's
        // outer one, so the outer one lives as long as the panel's services hold it.
        const std::shared_ptr<KavelinWorkspaceInboxRepository> repository(controller.repositoryPtr(),
                                                                          &controller.repository().repository());
        KavelinMatureChatPanelServices services = kavelinMatureChatPanelServices(controller, repository);
        services.refresh.client = _fx.client.get();
        services.refresh.lifecycle = lifecycle;
        _panel = std::make_unique<KavelinMatureChatPanelState>(*row, services, true);
        _panel->start();
        QVERIFY(_fx.spinUntil([&]() { return _panel->visibleMessages().size() == 2 && !_panel->latestRequestInFlight(); }));
        KavelinMatureRealtimeInvalidation *list = controller.realtime();
        KavelinMatureRealtimeInvalidation *chat = _panel->refresh()->realtime();
        QVERIFY(list && chat);
        // Both channels must be joined and the first revision read sent before the box is copied,
        // or work belonging to the start would fall into the idle period.
        QVERIFY(_fx.spinUntil([&]() {
            return _hub->joinCount(list->channelName()) == 1 && _hub->joinCount(chat->channelName()) == 1 &&
                   _fx.requestCount(kRevisionPath) >= 1;
        }));
        // Lets the page writes queued by the first load reach the store, so that the copy is
        // complete.
        settle(controller);
        const QMap<QString, QString> kept = boxContents(*_store);
        QVERIFY(kept.size() >= 2); // the owner and the open conversation's page

        // Two minutes of an idle screen: four label checks, each with its list reload, twenty
        // polls and history refreshes.
        const int checks = _fx.requestCount(kRevisionPath);
        const int windows = _fx.requestCount(kWindowPath);
        const int histories = _fx.requestCount(kMessagesPath);
        // Twenty steps of 6 s make 120 s, and each step's work ends before the next one begins.
        // settle() can add flushes of 120 ms on top, so the counts checked afterwards are lower
        // bounds.
        for (int step = 0; step < 20; ++step) {
            _fx.clock->advance(seconds(6));
            settle(controller);
        }
        // These counts prove that the screen kept reading: 120 s hold four 30 s checks and twenty
        // 6 s steps. A box left unchanged because nothing ran would fail here.
        QVERIFY(_fx.requestCount(kRevisionPath) >= checks + 4);
        QVERIFY(_fx.requestCount(kWindowPath) >= windows + 20);
        QVERIFY(_fx.requestCount(kMessagesPath) >= histories + 10);
        QCOMPARE(_panel->visibleMessages().size(), 2);
        const QMap<QString, QString> after = boxContents(*_store);
        // Equal keys rule out entries added or removed; equal texts rule out an entry rewritten
        // with the same messages, as its stored time would differ.
        QCOMPARE(after.keys(), kept.keys());
        for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));

        // Something moves: the new message reaches the history and its page on disk.
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"),
                                      historyRow(QStringLiteral("m3"), QStringLiteral("2026-12-15T10:05:00Z"), QStringLiteral("Je passe ce soir")),
                                      kScreenChat));
        QVERIFY(_fx.spinUntil([&]() {
            // A flush waits for fake time, which stands still unless the test moves it, so this
            // wait has to advance the clock itself.
            if (chat->hasPendingFlush() || list->hasPendingFlush()) _fx.clock->advance(millis(120));
            return _panel->visibleMessages().size() == 3;
        }));
        settle(controller);
        bool written = false;
        for (const QString &value : boxContents(*_store))
            if (value.contains(QLatin1String("Je passe ce soir"))) written = true;
        QVERIFY(written);
    }

private:
    // Runs what the last step of time started to its end: ticks, realtime flushes (120 ms of
    // fake time each) and the open history's refresh.
    void settle(KavelinMatureWorkspaceController &controller) {
        // Both realtime objects and the panel must exist by now; the test verifies them before its
        // first call.
        KavelinMatureRealtimeInvalidation *list = controller.realtime();
        KavelinMatureRealtimeInvalidation *chat = _panel->refresh()->realtime();
        QVERIFY(_fx.spinUntil([&]() {
            if (list->hasPendingFlush() || chat->hasPendingFlush())
                _fx.clock->advance(millis(120));
            // All of these have to be idle at the same moment, since one can start another: a
            // flush leads to a refresh, and a refresh may queue a page write. The empty write
            // queue is what makes the box ready to compare.
            return !list->hasPendingFlush() && !chat->hasPendingFlush() && !list->isFlushing() && !chat->isFlushing() &&
                   !controller.poller()->isInFlight() && !controller.refreshing && !controller.loading &&
                   !controller.metaLoading && !_panel->refresh()->isRunning() && !_panel->latestRequestInFlight() &&
                   _pages->writeQueue().pendingKeys() == 0;
        }));
    }

    InboxScreenStandin _fx;
    std::shared_ptr<SqliteBoxStore> _store;
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> _pages;
    std::unique_ptr<standin::RealtimeHub> _hub;
    std::unique_ptr<KavelinMatureChatPanelState> _panel;
};

KAVELIN_TEST(IdleWritesTest)

#include "idle_writes_test.moc"
