/*
 * Takes a sync request from its arguments to a painted window. runSync sends personal requests to
 * their own progressive read; for support windows it settles the key, anchor and generation, seeds
 * rows already at hand and hands over to syncSupportWindow. That loads the cached manifest and
 * lets runWindowEntry either reuse the cached slice or race a first drain against the first-paint
 * limit. The runtime's maps are shared by all these coroutines, so the generation is checked again
 * after waits, and a run that has been overtaken stops before it publishes. Flight marks set on
 * the way in must be removed on the way out, because runSync skips requests while they stand.
 */
#include "inbox_sync/inbox_sync_engine.h"

// A window's entry: its cache verdict, first paint, initial drain, and the sync entry points.

namespace kavelin::message::inbox_sync_engine {

// ---- window entry ----

Task<void> finishBackgroundedInitialDrain(Rt rt, SupportDrainResult result, InboxSyncFilter filter, qint64 generation,
                                          KavelinResolvedRange range, QString key) {
    // This runs after the first paint was released, so a newer sync may already own the key; its
    // window must not be marked with this drain's result.
    if (!rt->isCurrent(key, generation)) co_return;
    std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    if (!window) co_return;
    if (result.success && result.complete) {
        window->markLoaded(range);
        markCoverage(rt, key, *window, range);
        co_await recordSlice(rt, filter, range, true);
    } else {
        // A partial or failed drain leaves the range deferred rather than loaded, and the same
        // delay goes to both the window and the retry.
        const std::optional<qint64> delay = backoffFor(result);
        window->markDeferred(range, delay);
        scheduleDeferredRetry(rt, key, delay, generation, result.stopReason);
        markCoverage(rt, key, *window, range);
        co_await recordSlice(rt, filter, range, false);
    }
    // Recording the slice suspends, and a newer generation can take over meanwhile, so the status
    // below needs a fresh check.
    if (!rt->isCurrent(key, generation)) co_return;
    const int rows = int(rt->webCache.value(key).size());
    markSuccess(rt, key, rows, range, result.stopReason);
    markRemoteRead(rt, key, rows);
    debuglog::writeLine(QStringLiteral("[KavelinBoot] backgrounded initial drain end rows=%1 complete=%2 reason=%3")
                            .arg(rows)
                            .arg(result.success && result.complete ? QStringLiteral("true") : QStringLiteral("false"))
                            .arg(result.stopReason));
    // runWindowEntry returned false when it timed out, so the caller did not ask for the remaining
    // hydration; that request is made here.
    if (!hydrationSatisfied(rt, key)) requestBackgroundHydration(rt, key, QStringLiteral("backgrounded_initial_drain_complete"));
}

// Runs the initial drain; when the first paint was released before it ended, its end is
// recorded as a backgrounded drain.
Task<void> runInitialDrain(Rt rt, SupportDrainRequest request, std::shared_ptr<std::optional<SupportDrainResult>> out,
                           std::shared_ptr<bool> backgrounded, SharedCompletion<void> done) {
    // A throw becomes an ordinary failed result, so the result slot is filled on both paths before
    // the waiter is told. runWindowEntry reads that slot after the wait.
    try {
        SupportDrainResult result = co_await drainSegment(rt, request);
        *out = result;
    } catch (...) {
        *out = drainResult(false, QStringLiteral("remote_page_failure"), false, 0, {}, {});
    }
    done.complete();
    // The flag decides who does the bookkeeping: if the drain ended in time runWindowEntry handles
    // the result itself, otherwise it has left and this coroutine must.
    if (*backgrounded && !rt->disposed) {
        try {
            co_await finishBackgroundedInitialDrain(rt, **out, request.filter, request.generation, request.range, request.key);
        } catch (const std::exception &error) {
            // runWindowEntry starts this task without awaiting it, so no caller would receive the
            // error; it is logged in sanitized form instead.
            debuglog::writeLine(QStringLiteral("[KavelinBoot] backgrounded initial drain failed key=") + request.key +
                                QStringLiteral(" error=") +
                                core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what())));
        }
    }
}

// Returns whether the caller should consider background hydration. The cached path answers true
// only if a segment is left to read, a timed-out first paint answers false, and a drain that ended
// answers true whether it completed or was deferred.
Task<bool> runWindowEntry(Rt rt, SupportWindowCacheState cacheState, InboxSyncFilter filter, bool forceReset,
                          qint64 generation, QString key, std::shared_ptr<SupportInboxWindowState> window) {
    markLoading(rt, key, cacheState.hasCache);
    const bool blacklist = supportInboxStatusIsBlacklist(filter.runtimeStatusFilter);
    // A blacklist view is read over its whole range at once; other views start with the window's
    // initial part and leave the rest to hydration.
    const KavelinResolvedRange initial = blacklist ? filter.range : window->initialRange();
    const QString status = inboxSyncEffectiveSupportStatusFilter(filter.dateFilter.key, filter.statusFilter);
    // The cached slice is enough only if nothing forces a reset and the view does not contradict
    // its own total. With a total of 12 and no visible row, for example, the drain below runs even
    // though the slice could be reused.
    if (!blacklist && !forceReset && cacheState.canReuseInitialSlice && !emptyViewHasPositiveTotal(rt, key)) {
        // What changed since the cached slice was read comes with a delta, in the background,
        // unless an older gap of a long preset is drained first.
        const std::optional<KavelinResolvedRange> segment = nextSegment(rt, *window, filter, {}, true);
        if (inboxShouldDeferDeltaForOlderGap(filter.dateFilter.key, segment, initial))
            debuglog::writeLine(QStringLiteral("[KavelinDelta] deferred reason=older_first_gap key=%1 gap=%2")
                                    .arg(key, syncRangeText(*segment)));
        else
            refreshDeltaForFilter(rt, key, filter, false,
                                  cacheState.fresh ? QStringLiteral("bootstrap_warm") : QStringLiteral("bootstrap_stale"));
        // The cached rows count as a success at once; the delta or the gap drain corrects them
        // later.
        markSuccess(rt, key, int(rt->webCache.value(key).size()), initial);
        co_return segment.has_value();
    }
    const int rowsBefore = int(rt->webCache.value(key).size());
    // From here runSync treats the key as busy. syncSupportWindow removes the mark again, also
    // when this coroutine throws.
    rt->requestsInFlight.insert(key);
    // Rows seeded from memory count as well as cached ones, so the status can say that something
    // is already on screen while the drain runs.
    const bool hasRows = cacheState.hasCache || !rt->webCache.value(key).isEmpty();
    markLoading(rt, key, hasRows, initial);
    beginRun(rt, key, filter, initial);
    SupportDrainRequest request{key, filter, generation, initial, initial, kMinBatch, forceReset || !hasRows, 0, status};
    // The result, the flag and the completion are shared because the drain can outlive this
    // coroutine once the first paint times out; references to locals would dangle.
    auto out = std::make_shared<std::optional<SupportDrainResult>>();
    auto backgrounded = std::make_shared<bool>(false);
    SharedCompletion<void> done;
    // Started without co_await so that the drain and the time limit run side by side.
    runInitialDrain(rt, request, out, backgrounded, done);
    const bool inTime = co_await awaitAtMost(rt, done, kFirstPaintMicros);
    if (!inTime) {
        *backgrounded = true;
        if (rt->isCurrent(key, generation)) {
            // An absent key means nothing was published yet. Emitting an empty list lets the view
            // leave its loading state, while rows that are already there stay untouched.
            if (!rt->webCache.contains(key)) emitWeb(rt, key, {});
            markSuccess(rt, key, rt->visibleCount(key), initial, QStringLiteral("first_paint_backgrounded"));
        }
        // The drain's own ending will ask for hydration, so the caller must not start it now as
        // well.
        co_return false;
    }
    // If the generation has moved on, the returned true has no effect, because syncSupportWindow
    // checks the generation before it acts on it.
    if (!rt->isCurrent(key, generation) || !*out) co_return true;
    const SupportDrainResult result = **out;
    if (result.success && result.complete) {
        if (!rt->webCache.contains(key)) emitWeb(rt, key, {});
        window->markLoaded(initial);
        markCoverage(rt, key, *window, initial);
        co_await recordSlice(rt, filter, initial, true);
        // Recording the slice suspended, so the row count and status below may only be published
        // if this run still owns the key.
        if (!rt->isCurrent(key, generation)) co_return true;
        const int rows = int(rt->webCache.value(key).size());
        // A thin first slice asks for more before success is marked: 4 rows with a segment left
        // request hydration here, while 10 rows leave it to the caller's own check.
        if (!blacklist && rows < 10 && nextSegment(rt, *window, filter, {}, false))
            requestBackgroundHydration(rt, key, QStringLiteral("cold_initial_short_seed"));
        // The blacklist drain has covered the view's whole range, so its visible count can serve
        // as the total. Other views have read only their first part and pass no total.
        markSuccess(rt, key, rows, initial, result.stopReason, blacklist ? std::optional<int>(rt->visibleCount(key)) : std::nullopt);
        markRemoteRead(rt, key, rows);
        Q_UNUSED(rowsBefore);
    } else {
        // An incomplete but successful read still publishes its rows; a failed one does not mark
        // success here. Both go on to the deferral below.
        if (result.success) markSuccess(rt, key, int(rt->webCache.value(key).size()), initial, result.stopReason);
        const std::optional<qint64> delay = backoffFor(result);
        window->markDeferred(initial, delay);
        scheduleDeferredRetry(rt, key, delay, generation, result.stopReason);
        markCoverage(rt, key, *window, initial);
        co_await recordSlice(rt, filter, initial, false);
    }
    co_return true;
}

// Runs one window entry per key and generation and cleans up its marks on success and failure
// alike. A failure is rethrown to the caller after the cleanup, unless the runtime was disposed.
Task<void> syncSupportWindow(Rt rt, InboxSyncFilter filter, bool forceReset, QString key) {
    const qint64 generation = filter.generation;
    // The generation is part of the token, so a flight of generation 4 blocks a second call for 4
    // but not one for 5.
    const QString token = key + QStringLiteral("::gen:") + QString::number(generation);
    if (rt->initialFlights.contains(token)) {
        debuglog::write(kSyncTag, QStringLiteral("support window singleflight skip"),
                        {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
        co_return;
    }
    if (!rt->isCurrent(key, generation)) {
        debuglog::write(kSyncTag, QStringLiteral("support window stale skip"),
                        {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
        co_return;
    }
    // Inserted before the first co_await, so a second call arriving during the manifest read
    // already finds it.
    rt->initialFlights.insert(token);
    bool needsBackground = false;
    std::exception_ptr failure;
    try {
        std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
        const std::optional<TeamInboxWindowManifest> manifest = co_await cache->readManifestByKey(filter.queryState.manifestKey());
        std::shared_ptr<SupportInboxWindowState> window = ensureWindow(rt, key, filter, manifest, forceReset);
        const SupportWindowCacheState cacheState = co_await prepareCacheState(rt, manifest, filter, forceReset, key, window);
        // Preparing the cache state suspends, and the window under this key can be replaced or
        // removed meanwhile, so it is looked up again instead of using the earlier pointer.
        window = rt->windowOf(key);
        if (window && !rt->disposed) {
            markCoverage(rt, key, *window, filter.range);
            needsBackground = co_await runWindowEntry(rt, cacheState, filter, forceReset, generation, key, window);
        }
    } catch (...) {
        // Held back rather than rethrown here, so that the marks below are removed and pending
        // work is flushed first.
        failure = std::current_exception();
    }
    // Both marks go whatever the outcome. One left behind would make runSync drop later unforced
    // requests for this key as duplicates.
    rt->requestsInFlight.remove(key);
    rt->initialFlights.remove(token);
    if (rt->disposed) co_return;
    flushPending(rt, key, QStringLiteral("initial_flight_complete"));
    if (failure) std::rethrow_exception(failure);
    if (!rt->isCurrent(key, generation)) co_return;
    // Hydration carries the window on from here, so neither the final success nor the transport
    // cleanup below is done on this path.
    if (needsBackground && !hydrationSatisfied(rt, key)) {
        requestBackgroundHydration(rt, key, QStringLiteral("window_entry"));
        co_return;
    }
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    // Reports the first gap still open, or the full range when nothing is missing, along with the
    // total if one holds for this generation.
    markSuccess(rt, key, rt->visibleCount(key), window ? window->firstUncoveredRange().value_or(filter.range) : filter.range,
                std::nullopt, trustedTotal(rt, key));
    clearTransport(rt, key, generation);
}

// Clears what the key has gathered but leaves its filter, its place in the filter order and its
// generation number alone. Numbering therefore continues, and a run from before the reset cannot
// share a number with the next one.
void resetFilterRuntimeState(const Rt &rt, const QString &key) {
    rt->windows.remove(key);
    rt->dropWindow(key);
    rt->windowIndexes.remove(key);
    rt->bootstrappedKeys.remove(key);
    rt->hydratingKeys.remove(key);
    rt->requestsInFlight.remove(key);
    rt->restoreAttemptedGeneration.remove(key);
    rt->restoreSettledGeneration.remove(key);
    rt->replaySnapshots.remove(key);
    rt->transports.remove(key);
    rt->windowGenerations.remove(key);
    rt->statuses.remove(key);
    // The separator belongs to the prefix so that key "a" matches "a::gen:3" but not "ab::gen:3".
    const QString prefix = key + QStringLiteral("::gen:");
    for (auto it = rt->initialFlights.begin(); it != rt->initialFlights.end();) {
        // Erasing invalidates the iterator and returns the next one, so only the other branch
        // advances.
        if (it->startsWith(prefix)) it = rt->initialFlights.erase(it);
        else ++it;
    }
}

void registerFilter(const Rt &rt, const InboxSyncFilter &filter) {
    // A key keeps the position of its first registration. runSync scans this order and takes the
    // first match, so appending again would change which window wins.
    if (!rt->filters.contains(filter.key)) rt->filterOrder.append(filter.key);
    rt->setFilter(filter.key, filter);
    rt->generations.insert(filter.key, filter.generation);
}

// Moves the other windows of the same view to a new generation, so that runs still holding the old
// number stop counting as current.
void invalidateSiblingGenerations(const Rt &rt, const InboxSyncFilter &filter) {
    // registerFilter writes to the map inside the loop, so the loop walks a copy of its values.
    const QList<InboxSyncFilter> snapshot = rt->filters.values();
    for (const InboxSyncFilter &sibling : snapshot) {
        if (sibling.key == filter.key || !inboxSyncSameSupportView(sibling, filter)) continue;
        // Goes above both recorded numbers: a stored generation of 7 and a filter at 6 give 8.
        const qint64 next = std::max(rt->generations.value(sibling.key, sibling.generation), sibling.generation) + 1;
        InboxSyncFilterParts parts = inboxSyncFilterPartsOf(sibling);
        parts.generation = next;
        registerFilter(rt, buildInboxSyncFilter(rt->viewerKey(), parts));
    }
}

// Missing and blank statuses compare equal to "open", and " Closed " becomes "closed", so
// different spellings of one status find the same window.
QString optionalStatusOrOpen(const std::optional<QString> &status) {
    const QString s = status.value_or(QString()).trimmed().toLower();
    return s.isEmpty() ? QStringLiteral("open") : s;
}

// Resumes on the event loop's next turn, so a painted prefix reaches the screen before the next.
Task<void> yieldToEventLoop() {
    SharedCompletion<void> turn;
    // The queued connection matters: a direct call would complete the turn at once, without
    // letting the event loop run in between.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
    co_await turn;
}

// A personal window: the cached list painted, then the progressive keyset read (see
// `runPersonalProgressiveSync`). Each call is a new generation; an older run stops at its next
// merge, as does one whose actor changed.
Task<void> runPersonalSync(Rt rt, InboxSyncService::SyncArgs args) {
    const QString actorKey = rt->actorKey();
    // Sorted so that the same labels in another order lead to the same window key.
    const std::optional<QStringList> labels =
        args.labelIds ? std::optional<QStringList>([&] { QStringList l = *args.labelIds; l.sort(); return l; }()) : std::nullopt;
    const QString channel = inboxSyncEffectiveChannel(args.source, args.channel);
    const SupportInboxDateFilter dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    const QString key = inboxSyncWindowKey(rt->viewerKey(), {args.source, channel, args.assignment, dateFilter.key, labels,
                                                             args.statusFilter, args.weekOffset});
    const std::optional<InboxSyncFilter> existing = rt->filterOf(key);
    // The anchor survives a plain refresh by the same actor, while a forced reset or another actor
    // starts from the current time.
    const bool keepAnchor = existing && !args.forceReset && existing->actorKey == actorKey;
    const Instant anchor = keepAnchor ? existing->anchor : rt->clock.now();
    const qint64 generation = rt->generations.value(key, 0) + 1;
    const InboxSyncFilter filter =
        buildInboxSyncFilter(rt->viewerKey(), {actorKey, anchor, args.assignment, channel, dateFilter, generation, labels,
                                               args.source, args.statusFilter, args.weekOffset});
    // The key is built from the viewer and not the actor, so two actors can meet on one key. The
    // former actor's rows are dropped before the new filter takes over.
    if (existing && existing->actorKey != actorKey) rt->dropWindow(key);
    registerFilter(rt, filter);
    // The hooks hold only a weak pointer, so a hook that outlives the run does not keep the
    // runtime alive. Each locks it anew and does nothing, or reports no window, once it is gone.
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    PersonalSyncHooks hooks;
    hooks.current = [weak, key, generation, actorKey] {
        const Rt held = weak.lock();
        return held && held->isCurrent(key, generation) && held->actorKey() == actorKey;
    };
    hooks.window = [weak, key]() -> std::optional<QList<InboxConversationLocal>> {
        const Rt held = weak.lock();
        // A key that was not stored yet gives no value, which the reader can tell from a stored
        // but empty list.
        if (!held || !held->webCache.contains(key)) return std::nullopt;
        return held->webCache.value(key);
    };
    hooks.store = [weak, key](QList<InboxConversationLocal> rows) {
        if (const Rt held = weak.lock()) held->storeWindow(key, std::move(rows));
    };
    // The filter is captured by value, so a run keeps the range and labels it started with even
    // after a newer call registers another.
    hooks.filter = [filter](const QList<InboxConversationLocal> &rows) { return inboxSyncApplyFilters(rows, filter, filter.range); };
    hooks.publish = [weak, key](QList<InboxConversationLocal> rows) {
        if (const Rt held = weak.lock()) emitWeb(held, key, std::move(rows));
    };
    hooks.yieldOnce = [] { return yieldToEventLoop(); };
    debuglog::write(kSyncTag, QStringLiteral("personal sync"),
                    {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
    const PersonalSyncOutcome outcome = co_await runPersonalProgressiveSync(std::move(hooks), rt->personalRemote, rt->personalCache);
    rt->bump(QStringLiteral("personal_sync_stop:") + outcome.stopReason);
    debuglog::writeLine(QStringLiteral("[MessagesSync] personal sync done key=%1 reason=%2 pages=%3")
                            .arg(key, outcome.stopReason)
                            .arg(outcome.pages));
}

// Entry point for both sources. A support call first settles which window it means, then either
// ends as a duplicate or starts a new generation.
Task<void> runSync(Rt rt, InboxSyncService::SyncArgs args) {
    if (rt->disposed) co_return;
    if (args.source == InboxSource::personal) {
        co_await runPersonalSync(rt, std::move(args));
        co_return;
    }
    const QString actorKey = rt->actorKey();
    const std::optional<QStringList> labels =
        args.labelIds ? std::optional<QStringList>([&] { QStringList l = *args.labelIds; l.sort(); return l; }()) : std::nullopt;
    const QString channel = inboxSyncEffectiveChannel(args.source, args.channel);
    SupportInboxDateFilter dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    std::optional<int> weekOffset = args.weekOffset;
    const bool blacklist = supportInboxStatusIsBlacklist(args.statusFilter);
    // A blacklist view has no date limit, so a preset or week offset from the caller is replaced
    // before the key is built; otherwise the same list could land under several keys.
    if (blacklist) {
        dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("all"));
        weekOffset.reset();
    }
    // A call without a preset goes on with the first window of the same view.
    for (const QString &known : std::as_const(rt->filterOrder)) {
        const auto found = rt->filters.constFind(known);
        // The order list can name a key whose filter is absent, so each is looked up before use.
        if (found == rt->filters.constEnd()) continue;
        const InboxSyncFilter &f = *found;
        // Both label lists are compared with missing counting as empty. The stored one is in
        // sorted order because it was sorted when its filter was built.
        if (!f.isSupport() || f.actorKey != actorKey || inboxSyncNormalizeChannel(f.channel) != channel ||
            f.assignment != args.assignment || f.labelIds.value_or(QStringList()) != labels.value_or(QStringList()) ||
            optionalStatusOrOpen(f.statusFilter) != optionalStatusOrOpen(args.statusFilter) || f.weekOffset != weekOffset)
            continue;
        // A preset given by the caller must match the known window's; only a call without one
        // takes over the preset found here.
        if (args.dateFilter && !blacklist && f.dateFilter.key != dateFilter.key) continue;
        if (!args.dateFilter) dateFilter = f.dateFilter;
        break;
    }
    const QString key = inboxSyncWindowKey(rt->viewerKey(), {args.source, channel, args.assignment, dateFilter.key, labels,
                                                             args.statusFilter, weekOffset});
    std::optional<InboxSyncFilter> existing = rt->filterOf(key);
    const bool actorChanged = existing && existing->actorKey != actorKey;
    // Another actor's filter is treated as if there were none, which forces a new anchor and a
    // reset below.
    if (actorChanged) existing.reset();
    const bool reanchor = args.forceReset || !existing;
    if (existing && !args.forceReset && !reanchor) {
        const bool inflight = rt->requestsInFlight.contains(key);
        const QString prefix = key + QStringLiteral("::gen:");
        const bool initial = std::any_of(rt->initialFlights.cbegin(), rt->initialFlights.cend(),
                                         [&](const QString &t) { return t.startsWith(prefix); });
        bool stale = false;
        // A hydration mark over an empty view whose total promises rows, with no remote flight
        // behind it, would block every plain refresh. It is released so that this call can go on.
        if (rt->hydratingKeys.contains(key) && emptyViewHasPositiveTotal(rt, key) && !rt->hasRealRemoteFlight(key)) {
            rt->hydratingKeys.remove(key);
            clearTransport(rt, key, rt->generations.value(key));
            stale = true;
        }
        const bool hydrating = rt->hydratingKeys.contains(key);
        // A busy key ends the call before a new generation is issued, since a new number would
        // overtake the very run it is waiting for.
        if (inflight || hydrating || initial) {
            debuglog::writeLine(QStringLiteral("[InboxSync] sync dedup key=%1 raw=%2 canonical=%3 inflight=%4 hydrating=%5 initial_flight=%6")
                                    .arg(key, args.channel, channel, inflight ? QStringLiteral("true") : QStringLiteral("false"),
                                         hydrating ? QStringLiteral("true") : QStringLiteral("false"),
                                         initial ? QStringLiteral("true") : QStringLiteral("false")));
            rt->bump(QStringLiteral("refresh_skipped_count"));
            co_return;
        }
        if (stale)
            debuglog::writeLine(QStringLiteral("[InboxSync] sync dedup bypass key=%1 raw=%2 canonical=%3 reason=stale_empty_hydration_lock")
                                    .arg(key, args.channel, channel));
    }
    const Instant anchor = reanchor ? rt->clock.now() : existing->anchor;
    // The next number is issued on a plain refresh too: a key at 4 goes to 5, and an unknown key
    // starts at 1.
    const qint64 generation = rt->generations.value(key, 0) + 1;
    const InboxSyncFilter filter =
        buildInboxSyncFilter(rt->viewerKey(), {actorKey, anchor, args.assignment, channel, dateFilter, generation, labels,
                                               args.source, args.statusFilter, weekOffset});
    const bool reset = actorChanged || args.forceReset || reanchor;
    QList<InboxConversationLocal> seedRows;
    // Rows are collected before the reset drops the window, and only those that pass the new
    // filter's range. After a change of actor none are carried over.
    if (reset && !actorChanged) {
        for (const InboxConversationLocal &row : rt->webCache.value(key))
            if (inboxSyncPassesFilter(row, filter, filter.range)) seedRows.append(row);
    }
    // The reset must come before the seeding below, or it would wipe the rows just painted. A
    // plain refresh skips it and keeps its window state.
    if (reset) resetFilterRuntimeState(rt, key);
    registerFilter(rt, filter);
    invalidateSiblingGenerations(rt, filter);
    rt->bootstrappedKeys.insert(key);
    // Patches that waited for a window replay now, without holding up the read.
    flushPendingConversationPatches(rt, key);
    // The window's own surviving rows come first; only without them are rows borrowed from visible
    // sibling windows, so the view has something to show before the read.
    if (!seedRows.isEmpty()) mergeAndEmit(rt, key, seedRows, generation, true);
    else seedFromVisibleSiblings(rt, filter, key);
    debuglog::write(kSyncTag, QStringLiteral("teamSupport sync"),
                    {{QStringLiteral("raw"), args.channel},
                     {QStringLiteral("canonical"), channel},
                     {QStringLiteral("key"), key},
                     {QStringLiteral("gen"), QString::number(generation)}});
    co_await syncSupportWindow(rt, filter, args.forceReset, key);
}

} // namespace kavelin::message::inbox_sync_engine
