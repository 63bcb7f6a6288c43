#include "support/test_registry.h"
#include "support/test_services.h"

#include "support_inbox/support_inbox_window_state.h"
#include "inbox_sync/support_sync_status_controller.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>
#include <optional>

using namespace kavelin::message;

namespace {

const QString kKey = QStringLiteral("viewer:uid:U::teamSupport::whatsapp::all");

Instant statusAt(qint64 minutes) {
    return Instant::fromMicros(1'760'000'000'000'000LL + minutes * 60'000'000LL);
}

KavelinResolvedRange segmentOf(qint64 fromMinutes, qint64 toMinutes) {
    return {statusAt(fromMinutes), statusAt(toMinutes)};
}

kavelin::services::SafeSupabaseFailure failureOf(const char *code, const char *message) {
    kavelin::services::SafeSupabaseFailure failure;
    failure.code = QString::fromLatin1(code);
    failure.message = QString::fromLatin1(message);
    return failure;
}

} // namespace

// A support window's status: the record, its commit and throttled publication, and every mark
// operation's update rule (what it sets, what it keeps, what it refuses).
class SyncStatusTest final : public QObject {
    Q_OBJECT
    FakeClock _clock;
    std::optional<TestServices> _root;
    std::optional<SupportSyncStatusBoard> _board;
    std::optional<InboxSyncFilter> _filter;
    std::optional<int> _visible;
    QStringList _clearedTransports;
    QList<SupportSyncStatus> _published;

    InboxSyncStatusController controller() {
        InboxSyncStatusController::Context context;
        context.board = &*_board;
        context.clock = &_clock;
        context.filterFor = [this](const QString &) { return _filter; };
        context.visibleRows = [this](const QString &) { return _visible; };
        context.clearTransport = [this](const QString &, qint64 generation, const QString &runId) {
            _clearedTransports.append(QString::number(generation) + QLatin1Char('|') + runId);
        };
        return InboxSyncStatusController(context);
    }

    void listen() {
        _board->setListener([this](const QString &, const SupportSyncStatus &status) { _published.append(status); });
    }

    InboxSyncFilter filterOf(qint64 generation, const QString &signature = QStringLiteral("sig-a")) {
        InboxSyncFilter filter = buildInboxSyncFilter(
            QStringLiteral("uid:U"), {QStringLiteral("uid:U|role:agent"), statusAt(0), QStringLiteral("all"), QStringLiteral("whatsapp"),
                                      SupportInboxDateFilter::byKey(QStringLiteral("last_2h")), generation, std::nullopt,
                                      InboxSource::teamSupport, QStringLiteral("open"), std::nullopt});
        filter.windowSignature = signature;
        return filter;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _root.emplace(_clock, TestServices::Plugins::none);
        _clock.setNow(statusAt(0));
        _board.emplace(_clock);
        _filter.reset();
        _visible.reset();
        _clearedTransports.clear();
        _published.clear();
    }

    void cleanup() {
        _board.reset();
        _root.reset();
    }

    void theDefaultStatus() {
        const SupportSyncStatus s = _board->statusFor(kKey);
        QCOMPARE(s.phase, SupportSyncStatus::Phase::idle);
        QCOMPARE(s.generation, qint64(0));
        QVERIFY(s.localExactReplayComplete);
        QVERIFY(s.coveredAbsoluteRanges.isEmpty());
        QVERIFY(!s.lastError && !s.lastSuccessAt && !s.activeKey && !s.windowSignature && !s.remoteRunId && !s.totalCount);
        // 64 fields, nine clock readings left out, the failure giving two values.
        QCOMPARE(s.fingerprint().split(QLatin1Char('|')).size(), 56);
    }

    // Stored always; published once per fingerprint; a counter-only change waits for the
    // throttle, an error goes out at once.
    void commitAndPublication() {
        SupportSyncStatus s;
        s.phase = SupportSyncStatus::Phase::loading;
        _board->commit(kKey, s);
        QCOMPARE(_board->statusFor(kKey).phase, SupportSyncStatus::Phase::loading);
        QCOMPARE(_board->publishedCount(), 0); // no subscriber: stored only

        listen();
        s.phase = SupportSyncStatus::Phase::refreshing;
        _board->commit(kKey, s);
        _board->commit(kKey, s);
        QCOMPARE(_published.size(), 1); // the same status twice
        _clock.advance(millis(100));
        s.transportedCount = 5; // counters only
        _board->commit(kKey, s);
        QCOMPARE(_published.size(), 1);
        QCOMPARE(_board->statusFor(kKey).transportedCount, 5);
        s.lastError = failureOf("timeout", "Operation timed out");
        s.phase = SupportSyncStatus::Phase::error;
        _board->commit(kKey, s);
        QCOMPARE(_published.size(), 2); // important: within 250 ms
        _clock.advance(millis(100));
        s.appliedCount = 2;
        _board->commit(kKey, s); // a repeated error phase is important too
        QCOMPARE(_published.size(), 3);
        s.phase = SupportSyncStatus::Phase::success;
        s.lastError.reset();
        _board->commit(kKey, s);
        _clock.advance(millis(10));
        s.appliedCount = 3;
        _board->commit(kKey, s);
        QCOMPARE(_published.size(), 4);
        _clock.advance(millis(250));
        s.appliedCount = 4;
        _board->commit(kKey, s);
        QCOMPARE(_published.size(), 5); // the throttle has passed
        QCOMPARE(_published.last().appliedCount, 4);
    }

    void importantChanges_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("important");
        for (const char *f : {"activeKey", "generation", "windowSignature", "totalCount", "loadedCount", "visibleCount",
                              "pagesFetched", "lastStopReason", "lastCount", "isHydrating", "pinned", "lastReadSource",
                              "windowCoverageComplete", "localExactReplayComplete", "lastRemoteReadAt", "lastCacheReadAt",
                              "errorText"})
            QTest::newRow(f) << QString::fromLatin1(f) << true;
        for (const char *f : {"transportedCount", "appliedCount", "remoteRunId", "missingIntervalPlan", "hasCache"})
            QTest::newRow(f) << QString::fromLatin1(f) << false;
    }
    void importantChanges() {
        QFETCH(QString, field);
        QFETCH(bool, important);
        SupportSyncStatus before;
        before.phase = SupportSyncStatus::Phase::success;
        before.lastError = failureOf("postgrest", "boom");
        SupportSyncStatus after = before;
        if (field == u"activeKey") after.activeKey = kKey;
        if (field == u"generation") after.generation = 2;
        if (field == u"windowSignature") after.windowSignature = QStringLiteral("sig");
        if (field == u"totalCount") after.totalCount = 4;
        if (field == u"loadedCount") after.loadedCount = 4;
        if (field == u"visibleCount") after.visibleCount = 4;
        if (field == u"pagesFetched") after.pagesFetched = 1;
        if (field == u"lastStopReason") after.lastStopReason = QStringLiteral("complete");
        if (field == u"lastCount") after.lastCount = 1;
        if (field == u"isHydrating") after.isHydrating = true;
        if (field == u"pinned") after.isInitialPinnedConversationReady = true;
        if (field == u"lastReadSource") after.lastReadSource = SupportSyncStatus::ReadSource::cache;
        if (field == u"windowCoverageComplete") after.windowCoverageComplete = true;
        if (field == u"localExactReplayComplete") after.localExactReplayComplete = false;
        if (field == u"lastRemoteReadAt") after.lastRemoteReadAt = statusAt(1);
        if (field == u"lastCacheReadAt") after.lastCacheReadAt = statusAt(1);
        if (field == u"errorText") after.lastError = failureOf("postgrest", "other");
        if (field == u"transportedCount") after.transportedCount = 9;
        if (field == u"appliedCount") after.appliedCount = 9;
        if (field == u"remoteRunId") after.remoteRunId = QStringLiteral("run");
        if (field == u"missingIntervalPlan") after.missingIntervalPlan = QStringLiteral("plan");
        if (field == u"hasCache") after.hasCache = true;
        QCOMPARE(supportSyncStatusChangeIsImportant(before, after), important);
        // The commit compares the fingerprint's values in place: the same answer as the texts.
        QCOMPARE(supportSyncStatusSameFingerprint(before, after), before.fingerprint() == after.fingerprint());
        QVERIFY(supportSyncStatusSameFingerprint(after, after));
        QVERIFY(before.fingerprint() != after.fingerprint() || field == u"lastRemoteReadAt" || field == u"lastCacheReadAt");
        QVERIFY(supportSyncStatusChangeIsImportant(std::nullopt, after));
    }

    // A cache mark never replaces a real success, and a count of 0 stores nothing.
    void cachedMarks() {
        InboxSyncStatusController c = controller();
        c.markSupportCached(kKey, 0, statusAt(-5));
        QCOMPARE(_board->commitCount(), 0);
        c.markSupportCached(kKey, 3, statusAt(-5));
        QCOMPARE(_board->statusFor(kKey).phase, SupportSyncStatus::Phase::success);
        QCOMPARE(_board->statusFor(kKey).lastSuccessAt, std::optional(statusAt(-5)));
        c.markSupportSuccess(kKey, 7);
        const int commits = _board->commitCount();
        c.markSupportCached(kKey, 12, statusAt(-1));
        QCOMPARE(_board->commitCount(), commits);
        QCOMPARE(_board->statusFor(kKey).lastCount, std::optional(7));
        QCOMPARE(_board->statusFor(kKey).lastSuccessAt, std::optional(statusAt(0)));
    }

    // Page starts and progress under another run are dropped; without a stored run the first
    // page start stores its run.
    void reportsOfAnotherRun() {
        InboxSyncStatusController c = controller();
        InboxSyncStatusController::Progress progress;
        progress.generation = 1;
        progress.runId = QStringLiteral("run-a");
        progress.transportedDelta = progress.candidateProcessedDelta = 4;
        progress.appliedDelta = 3;
        c.trackSupportHydrationProgress(kKey, progress); // no stored run: accepted
        QCOMPARE(_board->statusFor(kKey).transportedCount, 4);
        QCOMPARE(_board->statusFor(kKey).remoteRunId, std::nullopt);
        QCOMPARE(_board->statusFor(kKey).lastAppliedAt, std::optional(statusAt(0)));
        c.markSupportBatchStarted(kKey, 1, QStringLiteral("run-a"), 8);
        QCOMPARE(_board->statusFor(kKey).remoteRunId, std::optional<QString>(QStringLiteral("run-a")));
        QCOMPARE(_board->statusFor(kKey).pagesFetched, 1);
        const QString before = _board->statusFor(kKey).fingerprint();
        c.markSupportBatchStarted(kKey, 1, QStringLiteral("run-b"), 16);
        progress.runId = QStringLiteral("run-b");
        c.trackSupportHydrationProgress(kKey, progress);
        QCOMPARE(_board->statusFor(kKey).fingerprint(), before);
        progress.runId = QStringLiteral("run-a");
        c.trackSupportHydrationProgress(kKey, progress);
        QCOMPARE(_board->statusFor(kKey).transportedCount, 8);
        QCOMPARE(_board->statusFor(kKey).remoteProcessedCount, std::optional(8));
        // The stored size and generation again: nothing is committed.
        c.setSupportTransportBatchSize(kKey, 1, 16);
        const int commits = _board->commitCount();
        c.setSupportTransportBatchSize(kKey, 1, 16);
        QCOMPARE(_board->commitCount(), commits);
    }

    void successKeepsWhatItIsNotGiven() {
        _filter = filterOf(2);
        _visible = 5;
        InboxSyncStatusController c = controller();
        c.markSupportSuccess(kKey, 5, 40, segmentOf(-120, 0), QStringLiteral("complete"));
        c.markSupportError(kKey, failureOf("timeout", "Operation timed out"));
        QCOMPARE(_board->statusFor(kKey).phase, SupportSyncStatus::Phase::error);
        QVERIFY(!_board->statusFor(kKey).isHydrating);
        c.markSupportSuccess(kKey, 6);
        const SupportSyncStatus s = _board->statusFor(kKey);
        QCOMPARE(s.totalCount, std::optional(40));
        QCOMPARE(s.segment(), std::optional(segmentOf(-120, 0)));
        QCOMPARE(s.lastStopReason, std::optional<QString>(QStringLiteral("complete")));
        QVERIFY(!s.lastError);
        QCOMPARE(s.loadedCount, 5); // the rows the window shows, not the count given
        QCOMPARE(s.lastCount, std::optional(6));
        QCOMPARE(s.generation, qint64(2));
        QCOMPARE(s.windowSignature, std::optional<QString>(QStringLiteral("sig-a")));
        c.setSupportTotal(kKey, 12, 1, QStringLiteral("sig-old"));
        QCOMPARE(supportTrustedTotal(_board->statusFor(kKey), 2, QStringLiteral("sig-a"), 5), std::nullopt);
        c.setSupportTotal(kKey, 12);
        QCOMPARE(supportTrustedTotal(_board->statusFor(kKey), 2, QStringLiteral("sig-a"), 5), std::optional(12));
    }

    // The same segment, plan and signature of a run still hydrating carries on; another
    // segment starts a new run from the rows shown.
    void hydrationRunReuse() {
        _filter = filterOf(3);
        _visible = 4;
        InboxSyncStatusController c = controller();
        const KavelinResolvedRange segment = segmentOf(-60, 0);
        const QString first = c.beginSupportHydrationRun(kKey, *_filter, QStringLiteral("plan-1"), segment);
        QCOMPARE(first, kKey + QStringLiteral("::3::") + QString::number(segment.start.micros()) + QLatin1Char('-') +
                            QString::number(segment.end.micros()) + QStringLiteral("::") + QString::number(statusAt(0).micros()));
        InboxSyncStatusController::Progress progress;
        progress.generation = 3;
        progress.runId = first;
        progress.transportedDelta = progress.candidateProcessedDelta = progress.appliedDelta = 6;
        c.markSupportBatchStarted(kKey, 3, first, 32);
        c.trackSupportHydrationProgress(kKey, progress);
        _clock.advance(seconds(5));
        _visible = 10;
        QCOMPARE(c.beginSupportHydrationRun(kKey, *_filter, QStringLiteral("plan-1"), segment), first);
        SupportSyncStatus s = _board->statusFor(kKey);
        QCOMPARE(s.remoteSyncStartedAt, std::optional(statusAt(0)));
        QCOMPARE(s.transportedCount, 6);
        QCOMPARE(s.pagesFetched, 1);
        QCOMPARE(s.remoteVisibleBaselineCount, std::optional(4));
        QCOMPARE(s.activeTransportBatchSize, std::optional(1));
        QVERIFY(_clearedTransports.isEmpty());
        // Another plan for the same segment is a new run too; here another segment.
        const QString second = c.beginSupportHydrationRun(kKey, *_filter, QStringLiteral("plan-2"), segmentOf(-120, -60));
        QVERIFY(second != first);
        s = _board->statusFor(kKey);
        QCOMPARE(s.transportedCount, 0);
        QCOMPARE(s.pagesFetched, 0);
        QCOMPARE(s.remoteVisibleBaselineCount, std::optional(10));
        QCOMPARE(s.lastAppliedAt, std::optional(statusAt(0))); // the previous run's
        QCOMPARE(_clearedTransports, QStringList{QStringLiteral("3|") + first});
        // A complete window never carries its run on.
        SupportSyncStatus complete = s;
        complete.windowCoverageComplete = true;
        QVERIFY(!InboxSyncStatusController::canReuseSupportHydrationRun(complete, *_filter, QStringLiteral("plan-2"),
                                                                         segmentOf(-120, -60)));
        QVERIFY(InboxSyncStatusController::canReuseSupportHydrationRun(s, *_filter, QStringLiteral("plan-2"), segmentOf(-120, -60)));
        QVERIFY(!InboxSyncStatusController::canReuseSupportHydrationRun(s, filterOf(3, QStringLiteral("sig-b")),
                                                                         QStringLiteral("plan-2"), segmentOf(-120, -60)));
    }

    // A new generation: counters, coverage and stop reason start over, the run id stays.
    void loadingAfterAGenerationChange() {
        _filter = filterOf(1);
        InboxSyncStatusController c = controller();
        const QString run = c.beginSupportHydrationRun(kKey, *_filter, QStringLiteral("plan"), segmentOf(-60, 0));
        c.markSupportBatchStarted(kKey, 1, run, 8);
        SupportInboxWindowState window(statusAt(0), SupportInboxDateFilter::byKey(QStringLiteral("last_60m")), _clock);
        window.markLoaded(segmentOf(-60, 0));
        c.markSupportWindowCoverageState(kKey, window, *_filter, QStringLiteral("plan"));
        c.markSupportSuccess(kKey, 3, std::nullopt, std::nullopt, QStringLiteral("complete"));
        QVERIFY(_board->statusFor(kKey).windowCoverageComplete);
        QCOMPARE(_board->statusFor(kKey).coveredAbsoluteRanges.size(), 1);
        c.markSupportLoading(kKey, false); // same generation: nothing resets
        QCOMPARE(_board->statusFor(kKey).pagesFetched, 1);
        QCOMPARE(_board->statusFor(kKey).phase, SupportSyncStatus::Phase::loading);
        _filter = filterOf(2);
        c.markSupportLoading(kKey, true);
        const SupportSyncStatus s = _board->statusFor(kKey);
        QCOMPARE(s.phase, SupportSyncStatus::Phase::refreshing);
        QCOMPARE(s.generation, qint64(2));
        QCOMPARE(s.pagesFetched, 0);
        QVERIFY(!s.windowCoverageComplete);
        QVERIFY(s.coveredAbsoluteRanges.isEmpty());
        QVERIFY(!s.lastStopReason);
        QVERIFY(!s.localExactReplayComplete);
        QCOMPARE(s.remoteRunId, std::optional(run));
        QCOMPARE(s.remoteProcessedCount, std::optional(0));
    }
};

KAVELIN_TEST(SyncStatusTest)
#include "sync_status_test.moc"
