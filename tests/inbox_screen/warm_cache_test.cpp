#include "support/test_registry.h"
#include "inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace warmcachetest {

// Ten conversations: odd ones on WhatsApp, even ones on Messenger.
Json mixedConversations() {
    Json rows = Json::array();
    for (int i = 1; i <= 10; ++i)
        rows.push_back(screenConversation(i, i, i % 2 ? QStringLiteral("whatsapp") : QStringLiteral("messenger")));
    return rows;
}

KavelinWorkspaceInboxItem rowNamed(const QString &id) {
    Json row = screenConversation(1, 1);
    row["id"] = id.toStdString();
    return KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", row}}, kScreenWs);
}

QList<KavelinWorkspaceInboxItem> rowsNamed(const QString &prefix, int count) {
    QList<KavelinWorkspaceInboxItem> rows;
    const KavelinWorkspaceInboxItem one = rowNamed(prefix);
    for (int i = 0; i < count; ++i) rows.append(one);
    return rows;
}

} // namespace warmcachetest

// Filters switched back within five minutes show their rows at once, then refresh in place;
// nothing of another dataset, revision, day or user is ever shown as the current one.
class WarmCacheTest final : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { _fx.stop(); }

    // The filter change's visible load, 180 ms after the change.
    void switchingBackRestoresAtOnceThenRefreshes() {
        using namespace warmcachetest;
        QVERIFY(_fx.start(mixedConversations()));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        QVERIFY(waitCounts(controller, 10));
        const QStringList all = screenIds(controller.items);
        QCOMPARE(all.size(), 10);

        // Another channel: the old rows leave the screen at once.
        _fx.filters->setChannel(QStringLiteral("whatsapp"));
        QVERIFY(controller.items.isEmpty());
        QVERIFY(controller.loading);
        QCOMPARE(controller.counts.total, 0);
        settle(controller);
        QCOMPARE(controller.items.size(), 5);
        QVERIFY(waitCounts(controller, 5));

        // Back to all channels within 5 minutes: rows and counts at once, no loading state.
        _fx.clock->advance(seconds(120));
        const int windows = _fx.requestCount(kWindowPath);
        _fx.filters->setChannel(QStringLiteral("all"));
        QCOMPARE(screenIds(controller.items), all);
        QVERIFY(!controller.loading);
        QCOMPARE(controller.counts.total, 10);
        QVERIFY(controller.listIdentityCommitted());
        QCOMPARE(_fx.requestCount(kWindowPath), windows);
        // The following load refreshes it in place (a new conversation arrives on top).
        Json rows = mixedConversations();
        Json fresh = screenConversation(42, 0);
        fresh["last_message_at"] = "2026-12-15T10:30:00Z";
        rows.push_back(fresh);
        _fx.server->setTable(QStringLiteral("conversations"), rows, kScreenChat);
        _fx.clock->advance(millis(180));
        QVERIFY(_fx.spinUntil([&]() { return controller.items.size() == 11; }));
        QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c042"));
        QCOMPARE(_fx.requestCount(kWindowPath), windows + 1);
        QVERIFY(waitCounts(controller, 11));

        // Five minutes later the WhatsApp dataset is gone: it loads from scratch.
        _fx.clock->advance(seconds(300));
        _fx.filters->setChannel(QStringLiteral("whatsapp"));
        QVERIFY(controller.items.isEmpty());
        QVERIFY(controller.loading);
        settle(controller);
        QCOMPARE(controller.items.size(), 6);
    }

    // What makes a remembered dataset unusable: its age, the UTC+1 midnight, a cache revision of
    // the data layer, an optimistic mutation.
    void warmDatasetExpiry_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<qint64>("wait");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("restored");
        const QString noon = QStringLiteral("2026-12-15T11:00:00Z");
        QTest::newRow("299 s old") << noon << seconds(299) << QString() << true;
        QTest::newRow("300 s old") << noon << seconds(300) << QString() << false;
        QTest::newRow("23:58 to 00:01 UTC+1") << QStringLiteral("2026-12-15T22:58:00Z") << seconds(180) << QString() << false;
        QTest::newRow("23:50 to 23:55 UTC+1") << QStringLiteral("2026-12-15T22:50:00Z") << seconds(290) << QString() << true;
        QTest::newRow("cache revision moved") << noon << seconds(10) << QStringLiteral("clear") << false;
        QTest::newRow("optimistic mutation") << noon << seconds(10) << QStringLiteral("mutation") << false;
    }

    void warmDatasetExpiry() {
        using namespace warmcachetest;
        QFETCH(QString, start);
        QFETCH(qint64, wait);
        QFETCH(QString, event);
        QFETCH(bool, restored);
        QVERIFY(_fx.start(mixedConversations()));
        _fx.clock->setNow(*Instant::parseIso8601(start));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        QVERIFY(waitCounts(controller, 10));
        // Each dataset is let finish, counters included, before time moves: a read still out
        // when the clock jumps would end on its own time-out, which is not what is tested here.
        _fx.filters->setChannel(QStringLiteral("whatsapp"));
        settle(controller);
        QCOMPARE(controller.items.size(), 5);
        QVERIFY(waitCounts(controller, 5));
        _fx.filters->setChannel(QStringLiteral("messenger"));
        settle(controller);
        QVERIFY(waitCounts(controller, 5));
        if (event == QLatin1String("clear")) controller.repository().clearWorkspace(kScreenWs);
        if (event == QLatin1String("mutation")) {
            controller.beginMutation();
            controller.endMutation();
        }
        _fx.clock->advance(wait);
        _fx.filters->setChannel(QStringLiteral("whatsapp"));
        QCOMPARE(controller.items.size(), restored ? 5 : 0);
        QCOMPARE(controller.loading, !restored);
        settle(controller);
        QCOMPARE(controller.items.size(), 5);
    }

    // At most six datasets and 12,000 rows in all; the oldest go first.
    void warmCacheBounds() {
        using namespace warmcachetest;
        QVERIFY(_fx.start(Json::array()));
        KavelinMatureWorkspaceController &controller = makeController();
        KavelinMatureWarmDatasetCache cache(controller);
        KavelinMaturePaginationState paging;
        const auto keep = [&](const QString &identity, int rows) {
            controller.items = rowsNamed(identity, rows);
            cache.admit(identity, false);
            cache.remember(true, paging, std::nullopt, KavelinWorkspaceInboxQuery{});
        };
        for (int i = 1; i <= 7; ++i) keep(QStringLiteral("d%1").arg(i), 10);
        QCOMPARE(int(cache.datasets.size()), 6);
        QCOMPARE(cache.datasets.front().first, QStringLiteral("d2"));
        QVERIFY(!cache.take(QStringLiteral("d1")));
        QVERIFY(cache.take(QStringLiteral("d2"))); // taken again as the newest

        cache.clear();
        keep(QStringLiteral("big1"), 5000);
        keep(QStringLiteral("big2"), 5000);
        keep(QStringLiteral("small"), 100);
        QCOMPARE(cache.rowCount(), 10100);
        keep(QStringLiteral("big3"), 5000);
        QCOMPARE(int(cache.datasets.size()), 3);
        QCOMPARE(cache.datasets.front().first, QStringLiteral("big2"));
        QVERIFY(cache.rowCount() <= 12000);
        // Too large, or with an error: never remembered.
        keep(QStringLiteral("huge"), 12001);
        QVERIFY(!cache.take(QStringLiteral("huge")));
        controller.inboxError = KavelinMatureInboxError::state(QStringLiteral("KAVELIN_X"));
        keep(QStringLiteral("failed"), 3);
        QVERIFY(!cache.take(QStringLiteral("failed")));
    }

    // The selected conversation stays selected across a change whose filters still hold it;
    // when the new dataset's read finds it excluded, the selection is cleared.
    void selectionAcrossFilterChanges() {
        using namespace warmcachetest;
        QVERIFY(_fx.start(mixedConversations()));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        controller.select(controller.items.at(2)); // c003, WhatsApp
        const QString selected = controller.items.at(2).conversation->id;

        _fx.filters->setChannel(QStringLiteral("whatsapp"));
        // While the new rows load, the open conversation stays known.
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(selected));
        QVERIFY(controller.selectedItem());
        settle(controller);
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(selected));
        QCOMPARE(controller.selectedItem()->conversation->id, selected);

        // Archived conversations: the selected open one is read by id and found excluded.
        const int reads = _fx.requestCount(QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2"));
        _fx.filters->setStatus(QStringLiteral("closed"));
        settle(controller);
        QCOMPARE(_fx.requestCount(QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2")), reads + 1);
        QVERIFY(controller.items.isEmpty());
        QVERIFY(!controller.selectedConversationId);
        QVERIFY(!controller.selectedItem());
    }

    // Another signed-in user: the captured selection is out of scope.
    void selectionIsScopedToTheUser() {
        QVERIFY(_fx.start(screenConversations(4)));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        controller.select(controller.items.at(1));
        _fx.filters->setChannel(QStringLiteral("whatsapp")); // the row is now held by the selection only
        QVERIFY(controller.selectedItem());
        await(_fx.client->auth().signOut());
        QVERIFY(!controller.selectedItem());
    }

    // Loaded rows missing from a reconcile clear the workspace's caches, unless the only missing
    // row is the pinned one; the pinned cache is cleared only when a reconcile lost the pinned row.
    void cacheReconciliation() {
        using namespace warmcachetest;
        QVERIFY(_fx.start(Json::array()));
        KavelinMatureInboxData &data = *_fx.data;
        const QList<KavelinWorkspaceInboxItem> loaded{rowNamed(QStringLiteral("a")), rowNamed(QStringLiteral("b")),
                                                      rowNamed(QStringLiteral("p"))};
        const QList<KavelinWorkspaceInboxItem> withoutPinned{rowNamed(QStringLiteral("a")), rowNamed(QStringLiteral("b"))};
        const QList<KavelinWorkspaceInboxItem> withoutB{rowNamed(QStringLiteral("a")), rowNamed(QStringLiteral("p"))};
        const QString before = data.inboxCacheRevision(kScreenWs);
        QVERIFY(!reconcileKavelinMatureWorkspaceCache(data, kScreenWs, loaded, withoutPinned, QStringLiteral("p")));
        QCOMPARE(data.inboxCacheRevision(kScreenWs), before);
        QVERIFY(reconcileKavelinMatureWorkspaceCache(data, kScreenWs, loaded, withoutB, QStringLiteral("p")));
        const QString after = data.inboxCacheRevision(kScreenWs);
        QVERIFY(after != before);

        QVERIFY(!reconcileKavelinMaturePinnedCache(data, kScreenWs, withoutPinned, std::nullopt, false, QStringLiteral("p")));
        QVERIFY(!reconcileKavelinMaturePinnedCache(data, kScreenWs, withoutPinned, QStringLiteral("p"), true, QStringLiteral("p")));
        QVERIFY(!reconcileKavelinMaturePinnedCache(data, kScreenWs, loaded, std::nullopt, true, QStringLiteral("p")));
        QCOMPARE(data.inboxCacheRevision(kScreenWs), after);
        QVERIFY(reconcileKavelinMaturePinnedCache(data, kScreenWs, withoutPinned, std::nullopt, true, QStringLiteral("p")));
        QVERIFY(data.inboxCacheRevision(kScreenWs) != after);
    }

    void searchReadiness_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("hint");
        const QString letters = QStringLiteral("Saisissez au moins 2 caractères.");
        const QString digits = QStringLiteral("Saisissez au moins 3 chiffres.");
        QTest::newRow("two letters") << QStringLiteral("Al") << true << letters;
        QTest::newRow("one letter") << QStringLiteral(" A ") << false << letters;
        QTest::newRow("two digits") << QStringLiteral("67") << false << digits;
        QTest::newRow("three digits") << QStringLiteral("670") << true << digits;
        QTest::newRow("phone marks and two digits") << QStringLiteral("+ (2 7") << false << digits;
        QTest::newRow("name with a digit") << QStringLiteral("A1") << true << digits;
        QTest::newRow("blank") << QStringLiteral("   ") << false << letters;
    }

    void searchReadiness() {
        QFETCH(QString, text);
        QFETCH(bool, ready);
        QFETCH(QString, hint);
        QCOMPARE(KavelinMatureSearchPolicy::ready(text), ready);
        QCOMPARE(KavelinMatureSearchPolicy::minimumHint(text), hint);
    }

private:
    KavelinMatureWorkspaceController &makeController() {
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        return _fx.makeController(std::move(inputs));
    }
    // The filter change's visible load, 180 ms after the change, to its end.
    void settle(KavelinMatureWorkspaceController &controller) {
        _fx.clock->advance(millis(180));
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && !controller.refreshing; }));
    }
    bool waitCounts(KavelinMatureWorkspaceController &controller, qint64 total) {
        return _fx.spinUntil([&]() { return controller.counts.total == total && controller.coordinator().countsCoverVisibleItems(); });
    }

    InboxScreenStandin _fx;
};

KAVELIN_TEST(WarmCacheTest)

#include "warm_cache_test.moc"
