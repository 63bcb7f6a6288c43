/*
 * Fills a support window range by range. A request leaves a kick in pendingKicks; flushPending
 * turns it into a hydrateCore run once the key is idle, and the run drains ranges until the window
 * is satisfied, its generation is replaced or what is left must wait. A failed range arms a timer
 * that comes back as a new kick. A run ends by calling flushPending again, so a kick made while it
 * was busy is still served. The steps share hydratingKeys, requestsInFlight and generations, so
 * the run checks its generation again after awaits.
 */
#include "inbox_sync/inbox_sync_engine.h"

// The hydration loop that reads a support window segment by segment.

namespace kavelin::message::inbox_sync_engine {

// ---- hydration loop ----

bool manualHistoryOnlyPreset(const InboxSyncFilter &filter) {
    // With these presets hydration ends once the initial range is covered, even if the whole
    // window is not. last_7d is not in the set: nextSegment lets it go on into history.
    static const QSet<QString> presets = {QStringLiteral("all"),       QStringLiteral("this_week"), QStringLiteral("last_week"),
                                          QStringLiteral("last_14d"),  QStringLiteral("this_month"), QStringLiteral("last_month"),
                                          QStringLiteral("last_30d"),  QStringLiteral("last_60d"),  QStringLiteral("last_3mo"),
                                          QStringLiteral("last_6mo"),  QStringLiteral("last_12mo")};
    return presets.contains(filter.dateFilter.key);
}

bool initialWindowLoaded(const SupportInboxWindowState &window) { return window.coversRange(window.initialRange()); }

// Takes the first range on offer: a deferred slice outside excluded (when includeDeferred is set),
// the window's hydration range, history for last_7d, then the initial range. excluded goes to the
// deferred lookup alone, so hydrateCore compares the hydration range with its failures itself.
std::optional<KavelinResolvedRange> nextSegment(const Rt &, const SupportInboxWindowState &window,
                                                const InboxSyncFilter &filter, const QSet<QString> &excluded,
                                                bool includeDeferred) {
    if (includeDeferred) {
        if (std::optional<KavelinResolvedRange> range = window.deferredHydrationRange(excluded)) return range;
    }
    if (std::optional<KavelinResolvedRange> range = window.hydrationRange(includeDeferred)) return range;
    const bool manual = manualHistoryOnlyPreset(filter);
    if (manual && initialWindowLoaded(window)) return std::nullopt;
    if (!manual && filter.dateFilter.key == QLatin1String("last_7d")) {
        if (std::optional<KavelinResolvedRange> range = window.nextHistoryRange()) return range;
    }
    // The first read again, unless a deferred slice waits for its retry time.
    if (window.deferredSliceKeys().isEmpty() && !window.windowCoverageComplete() && !window.coversRange(window.initialRange()))
        return window.initialRange();
    // A covered fallback range is never read again in the same run: the run stops, and a
    // deferred slice comes back through its retry timer.
    return std::nullopt;
}

// A manual preset is done with its initial range covered, other filters need complete coverage. A
// key without a window is not satisfied.
bool hydrationSatisfied(const Rt &rt, const QString &key) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    if (filter && window && manualHistoryOnlyPreset(*filter) && initialWindowLoaded(*window)) return true;
    return window && window->windowCoverageComplete();
}

Task<void> hydrateCore(Rt rt, QString key, InboxSyncFilter filter, qint64 generation);
void requestBackgroundHydration(const Rt &rt, const QString &key, const QString &trigger);

// Serves one waiting kick. The arguments are taken by value because a coroutine can outlive its
// caller's references.
Task<void> flushPending(Rt rt, QString key, QString trigger) {
    if (!rt->pendingKicks.contains(key) || rt->disposed) co_return;
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // An unregistered key reads as generation -1, which does not match the filter's, so its kick
    // is dropped along with those of replaced generations.
    if (!filter || !filter->isSupport() || rt->generations.value(key, -1) != filter->generation) {
        rt->pendingKicks.remove(key);
        co_return;
    }
    const bool realFlight = rt->hasRealRemoteFlight(key);
    // A hydrating mark with no remote flight behind it would block the key, so it is lifted when
    // emptyViewHasPositiveTotal reports a mismatch.
    if (rt->hydratingKeys.contains(key) && !realFlight && emptyViewHasPositiveTotal(rt, key)) {
        rt->hydratingKeys.remove(key);
        clearTransport(rt, key, filter->generation);
    }
    // The kick stays in the set here; the busy run picks it up when it ends.
    if (realFlight || rt->hydratingKeys.contains(key)) co_return;
    // Removed before the run starts, so a kick found in the set afterwards is a new one and leads
    // to another pass.
    rt->pendingKicks.remove(key);
    if (!hydrationSatisfied(rt, key)) {
        // Not awaited: the caller does not wait for the window to fill.
        hydrateCore(rt, key, *filter, filter->generation);
        co_return;
    }
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    markSuccess(rt, key, rt->visibleCount(key), window ? window->firstUncoveredRange() : filter->range, std::nullopt,
                trustedTotal(rt, key));
    clearTransport(rt, key, filter->generation);
    Q_UNUSED(trigger);
}

// Kicks are a set, so repeated requests for a busy key collapse into one. The generation check
// keeps an outdated caller from leaving a kick.
void requestBackgroundHydration(const Rt &rt, const QString &key, const QString &trigger) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter || !filter->isSupport() || rt->generations.value(key, -1) != filter->generation || rt->disposed) return;
    rt->pendingKicks.insert(key);
    flushPending(rt, key, trigger);
}

// Arms one timer for a failed range; no delay means no timer. The delay is in microseconds and
// logged in milliseconds, so 5000000 shows as 5000.
void scheduleDeferredRetry(const Rt &rt, const QString &key, std::optional<qint64> delay, qint64 generation,
                           const QString &reason) {
    if (!delay) return;
    debuglog::write(kSyncTag, QStringLiteral("timeout deferred"),
                    {{QStringLiteral("key"), key},
                     {QStringLiteral("retry_in_ms"), QString::number(*delay / 1000)},
                     {QStringLiteral("reason"), reason}});
    // The runtime owns the timer, so a strong pointer in its callback would form a cycle and keep
    // the runtime alive until the timer is dropped.
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    // Spent timers are dropped as new ones are armed; a stale generation makes one do nothing.
    rt->retryTimers.remove_if([](const Timer &timer) { return !timer.isActive(); });
    rt->retryTimers.push_back(rt->clock.singleShot(*delay, [weak, key, generation]() {
        Rt live = weak.lock();
        if (!live || !live->isCurrent(key, generation)) return;
        // While the key is busy the kick is left without asking whether the window is satisfied,
        // since the running read may still change that; flushPending asks later.
        if (live->requestsInFlight.contains(key) || live->hydratingKeys.contains(key)) {
            requestBackgroundHydration(live, key, QStringLiteral("deferred_backoff_waiting"));
        } else if (!hydrationSatisfied(live, key)) {
            requestBackgroundHydration(live, key, QStringLiteral("deferred_backoff_elapsed"));
        }
    }));
}

// Only a failed read earns a timed retry. One that succeeded but stopped before the end of its
// range is deferred with no delay, so no timer is armed.
std::optional<qint64> backoffFor(const SupportDrainResult &result) {
    if (!result.success) return kDeferredRetryMicros;
    return std::nullopt;
}

Task<void> hydrateCore(Rt rt, QString key, InboxSyncFilter filter, qint64 generation) {
    std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    if (!window) co_return;
    if (rt->hydratingKeys.contains(key)) {
        const bool stale = emptyViewHasPositiveTotal(rt, key) && !rt->hasRealRemoteFlight(key);
        if (!stale) co_return;
        rt->hydratingKeys.remove(key);
        clearTransport(rt, key, rt->generations.value(key));
    }
    // No await stands between the check above and this mark, so a second call on the same thread
    // cannot slip in between.
    rt->hydratingKeys.insert(key);
    QSet<QString> failed;
    const QString status = inboxSyncEffectiveSupportStatusFilter(filter.dateFilter.key, filter.statusFilter);
    while (true) {
        if (!rt->isCurrent(key, generation)) {
            debuglog::write(kSyncTag, QStringLiteral("hydration skipped (stale gen)"),
                            {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
            break;
        }
        if (hydrationSatisfied(rt, key)) {
            markSuccess(rt, key, rt->visibleCount(key), window->firstUncoveredRange().value_or(filter.range), std::nullopt,
                        trustedTotal(rt, key));
            break;
        }
        std::optional<KavelinResolvedRange> range = window->deferredHydrationRange(failed);
        // After a failure in this run, the remaining deferred slices are tried first; when none is
        // eligible the run pauses instead of going on to fresh ranges.
        if (!range && !window->deferredSliceKeys().isEmpty() && !failed.isEmpty()) {
            debuglog::write(kSyncTag, QStringLiteral("hydration deferred pause"),
                            {{QStringLiteral("key"), key}, {QStringLiteral("failed"), QString::number(failed.size())}});
            break;
        }
        if (!range) range = nextSegment(rt, *window, filter, failed, false);
        if (!range) {
            if (!window->deferredSliceKeys().isEmpty())
                debuglog::write(kSyncTag, QStringLiteral("hydration deferred pause"),
                                {{QStringLiteral("key"), key}, {QStringLiteral("failed"), QString::number(failed.size())}});
            break;
        }
        rt->requestsInFlight.insert(key);
        markLoading(rt, key, true, range);
        beginRun(rt, key, filter, *range);
        const QString sliceKey = supportSliceKey(*range);
        // Read before the drain, because markDeferred below changes the deferred set.
        const bool wasDeferred = window->deferredSliceKeys().contains(sliceKey);
        SupportDrainRequest request{key, filter, generation, *range, *range, kMinBatch, false, 0, status};
        const SupportDrainResult result = co_await drainSegment(rt, request);
        rt->requestsInFlight.remove(key);
        // The filter may have been replaced during the drain; the result then belongs to an old
        // window and must not mark this one. The in-flight mark is already gone by this point.
        if (!rt->isCurrent(key, generation)) break;
        if (result.success && result.complete) {
            debuglog::write(kSyncTag, QStringLiteral("markLoaded"),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("range"), syncRangeText(*range)},
                             {QStringLiteral("reason"), result.stopReason}});
            window->markLoaded(*range);
            window->clearDeferred(*range);
            markCoverage(rt, key, *window, *range);
            co_await recordSlice(rt, filter, *range, true);
            if (!rt->isCurrent(key, generation)) break;
            markSuccess(rt, key, int(rt->webCache.value(key).size()), range, result.stopReason);
            // Only asks whether anything is left, deferred slices included. The range itself is
            // discarded, and the top of the loop chooses again.
            const std::optional<KavelinResolvedRange> more = nextSegment(rt, *window, filter, failed, true);
            if (!more) break;
            continue;
        }
        debuglog::write(kSyncTag, QStringLiteral("hydration segment incomplete"),
                        {{QStringLiteral("key"), key},
                         {QStringLiteral("range"), syncRangeText(*range)},
                         {QStringLiteral("reason"), result.stopReason}});
        const std::optional<qint64> delay = backoffFor(result);
        window->markDeferred(*range, delay);
        scheduleDeferredRetry(rt, key, delay, generation, result.stopReason);
        if (wasDeferred || window->deferredSliceKeys().contains(sliceKey)) failed.insert(sliceKey);
        for (const SupportInboxWindowState::Slice &slice : window->hotSlices()) {
            // Touching ends count as overlap: a range 10 to 20 and a slice 20 to 30 overlap, since
            // 20 < 20 is false. Slices that are not deferred stay eligible.
            const bool overlaps = !(range->end < slice.range.start) && !(slice.range.end < range->start);
            if (overlaps && window->deferredSliceKeys().contains(slice.key)) failed.insert(slice.key);
        }
        // Nothing of this run may read the range again: it stays out of the run even when no
        // hot slice holds it (a history range).
        failed.insert(sliceKey);
        co_await recordSlice(rt, filter, *range, false);
        if (!rt->isCurrent(key, generation)) break;
        markCoverage(rt, key, *window, *range);
        // Other work can complete the window during the awaits above, so even a failed segment may
        // end in success.
        if (hydrationSatisfied(rt, key)) {
            markSuccess(rt, key, rt->visibleCount(key), window->firstUncoveredRange().value_or(filter.range));
            break;
        }
        if (!window->deferredHydrationRange(failed) && !window->hydrationRange(false) && !nextSegment(rt, *window, filter, failed, false)) {
            debuglog::write(kSyncTag, QStringLiteral("hydration deferred pause"),
                            {{QStringLiteral("key"), key}, {QStringLiteral("failed"), QString::number(failed.size())}});
            break;
        }
        // hydrationRange does not know the run's failures, so without this test it could hand back
        // the range that just failed and the loop would read it again at once.
        if (window->hydrationRange(false) && failed.contains(supportSliceKey(*window->hydrationRange(false)))) break;
    }
    // Both marks must go before flushPending, which leaves the kick waiting while the key looks
    // busy. It reads the current filter, so a kick for a newer generation starts here too.
    rt->hydratingKeys.remove(key);
    rt->requestsInFlight.remove(key);
    co_await flushPending(rt, key, QStringLiteral("hydrate_complete"));
    // Transport is cleared only if flushPending started no new run and left no kick, otherwise the
    // state of that run would be wiped.
    if (!rt->pendingKicks.contains(key) && !rt->requestsInFlight.contains(key) && !rt->hydratingKeys.contains(key))
        clearTransport(rt, key, generation);
}

} // namespace kavelin::message::inbox_sync_engine
