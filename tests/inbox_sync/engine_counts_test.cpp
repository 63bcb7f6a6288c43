/*
 * Checks the counters of a support window at two levels. Two tests call the counting functions
 * directly on hand-made values; the others load a window through the sync service, ask it for
 * counts, or refresh a row and let the service ask, and then look at the answer, the window's
 * status and the number of backend reads. Those tests begin with startWith, which registers the
 * window and clears the request log. The delayed reads depend on the fake clock, so a test must
 * advance it before waiting for a result that needs one.
 */
#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "inbox_sync/inbox_engine_counts.h"
#include "inbox_sync/inbox_sync_service.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

const char *const kCountsRpc = "support_inbox_counts_v1";

// The id joins channel and unread count, as in "whatsapp2", so two rows of one list must differ in
// at least one of them.
InboxConversationLocal countsRow(const char *channel, qint64 unread = 0, bool mine = false, bool unassigned = false) {
    InboxConversationLocalFields f;
    f.id = QString::fromLatin1(channel) + QString::number(unread);
    f.channel = QString::fromLatin1(channel);
    f.unreadCount = unread;
    f.isAssignedToMe = mine;
    f.isUnassigned = unassigned;
    return InboxConversationLocal(f);
}

// Padded to two digits, so row 0 is "k-00", the literal id that the tests below match on the
// backend.
QString countsConv(int i) { return QStringLiteral("k-%1").arg(i, 2, 10, QLatin1Char('0')); }

} // namespace

// The engine's counters of a support window: what its loaded rows show, kept over a backend
// that lags, the total never below the rows shown; one delayed read shared by a burst of asks,
// none for a window that changed or was never registered, none for a blacklist view.
class EngineCountsTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<InboxSyncService> _sync;
    InboxSyncService::SyncArgs _args;
    QString _key;

    bool startWith(int count) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(countsConv(i), QStringLiteral("whatsapp"), _now.plusMicros(-seconds(60) * (i + 1)).toIsoUtcMicros()));
        if (!_fx.start(rows)) return false;
        standin::installSupportByIdRpcs(*_fx.server);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        _sync = std::make_unique<InboxSyncService>(options);
        _args = InboxSyncService::SyncArgs{};
        _args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
        _key = _sync->windowKeyFor(_args);
        const auto finished = started(done(_sync->sync(_args)));
        if (!spinUntil([&] { return finished->has_value() && !_sync->isBusy(_key); })) return false;
        // Drops the requests of the first load, so that the tests count only the reads they cause
        // themselves.
        _fx.server->clearRequests();
        return true;
    }

    // Gives a void task a value, so that a test can poll its end with has_value().
    static Task<bool> done(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

    // Takes milliseconds. Events are processed once so that due timers can fire; an answer may
    // need more turns of the loop, hence the spinUntil calls after it.
    void advance(qint64 ms) {
        _fx.clock.advance(millis(ms));
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Tests move the shared clock forward, while row times are computed from _now, so each test
    // starts again from it.
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        // Pending timers are fired while the service still exists. The tests of the plain
        // functions never create one, hence the check.
        if (_sync) inboxsynctest::fireLeftoverEngineTimers(_fx.clock);
        // The service holds a raw pointer to the fixture's client, so it goes before the fixture
        // stops.
        _sync.reset();
        _fx.stop();
    }

    void loadedCounts() {
        const QList<InboxConversationLocal> rows{countsRow("whatsapp", 2, true), countsRow("webvisitor", 0, false, true),
                                                 countsRow("messenger", 1), countsRow("sms", 3, true),
                                                 countsRow("support", 0)};
        const SupportInboxCountsResult all = inboxEngineLoadedCounts(rows, QStringLiteral("all"), false);
        QCOMPARE(all.totalCount, 4); // "sms" is none of the four channels
        QCOMPARE(all.memberCount, 1);
        // The whatsapp and sms rows: an assigned row of another channel counts here although the
        // total leaves it out.
        QCOMPARE(all.assignedToMeCount, 2);
        QCOMPARE(all.unassignedCount, 1);
        const SupportInboxCountsResult unread = inboxEngineLoadedCounts(rows, QStringLiteral("all"), true);
        // Conversations are counted, not messages: whatsapp with 2 unread and messenger with 1
        // give 2, not 3.
        QCOMPARE(unread.totalCount, 2);
        QCOMPARE(unread.liveChatCount, 0);
        const SupportInboxCountsResult whatsapp = inboxEngineLoadedCounts(rows, QStringLiteral("whatsapp"), false);
        QCOMPARE(whatsapp.totalCount, 1);
        // With a channel chosen, the assigned sms row drops out of this count too.
        QCOMPARE(whatsapp.assignedToMeCount, 1);
    }

    void preservedAndGuarded() {
        SupportInboxCountsResult remote;
        remote.whatsappCount = 1;
        remote.liveChatCount = 4;
        SupportInboxCountsResult loaded;
        loaded.whatsappCount = 3;
        loaded.liveChatCount = 2;
        loaded.messengerCount = 0;
        // The larger value is kept channel by channel: whatsapp 1 against 3 gives 3, live chat 4
        // against 2 stays 4.
        const SupportInboxCountsResult kept = inboxEnginePreserveLoadedCounts(remote, loaded);
        QCOMPARE(kept.whatsappCount, 3);
        QCOMPARE(kept.liveChatCount, 4);
        QCOMPARE(kept.messengerCount, std::optional<int>()); // a loaded 0 keeps the backend's absence
        // In these cases the result is the largest of the values given, except that a missing
        // first value stays missing whatever the others hold.
        QCOMPARE(inboxEngineGuardedTotal(5, 8, std::nullopt), 8);
        QCOMPARE(inboxEngineGuardedTotal(5, 8, 10), 10);
        QCOMPARE(inboxEngineGuardedTotal(5, 0, std::nullopt), 5);
        QCOMPARE(inboxEngineGuardedTotal(9, 8, std::nullopt), 9);
        QCOMPARE(inboxEngineGuardedTotal(std::nullopt, 8, 10), std::optional<int>());
    }

    // Two asks 100 ms apart share one read, made 750 ms after the first; the total lands in
    // the window's status.
    void aBurstSharesOneDelayedRead() {
        QVERIFY(startWith(3));
        QVERIFY(!_sync->status(_key)->totalCount);
        const auto first = started(_sync->fetchSupportCounts(_args));
        advance(100);
        const auto second = started(_sync->fetchSupportCounts(_args));
        // The clock is now 749 ms past the first ask, one short of the read. Had the second ask
        // restarted the wait, the read would come only at 850 ms.
        advance(649);
        QVERIFY(_fx.calls(kCountsRpc).isEmpty());
        advance(1);
        QVERIFY(spinUntil([&] { return first->has_value() && second->has_value(); }));
        QCOMPARE(_fx.calls(kCountsRpc).size(), 1);
        // The outer optional tells that the task has ended, the inner one that it gave counts.
        QVERIFY(first->value().has_value());
        QCOMPARE(**first, **second);
        QCOMPARE(first->value()->totalCount, 3);
        QCOMPARE(_sync->status(_key)->totalCount, 3);
    }

    // A backend total below the rows shown never reaches the status.
    void aRegressiveTotalIsRaisedToTheRowsShown() {
        QVERIFY(startWith(4));
        // Only k-00 stays on the backend while the window, not synced again, still shows four
        // rows, so a backend total of 1 has to come out as 4.
        _fx.server->deleteRows(QStringLiteral("conversations"), [](const Json &row) {
            return row.value("id", std::string()) != "k-00";
        }, QString::fromLatin1(kChat));
        const auto counts = started(_sync->fetchSupportCounts(_args));
        advance(750);
        QVERIFY(spinUntil([&] { return counts->has_value(); }));
        QVERIFY(counts->value().has_value());
        QCOMPARE(counts->value()->totalCount, 4);
        QCOMPARE(_sync->status(_key)->totalCount, 4);
    }

    // A window re-read while the ask waits, or a filter no window registered: none, no read.
    void aChangedOrUnknownWindowGivesNone() {
        QVERIFY(startWith(2));
        const auto counts = started(_sync->fetchSupportCounts(_args));
        InboxSyncService::SyncArgs reset = _args;
        reset.forceReset = true;
        // The clock stands still during the reset, so the first ask is still waiting when the
        // window is read again.
        const auto resync = started(done(_sync->sync(reset)));
        QVERIFY(spinUntil([&] { return resync->has_value(); }));
        _fx.server->clearRequests();
        advance(750);
        QVERIFY(spinUntil([&] { return counts->has_value(); }));
        QVERIFY(!counts->value().has_value());

        InboxSyncService::SyncArgs other = _args;
        // Another channel makes another window, and this one was never synced.
        other.channel = QStringLiteral("webvisitor");
        const auto unknown = started(_sync->fetchSupportCounts(other));
        advance(750);
        QVERIFY(spinUntil([&] { return unknown->has_value(); }));
        QVERIFY(!unknown->value().has_value());
        QVERIFY(_fx.calls(kCountsRpc).isEmpty());
    }

    // A blacklist view counts what it has loaded, at once and without a read.
    void aBlacklistViewCountsItsLoadedRows() {
        QVERIFY(startWith(1));
        InboxSyncService::SyncArgs blacklist = _args;
        blacklist.statusFilter = QStringLiteral("blacklisted");
        // Awaited without moving the clock, so an answer that waited for the delay would not
        // arrive. This view has loaded no rows, which gives a total of 0 rather than no counts.
        const std::optional<SupportInboxCountsResult> counts = await(_sync->fetchSupportCounts(blacklist));
        QVERIFY(counts.has_value());
        QCOMPARE(counts->totalCount, 0);
        QVERIFY(_fx.calls(kCountsRpc).isEmpty());
    }

    // After a light-row refresh the window's counts are read again, then not within 15 s.
    void aRefreshAsksTheCountsAtMostOncePer15s() {
        QVERIFY(startWith(2));
        QVERIFY(!_sync->status(_key)->totalCount);
        // The wait is in the clock's own unit, as seconds() gives it, unlike the milliseconds of
        // advance(). A different unread count each time gives the refresh a changed row to read.
        const auto refreshAfter = [&](qint64 wait, int unread) {
            _fx.clock.advance(wait);
            _fx.server->updateRows(
                QStringLiteral("conversations"), [](const Json &row) { return row.value("id", std::string()) == "k-00"; },
                Json{{"unread_count", unread}}, QString::fromLatin1(kChat));
            return await(_sync->refreshConversation(countsConv(0)));
        };
        QVERIFY(refreshAfter(0, 1));
        advance(750);
        // The answer is in (the status holds its total) before the clock moves on.
        QVERIFY(spinUntil([&] { return _sync->status(_key) && _sync->status(_key)->totalCount.has_value(); }));
        QCOMPARE(_fx.calls(kCountsRpc).size(), 1);
        // This refresh comes 10.75 s after the first one, inside the 15 s, so it adds a skip to
        // the metric and no read.
        QVERIFY(refreshAfter(seconds(10), 2));
        advance(750);
        QCOMPARE(_fx.calls(kCountsRpc).size(), 1);
        QCOMPARE(_sync->metric(QStringLiteral("counts_refresh_skipped_count")), 1);
        // Now 16.5 s after the first refresh and 15.75 s after its read, so the limit has passed
        // counted from either.
        QVERIFY(refreshAfter(seconds(5), 3));
        advance(750);
        QVERIFY(_fx.waitForCalls(kCountsRpc, 2));
    }
};

KAVELIN_TEST(EngineCountsTest)
#include "engine_counts_test.moc"
