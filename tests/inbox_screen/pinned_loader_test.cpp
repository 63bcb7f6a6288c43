#include "support/test_registry.h"
#include "inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_inbox_coordinator.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace pinnedloadertest {

const QString kExactRpc = QStringLiteral("kavelin_confidential_conversation_v2");
const QString kExactPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2");

// 30 open conversations, newest first, and c040 far below the first window (or archived).
Json conversationsWithDeepOne(const QString &deepStatus) {
    Json rows = screenConversations(30);
    Json deep = screenConversation(40, 600);
    deep["status"] = deepStatus.toStdString();
    rows.push_back(deep);
    return rows;
}

} // namespace pinnedloadertest

// A conversation that is selected, or asked for by a route or the remembered last conversation,
// keeps its row although the loaded window lacks it; stale answers are dropped.
class PinnedLoaderTest final : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { _fx.stop(); }

    // A selected conversation that falls out of the first window on a refresh is read by id and
    // put back at its place; past the end of a shorter window it goes last.
    void selectedRowPutBackAtItsPlace_data() {
        QTest::addColumn<int>("selectedIndex");
        QTest::addColumn<int>("windowRows"); // 0: the stand-in's own window
        QTest::addColumn<int>("expectedIndex");
        QTest::newRow("inside the window") << 5 << 0 << 5;
        QTest::newRow("last row of the window") << 23 << 0 << 23;
        QTest::newRow("past the end of a shorter window") << 20 << 10 << 10;
    }

    void selectedRowPutBackAtItsPlace() {
        QFETCH(int, selectedIndex);
        QFETCH(int, windowRows);
        QFETCH(int, expectedIndex);
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        QCOMPARE(controller.items.size(), 24);
        const QString selected = controller.items.at(selectedIndex).conversation->id;
        controller.select(controller.items.at(selectedIndex));
        // Its last message becomes old: the new first window no longer holds it.
        _fx.server->updateRows(
            QStringLiteral("conversations"),
            [selected](const Json &row) { return json::string(json::member(row, "id")) == selected; },
            Json{{"last_message_at", "2026-12-01T08:00:00Z"}}, kScreenChat);
        if (windowRows > 0)
            _fx.scriptWindow([windowRows](const Json &) {
                Json rows = Json::array();
                for (int i = 0; i < windowRows; ++i) rows.push_back(screenConversation(i + 1, i));
                return rows;
            });
        const int reads = _fx.requestCount(pinnedloadertest::kExactPath);
        // A reconcile replaces the loaded rows with what the backend answers now.
        await(controller.load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = windowRows > 0}));
        QCOMPARE(_fx.requestCount(pinnedloadertest::kExactPath), reads + 1);
        if (windowRows > 0) {
            QCOMPARE(controller.items.size(), windowRows + 1);
            QCOMPARE(controller.items.last().conversation->id, selected);
            return;
        }
        QCOMPARE(controller.items.size(), 25);
        QCOMPARE(controller.items.at(expectedIndex).conversation->id, selected);
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(selected));
        QCOMPARE(controller.coordinator().pinnedConversationId(), std::optional<QString>(selected));
        QCOMPARE(controller.loadedQueryItemCount(), 24);
        // The next reconcile reads it again and keeps it, nothing flickers out.
        await(controller.load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true, .silent = true}));
        QCOMPARE(controller.items.size(), 25);
        QCOMPARE(controller.items.at(expectedIndex).conversation->id, selected);
    }

    // While searching, the selected conversation is read but never added to the hits.
    void searchIsNeverExtended() {
        QVERIFY(_fx.start(screenConversations(12)));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        controller.select(controller.items.at(5)); // "Client 6"
        const int reads = _fx.requestCount(pinnedloadertest::kExactPath);
        _fx.filters->setSearch(QStringLiteral("Client 1"));
        _fx.clock->advance(millis(180));
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && !controller.refreshing; }));
        QCOMPARE(_fx.requestCount(pinnedloadertest::kExactPath), reads + 1);
        QVERIFY(!screenIds(controller.items).contains(QStringLiteral("c006")));
        QVERIFY(screenIds(controller.items).contains(QStringLiteral("c010")));
        // The open conversation stays open beside the hits, from its freshly read row.
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c006")));
        QCOMPARE(controller.selectedItem()->conversation->id, QStringLiteral("c006"));
        QVERIFY(!controller.coordinator().pinnedConversationId());
    }

    // A remembered conversation below the first window: pinned on top and remembered again
    // when it belongs to the filters; archived (the list shows open ones) it is dropped and
    // forgotten.
    void rememberedConversationPinned_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("open, outside the window") << QStringLiteral("open") << true;
        QTest::newRow("archived") << QStringLiteral("closed") << false;
    }

    void rememberedConversationPinned() {
        QFETCH(QString, status);
        QFETCH(bool, pinned);
        QVERIFY(_fx.start(pinnedloadertest::conversationsWithDeepOne(status)));
        int forgotten = 0;
        QStringList saved;
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        inputs.lastConversation.restore = [](QString) -> Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("c040"));
        };
        inputs.lastConversation.forget = [&forgotten](QString) -> Task<void> {
            ++forgotten;
            co_return;
        };
        inputs.lastConversation.save = [&saved](QString, QString id) { saved << id; };
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        QVERIFY(_fx.spinUntil([&]() { return !controller.initialConversationId; }));
        QCOMPARE(_fx.requestCount(pinnedloadertest::kExactPath), 1);
        if (pinned) {
            QCOMPARE(controller.items.size(), 25);
            QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c040"));
            QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c040")));
            QCOMPARE(controller.selectedItem()->conversation->id, QStringLiteral("c040"));
            QCOMPARE(saved, QStringList{QStringLiteral("c040")});
            QCOMPARE(forgotten, 0);
        } else {
            QCOMPARE(controller.items.size(), 24);
            QVERIFY(!controller.selectedConversationId);
            QVERIFY(saved.isEmpty());
            QVERIFY(forgotten >= 1);
        }
    }

    // The agent picks another conversation while the pinned read is on the wire: its answer is
    // dropped and the new selection stays.
    void selectionDuringPinnedReadWins() {
        QVERIFY(_fx.start(pinnedloadertest::conversationsWithDeepOne(QStringLiteral("open"))));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        QMetaObject::Connection hook =
            connect(_fx.server.get(), &standin::StandinServer::requestReceived, this, [&](const standin::Request &request) {
                if (request.path == pinnedloadertest::kExactPath) controller.select(controller.items.at(2));
            });
        await(controller.applyInitialConversationId(QStringLiteral("c040")));
        QVERIFY(_fx.waitForRequests(pinnedloadertest::kExactPath, 1));
        const std::optional<QString> chosen = controller.selectedConversationId;
        QVERIFY(chosen && *chosen != QStringLiteral("c040"));
        // Let the answer arrive; nothing changes.
        QVERIFY(_fx.spinUntil([&]() { return controller.coordinator().pinnedLoader.generation() > 0; }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        disconnect(hook);
        QVERIFY(!screenIds(controller.items).contains(QStringLiteral("c040")));
        QCOMPARE(controller.selectedConversationId, chosen);
    }

    // A pinned read that does not answer within 30 s leaves the rows and clears the selection.
    void pinnedReadTimesOut() {
        QVERIFY(_fx.start(pinnedloadertest::conversationsWithDeepOne(QStringLiteral("open"))));
        _fx.server->onRpc(pinnedloadertest::kExactRpc,
                          [](const standin::Request &) {
                              standin::Response response = standin::Response::json(Json::object());
                              response.withDelay(seconds(60));
                              return response;
                          },
                          kScreenChat);
        KavelinMatureWorkspaceController &controller = makeController();
        controller.initialConversationId.reset();
        await(controller.initialize());
        QSignalSpy published(&controller, &KavelinMatureWorkspaceController::changed);
        controller.selectedConversationId = QStringLiteral("c040"); // as a route would ask
        await(controller.load(true));
        QVERIFY(_fx.waitForRequests(pinnedloadertest::kExactPath, 1));
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c040")));
        const int before = int(published.size());
        _fx.clock->advance(seconds(30));
        QVERIFY(_fx.spinUntil([&]() { return !controller.selectedConversationId; }));
        QVERIFY(published.size() > before);
        QCOMPARE(controller.items.size(), 24);
    }

private:
    KavelinMatureWorkspaceController &makeController() {
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        return _fx.makeController(std::move(inputs));
    }

    InboxScreenStandin _fx;
};

KAVELIN_TEST(PinnedLoaderTest)

#include "pinned_loader_test.moc"
