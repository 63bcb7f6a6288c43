#include "inbox_sync/inbox_sync_engine.h"

// Publishing and merging window rows, the runtime settings, and the window-cache writes.

namespace kavelin::message::inbox_sync_engine {

// ---- emit and merge ----

// The revision stored (the listener may change the window again before this returns).
quint64 emitWeb(const Rt &rt, const QString &key, QList<InboxConversationLocal> rows) {
    const quint64 revision = rt->storeWindow(key, rows);
    if (rt->windowListener) rt->windowListener(key, rows);
    return revision;
}

// Windows a delta page patched in place: their listener hears of each once, at the page's end.
void publishPatchedWindows(const Rt &rt, const QStringList &keys) {
    for (const QString &key : keys) {
        if (rt->disposed) return;
        const auto found = rt->webCache.constFind(key);
        if (found == rt->webCache.constEnd()) continue;
        const QList<InboxConversationLocal> rows = *found; // the listener may change the window
        if (rt->windowListener) rt->windowListener(key, rows);
    }
}

// The shown rows recorded in the refresh queue. Its marks only rise, so a row it recorded
// from the key's last list (the same fields, under the same viewer, in the same queue) would
// change nothing: a page's new list records only the rows that list did not hold.
void recordShownRows(const Rt &rt, const QString &key, const QList<InboxConversationLocal> &rows) {
    InboxSyncRuntime::RecordedRows &held = rt->recordedRows[key];
    const QString prefix = rt->refreshQueue->viewerConversationKey(QString());
    const bool current = held.queue == rt->refreshQueue.get() && held.viewerPrefix == prefix;
    QList<InboxConversationLocal> fresh;
    QSet<const InboxConversationLocalFields *> fields;
    fields.reserve(rows.size());
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields *address = &row.fields();
        fields.insert(address);
        if (!current || !held.fields.contains(address)) fresh.append(row);
    }
    rt->refreshQueue->recordPublishedRows(fresh);
    held = InboxSyncRuntime::RecordedRows{rows, prefix, rt->refreshQueue.get(), std::move(fields)};
}

void mergeAndEmit(const Rt &rt, const QString &key, const QList<InboxConversationLocal> &rows,
                  std::optional<qint64> generation, bool replace) {
    if (generation && rt->generations.value(key, -1) != *generation) {
        debuglog::write(kSyncTag, QStringLiteral("merge discard (stale gen)"),
                        {{QStringLiteral("key"), key},
                         {QStringLiteral("gen"), QString::number(*generation)},
                         {QStringLiteral("current"), QString::number(rt->generations.value(key, -1))}});
        return;
    }
    const QList<InboxConversationLocal> base = replace ? QList<InboxConversationLocal>() : rt->webCache.value(key);
    QList<InboxConversationLocal> merged = inboxSyncMergePage(base, rows);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    const bool support = (filter && filter->isSupport()) || key.contains(QStringLiteral("::teamSupport::"));
    const bool forced = !rows.isEmpty() && support && rt->showsNoRow(key);
    if (!forced && rt->webCache.contains(key) && inboxSyncSameSnapshot(merged, base)) return;
    emitWeb(rt, key, merged);
    // A realtime event reporting no more than a page showed then needs no read.
    if (rt->refreshQueue) recordShownRows(rt, key, merged);
    // The status follows the rows the window now shows.
    InboxSyncStatusController::ProgressUpdate progress;
    progress.isHydrating = rt->hydratingKeys.contains(key);
    rt->statusController.updateSupportProgress(key, progress);
}

// ---- settings ----

Task<TeamInboxRuntimeSettings> settingsOf(Rt rt) {
    const qint64 now = rt->clock.monotonicMicros();
    if (rt->settings && rt->settingsFetchedAt && now - *rt->settingsFetchedAt < kSettingsReuseMicros) {
        TeamInboxRuntimeSettings kept = *rt->settings; // reused by the next run too
        co_return kept;
    }
    const services::Result<TeamInboxRuntimeSettings> read = co_await rt->remote.fetchSettings();
    TeamInboxRuntimeSettings settings = read.data().value_or(SupportInboxRemote::latestRuntimeSettings());
    rt->settings = settings;
    rt->settingsFetchedAt = now; // held 300 s from the start of the read that filled it
    co_return settings;
}

// ---- cache writes ----

// Rows written to the window cache, and to the query's search entries when the write changed
// something.
Task<void> persistRows(Rt rt, InboxSyncFilter filter, QList<InboxConversationLocal> rows, KavelinResolvedRange range) {
    if (rows.isEmpty()) co_return;
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    const TeamInboxHeldRange window{TeamInboxHeldTime::utc(range.start), TeamInboxHeldTime::utc(range.end)};
    Task<TeamInboxCacheWriteResult> write = cache->persistBatch(filter.queryState, rows, window);
    TeamInboxCacheWriteResult written = co_await std::move(write);
    if (!written.changed || rt->disposed) co_return;
    Task<void> index = rt->teamSearch.index(filter.queryState, std::move(rows), std::move(written.payloads));
    co_await std::move(index);
}

// One changed conversation written through to the window cache, then to the search entries.
Task<void> cacheUpsert(Rt rt, TeamInboxQueryState query, InboxConversationLocal row,
                       std::optional<TeamInboxHeldRange> window) {
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    Task<TeamInboxCacheWriteResult> write = cache->upsertConversation(query, row, std::move(window));
    co_await std::move(write);
    Task<void> upsert = rt->teamSearch.upsert(std::move(query), std::move(row));
    co_await std::move(upsert);
}

// A conversation taken out of the window cache, then out of the search entries.
Task<void> cacheRemove(Rt rt, TeamInboxQueryState query, QString conversationId) {
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    Task<TeamInboxCacheWriteResult> write = cache->removeConversation(query, conversationId);
    co_await std::move(write);
    Task<void> remove = rt->teamSearch.remove(std::move(query), std::move(conversationId));
    co_await std::move(remove);
}

// The gathered writes of a delta page made: per query, the removals, then the stored rows in one
// batch (the last touched first, as one write per row would leave them) and their search entries.
Task<void> flushDeltaCacheWrites(Rt rt, QList<InboxDeltaCacheWrites::Query> queries) {
    for (const InboxDeltaCacheWrites::Query &query : std::as_const(queries)) {
        if (rt->disposed) co_return;
        QList<InboxConversationLocal> rows;
        for (qsizetype i = query.order.size() - 1; i >= 0; --i) {
            const std::optional<InboxConversationLocal> &row = query.rows[query.order[i]];
            if (row) {
                rows.append(*row);
                continue;
            }
            Task<void> removal = cacheRemove(rt, query.state, query.order[i]);
            co_await std::move(removal);
        }
        if (rows.isEmpty()) continue;
        std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
        Task<TeamInboxCacheWriteResult> write = cache->persistBatch(query.state, rows);
        TeamInboxCacheWriteResult written = co_await std::move(write);
        if (!written.changed || rt->disposed) continue;
        Task<void> index = rt->teamSearch.index(query.state, std::move(rows), std::move(written.payloads));
        co_await std::move(index);
    }
}

Task<void> recordSlice(Rt rt, InboxSyncFilter filter, KavelinResolvedRange range, bool loaded) {
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    TeamInboxWindowCache::ManifestStateChanges changes;
    const TeamInboxHeldTime now = TeamInboxHeldTime::utc(rt->clock.now());
    if (loaded) changes.lastHydratedAt = now;
    changes.lastUpdatedAt = now;
    changes.sliceRange = TeamInboxHeldRange{TeamInboxHeldTime::utc(range.start), TeamInboxHeldTime::utc(range.end)};
    changes.sliceLoaded = loaded;
    changes.sliceComplete = loaded;
    co_await cache->updateManifestState(filter.queryState, TeamInboxHeldTime::utc(filter.anchor), changes);
}

} // namespace kavelin::message::inbox_sync_engine
