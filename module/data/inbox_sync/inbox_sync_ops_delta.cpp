/*
 * Brings a loaded support window up to date with what changed since its stored watermark, and
 * holds the helpers for that and for the realtime refresh. A run finds its watermark in the
 * manifest or the rows, then reads up to five pages. Each conversation in a page is removed,
 * skipped as fresh, or read by id and patched, and the gathered patches are published per window
 * and written per query. Because the filter can be replaced during a wait, it is checked again at
 * each stage. The manifest's watermark is stored last, so a run cut short is covered again by the
 * next one.
 */
#include "inbox_sync/inbox_sync_engine.h"

// The updated-since delta of a loaded window and the realtime refresh.

namespace kavelin::message::inbox_sync_engine {

// ---- remote delta ----

// The latest update time of the rows (their last message time when they have none).
std::optional<Instant> latestUpdatedAtFromRows(const QList<InboxConversationLocal> &rows) {
    std::optional<Instant> latest;
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields &f = row.fields();
        // The last message time counts only when the update time is missing: a row updated at
        // 10:00 with a message at 10:05 gives 10:00. An empty list, or rows without either time,
        // give none.
        const std::optional<Instant> t = f.updateTime ? f.updateTime : f.lastTime;
        if (t && (!latest || *latest < *t)) latest = t;
    }
    return latest;
}

// Whether the filter is still the key's registered one (same run, generation and signature).
bool isCurrentFilter(const Rt &rt, const QString &key, const InboxSyncFilter &filter) {
    if (rt->disposed) return false;
    const std::optional<InboxSyncFilter> current = rt->filterOf(key);
    return current && current->queryRunId == filter.queryRunId && current->generation == filter.generation &&
           current->windowSignature == filter.windowSignature;
}

// Carries a registered filter back into sync arguments, so that a full sync asked for by the delta
// lands on the same window.
InboxSyncService::SyncArgs syncArgsOf(const InboxSyncFilter &filter, bool forceReset) {
    InboxSyncService::SyncArgs args;
    args.channel = filter.channel;
    args.assignment = filter.assignment;
    args.source = filter.source;
    args.dateFilter = filter.dateFilter;
    args.forceReset = forceReset;
    args.labelIds = filter.labelIds;
    args.statusFilter = filter.statusFilter;
    args.weekOffset = filter.weekOffset;
    return args;
}

// The conversation out of the key's window, the window cache and the search entries; whether
// the window held it.
Task<bool> removeFromQuery(Rt rt, QString key, TeamInboxQueryState query, QString id) {
    QList<InboxConversationLocal> kept = rt->webCache.value(key);
    const quint64 revision = rt->windowRevision(key);
    // Asked of the full list before the removal. Taking rows out can't break an order, so the
    // answer holds for the shortened list too.
    const bool ordered = rt->windowIndexes[key].inOrder(kept, revision);
    const qsizetype before = kept.size();
    kept.removeIf([&](const InboxConversationLocal &row) { return row.fields().id == id; });
    // The cached row goes even when the window doesn't show it, so false means that no row left
    // the view, not that nothing was removed.
    co_await cacheRemove(rt, query, id);
    if (kept.size() == before || rt->disposed) co_return false;
    const quint64 published = emitWeb(rt, key, std::move(kept));
    // An index that saw the window change meanwhile, or two copies of the id, is built again.
    rt->windowIndexes[key].follow(revision, published, id, -1, ordered);
    co_return true;
}

// A loaded window caught up: the conversations of its filter changed after its watermark (less
// an hour) patched in, those that left it removed, the watermark moved on. False when nothing
// ran: another source, a replaced filter, a skip, or a failed read.
Task<bool> runDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason);

// The delta counted as a background read of the key while it runs.
Task<bool> refreshDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason) {
    // A count rather than a flag, because two deltas of the same key can overlap: the first to end
    // leaves 1, and only the second clears the key.
    rt->deltaFlights[key] += 1;
    bool ran = false;
    std::exception_ptr failure;
    try {
        ran = co_await runDeltaForFilter(rt, key, filter, allowFallback, reason);
    } catch (...) {
        // Held back so that the count is lowered after a failure as well; otherwise the key would
        // look busy from then on.
        failure = std::current_exception();
    }
    if (--rt->deltaFlights[key] <= 0) rt->deltaFlights.remove(key);
    if (failure) {
        // Started without a waiter by the window entry: its failure ends here, logged.
        debuglog::writeLine(QStringLiteral("[KavelinDelta] failed key=") + key);
        co_return false;
    }
    co_return ran;
}

Task<bool> runDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason) {
    if (!filter.isSupport() || rt->disposed) co_return false;
    // A blacklist window isn't caught up by delta. It is loaded anew with a forced reset when the
    // caller allows it, and otherwise counted as skipped.
    if (supportInboxStatusIsBlacklist(filter.runtimeStatusFilter)) {
        if (!allowFallback) {
            rt->bump(QStringLiteral("refresh_skipped_count"));
            co_return false;
        }
        co_await runSync(rt, syncArgsOf(filter, true));
        co_return true;
    }
    if (!isCurrentFilter(rt, key, filter)) co_return false;
    // A pointer of its own, so the manifest is read from and later written to the same cache even
    // if the runtime's is replaced during the run.
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    Task<std::optional<TeamInboxWindowManifest>> readManifest = cache->readManifestByKey(filter.queryState.manifestKey());
    const std::optional<TeamInboxWindowManifest> manifest = co_await std::move(readManifest);
    // Without a manifest there is no stored watermark to start from, so an ordinary sync without a
    // reset takes the place of the delta, if allowed.
    if (!manifest) {
        if (!allowFallback) {
            rt->bump(QStringLiteral("refresh_skipped_count"));
            co_return false;
        }
        debuglog::writeLine(QStringLiteral("[InboxSync] full_refresh_fallback reason=missing_manifest key=%1 channel=%2")
                                .arg(key, filter.channel));
        co_await runSync(rt, syncArgsOf(filter, false));
        co_return true;
    }
    if (rt->webCache.value(key).isEmpty() && !manifest->conversationIds().isEmpty() &&
        rt->restoreAttemptedGeneration.value(key, -1) != filter.generation) {
        // Noted before the restore, so a restore that yields no rows isn't tried again in this
        // generation. The default of -1 stands for no attempt yet.
        rt->restoreAttemptedGeneration.insert(key, filter.generation);
        co_await restoreCache(rt, key);
        if (!isCurrentFilter(rt, key, filter)) co_return false;
    }
    const bool warm = !rt->webCache.value(key).isEmpty();
    // The stored delta watermark comes first, then the newest time among the shown rows, and last
    // the manifest's own update time.
    const Instant watermark = manifest->deltaWatermark()
                                  ? manifest->deltaWatermark()->instant
                                  : latestUpdatedAtFromRows(rt->webCache.value(key)).value_or(manifest->lastUpdatedAt().instant);
    const TeamInboxRuntimeSettings settings = co_await settingsOf(rt);
    if (!isCurrentFilter(rt, key, filter)) co_return false;
    // With a watermark of 12:00 the first page asks from 11:00. This catches changes that surfaced
    // late; rows already up to date are skipped below without a read.
    const Instant since = watermark.plusMicros(-seconds(3600));
    if (warm) debuglog::writeLine(QStringLiteral("[KavelinDelta] skippedFullReload reason=cache_complete key=") + key);
    debuglog::writeLine(QStringLiteral("[KavelinDelta] start key=%1 channel=%2 warm=%3 since=%4 watermark=%5 lookback=60m reason=%6")
                            .arg(key, filter.channel, warm ? QStringLiteral("true") : QStringLiteral("false"),
                                 since.toIsoUtcMicros(), watermark.toIsoUtcMicros(), reason));
    const qint64 startedAt = rt->clock.monotonicMicros();
    // Keeps a page between 50 and 2000 rows: a setting of 10 becomes 50, and 5000 becomes 2000.
    const int limit = int(std::clamp<qint64>(settings.deltaSyncLimit, 50, 2000));
    int updated = 0;
    int deleted = 0;
    int pages = 0;
    Instant running = watermark;
    InboxDeltaCacheWrites deferred;
    qint64 publishedAt = rt->clock.monotonicMicros();
    // Five pages bound one run: with a limit of 200 it handles at most 1000 rows. What lies beyond
    // is left to a later delta, which starts from the watermark reached here.
    for (int page = 1; page <= 5; ++page) {
        // True only if an earlier page was already handled; a run stopped before its first page
        // did nothing.
        if (!isCurrentFilter(rt, key, filter)) co_return page > 1;
        SupportInboxUpdatedSinceRequest request;
        request.assignment = filter.assignment;
        request.channel = filter.channel;
        request.from = filter.range.start;
        request.to = filter.range.end;
        request.labelIds = filter.labelIds;
        request.limit = limit;
        request.status = filter.runtimeStatusFilter;
        // The hour of overlap applies to the first page alone. Later pages go on from the newest
        // update time seen so far.
        request.updatedAfter = page == 1 ? since : running;
        request.visibilityMode = filter.visibilityMode;
        Task<services::Result<QList<SupportInboxDeltaRow>>> read =
            fetchSupportRemoteUpdatedSince(rt->remote.client(), &rt->clock, request);
        const services::Result<QList<SupportInboxDeltaRow>> answer = co_await std::move(read);
        ++pages;
        rt->bump(QStringLiteral("delta_refresh_count"));
        if (!answer.isSuccess() || !answer.data()) {
            // A failed read is no run: nothing is marked or stored, the next delta asks again.
            debuglog::writeLine(QStringLiteral("[KavelinDelta] failed key=%1 page=%2 error=%3")
                                    .arg(key)
                                    .arg(page)
                                    .arg(answer.failure() ? core::ErrorSanitizer::sanitize(answer.failure()->shortText())
                                                          : QStringLiteral("no rows")));
            // Earlier pages have already been published and written by now. The watermark and the
            // read mark stay as they were, so the next run goes over those pages again.
            co_return false;
        }
        if (!isCurrentFilter(rt, key, filter)) co_return page > 1;
        const QList<SupportInboxDeltaRow> rows = *answer.data();
        if (rows.isEmpty()) break;
        for (const SupportInboxDeltaRow &delta : rows) {
            // Raised for each row of the page, including those removed or skipped below, so the
            // stored watermark passes them too.
            if (running < delta.updatedAt) running = delta.updatedAt;
            const QString id = delta.convId;
            debuglog::writeLine(QStringLiteral("[INBOX] start conv=") + id);
            std::optional<Instant> localFresh;
            std::optional<Instant> localMessage;
            if (const auto shown = rt->webCache.constFind(key); shown != rt->webCache.constEnd()) {
                // Read where it lies: a copy of the list kept past this would make the next
                // in-place patch copy the whole window.
                if (const qsizetype at = rt->windowIndexes[key].positionOf(*shown, rt->windowRevision(key), id); at >= 0) {
                    const InboxConversationLocalFields &f = (*shown)[at].fields();
                    const std::optional<Instant> a = f.updateTime ? f.updateTime : f.lastTime;
                    const std::optional<Instant> b = f.latestMessageUpdatedAt ? f.latestMessageUpdatedAt : f.lastTime;
                    // The newer of the row's own time and its message time, or whichever exists.
                    // Both stay empty when the window doesn't show the conversation, which leads
                    // to a fetch.
                    localFresh = a && b ? std::max(*a, *b) : (a ? a : b);
                    localMessage = b;
                }
            }
            if (!delta.matchesQuery) {
                if (!deferred.isEmpty()) deferred.remove(filter.queryState, id); // a write gathered earlier stays undone
                const bool removed = co_await removeFromQuery(rt, key, filter.queryState, id);
                debuglog::writeLine(QStringLiteral("[INBOX] skipped conv=%1 reason=delta_filter_match_false removed=%2")
                                        .arg(id, removed ? QStringLiteral("true") : QStringLiteral("false")));
                if (removed) ++deleted;
                continue;
            }
            // The later of the two remote times: updated at 10:00 with a message at 10:05 gives
            // 10:05, so a local row fresh as of 10:03 is fetched.
            const Instant remoteLatest =
                delta.lastMessageAt && delta.updatedAt < *delta.lastMessageAt ? *delta.lastMessageAt : delta.updatedAt;
            // The comparisons are strict, so equal times count as fresh. That is what keeps the
            // hour of overlap from costing a read for each row in it.
            const bool needsFetch = (delta.lastMessageAt && (!localMessage || *localMessage < *delta.lastMessageAt)) ||
                                    !localFresh || *localFresh < remoteLatest;
            if (!needsFetch) {
                rt->bump(QStringLiteral("refresh_skipped_count"));
                debuglog::writeLine(QStringLiteral("[INBOX] skipped conv=%1 reason=delta_cached_fresh").arg(id));
                continue;
            }
            // The fetch is told not to patch the caches, because the patch below gathers its
            // writes in `deferred`. If the read fails it also files a retry, which patches by
            // itself later.
            Task<std::optional<InboxConversationLocal>> fetch =
                fetchConversationById(rt, id, QStringLiteral("support_light_refresh_fetch"), false, {});
            std::optional<InboxConversationLocal> fetched = co_await std::move(fetch);
            if (!isCurrentFilter(rt, key, filter)) {
                // The patches gathered so far are published and written before leaving, so they
                // aren't lost with the replaced run.
                publishPatchedWindows(rt, deferred.takeChangedWindows());
                Task<void> flush = flushDeltaCacheWrites(rt, deferred.take());
                co_await std::move(flush);
                co_return true;
            }
            // When the read by id gives nothing, the row that came with the delta is used. Only
            // when that is missing too does the conversation leave the window.
            if (!fetched && delta.conversation) fetched = SupportInboxConversationLocalMapping::toInboxConversationLocal(*delta.conversation, QStringLiteral("teamSupport"));
            if (!fetched) {
                if (!deferred.isEmpty()) deferred.remove(filter.queryState, id); // a write gathered earlier stays undone
                const bool removed = co_await removeFromQuery(rt, key, filter.queryState, id);
                debuglog::writeLine(QStringLiteral("[INBOX] skipped conv=%1 reason=delta_fetch_null removed=%2")
                                        .arg(id, removed ? QStringLiteral("true") : QStringLiteral("false")));
                if (removed) ++deleted;
                continue;
            }
            Task<InboxMutationSummary> apply =
                applyPatchInternal(rt, *fetched, QStringLiteral("global"), true, reason + QStringLiteral("_row"), &deferred);
            const InboxMutationSummary summary = co_await std::move(apply);
            // A long page (each row read by id) shows its rows on the status's pace meanwhile.
            if (rt->clock.monotonicMicros() - publishedAt >= SupportSyncStatusBoard::kPublishThrottleMicros) {
                // Only the windows are published here; the cache writes stay gathered until the
                // page ends.
                publishPatchedWindows(rt, deferred.takeChangedWindows());
                publishedAt = rt->clock.monotonicMicros();
            }
            if (summary.filterCount + summary.removedCount > 0) {
                // Adds the summary's filterCount rather than one per conversation, so a summary
                // with 2 adds 2.
                updated += summary.filterCount;
                deleted += summary.removedCount;
                debuglog::writeLine(QStringLiteral("[INBOX] cached conv=") + id);
            } else {
                rt->bump(QStringLiteral("refresh_skipped_count"));
                debuglog::writeLine(QStringLiteral("[INBOX] cached conv=%1 noop").arg(id));
            }
        }
        // The page's patches reach the listener once per window and the window cache in one
        // write per query.
        publishPatchedWindows(rt, deferred.takeChangedWindows());
        publishedAt = rt->clock.monotonicMicros();
        Task<void> flush = flushDeltaCacheWrites(rt, deferred.take());
        co_await std::move(flush);
        // A page below the limit is the last one: 140 rows with a limit of 200 end the run. If the
        // last page is exactly full, the next read comes back empty and ends it above.
        if (rows.size() < limit) break;
    }
    if (!isCurrentFilter(rt, key, filter)) co_return true;
    int processed = 0;
    // `running` starts at the watermark and only grows, so the overlap can't move the watermark
    // back. It is also stored when all rows were skipped but some were newer; with nothing changed
    // the manifest isn't written.
    if (updated > 0 || deleted > 0 || running != watermark) {
        TeamInboxWindowCache::ManifestStateChanges changes;
        changes.deltaWatermark = TeamInboxHeldTime::utc(running);
        changes.lastHydratedAt = TeamInboxHeldTime::utc(rt->clock.now());
        Task<TeamInboxWindowManifest> write =
            cache->updateManifestState(filter.queryState, TeamInboxHeldTime::utc(filter.anchor), changes);
        co_await std::move(write);
        debuglog::writeLine(QStringLiteral("[KavelinDelta] success key=%1 added=0 updated=%2 deleted=%3 unchanged=0 pages=%4 reason=%5")
                                .arg(key)
                                .arg(updated)
                                .arg(deleted)
                                .arg(pages)
                                .arg(reason));
        processed = updated + deleted;
    } else {
        debuglog::writeLine(QStringLiteral("[KavelinDelta] success key=%1 added=0 updated=0 deleted=0 unchanged=1 pages=%2 reason=%3")
                                .arg(key)
                                .arg(pages)
                                .arg(reason));
    }
    // The manifest write waited, so the filter is checked once more before the read mark is set; a
    // replaced window must not be marked as read by this run.
    if (!isCurrentFilter(rt, key, filter)) co_return true;
    Q_UNUSED(processed);
    Q_UNUSED(startedAt);
    markRemoteRead(rt, key, int(rt->webCache.value(key).size()));
    co_return true;
}

// ---- realtime refresh ----

bool hasMatchingTeamSupportFilters(const Rt &rt, const std::optional<QString> &channel) {
    const QString hint = channel.value_or(QString()).trimmed();
    for (const QString &key : std::as_const(rt->filterOrder)) {
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        if (!filter || !filter->isSupport()) continue;
        if (inboxSyncChannelMatchesHint(inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(filter->source, filter->channel)), hint))
            return true;
    }
    return false;
}

void recordRefreshWatermarks(const Rt &rt, const InboxConversationLocal &row) {
    // Before installRefreshQueue has run there is no queue, and the watermark is simply not
    // recorded.
    if (rt->refreshQueue) rt->refreshQueue->recordPublishedRow(row);
}

} // namespace kavelin::message::inbox_sync_engine
