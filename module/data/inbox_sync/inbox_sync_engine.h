#pragma once

// The inbox sync engine's own parts: what its sections share (the runtime, the drain's records,
// and every section's operations). Only the engine's files include it.

#include "inbox_sync/inbox_sync_service.h"

#include "inbox_sync/inbox_delta_policy.h"
#include "inbox_sync/inbox_engine_counts.h"
#include "inbox_sync/inbox_refresh_queue.h"
#include "inbox_sync/inbox_sync_lookup.h"
#include "inbox_sync/personal_inbox_sync.h"

#include "cache/actor_cache_key.h"
#include "cache/memory_cache_store.h"
#include "errors/error_sanitizer.h"
#include "support_inbox/support_inbox_by_id.h"
#include "support_inbox/support_inbox_counts.h"
#include "support_inbox/support_inbox_remote.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "support_inbox/support_inbox_window_state.h"
#include "support_inbox/support_remote_updated_since.h"
#include "inbox_sync/inbox_sync_lookup.h"
#include "inbox_sync/inbox_sync_rows.h"
#include "inbox_sync/inbox_sync_window_index.h"
#include "inbox_sync/support_sync_status_controller.h"
#include "inbox_sync/support_window_reuse.h"
#include "chat_rules/support_inbox_conversation_local_mapping.h"
#include "inbox_seed/team_inbox_bootstrap.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_local_search.h"
#include "team_inbox_cache/team_inbox_view_state.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "runtime/clock/clock_guard.h"
#include "runtime/async/shared_completion.h"
#include "outbox/outbox_unread_hold_service.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/session_user_source.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <list>
#include <tuple>

namespace kavelin::message {

namespace inbox_sync_engine {

inline const QString kSyncTag = QStringLiteral("[InboxSync]");
constexpr qint64 kFirstPaintMicros = seconds(6);
constexpr qint64 kRestoreWaitMicros = seconds(2);
constexpr int kRestoreSearchIndexLimit = 512;
constexpr qint64 kDeferredRetryMicros = seconds(8);
constexpr qint64 kSettingsReuseMicros = seconds(300);
constexpr int kPageGuard = 240;
constexpr int kSplitDepthGuard = 8;
constexpr int kMinBatch = 2;
constexpr int kMaxBatch = 1024;

// The engines of the composition root in charge (of none: the process's own list).
struct InboxSyncEngineRegistry {
    QList<InboxSyncService *> engines;
};

QList<InboxSyncService *> &unrootedSyncServiceInstances();

QList<InboxSyncService *> &syncServiceInstances();

// A held conversation marked unread by the first live engine, or on the backend when none lives.
Task<void> markHeldConversationUnread(std::function<Task<void>(QString)> direct, QString conversationId,
                                      std::optional<QString> channel);

QString syncRangeText(const KavelinResolvedRange &range);

// The drain's view of one read: which window, which generation, which range.
struct SupportDrainRequest {
    QString key;
    InboxSyncFilter filter;
    qint64 generation = 0;
    KavelinResolvedRange range;
    KavelinResolvedRange targetRange;
    int pageLimit = kMinBatch;
    bool replaceExisting = false;
    int splitDepth = 0;
    QString statusFilter;

    SupportDrainRequest withRange(KavelinResolvedRange next, int depth) const {
        SupportDrainRequest copy = *this;
        copy.range = next;
        copy.splitDepth = depth;
        copy.replaceExisting = false;
        return copy;
    }
};

struct SupportDrainResult {
    bool success = false;
    bool complete = false;
    QString stopReason;
    int pages = 0;
    std::optional<Instant> lastCursorTs;
    std::optional<QString> lastCursorConvId;
};

struct SupportPageResult {
    QList<InboxConversationLocal> rows;
    bool ok = false;
    bool exhausted = true;
    std::optional<Instant> nextCursorTs;
    std::optional<QString> nextCursorConvId;
    std::optional<services::SafeSupabaseFailure> failure;
};

struct SupportTransportController {
    qint64 generation = 0;
    QString runId;
    int batchSize = kMinBatch;
};

// The cache verdict of a window entry.
struct SupportWindowCacheState {
    bool hasCache = false;
    bool fresh = false;
    bool canReuseInitialSlice = false;
    int localReplayPendingCount = 0;
};

} // namespace inbox_sync_engine

using namespace inbox_sync_engine;

// A local patch no loaded window could take yet.
struct PendingConversationPatch {
    InboxConversationLocal conversation;
    QString channelHint; // normalised; empty: any channel
    QString reason;
    Instant queuedAt;
};

inline SharedCompletion<void> completedFetchTail() {
    SharedCompletion<void> done;
    done.complete();
    return done;
}

// Everything the engine holds; shared with its running work so a continuation that outlives
// the engine finds it disposed instead of freed.
struct InboxSyncRuntime {
    // The root's clock may end while work of the engine is under way: everything here reads
    // time through this guard, which outlives none of it.
    ClockGuard clock;
    SupportInboxRemote remote;
    SafeCacheChunkLoader loader;
    std::shared_ptr<TeamInboxWindowCache> teamCache;
    // The search entries and the list view states: each over a new store of its own, in memory.
    cache::MemoryCacheStore searchStore;
    TeamInboxLocalSearch teamSearch;
    cache::MemoryCacheStore viewStateCache;
    TeamInboxViewStateStore viewStates;
    std::function<std::optional<QString>()> userId;
    std::function<QString()> actorKey;
    std::function<Task<bool>(QString)> hasBlockingGuardHold;
    std::function<void(const QString &)> suppressAutoRead;
    std::function<Task<std::optional<InboxConversationLocal>>(QString)> fetchPersonalConversation;
    SupportSyncStatusBoard statuses;
    InboxSyncStatusController statusController;
    // The personal inbox: its reads and its list cache, over a store of the engine's own.
    PersonalInboxRemote personalRemote;
    // The member bridge's last first-page read of each window, for the generation it was made in.
    struct MemberBridgeRead {
        qint64 generation = 0;
        PersonalMemberBridgeRead read;
    };
    QHash<QString, MemberBridgeRead> memberBridgeReads;
    cache::MemoryCacheStore personalStore;
    PersonalInboxConversationCache personalCache;
    bool disposed = false;

    std::optional<TeamInboxRuntimeSettings> settings;
    std::optional<qint64> settingsFetchedAt;
    QHash<QString, int> metrics;

    QStringList filterOrder;
    QHash<QString, InboxSyncFilter> filters; // changed through setFilter only
    quint64 filterRevision = 0;
    struct VisibleCount {
        QList<InboxConversationLocal> rows;
        quint64 filterRevision = 0;
        int count = 0;
        // Whether each of `rows` passes, by the address of its fields: `rows` holds them, so an
        // address seen again in a later list is the same unchanged row.
        QHash<const InboxConversationLocalFields *, bool> passes;
    };
    mutable QHash<QString, VisibleCount> visibleCounts;
    // Per key, the list whose rows the refresh queue last recorded as shown, for the viewer key
    // it recorded them under, and the addresses of those rows' fields (the list keeps them).
    struct RecordedRows {
        QList<InboxConversationLocal> rows;
        QString viewerPrefix;
        const InboxRefreshQueue *queue = nullptr;
        QSet<const InboxConversationLocalFields *> fields;
    };
    QHash<QString, RecordedRows> recordedRows;
    QHash<QString, qint64> generations;
    QHash<QString, QList<InboxConversationLocal>> webCache; // changed through storeWindow and dropWindow
    // Each window's revision, counted at every change of its list from one counter (a key dropped
    // and shown again never repeats one), and its id index, which answers for one revision.
    QHash<QString, quint64> webRevisions;
    quint64 webRevisionCounter = 0;
    QHash<QString, InboxSyncWindowIndex> windowIndexes;
    QSet<QString> bootstrappedKeys;
    QHash<QString, std::shared_ptr<SupportInboxWindowState>> windows;
    QHash<QString, qint64> windowGenerations;
    QSet<QString> hydratingKeys;
    QSet<QString> requestsInFlight;
    QSet<QString> initialFlights;
    QSet<QString> pendingKicks;
    QHash<QString, int> deltaFlights; // the deltas running per key
    QHash<QString, std::shared_ptr<SupportTransportController>> transports;
    QHash<QString, qint64> restoreAttemptedGeneration;
    QHash<QString, qint64> restoreSettledGeneration; // the generation whose restore emitted all the cache held
    QHash<QString, std::shared_ptr<TeamInboxCacheReadResult>> replaySnapshots;
    QHash<QString, qint64> localMutationEpoch;
    std::list<Timer> retryTimers;

    std::function<void(const QString &, const QList<InboxConversationLocal> &)> windowListener;

    // Local patches waiting for a window (oldest first, at most 300), and whether a replay runs.
    QList<PendingConversationPatch> pendingPatches;
    bool pendingPatchFlushRunning = false;
    // Single-conversation reads: the latest attempt per id, the retries waiting and their timer,
    // the end of the last read on the serial chain.
    QHash<QString, qint64> fetchTokens;
    QHash<QString, SupportConversationRetryState> retryStates;
    qint64 retryOrder = 0;
    Timer retryTimer;
    bool retryRunning = false;
    SharedCompletion<void> fetchTail = completedFetchTail();
    // Refresh requests of conversations no window could patch (made by the service, which
    // hands it the runtime's own operations), and when each support window's counts were last
    // asked for after one.
    std::unique_ptr<InboxRefreshQueue> refreshQueue;
    QHash<QString, Instant> lastRealtimeCountsReconcileAt;
    // The support counters: one pending read per request key, started 750 ms after its first
    // caller, shared by every caller meanwhile.
    SupportInboxCountsService countsService;
    QHash<QString, SharedCompletion<std::optional<SupportInboxCountsResult>>> countsInFlight;
    QHash<QString, std::shared_ptr<Timer>> countsTimers;

    InboxSyncRuntime(const InboxSyncService::Options &options, Clock &c)
        : clock(c), remote(options.client, &clock), loader(clock), teamCache(options.windowCache), searchStore(clock),
          teamSearch(searchStore), viewStateCache(clock),
          viewStates(viewStateCache, options.actorKey),
          userId(options.userId),
          actorKey(options.actorKey), hasBlockingGuardHold(options.hasBlockingGuardHold),
          suppressAutoRead(options.suppressAutoRead),
          fetchPersonalConversation(options.fetchPersonalConversation), statuses(clock),
          statusController(statusContext()),
          personalRemote([client = options.client] { return client; }, clock), personalStore(clock),
          personalCache(personalStore, clock, [this] { return actorKey(); }), countsService(options.client, &clock) {
        if (!fetchPersonalConversation)
            fetchPersonalConversation = [this](QString id) { return personalRemote.fetchConversation(std::move(id)); };
        if (!teamCache)
            teamCache = std::make_shared<TeamInboxWindowCache>(std::make_unique<cache::MemoryCacheStore>(clock), loader, clock);
        if (!userId) {
            userId = []() -> std::optional<QString> {
                try {
                    return services::SessionUserSource::shared().currentUserId();
                } catch (...) {
                    return std::nullopt;
                }
            };
        }
        if (!actorKey) actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
    }

    InboxSyncStatusController::Context statusContext() {
        InboxSyncStatusController::Context context;
        context.board = &statuses;
        context.clock = &clock;
        context.filterFor = [this](const QString &key) { return filterOf(key); };
        context.visibleRows = [this](const QString &key) -> std::optional<int> {
            if (!webCache.contains(key)) return std::nullopt;
            return visibleCount(key);
        };
        context.clearTransport = [this](const QString &key, qint64 generation, const QString &runId) {
            const std::shared_ptr<SupportTransportController> transport = transports.value(key);
            if (transport && transport->generation == generation && transport->runId == runId) transports.remove(key);
        };
        return context;
    }

    QString viewerKey() const { return inboxSyncViewerKey(userId()); }
    bool isCurrent(const QString &key, qint64 generation) const {
        return !disposed && generations.value(key, -1) == generation;
    }
    void bump(const QString &name) { metrics[name] += 1; }
    std::optional<InboxSyncFilter> filterOf(const QString &key) const {
        const auto it = filters.constFind(key);
        if (it == filters.constEnd()) return std::nullopt;
        return *it;
    }
    std::shared_ptr<SupportInboxWindowState> windowOf(const QString &key) const { return windows.value(key); }
    quint64 windowRevision(const QString &key) const { return webRevisions.value(key, 0); }
    // The key's list changed (replaced, edited in place or dropped): its new revision.
    quint64 windowChanged(const QString &key) {
        const quint64 revision = ++webRevisionCounter;
        webRevisions.insert(key, revision);
        return revision;
    }
    quint64 storeWindow(const QString &key, QList<InboxConversationLocal> rows) {
        webCache.insert(key, std::move(rows));
        return windowChanged(key);
    }
    void dropWindow(const QString &key) {
        webCache.remove(key);
        windowChanged(key);
    }
    // The rows that pass the key's filter; all of them when none does (a count, not a copy).
    // A drain asks several times a page over the whole window: the count is kept beside the
    // list it was made of (a shared copy, so the same data is the same rows) and the filter's
    // revision, and a page's new list tests only the rows the last list did not hold.
    int visibleCount(const QString &key) const {
        const auto rows = webCache.constFind(key);
        if (rows == webCache.constEnd() || rows->isEmpty()) return 0;
        const auto filter = filters.constFind(key);
        if (filter == filters.constEnd() || !filter->isSupport()) return int(rows->size());
        // A week filter resolves its week through the zone settings each time: never kept.
        if (filter->weekOffset) {
            const auto passing = std::count_if(rows->cbegin(), rows->cend(),
                                               [&](const InboxConversationLocal &row) { return inboxSyncPassesFilter(row, *filter); });
            return int(passing > 0 ? passing : rows->size());
        }
        const auto kept = visibleCounts.find(key);
        const bool current = kept != visibleCounts.end() && kept->filterRevision == filterRevision;
        if (current && kept->rows.constData() == rows->constData() && kept->rows.size() == rows->size()) return kept->count;
        VisibleCount next{*rows, filterRevision, 0, {}};
        next.passes.reserve(rows->size());
        qsizetype passing = 0;
        for (const InboxConversationLocal &row : *rows) {
            const InboxConversationLocalFields *fields = &row.fields();
            std::optional<bool> passes;
            if (current)
                if (const auto known = kept->passes.constFind(fields); known != kept->passes.constEnd()) passes = *known;
            if (!passes) passes = inboxSyncPassesFilter(row, *filter);
            next.passes.insert(fields, *passes);
            if (*passes) ++passing;
        }
        next.count = int(passing > 0 ? passing : rows->size());
        const int count = next.count;
        visibleCounts.insert(key, std::move(next));
        return count;
    }
    void setFilter(const QString &key, const InboxSyncFilter &filter) {
        filters.insert(key, filter);
        ++filterRevision;
    }
    // No row visible: exactly when the key shows no row at all (a filter no row passes shows them all).
    bool showsNoRow(const QString &key) const { return webCache.value(key).isEmpty(); }
    bool hasRealRemoteFlight(const QString &key) const {
        if (requestsInFlight.contains(key)) return true;
        const QString prefix = key + QStringLiteral("::gen:");
        return std::any_of(initialFlights.cbegin(), initialFlights.cend(), [&](const QString &t) { return t.startsWith(prefix); });
    }
};

namespace inbox_sync_engine {

using Rt = std::shared_ptr<InboxSyncRuntime>;

// The rows of the windows of other presets of the same view that fit this one, with the start
// of what they cover; none without rows.
struct SupportSiblingSeed {
    QList<InboxConversationLocal> rows;
    Instant coverageStart;
    QString sourcePreset;
};

struct OutboundEdit {
    QString type;
    QString preview;
    std::optional<qint64> durationMs;
};

struct CountsArgs {
    QString assignment = QStringLiteral("all");
    QString channel = QStringLiteral("all");
    SupportInboxDateFilter dateFilter;
    std::optional<QStringList> labelIds;
    std::optional<QString> statusFilter;
    std::optional<Instant> anchor;
    std::optional<int> weekOffset;
};

Task<void> flushPendingConversationPatches(Rt rt, QString key);
QList<InboxConversationLocal> lookupConversations(const Rt &rt, const QString &id, const QString &channelHint,
                                                  std::optional<InboxSource> preferredSource);
// `deferred`: the window-cache writes are gathered there instead of made at once.
Task<InboxMutationSummary> applyPatchInternal(Rt rt, InboxConversationLocal row, std::optional<QString> channelHint,
                                              bool queueWhenInactive, QString reason,
                                              InboxDeltaCacheWrites *deferred = nullptr);
Task<bool> refreshDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason);
Task<void> runSync(Rt rt, InboxSyncService::SyncArgs args);
// What the windows now show of the conversation, for the refresh queue's comparisons.
void recordRefreshWatermarks(const Rt &rt, const InboxConversationLocal &row);

// The window status the engine publishes: loading, success, error, cache and coverage.
QString debugRangeText(const KavelinResolvedRange &range);
QString coveragePlanText(const SupportInboxWindowState &window, const KavelinResolvedRange &target);
void markLoading(const Rt &rt, const QString &key, bool hasCache, std::optional<KavelinResolvedRange> segment = std::nullopt);
void markSuccess(const Rt &rt, const QString &key, int count, std::optional<KavelinResolvedRange> segment,
                 std::optional<QString> stopReason = std::nullopt, std::optional<int> totalCount = std::nullopt);
void markError(const Rt &rt, const QString &key, const services::SafeSupabaseFailure &failure);
void markCached(const Rt &rt, const QString &key, int count, bool siblingSeeded);
void markRemoteRead(const Rt &rt, const QString &key, int visible);
void markCoverage(const Rt &rt, const QString &key, const SupportInboxWindowState &window, const KavelinResolvedRange &target);
void beginRun(const Rt &rt, const QString &key, const InboxSyncFilter &filter, const KavelinResolvedRange &segment);
void trackProgress(const Rt &rt, const QString &key, int transported, int applied, int batch);
std::optional<int> trustedTotal(const Rt &rt, const QString &key);
bool emptyViewHasPositiveTotal(const Rt &rt, const QString &key);
bool remoteReadIsAuthoritative(const Rt &rt, const QString &key, qint64 generation);

// Publishing and merging window rows, the runtime settings, and the window-cache writes.
quint64 emitWeb(const Rt &rt, const QString &key, QList<InboxConversationLocal> rows);
void publishPatchedWindows(const Rt &rt, const QStringList &keys);
void recordShownRows(const Rt &rt, const QString &key, const QList<InboxConversationLocal> &rows);
void mergeAndEmit(const Rt &rt, const QString &key, const QList<InboxConversationLocal> &rows,
                  std::optional<qint64> generation, bool replace);
Task<TeamInboxRuntimeSettings> settingsOf(Rt rt);
Task<void> persistRows(Rt rt, InboxSyncFilter filter, QList<InboxConversationLocal> rows, KavelinResolvedRange range);
Task<void> cacheUpsert(Rt rt, TeamInboxQueryState query, InboxConversationLocal row,
                       std::optional<TeamInboxHeldRange> window = std::nullopt);
Task<void> cacheRemove(Rt rt, TeamInboxQueryState query, QString conversationId);
Task<void> flushDeltaCacheWrites(Rt rt, QList<InboxDeltaCacheWrites::Query> queries);
Task<void> recordSlice(Rt rt, InboxSyncFilter filter, KavelinResolvedRange range, bool loaded);

// One page of a support window read from the backend, the member bridge included.
QString pageStatusOf(const QString &status);
Task<QList<InboxConversationLocal>> bridgePersonalMembers(Rt rt, SupportDrainRequest request, int pageSize,
                                                          QList<InboxConversationLocal> rows);
Task<SupportPageResult> pullPage(Rt rt, SupportDrainRequest request, int pageSize, std::optional<Instant> cursorTs,
                                 std::optional<QString> cursorConvId);
QList<InboxConversationLocal> filterPageForRequest(const SupportDrainRequest &request, const QList<InboxConversationLocal> &rows);

// The keyset drain of one segment of a support window.
std::shared_ptr<SupportTransportController> transportFor(const Rt &rt, const QString &key, qint64 generation,
                                                         const QString &runId);
void clearTransport(const Rt &rt, const QString &key, std::optional<qint64> generation);
SupportDrainResult drainResult(bool success, QString reason, bool complete, int pages, std::optional<Instant> ts,
                               std::optional<QString> id);
Task<SupportDrainResult> drainBySubranges(Rt rt, SupportDrainRequest request);
KavelinResolvedRange unreadPartOf(const KavelinResolvedRange &range, const std::optional<Instant> &cursorTs);
Task<SupportDrainResult> recoverOrAbort(Rt rt, SupportDrainRequest request, int pages, std::optional<Instant> cursorTs,
                                        std::optional<QString> cursorConvId, QString abortReason, QString mode,
                                        QString recoveredReason);
Task<SupportDrainResult> handlePageFailure(Rt rt, SupportDrainRequest request, int pages, std::optional<Instant> cursorTs,
                                           std::optional<QString> cursorConvId, SupportPageResult page);
Task<SupportDrainResult> drainSegment(Rt rt, SupportDrainRequest request);

// The hydration loop that reads a support window segment by segment.
bool manualHistoryOnlyPreset(const InboxSyncFilter &filter);
bool initialWindowLoaded(const SupportInboxWindowState &window);
std::optional<KavelinResolvedRange> nextSegment(const Rt &, const SupportInboxWindowState &window,
                                                const InboxSyncFilter &filter, const QSet<QString> &excluded,
                                                bool includeDeferred);
bool hydrationSatisfied(const Rt &rt, const QString &key);
Task<void> flushPending(Rt rt, QString key, QString trigger);
void requestBackgroundHydration(const Rt &rt, const QString &key, const QString &trigger);
void scheduleDeferredRetry(const Rt &rt, const QString &key, std::optional<qint64> delay, qint64 generation,
                           const QString &reason);
std::optional<qint64> backoffFor(const SupportDrainResult &result);
Task<void> hydrateCore(Rt rt, QString key, InboxSyncFilter filter, qint64 generation);

// Seeding a window from its siblings and its cache, and the start-up conversation.
std::shared_ptr<SupportInboxWindowState> ensureWindow(const Rt &rt, const QString &key, const InboxSyncFilter &filter,
                                                      const std::optional<TeamInboxWindowManifest> &manifest, bool forceReset);
std::optional<SupportSiblingSeed> siblingSeed(const Rt &rt, const InboxSyncFilter &filter, const QString &key);
std::optional<SupportSiblingSeed> seedFromVisibleSiblings(const Rt &rt, const InboxSyncFilter &filter, const QString &key);
Task<QList<InboxConversationLocal>> hydrateCachedIdentity(Rt rt, QList<InboxConversationLocal> rows);
Task<void> restoreCache(Rt rt, QString key);
bool cacheScopeMissesChannels(const InboxSyncFilter &filter);
Task<std::optional<QString>> preferredConversationIdFor(Rt rt, InboxSyncFilter filter);
Task<InboxConversationLocal> hydratedCopy(Rt rt, InboxConversationLocal row);
CacheLoadBudget localLookupBudget();
Task<QList<InboxConversationLocal>> restoreViewRows(Rt rt, InboxSyncFilter filter);
Task<std::optional<InboxConversationLocal>> restoreConversationFromLocalCache(Rt rt, InboxSyncFilter filter, QString id);
Task<std::optional<InboxConversationLocal>> restoreNewestConversationFromLocalCache(Rt rt, InboxSyncFilter filter);
Task<std::optional<InboxConversationLocal>> startupConversationFromLocalSources(Rt rt, InboxSyncFilter filter, QString key);
Task<bool> awaitAtMost(Rt rt, SharedCompletion<void> done, qint64 micros);
Task<void> settleRestore(Rt rt, QString key, SharedCompletion<void> done);
Task<SupportWindowCacheState> prepareCacheState(Rt rt, std::optional<TeamInboxWindowManifest> manifest,
                                                InboxSyncFilter filter, bool forceReset, QString key,
                                                std::shared_ptr<SupportInboxWindowState> window);

// A window's entry: its cache verdict, first paint, initial drain, and the sync entry points.
Task<void> finishBackgroundedInitialDrain(Rt rt, SupportDrainResult result, InboxSyncFilter filter, qint64 generation,
                                          KavelinResolvedRange range, QString key);
Task<void> runInitialDrain(Rt rt, SupportDrainRequest request, std::shared_ptr<std::optional<SupportDrainResult>> out,
                           std::shared_ptr<bool> backgrounded, SharedCompletion<void> done);
Task<bool> runWindowEntry(Rt rt, SupportWindowCacheState cacheState, InboxSyncFilter filter, bool forceReset,
                          qint64 generation, QString key, std::shared_ptr<SupportInboxWindowState> window);
Task<void> syncSupportWindow(Rt rt, InboxSyncFilter filter, bool forceReset, QString key);
void resetFilterRuntimeState(const Rt &rt, const QString &key);
void registerFilter(const Rt &rt, const InboxSyncFilter &filter);
void invalidateSiblingGenerations(const Rt &rt, const InboxSyncFilter &filter);
QString optionalStatusOrOpen(const std::optional<QString> &status);
Task<void> yieldToEventLoop();
Task<void> runPersonalSync(Rt rt, InboxSyncService::SyncArgs args);
Task<void> runSync(Rt rt, InboxSyncService::SyncArgs args);

// Mark read and unread, and the optimistic patch of a message just sent.
QString defaultWindowKeyOf(const Rt &rt, InboxSource source, const QString &channel);
Task<void> updateWebUnread(Rt rt, QString key, QString conversationId, qint64 unread);
void resyncDefaultWindow(const Rt &rt, const QString &key);
Task<bool> readStateCallDone(Rt rt, InboxReadStateCall call, QString conversationId);
Task<InboxReadOutcome> runMarkRead(Rt rt, QString conversationId, std::optional<QString> channel, InboxSource source,
                                   InboxReadTrigger trigger);
Task<InboxReadOutcome> runMarkUnread(Rt rt, QString conversationId, std::optional<QString> channel, InboxSource source);
Instant nextLocalMutationTime(const Rt &rt, const InboxConversationLocalFields &f);
InboxConversationLocal outboundEdited(const Rt &rt, const InboxConversationLocal &row, const OutboundEdit &edit);
bool windowChannelMatchesHint(const InboxSyncFilter &filter, const QString &hint);
Task<int> patchOutboundVisible(Rt rt, QString conversationId, QString channel, OutboundEdit edit);
Task<void> runOutboundPatch(QList<Rt> runtimes, QString channel, QString conversationId, OutboundEdit edit);

// A changed conversation applied to every window, and the patches waiting for a window.
QString patchChannelHint(const std::optional<QString> &given, const InboxConversationLocal &row);
bool isSupportRow(const InboxConversationLocal &row);
bool shouldQueuePendingPatch(const Rt &rt, const InboxConversationLocal &row, const QString &hint);
void enqueuePendingPatch(const Rt &rt, const InboxConversationLocal &row, const QString &hint, const QString &reason);
InboxSyncFilter reanchorForMutation(const Rt &rt, const InboxSyncFilter &filter, Instant t, const QString &reason);
Task<InboxMutationSummary> applyPatchInternal(Rt rt, InboxConversationLocal row, std::optional<QString> channelHint,
                                              bool queueWhenInactive, QString reason, InboxDeltaCacheWrites *deferred);
Task<void> flushPendingConversationPatches(Rt rt, QString key);

// Support conversations read by id with their retries, and edits by conversation id.
bool engineLoadsWindows(const Rt &rt);
qint64 beginFetchAttempt(const Rt &rt, const QString &id);
bool isCurrentFetchAttempt(const Rt &rt, const QString &id, qint64 token);
void invalidateFetchAttempt(const Rt &rt, const QString &id, qint64 token);
int nextFetchAttempt(const Rt &rt, const QString &id, int attempt);
Task<SupportInboxFetchByIdResult> runSerialFetch(Rt rt, QString id, qint64 timeoutMicros);
void armRetryTimer(const Rt &rt);
void scheduleFetchRetry(const Rt &rt, const QString &id, int attempt, const std::optional<QString> &hint,
                        const QString &failureText, SupportInboxFetchFailureKind kind,
                        SupportConversationRetryPriority priority, const QString &reason);
void clearFetchRetryState(const Rt &rt, const QString &id);
Task<std::optional<InboxConversationLocal>> fetchConversationById(Rt rt, QString id, QString reason, bool patchCache,
                                                                  InboxSyncService::FetchByIdOptions options);
Task<void> drainRetryQueue(Rt rt);
Task<std::optional<InboxConversationLocal>>
patchVisibleCopies(Rt rt, std::function<InboxConversationLocal(const InboxConversationLocal &, const InboxSyncFilter &)> edit,
                   QString id, QString channelHint, QString reason, bool supportOnly);
InboxConversationLocal editedById(const Rt &rt, const InboxConversationLocal &row,
                                  const std::function<void(InboxConversationLocalFields &)> &edit);

// Look-ups in the published windows and the reads of one conversation from any source.
QList<InboxSyncFilter> registeredFilters(const Rt &rt);
QList<InboxSyncPublishedWindow> publishedWindows(const Rt &rt);
QList<InboxConversationLocal> lookupConversations(const Rt &rt, const QString &id, const QString &channelHint,
                                                  std::optional<InboxSource> preferredSource);
Task<std::optional<InboxConversationLocal>> loadFromAnySource(Rt rt, QString id, QString channelHint);
Task<std::optional<InboxConversationLocal>> patchSupportById(Rt rt, QString id,
                                                            std::function<void(InboxConversationLocalFields &)> edit,
                                                            QString reason, std::optional<QString> channelHint);
Task<InboxMutationSummary> removeLocally(Rt rt, QString id, QString channelHint, QString reason);

// The updated-since delta of a loaded window and the realtime refresh.
std::optional<Instant> latestUpdatedAtFromRows(const QList<InboxConversationLocal> &rows);
bool isCurrentFilter(const Rt &rt, const QString &key, const InboxSyncFilter &filter);
InboxSyncService::SyncArgs syncArgsOf(const InboxSyncFilter &filter, bool forceReset);
Task<bool> removeFromQuery(Rt rt, QString key, TeamInboxQueryState query, QString id);
Task<bool> refreshDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason);
Task<bool> runDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason);
bool hasMatchingTeamSupportFilters(const Rt &rt, const std::optional<QString> &channel);
void recordRefreshWatermarks(const Rt &rt, const InboxConversationLocal &row);

// The support counters of a window's filter.
void setSupportTotal(const Rt &rt, const QString &key, int total, const InboxSyncFilter &filter);
QString countsScopeOf(const QString &channel);
QString countsWindowKey(const Rt &rt, const CountsArgs &args);
Task<void> runCountsFetch(Rt rt, QString requestKey, QString key, InboxSyncFilter filter, QString scope, bool unreadOnly,
                          SharedCompletion<std::optional<SupportInboxCountsResult>> pending);
Task<std::optional<SupportInboxCountsResult>> fetchEngineCounts(Rt rt, CountsArgs args, bool unreadOnly);
void requestHydrationForPositiveCount(const Rt &rt, const QString &key, const std::optional<SupportInboxCountsResult> &result);
Task<std::optional<SupportInboxCountsResult>> fetchSupportCountsFor(Rt rt, CountsArgs args);
std::optional<Instant> realtimeCountsAnchorFor(const Rt &rt, const InboxSyncFilter &filter);
void askCountsAfterRefresh(const Rt &rt, const InboxSyncFilter &filter);
void reconcileVisibleTotalsAfterRealtime(const Rt &rt, const QString &reason);
Task<InboxMutationSummary> refreshSupportConversationsByIds(Rt rt, QStringList ids, std::optional<QString> channel,
                                                            QString reason);
Task<bool> refreshOneConversation(Rt rt, QString id, std::optional<QString> channel, QString reason);
void installRefreshQueue(const Rt &rt);

} // namespace inbox_sync_engine

} // namespace kavelin::message
