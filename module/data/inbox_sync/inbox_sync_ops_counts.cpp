/*
 * Reads the counters of support windows, fits them to the rows shown, and refreshes conversations
 * by id, after which the counters are asked for again. A counts request becomes a window key,
 * joins a running request of the same key or waits 750 ms, and its filter is checked before and
 * after the backend read. Callers of one request share a completion, so whoever ends the request
 * has to complete it. A refresh by id patches or removes rows first and reconciles the totals
 * afterwards. The refresh queue must be installed before support rows are refreshed by id, as that
 * refresh does nothing without it; the queue in turn calls back into these refreshes.
 */
#include "inbox_sync/inbox_sync_engine.h"

// The support counters of a window's filter.

namespace kavelin::message::inbox_sync_engine {

// ---- engine counts ----

void setSupportTotal(const Rt &rt, const QString &key, int total, const InboxSyncFilter &filter) {
    // A total belongs to one generation and signature of a window. One counted for generation 4 is
    // dropped when the status already stands at 5.
    const SupportSyncStatus s = rt->statuses.statusFor(key);
    if (s.generation != filter.generation || s.windowSignature != filter.windowSignature) return;
    rt->statusController.setSupportTotal(key, total, filter.generation, filter.windowSignature);
}

// The window key and the backend query both use this form of the channel, so the counters are read
// for the same scope they are stored under.
QString countsScopeOf(const QString &channel) {
    return inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(InboxSource::teamSupport, channel));
}

// Labels are sorted so that the same set in another order gives the same key: b, a and a, b name
// one window.
QString countsWindowKey(const Rt &rt, const CountsArgs &args) {
    std::optional<QStringList> labels = args.labelIds;
    if (labels) labels->sort();
    return inboxSyncWindowKey(rt->viewerKey(), {InboxSource::teamSupport, countsScopeOf(args.channel), args.assignment,
                                                args.dateFilter.key, labels, args.statusFilter, args.weekOffset});
}

// Runs when the 750 ms are over and hands its answer to the waiters through `pending`. A replaced
// filter, a failed read or an answer without counters gives them none.
Task<void> runCountsFetch(Rt rt, QString requestKey, QString key, InboxSyncFilter filter, QString scope, bool unreadOnly,
                          SharedCompletion<std::optional<SupportInboxCountsResult>> pending) {
    std::optional<SupportInboxCountsResult> answer;
    try {
        if (!rt->disposed && isCurrentFilter(rt, key, filter)) {
            SupportInboxCountsService::Query query;
            query.assignment = filter.assignment;
            query.channel = scope;
            query.from = filter.range.start;
            query.to = filter.range.end;
            query.labelIds = filter.labelIds;
            query.statusFilter = filter.runtimeStatusFilter;
            query.unreadOnly = unreadOnly;
            query.visibilityMode = filter.visibilityMode;
            const services::Result<SupportInboxCountsResult> read = co_await rt->countsService.fetch(query);
            // The filter is checked a second time because the window may have been replaced during
            // the read, and the counters would then describe the old one.
            if (!rt->disposed && isCurrentFilter(rt, key, filter) && read.isSuccess() && read.data() && read.data()->hasAnyCounter()) {
                SupportInboxCountsResult counts = inboxEnginePreserveLoadedCounts(
                    *read.data(), inboxEngineLoadedCounts(rt->webCache.value(key), scope, unreadOnly));
                // An answer with other counters but no total is still returned; the window's total
                // then stays as it was.
                if (counts.totalCount) {
                    // The guarded figure goes into both the status and the answer, so a waiter
                    // sees the same total as the window.
                    counts.totalCount = inboxEngineGuardedTotal(counts.totalCount, rt->visibleCount(key), trustedTotal(rt, key));
                    setSupportTotal(rt, key, *counts.totalCount, filter);
                }
                answer = counts;
            }
        }
    } catch (const std::exception &error) {
        debuglog::writeLine(QStringLiteral("[InboxSync] support_counts_failure key=%1 err=%2")
                                .arg(key, core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))));
        answer.reset();
    }
    // Removed before the waiters are woken, so one that asks again at once starts a new request
    // instead of joining the finished one.
    rt->countsInFlight.remove(requestKey);
    // This coroutine has its own copies of the keys and the completion, so dropping the timer that
    // started it takes nothing away from it.
    rt->countsTimers.remove(requestKey);
    pending.complete(answer);
}

// The counters of a support filter, reconciled with the rows its window shows; none when the
// backend gives none or the window changed meanwhile. A blacklist view counts its loaded rows.
Task<std::optional<SupportInboxCountsResult>> fetchEngineCounts(Rt rt, CountsArgs args, bool unreadOnly) {
    if (rt->disposed) co_return std::nullopt;
    const QString scope = countsScopeOf(args.channel);
    std::optional<QStringList> labels = args.labelIds;
    if (labels) labels->sort();
    const QString key = countsWindowKey(rt, args);
    std::optional<InboxSyncFilter> registered = rt->filterOf(key);
    // For a key without a registered window the filter is built here, with the key's generation or
    // 0. runCountsFetch still answers none unless a registered filter then matches it in run,
    // generation and signature.
    const InboxSyncFilter filter = registered
                                       ? *registered
                                       : buildInboxSyncFilter(rt->viewerKey(),
                                                              {rt->actorKey(), args.anchor.value_or(rt->clock.now()),
                                                               args.assignment, scope, args.dateFilter,
                                                               rt->generations.value(key, 0), labels,
                                                               InboxSource::teamSupport, args.statusFilter, args.weekOffset});
    // Answered from the loaded rows without a backend request or the 750 ms wait; a missing total
    // is set as 0.
    if (supportInboxStatusIsBlacklist(filter.runtimeStatusFilter)) {
        const SupportInboxCountsResult loaded = inboxEngineLoadedCounts(rt->webCache.value(key), scope, unreadOnly);
        setSupportTotal(rt, key, loaded.totalCount.value_or(0), filter);
        co_return loaded;
    }
    // Range, generation and the unread flag are part of the key, so only callers who want the same
    // answer share a request. With generation 3 and all conversations asked for, it ends in
    // counts:1|gen:3|unread:0.
    const QString requestKey = QStringList{key + QStringLiteral("::") + syncRangeText(filter.range), QStringLiteral("counts:1"),
                                           QStringLiteral("gen:%1").arg(filter.generation),
                                           unreadOnly ? QStringLiteral("unread:1") : QStringLiteral("unread:0")}
                                   .join(QLatin1Char('|'));
    if (const auto shared = rt->countsInFlight.constFind(requestKey); shared != rt->countsInFlight.constEnd()) {
        // Copied out of the map, because the entry is removed before the completion is fulfilled
        // and the iterator wouldn't outlive the wait.
        const SharedCompletion<std::optional<SupportInboxCountsResult>> joined = *shared;
        co_return co_await joined;
    }
    SharedCompletion<std::optional<SupportInboxCountsResult>> pending;
    // Entered before the timer starts, so calls that come within the 750 ms already join this
    // request.
    rt->countsInFlight.insert(requestKey, pending);
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    auto timer = std::make_shared<Timer>();
    *timer = rt->clock.singleShot(millis(750), [weak, requestKey, key, filter, scope, unreadOnly, pending]() {
        const Rt r = weak.lock();
        if (!r) {
            // With the runtime gone no read can follow, so the waiters are released with none
            // instead of hanging. The copy is needed because a capture of a non-mutable lambda is
            // const; it shares its state with the original.
            SharedCompletion<std::optional<SupportInboxCountsResult>> left = pending;
            left.complete(std::nullopt);
            return;
        }
        // Nobody waits for this task; its result travels through `pending`.
        runCountsFetch(r, requestKey, key, filter, scope, unreadOnly, pending);
    });
    rt->countsTimers.insert(requestKey, timer);
    co_return co_await pending;
}

// A positive total for a window that shows nothing and reads nothing starts its hydration.
void requestHydrationForPositiveCount(const Rt &rt, const QString &key, const std::optional<SupportInboxCountsResult> &result) {
    if (!result || result->totalCount.value_or(0) < 1) return;
    if (!rt->filterOf(key) || rt->visibleCount(key) >= 1 || rt->hasRealRemoteFlight(key)) return;
    requestBackgroundHydration(rt, key, QStringLiteral("count_positive_empty_view"));
}

Task<std::optional<SupportInboxCountsResult>> fetchSupportCountsFor(Rt rt, CountsArgs args) {
    // Worked out before the wait, so the hydration check below concerns the window asked about
    // even if the viewer key changes meanwhile.
    const QString key = countsWindowKey(rt, args);
    Task<std::optional<SupportInboxCountsResult>> reading = fetchEngineCounts(rt, args, false);
    const std::optional<SupportInboxCountsResult> result = co_await std::move(reading);
    if (!rt->disposed) requestHydrationForPositiveCount(rt, key, result);
    co_return result;
}

// The range the counts of a window are asked over after a refresh: a sliding preset resolved now.
std::optional<Instant> realtimeCountsAnchorFor(const Rt &rt, const InboxSyncFilter &filter) {
    // Filters other than these keep the end of their current range as the anchor, so the passing
    // of time doesn't shift what is counted.
    if (filter.isSupport() && !filter.weekOffset && InboxSyncService::isRollingSupportPreset(filter.dateFilter.key))
        return rt->clock.now();
    return filter.range.end;
}

void askCountsAfterRefresh(const Rt &rt, const InboxSyncFilter &filter) {
    CountsArgs args;
    args.assignment = filter.assignment;
    args.channel = filter.channel;
    args.dateFilter = filter.dateFilter;
    args.labelIds = filter.labelIds;
    args.statusFilter = filter.statusFilter;
    args.anchor = realtimeCountsAnchorFor(rt, filter);
    args.weekOffset = filter.weekOffset;
    // Not awaited: the total reaches the window through setSupportTotal, and a positive one over
    // an empty window may start a hydration.
    fetchSupportCountsFor(rt, std::move(args));
}

// After rows changed by id: a window showing more rows than its trusted total reports what it
// shows, and each support window's counts are asked for again, at most once per 15 s.
void reconcileVisibleTotalsAfterRealtime(const Rt &rt, const QString &reason) {
    // Read once, so that every window in this pass is measured against the same moment.
    const Instant now = rt->clock.now();
    for (const QString &key : std::as_const(rt->filterOrder)) {
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        if (!filter || !filter->isSupport()) continue;
        const int visible = rt->visibleCount(key);
        const std::optional<int> trusted = trustedTotal(rt, key);
        // With a trusted total of 5 and 7 rows shown the total becomes 7. With 3 rows shown
        // nothing changes, as the window may have loaded only a part, and without a trusted total
        // nothing is reported.
        if (trusted && *trusted < visible) setSupportTotal(rt, key, visible, *filter);
        const auto last = rt->lastRealtimeCountsReconcileAt.constFind(key);
        // The limit is kept per window. After a request at 0 s, a pass at 10 s only bumps the skip
        // counter, while one at exactly 15 s asks again because the comparison is strict.
        if (last != rt->lastRealtimeCountsReconcileAt.constEnd() && now.microsSince(*last) < seconds(15)) {
            rt->refreshQueue->bump(QStringLiteral("counts_refresh_skipped_count"));
            continue;
        }
        // Noted before the request is sent, so a request that fails uses up the 15 s as well.
        rt->lastRealtimeCountsReconcileAt.insert(key, now);
        askCountsAfterRefresh(rt, *filter);
    }
    Q_UNUSED(reason);
}

// The light rows of support conversations read in one call and patched into every window; one
// the backend no longer returns leaves the windows unless the reason marks the miss transient.
Task<InboxMutationSummary> refreshSupportConversationsByIds(Rt rt, QStringList ids, std::optional<QString> channel,
                                                            QString reason) {
    // Ids are trimmed, and blanks and repeats dropped, with the first occurrence keeping its
    // place: " a", "a" and "" leave just "a".
    QStringList wanted;
    for (const QString &raw : std::as_const(ids)) {
        const QString id = raw.trimmed();
        if (!id.isEmpty() && !wanted.contains(id)) wanted.append(id);
    }
    if (wanted.isEmpty() || rt->disposed || !rt->refreshQueue) co_return InboxMutationSummary{};
    rt->refreshQueue->bump(QStringLiteral("light_conversation_refresh_count"));
    const services::Result<SupportInboxRemote::Rows> read = co_await rt->remote.fetchLightRowsByIds(wanted, seconds(8));
    if (rt->disposed) co_return InboxMutationSummary{};
    // A failed read must end here. Going on with no rows would make every wanted id look missing
    // and take it out of the windows.
    if (!read.isSuccess() || !read.data()) {
        const std::optional<services::SafeSupabaseFailure> failure = read.failure();
        debuglog::writeLine(QStringLiteral("[KavelinRealtime] support_realtime_hydrate_failure ids=%1 reason=%2 err=%3")
                                .arg(wanted.size())
                                .arg(reason, failure ? failure->shortText() : QStringLiteral("unknown")));
        co_return InboxMutationSummary{};
    }
    QHash<QString, InboxConversationLocal> byId;
    for (const SupportInboxConversation &row : *read.data())
        byId.insert(row.convId(), SupportInboxConversationLocalMapping::toInboxConversationLocal(row, QStringLiteral("teamSupport")));
    rt->refreshQueue->bump(QStringLiteral("light_rows_batch_size_total"), int(wanted.size()));
    InboxMutationSummary total;
    const QString hint = channel.value_or(QString());
    for (const QString &id : std::as_const(wanted)) {
        if (rt->disposed) co_return total;
        const auto found = byId.constFind(id);
        InboxMutationSummary summary;
        if (found == byId.constEnd()) {
            // An id that no relevant window shows needs no removal, so it is passed over without
            // touching the totals.
            if (!inboxSyncConversationPresentInRelevantCaches(publishedWindows(rt), id, hint) ||
                inboxShouldKeepVisibleRowOnTransientRefreshMiss(reason))
                continue;
            Task<InboxMutationSummary> removal = removeLocally(rt, id, QStringLiteral("global"), QStringLiteral("light_refresh_missing"));
            summary = co_await std::move(removal);
        } else {
            const InboxConversationLocal row = *found;
            // The patch goes out with the global hint rather than the caller's channel, which
            // serves only for the presence check above.
            Task<InboxMutationSummary> patch =
                applyPatchInternal(rt, row, QStringLiteral("global"), false, QStringLiteral("support_realtime_light_refresh"));
            summary = co_await std::move(patch);
            // Recorded even when the patch changed nothing, since the row was read from the
            // backend all the same.
            recordRefreshWatermarks(rt, row);
            rt->refreshQueue->recordLightRefresh(rt->refreshQueue->viewerConversationKey(id));
        }
        total.filterCount += summary.filterCount;
        total.removedCount += summary.removedCount;
    }
    // Done once after the whole batch, so the totals are compared with the final rows and not with
    // a half-patched window.
    reconcileVisibleTotalsAfterRealtime(rt, reason);
    co_return total;
}

// One conversation from whichever source its windows read: the support light row when a support
// window admits the channel, else the personal read merged into the personal windows (a row it
// cannot find leaves them).
Task<bool> refreshOneConversation(Rt rt, QString id, std::optional<QString> channel, QString reason) {
    if (id.trimmed().isEmpty() || rt->filters.isEmpty() || rt->disposed) co_return false;
    if (hasMatchingTeamSupportFilters(rt, channel)) {
        Task<InboxMutationSummary> refresh = refreshSupportConversationsByIds(rt, QStringList{id}, channel, reason);
        const InboxMutationSummary summary = co_await std::move(refresh);
        // A removal counts as a refresh too, so true means that some window was patched or lost
        // the row.
        co_return summary.filterCount >= 1 || summary.removedCount > 0;
    }
    const QString wanted = channel.value_or(QString()).trimmed();
    bool result = false;
    std::optional<InboxConversationLocal> fetched;
    for (const InboxSyncFilter &filter : registeredFilters(rt)) {
        if (rt->disposed) co_return result;
        const QString fc = inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(filter.source, filter.channel));
        if (!inboxSyncChannelMatchesHint(fc, wanted)) continue;
        if (filter.isSupport()) continue;
        // A row once found is reused for the remaining windows. After a miss the next matching
        // personal window reads again.
        if (!fetched && rt->fetchPersonalConversation) {
            // A copy of the function, so it stays alive through the read even if the runtime's own
            // is replaced meanwhile.
            std::function<Task<std::optional<InboxConversationLocal>>(QString)> personal = rt->fetchPersonalConversation;
            Task<std::optional<InboxConversationLocal>> read = personal(id);
            try {
                fetched = co_await std::move(read);
            } catch (...) {
                fetched.reset(); // a failed personal read answers no row
            }
            if (rt->disposed) co_return result;
        }
        if (!fetched) {
            // Without a hint from the caller, the window's own channel is passed to the removal
            // instead of an empty one.
            const QString hint = !wanted.isEmpty() ? wanted : filter.channel;
            Task<InboxMutationSummary> removal = removeLocally(rt, id, hint, QStringLiteral("personal_light_refresh_missing"));
            const InboxMutationSummary removed = co_await std::move(removal);
            result = result || removed.removedCount > 0;
            continue;
        }
        // The earlier check went by the caller's hint; this one goes by the channel the row really
        // has, before the row is merged through this window.
        if (!inboxSyncChannelMatchesHint(fc, fetched->fields().channel)) continue;
        const InboxConversationLocal row = *fetched;
        Task<InboxMutationSummary> merge = applyPatchInternal(rt, row, filter.channel, false, reason);
        const InboxMutationSummary merged = co_await std::move(merge);
        if (merged.filterCount > 0) {
            recordRefreshWatermarks(rt, row);
            result = true;
        }
    }
    co_return result;
}

// Connects the queue to the refreshes above. The runtime owns the queue, so the callbacks hold the
// runtime weakly; a strong pointer would form a cycle and neither would be freed.
void installRefreshQueue(const Rt &rt) {
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    InboxRefreshQueue::Host host;
    host.viewerKey = [weak]() {
        const Rt r = weak.lock();
        return r ? r->viewerKey() : QStringLiteral("anonymous");
    };
    host.debounceSettingMs = [weak]() -> qint64 {
        const Rt r = weak.lock();
        // Without a runtime or loaded settings the debounce comes from default-constructed
        // settings.
        const TeamInboxRuntimeSettings settings = r && r->settings ? *r->settings : TeamInboxRuntimeSettings{};
        return settings.conversationRefreshDebounceMs;
    };
    host.hasMatchingTeamSupportFilters = [weak](const std::optional<QString> &channel) {
        const Rt r = weak.lock();
        return r && hasMatchingTeamSupportFilters(r, channel);
    };
    host.refreshSupportByIds = [weak](QStringList ids, std::optional<QString> channel, QString reason, bool,
                                      bool) -> Task<InboxMutationSummary> {
        const Rt r = weak.lock();
        // The callback is a plain function that returns a task. As a coroutine of its own it could
        // resume after the lambda holding `weak` is gone; the inner lambda captures nothing, so it
        // has no such tie.
        if (!r || r->disposed) return []() -> Task<InboxMutationSummary> { co_return InboxMutationSummary{}; }();
        return refreshSupportConversationsByIds(r, std::move(ids), std::move(channel), std::move(reason));
    };
    host.refreshOne = [weak](QString id, std::optional<QString> channel, QString reason, bool, bool) -> Task<bool> {
        const Rt r = weak.lock();
        if (!r || r->disposed) return []() -> Task<bool> { co_return false; }();
        return refreshOneConversation(r, std::move(id), std::move(channel), std::move(reason));
    };
    rt->refreshQueue = std::make_unique<InboxRefreshQueue>(rt->clock, std::move(host));
}

} // namespace kavelin::message::inbox_sync_engine
