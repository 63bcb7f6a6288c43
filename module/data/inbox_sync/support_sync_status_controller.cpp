/*
 * Turns events of a support window's sync into new status records. Each mark copies the stored
 * status through statusFor, changes the fields its event affects and hands the copy to the board
 * through set, so whatever a mark leaves alone carries over from earlier marks. Generation,
 * signatures and row counts come from the context's callbacks where an answer exists, else from
 * the stored record or the caller. beginSupportHydrationRun issues the run id that batch and
 * progress reports must match, and markSupportSuccess or markSupportError ends the hydrating
 * state. The context needs a board; its clock and callbacks may be absent.
 */
#include "inbox_sync/support_sync_status_controller.h"

#include "support_inbox/support_inbox_window_state.h"
#include "team_inbox_cache/team_inbox_window_cache.h"

#include <algorithm>

namespace kavelin::message {

// Gives the registered filter's generation, else the stored one, so a key without a filter keeps
// its generation. The callback is tested first because calling an empty std::function throws
// std::bad_function_call.
qint64 InboxSyncStatusController::filterGeneration(const QString &key, const SupportSyncStatus &stored) const {
    const std::optional<InboxSyncFilter> filter = _c.filterFor ? _c.filterFor(key) : std::nullopt;
    return filter ? filter->generation : stored.generation;
}

// A registered filter's signature wins even when it is an empty string; the fallback serves only
// when there is no filter, and may itself be none.
std::optional<QString> InboxSyncStatusController::signatureOr(const QString &key, const std::optional<QString> &fallback) const {
    const std::optional<InboxSyncFilter> filter = _c.filterFor ? _c.filterFor(key) : std::nullopt;
    return filter ? std::optional<QString>(filter->windowSignature) : fallback;
}

// A window that answers 0 rows yields 0. The fallback is used only when the callback is unset or
// gives none, so an emptied window is not reported with its former count.
int InboxSyncStatusController::visible(const QString &key, int fallback) const {
    const std::optional<int> rows = _c.visibleRows ? _c.visibleRows(key) : std::nullopt;
    return rows.value_or(fallback);
}

Instant InboxSyncStatusController::now() const {
    return (_c.clock ? *_c.clock : Clock::shared()).now();
}

// Opens a load without issuing a run id; that is left to beginSupportHydrationRun. The phase
// follows the hasCache argument alone, while the stored hasCache flag, once true, stays true even
// if this call passes false.
void InboxSyncStatusController::markSupportLoading(const QString &key, bool hasCache, std::optional<KavelinResolvedRange> segment) {
    SupportSyncStatus s = statusFor(key);
    // This is a reference to s, not a second copy, so the order of the statements matters. If
    // s.generation were assigned before generationChanged is worked out, both sides would hold the
    // filter's generation and the counters below would not be reset.
    const SupportSyncStatus &stored = s; // each field read before it is written
    const std::optional<InboxSyncFilter> filter = _c.filterFor ? _c.filterFor(key) : std::nullopt;
    const int rows = visible(key, stored.loadedCount);
    // The processed count survives a repeated load of work already under way: either the status is
    // still hydrating, or it holds a run id of the filter's current generation. Otherwise the
    // count restarts at 0.
    const bool sameRun = stored.activeKey == key &&
                         (stored.isHydrating || (filter && filter->generation == stored.generation && stored.remoteRunId));
    const bool generationChanged = filter && filter->generation != stored.generation;
    s.phase = hasCache ? SupportSyncStatus::Phase::refreshing : SupportSyncStatus::Phase::loading;
    s.lastError.reset();
    s.hasCache = hasCache || stored.hasCache;
    s.activeKey = key;
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.absoluteWindowSignature = signatureOr(key, stored.absoluteWindowSignature);
    s.isHydrating = true;
    // Without a segment the bounds of the previous one stay, and canReuseSupportHydrationRun will
    // compare against those.
    if (segment) {
        s.currentSegmentStart = segment->start;
        s.currentSegmentEnd = segment->end;
    }
    s.loadedCount = s.visibleCount = rows;
    s.remoteProcessedCount = sameRun ? stored.remoteProcessedCount.value_or(0) : 0;
    // Figures gathered under another generation describe another window, so they restart. Replay
    // completeness goes to false, not to the record's default of true, until a cache read or
    // replay report sets it again. The stored total and its generation stamp are not touched here.
    if (generationChanged) {
        s.candidateProcessedCount = s.pagesFetched = s.transportedCount = s.appliedCount = 0;
        s.duplicateSkippedCount = s.unchangedSkippedCount = s.prunedOutOfRangeCount = s.requeuedCount = 0;
        s.localExactReplayCursor = s.localSiblingSeededCount = s.gapFastForwardCount = 0;
        s.localExactReplayComplete = false;
        s.windowCoverageComplete = false;
        s.coveredAbsoluteRanges.clear();
        s.lastStopReason.reset();
    }
    set(key, std::move(s));
}

// Closes the load. The given count is kept as lastCount, while the shown rows come from the window
// if it answers: with count 25 and a window of 60 rows, lastCount is 25 and loadedCount is 60. The
// run id stays stored, so reports of other runs are still dropped afterwards.
void InboxSyncStatusController::markSupportSuccess(const QString &key, int count, std::optional<int> totalCount,
                                                   std::optional<KavelinResolvedRange> segment,
                                                   std::optional<QString> stopReason) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    s.phase = SupportSyncStatus::Phase::success;
    s.lastSuccessAt = now();
    s.lastCount = count;
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.absoluteWindowSignature = signatureOr(key, stored.absoluteWindowSignature);
    s.loadedCount = s.visibleCount = visible(key, count);
    // Replaces the number only; totalCountGeneration and totalCountWindowSignature are written by
    // setSupportTotal and keep their earlier values here.
    if (totalCount) s.totalCount = totalCount;
    s.isHydrating = false;
    if (segment) {
        s.currentSegmentStart = segment->start;
        s.currentSegmentEnd = segment->end;
    }
    s.hasCache = true;
    s.activeKey = key;
    if (stopReason) s.lastStopReason = stopReason;
    s.lastError.reset();
    set(key, std::move(s));
}

// Reports a window filled from the cache. With lastCount 40 and a success time stored, a cached
// count of 25 changes nothing; with lastCount 0, or no success time, it is taken. A count of zero
// or less is ignored, so an empty cache does not produce a success.
void InboxSyncStatusController::markSupportCached(const QString &key, int count, std::optional<Instant> updatedAt) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    // A real success is never replaced by what the cache held.
    if (count <= 0 || (stored.lastCount.value_or(0) >= 1 && stored.lastSuccessAt)) return;
    s.phase = SupportSyncStatus::Phase::success;
    // Without an update time the old value stays. If that was none, a later cached mark can still
    // replace this one, since the guard above needs both a count and a time.
    if (updatedAt) s.lastSuccessAt = updatedAt;
    s.lastCount = count;
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.loadedCount = s.visibleCount = visible(key, count);
    s.hasCache = true;
    s.activeKey = key;
    s.lastError.reset();
    set(key, std::move(s));
}

// Records the figures of one cache read and leaves phase, lastCount and isHydrating alone, so a
// read during a running hydration does not end it.
void InboxSyncStatusController::markSupportCacheRead(const QString &key, const CacheRead &read) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    s.activeKey = key;
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.absoluteWindowSignature = signatureOr(key, stored.absoluteWindowSignature);
    // An empty read does not clear the flag, because rows may have been cached earlier.
    if (read.rowCount >= 1) s.hasCache = true;
    s.loadedCount = s.visibleCount = visible(key, stored.visibleCount);
    s.lastCacheReadAt = now();
    s.lastCacheReadCount = read.rowCount;
    s.lastCacheReadMs = read.durationMs;
    s.lastCacheChunkReads = read.chunkReads;
    s.lastCacheBytesRead = read.bytesRead;
    s.lastReadSource = SupportSyncStatus::ReadSource::cache;
    if (read.cacheUpdatedAt) s.lastSuccessAt = read.cacheUpdatedAt;
    s.localExactIndexedCount = read.exactIndexed;
    s.localExactRestoredCount = read.exactRestored;
    s.localExactPendingCount = read.exactPending;
    s.localReplayTargetCount = read.targetCount;
    s.localExactReplayComplete = read.replayComplete;
    s.localExactReplayCursor = read.replayCursor;
    s.localSiblingSeededCount = read.siblingSeeded;
    if (read.checkpointAt) s.localReplayCheckpointAt = read.checkpointAt;
    if (read.origin) s.localReplayOrigin = read.origin;
    set(key, std::move(s));
}

// Takes the shown rows from the caller instead of asking the window. The delivered figure is
// treated as a running amount, not as an increment: the counters are raised to it and never
// lowered. With transportedCount 30, a delivery of 20 leaves 30 and a delivery of 50 makes it 50.
void InboxSyncStatusController::markSupportRemoteRead(const QString &key, int delivered, qint64 durationMs, int visibleRows) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    s.activeKey = key;
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.loadedCount = s.visibleCount = visibleRows;
    s.lastRemoteVisibleCount = visibleRows;
    s.lastRemoteReadAt = now();
    s.lastRemoteDeltaCount = delivered;
    s.lastRemoteReadMs = durationMs;
    s.lastReadSource = SupportSyncStatus::ReadSource::remote;
    if (delivered >= stored.remoteProcessedCount.value_or(0)) s.remoteProcessedCount = delivered;
    s.transportedCount = std::max(stored.transportedCount, delivered);
    s.appliedCount = std::max(stored.appliedCount, delivered);
    set(key, std::move(s));
}

// Copies the replay figures alone, without refreshing generation, signatures or row counts.
void InboxSyncStatusController::markSupportLocalReplayState(const QString &key, const TeamInboxCacheReadResult &result) {
    SupportSyncStatus s = statusFor(key);
    s.localExactIndexedCount = result.exactIndexedCount;
    s.localExactRestoredCount = result.exactRestoredCount;
    s.localExactPendingCount = result.exactPendingCount;
    s.localReplayTargetCount = result.replayTargetCount;
    s.localExactReplayComplete = result.exactReplayComplete;
    s.localExactReplayCursor = result.exactReplayCursor;
    s.localSiblingSeededCount = result.siblingSeededCount;
    // The result carries plain values, so a zero instant and an empty origin stand for none.
    // Skipping them keeps the last known checkpoint and origin.
    if (result.replayCheckpointAt.instant.micros() != 0) s.localReplayCheckpointAt = result.replayCheckpointAt.instant;
    if (!result.replayOrigin.isEmpty()) s.localReplayOrigin = result.replayOrigin;
    set(key, std::move(s));
}

// Takes generation and signature from the filter passed in, not from the registered one, so they
// belong to the same window as the ranges. The plan stored here is later compared by
// canReuseSupportHydrationRun; a changed plan makes the next run a new one.
void InboxSyncStatusController::markSupportWindowCoverageState(const QString &key, const SupportInboxWindowState &window,
                                                               const InboxSyncFilter &filter, const QString &plan) {
    SupportSyncStatus s = statusFor(key);
    s.generation = filter.generation;
    s.windowSignature = filter.windowSignature;
    s.absoluteWindowSignature = filter.windowSignature;
    s.coveredAbsoluteRanges = window.coveredAbsoluteRanges();
    s.recentCoveredBoundaryAt = window.loadedFrom();
    s.windowCoverageComplete = window.windowCoverageComplete();
    s.missingIntervalPlan = plan;
    set(key, std::move(s));
}

// Adds one per call to the seeded count, whereas a cache read or replay report overwrites that
// count with its own figure.
void InboxSyncStatusController::markSupportSiblingSeeded(const QString &key, qint64 generation) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    s.generation = generation;
    s.loadedCount = s.visibleCount = visible(key, stored.visibleCount);
    s.hasCache = true;
    s.localSiblingSeededCount = stored.localSiblingSeededCount + 1;
    set(key, std::move(s));
}

// Keeps counters, segment, cursor and run id as they were. With isHydrating cleared,
// canReuseSupportHydrationRun refuses the stored run until another mark turns it on again.
void InboxSyncStatusController::markSupportError(const QString &key, const services::SafeSupabaseFailure &failure) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    s.phase = SupportSyncStatus::Phase::error;
    s.lastError = failure;
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.isHydrating = false;
    set(key, std::move(s));
}

// Counts one more fetched page for the run. A status without a run id adopts the given one; a
// status with a different id drops the report, so a replaced run cannot alter its successor's
// figures.
void InboxSyncStatusController::markSupportBatchStarted(const QString &key, qint64 generation, const QString &runId,
                                                        int batchSize, std::optional<Instant> startedAt) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    if (stored.remoteRunId && *stored.remoteRunId != runId) return;
    s.generation = generation;
    s.remoteRunId = runId;
    s.isHydrating = true;
    s.pagesFetched = stored.pagesFetched + 1;
    s.activeTransportBatchSize = batchSize;
    s.currentBatchStartedAt = startedAt ? *startedAt : now();
    set(key, std::move(s));
}

// Returns without a commit when size and generation are unchanged, in which case isHydrating is
// not touched either. An unset size compares unequal to any number, so the first call goes
// through.
void InboxSyncStatusController::setSupportTransportBatchSize(const QString &key, qint64 generation, int batchSize) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    if (stored.activeTransportBatchSize == batchSize && stored.generation == generation) return;
    s.generation = generation;
    s.activeTransportBatchSize = batchSize;
    s.isHydrating = true;
    set(key, std::move(s));
}

// Adds one report's increments to the run's totals, so each report must be passed exactly once. It
// also sets isHydrating, so the closing success or error mark has to come after the run's last
// report.
void InboxSyncStatusController::trackSupportHydrationProgress(const QString &key, const Progress &p) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    if (stored.remoteRunId && *stored.remoteRunId != p.runId) return;
    s.generation = p.generation;
    s.loadedCount = s.visibleCount = visible(key, stored.visibleCount);
    if (p.segment) {
        s.currentSegmentStart = p.segment->start;
        s.currentSegmentEnd = p.segment->end;
    }
    if (p.cursorLastCreatedAt) s.currentCursorLastCreatedAt = p.cursorLastCreatedAt;
    if (p.cursorConvId) s.currentCursorConvId = p.cursorConvId;
    s.isHydrating = true;
    s.candidateProcessedCount = stored.candidateProcessedCount + p.candidateProcessedDelta;
    // Reads the sum just written, not the old value: 20 stored plus a delta of 10 makes both
    // counts 30. This overrides any figure markSupportRemoteRead had put there.
    s.remoteProcessedCount = s.candidateProcessedCount;
    s.transportedCount = stored.transportedCount + p.transportedDelta;
    s.appliedCount = stored.appliedCount + p.appliedDelta;
    s.duplicateSkippedCount = stored.duplicateSkippedCount + p.duplicateSkippedDelta;
    s.unchangedSkippedCount = stored.unchangedSkippedCount + p.unchangedSkippedDelta;
    s.prunedOutOfRangeCount = stored.prunedOutOfRangeCount + p.prunedOutOfRangeDelta;
    s.requeuedCount = stored.requeuedCount + p.requeuedDelta;
    if (p.batchSize) s.activeTransportBatchSize = p.batchSize;
    // A report that only skipped, pruned or requeued rows leaves the time of the last applied row
    // as it was.
    if (p.appliedDelta >= 1) s.lastAppliedAt = now();
    set(key, std::move(s));
}

// With the default empty update this still refreshes generation, signatures and shown rows. Absent
// optionals keep the stored values; isHydrating is worked out first because the baseline below
// depends on the new state.
void InboxSyncStatusController::updateSupportProgress(const QString &key, const ProgressUpdate &u) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    const int rows = visible(key, stored.loadedCount);
    const bool hydrating = u.isHydrating.value_or(stored.isHydrating);
    s.generation = filterGeneration(key, stored);
    s.windowSignature = signatureOr(key, stored.windowSignature);
    s.absoluteWindowSignature = signatureOr(key, stored.absoluteWindowSignature);
    s.loadedCount = s.visibleCount = rows;
    if (u.totalCount) s.totalCount = u.totalCount;
    if (u.segment) {
        s.currentSegmentStart = u.segment->start;
        s.currentSegmentEnd = u.segment->end;
    }
    if (u.cursorLastCreatedAt) s.currentCursorLastCreatedAt = u.cursorLastCreatedAt;
    if (u.cursorConvId) s.currentCursorConvId = u.cursorConvId;
    s.isHydrating = hydrating;
    s.hasCache = stored.hasCache || rows > 0;
    s.activeKey = key;
    if (u.initialPinnedReady) s.isInitialPinnedConversationReady = *u.initialPinnedReady;
    // The baseline is taken once, at the first hydrating update, so later growth can be measured
    // against it. beginSupportHydrationRun replaces it for a new run.
    if (hydrating && !stored.remoteVisibleBaselineCount) s.remoteVisibleBaselineCount = rows;
    if (u.remoteProcessedCount) s.remoteProcessedCount = u.remoteProcessedCount;
    set(key, std::move(s));
}

// Explicit arguments win over the registered filter, which wins over the stored values. The total
// is stamped with the generation and signature it was counted for, so that supportTrustedTotal can
// tell whether it belongs to the window. The number itself is stored unchecked.
void InboxSyncStatusController::setSupportTotal(const QString &key, int total, std::optional<qint64> generation,
                                                std::optional<QString> windowSignature) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    const qint64 g = generation.value_or(filterGeneration(key, stored));
    const std::optional<QString> sig = windowSignature ? windowSignature : signatureOr(key, stored.windowSignature);
    s.generation = g;
    s.windowSignature = sig;
    s.totalCount = total;
    s.totalCountGeneration = g;
    s.totalCountWindowSignature = sig;
    set(key, std::move(s));
}

// For key "k", generation 3, a segment from 1000 to 2000 and a clock at 5000 the id is
// "k::3::1000-2000::5000". The final clock reading is what separates two runs over the same
// segment and generation.
QString InboxSyncStatusController::newSupportRunId(const QString &key, qint64 generation,
                                                   const KavelinResolvedRange &segment) const {
    return key + QStringLiteral("::") + QString::number(generation) + QStringLiteral("::") +
           QString::number(segment.start.micros()) + QLatin1Char('-') + QString::number(segment.end.micros()) +
           QStringLiteral("::") + QString::number(now().micros());
}

// A run goes on only if it is still hydrating the same generation, plan and exact segment, and
// coverage is not complete. Any difference calls for a new run, since the accumulated counters
// would otherwise mix two pieces of work.
bool InboxSyncStatusController::canReuseSupportHydrationRun(const SupportSyncStatus &stored, const InboxSyncFilter &filter,
                                                            const QString &plan, const KavelinResolvedRange &segment) {
    if (!stored.remoteRunId || !stored.isHydrating || stored.generation != filter.generation) return false;
    if (stored.windowCoverageComplete || !stored.currentSegmentStart || !stored.currentSegmentEnd) return false;
    // A missing stored plan counts as an empty one, so it matches an empty plan argument.
    if (stored.missingIntervalPlan.value_or(QString()) != plan) return false;
    // A missing or empty stored signature does not block reuse; only a known, different one does.
    if (stored.absoluteWindowSignature && !stored.absoluteWindowSignature->isEmpty() &&
        *stored.absoluteWindowSignature != filter.windowSignature)
        return false;
    return *stored.currentSegmentStart == segment.start && *stored.currentSegmentEnd == segment.end;
}

// Starts a run or continues the stored one, and returns the id that later reports must carry. A
// continued run keeps its id, start time, baseline and counters.
QString InboxSyncStatusController::beginSupportHydrationRun(const QString &key, const InboxSyncFilter &filter,
                                                            const QString &plan, const KavelinResolvedRange &segment) {
    SupportSyncStatus s = statusFor(key);
    const SupportSyncStatus &stored = s; // each field read before it is written
    const int rows = visible(key, stored.visibleCount);
    const bool reuse = canReuseSupportHydrationRun(stored, filter, plan, segment);
    const QString runId = reuse ? *stored.remoteRunId : newSupportRunId(key, filter.generation, segment);
    const Instant startedAt = reuse ? stored.remoteSyncStartedAt.value_or(now()) : now();
    // This has to precede the assignments below: stored refers to s, and the callback needs the
    // generation and id of the run being given up. Since s was copied beforehand, anything the
    // callback committed for this key would be overwritten by the commit at the end.
    if (!reuse && stored.remoteRunId && _c.clearTransport) _c.clearTransport(key, stored.generation, *stored.remoteRunId);
    s.phase = stored.hasCache ? SupportSyncStatus::Phase::refreshing : SupportSyncStatus::Phase::loading;
    s.activeKey = key;
    s.generation = filter.generation;
    s.windowSignature = filter.windowSignature;
    s.absoluteWindowSignature = filter.windowSignature;
    s.hasCache = stored.hasCache || rows > 0;
    s.isHydrating = true;
    s.currentSegmentStart = segment.start;
    s.currentSegmentEnd = segment.end;
    s.loadedCount = s.visibleCount = rows;
    s.remoteSyncStartedAt = startedAt;
    s.remoteRunId = runId;
    s.missingIntervalPlan = plan;
    // Applies to a continued run too, so its batch size returns to 1 until a later report sets
    // another.
    s.activeTransportBatchSize = 1;
    s.currentBatchStartedAt = now();
    s.lastError.reset();
    // Clearing these for a continued run would lose the progress already counted. For a new run
    // the baseline is the rows shown now, so 40 visible rows give a baseline of 40 and a processed
    // count of 0.
    if (!reuse) {
        s.remoteVisibleBaselineCount = rows;
        s.remoteProcessedCount = 0;
        s.candidateProcessedCount = s.pagesFetched = s.transportedCount = s.appliedCount = 0;
        s.duplicateSkippedCount = s.unchangedSkippedCount = s.prunedOutOfRangeCount = s.requeuedCount = 0;
        s.gapFastForwardCount = 0;
    }
    set(key, std::move(s));
    return runId;
}

} // namespace kavelin::message
