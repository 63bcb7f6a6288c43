#include "inbox_sync/inbox_sync_engine.h"

// Seeding a window from its siblings and its cache, and the start-up conversation.

namespace kavelin::message::inbox_sync_engine {

// ---- seeding ----

std::shared_ptr<SupportInboxWindowState> ensureWindow(const Rt &rt, const QString &key, const InboxSyncFilter &filter,
                                                      const std::optional<TeamInboxWindowManifest> &manifest, bool forceReset) {
    std::shared_ptr<SupportInboxWindowState> held = rt->windowOf(key);
    const bool stale = rt->windowGenerations.contains(key) && rt->windowGenerations.value(key) != filter.generation;
    if (!forceReset && held && held->dateFilter().key == filter.dateFilter.key && !stale) return held;
    auto window = std::make_shared<SupportInboxWindowState>(filter.anchor, filter.dateFilter, rt->clock);
    rt->windows.insert(key, window);
    rt->hydratingKeys.remove(key);
    rt->windowGenerations.insert(key, filter.generation);
    if (manifest && !forceReset) {
        QList<KavelinResolvedRange> loaded;
        for (const TeamInboxWindowSliceManifest &slice : manifest->slices())
            if (slice.loaded && slice.complete) loaded.append({slice.rangeStart.instant, slice.rangeEnd.instant});
        if (!loaded.isEmpty()) window->seedLoadedSlices(loaded);
        if (manifest->loadedFrom()) window->seedCoverageFrom(manifest->loadedFrom()->instant);
    }
    return window;
}

std::optional<SupportSiblingSeed> siblingSeed(const Rt &rt, const InboxSyncFilter &filter, const QString &key) {
    QHash<QString, InboxConversationLocal> byId;
    std::optional<Instant> best;
    QString source = QStringLiteral("sibling_visible");
    int mostNew = 0;
    for (const QString &otherKey : std::as_const(rt->filterOrder)) {
        if (otherKey == key) continue;
        const std::optional<InboxSyncFilter> other = rt->filterOf(otherKey);
        if (!other || !inboxSyncSameSupportView(*other, filter)) continue;
        const QList<InboxConversationLocal> rows = rt->webCache.value(otherKey);
        if (rows.isEmpty()) continue;
        if (const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(otherKey)) {
            const Instant from = window->loadedFrom();
            if (from < window->range().end) {
                const Instant bounded = std::clamp(from, filter.range.start, filter.range.end);
                if (bounded < filter.range.end && (!best || bounded < *best)) best = bounded;
            }
        }
        int added = 0;
        for (const InboxConversationLocal &row : rows) {
            if (!inboxSyncPassesFilter(row, filter, filter.range)) continue;
            const auto it = byId.constFind(row.fields().id);
            if (it == byId.constEnd()) {
                byId.insert(row.fields().id, row);
                ++added;
            } else if (compareInboxConversationFreshness(row, *it) < 0) {
                byId.insert(row.fields().id, row);
            }
        }
        if (added > mostNew) {
            mostNew = added;
            source = other->dateFilter.key;
        }
    }
    if (byId.isEmpty()) return std::nullopt;
    QList<InboxConversationLocal> rows = byId.values();
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return compareInboxConversationStableDesc(a, b) < 0; });
    const Instant oldest = std::clamp(rows.last().fields().lastTime.value_or(Instant()), filter.range.start, filter.range.end);
    if (!best || oldest < *best) best = oldest;
    if (!best) return std::nullopt;
    return SupportSiblingSeed{rows, *best, source};
}

std::optional<SupportSiblingSeed> seedFromVisibleSiblings(const Rt &rt, const InboxSyncFilter &filter, const QString &key) {
    std::optional<SupportSiblingSeed> seed = siblingSeed(rt, filter, key);
    if (!seed) return seed;
    const bool replace = rt->webCache.value(key).isEmpty();
    mergeAndEmit(rt, key, seed->rows, filter.generation, replace);
    markCached(rt, key, int(rt->webCache.value(key).size()), true);
    debuglog::write(kSyncTag, QStringLiteral("preset_reuse"),
                    {{QStringLiteral("source"), seed->sourcePreset},
                     {QStringLiteral("target"), filter.dateFilter.key},
                     {QStringLiteral("reused"), QString::number(seed->rows.size())}});
    return seed;
}

Task<QList<InboxConversationLocal>> hydrateCachedIdentity(Rt rt, QList<InboxConversationLocal> rows) {
    if (rows.isEmpty()) co_return rows;
    std::vector<Json> maps;
    maps.reserve(rows.size());
    for (const InboxConversationLocal &row : rows) maps.push_back(TeamInboxWindowCache::serializeConversation(row));
    const std::vector<Json> hydrated = co_await rt->remote.hydrateProfileIdentityRows(std::move(maps));
    if (hydrated.empty()) co_return rows;
    QList<InboxConversationLocal> out;
    out.reserve(qsizetype(hydrated.size()));
    const Instant now = rt->clock.now();
    for (qsizetype i = 0; i < qsizetype(hydrated.size()); ++i) {
        try {
            out.append(InboxConversationLocal::fromMap(hydrated[size_t(i)], QStringLiteral("teamSupport"), now));
        } catch (const InboxConversationRowError &) {
            if (i < rows.size()) out.append(rows[i]);
        }
    }
    co_return out;
}

// Emits the restored rows (the first 256) in one publication while the window's read is still
// this one and no remote page of it answered: the list takes its first page from that very
// publication instead of a ladder of batches each waiting for the next event-loop pass (slow
// under load). Merging a few hundred rows into the window is cheap; the painting is the list's.
bool emitRestoredRows(const Rt &rt, const QString &key, qint64 generation, QList<InboxConversationLocal> rows) {
    if (!rt->isCurrent(key, generation) || remoteReadIsAuthoritative(rt, key, generation)) return false;
    if (rows.size() > kTeamInboxProgressiveRestoreMaxRows) rows.resize(kTeamInboxProgressiveRestoreMaxRows);
    mergeAndEmit(rt, key, rows, generation, !rt->webCache.contains(key));
    return true;
}

// The identity the backend knows now of the restored rows: written back to the cache (whose
// write indexes them for the local search) and emitted again when it changed a row.
Task<void> hydrateRestoredRows(Rt rt, QString key, InboxSyncFilter filter, QList<InboxConversationLocal> restored,
                               qint64 epoch) {
    const QList<InboxConversationLocal> hydrated = co_await hydrateCachedIdentity(rt, restored);
    if (!rt->isCurrent(key, filter.generation) || hydrated.isEmpty()) co_return;
    persistRows(rt, filter, hydrated, filter.range);
    if (remoteReadIsAuthoritative(rt, key, filter.generation) || rt->localMutationEpoch.value(key, 0) != epoch) co_return;
    bool changed = hydrated.size() != restored.size();
    for (qsizetype i = 0; !changed && i < hydrated.size(); ++i) changed = !(hydrated[i].fields() == restored[i].fields());
    if (changed) mergeAndEmit(rt, key, hydrated, filter.generation, false);
}

// The window as the window cache holds it, emitted in one publication unless a remote page of
// the same generation already answered or a local change came meanwhile. The cached rows go out as
// they were cached (their identity was hydrated then): the list paints them without waiting
// for the backend, whose identity of them follows in the background.
Task<void> restoreCache(Rt rt, QString key) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter) co_return;
    const qint64 epoch = rt->localMutationEpoch.value(key, 0);
    const qint64 generation = filter->generation;
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    const qint64 readStarted = rt->clock.monotonicMicros();
    const TeamInboxCacheReadResult result = co_await cache->restore(filter->queryState);
    if (!rt->isCurrent(key, generation)) co_return;
    const qint64 readMs = (rt->clock.monotonicMicros() - readStarted) / 1000;
    std::optional<Instant> cacheUpdatedAt;
    if (!result.rows.isEmpty()) cacheUpdatedAt = result.manifest.lastUpdatedAt().instant;
    rt->replaySnapshots.insert(key, std::make_shared<TeamInboxCacheReadResult>(result));
    {
        InboxSyncStatusController::CacheRead read;
        read.rowCount = int(result.rows.size());
        read.durationMs = readMs;
        read.exactIndexed = result.exactIndexedCount;
        read.exactPending = result.exactPendingCount;
        read.replayComplete = result.exactReplayComplete;
        read.replayCursor = result.exactReplayCursor;
        read.exactRestored = result.exactRestoredCount;
        if (result.replayCheckpointAt.instant.micros() != 0) read.checkpointAt = result.replayCheckpointAt.instant;
        if (!result.replayOrigin.isEmpty()) read.origin = result.replayOrigin;
        read.targetCount = result.replayTargetCount;
        read.siblingSeeded = result.siblingSeededCount;
        read.cacheUpdatedAt = cacheUpdatedAt;
        rt->statusController.markSupportCacheRead(key, read);
    }
    // The rows go out first (a local change since the read began wins over them); their search
    // index follows, so the list never waits for it.
    const bool indexRows = !result.rows.isEmpty() && !remoteReadIsAuthoritative(rt, key, generation);
    const bool emitNow = indexRows && rt->localMutationEpoch.value(key, 0) == epoch &&
                         emitRestoredRows(rt, key, generation, result.rows);
    if (emitNow) {
        // All the cache held is out: the list may show it before the backend answers.
        rt->restoreSettledGeneration.insert(key, generation);
        rt->statusController.markSupportCached(
            key, rt->webCache.contains(key) ? int(rt->webCache.value(key).size()) : int(result.rows.size()), cacheUpdatedAt);
    }
    if (indexRows) {
        Task<void> index = rt->teamSearch.index(filter->queryState, result.rows.mid(0, kRestoreSearchIndexLimit));
        co_await std::move(index);
        if (!rt->isCurrent(key, generation)) co_return;
    }
    ensureWindow(rt, key, *filter, result.manifest, false);
    if (!hydrationSatisfied(rt, key)) {
        const bool nothing = result.rows.isEmpty() && rt->webCache.value(key).isEmpty() &&
                             supportInboxStatusIsBlacklist(filter->statusFilter);
        if (!nothing) requestBackgroundHydration(rt, key, QStringLiteral("cache_restore_miss_or_partial"));
    }
    if (!result.rows.isEmpty()) {
        Task<void> identity = hydrateRestoredRows(rt, key, *filter, result.rows, epoch);
        Q_UNUSED(identity);
    }
}

// Whether the window shows a channel that its query's cache scope leaves out.
bool cacheScopeMissesChannels(const InboxSyncFilter &filter) {
    static const QStringList channels{QStringLiteral("webvisitor"), QStringLiteral("whatsapp"), QStringLiteral("messenger"),
                                      QStringLiteral("members")};
    return std::any_of(channels.cbegin(), channels.cend(), [&](const QString &channel) {
        return inboxSyncChannelMatchesFilter(filter.channel, channel) &&
               !TeamInboxManifestEdits::channelMatchesScope(filter.queryState.scope(), channel);
    });
}

// ---- the start-up conversation ----

// The conversation the agent last had open under the filter's view: its own stored view state,
// else the actor's last active one when it was on the same channel.
Task<std::optional<QString>> preferredConversationIdFor(Rt rt, InboxSyncFilter filter) {
    auto idOf = [](const TeamInboxViewState &view) -> std::optional<QString> {
        const QString id = view.lastOpenedConversationId.value_or(view.selectedConversationId.value_or(QString())).trimmed();
        if (id.isEmpty()) return std::nullopt;
        return id;
    };
    Task<std::optional<TeamInboxViewState>> own = rt->viewStates.load(filter.queryState);
    const std::optional<TeamInboxViewState> view = co_await std::move(own);
    if (view)
        if (std::optional<QString> id = idOf(*view)) co_return id;
    Task<std::optional<TeamInboxLastState>> lastActive = rt->viewStates.loadLastActive(rt->clock.now());
    const std::optional<TeamInboxLastState> last = co_await std::move(lastActive);
    if (!last || inboxSyncNormalizeChannel(last->view.lastOpenedChannel) != inboxSyncNormalizeChannel(filter.channel))
        co_return std::nullopt;
    co_return idOf(last->view);
}

// One row with its identity read again when the identity read gives one.
Task<InboxConversationLocal> hydratedCopy(Rt rt, InboxConversationLocal row) {
    QList<InboxConversationLocal> one{row};
    const QList<InboxConversationLocal> hydrated = co_await hydrateCachedIdentity(rt, std::move(one));
    co_return hydrated.isEmpty() ? row : hydrated.first();
}

// The budget of a single-row look-up in the window cache: 450 ms, 512 KiB, 160 ms, 1.8 s, 240 rows.
CacheLoadBudget localLookupBudget() {
    CacheLoadBudget budget;
    budget.readTimeoutMicros = 450'000;
    budget.maxBytes = 524'288;
    budget.decodeBudgetMicros = 160'000;
    budget.wallBudgetMicros = 1'800'000;
    budget.rowBudget = 240;
    return budget;
}

// The view's newest cached rows (at most 160), identities read again.
Task<QList<InboxConversationLocal>> restoreViewRows(Rt rt, InboxSyncFilter filter) {
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    const std::optional<CacheLoadBudget> budget = localLookupBudget();
    const std::optional<int> limit = 160;
    const std::optional<KavelinResolvedRange> range = filter.range;
    Task<TeamInboxCacheReadResult> read = cache->restore(filter.queryState, budget, limit, range);
    const TeamInboxCacheReadResult result = co_await std::move(read);
    QList<InboxConversationLocal> rows = co_await hydrateCachedIdentity(rt, result.rows);
    co_return rows;
}

// One cached conversation of the view: its own record when it passes the filter, else the first
// row of that id a restore of the view gives.
Task<std::optional<InboxConversationLocal>> restoreConversationFromLocalCache(Rt rt, InboxSyncFilter filter, QString id) {
    id = id.trimmed();
    if (id.isEmpty()) co_return std::nullopt;
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    Task<std::optional<InboxConversationLocal>> read = cache->readEntity(filter.queryState, id);
    const std::optional<InboxConversationLocal> entity = co_await std::move(read);
    if (entity) {
        const InboxConversationLocal row = co_await hydratedCopy(rt, *entity);
        if (inboxSyncPassesFilter(row, filter, filter.range)) co_return InboxConversationLocal(row.fields());
    }
    const QList<InboxConversationLocal> rows = co_await restoreViewRows(rt, filter);
    for (const InboxConversationLocal &row : rows)
        if (row.fields().id == id && inboxSyncPassesFilter(row, filter, filter.range)) co_return InboxConversationLocal(row.fields());
    co_return std::nullopt;
}

Task<std::optional<InboxConversationLocal>> restoreNewestConversationFromLocalCache(Rt rt, InboxSyncFilter filter) {
    const QList<InboxConversationLocal> rows = co_await restoreViewRows(rt, filter);
    if (rows.isEmpty()) co_return std::nullopt;
    co_return InboxConversationLocal(rows.first().fields());
}

// The first row one of the local sources gives for an empty window: the preferred conversation
// (held in memory, else cached), the view's newest cached row, the visible siblings' first row,
// the window's own first row. A copy.
Task<std::optional<InboxConversationLocal>> startupConversationFromLocalSources(Rt rt, InboxSyncFilter filter, QString key) {
    const std::optional<QString> preferred = co_await preferredConversationIdFor(rt, filter);
    if (preferred) {
        const QList<InboxConversationLocal> held = lookupConversations(rt, *preferred, QString(), InboxSource::teamSupport);
        if (!held.isEmpty()) {
            const InboxConversationLocal row = co_await hydratedCopy(rt, held.first());
            if (inboxSyncPassesFilter(row, filter, filter.range)) co_return InboxConversationLocal(row.fields());
        }
        std::optional<InboxConversationLocal> cached = co_await restoreConversationFromLocalCache(rt, filter, *preferred);
        if (cached) co_return cached;
    }
    std::optional<InboxConversationLocal> newest = co_await restoreNewestConversationFromLocalCache(rt, filter);
    if (newest) co_return newest;
    if (const std::optional<SupportSiblingSeed> seed = siblingSeed(rt, filter, key); seed && !seed->rows.isEmpty()) {
        const InboxConversationLocal row = co_await hydratedCopy(rt, seed->rows.first());
        co_return InboxConversationLocal(row.fields());
    }
    const QList<InboxConversationLocal> own = rt->webCache.value(key);
    if (!own.isEmpty()) {
        const InboxConversationLocal row = co_await hydratedCopy(rt, own.first());
        co_return InboxConversationLocal(row.fields());
    }
    co_return std::nullopt;
}

// Waits for `work` at most `micros`; true when it ended in time. The work goes on either way.
Task<bool> awaitAtMost(Rt rt, SharedCompletion<void> done, qint64 micros) {
    SharedCompletion<void> gate;
    auto timedOut = std::make_shared<bool>(false);
    Timer timer = rt->clock.singleShot(micros, [gate, timedOut]() mutable {
        *timedOut = true;
        gate.complete();
    });
    auto relay = [](SharedCompletion<void> from, SharedCompletion<void> to) -> Task<void> {
        try {
            co_await from;
        } catch (...) {
        }
        to.complete();
    };
    relay(done, gate);
    co_await gate;
    co_return !*timedOut;
}

Task<void> settleRestore(Rt rt, QString key, SharedCompletion<void> done) {
    try {
        co_await restoreCache(rt, key);
    } catch (...) {
        debuglog::write(QStringLiteral("[KavelinCache]"), QStringLiteral("local restore failed"), {{QStringLiteral("key"), key}});
    }
    done.complete();
}

Task<SupportWindowCacheState> prepareCacheState(Rt rt, std::optional<TeamInboxWindowManifest> manifest,
                                                InboxSyncFilter filter, bool forceReset, QString key,
                                                std::shared_ptr<SupportInboxWindowState> window) {
    if (!forceReset && rt->restoreAttemptedGeneration.value(key, -1) != filter.generation) {
        rt->restoreAttemptedGeneration.insert(key, filter.generation);
        SharedCompletion<void> done;
        settleRestore(rt, key, done);
        const bool inTime = co_await awaitAtMost(rt, done, kRestoreWaitMicros);
        if (!inTime)
            debuglog::writeLine(QStringLiteral("[KavelinCache] local restore timeout -> continue with remote keyset key=") + key);
        if (rt->disposed) co_return SupportWindowCacheState{};
        // The restore may have made a new window state from the manifest it read.
        window = ensureWindow(rt, key, filter, std::nullopt, false);
    }
    const std::shared_ptr<TeamInboxCacheReadResult> snapshot = rt->replaySnapshots.value(key);
    const std::optional<TeamInboxWindowManifest> judged = snapshot ? std::optional(snapshot->manifest) : manifest;
    if (!forceReset) {
        if (const std::optional<SupportSiblingSeed> seed = siblingSeed(rt, filter, key)) window->seedCoverageFrom(seed->coverageStart);
    }
    const KavelinResolvedRange initial = window->initialRange();
    const bool hasRows = (snapshot && snapshot->exactRestoredCount >= 1) || !rt->webCache.value(key).isEmpty();
    const int pending = snapshot ? snapshot->exactPendingCount : 0;
    const bool replayComplete = snapshot ? snapshot->exactReplayComplete : false;
    SupportWindowCacheState state;
    state.canReuseInitialSlice = hasRows && SupportInboxWindowReuseProbe::canReuseInitialSlice(replayComplete, initial, judged, *window);
    // The cache keeps no row of a channel its scope leaves out (Messenger under "all"): until
    // this engine read the window once, its cached first slice is no complete one.
    const std::optional<SupportSyncStatus> readBefore = rt->statuses.status(key);
    if (cacheScopeMissesChannels(filter) && !(readBefore && readBefore->lastRemoteReadAt)) state.canReuseInitialSlice = false;
    const std::optional<SupportSyncStatus> status = rt->statuses.status(key);
    state.hasCache = hasRows || pending > 0 || (status && status->hasCache);
    if (!forceReset && manifest) {
        const TeamInboxRuntimeSettings settings = co_await settingsOf(rt);
        state.fresh = rt->clock.now().microsSince(manifest->lastUpdatedAt().instant) <= settings.listStaleAfter();
    }
    if (!forceReset && !hasRows) {
        const std::optional<InboxConversationLocal> startup = co_await startupConversationFromLocalSources(rt, filter, key);
        if (rt->disposed) co_return SupportWindowCacheState{};
        if (startup) {
            const QString channel = startup->fields().channel;
            Task<InboxMutationSummary> seed =
                applyPatchInternal(rt, *startup, channel, true, QStringLiteral("support_window_local_startup_seed"));
            co_await std::move(seed);
            if (rt->isCurrent(key, filter.generation)) rt->statusController.markSupportSiblingSeeded(key, filter.generation);
            state.hasCache = true;
        }
    }
    if (trustedTotal(rt, key).value_or(0) > 0 && rt->visibleCount(key) < 1) {
        state.fresh = false;
        state.hasCache = hasRows;
        state.canReuseInitialSlice = false;
    }
    state.localReplayPendingCount = pending;
    co_return state;
}

} // namespace kavelin::message::inbox_sync_engine
