/*
 * Turns what happens to a window into calls on the runtime's status controller, and reads the
 * stored status back to judge a window's total and its last remote read. Callers pass a window
 * key, and the helpers look up the filter, window or status registered under it to fill in the
 * generation, plan text or run id. They keep no state of their own, so the answers change as soon
 * as a new filter or generation is registered for the key.
 */
#include "inbox_sync/inbox_sync_engine.h"

// The window status the engine publishes: loading, success, error, cache and coverage.

namespace kavelin::message::inbox_sync_engine {

// ---- status operations ----

// "2026-03-02 10:00 -> 2026-03-02 12:00", each end in UTC to the minute.
QString debugRangeText(const KavelinResolvedRange &range) {
    // Seconds are dropped, so two ranges that differ only within a minute give the same text.
    // coveragePlanText compares ranges through this text and treats such a pair as one.
    const auto end = [](Instant t) { return t.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); };
    return end(range.start) + QStringLiteral(" -> ") + end(range.end);
}

// The plan text of a window's coverage: its first gap, then the segment being read.
QString coveragePlanText(const SupportInboxWindowState &window, const KavelinResolvedRange &target) {
    QStringList plan;
    if (const std::optional<KavelinResolvedRange> gap = window.firstUncoveredRange()) plan.append(debugRangeText(*gap));
    // The segment is named only when it differs from the gap. A gap of 10:00 to 12:00 with a
    // segment of 11:00 to 12:00 gives both, joined by " ; "; a gap equal to the segment gives the
    // gap alone; a fully covered window gives only the "lot=" part.
    if (plan.isEmpty() || plan.first() != debugRangeText(target)) plan.append(QStringLiteral("lot=") + debugRangeText(target));
    return plan.join(QStringLiteral(" ; "));
}

void markLoading(const Rt &rt, const QString &key, bool hasCache, std::optional<KavelinResolvedRange> segment) {
    rt->statusController.markSupportLoading(key, hasCache, segment);
}

// The controller takes the total before the segment and the stop reason, while this helper takes
// it last, so keep the two argument orders apart when adding a parameter.
void markSuccess(const Rt &rt, const QString &key, int count, std::optional<KavelinResolvedRange> segment,
                 std::optional<QString> stopReason, std::optional<int> totalCount) {
    rt->statusController.markSupportSuccess(key, count, totalCount, segment, stopReason);
}

void markError(const Rt &rt, const QString &key, const services::SafeSupabaseFailure &failure) {
    rt->statusController.markSupportError(key, failure);
}

void markCached(const Rt &rt, const QString &key, int count, bool siblingSeeded) {
    if (siblingSeeded) {
        // The seeding is noted under the registered filter's generation; without a filter the last
        // known generation is used, or 0 for a key that has none.
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        rt->statusController.markSupportSiblingSeeded(key, filter ? filter->generation : rt->generations.value(key, 0));
    }
    rt->statusController.markSupportCached(key, count, std::nullopt);
}

void markRemoteRead(const Rt &rt, const QString &key, int visible) {
    rt->statusController.markSupportRemoteRead(key, visible, 0, visible);
}

void markCoverage(const Rt &rt, const QString &key, const SupportInboxWindowState &window, const KavelinResolvedRange &target) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // The controller needs the filter along with the window, so a key without one publishes no
    // coverage.
    if (!filter) return;
    rt->statusController.markSupportWindowCoverageState(key, window, *filter, coveragePlanText(window, target));
}

void beginRun(const Rt &rt, const QString &key, const InboxSyncFilter &filter, const KavelinResolvedRange &segment) {
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    // Without a window there are no gaps to describe, so the plan is just the segment's own range.
    const QString plan = window ? coveragePlanText(*window, segment) : syncRangeText(segment);
    rt->statusController.beginSupportHydrationRun(key, filter, plan, segment);
}

// One page of the running drain: its start, then what it brought.
void trackProgress(const Rt &rt, const QString &key, int transported, int applied, int batch) {
    const SupportSyncStatus stored = rt->statuses.statusFor(key);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    const qint64 generation = filter ? filter->generation : stored.generation;
    // Pages of one run share the stored run id. A new id is used only when none is stored, built
    // from the stored segment, else the filter's range, else an empty range.
    const QString runId = stored.remoteRunId.value_or(
        rt->statusController.newSupportRunId(key, generation, stored.segment().value_or(filter ? filter->range : KavelinResolvedRange{})));
    rt->statusController.markSupportBatchStarted(key, generation, runId, batch);
    InboxSyncStatusController::Progress progress;
    progress.generation = generation;
    progress.runId = runId;
    // Each transported row also counts as a processed candidate, so a page of 50 rows with 20
    // applied adds 50, 50 and 20.
    progress.candidateProcessedDelta = transported;
    progress.transportedDelta = transported;
    progress.appliedDelta = applied;
    progress.batchSize = batch;
    rt->statusController.trackSupportHydrationProgress(key, progress);
}

std::optional<int> trustedTotal(const Rt &rt, const QString &key) {
    const std::optional<SupportSyncStatus> s = rt->statuses.status(key);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // Without a positive total nothing is trusted: the rows need not be counted.
    if (!s || !filter || !s->totalCount || *s->totalCount <= 0) return std::nullopt;
    // The current generation and window signature go in with the visible count, so the stored
    // total is judged against the window as it is now.
    return supportTrustedTotal(*s, rt->generations.value(key, filter->generation), filter->windowSignature,
                               rt->visibleCount(key));
}

// Tells a window that is really empty from one that shows nothing although its total says rows
// exist. runWindowEntry then refuses the cached slice, and runSync may release a hydration mark.
bool emptyViewHasPositiveTotal(const Rt &rt, const QString &key) {
    const std::optional<int> total = trustedTotal(rt, key);
    return total && *total >= 1 && rt->showsNoRow(key);
}

bool remoteReadIsAuthoritative(const Rt &rt, const QString &key, qint64 generation) {
    const std::optional<SupportSyncStatus> s = rt->statuses.status(key);
    // A remote read noted under an earlier generation does not count, even though its timestamp is
    // still stored.
    return s && s->generation == generation && s->lastRemoteReadAt.has_value();
}

} // namespace kavelin::message::inbox_sync_engine
