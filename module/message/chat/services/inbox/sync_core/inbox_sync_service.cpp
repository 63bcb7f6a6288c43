/*
 * Keeps one list of conversations per filter key, filled from the window cache, sibling windows
 * and the backend, and patched as single conversations change. A sync registers a filter under a
 * new generation, seeds rows, restores the cache and drains the first range in keyset pages;
 * hydration then reads the remaining gaps in the background and retries failed ranges by timer.
 * Work checks its generation again after waits, so a replaced run stops before it touches the
 * newer window. Patches, deltas and realtime refreshes share one patch rule. All state lives in a
 * shared InboxSyncRuntime that outlives the engine and is marked disposed.
 */
#include "message/chat/services/inbox/sync_core/inbox_sync_service.h"

#include "message/chat/services/inbox/sync_core/inbox_delta_policy.h"
#include "message/chat/services/inbox/sync_core/inbox_engine_counts.h"
#include "message/chat/services/inbox/sync_core/inbox_refresh_queue.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_lookup.h"
#include "message/chat/services/inbox/sync_core/personal_inbox_sync.h"

#include "cache/actor_cache_key.h"
#include "cache/memory_cache_store.h"
#include "core/errors/error_sanitizer.h"
#include "message/chat/services/inbox/support_inbox_by_id.h"
#include "message/chat/services/inbox/support_inbox_counts.h"
#include "message/chat/services/inbox/support_inbox_remote.h"
#include "message/chat/services/inbox/support_inbox_visibility_policy.h"
#include "message/chat/services/inbox/support_inbox_window_state.h"
#include "message/chat/services/inbox/support_remote_updated_since.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_lookup.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_rows.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_window_index.h"
#include "message/chat/services/inbox/sync_core/support_sync_status_controller.h"
#include "message/chat/services/inbox/sync_core/support_window_reuse.h"
#include "message/chat/utils/support_inbox_conversation_local_mapping.h"
#include "message/team_inbox/bootstrap/team_inbox_bootstrap.h"
#include "message/team_inbox/cache/safe_cache_chunk_loader.h"
#include "message/team_inbox/cache/team_inbox_local_search.h"
#include "message/team_inbox/cache/team_inbox_view_state.h"
#include "message/team_inbox/cache/team_inbox_window_cache.h"
#include "message/team_inbox/filters/kavelin_conversation_order.h"
#include "runtime/clock/clock_guard.h"
#include "runtime/async/shared_completion.h"
#include "message/chat/services/outbox/outbox_unread_hold_service.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "services/session_user_source.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <list>
#include <tuple>

namespace kavelin::message {

namespace {

const QString kSyncTag = QStringLiteral("[InboxSync]");
// How long a window entry waits for its initial drain. After it the window is reported as readable
// with what it has, and the drain goes on and records its own end in
// `finishBackgroundedInitialDrain`.
constexpr qint64 kFirstPaintMicros = seconds(6);
// The longest a window entry waits for the cache restore before it turns to the backend. The
// restore is not stopped by this; it still paints later if no remote page answered first.
constexpr qint64 kRestoreWaitMicros = seconds(2);
constexpr int kRestoreSearchIndexLimit = 512;
// The wait before a failed range is read again. It is given both to the window state, which keeps
// the slice out until then, and to the timer that asks for hydration again.
constexpr qint64 kDeferredRetryMicros = seconds(8);
constexpr qint64 kSettingsReuseMicros = seconds(300);
// Upper bound of pages in one `drainSegment` call. The counter is raised before the test, so 240
// pages can be read and the 241st round gives up with `page_guard`.
constexpr int kPageGuard = 240;
// Each level of splitting raises the depth twice: once for the unread part and once for each
// subrange. A drain at depth 0 therefore gives parts at depth 2, then 4, 6 and 8, and at 8 no
// further split is made.
constexpr int kSplitDepthGuard = 8;
// Page sizes start here and double after each page that brought rows: 2, 4, 8 and so on, reaching
// the maximum of 1024 with the tenth page. A failed page halves the size for the next segment.
constexpr int kMinBatch = 2;
constexpr int kMaxBatch = 1024;

// The engines of the composition root in charge (of none: the process's own list).
struct InboxSyncEngineRegistry {
    QList<InboxSyncService *> engines;
};

// Holds engines registered while no composition scope is in charge. The destructor of an engine
// looks here as well as in the scope's list.
QList<InboxSyncService *> &unrootedSyncServiceInstances() {
    static QList<InboxSyncService *> instances;
    return instances;
}

QList<InboxSyncService *> &syncServiceInstances() {
    // The list is chosen at the time of the call, not at the time an engine was made. An engine
    // created before a scope took over sits in the other list, which is why the destructor removes
    // itself from both.
    if (CompositionSlot<CompositionScope>::getOrNull()) return compositionScoped<InboxSyncEngineRegistry>().engines;
    return unrootedSyncServiceInstances();
}

// A held conversation marked unread by the first live engine, or on the backend when none lives.
Task<void> markHeldConversationUnread(std::function<Task<void>(QString)> direct, QString conversationId,
                                      std::optional<QString> channel) {
    // A copy of the list, so an engine that closes during the wait does not disturb it. The task
    // of `markUnread` holds the engine's runtime rather than the engine, so it can finish after
    // the engine is gone.
    const QList<InboxSyncService *> live = syncServiceInstances();
    if (live.isEmpty()) {
        if (direct) {
            Task<void> mark = direct(conversationId);
            co_await std::move(mark);
        }
        co_return;
    }
    Task<InboxReadOutcome> mark = live.first()->markUnread(conversationId, channel, InboxSource::teamSupport);
    co_await std::move(mark);
}

QString syncRangeText(const KavelinResolvedRange &range) {
    return range.start.toIsoUtc() + QStringLiteral("->") + range.end.toIsoUtc();
}

// The drain's view of one read: which window, which generation, which range.
struct SupportDrainRequest {
    QString key;
    InboxSyncFilter filter;
    qint64 generation = 0;
    // The span asked of the backend. It shrinks as a failing drain is split, while `targetRange`
    // stays the slice the caller wanted.
    KavelinResolvedRange range;
    // The span the rows are judged and cached under. `withRange` leaves it alone, so the pages of
    // a split part are still stored as part of the original slice.
    KavelinResolvedRange targetRange;
    // A lower bound for the first page size of the drain. The drain may start larger when an
    // earlier segment of the same run already reached a larger size.
    int pageLimit = kMinBatch;
    bool replaceExisting = false;
    int splitDepth = 0;
    QString statusFilter;

    SupportDrainRequest withRange(KavelinResolvedRange next, int depth) const {
        SupportDrainRequest copy = *this;
        copy.range = next;
        copy.splitDepth = depth;
        // Only the first page of the original request may replace the list. If a part kept the
        // flag, its first page would wipe the rows that the parts before it had just brought.
        copy.replaceExisting = false;
        return copy;
    }
};

// `success` and `complete` are separate answers. Reads that all worked but left fewer rows than
// the known total give success without completeness: the slice is then not marked loaded, yet no
// retry timer is armed for it. A failed read gives neither.
struct SupportDrainResult {
    bool success = false;
    bool complete = false;
    QString stopReason;
    int pages = 0;
    std::optional<Instant> lastCursorTs;
    std::optional<QString> lastCursorConvId;
};

// One backend page as the drain sees it. `exhausted` is set for an empty page or for one whose
// last row gives no full cursor. A page shorter than asked is not taken as the end, so a segment
// normally closes with one more, empty, read.
struct SupportPageResult {
    QList<InboxConversationLocal> rows;
    bool ok = false;
    bool exhausted = true;
    std::optional<Instant> nextCursorTs;
    std::optional<QString> nextCursorConvId;
    std::optional<services::SafeSupabaseFailure> failure;
};

// Remembers the page size reached between the segments of one run. Without it each hydration
// segment would start again at 2 rows and climb anew.
struct SupportTransportController {
    qint64 generation = 0;
    QString runId;
    int batchSize = kMinBatch;
};

// The cache verdict of a window entry.
struct SupportWindowCacheState {
    // Steers the loading status and whether the first remote page replaces the list. It does not
    // by itself let the entry skip the remote read.
    bool hasCache = false;
    // Picks the reason text of the background delta. A cache that is not fresh can still be
    // reused, since the delta brings it up to date.
    bool fresh = false;
    // The one verdict that lets a window entry show its cached first slice and leave out the
    // initial drain.
    bool canReuseInitialSlice = false;
    int localReplayPendingCount = 0;
};

} // namespace

// A local patch no loaded window could take yet.
struct PendingConversationPatch {
    InboxConversationLocal conversation;
    QString channelHint; // normalised; empty: any channel
    QString reason;
    Instant queuedAt;
};

// An already finished link for the head of the serial chain, so the first single-conversation read
// finds something to await and goes straight on.
SharedCompletion<void> completedFetchTail() {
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
    // Declared after `clock` because it is built from it. Members are built in the order they are
    // declared, and the loader, the stores, the search over `searchStore` and the status
    // controller over `statuses` all lean on a member above them. Moving one up would hand it an
    // object that does not exist yet.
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
    cache::MemoryCacheStore personalStore;
    PersonalInboxConversationCache personalCache;
    // Set once, by the engine's destructor. Coroutines hold the runtime and look at this after
    // their waits, directly or through `isCurrent`.
    bool disposed = false;

    std::optional<TeamInboxRuntimeSettings> settings;
    std::optional<qint64> settingsFetchedAt;
    QHash<QString, int> metrics;

    // The keys in the order they were first registered; a key registered again keeps its place.
    // The filters live in a hash with no order of its own, so searches for a first match walk this
    // list to get the same answer each time.
    QStringList filterOrder;
    QHash<QString, InboxSyncFilter> filters; // changed through setFilter only
    // Raised by a change of any key's filter. Kept row counts compare it, so changing one filter
    // makes the counts of all keys be worked out again.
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
    // The latest run of each key. A run carries its own number, and a difference tells it that a
    // newer one took over. Resetting a window leaves this entry in place: starting again at 1
    // could make an old run look current.
    QHash<QString, qint64> generations;
    QHash<QString, QList<InboxConversationLocal>> webCache; // changed through storeWindow and dropWindow
    // Each window's revision, counted at every change of its list from one counter (a key dropped
    // and shown again never repeats one), and its id index, which answers for one revision.
    QHash<QString, quint64> webRevisions;
    quint64 webRevisionCounter = 0;
    QHash<QString, InboxSyncWindowIndex> windowIndexes;
    QSet<QString> bootstrappedKeys;
    // What each window has loaded, deferred or still lacks. The row lists are kept apart in
    // `webCache`, so a window can hold rows from a sibling without counting their range as read.
    QHash<QString, std::shared_ptr<SupportInboxWindowState>> windows;
    // The generation a window state was made for. `ensureWindow` compares it and makes a new state
    // when the filter has moved on.
    QHash<QString, qint64> windowGenerations;
    // Keys whose hydration loop runs, at most one loop per key. The mark also covers the loop's
    // waits on the cache, so a key can be here while no backend read is under way.
    QSet<QString> hydratingKeys;
    // Keys with a drain under way, from the window entry or from hydration. Unlike `hydratingKeys`
    // it is set around the backend read itself.
    QSet<QString> requestsInFlight;
    // Tokens of the form `key::gen:N`. The generation is part of the token, so a newer run of the
    // same key is not turned away because an older entry has not ended yet.
    QSet<QString> initialFlights;
    // Keys for which hydration was asked. A key that is busy stays here, and the work in its way
    // calls `flushPending` when it ends. Being a set, it folds many requests into one.
    QSet<QString> pendingKicks;
    // A count rather than a mark, because two deltas of one key can overlap and the first to end
    // must not make the key look idle.
    QHash<QString, int> deltaFlights; // the deltas running per key
    QHash<QString, std::shared_ptr<SupportTransportController>> transports;
    // The generation that last tried its cache restore. Both the window entry and the delta look
    // here, so one generation restores once even when the two meet.
    QHash<QString, qint64> restoreAttemptedGeneration;
    QHash<QString, qint64> restoreSettledGeneration; // the generation whose restore emitted all the cache held
    // What the last restore of a key read, kept even when it held no row. The window entry judges
    // the cache from it instead of from the manifest it read earlier.
    QHash<QString, std::shared_ptr<TeamInboxCacheReadResult>> replaySnapshots;
    // Counts local changes per window. A restore notes the number before reading and compares it
    // after, so rows cached before a local edit are not painted over the edit.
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
        // The lambda is a member of the object it captures, so `this` lives at least as long as
        // the function does.
        if (!fetchPersonalConversation)
            fetchPersonalConversation = [this](QString id) { return personalRemote.fetchConversation(std::move(id)); };
        if (!teamCache)
            teamCache = std::make_shared<TeamInboxWindowCache>(std::make_unique<cache::MemoryCacheStore>(clock), loader, clock);
        // A session source that throws is treated as nobody signed in, so `viewerKey()` still
        // gives an answer instead of passing the error on to whoever builds a window key.
        if (!userId) {
            userId = []() -> std::optional<QString> {
                try {
                    return services::SessionUserSource::shared().currentUserId();
                } catch (...) {
                    return std::nullopt;
                }
            };
        }
        // `personalCache` was built before this line but reads the actor through a lambda at call
        // time, so it sees this default as well.
        if (!actorKey) actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
    }

    // Runs inside the initialiser list, while many maps below it are not built yet. It may take
    // the addresses of `statuses` and `clock`, which come first; the lambdas read the later maps
    // and must not be called before construction is over.
    InboxSyncStatusController::Context statusContext() {
        InboxSyncStatusController::Context context;
        context.board = &statuses;
        context.clock = &clock;
        context.filterFor = [this](const QString &key) { return filterOf(key); };
        context.visibleRows = [this](const QString &key) -> std::optional<int> {
            // No list at all is told apart from an empty one: a window that was dropped or not
            // shown yet has no count, while a shown empty window has 0.
            if (!webCache.contains(key)) return std::nullopt;
            return visibleCount(key);
        };
        context.clearTransport = [this](const QString &key, qint64 generation, const QString &runId) {
            const std::shared_ptr<SupportTransportController> transport = transports.value(key);
            // The controller is dropped only when both generation and run match, so a run that
            // ends late does not take away the page size of the run that replaced it.
            if (transport && transport->generation == generation && transport->runId == runId) transports.remove(key);
        };
        return context;
    }

    QString viewerKey() const { return inboxSyncViewerKey(userId()); }
    // The default of -1 makes an unregistered key current for nobody, as runs are numbered from 1.
    bool isCurrent(const QString &key, qint64 generation) const {
        return !disposed && generations.value(key, -1) == generation;
    }
    void bump(const QString &name) { metrics[name] += 1; }
    // Returns a copy, which a coroutine can keep over a wait. A reference into the hash could
    // dangle once another run registers a filter.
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
    // Lists are replaced through here so that the revision moves with them. A write to `webCache`
    // that left the revision alone would let the id index answer with positions from the old list.
    // The in-place patch of a delta page calls `windowChanged` itself for the same reason.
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
            // When no row passes, the window shows them all, so the count is the full size: 40
            // rows with 3 passing give 3, and 40 rows with none passing give 40.
            return int(passing > 0 ? passing : rows->size());
        }
        const auto kept = visibleCounts.find(key);
        const bool current = kept != visibleCounts.end() && kept->filterRevision == filterRevision;
        // The same data pointer and size mean the same list. `kept->rows` shares that data, so an
        // edit elsewhere has to detach into new memory first and cannot hide behind an unchanged
        // pointer.
        if (current && kept->rows.constData() == rows->constData() && kept->rows.size() == rows->size()) return kept->count;
        VisibleCount next{*rows, filterRevision, 0, {}};
        next.passes.reserve(rows->size());
        qsizetype passing = 0;
        for (const InboxConversationLocal &row : *rows) {
            const InboxConversationLocalFields *fields = &row.fields();
            std::optional<bool> passes;
            // Earlier verdicts count only while the filter revision is the same. With a new
            // revision `current` is false and each row is tested again, even one the last list
            // already held.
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
    // An initial flight of any generation counts. A hydration mark alone does not, and callers use
    // that difference to recognise a hydration lock with no read behind it.
    bool hasRealRemoteFlight(const QString &key) const {
        if (requestsInFlight.contains(key)) return true;
        const QString prefix = key + QStringLiteral("::gen:");
        return std::any_of(initialFlights.cbegin(), initialFlights.cend(), [&](const QString &t) { return t.startsWith(prefix); });
    }
};

namespace {

using Rt = std::shared_ptr<InboxSyncRuntime>;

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

// ---- status operations ----

// "2026-03-02 10:00 -> 2026-03-02 12:00", each end in UTC to the minute.
QString debugRangeText(const KavelinResolvedRange &range) {
    const auto end = [](Instant t) { return t.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); };
    return end(range.start) + QStringLiteral(" -> ") + end(range.end);
}

// The plan text of a window's coverage: its first gap, then the segment being read.
QString coveragePlanText(const SupportInboxWindowState &window, const KavelinResolvedRange &target) {
    // The segment is left out when it reads the same, to the minute, as the gap. A gap from 10:00
    // to 12:00 with the segment 11:00 to 12:00 gives both, the second after `lot=`; when both run
    // from 10:00 to 12:00 the text is given once.
    QStringList plan;
    if (const std::optional<KavelinResolvedRange> gap = window.firstUncoveredRange()) plan.append(debugRangeText(*gap));
    if (plan.isEmpty() || plan.first() != debugRangeText(target)) plan.append(QStringLiteral("lot=") + debugRangeText(target));
    return plan.join(QStringLiteral(" ; "));
}

void markLoading(const Rt &rt, const QString &key, bool hasCache, std::optional<KavelinResolvedRange> segment = std::nullopt) {
    rt->statusController.markSupportLoading(key, hasCache, segment);
}

// The total comes after the segment here but before it in the controller's own call, so take care
// when moving arguments between the two.
void markSuccess(const Rt &rt, const QString &key, int count, std::optional<KavelinResolvedRange> segment,
                 std::optional<QString> stopReason = std::nullopt, std::optional<int> totalCount = std::nullopt) {
    rt->statusController.markSupportSuccess(key, count, totalCount, segment, stopReason);
}

void markError(const Rt &rt, const QString &key, const services::SafeSupabaseFailure &failure) {
    rt->statusController.markSupportError(key, failure);
}

void markCached(const Rt &rt, const QString &key, int count, bool siblingSeeded) {
    if (siblingSeeded) {
        // A key without a filter uses its last known generation, or 0, for the seed mark.
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        rt->statusController.markSupportSiblingSeeded(key, filter ? filter->generation : rt->generations.value(key, 0));
    }
    rt->statusController.markSupportCached(key, count, std::nullopt);
}

void markRemoteRead(const Rt &rt, const QString &key, int visible) {
    rt->statusController.markSupportRemoteRead(key, visible, 0, visible);
}

// Does nothing for a key without a filter, as the coverage state is written against the filter's
// range and generation.
void markCoverage(const Rt &rt, const QString &key, const SupportInboxWindowState &window, const KavelinResolvedRange &target) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter) return;
    rt->statusController.markSupportWindowCoverageState(key, window, *filter, coveragePlanText(window, target));
}

void beginRun(const Rt &rt, const QString &key, const InboxSyncFilter &filter, const KavelinResolvedRange &segment) {
    // The plan falls back to the bare segment when the key has no window state yet.
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    const QString plan = window ? coveragePlanText(*window, segment) : syncRangeText(segment);
    rt->statusController.beginSupportHydrationRun(key, filter, plan, segment);
}

// One page of the running drain: its start, then what it brought.
void trackProgress(const Rt &rt, const QString &key, int transported, int applied, int batch) {
    const SupportSyncStatus stored = rt->statuses.statusFor(key);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // Progress is booked under the filter's generation when the key has one, otherwise under the
    // one the status already carries.
    const qint64 generation = filter ? filter->generation : stored.generation;
    // The run id stored with the status is used again, so the pages of a run add up under one id.
    // A new id is made only when the status has none, from its segment or else the filter's range.
    const QString runId = stored.remoteRunId.value_or(
        rt->statusController.newSupportRunId(key, generation, stored.segment().value_or(filter ? filter->range : KavelinResolvedRange{})));
    rt->statusController.markSupportBatchStarted(key, generation, runId, batch);
    InboxSyncStatusController::Progress progress;
    progress.generation = generation;
    progress.runId = runId;
    progress.candidateProcessedDelta = transported;
    progress.transportedDelta = transported;
    progress.appliedDelta = applied;
    progress.batchSize = batch;
    rt->statusController.trackSupportHydrationProgress(key, progress);
}

// The total serves the drain as a way to stop early: once as many rows are visible as the total
// says, the segment ends as complete. It is judged against the current generation, the window's
// signature and the rows shown, so a count made for another version of the window is not meant to
// stop a read.
std::optional<int> trustedTotal(const Rt &rt, const QString &key) {
    const std::optional<SupportSyncStatus> s = rt->statuses.status(key);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // Without a positive total nothing is trusted: the rows need not be counted.
    if (!s || !filter || !s->totalCount || *s->totalCount <= 0) return std::nullopt;
    return supportTrustedTotal(*s, rt->generations.value(key, filter->generation), filter->windowSignature,
                               rt->visibleCount(key));
}

// The picture of a stalled window: the backend counted at least one conversation and the list
// holds none. Together with the absence of a real flight it lets callers break a hydration lock.
bool emptyViewHasPositiveTotal(const Rt &rt, const QString &key) {
    const std::optional<int> total = trustedTotal(rt, key);
    return total && *total >= 1 && rt->showsNoRow(key);
}

// Asks for a remote read under this very generation. A read made for an earlier generation does
// not keep the cache from painting the new one.
bool remoteReadIsAuthoritative(const Rt &rt, const QString &key, qint64 generation) {
    const std::optional<SupportSyncStatus> s = rt->statuses.status(key);
    return s && s->generation == generation && s->lastRemoteReadAt.has_value();
}

// ---- emit and merge ----

// The revision stored (the listener may change the window again before this returns).
quint64 emitWeb(const Rt &rt, const QString &key, QList<InboxConversationLocal> rows) {
    // Stored before the listener is told, so a listener that asks for the window gets the list it
    // is being told about.
    const quint64 revision = rt->storeWindow(key, rows);
    if (rt->windowListener) rt->windowListener(key, rows);
    return revision;
}

// Windows a delta page patched in place: their listener hears of each once, at the page's end.
void publishPatchedWindows(const Rt &rt, const QStringList &keys) {
    for (const QString &key : keys) {
        // Tested on each round because a listener may close the engine while it handles the window
        // before.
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
    // Another viewer or another queue has not seen these rows, so everything is recorded again for
    // it.
    const bool current = held.queue == rt->refreshQueue.get() && held.viewerPrefix == prefix;
    QList<InboxConversationLocal> fresh;
    QSet<const InboxConversationLocalFields *> fields;
    fields.reserve(rows.size());
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields *address = &row.fields();
        fields.insert(address);
        // Rows are told apart by the address of their fields, not by id: a changed conversation
        // arrives as a new row object and is recorded again, while a row carried over from the
        // last list is skipped.
        if (!current || !held.fields.contains(address)) fresh.append(row);
    }
    rt->refreshQueue->recordPublishedRows(fresh);
    // The list is kept along with the addresses. If it were let go, the memory of a dropped row
    // could be taken by a new one, which would then pass as already recorded.
    held = InboxSyncRuntime::RecordedRows{rows, prefix, rt->refreshQueue.get(), std::move(fields)};
}

void mergeAndEmit(const Rt &rt, const QString &key, const QList<InboxConversationLocal> &rows,
                  std::optional<qint64> generation, bool replace) {
    // A caller that passes no generation skips this test. One that does must still be the latest
    // run, as its rows were read under a filter that may have been replaced since.
    if (generation && rt->generations.value(key, -1) != *generation) {
        debuglog::write(kSyncTag, QStringLiteral("merge discard (stale gen)"),
                        {{QStringLiteral("key"), key},
                         {QStringLiteral("gen"), QString::number(*generation)},
                         {QStringLiteral("current"), QString::number(rt->generations.value(key, -1))}});
        return;
    }
    // With `replace` the merge starts from nothing, so rows of the old list that the new rows do
    // not contain are gone from the merged list.
    const QList<InboxConversationLocal> base = replace ? QList<InboxConversationLocal>() : rt->webCache.value(key);
    QList<InboxConversationLocal> merged = inboxSyncMergePage(base, rows);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    const bool support = (filter && filter->isSupport()) || key.contains(QStringLiteral("::teamSupport::"));
    // Rows arriving in a support window that shows none are published without comparing the lists.
    const bool forced = !rows.isEmpty() && support && rt->showsNoRow(key);
    // An unchanged merge publishes nothing, which spares the listener a repaint on each page that
    // repeats known rows. A key without a list is published even when the merge is empty, so an
    // empty window exists as such.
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
    // Measured on the monotonic clock, so a change of the wall clock neither stretches nor cuts
    // the 300 s.
    if (rt->settings && rt->settingsFetchedAt && now - *rt->settingsFetchedAt < kSettingsReuseMicros) {
        TeamInboxRuntimeSettings kept = *rt->settings; // reused by the next run too
        co_return kept;
    }
    const services::Result<TeamInboxRuntimeSettings> read = co_await rt->remote.fetchSettings();
    // A read without data falls back to the settings shared by the composition root. That fallback
    // is stored like a real answer and is also reused for the next 300 s.
    TeamInboxRuntimeSettings settings = read.data().value_or(SupportInboxRemote::latestRuntimeSettings());
    rt->settings = settings;
    rt->settingsFetchedAt = now; // held 300 s from the start of the read that filled it
    co_return settings;
}

// ---- cache writes ----

// Rows written to the window cache, and to the query's search entries when the write changed
// something.
Task<void> persistRows(Rt rt, InboxSyncFilter filter, QList<InboxConversationLocal> rows, KavelinResolvedRange range) {
    // An empty page writes nothing, so it cannot alter what the cache holds for the query.
    if (rows.isEmpty()) co_return;
    // The local pointer keeps the cache alive across the wait, as in the other coroutines here
    // that await one of its writes.
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    const TeamInboxHeldRange window{TeamInboxHeldTime::utc(range.start), TeamInboxHeldTime::utc(range.end)};
    Task<TeamInboxCacheWriteResult> write = cache->persistBatch(filter.queryState, rows, window);
    TeamInboxCacheWriteResult written = co_await std::move(write);
    // A write that changed nothing leaves the search entries as they are, which spares indexing a
    // page that repeats cached rows.
    if (!written.changed || rt->disposed) co_return;
    Task<void> index = rt->teamSearch.index(filter.queryState, std::move(rows), std::move(written.payloads));
    co_await std::move(index);
}

// One changed conversation written through to the window cache, then to the search entries.
Task<void> cacheUpsert(Rt rt, TeamInboxQueryState query, InboxConversationLocal row,
                       std::optional<TeamInboxHeldRange> window = std::nullopt) {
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
            // An empty entry marks a conversation the page removed. Removals are made in this
            // walk, ahead of the batch, while the stored rows are gathered for one write.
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
        // A disposed runtime also lands here, and the test at the top of the next round then ends
        // the flush.
        if (!written.changed || rt->disposed) continue;
        Task<void> index = rt->teamSearch.index(query.state, std::move(rows), std::move(written.payloads));
        co_await std::move(index);
    }
}

// Writes the outcome of one range into the manifest. A slice recorded as loaded and complete gives
// a later run its starting coverage in `ensureWindow`; one recorded as failed gives none.
Task<void> recordSlice(Rt rt, InboxSyncFilter filter, KavelinResolvedRange range, bool loaded) {
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    TeamInboxWindowCache::ManifestStateChanges changes;
    const TeamInboxHeldTime now = TeamInboxHeldTime::utc(rt->clock.now());
    // A failed slice moves the update time but not the hydration time, so the manifest does not
    // claim a read that did not happen.
    if (loaded) changes.lastHydratedAt = now;
    changes.lastUpdatedAt = now;
    changes.sliceRange = TeamInboxHeldRange{TeamInboxHeldTime::utc(range.start), TeamInboxHeldTime::utc(range.end)};
    changes.sliceLoaded = loaded;
    changes.sliceComplete = loaded;
    co_await cache->updateManifestState(filter.queryState, TeamInboxHeldTime::utc(filter.anchor), changes);
}

// ---- page pull ----

QString pageStatusOf(const QString &status) {
    const QString s = status.trimmed().toLower();
    return s.isEmpty() ? QStringLiteral("open") : s;
}

// The member conversations of the personal window's first page within the segment, added to a
// support page.
Task<QList<InboxConversationLocal>> bridgePersonalMembers(Rt rt, KavelinResolvedRange segment, int pageSize,
                                                          QList<InboxConversationLocal> rows) {
    // The bridge runs on a segment's first page, where the page size may be as small as 2. Asking
    // for at least 256 keeps that size from cutting the member rows short.
    Task<PersonalPageResult> read = rt->personalRemote.pullPage(QStringLiteral("members"), std::max(pageSize, 256));
    const PersonalPageResult personal = co_await std::move(read);
    // A failed personal read costs nothing but the member rows: the support page goes on as it
    // was.
    if (!personal.ok || personal.rows.isEmpty() || rt->disposed) co_return rows;
    const QList<InboxConversationLocal> members = personalMemberRowsAsSupport(personal.rows, segment.start, segment.end);
    co_return bridgeMemberRowsIntoPage(rows, members);
}

// Reads one page and turns it into local rows, the next cursor and an end mark. It changes no
// window: the caller stores and shows the rows after checking that its run is still current, as
// the wait here is where runs are replaced.
Task<SupportPageResult> pullPage(Rt rt, SupportDrainRequest request, int pageSize, std::optional<Instant> cursorTs,
                                 std::optional<QString> cursorConvId) {
    const QString status = pageStatusOf(request.statusFilter);
    const TeamInboxRuntimeSettings settings = co_await settingsOf(rt);
    rt->bump(QStringLiteral("heavy_window_refresh_count"));
    const qint64 started = rt->clock.monotonicMicros();
    SupportInboxFetchRequest fetch;
    fetch.assignment = request.filter.assignment;
    fetch.channel = request.filter.channel;
    fetch.datePreset = request.filter.dateFilter.key;
    fetch.from = request.range.start;
    fetch.to = request.range.end;
    fetch.labelIds = request.filter.labelIds;
    fetch.limit = pageSize;
    fetch.status = request.statusFilter;
    fetch.visibilityMode = normalizeSupportInboxVisibilityMode(request.filter.visibilityMode);
    fetch.cursorLastCreatedAt = cursorTs;
    fetch.cursorConvId = cursorConvId;
    const services::Result<SupportInboxRemote::Rows> read = co_await rt->remote.fetch(fetch);
    SupportPageResult page;
    // The page is returned with `ok` still false and the failure attached. The caller must test
    // `ok` before `exhausted`, whose starting value of true would otherwise read as a finished
    // segment.
    if (!read.isSuccess() || !read.data()) {
        page.failure = read.failure();
        if (page.failure && page.failure->code == QLatin1String("timeout"))
            debuglog::writeLine(QStringLiteral("[KavelinBoot] keyset page timeout deferred count=0 duration=%1 ms timeoutMs=%2")
                                    .arg((rt->clock.monotonicMicros() - started) / 1000)
                                    .arg(settings.supportKeysetTimeout() / 1000));
        co_return page;
    }
    QList<InboxConversationLocal> rows;
    rows.reserve(read.data()->size());
    for (const SupportInboxConversation &row : *read.data())
        rows.append(SupportInboxConversationLocalMapping::toInboxConversationLocal(row, QStringLiteral("teamSupport")));
    // The last row gives the next cursor, so the page has to be in keyset order after the mapping.
    // A wrong last row would make the next page skip conversations or repeat them. The status
    // takes part because it decides which time is compared.
    std::stable_sort(rows.begin(), rows.end(), [&status](const auto &a, const auto &b) {
        return supportKeysetRowBefore(a, b, status);
    });
    page.ok = true;
    page.exhausted = rows.isEmpty();
    if (!rows.isEmpty()) {
        page.nextCursorTs = supportCursorTimeOfRow(rows.last().fields(), status);
        const QString id = rows.last().fields().id;
        if (!id.isEmpty()) page.nextCursorConvId = id;
        // A cursor needs both a time and an id. Lacking either, the segment ends after this page:
        // the page's rows are still applied, but no further page is asked from a half-known place.
        if (!page.nextCursorTs || !page.nextCursorConvId) {
            debuglog::write(kSyncTag, QStringLiteral("cursor_stagnation_abort mode=missing_cursor_fields"),
                            {{QStringLiteral("scope"), request.filter.channel},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("count"), QString::number(rows.size())}});
            page.exhausted = true;
        }
    }
    // The first page of a segment that shows members also gets the agent's member conversations
    // of the segment; the keyset cursor stays the support read's own.
    const QString mode = normalizeSupportInboxVisibilityMode(request.filter.visibilityMode);
    if (personalMemberBridgeApplies(cursorTs.has_value(), supportInboxStatusIsBlacklist(request.statusFilter), status,
                                    request.filter.channel, mode)) {
        Task<QList<InboxConversationLocal>> bridged = bridgePersonalMembers(rt, request.range, pageSize, std::move(rows));
        rows = co_await std::move(bridged);
    }
    page.rows = std::move(rows);
    co_return page;
}

// The server is authoritative for its own filters: a page is applied whole, and the rows the
// local filter would drop are logged by id and time only.
QList<InboxConversationLocal> filterPageForRequest(const SupportDrainRequest &request, const QList<InboxConversationLocal> &rows) {
    // The local filter is run for the log alone; the full page is returned below. At most eight
    // dropped rows are named, so a large mismatch does not flood the log.
    const QList<InboxConversationLocal> kept = inboxSyncApplyFilters(rows, request.filter, request.targetRange);
    if (!rows.isEmpty() && kept.size() < rows.size()) {
        QSet<QString> keptIds;
        for (const InboxConversationLocal &row : kept) keptIds.insert(row.fields().id);
        QStringList dropped;
        for (const InboxConversationLocal &row : rows) {
            if (keptIds.contains(row.fields().id)) continue;
            dropped.append(row.fields().id + QLatin1Char(':') +
                           (row.fields().lastTime ? row.fields().lastTime->toIsoUtc() : QStringLiteral("null")));
            if (dropped.size() == 8) break;
        }
        debuglog::write(kSyncTag, QStringLiteral("support_filter_server_authoritative"),
                        {{QStringLiteral("key"), request.key},
                         {QStringLiteral("rows"), QString::number(rows.size())},
                         {QStringLiteral("filtered"), QString::number(keptIds.size())},
                         {QStringLiteral("dropped"), dropped.join(QStringLiteral(" | "))}});
    }
    return rows;
}

// ---- keyset drain ----

std::shared_ptr<SupportTransportController> transportFor(const Rt &rt, const QString &key, qint64 generation,
                                                         const QString &runId) {
    std::shared_ptr<SupportTransportController> held = rt->transports.value(key);
    // Generation and run must both match to go on with the held page size. Otherwise a new
    // controller starting at 2 takes the place of the old one.
    if (held && held->generation == generation && held->runId == runId) return held;
    auto fresh = std::make_shared<SupportTransportController>();
    fresh->generation = generation;
    fresh->runId = runId;
    rt->transports.insert(key, fresh);
    return fresh;
}

void clearTransport(const Rt &rt, const QString &key, std::optional<qint64> generation) {
    std::shared_ptr<SupportTransportController> held = rt->transports.value(key);
    // Without a generation whatever is held is cleared. With one, a controller that already
    // belongs to a newer run stays.
    if (!held || (generation && held->generation != *generation)) return;
    rt->transports.remove(key);
}

SupportDrainResult drainResult(bool success, QString reason, bool complete, int pages, std::optional<Instant> ts,
                               std::optional<QString> id) {
    return {success, complete, std::move(reason), pages, ts, std::move(id)};
}

Task<SupportDrainResult> drainSegment(Rt rt, SupportDrainRequest request);

// Drains the parts of a range one after another, newest first, and adds up their pages. The range
// counts as complete when each part did, or when the known total is reached on the way. Rows of
// the parts that worked stay in the window even if a later part fails.
Task<SupportDrainResult> drainBySubranges(Rt rt, SupportDrainRequest request) {
    const QList<KavelinResolvedRange> parts = supportSegmentSubranges(request.range);
    // Fewer than two parts means the range is too short to cut, and draining it again would repeat
    // the same failure.
    if (parts.size() < 2) co_return drainResult(false, QStringLiteral("split_not_possible"), false, 0, {}, {});
    int pages = 0;
    std::optional<Instant> ts;
    std::optional<QString> id;
    for (const KavelinResolvedRange &part : parts) {
        // Asked before each part, since the parts already drained may have brought the last
        // missing row.
        const std::optional<int> total = trustedTotal(rt, request.key);
        if (total && rt->visibleCount(request.key) >= *total)
            co_return drainResult(true, QStringLiteral("loaded_reached_total"), true, pages, ts, id);
        SupportDrainResult sub = co_await drainSegment(rt, request.withRange(part, request.splitDepth + 1));
        pages += sub.pages;
        if (sub.lastCursorTs) ts = sub.lastCursorTs;
        if (sub.lastCursorConvId) id = sub.lastCursorConvId;
        // The first part that does not end cleanly stops the rest. With three parts and a time-out
        // in the second, the third is not read, the rows of the first stay, and the reason reads
        // `subrange_incomplete:remote_page_timeout`.
        if (!sub.success || !sub.complete)
            co_return drainResult(sub.success, QStringLiteral("subrange_incomplete:") + sub.stopReason, false, pages, ts, id);
    }
    co_return drainResult(true, QStringLiteral("subranges_complete"), true, pages, ts, id);
}

// The unread part of a range: from its start to the cursor when the cursor lies inside it.
KavelinResolvedRange unreadPartOf(const KavelinResolvedRange &range, const std::optional<Instant> &cursorTs) {
    // Pages run from new to old, so what lies above the cursor has been read. For 08:00 to 12:00
    // with the cursor at 10:00, the part from 08:00 to 10:00 is left. A cursor on or outside an
    // edge gives the whole range again.
    const Instant cut = cursorTs && *cursorTs > range.start && *cursorTs < range.end ? *cursorTs : range.end;
    return {range.start, cut};
}

// Called when the cursor no longer moves forward. It tries the unread part again in smaller
// ranges, each of which starts with a fresh cursor, and answers with `recoveredReason` when that
// closed the range or `abortReason` when it did not.
Task<SupportDrainResult> recoverOrAbort(Rt rt, SupportDrainRequest request, int pages, std::optional<Instant> cursorTs,
                                        std::optional<QString> cursorConvId, QString abortReason, QString mode,
                                        QString recoveredReason) {
    debuglog::write(kSyncTag, QStringLiteral("cursor_stagnation_abort"),
                    {{QStringLiteral("mode"), mode},
                     {QStringLiteral("key"), request.key},
                     {QStringLiteral("range"), syncRangeText(request.range)},
                     {QStringLiteral("cursor"), supportDrainCursorKey(cursorTs, cursorConvId)}});
    SupportDrainResult r;
    const KavelinResolvedRange unread = unreadPartOf(request.range, cursorTs);
    if (request.splitDepth >= kSplitDepthGuard) {
        r = drainResult(false, mode + QStringLiteral("_split_depth_guard"), false, 0, cursorTs, {});
    } else if (!(unread.start < unread.end)) {
        // With nothing left between start and cursor there is no range to cut, so the drain is
        // given up instead of asking for an empty one.
        r = drainResult(false, mode + QStringLiteral("_split_empty_range"), false, 0, cursorTs, {});
    } else {
        r = co_await drainBySubranges(rt, request.withRange(unread, request.splitDepth + 1));
        if (r.success && r.complete)
            debuglog::write(kSyncTag, QStringLiteral("cursor_stagnation_recover"),
                            {{QStringLiteral("mode"), mode},
                             {QStringLiteral("key"), request.key},
                             {QStringLiteral("query"), syncRangeText(unread)},
                             {QStringLiteral("target"), syncRangeText(request.targetRange)}});
    }
    // The larger of the two counts is reported, not their sum.
    r.pages = std::max(pages, r.pages);
    if (r.success && r.complete) {
        r.stopReason = recoveredReason;
        co_return r;
    }
    r.stopReason = abortReason;
    r.complete = false;
    // The cursor the drain had reached is given back when the parts brought none of their own, so
    // the result still says how far the read got.
    if (!r.lastCursorTs) r.lastCursorTs = cursorTs;
    if (!r.lastCursorConvId) r.lastCursorConvId = cursorConvId;
    co_return r;
}

// Decides what follows a failed page. A time-out ends the segment and is left to the deferred
// retry; another recoverable failure is tried again in subranges; a refusal is reported at once.
// The error reaches the status only when nothing recovered it.
Task<SupportDrainResult> handlePageFailure(Rt rt, SupportDrainRequest request, int pages, std::optional<Instant> cursorTs,
                                           std::optional<QString> cursorConvId, SupportPageResult page) {
    const std::optional<services::SafeSupabaseFailure> failure = page.failure;
    // A time-out is not cut into parts here. The remote's fetch already goes to smaller pages
    // after one, and the range comes back later through the deferred retry.
    if (failure && failure->code == QLatin1String("timeout")) {
        markError(rt, request.key, *failure);
        debuglog::write(kSyncTag, QStringLiteral("timeout deferred"),
                        {{QStringLiteral("key"), request.key},
                         {QStringLiteral("range"), syncRangeText(request.range)},
                         {QStringLiteral("page"), QString::number(pages)}});
        co_return drainResult(false, QStringLiteral("remote_page_timeout"), false, pages, cursorTs, cursorConvId);
    }
    // A refusal (authentication, permission) is not read again by parts: it would be refused again.
    const bool recoverable = !failure || support_inbox_remote::isRecoverable(*failure);
    const KavelinResolvedRange unread = unreadPartOf(request.range, cursorTs);
    if (recoverable && request.splitDepth < kSplitDepthGuard) {
        // Only the part below the cursor is read again, as the pages above it are already stored
        // and shown.
        SupportDrainResult sub = co_await drainBySubranges(rt, request.withRange(unread, request.splitDepth + 1));
        if (sub.success && sub.complete) {
            debuglog::write(kSyncTag, QStringLiteral("drain fallback split"),
                            {{QStringLiteral("key"), request.key},
                             {QStringLiteral("query"), syncRangeText(unread)},
                             {QStringLiteral("target"), syncRangeText(request.targetRange)},
                             {QStringLiteral("depth"), QString::number(request.splitDepth)}});
            sub.stopReason = QStringLiteral("remote_failure_split_recovered");
            sub.pages = std::max(pages, sub.pages);
            co_return sub;
        }
    }
    if (failure) markError(rt, request.key, *failure);
    co_return drainResult(false, QStringLiteral("remote_page_failure"), false, pages, cursorTs, cursorConvId);
}

// Reads one range page by page until it is exhausted, the trusted total is reached, or something
// stops it. Each page is checked against the generation, written to the cache, merged into the
// window and counted in the status, in that order. The cursor starts empty and moves to the last
// row of each page; a cursor that comes back, or a failed page, goes to the recovery paths.
Task<SupportDrainResult> drainSegment(Rt rt, SupportDrainRequest request) {
    const QString key = request.key;
    const qint64 generation = request.generation;
    std::shared_ptr<SupportTransportController> controller =
        transportFor(rt, key, generation, key + QStringLiteral("::keyset_window"));
    // Goes on with the page size an earlier segment of the same run reached, raised to the
    // request's own limit when that is larger.
    int batch = std::clamp(controller->batchSize, kMinBatch, kMaxBatch);
    if (batch < request.pageLimit) batch = std::clamp(request.pageLimit, kMinBatch, kMaxBatch);
    controller->batchSize = batch;
    int pages = 0;
    std::optional<Instant> cursorTs;
    std::optional<QString> cursorConvId;
    bool exhausted = false;
    QString stopReason = QStringLiteral("slice_exhausted");
    QSet<QString> seenCursors;
    while (!exhausted) {
        ++pages;
        if (pages > kPageGuard) {
            debuglog::write(kSyncTag, QStringLiteral("drain abort (page guard)"),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("range"), syncRangeText(request.range)},
                             {QStringLiteral("pages"), QString::number(pages)}});
            co_return drainResult(false, QStringLiteral("page_guard"), false, pages, cursorTs, cursorConvId);
        }
        if (!rt->isCurrent(key, generation))
            co_return drainResult(false, QStringLiteral("stale_generation"), false, pages, cursorTs, cursorConvId);
        // Checked before the read, so a segment whose rows are already all visible costs no
        // request.
        const std::optional<int> total = trustedTotal(rt, key);
        if (total && rt->visibleCount(key) >= *total)
            co_return drainResult(true, QStringLiteral("loaded_reached_total"), true, pages, cursorTs, cursorConvId);
        const QString token = supportDrainCursorKey(cursorTs, cursorConvId);
        // A cursor seen before means the backend led back to a place already read, and going on
        // would repeat the same pages up to the page guard. The first round is exempt. A page that
        // returns rows but leaves the cursor where it was is caught here one round later.
        if (seenCursors.contains(token) && pages > 1) {
            SupportDrainResult r = co_await recoverOrAbort(rt, request, pages, cursorTs, cursorConvId,
                                                           QStringLiteral("cursor_loop_abort"), QStringLiteral("cursor_loop"),
                                                           QStringLiteral("cursor_loop_recovered"));
            co_return r;
        }
        seenCursors.insert(token);
        const SupportPageResult page = co_await pullPage(rt, request, batch, cursorTs, cursorConvId);
        // The filter may have been replaced during the read. The page is then dropped before it
        // reaches the cache or the list.
        if (!rt->isCurrent(key, generation)) {
            debuglog::write(kSyncTag, QStringLiteral("drain discard (stale gen after page)"),
                            {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
            co_return drainResult(false, QStringLiteral("stale_generation_after_page"), false, pages, cursorTs, cursorConvId);
        }
        if (!page.ok) {
            // The next segment of the run begins with half the size that failed, but not below 2:
            // 64 becomes 32, and 2 stays 2.
            controller->batchSize = std::clamp(batch / 2, kMinBatch, batch);
            SupportDrainResult r = co_await handlePageFailure(rt, request, pages, cursorTs, cursorConvId, page);
            co_return r;
        }
        const QList<InboxConversationLocal> accepted = filterPageForRequest(request, page.rows);
        if (!accepted.isEmpty()) {
            // Stored before it is shown. The generation is tested again after the write, because
            // that wait too gives a new run time to take over.
            co_await persistRows(rt, request.filter, accepted, request.targetRange);
            if (!rt->isCurrent(key, generation))
                co_return drainResult(false, QStringLiteral("stale_generation_after_page"), false, pages, cursorTs,
                                      cursorConvId);
            // Replacing happens on the first page alone; the following pages add to what it left.
            mergeAndEmit(rt, key, accepted, generation, request.replaceExisting && pages == 1);
        }
        trackProgress(rt, key, int(page.rows.size()), int(accepted.size()), batch);
        const bool sameCursor = !page.exhausted && supportDrainCursorKey(page.nextCursorTs, page.nextCursorConvId) == token;
        if (!page.rows.isEmpty()) {
            // The size grows only after a page that brought rows. The request just answered used
            // the old size.
            batch = std::clamp(batch * 2, kMinBatch, kMaxBatch);
            controller->batchSize = batch;
        }
        exhausted = page.exhausted;
        // A page without a cursor, such as the closing empty one, leaves the last known position
        // for the result.
        if (page.nextCursorTs || page.nextCursorConvId) {
            cursorTs = page.nextCursorTs;
            cursorConvId = page.nextCursorConvId;
        }
        const std::optional<int> totalAfter = trustedTotal(rt, key);
        // The total may have arrived or been met during this page, so it is read again rather than
        // taken from the top of the round.
        if (!exhausted && totalAfter && rt->visibleCount(key) >= *totalAfter) {
            exhausted = true;
            stopReason = QStringLiteral("loaded_reached_total");
        }
        if (page.rows.isEmpty() && exhausted && pages > 1) {
            const int loaded = std::max(int(rt->webCache.value(key).size()), rt->visibleCount(key));
            // The backend has no more rows, yet the known total is clearly higher. With a page
            // limit of 2 the tolerance is 2: 10 loaded rows against a total of 15 is a mismatch,
            // against 12 it is not. The range is then left incomplete instead of being marked
            // loaded.
            if (totalAfter && loaded + std::max(request.pageLimit / 2, 2) < *totalAfter) {
                debuglog::write(kSyncTag, QStringLiteral("count_window_mismatch"),
                                {{QStringLiteral("key"), key},
                                 {QStringLiteral("loaded"), QString::number(loaded)},
                                 {QStringLiteral("total"), QString::number(*totalAfter)}});
                co_return drainResult(true, QStringLiteral("blocked_rpc_count_window_mismatch"), false, pages, cursorTs,
                                      cursorConvId);
            }
        }
        if (!exhausted && sameCursor && page.rows.isEmpty()) {
            SupportDrainResult r = co_await recoverOrAbort(
                rt, request, pages, cursorTs, cursorConvId, QStringLiteral("stagnant_empty_page_abort"),
                QStringLiteral("stagnant_empty_page"), QStringLiteral("stagnant_empty_page_recovered"));
            co_return r;
        }
        if (pages == 1 || exhausted || pages % 5 == 0)
            debuglog::write(kSyncTag, QStringLiteral("drain page#%1").arg(pages),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("count"), QString::number(page.rows.size())},
                             {QStringLiteral("exhausted"), exhausted ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    co_return drainResult(true, stopReason, true, pages, cursorTs, cursorConvId);
}

// ---- hydration loop ----

bool manualHistoryOnlyPreset(const InboxSyncFilter &filter) {
    static const QSet<QString> presets = {QStringLiteral("all"),       QStringLiteral("this_week"), QStringLiteral("last_week"),
                                          QStringLiteral("last_14d"),  QStringLiteral("this_month"), QStringLiteral("last_month"),
                                          QStringLiteral("last_30d"),  QStringLiteral("last_60d"),  QStringLiteral("last_3mo"),
                                          QStringLiteral("last_6mo"),  QStringLiteral("last_12mo")};
    return presets.contains(filter.dateFilter.key);
}

bool initialWindowLoaded(const SupportInboxWindowState &window) { return window.coversRange(window.initialRange()); }

// Picks the next range to read. Deferred slices that are due come first when they are included,
// then the window's own hydration range, then older history for the seven-day preset, and at last
// the initial range if it is still uncovered. No range means the run has nothing more it may read
// now.
std::optional<KavelinResolvedRange> nextSegment(const Rt &, const SupportInboxWindowState &window,
                                                const InboxSyncFilter &filter, const QSet<QString> &excluded,
                                                bool includeDeferred) {
    if (includeDeferred) {
        if (std::optional<KavelinResolvedRange> range = window.deferredHydrationRange(excluded)) return range;
    }
    if (std::optional<KavelinResolvedRange> range = window.hydrationRange(includeDeferred)) return range;
    const bool manual = manualHistoryOnlyPreset(filter);
    // Tested after the hydration range, so a range the window itself still wants is read even
    // under one of these presets.
    if (manual && initialWindowLoaded(window)) return std::nullopt;
    // Of the presets that are not manual, this is the one that walks back into history through
    // `nextHistoryRange`.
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

// Either the initial range of a manual preset is loaded or the whole window is covered. A key
// without a window state is not satisfied.
bool hydrationSatisfied(const Rt &rt, const QString &key) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    if (filter && window && manualHistoryOnlyPreset(*filter) && initialWindowLoaded(*window)) return true;
    return window && window->windowCoverageComplete();
}

Task<void> hydrateCore(Rt rt, QString key, InboxSyncFilter filter, qint64 generation);
void requestBackgroundHydration(const Rt &rt, const QString &key, const QString &trigger);

// Starts the hydration that was asked for, or leaves the request standing while the key is busy.
// The work that keeps it busy calls this again when it ends, so a request is not lost by coming at
// a bad moment.
Task<void> flushPending(Rt rt, QString key, QString trigger) {
    if (!rt->pendingKicks.contains(key) || rt->disposed) co_return;
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // A request for a replaced filter is dropped; the newer run makes its own.
    if (!filter || !filter->isSupport() || rt->generations.value(key, -1) != filter->generation) {
        rt->pendingKicks.remove(key);
        co_return;
    }
    const bool realFlight = rt->hasRealRemoteFlight(key);
    // A lock with no read behind it, over an empty list the backend counts rows for, would block
    // this window for good. It is taken away so the request below can start.
    if (rt->hydratingKeys.contains(key) && !realFlight && emptyViewHasPositiveTotal(rt, key)) {
        rt->hydratingKeys.remove(key);
        clearTransport(rt, key, filter->generation);
    }
    if (realFlight || rt->hydratingKeys.contains(key)) co_return;
    // Removed before hydration starts, so the end of that hydration does not find the same request
    // and start over.
    rt->pendingKicks.remove(key);
    if (!hydrationSatisfied(rt, key)) {
        // Started without being awaited: the caller is often at the end of another read and must
        // not wait for a whole hydration.
        hydrateCore(rt, key, *filter, filter->generation);
        co_return;
    }
    // Nothing is left to read, so the request ends in a success status. That also takes a loading
    // state off a window whose gaps were closed meanwhile.
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    markSuccess(rt, key, rt->visibleCount(key), window ? window->firstUncoveredRange() : filter->range, std::nullopt,
                trustedTotal(rt, key));
    clearTransport(rt, key, filter->generation);
    Q_UNUSED(trigger);
}

void requestBackgroundHydration(const Rt &rt, const QString &key, const QString &trigger) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter || !filter->isSupport() || rt->generations.value(key, -1) != filter->generation || rt->disposed) return;
    // The request is noted first and then tried. If the key is busy the note remains for
    // `flushPending` to find later.
    rt->pendingKicks.insert(key);
    flushPending(rt, key, trigger);
}

void scheduleDeferredRetry(const Rt &rt, const QString &key, std::optional<qint64> delay, qint64 generation,
                           const QString &reason) {
    // No delay means no timer. That is the case for a range whose reads worked but came out
    // incomplete.
    if (!delay) return;
    debuglog::write(kSyncTag, QStringLiteral("timeout deferred"),
                    {{QStringLiteral("key"), key},
                     {QStringLiteral("retry_in_ms"), QString::number(*delay / 1000)},
                     {QStringLiteral("reason"), reason}});
    // A weak hold, so an armed timer does not keep the whole runtime alive after the engine is
    // gone.
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    // Spent timers are dropped as new ones are armed; a stale generation makes one do nothing.
    rt->retryTimers.remove_if([](const Timer &timer) { return !timer.isActive(); });
    rt->retryTimers.push_back(rt->clock.singleShot(*delay, [weak, key, generation]() {
        Rt live = weak.lock();
        if (!live || !live->isCurrent(key, generation)) return;
        // The key is busy when the time comes. The request is noted all the same, and the running
        // work takes it up at its end.
        if (live->requestsInFlight.contains(key) || live->hydratingKeys.contains(key)) {
            requestBackgroundHydration(live, key, QStringLiteral("deferred_backoff_waiting"));
        } else if (!hydrationSatisfied(live, key)) {
            requestBackgroundHydration(live, key, QStringLiteral("deferred_backoff_elapsed"));
        }
    }));
}

std::optional<qint64> backoffFor(const SupportDrainResult &result) {
    // A failed drain waits 8 s. One that succeeded without being complete gets no timer, as asking
    // again would meet the same disagreement between count and rows.
    if (!result.success) return kDeferredRetryMicros;
    return std::nullopt;
}

// The hydration loop of one key. Each round picks a range, drains it and records it as loaded or
// deferred, until the window is covered, nothing readable is left, or the generation is replaced.
// The key's mark keeps a second loop out, and `failed` keeps a range that failed in this run from
// being tried again in it.
Task<void> hydrateCore(Rt rt, QString key, InboxSyncFilter filter, qint64 generation) {
    std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    if (!window) co_return;
    if (rt->hydratingKeys.contains(key)) {
        // A held mark normally turns this call away. It is taken over when the list is empty, the
        // backend counts rows and no read is under way, since the loop that set it is then not
        // bringing anything.
        const bool stale = emptyViewHasPositiveTotal(rt, key) && !rt->hasRealRemoteFlight(key);
        if (!stale) co_return;
        rt->hydratingKeys.remove(key);
        clearTransport(rt, key, rt->generations.value(key));
    }
    rt->hydratingKeys.insert(key);
    QSet<QString> failed;
    // The status is settled once for the run, from preset and filter together, and given to each
    // drain.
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
        // Deferred slices whose time has come go first, except those that already failed in this
        // run.
        std::optional<KavelinResolvedRange> range = window->deferredHydrationRange(failed);
        // After a failure the run stops while slices still wait, instead of going on to other
        // ranges. The retry timer starts a new run later.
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
        // Set around the drain alone, so others can tell a real read from the loop's own
        // bookkeeping.
        rt->requestsInFlight.insert(key);
        markLoading(rt, key, true, range);
        beginRun(rt, key, filter, *range);
        const QString sliceKey = supportSliceKey(*range);
        // Noted before the drain. A slice that was waiting from an earlier failure and fails again
        // is then kept out of the rest of the run.
        const bool wasDeferred = window->deferredSliceKeys().contains(sliceKey);
        SupportDrainRequest request{key, filter, generation, *range, *range, kMinBatch, false, 0, status};
        const SupportDrainResult result = co_await drainSegment(rt, request);
        rt->requestsInFlight.remove(key);
        // A newer run owns the window now, so neither success nor failure of this range may be
        // written into it.
        if (!rt->isCurrent(key, generation)) break;
        if (result.success && result.complete) {
            debuglog::write(kSyncTag, QStringLiteral("markLoaded"),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("range"), syncRangeText(*range)},
                             {QStringLiteral("reason"), result.stopReason}});
            // Marked loaded before the deferral is cleared and the manifest written, so the
            // coverage reported next already contains the range.
            window->markLoaded(*range);
            window->clearDeferred(*range);
            markCoverage(rt, key, *window, *range);
            co_await recordSlice(rt, filter, *range, true);
            if (!rt->isCurrent(key, generation)) break;
            markSuccess(rt, key, int(rt->webCache.value(key).size()), range, result.stopReason);
            // Asked with deferred slices included, so a slice whose retry time has come keeps the
            // loop going.
            const std::optional<KavelinResolvedRange> more = nextSegment(rt, *window, filter, failed, true);
            if (!more) break;
            continue;
        }
        debuglog::write(kSyncTag, QStringLiteral("hydration segment incomplete"),
                        {{QStringLiteral("key"), key},
                         {QStringLiteral("range"), syncRangeText(*range)},
                         {QStringLiteral("reason"), result.stopReason}});
        const std::optional<qint64> delay = backoffFor(result);
        // Marked before the timer is armed, with the same delay: when the timer fires the slice
        // should be due again.
        window->markDeferred(*range, delay);
        scheduleDeferredRetry(rt, key, delay, generation, result.stopReason);
        if (wasDeferred || window->deferredSliceKeys().contains(sliceKey)) failed.insert(sliceKey);
        for (const SupportInboxWindowState::Slice &slice : window->hotSlices()) {
            // Ranges that merely touch count as overlapping here, because both comparisons are
            // strict. A slice from 10:00 to 11:00 touches a failed range starting at 11:00 and
            // leaves the run too if it is deferred.
            const bool overlaps = !(range->end < slice.range.start) && !(slice.range.end < range->start);
            if (overlaps && window->deferredSliceKeys().contains(slice.key)) failed.insert(slice.key);
        }
        // Nothing of this run may read the range again: it stays out of the run even when no
        // hot slice holds it (a history range).
        failed.insert(sliceKey);
        co_await recordSlice(rt, filter, *range, false);
        if (!rt->isCurrent(key, generation)) break;
        markCoverage(rt, key, *window, *range);
        if (hydrationSatisfied(rt, key)) {
            markSuccess(rt, key, rt->visibleCount(key), window->firstUncoveredRange().value_or(filter.range));
            break;
        }
        // None of the ways to find a range gives one outside the failed set, so another round
        // would end the same way.
        if (!window->deferredHydrationRange(failed) && !window->hydrationRange(false) && !nextSegment(rt, *window, filter, failed, false)) {
            debuglog::write(kSyncTag, QStringLiteral("hydration deferred pause"),
                            {{QStringLiteral("key"), key}, {QStringLiteral("failed"), QString::number(failed.size())}});
            break;
        }
        // The window offers the very slice that just failed. Without this stop the loop would
        // drain it again at once, over and over.
        if (window->hydrationRange(false) && failed.contains(supportSliceKey(*window->hydrationRange(false)))) break;
    }
    // Both marks go before `flushPending`, which would otherwise see the key as busy and leave the
    // waiting request where it is.
    rt->hydratingKeys.remove(key);
    rt->requestsInFlight.remove(key);
    co_await flushPending(rt, key, QStringLiteral("hydrate_complete"));
    // The page size is forgotten only if the flush started nothing new; a run it did start goes on
    // using the controller.
    if (!rt->pendingKicks.contains(key) && !rt->requestsInFlight.contains(key) && !rt->hydratingKeys.contains(key))
        clearTransport(rt, key, generation);
}

// ---- seeding ----

std::shared_ptr<SupportInboxWindowState> ensureWindow(const Rt &rt, const QString &key, const InboxSyncFilter &filter,
                                                      const std::optional<TeamInboxWindowManifest> &manifest, bool forceReset) {
    std::shared_ptr<SupportInboxWindowState> held = rt->windowOf(key);
    // Stale when the state was made for another generation. A key without a recorded generation is
    // not called stale.
    const bool stale = rt->windowGenerations.contains(key) && rt->windowGenerations.value(key) != filter.generation;
    // The held state survives when preset and generation are the same, and with it the coverage
    // and deferrals collected so far. Making a new one needlessly would read loaded ranges again.
    if (!forceReset && held && held->dateFilter().key == filter.dateFilter.key && !stale) return held;
    auto window = std::make_shared<SupportInboxWindowState>(filter.anchor, filter.dateFilter, rt->clock);
    rt->windows.insert(key, window);
    // The old lock belonged to a loop over the old state. Keeping it would stop hydration from
    // starting on the new one.
    rt->hydratingKeys.remove(key);
    rt->windowGenerations.insert(key, filter.generation);
    if (manifest && !forceReset) {
        QList<KavelinResolvedRange> loaded;
        // Only slices recorded as both loaded and complete give coverage; a slice that was begun
        // and failed is read again. A forced reset skips this block and trusts nothing from the
        // manifest.
        for (const TeamInboxWindowSliceManifest &slice : manifest->slices())
            if (slice.loaded && slice.complete) loaded.append({slice.rangeStart.instant, slice.rangeEnd.instant});
        if (!loaded.isEmpty()) window->seedLoadedSlices(loaded);
        if (manifest->loadedFrom()) window->seedCoverageFrom(manifest->loadedFrom()->instant);
    }
    return window;
}

// The rows of the windows of other presets of the same view that fit this one, with the start
// of what they cover; none without rows.
struct SupportSiblingSeed {
    QList<InboxConversationLocal> rows;
    Instant coverageStart;
    QString sourcePreset;
};

// Gathers rows for a window from the loaded windows of the same view under other presets. Each row
// must pass this window's filter and range, and the freshest copy of a conversation wins.
// Alongside the rows it works out how far back those windows had loaded, which the caller may take
// as coverage.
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
                // Cut to this window's range. For a window from 08:00 to 12:00, a sibling loaded
                // from 06:00 gives 08:00 and one loaded from 10:00 gives 10:00; the earliest
                // across the siblings is kept.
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
        // The reported source is the sibling that added the most conversations not seen before. It
        // serves the log and changes nothing about the rows.
        if (added > mostNew) {
            mostNew = added;
            source = other->dateFilter.key;
        }
    }
    if (byId.isEmpty()) return std::nullopt;
    QList<InboxConversationLocal> rows = byId.values();
    // The values of a hash come in no useful order. The list is painted as it is, and its last row
    // is read as the oldest just below.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return compareInboxConversationStableDesc(a, b) < 0; });
    const Instant oldest = std::clamp(rows.last().fields().lastTime.value_or(Instant()), filter.range.start, filter.range.end);
    if (!best || oldest < *best) best = oldest;
    if (!best) return std::nullopt;
    return SupportSiblingSeed{rows, *best, source};
}

std::optional<SupportSiblingSeed> seedFromVisibleSiblings(const Rt &rt, const InboxSyncFilter &filter, const QString &key) {
    std::optional<SupportSiblingSeed> seed = siblingSeed(rt, filter, key);
    if (!seed) return seed;
    // With nothing shown the seed becomes the list; otherwise it is merged under rows that are
    // already there.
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
    // The identity reader works on JSON rows, so the cached conversations are written out in the
    // cache's own form and read back afterwards.
    for (const InboxConversationLocal &row : rows) maps.push_back(TeamInboxWindowCache::serializeConversation(row));
    const std::vector<Json> hydrated = co_await rt->remote.hydrateProfileIdentityRows(std::move(maps));
    // An empty answer means no identity came back, not that the rows are gone, so the given rows
    // are returned.
    if (hydrated.empty()) co_return rows;
    QList<InboxConversationLocal> out;
    out.reserve(qsizetype(hydrated.size()));
    const Instant now = rt->clock.now();
    for (qsizetype i = 0; i < qsizetype(hydrated.size()); ++i) {
        try {
            out.append(InboxConversationLocal::fromMap(hydrated[size_t(i)], QStringLiteral("teamSupport"), now));
        } catch (const InboxConversationRowError &) {
            // A row that no longer parses falls back to the one at the same position, so one bad
            // answer does not shorten the list.
            if (i < rows.size()) out.append(rows[i]);
        }
    }
    co_return out;
}

// Emits restored rows in growing batches while the window's read is still this one and no
// remote page of it answered.
Task<void> emitRestoredRows(Rt rt, QString key, qint64 generation, QList<InboxConversationLocal> rows) {
    // Decided once, before the first batch. If the key has no list yet, that batch founds it and
    // the later ones add to it.
    const bool replaceFirst = !rt->webCache.contains(key);
    // Shared because the callback is stored in a `std::function`, which may be copied; the copies
    // have to agree on whether the first batch is through.
    auto first = std::make_shared<bool>(true);
    std::function<bool(const TeamInboxProgressiveCacheBatch<InboxConversationLocal> &)> onBatch =
        [rt, key, generation, replaceFirst, first](const TeamInboxProgressiveCacheBatch<InboxConversationLocal> &batch) {
            // Asked again for each batch. When a remote page of this generation has answered, the
            // remaining cached rows are older news and are not merged.
            if (!rt->isCurrent(key, generation) || remoteReadIsAuthoritative(rt, key, generation)) return false;
            mergeAndEmit(rt, key, batch.rows, generation, replaceFirst && *first);
            *first = false;
            return true;
        };
    co_await restoreConversationListProgressively<InboxConversationLocal>(std::move(rows), onBatch);
}

// The identity the backend knows now of the restored rows: written back to the cache (whose
// write indexes them for the local search) and emitted again when it changed a row.
Task<void> hydrateRestoredRows(Rt rt, QString key, InboxSyncFilter filter, QList<InboxConversationLocal> restored,
                               qint64 epoch) {
    const QList<InboxConversationLocal> hydrated = co_await hydrateCachedIdentity(rt, restored);
    if (!rt->isCurrent(key, filter.generation) || hydrated.isEmpty()) co_return;
    // The cache write is started before the tests below and is not awaited. The new identities are
    // stored even when the list itself may no longer be touched.
    persistRows(rt, filter, hydrated, filter.range);
    // A remote page or a local edit has overtaken these rows, and emitting them now could bring an
    // older state back on screen.
    if (remoteReadIsAuthoritative(rt, key, filter.generation) || rt->localMutationEpoch.value(key, 0) != epoch) co_return;
    // Compared row by row with what was restored, so an identity read that changed nothing causes
    // no second publication.
    bool changed = hydrated.size() != restored.size();
    for (qsizetype i = 0; !changed && i < hydrated.size(); ++i) changed = !(hydrated[i].fields() == restored[i].fields());
    if (changed) mergeAndEmit(rt, key, hydrated, filter.generation, false);
}

// The window as the window cache holds it, emitted progressively unless a remote page of the
// same generation already answered or a local change came meanwhile. The cached rows go out as
// they were cached (their identity was hydrated then): the list paints them without waiting
// for the backend, whose identity of them follows in the background.
Task<void> restoreCache(Rt rt, QString key) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter) co_return;
    // Taken before the read. Any local change during it raises the counter, and the cached rows
    // are then no longer painted.
    const qint64 epoch = rt->localMutationEpoch.value(key, 0);
    const qint64 generation = filter->generation;
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    const qint64 readStarted = rt->clock.monotonicMicros();
    const TeamInboxCacheReadResult result = co_await cache->restore(filter->queryState);
    if (!rt->isCurrent(key, generation)) co_return;
    const qint64 readMs = (rt->clock.monotonicMicros() - readStarted) / 1000;
    std::optional<Instant> cacheUpdatedAt;
    if (!result.rows.isEmpty()) cacheUpdatedAt = result.manifest.lastUpdatedAt().instant;
    // Kept even without rows, because the entry also reads the manifest and the pending count from
    // it.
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
        // A time of zero stands for no checkpoint and is left out rather than reported as 1970.
        if (result.replayCheckpointAt.instant.micros() != 0) read.checkpointAt = result.replayCheckpointAt.instant;
        if (!result.replayOrigin.isEmpty()) read.origin = result.replayOrigin;
        read.targetCount = result.replayTargetCount;
        read.siblingSeeded = result.siblingSeededCount;
        read.cacheUpdatedAt = cacheUpdatedAt;
        rt->statusController.markSupportCacheRead(key, read);
    }
    bool emitNow = !result.rows.isEmpty() && !remoteReadIsAuthoritative(rt, key, generation);
    if (emitNow) {
        // The first 512 rows are made searchable at this point, before anything is painted. The
        // bound keeps a large cached window from holding up its own first paint.
        Task<void> index = rt->teamSearch.index(filter->queryState, result.rows.mid(0, kRestoreSearchIndexLimit));
        co_await std::move(index);
        if (!rt->isCurrent(key, generation)) co_return;
        // Indexing was a wait too, so the counter is compared once more before the rows go out.
        emitNow = rt->localMutationEpoch.value(key, 0) == epoch;
    }
    if (emitNow) {
        co_await emitRestoredRows(rt, key, generation, result.rows);
        if (!rt->isCurrent(key, generation)) co_return;
    }
    // All the cache held is out: the list may show it before the backend answers.
    if (emitNow) rt->restoreSettledGeneration.insert(key, generation);
    if (emitNow)
        rt->statusController.markSupportCached(
            key, rt->webCache.contains(key) ? int(rt->webCache.value(key).size()) : int(result.rows.size()), cacheUpdatedAt);
    // The manifest read along with the rows is used here, so a window made at this point starts
    // with the coverage it records.
    ensureWindow(rt, key, *filter, result.manifest, false);
    if (!hydrationSatisfied(rt, key)) {
        // A blacklist window with neither cached nor shown rows is left alone here; its rows come
        // with the initial drain of the window entry.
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
        // The conversation last opened is preferred to the one selected. Blanks alone do not make
        // an id.
        const QString id = view.lastOpenedConversationId.value_or(view.selectedConversationId.value_or(QString())).trimmed();
        if (id.isEmpty()) return std::nullopt;
        return id;
    };
    Task<std::optional<TeamInboxViewState>> own = rt->viewStates.load(filter.queryState);
    const std::optional<TeamInboxViewState> view = co_await std::move(own);
    // The view's own stored state is asked first and may name no conversation; then the search
    // goes on instead of ending.
    if (view)
        if (std::optional<QString> id = idOf(*view)) co_return id;
    Task<std::optional<TeamInboxLastState>> lastActive = rt->viewStates.loadLastActive(rt->clock.now());
    const std::optional<TeamInboxLastState> last = co_await std::move(lastActive);
    // The last active conversation is a weaker hint. It may come from another view, so it is used
    // only for the same channel after both names are normalised.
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
        // The identity is refreshed before the filter is asked, so the row is judged in the form
        // it would be shown in.
        const InboxConversationLocal row = co_await hydratedCopy(rt, *entity);
        if (inboxSyncPassesFilter(row, filter, filter.range)) co_return InboxConversationLocal(row.fields());
    }
    // Reached when the cache has no record of its own for the id or that record does not pass.
    // Reading the view's rows costs more, which is why it comes second.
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
        // Copies held in other windows are looked up first. They may lie outside this window's
        // view, so the row must pass its filter; if it does not, the cached copy gets a chance.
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
    // Two parties can open this gate: the timer and the relay. Whichever is first wakes the
    // waiter, and the flag tells which it was.
    SharedCompletion<void> gate;
    auto timedOut = std::make_shared<bool>(false);
    Timer timer = rt->clock.singleShot(micros, [gate, timedOut]() mutable {
        *timedOut = true;
        gate.complete();
    });
    auto relay = [](SharedCompletion<void> from, SharedCompletion<void> to) -> Task<void> {
        // A failure of the work counts as its end here. The one waiting asks only whether it is
        // over, not how it went.
        try {
            co_await from;
        } catch (...) {
        }
        to.complete();
    };
    // Not awaited. After a time-out the relay still waits for the work and then completes a gate
    // nobody waits at any more.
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
    // Completed after a failure as well. Otherwise the entry would sit out the full two seconds
    // for a restore that is already over.
    done.complete();
}

// Prepares what the window entry needs to know about the cache: restores it once per generation,
// takes over coverage from siblings, judges whether the first slice can be reused, and seeds one
// conversation when there is nothing to show. It paints rows along the way but asks for no window
// page itself.
Task<SupportWindowCacheState> prepareCacheState(Rt rt, std::optional<TeamInboxWindowManifest> manifest,
                                                InboxSyncFilter filter, bool forceReset, QString key,
                                                std::shared_ptr<SupportInboxWindowState> window) {
    if (!forceReset && rt->restoreAttemptedGeneration.value(key, -1) != filter.generation) {
        // Noted before the restore starts, so a delta that arrives during the wait does not start
        // a second one.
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
    // The manifest that came with the restored rows describes exactly those rows. The one read
    // before is used when the restore has not finished or was skipped.
    const std::optional<TeamInboxWindowManifest> judged = snapshot ? std::optional(snapshot->manifest) : manifest;
    if (!forceReset) {
        if (const std::optional<SupportSiblingSeed> seed = siblingSeed(rt, filter, key)) window->seedCoverageFrom(seed->coverageStart);
    }
    const KavelinResolvedRange initial = window->initialRange();
    // Rows restored exactly or rows already in the list, for instance from a sibling, both count.
    const bool hasRows = (snapshot && snapshot->exactRestoredCount >= 1) || !rt->webCache.value(key).isEmpty();
    const int pending = snapshot ? snapshot->exactPendingCount : 0;
    const bool replayComplete = snapshot ? snapshot->exactReplayComplete : false;
    SupportWindowCacheState state;
    // Rows alone are not enough. The replay state, the initial range, the manifest and the
    // window's coverage together decide whether the slice is whole.
    state.canReuseInitialSlice = hasRows && SupportInboxWindowReuseProbe::canReuseInitialSlice(replayComplete, initial, judged, *window);
    // The cache keeps no row of a channel its scope leaves out (Messenger under "all"): until
    // this engine read the window once, its cached first slice is no complete one.
    const std::optional<SupportSyncStatus> readBefore = rt->statuses.status(key);
    if (cacheScopeMissesChannels(filter) && !(readBefore && readBefore->lastRemoteReadAt)) state.canReuseInitialSlice = false;
    const std::optional<SupportSyncStatus> status = rt->statuses.status(key);
    state.hasCache = hasRows || pending > 0 || (status && status->hasCache);
    if (!forceReset && manifest) {
        const TeamInboxRuntimeSettings settings = co_await settingsOf(rt);
        // A cache counts as fresh while its last update is no older than the configured limit. The
        // manifest must exist, so a first visit is not fresh.
        state.fresh = rt->clock.now().microsSince(manifest->lastUpdatedAt().instant) <= settings.listStaleAfter();
    }
    // A window with nothing to show gets one conversation from a local source. It goes through the
    // normal patch rule, which tests it against each registered filter and queues it if no window
    // of its channel is there.
    if (!forceReset && !hasRows) {
        const std::optional<InboxConversationLocal> startup = co_await startupConversationFromLocalSources(rt, filter, key);
        if (rt->disposed) co_return SupportWindowCacheState{};
        if (startup) {
            const QString channel = startup->fields().channel;
            Task<InboxMutationSummary> seed =
                applyPatchInternal(rt, *startup, channel, true, QStringLiteral("support_window_local_startup_seed"));
            co_await std::move(seed);
            // The seed is marked under this generation only while it is the current one; the row
            // itself may have gone into other windows too.
            if (rt->isCurrent(key, filter.generation)) rt->statusController.markSupportSiblingSeeded(key, filter.generation);
            state.hasCache = true;
        }
    }
    // The backend counts conversations but the list shows none. The cache is then not believed,
    // whatever its manifest says, and the entry reads the range from the backend.
    if (trustedTotal(rt, key).value_or(0) > 0 && rt->visibleCount(key) < 1) {
        state.fresh = false;
        state.hasCache = hasRows;
        state.canReuseInitialSlice = false;
    }
    state.localReplayPendingCount = pending;
    co_return state;
}

// ---- window entry ----

Task<void> finishBackgroundedInitialDrain(Rt rt, SupportDrainResult result, InboxSyncFilter filter, qint64 generation,
                                          KavelinResolvedRange range, QString key) {
    // Much may have happened since the entry returned; a replaced window is left to its own run.
    if (!rt->isCurrent(key, generation)) co_return;
    std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    if (!window) co_return;
    if (result.success && result.complete) {
        window->markLoaded(range);
        markCoverage(rt, key, *window, range);
        co_await recordSlice(rt, filter, range, true);
    } else {
        const std::optional<qint64> delay = backoffFor(result);
        // The failed range waits in the window state and a timer brings it back, as for a
        // hydration range.
        window->markDeferred(range, delay);
        scheduleDeferredRetry(rt, key, delay, generation, result.stopReason);
        markCoverage(rt, key, *window, range);
        co_await recordSlice(rt, filter, range, false);
    }
    if (!rt->isCurrent(key, generation)) co_return;
    const int rows = int(rt->webCache.value(key).size());
    markSuccess(rt, key, rows, range, result.stopReason);
    markRemoteRead(rt, key, rows);
    debuglog::writeLine(QStringLiteral("[KavelinBoot] backgrounded initial drain end rows=%1 complete=%2 reason=%3")
                            .arg(rows)
                            .arg(result.success && result.complete ? QStringLiteral("true") : QStringLiteral("false"))
                            .arg(result.stopReason));
    // Whatever still lacks coverage is read now. A range deferred just above is not due yet and
    // waits for its timer.
    if (!hydrationSatisfied(rt, key)) requestBackgroundHydration(rt, key, QStringLiteral("backgrounded_initial_drain_complete"));
}

// Runs the initial drain; when the first paint was released before it ended, its end is
// recorded as a backgrounded drain.
Task<void> runInitialDrain(Rt rt, SupportDrainRequest request, std::shared_ptr<std::optional<SupportDrainResult>> out,
                           std::shared_ptr<bool> backgrounded, SharedCompletion<void> done) {
    // An exception is turned into a failed result. The waiter reads the result as soon as `done`
    // completes, so one has to be there in either case.
    try {
        SupportDrainResult result = co_await drainSegment(rt, request);
        *out = result;
    } catch (...) {
        *out = drainResult(false, QStringLiteral("remote_page_failure"), false, 0, {}, {});
    }
    // Completed after the result is stored and before the flag is read. A waiter that gave up has
    // already set the flag, so exactly one side records the end of the drain.
    done.complete();
    if (*backgrounded && !rt->disposed) {
        // The finishing step runs with nobody waiting for it, so its error is logged here instead
        // of being lost.
        try {
            co_await finishBackgroundedInitialDrain(rt, **out, request.filter, request.generation, request.range, request.key);
        } catch (const std::exception &error) {
            debuglog::writeLine(QStringLiteral("[KavelinBoot] backgrounded initial drain failed key=") + request.key +
                                QStringLiteral(" error=") +
                                core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what())));
        }
    }
}

// Shows a window either from its cache or through an initial drain of at most six seconds, and
// answers whether the caller should start hydration. A reused cache slice brings a delta instead
// of a full read. A drain that overruns is released to the background and looks after its own
// follow-up.
Task<bool> runWindowEntry(Rt rt, SupportWindowCacheState cacheState, InboxSyncFilter filter, bool forceReset,
                          qint64 generation, QString key, std::shared_ptr<SupportInboxWindowState> window) {
    markLoading(rt, key, cacheState.hasCache);
    const bool blacklist = supportInboxStatusIsBlacklist(filter.runtimeStatusFilter);
    // A blacklist window reads its whole range at once and has no shorter first slice.
    const KavelinResolvedRange initial = blacklist ? filter.range : window->initialRange();
    const QString status = inboxSyncEffectiveSupportStatusFilter(filter.dateFilter.key, filter.statusFilter);
    // All conditions must hold. A positive total over an empty list overrules the cache, since
    // reusing the slice would leave the window blank.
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
        markSuccess(rt, key, int(rt->webCache.value(key).size()), initial);
        // With a range still open the caller hydrates it; without one the window is finished as it
        // stands.
        co_return segment.has_value();
    }
    const int rowsBefore = int(rt->webCache.value(key).size());
    // Set before the drain starts, so a hydration request made meanwhile waits instead of reading
    // the same range beside it.
    rt->requestsInFlight.insert(key);
    const bool hasRows = cacheState.hasCache || !rt->webCache.value(key).isEmpty();
    markLoading(rt, key, hasRows, initial);
    beginRun(rt, key, filter, initial);
    // The first page replaces the list when a reset was asked or nothing was shown. Rows from the
    // cache or a sibling are otherwise merged with, so they do not vanish while the pages come in.
    SupportDrainRequest request{key, filter, generation, initial, initial, kMinBatch, forceReset || !hasRows, 0, status};
    auto out = std::make_shared<std::optional<SupportDrainResult>>();
    auto backgrounded = std::make_shared<bool>(false);
    SharedCompletion<void> done;
    runInitialDrain(rt, request, out, backgrounded, done);
    const bool inTime = co_await awaitAtMost(rt, done, kFirstPaintMicros);
    if (!inTime) {
        *backgrounded = true;
        if (rt->isCurrent(key, generation)) {
            // An empty list is published so that the page can tell an empty window from one not
            // loaded yet.
            if (!rt->webCache.contains(key)) emitWeb(rt, key, {});
            markSuccess(rt, key, rt->visibleCount(key), initial, QStringLiteral("first_paint_backgrounded"));
        }
        // No hydration is asked of the caller; the running drain asks for it once it has ended.
        co_return false;
    }
    // A replaced run records nothing. The answer does no harm, as the caller checks the generation
    // before acting on it.
    if (!rt->isCurrent(key, generation) || !*out) co_return true;
    const SupportDrainResult result = **out;
    if (result.success && result.complete) {
        if (!rt->webCache.contains(key)) emitWeb(rt, key, {});
        window->markLoaded(initial);
        markCoverage(rt, key, *window, initial);
        co_await recordSlice(rt, filter, initial, true);
        if (!rt->isCurrent(key, generation)) co_return true;
        const int rows = int(rt->webCache.value(key).size());
        // A first slice of fewer than 10 rows asks for more right away. The key still counts as
        // busy at this point, so the request waits until the entry clears its marks.
        if (!blacklist && rows < 10 && nextSegment(rt, *window, filter, {}, false))
            requestBackgroundHydration(rt, key, QStringLiteral("cold_initial_short_seed"));
        // For a blacklist window the rows shown are the total, as its whole range has been read.
        markSuccess(rt, key, rows, initial, result.stopReason, blacklist ? std::optional<int>(rt->visibleCount(key)) : std::nullopt);
        markRemoteRead(rt, key, rows);
        Q_UNUSED(rowsBefore);
    } else {
        // The reads worked but the slice is incomplete: the rows are reported, and the slice is
        // still deferred below.
        if (result.success) markSuccess(rt, key, int(rt->webCache.value(key).size()), initial, result.stopReason);
        const std::optional<qint64> delay = backoffFor(result);
        window->markDeferred(initial, delay);
        scheduleDeferredRetry(rt, key, delay, generation, result.stopReason);
        markCoverage(rt, key, *window, initial);
        co_await recordSlice(rt, filter, initial, false);
    }
    co_return true;
}

// One entry into a support window, from the manifest to the first rows. It keeps a single entry
// per key and generation, clears its busy marks whatever happens, and then starts hydration or
// reports the window as done.
Task<void> syncSupportWindow(Rt rt, InboxSyncFilter filter, bool forceReset, QString key) {
    const qint64 generation = filter.generation;
    const QString token = key + QStringLiteral("::gen:") + QString::number(generation);
    // A second entry for the same generation would restore and drain the same slice beside the
    // first.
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
    rt->initialFlights.insert(token);
    bool needsBackground = false;
    // The error is held back until the marks are cleared. If it left the function at once, the key
    // would look busy from then on and its hydration would not start.
    std::exception_ptr failure;
    try {
        std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
        const std::optional<TeamInboxWindowManifest> manifest = co_await cache->readManifestByKey(filter.queryState.manifestKey());
        std::shared_ptr<SupportInboxWindowState> window = ensureWindow(rt, key, filter, manifest, forceReset);
        const SupportWindowCacheState cacheState = co_await prepareCacheState(rt, manifest, filter, forceReset, key, window);
        // The window state is fetched again, because the restore inside the preparation may have
        // put another in its place.
        window = rt->windowOf(key);
        if (window && !rt->disposed) {
            markCoverage(rt, key, *window, filter.range);
            needsBackground = co_await runWindowEntry(rt, cacheState, filter, forceReset, generation, key, window);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Both marks are taken off before the flush, which then finds the key free and can start a
    // request that came in during the entry.
    rt->requestsInFlight.remove(key);
    rt->initialFlights.remove(token);
    if (rt->disposed) co_return;
    flushPending(rt, key, QStringLiteral("initial_flight_complete"));
    if (failure) std::rethrow_exception(failure);
    if (!rt->isCurrent(key, generation)) co_return;
    if (needsBackground && !hydrationSatisfied(rt, key)) {
        requestBackgroundHydration(rt, key, QStringLiteral("window_entry"));
        co_return;
    }
    const std::shared_ptr<SupportInboxWindowState> window = rt->windowOf(key);
    markSuccess(rt, key, rt->visibleCount(key), window ? window->firstUncoveredRange().value_or(filter.range) : filter.range,
                std::nullopt, trustedTotal(rt, key));
    clearTransport(rt, key, generation);
}

// Forgets what was loaded for a key but keeps its filter and generation number. The number has to
// go on rising, so runs from before the reset find themselves replaced.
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
    const QString prefix = key + QStringLiteral("::gen:");
    // Entries of all generations go. The iterator is advanced by `erase` itself, so it is moved on
    // by hand only when nothing was erased.
    for (auto it = rt->initialFlights.begin(); it != rt->initialFlights.end();) {
        if (it->startsWith(prefix)) it = rt->initialFlights.erase(it);
        else ++it;
    }
}

// Filter and generation are written together. The checks for a current run compare against one or
// the other, and the two must name the same run.
void registerFilter(const Rt &rt, const InboxSyncFilter &filter) {
    if (!rt->filters.contains(filter.key)) rt->filterOrder.append(filter.key);
    rt->setFilter(filter.key, filter);
    rt->generations.insert(filter.key, filter.generation);
}

void invalidateSiblingGenerations(const Rt &rt, const InboxSyncFilter &filter) {
    // A copy, because registering a filter changes the hash being walked.
    const QList<InboxSyncFilter> snapshot = rt->filters.values();
    for (const InboxSyncFilter &sibling : snapshot) {
        if (sibling.key == filter.key || !inboxSyncSameSupportView(sibling, filter)) continue;
        // One more than the higher of the two known numbers: with 4 recorded and 3 in the filter,
        // the sibling goes to 5. Reads started for it under 4 stop at their next check, while its
        // rows stay in the list.
        const qint64 next = std::max(rt->generations.value(sibling.key, sibling.generation), sibling.generation) + 1;
        InboxSyncFilterParts parts = inboxSyncFilterPartsOf(sibling);
        parts.generation = next;
        registerFilter(rt, buildInboxSyncFilter(rt->viewerKey(), parts));
    }
}

// A missing, a blank and an explicit open status are the same view; comparing the raw values would
// treat them as three.
QString optionalStatusOrOpen(const std::optional<QString> &status) {
    const QString s = status.value_or(QString()).trimmed().toLower();
    return s.isEmpty() ? QStringLiteral("open") : s;
}

// Resumes on the event loop's next turn, so a painted prefix reaches the screen before the next.
Task<void> yieldToEventLoop() {
    SharedCompletion<void> turn;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
    co_await turn;
}

// A personal window: the cached list painted, then the progressive keyset read (see
// `runPersonalProgressiveSync`). Each call is a new generation; an older run stops at its next
// merge, as does one whose actor changed.
Task<void> runPersonalSync(Rt rt, InboxSyncService::SyncArgs args) {
    const QString actorKey = rt->actorKey();
    // Sorted, so the same labels chosen in another order lead to the same window key.
    const std::optional<QStringList> labels =
        args.labelIds ? std::optional<QStringList>([&] { QStringList l = *args.labelIds; l.sort(); return l; }()) : std::nullopt;
    const QString channel = inboxSyncEffectiveChannel(args.source, args.channel);
    const SupportInboxDateFilter dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    const QString key = inboxSyncWindowKey(rt->viewerKey(), {args.source, channel, args.assignment, dateFilter.key, labels,
                                                             args.statusFilter, args.weekOffset});
    const std::optional<InboxSyncFilter> existing = rt->filterOf(key);
    const bool keepAnchor = existing && !args.forceReset && existing->actorKey == actorKey;
    // The anchor stays while the same actor looks at the same window and no reset is asked, so the
    // range does not slide between two syncs. Otherwise it is now.
    const Instant anchor = keepAnchor ? existing->anchor : rt->clock.now();
    const qint64 generation = rt->generations.value(key, 0) + 1;
    const InboxSyncFilter filter =
        buildInboxSyncFilter(rt->viewerKey(), {actorKey, anchor, args.assignment, channel, dateFilter, generation, labels,
                                               args.source, args.statusFilter, args.weekOffset});
    // Rows loaded for another actor must not be shown to this one, so the list goes before the new
    // filter is registered.
    if (existing && existing->actorKey != actorKey) rt->dropWindow(key);
    registerFilter(rt, filter);
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    PersonalSyncHooks hooks;
    hooks.current = [weak, key, generation, actorKey] {
        const Rt held = weak.lock();
        // Three tests at once: the runtime still lives, no newer run was registered, and the actor
        // is the one the run began for.
        return held && held->isCurrent(key, generation) && held->actorKey() == actorKey;
    };
    hooks.window = [weak, key]() -> std::optional<QList<InboxConversationLocal>> {
        const Rt held = weak.lock();
        // No list and an empty list are different answers here, as they are in the runtime.
        if (!held || !held->webCache.contains(key)) return std::nullopt;
        return held->webCache.value(key);
    };
    hooks.store = [weak, key](QList<InboxConversationLocal> rows) {
        // Stores without telling the listener. Telling it is the separate `publish` hook.
        if (const Rt held = weak.lock()) held->storeWindow(key, std::move(rows));
    };
    hooks.filter = [filter](const QList<InboxConversationLocal> &rows) { return inboxSyncApplyFilters(rows, filter, filter.range); };
    hooks.publish = [weak, key](QList<InboxConversationLocal> rows) {
        if (const Rt held = weak.lock()) emitWeb(held, key, std::move(rows));
    };
    hooks.yieldOnce = [] { return yieldToEventLoop(); };
    debuglog::write(kSyncTag, QStringLiteral("personal sync"),
                    {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
    // The remote and the cache are passed by reference. They live in the runtime, which this
    // coroutine holds until the call has ended.
    const PersonalSyncOutcome outcome = co_await runPersonalProgressiveSync(std::move(hooks), rt->personalRemote, rt->personalCache);
    rt->bump(QStringLiteral("personal_sync_stop:") + outcome.stopReason);
    debuglog::writeLine(QStringLiteral("[MessagesSync] personal sync done key=%1 reason=%2 pages=%3")
                            .arg(key, outcome.stopReason)
                            .arg(outcome.pages));
}

// The way into a sync. It normalises the arguments, finds the preset to go on with, turns away a
// request that is already being served, and otherwise registers a new generation, seeds its rows
// and enters the window. The order matters: rows worth keeping are taken out before the reset, and
// the filter is registered before anything is merged under it.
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
    // A blacklist view has no period: preset and week are overridden before they become part of
    // the key.
    if (blacklist) {
        dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("all"));
        weekOffset.reset();
    }
    // A call without a preset goes on with the first window of the same view.
    for (const QString &known : std::as_const(rt->filterOrder)) {
        const auto found = rt->filters.constFind(known);
        if (found == rt->filters.constEnd()) continue;
        const InboxSyncFilter &f = *found;
        if (!f.isSupport() || f.actorKey != actorKey || inboxSyncNormalizeChannel(f.channel) != channel ||
            f.assignment != args.assignment || f.labelIds.value_or(QStringList()) != labels.value_or(QStringList()) ||
            optionalStatusOrOpen(f.statusFilter) != optionalStatusOrOpen(args.statusFilter) || f.weekOffset != weekOffset)
            continue;
        // A caller that names a preset looks for that preset alone. One that names none takes over
        // the preset of the first matching window in registration order.
        if (args.dateFilter && !blacklist && f.dateFilter.key != dateFilter.key) continue;
        if (!args.dateFilter) dateFilter = f.dateFilter;
        break;
    }
    const QString key = inboxSyncWindowKey(rt->viewerKey(), {args.source, channel, args.assignment, dateFilter.key, labels,
                                                             args.statusFilter, weekOffset});
    std::optional<InboxSyncFilter> existing = rt->filterOf(key);
    const bool actorChanged = existing && existing->actorKey != actorKey;
    // A window of another actor is treated as unknown, which makes the sync take a new anchor and
    // start empty.
    if (actorChanged) existing.reset();
    const bool reanchor = args.forceReset || !existing;
    // A plain repeat of a known window is served by the work already running for it. A forced
    // reset skips this and runs regardless.
    if (existing && !args.forceReset && !reanchor) {
        const bool inflight = rt->requestsInFlight.contains(key);
        const QString prefix = key + QStringLiteral("::gen:");
        const bool initial = std::any_of(rt->initialFlights.cbegin(), rt->initialFlights.cend(),
                                         [&](const QString &t) { return t.startsWith(prefix); });
        bool stale = false;
        // A hydration mark with no read behind it, over an empty list the backend counts rows for,
        // must not turn the sync away; it is cleared and the sync goes on.
        if (rt->hydratingKeys.contains(key) && emptyViewHasPositiveTotal(rt, key) && !rt->hasRealRemoteFlight(key)) {
            rt->hydratingKeys.remove(key);
            clearTransport(rt, key, rt->generations.value(key));
            stale = true;
        }
        const bool hydrating = rt->hydratingKeys.contains(key);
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
    // One more than the last number, also after a reset. The count is kept apart from the window's
    // other state for this purpose.
    const qint64 generation = rt->generations.value(key, 0) + 1;
    const InboxSyncFilter filter =
        buildInboxSyncFilter(rt->viewerKey(), {actorKey, anchor, args.assignment, channel, dateFilter, generation, labels,
                                               args.source, args.statusFilter, weekOffset});
    const bool reset = actorChanged || args.forceReset || reanchor;
    QList<InboxConversationLocal> seedRows;
    // Rows that still fit the new range are put aside before the reset empties the list, so a
    // refresh does not flash an empty window. They are not carried over to another actor.
    if (reset && !actorChanged) {
        for (const InboxConversationLocal &row : rt->webCache.value(key))
            if (inboxSyncPassesFilter(row, filter, filter.range)) seedRows.append(row);
    }
    if (reset) resetFilterRuntimeState(rt, key);
    registerFilter(rt, filter);
    // Runs of the same view under other presets are stopped, as the agent has moved to this one.
    // Their lists remain and can seed this window below.
    invalidateSiblingGenerations(rt, filter);
    // Set after the reset, which removes it. The mark is what later allows a delta instead of a
    // full sync.
    rt->bootstrappedKeys.insert(key);
    // Patches that waited for a window replay now, without holding up the read.
    flushPendingConversationPatches(rt, key);
    if (!seedRows.isEmpty()) mergeAndEmit(rt, key, seedRows, generation, true);
    else seedFromVisibleSiblings(rt, filter, key);
    debuglog::write(kSyncTag, QStringLiteral("teamSupport sync"),
                    {{QStringLiteral("raw"), args.channel},
                     {QStringLiteral("canonical"), channel},
                     {QStringLiteral("key"), key},
                     {QStringLiteral("gen"), QString::number(generation)}});
    co_await syncSupportWindow(rt, filter, args.forceReset, key);
}

// ---- read state ----

QString defaultWindowKeyOf(const Rt &rt, InboxSource source, const QString &channel) {
    const QString effective = inboxSyncEffectiveChannel(source, channel);
    const QString normalized = inboxSyncNormalizeChannel(effective);
    // Points into the hash, which is left unchanged until the preset has been read from it.
    const InboxSyncFilter *best = nullptr;
    for (auto it = rt->filters.cbegin(); it != rt->filters.cend(); ++it) {
        const InboxSyncFilter &f = *it;
        if (f.source != source || inboxSyncNormalizeChannel(f.channel) != normalized || f.assignment != QLatin1String("all") ||
            !f.labelIds.value_or(QStringList()).isEmpty() || f.weekOffset || optionalStatusOrOpen(f.statusFilter) != QLatin1String("open"))
            continue;
        if (!best || f.anchor > best->anchor || (f.anchor == best->anchor && f.generation > best->generation)) best = &f;
    }
    const QString preset = best ? best->dateFilter.key : QStringLiteral("last_2h");
    return inboxSyncWindowKey(rt->viewerKey(), {source, effective, QStringLiteral("all"), preset, std::nullopt,
                                                QStringLiteral("open"), std::nullopt});
}

// A new list with a new row for the conversation (published lists and rows are never edited),
// written to the window cache too, so the resync's restore does not bring the old badge back.
Task<void> updateWebUnread(Rt rt, QString key, QString conversationId, qint64 unread) {
    const auto found = rt->webCache.constFind(key);
    if (found == rt->webCache.constEnd()) co_return;
    QList<InboxConversationLocal> rows = *found;
    for (InboxConversationLocal &row : rows) {
        if (row.fields().id != conversationId) continue;
        // The badge already shows this number. Publishing or writing it again would change
        // nothing.
        if (row.fields().unreadCount == unread) co_return;
        InboxConversationLocalFields fields = row.fields();
        fields.unreadCount = unread;
        row = InboxConversationLocal(std::move(fields));
        // Copied out first, because `row` refers into the list that the next line gives away.
        const InboxConversationLocal changed = row;
        emitWeb(rt, key, std::move(rows));
        // Tells a restore under way that its cached rows may carry the old badge.
        rt->localMutationEpoch[key] += 1;
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        if (!filter || !filter->isSupport()) co_return;
        std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
        co_await cache->upsertConversation(filter->queryState, changed);
        co_return;
    }
}

// Resyncs the default window, only when a page registered it: a read state never starts the
// drain of a window nobody shows.
void resyncDefaultWindow(const Rt &rt, const QString &key) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter || rt->disposed) return;
    InboxSyncService::SyncArgs args;
    args.channel = filter->channel;
    args.source = filter->source;
    args.dateFilter = filter->dateFilter;
    args.statusFilter = QStringLiteral("open");
    // Not awaited: the read state is already settled, and its caller should not wait for a window
    // sync.
    runSync(rt, std::move(args));
}

Task<bool> readStateCallDone(Rt rt, InboxReadStateCall call, QString conversationId) {
    const services::Result<Json> answer = co_await rt->remote.markReadState(call.rpc, call.params);
    if (answer.isSuccess()) co_return true;
    const services::SafeSupabaseFailure failure = answer.failure().value_or(services::SafeSupabaseFailure{});
    debuglog::writeLine(QStringLiteral("[InboxSync] %1 failed conv=%2 code=%3 msg=%4")
                            .arg(call.rpc, conversationId, failure.code, failure.message));
    co_return false;
}

Task<InboxReadOutcome> runMarkRead(Rt rt, QString conversationId, std::optional<QString> channel, InboxSource source,
                                   InboxReadTrigger trigger) {
    // A padded id is malformed too: nothing is sent for it.
    const QString id = conversationId;
    // Checked before the guard and the hold are asked, so a malformed id uses up nothing.
    if (!supportConversationIdIsWellFormed(id)) co_return InboxReadOutcome::invalidId;
    // An explicit read always reaches the backend, and uses up the skip an unread left.
    const bool skipped = InboxMarkReadGuard::shared().consume(id);
    if (skipped && trigger == InboxReadTrigger::automatic) {
        debuglog::writeLine(QStringLiteral("[InboxSync] markRead skipped by guard conv=") + id);
        co_return InboxReadOutcome::skippedOnce;
    }
    if (rt->hasBlockingGuardHold) {
        // A held conversation is still due to be marked unread by the outbox, so no read is sent
        // for it. Without a hold function the question is not asked.
        const bool held = co_await rt->hasBlockingGuardHold(id);
        if (held) {
            debuglog::writeLine(QStringLiteral("[InboxSync] markRead skipped by unread hold conv=") + id);
            co_return InboxReadOutcome::heldBySend;
        }
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] markRead conv=") + id);
    const bool done = co_await readStateCallDone(rt, inboxReadStateCall(source, true, id, rt->clock.now()), id);
    // The badge is changed only after the backend agreed; a refusal leaves the window as it is.
    if (!done) co_return InboxReadOutcome::refused;
    // The backend has taken the change, so the answer is still `done` when the engine closed
    // meanwhile.
    if (rt->disposed) co_return InboxReadOutcome::done;
    const QString key = defaultWindowKeyOf(rt, source, channel.value_or(QString()));
    co_await updateWebUnread(rt, key, id, 0);
    if (rt->disposed) co_return InboxReadOutcome::done;
    resyncDefaultWindow(rt, key);
    co_return InboxReadOutcome::done;
}

Task<InboxReadOutcome> runMarkUnread(Rt rt, QString conversationId, std::optional<QString> channel, InboxSource source) {
    // A padded id is malformed too: nothing is sent for it.
    const QString id = conversationId;
    if (!supportConversationIdIsWellFormed(id)) co_return InboxReadOutcome::invalidId;
    debuglog::writeLine(QStringLiteral("[InboxSync] markUnread conv=") + id);
    const bool done = co_await readStateCallDone(rt, inboxReadStateCall(source, false, id, rt->clock.now()), id);
    // A failed unread sets no guard, so the next automatic read goes through.
    if (!done) co_return InboxReadOutcome::refused;
    if (rt->suppressAutoRead) rt->suppressAutoRead(id);
    // Without a channel there is no telling which default window to patch, so the change stays
    // with the backend and the guard.
    if (channel && !rt->disposed) {
        const QString key = defaultWindowKeyOf(rt, source, *channel);
        co_await updateWebUnread(rt, key, id, 1);
        if (!rt->disposed) resyncDefaultWindow(rt, key);
    }
    // The next automatic read of this conversation is skipped once. Without that, a chat page
    // still open could mark it read again straight away.
    InboxMarkReadGuard::shared().suppressNextAutoRead(id);
    co_return InboxReadOutcome::done;
}

// ---- outbound patch ----

struct OutboundEdit {
    QString type;
    QString preview;
    std::optional<qint64> durationMs;
};

// The time a local change is stamped with: now, or 1 ms past the row's conversation time when
// the clock is not past it, so the change always sorts after what the row showed.
Instant nextLocalMutationTime(const Rt &rt, const InboxConversationLocalFields &f) {
    const Instant now = rt->clock.now();
    const std::optional<Instant> latest = f.lastTime ? f.lastTime : f.updateTime;
    // With the row's last message at 10:00:00.000 and the clock at 09:59:58, the change is stamped
    // 10:00:00.001. The same is done when the two are equal.
    if (latest && !(now > *latest)) return latest->plusMicros(1000);
    return now;
}

InboxConversationLocal outboundEdited(const Rt &rt, const InboxConversationLocal &row, const OutboundEdit &edit) {
    InboxConversationLocalFields f = row.fields();
    const Instant at = nextLocalMutationTime(rt, f);
    // A given preview wins. Without one the old text stays, and the wording for the message type
    // appears only when there is no text at all.
    if (!edit.preview.isEmpty()) f.lastText = edit.preview;
    else if (f.lastText.trimmed().isEmpty()) f.lastText = InboxSyncService::outboundFallbackPreview(edit.type);
    f.lastType = edit.type;
    if (edit.durationMs) f.lastDurationMs = edit.durationMs;
    // The agent wrote last, so the row no longer waits for an answer and has nothing unread.
    f.lastMessageFromCustomer = false;
    f.unreadCount = 0;
    f.lastTime = at;
    f.updateTime = at;
    f.latestMessageUpdatedAt = at;
    // Sending brings an archived conversation back. Left as cold, the patch rule would take it out
    // of the window cache of each window not in history mode.
    f.storageBucket = QStringLiteral("hot");
    f.storageArchivedAt.reset();
    return InboxConversationLocal(std::move(f));
}

bool windowChannelMatchesHint(const InboxSyncFilter &filter, const QString &hint) {
    const QString wanted = inboxSyncNormalizeChannel(hint.trimmed());
    // No hint, or `all`, matches each window. A named channel matches windows of that channel and
    // windows that show all channels: `whatsapp` reaches a WhatsApp window and an `all` window but
    // not a members window.
    if (wanted.isEmpty() || wanted == QLatin1String("all")) return true;
    const QString own = inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(filter.source, filter.channel));
    return own == QLatin1String("all") || own == wanted;
}

// Every window of the engine that shows the conversation gets the edited copy at its top; the
// support windows write it to the window cache too. The number of windows changed.
Task<int> patchOutboundVisible(Rt rt, QString conversationId, QString channel, OutboundEdit edit) {
    int patched = 0;
    std::optional<InboxConversationLocal> first;
    // A copy of the keys, as the cache write inside the loop waits and filters may be registered
    // meanwhile.
    const QStringList keys = rt->filterOrder;
    for (const QString &key : keys) {
        if (rt->disposed) co_return patched;
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        const auto found = rt->webCache.constFind(key);
        if (!filter || found == rt->webCache.constEnd() || !windowChannelMatchesHint(*filter, channel)) continue;
        QList<InboxConversationLocal> rows = *found;
        const auto at = std::find_if(rows.cbegin(), rows.cend(),
                                     [&](const InboxConversationLocal &row) { return row.fields().id == conversationId; });
        if (at == rows.cend()) continue;
        // Made before the old row is taken out, while `at` still points into the list.
        const InboxConversationLocal next = outboundEdited(rt, *at, edit);
        rows.removeAt(at - rows.cbegin());
        rows.prepend(next);
        emitWeb(rt, key, std::move(rows));
        // Raised for personal windows as well; the cache write that follows is for support windows
        // alone.
        rt->localMutationEpoch[key] += 1;
        ++patched;
        if (!first) first = next;
        if (filter->isSupport()) co_await cacheUpsert(rt, filter->queryState, next);
    }
    // One record is enough, as the copies describe the same conversation. It lets a realtime event
    // that reports no more than this change be recognised as known.
    if (first) recordRefreshWatermarks(rt, *first);
    if (patched > 0)
        debuglog::writeLine(QStringLiteral("[InboxSync] outbound_direct_patch_applied conv=%1 filters=%2 reason=outbound_send_optimistic")
                                .arg(conversationId)
                                .arg(patched));
    co_return patched;
}

Task<void> runOutboundPatch(QList<Rt> runtimes, QString channel, QString conversationId, OutboundEdit edit) {
    for (const Rt &rt : runtimes) {
        if (rt->disposed) continue;
        // Each engine is tried on its own, so a failure in one does not keep the others from
        // showing the sent message.
        try {
            const int patched = co_await patchOutboundVisible(rt, conversationId, channel, edit);
            // No window of this engine shows it: the backend's row is read in after the wait.
            if (patched == 0 && !rt->disposed && rt->refreshQueue && !rt->filters.isEmpty()) {
                InboxRefreshRequest request;
                if (!channel.isEmpty()) request.channel = channel;
                request.reason = QStringLiteral("outbound_seed");
                rt->refreshQueue->queueRefreshConversation(conversationId, request);
            }
        } catch (const std::exception &error) {
            debuglog::writeLine(QStringLiteral("[InboxSync] outbound optimistic patch failed conv=%1: %2")
                                    .arg(conversationId, core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))));
        }
    }
}


// ---- conversation patches ----

// The hint a patch is matched with: the given one, else the row's channel; empty (or "global")
// matches any channel.
QString patchChannelHint(const std::optional<QString> &given, const InboxConversationLocal &row) {
    QString hint = given && !given->trimmed().isEmpty() ? *given : row.fields().channel;
    hint = hint.trimmed();
    if (hint.isEmpty() || hint.toLower() == QLatin1String("global")) return QString();
    return inboxSyncNormalizeChannel(hint);
}

// A row without a source counts as a support row.
bool isSupportRow(const InboxConversationLocal &row) {
    const QString &source = row.fields().source;
    return source.isEmpty() || source == QLatin1String("teamSupport");
}

// A support row waits when no support window of its channel is registered (or none at all).
bool shouldQueuePendingPatch(const Rt &rt, const InboxConversationLocal &row, const QString &hint) {
    if (!isSupportRow(row)) return false;
    // Before the first window is registered there is nowhere to put a support row, so it waits.
    if (rt->filters.isEmpty()) return true;
    for (const InboxSyncFilter &filter : std::as_const(rt->filters))
        if (filter.isSupport() && windowChannelMatchesHint(filter, hint)) return false;
    return true;
}

void enqueuePendingPatch(const Rt &rt, const InboxConversationLocal &row, const QString &hint, const QString &reason) {
    const QString id = row.fields().id;
    if (id.isEmpty()) return;
    // One patch per conversation. The newer replaces the older and moves to the end of the queue,
    // so the bound of 300 drops the conversations that have gone longest without a change.
    rt->pendingPatches.removeIf([&](const PendingConversationPatch &p) { return p.conversation.fields().id == id; });
    while (rt->pendingPatches.size() >= 300) rt->pendingPatches.removeFirst();
    rt->pendingPatches.append({row, hint, reason, rt->clock.now()});
    const QString line = QStringLiteral(" conv=%1 reason=%2 hint=%3 queue=%4")
                             .arg(id, reason, hint.isEmpty() ? QStringLiteral("none") : hint)
                             .arg(rt->pendingPatches.size());
    debuglog::writeLine(QStringLiteral("[InboxSync] patch_pending_enqueue") + line);
    if (inboxPatchReasonClassOf(reason).outboundOptimistic)
        debuglog::writeLine(QStringLiteral("[InboxSync] outbound_direct_patch_pending") + line);
}

// A rolling support window that the change has outrun moves its anchor to the change (or now)
// and keeps the rows that still belong to it.
InboxSyncFilter reanchorForMutation(const Rt &rt, const InboxSyncFilter &filter, Instant t, const QString &reason) {
    if (!filter.isSupport() || !inboxShouldReanchorSupportWindow(filter.dateFilter.key, filter, false, t)) return filter;
    const Instant now = rt->clock.now();
    InboxSyncFilterParts parts = inboxSyncFilterPartsOf(filter);
    // The anchor moves to whichever is later, the change or now, so the new range reaches the
    // change even when the local clock is behind.
    parts.anchor = t > now ? t : now;
    const InboxSyncFilter next = buildInboxSyncFilter(rt->viewerKey(), parts);
    // The generation map is left alone, so drains under way for this window go on and merge their
    // rows as before.
    rt->setFilter(filter.key, next);
    QList<InboxConversationLocal> kept;
    for (const InboxConversationLocal &row : rt->webCache.value(filter.key))
        if (inboxSyncPassesFilter(row, next, next.range)) kept.append(row);
    mergeAndEmit(rt, filter.key, kept, next.generation, true);
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    // Started without waiting. The patch that caused the move should appear at once, and the
    // manifest can follow.
    Task<TeamInboxWindowManifest> manifest = cache->updateManifestState(next.queryState, TeamInboxHeldTime::utc(next.anchor), {});
    Q_UNUSED(manifest);
    debuglog::writeLine(QStringLiteral("[InboxSync] support_reanchor_mutation key=%1 reason=%2 from=%3 to=%4 conv_at=%5")
                            .arg(filter.key, reason, filter.anchor.toIsoUtc(), next.anchor.toIsoUtc(), t.toIsoUtc()));
    return next;
}

// Puts one changed conversation into the windows it belongs to and takes it out of those it has
// left. For each window it tests source, channel and filter, finds the row through the id index,
// edits or replaces the list, keeps the index in step and writes the cache, at once or into
// `deferred`. When no window can take a support row, it is queued if the caller allows.
Task<InboxMutationSummary> applyPatchInternal(Rt rt, InboxConversationLocal row, std::optional<QString> channelHint,
                                              bool queueWhenInactive, QString reason, InboxDeltaCacheWrites *deferred) {
    // The filters as they are now. The loop waits on cache writes, so each one is checked against
    // the current generation when its turn comes.
    QList<InboxSyncFilter> snapshot;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) snapshot.append(*filter);
    const QString hint = patchChannelHint(channelHint, row);
    const QString id = row.fields().id;
    // Callers that replay a patch or bring a realtime row pass false here, so their row is not put
    // into the queue.
    if (queueWhenInactive && shouldQueuePendingPatch(rt, row, hint)) {
        enqueuePendingPatch(rt, row, hint, reason);
        co_return InboxMutationSummary{};
    }
    // A row without a time is placed at the epoch, which a window bounded in time will not
    // contain.
    const Instant t = row.fields().lastTime.value_or(Instant::fromMicros(0));
    const InboxPatchReasonClass kind = inboxPatchReasonClassOf(reason);
    int changed = 0;
    int removed = 0;
    bool staleSeen = false;
    for (const InboxSyncFilter &held : std::as_const(snapshot)) {
        if (rt->disposed) co_return InboxMutationSummary{changed, removed};
        // A row that names its source goes only to windows of that source; one without goes by the
        // other tests.
        if (!row.fields().source.isEmpty() && row.fields().source != inboxSourceName(held.source)) continue;
        if (!windowChannelMatchesHint(held, hint)) continue;
        const QString key = held.key;
        if (rt->generations.contains(key) && rt->generations.value(key) != held.generation) {
            debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] skip stale key=%2 gen=%3 current=%4")
                                    .arg(reason, key)
                                    .arg(held.generation)
                                    .arg(rt->generations.value(key)));
            // Remembered, because a patch skipped for this reason alone has reached nobody and is
            // queued at the end.
            staleSeen = true;
            continue;
        }
        const InboxSyncFilter filter = reanchorForMutation(rt, held, t, reason);
        const KavelinResolvedRange range = inboxMutationRangeForPatch(filter.range, filter, t);
        bool passes = inboxSyncPassesFilter(row, filter, range);
        // The window's index finds the row and knows the order without a walk of the window.
        const quint64 revision = rt->windowRevision(key);
        // `shown` and `heldRows` point into the hash. From here to the edit nothing may wait or
        // add a key, or they would be left dangling.
        const auto shown = rt->webCache.find(key);
        const QList<InboxConversationLocal> none;
        const QList<InboxConversationLocal> &heldRows = shown == rt->webCache.end() ? none : *shown;
        const qsizetype index = rt->windowIndexes[key].positionOf(heldRows, revision, id);
        // A message just sent stays visible in a window that showed the conversation, even if the
        // filter would now drop it. The fixed tests and the time range must still hold, so it does
        // not linger in a window it has no place in.
        if (!passes && kind.outboundOptimistic && index >= 0 && inboxPassesMutationStaticChecks(row, filter) &&
            range.start <= t && t < range.end) {
            debuglog::writeLine(QStringLiteral("[InboxSync] outbound_keep_visible conv=%1 key=%2 reason=%3").arg(id, key, reason));
            passes = true;
        }
        // Neither shown nor wanted here, so there is nothing to do for this window.
        if (!passes && index < 0) continue;
        if (rt->generations.value(key, filter.generation) != filter.generation) continue;
        const bool ordered = rt->windowIndexes[key].inOrder(heldRows, revision);
        qsizetype nextIndex = -1;
        std::optional<bool> nextInOrder;
        if (deferred && ordered && shown != rt->webCache.end()) {
            // A delta page edits the window in place (a copy shared with a listener is left as
            // it was) and publishes it once at the page's end.
            QList<InboxConversationLocal> &rows = *shown;
            // The old row is held for the comparison below, as the merge writes over it in place.
            const std::optional<InboxConversationLocal> before = index >= 0 ? std::optional(rows[index]) : std::nullopt;
            if (passes) {
                nextIndex = inboxSyncMergePatchedRowInPlace(rows, row, index);
                nextInOrder = true;
            } else {
                rows.removeAt(index);
                nextInOrder = true;
            }
            if (passes && kind.forceMoveToTop && nextIndex > 0) {
                rows.move(nextIndex, 0);
                nextIndex = 0;
                // After a move to the top the order is no longer known. The index then works it
                // out when next asked, instead of trusting a stale answer.
                nextInOrder.reset();
                if (index > 0)
                    debuglog::writeLine(QStringLiteral("[InboxSync] mutation_move_top reason=%1 conv=%2 key=%3 from=%4")
                                            .arg(reason, id, key)
                                            .arg(index));
            }
            if (passes && before && index == nextIndex && inboxSameConversationPatchSnapshot(*before, rows[nextIndex])) {
                // The merge may already have put an equal copy in place. Setting the old object
                // back lets counts and marks kept by row address stay valid.
                rows[index] = *before; // nothing a list shows changed: the window stays as it was
                continue;
            }
            const quint64 patched = rt->windowChanged(key);
            // The index is told of the one change and carries on from the old revision to the new,
            // which spares building it again for each patch.
            rt->windowIndexes[key].follow(revision, patched, id, nextIndex, nextInOrder);
            deferred->windowChanged(key);
        } else {
            // A copy, as `heldRows` refers to the list that `emitWeb` is about to replace.
            const QList<InboxConversationLocal> current = heldRows;
            InboxSyncNextWindow after = inboxSyncWindowAfterPatch(current, row, index, ordered, passes, kind.forceMoveToTop);
            const QList<InboxConversationLocal> next = std::move(after.rows);
            nextIndex = after.at;
            nextInOrder = after.inOrder;
            if (after.movedUp && index > 0)
                debuglog::writeLine(QStringLiteral("[InboxSync] mutation_move_top reason=%1 conv=%2 key=%3 from=%4")
                                        .arg(reason, id, key)
                                        .arg(index));
            // The row sits where it was and shows the same, or was not there and still is not, so
            // nothing is published.
            if (current.size() == next.size() && index == nextIndex &&
                (index < 0 || inboxSameConversationPatchSnapshot(current[index], next[nextIndex])))
                continue;
            const quint64 published = emitWeb(rt, key, next);
            rt->windowIndexes[key].follow(revision, published, id, nextIndex, nextInOrder);
        }
        if (filter.isSupport()) {
            rt->localMutationEpoch[key] += 1;
            // An archived conversation is kept out of the window cache unless the window is a
            // history view. The list on screen still shows it.
            const bool cold = row.fields().storageBucket.value_or(QString()).toLower() == QLatin1String("cold") &&
                              filter.visibilityMode != QLatin1String("history");
            if (deferred) {
                // A gathered write replaces any earlier one for the same conversation, so what
                // reaches the cache is the state at the end of the page.
                if (!passes || cold) deferred->remove(filter.queryState, id);
                else deferred->upsert(filter.queryState, row);
            } else if (!passes || cold) {
                co_await cacheRemove(rt, filter.queryState, id);
            } else {
                co_await cacheUpsert(rt, filter.queryState, row);
            }
        }
        // Removals count as changes too: with three windows touched and one of them losing the
        // row, the summary says 3 and 1.
        ++changed;
        if (!passes) ++removed;
    }
    bool pending = false;
    if (changed > 0 || removed > 0) recordRefreshWatermarks(rt, row);
    // The only windows that might have taken the row were replaced during the patch. It waits for
    // the next registration, with a suffix in its reason that shows why.
    if (changed == 0 && removed == 0 && queueWhenInactive && staleSeen && isSupportRow(row)) {
        enqueuePendingPatch(rt, row, hint, reason + QStringLiteral("_stale_gen"));
        pending = true;
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] conv=%2 filters=%3 removed=%4 pending=%5 reset=false")
                            .arg(reason, id)
                            .arg(changed)
                            .arg(removed)
                            .arg(pending ? QStringLiteral("true") : QStringLiteral("false")));
    co_return InboxMutationSummary{changed, removed};
}

// Replays the waiting patches once a window is registered: the expired (over 15 minutes) and
// those no window will take are dropped; a patch queued meanwhile is kept, after those that stay.
Task<void> flushPendingConversationPatches(Rt rt, QString key) {
    // One replay at a time. Each sync registration calls this, and a second one would find the
    // queue already taken out by the first.
    if (rt->pendingPatchFlushRunning || rt->pendingPatches.isEmpty() || rt->filters.isEmpty() || rt->disposed) co_return;
    rt->pendingPatchFlushRunning = true;
    const Instant now = rt->clock.now();
    // The queue is taken out whole, so patches that arrive while the replay waits collect in an
    // empty list and can be told apart afterwards.
    const QList<PendingConversationPatch> queue = std::move(rt->pendingPatches);
    rt->pendingPatches.clear();
    QList<PendingConversationPatch> stayed;
    int replayed = 0;
    int applied = 0;
    int expired = 0;
    int unmatched = 0;
    qsizetype done = 0;
    try {
        for (; done < queue.size() && !rt->disposed; ++done) {
            const PendingConversationPatch &patch = queue[done];
            if (now.microsSince(patch.queuedAt) > seconds(900)) {
                ++expired;
                continue;
            }
            ++replayed;
            // Replayed without permission to queue, as this function decides itself what stays.
            // The row is a new copy of the waiting fields.
            Task<InboxMutationSummary> replay = applyPatchInternal(rt, InboxConversationLocal(patch.conversation.fields()),
                                                                   patch.channelHint, false, patch.reason + QStringLiteral("_replay"));
            const InboxMutationSummary summary = co_await std::move(replay);
            if (summary.applied()) {
                applied += summary.filterCount + summary.removedCount;
                continue;
            }
            const QString hint = patch.channelHint.trimmed().isEmpty() ? patchChannelHint(std::nullopt, patch.conversation)
                                                                       : patch.channelHint;
            // Still no window of its channel, so it waits on. If such a window exists and did not
            // take the row, waiting longer would not help and the patch is dropped.
            if (shouldQueuePendingPatch(rt, patch.conversation, hint)) stayed.append(patch);
            else ++unmatched;
        }
    } catch (const std::exception &error) {
        debuglog::writeLine(QStringLiteral("[InboxSync] patch_pending_flush failed: ") +
                            core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what())));
        // After an error the failing patch and all behind it are kept for the next registration.
        for (; done < queue.size(); ++done) stayed.append(queue[done]);
    }
    // What was queued during the replay goes after what stayed, and wins over its older copy.
    QSet<QString> newer;
    for (const PendingConversationPatch &patch : std::as_const(rt->pendingPatches)) newer.insert(patch.conversation.fields().id);
    stayed.removeIf([&](const PendingConversationPatch &p) { return newer.contains(p.conversation.fields().id); });
    stayed.append(rt->pendingPatches);
    while (stayed.size() > 300) stayed.removeFirst();
    rt->pendingPatches = std::move(stayed);
    rt->pendingPatchFlushRunning = false;
    debuglog::writeLine(QStringLiteral("[InboxSync] patch_pending_flush trigger=sync_register key=%1 replayed=%2 applied=%3 "
                                       "dropped=%4 dropped_expired=%5 dropped_no_match=%6 remaining=%7")
                            .arg(key)
                            .arg(replayed)
                            .arg(applied)
                            .arg(expired + unmatched)
                            .arg(expired)
                            .arg(unmatched)
                            .arg(rt->pendingPatches.size()));
}

// ---- fetch by id with retry ----

bool engineLoadsWindows(const Rt &rt) { return !rt->requestsInFlight.isEmpty() || !rt->hydratingKeys.isEmpty(); }

qint64 beginFetchAttempt(const Rt &rt, const QString &id) {
    // Each attempt takes the next number for its conversation. An answer counts only if its number
    // is still the latest, so a slow older read cannot overwrite a newer one.
    const qint64 token = rt->fetchTokens.value(id, 0) + 1;
    rt->fetchTokens.insert(id, token);
    return token;
}

bool isCurrentFetchAttempt(const Rt &rt, const QString &id, qint64 token) { return rt->fetchTokens.value(id, 0) == token; }

void invalidateFetchAttempt(const Rt &rt, const QString &id, qint64 token) {
    // Moves the number on only while this attempt is the latest one; if a newer attempt has begun,
    // its number is left alone.
    if (isCurrentFetchAttempt(rt, id, token)) rt->fetchTokens.insert(id, token + 1);
}

int nextFetchAttempt(const Rt &rt, const QString &id, int attempt) {
    // An explicit number is used as given. Otherwise the count continues from a waiting retry: two
    // attempts behind it make this the third.
    if (attempt > 0) return attempt;
    const auto state = rt->retryStates.constFind(id);
    if (state != rt->retryStates.constEnd()) return std::max(1, state->attempt + 1);
    return 1;
}

// Reads run one after another, whatever their conversation; the chain goes on after a failure.
Task<SupportInboxFetchByIdResult> runSerialFetch(Rt rt, QString id, qint64 timeoutMicros) {
    const SharedCompletion<void> previous = rt->fetchTail;
    SharedCompletion<void> mine;
    // Replaced before the wait. A call arriving meanwhile must line up behind this one, not beside
    // it.
    rt->fetchTail = mine;
    try {
        co_await previous;
    } catch (...) {
    }
    SupportInboxFetchByIdResult result;
    std::exception_ptr failure;
    try {
        Task<SupportInboxFetchByIdResult> read = rt->remote.fetchByIdDetailed(id, timeoutMicros);
        result = co_await std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed whether the read worked or threw. Skipping it after an error would leave all later
    // reads waiting.
    mine.complete();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

Task<void> drainRetryQueue(Rt rt);

void armRetryTimer(const Rt &rt) {
    // There is one timer for all waiting conversations, set again whenever the set changes, so the
    // old appointment is cancelled first.
    rt->retryTimer.cancel();
    rt->retryTimer = Timer();
    if (rt->retryStates.isEmpty() || rt->disposed) return;
    const std::weak_ptr<InboxSyncRuntime> weak = rt;
    const auto drain = [weak]() {
        if (Rt live = weak.lock(); live && !live->disposed) drainRetryQueue(live);
    };
    // While windows load, retries wait and look again every 250 ms.
    if (engineLoadsWindows(rt)) {
        rt->retryTimer = rt->clock.singleShot(250'000, drain);
        return;
    }
    const std::optional<QString> next = nextSupportConversationRetry(rt->retryStates, rt->clock.now(), false);
    if (!next) return;
    // A retry that is already due gives 0 rather than a negative wait, and runs on the next turn
    // of the timer.
    const qint64 wait = std::max<qint64>(0, rt->retryStates.value(*next).nextAttemptAt.microsSince(rt->clock.now()));
    rt->retryTimer = rt->clock.singleShot(wait, drain);
}

void scheduleFetchRetry(const Rt &rt, const QString &id, int attempt, const std::optional<QString> &hint,
                        const QString &failureText, SupportInboxFetchFailureKind kind,
                        SupportConversationRetryPriority priority, const QString &reason) {
    if (id.isEmpty()) return;
    // Attempts short of the limit are booked for later; the last allowed one removes the entry,
    // and the conversation is not read again on its own.
    if (attempt < kSupportConversationMaxAttempts) {
        auto state = rt->retryStates.find(id);
        if (state == rt->retryStates.end()) {
            SupportConversationRetryState created;
            created.conversationId = id;
            created.priority = priority;
            created.reason = reason;
            created.channelHint = hint;
            created.nextAttemptAt = rt->clock.now();
            created.createdOrder = ++rt->retryOrder;
            state = rt->retryStates.insert(id, created);
        }
        // A retry asked for twice keeps the more urgent of the two priorities.
        state->priority = mergeSupportConversationRetryPriority(state->priority, priority);
        state->reason = reason;
        // A later caller without a hint does not erase the one already known.
        if (hint) state->channelHint = hint;
        // The count only rises, so a parallel first attempt that fails does not send a
        // conversation back to the start.
        state->attempt = std::max(state->attempt, attempt);
        // The wait follows this attempt's number: after the third it is 4 s.
        const qint64 delay = supportConversationRetryDelay(attempt);
        state->nextAttemptAt = rt->clock.now().plusMicros(delay);
        state->inFlight = false;
        const QString head = QStringLiteral(" conv=%1 attempt=%2 retry_in=%3s").arg(id).arg(attempt).arg(delay / 1'000'000);
        if (kind == SupportInboxFetchFailureKind::timeout) debuglog::writeLine(QStringLiteral("[INBOX] timeout") + head);
        else if (kind == SupportInboxFetchFailureKind::sqlError) debuglog::writeLine(QStringLiteral("[INBOX] sql_error") + head);
        else
            debuglog::writeLine(QStringLiteral("[INBOX] skipped") + head + QStringLiteral(" reason=") +
                                (failureText.isEmpty() ? supportInboxFetchFailureKindText(kind) : failureText));
    } else {
        rt->retryStates.remove(id);
        debuglog::writeLine(QStringLiteral("[INBOX] failed_final conv=%1 after %2 attempts").arg(id).arg(kSupportConversationMaxAttempts));
    }
    armRetryTimer(rt);
}

void clearFetchRetryState(const Rt &rt, const QString &id) {
    if (rt->retryStates.remove(id) > 0) armRetryTimer(rt);
}

// Reads one support conversation and optionally patches it into the windows. The attempt is
// numbered, the reads take turns, and a failure books a retry. A caller gets no row when the read
// failed, the answer was overtaken by a newer attempt, or the engine closed.
Task<std::optional<InboxConversationLocal>> fetchConversationById(Rt rt, QString id, QString reason, bool patchCache,
                                                                  InboxSyncService::FetchByIdOptions options) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return std::nullopt;
    const qint64 token = beginFetchAttempt(rt, id);
    const int attempt = nextFetchAttempt(rt, id, options.attempt);
    SupportInboxFetchByIdResult result;
    std::optional<QString> error;
    try {
        // Later attempts are given more time, so a conversation the backend answers slowly has a
        // better chance on the second or third try.
        Task<SupportInboxFetchByIdResult> read = runSerialFetch(rt, id, supportConversationFetchTimeout(attempt));
        result = co_await std::move(read);
    } catch (const std::exception &thrown) {
        error = core::ErrorSanitizer::sanitize(QString::fromUtf8(thrown.what()));
    } catch (...) {
        error = QStringLiteral("unknown");
    }
    if (rt->disposed) co_return std::nullopt;
    if (error) {
        invalidateFetchAttempt(rt, id, token);
        debuglog::writeLine(QStringLiteral("[InboxSync] fetchSupportConversationById failed: ") + *error);
        scheduleFetchRetry(rt, id, attempt, options.channelHint, *error, SupportInboxFetchFailureKind::unknown, options.priority, reason);
        co_return std::nullopt;
    }
    // After a time-out the number is moved on, so a late answer to the abandoned request is taken
    // for an old one.
    if (result.failureKind == SupportInboxFetchFailureKind::timeout) invalidateFetchAttempt(rt, id, token);
    if (!result.row) {
        scheduleFetchRetry(rt, id, attempt, options.channelHint, result.message.value_or(QString()),
                           result.failureKind.value_or(SupportInboxFetchFailureKind::unknown), options.priority, reason);
        co_return std::nullopt;
    }
    // A newer attempt for the same conversation began during this read. Its answer will follow,
    // and this one is dropped without a retry.
    if (!isCurrentFetchAttempt(rt, id, token)) {
        debuglog::writeLine(QStringLiteral("[INBOX] stale conv=%1 attempt=%2 ignored").arg(id).arg(attempt));
        co_return std::nullopt;
    }
    // Cleared once a usable row is there and before the patch, so trouble with the patch does not
    // lead to another read.
    clearFetchRetryState(rt, id);
    const InboxConversationLocal row =
        SupportInboxConversationLocalMapping::toInboxConversationLocal(*result.row, QStringLiteral("teamSupport"));
    if (patchCache) {
        // A failing patch is logged and the row is returned all the same; the read itself was
        // good.
        try {
            Task<InboxMutationSummary> patch =
                applyPatchInternal(rt, row, options.channelHint ? options.channelHint : std::optional<QString>(row.fields().channel),
                                   true, reason);
            const InboxMutationSummary summary = co_await std::move(patch);
            debuglog::writeLine(QStringLiteral("[INBOX] cached conv=") + id + (summary.applied() ? QString() : QStringLiteral(" noop")));
        } catch (const std::exception &thrown) {
            debuglog::writeLine(QStringLiteral("[InboxSync] fetchSupportConversationById cache patch failed: ") +
                                core::ErrorSanitizer::sanitize(QString::fromUtf8(thrown.what())));
            debuglog::writeLine(QStringLiteral("[INBOX] cache_error conv=%1 skipped").arg(id));
        }
    }
    co_return row;
}

// Runs the due retries one at a time while no window loads, then arms the timer for the next.
Task<void> drainRetryQueue(Rt rt) {
    // The timer and an earlier drain can meet. The second leaves at once and trusts the running
    // one to arm the timer when it ends.
    if (rt->retryRunning) co_return;
    if (!engineLoadsWindows(rt)) {
        rt->retryRunning = true;
        while (!rt->disposed && !engineLoadsWindows(rt)) {
            const std::optional<QString> id = nextSupportConversationRetry(rt->retryStates, rt->clock.now(), true);
            if (!id) break;
            // This reference is used up to the copy below and not beyond: the fetch waits, and may
            // change the hash it points into.
            SupportConversationRetryState &state = rt->retryStates[*id];
            state.inFlight = true;
            const SupportConversationRetryState chosen = state;
            InboxSyncService::FetchByIdOptions options;
            // One past the last finished attempt, given explicitly so that the fetch does not
            // count by itself.
            options.attempt = chosen.attempt + 1;
            options.channelHint = chosen.channelHint;
            options.priority = chosen.priority;
            Task<std::optional<InboxConversationLocal>> fetch = fetchConversationById(rt, chosen.conversationId, chosen.reason, true, options);
            co_await std::move(fetch);
            // Looked up again because a success has removed the entry and the hash may have moved.
            const auto again = rt->retryStates.find(*id);
            if (again != rt->retryStates.end()) again->inFlight = false;
        }
        rt->retryRunning = false;
    }
    if (!rt->disposed) armRetryTimer(rt);
}


// ---- operations by conversation id ----

// Every visible copy of the conversation (support windows only with `supportOnly`) edited by
// `edit`, merged or removed as the window's filter says; the first edited row, or none.
Task<std::optional<InboxConversationLocal>>
patchVisibleCopies(Rt rt, std::function<InboxConversationLocal(const InboxConversationLocal &, const InboxSyncFilter &)> edit,
                   QString id, QString channelHint, QString reason, bool supportOnly) {
    const InboxPatchReasonClass kind = inboxPatchReasonClassOf(reason);
    QList<InboxSyncFilter> snapshot;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) snapshot.append(*filter);
    // An empty row carries no channel, so an empty hint here means windows of all channels.
    const QString hint = patchChannelHint(channelHint, InboxConversationLocal());
    std::optional<InboxConversationLocal> first;
    int count = 0;
    for (const InboxSyncFilter &filter : std::as_const(snapshot)) {
        if (rt->disposed) break;
        if ((supportOnly && !filter.isSupport()) || !windowChannelMatchesHint(filter, hint)) continue;
        // A copy this time, not a reference, because the cache writes at the end of each round
        // wait.
        const QList<InboxConversationLocal> current = rt->webCache.value(filter.key);
        const quint64 revision = rt->windowRevision(filter.key);
        const qsizetype index = rt->windowIndexes[filter.key].positionOf(current, revision, id);
        if (index < 0) continue;
        InboxConversationLocalFields f = edit(current[index], filter).fields();
        // Source and channel are put back after the edit. They decide which windows a row belongs
        // to, and an edit of its content may not move it to another inbox.
        f.source = current[index].fields().source;
        f.channel = current[index].fields().channel;
        const InboxConversationLocal patched(std::move(f));
        const Instant t = patched.fields().lastTime.value_or(Instant::fromMicros(0));
        // The range is widened for the row's time where the rule allows, so a change slightly
        // newer than the anchor is not pushed out of a rolling window.
        const KavelinResolvedRange range = inboxMutationRangeForPatch(filter.range, filter, t);
        bool passes = inboxSyncPassesFilter(patched, filter, range);
        // The same rule as in the general patch: a message just sent keeps its conversation
        // visible as long as the fixed tests and the range hold.
        if (!passes && kind.outboundOptimistic && inboxPassesMutationStaticChecks(patched, filter) && range.start <= t &&
            t < range.end) {
            debuglog::writeLine(
                QStringLiteral("[InboxSync] outbound_direct_keep_visible conv=%1 key=%2 reason=%3").arg(id, filter.key, reason));
            passes = true;
        }
        const bool ordered = rt->windowIndexes[filter.key].inOrder(current, revision);
        InboxSyncNextWindow after = inboxSyncWindowAfterPatch(current, patched, index, ordered, passes, kind.forceMoveToTop);
        const QList<InboxConversationLocal> next = std::move(after.rows);
        const qsizetype nextIndex = after.at;
        const std::optional<bool> nextInOrder = after.inOrder;
        // The place is the same and nothing a list shows has changed. The window is not published
        // and does not count as patched.
        if (current.size() == next.size() && index == nextIndex && nextIndex >= 0 &&
            inboxSameConversationPatchSnapshot(current[index], next[nextIndex]))
            continue;
        const quint64 published = emitWeb(rt, filter.key, next);
        rt->windowIndexes[filter.key].follow(revision, published, id, nextIndex, nextInOrder);
        if (filter.isSupport()) {
            rt->localMutationEpoch[filter.key] += 1;
            if (!passes) co_await cacheRemove(rt, filter.queryState, id);
            else co_await cacheUpsert(rt, filter.queryState, patched);
        }
        ++count;
        if (!first) first = patched;
    }
    if (first) recordRefreshWatermarks(rt, *first);
    if (first && kind.outboundOptimistic)
        debuglog::writeLine(QStringLiteral("[InboxSync] outbound_direct_patch_applied conv=%1 filters=%2 reason=%3")
                                .arg(id)
                                .arg(count)
                                .arg(reason));
    co_return first;
}

// A copy edited by the caller, stamped as a local change: its update time moves past what the
// row showed, and a row without a last-message time gets the same stamp.
InboxConversationLocal editedById(const Rt &rt, const InboxConversationLocal &row,
                                  const std::function<void(InboxConversationLocalFields &)> &edit) {
    InboxConversationLocalFields f = row.fields();
    // Taken from the row before the edit, so a time set by the caller does not shift the stamp.
    const Instant stamp = nextLocalMutationTime(rt, row.fields());
    edit(f);
    // A later update time set by the edit is kept; an older one, or none, is raised to the stamp.
    if (!f.updateTime || *f.updateTime < stamp) f.updateTime = stamp;
    if (!f.lastTime) f.lastTime = stamp;
    return InboxConversationLocal(std::move(f));
}

// ---- look-ups in the published windows ----

QList<InboxSyncFilter> registeredFilters(const Rt &rt) {
    QList<InboxSyncFilter> filters;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) filters.append(*filter);
    return filters;
}

// The published windows in the order their keys were registered.
QList<InboxSyncPublishedWindow> publishedWindows(const Rt &rt) {
    QList<InboxSyncPublishedWindow> windows;
    for (const QString &key : std::as_const(rt->filterOrder)) {
        // Keys registered but without a list are left out, so a look-up goes through windows that
        // were actually published.
        const auto rows = rt->webCache.constFind(key);
        if (rows == rt->webCache.constEnd()) continue;
        windows.append(InboxSyncPublishedWindow{key, rt->filterOf(key), *rows});
    }
    return windows;
}

QList<InboxConversationLocal> lookupConversations(const Rt &rt, const QString &id, const QString &channelHint,
                                                  std::optional<InboxSource> preferredSource) {
    if (id.trimmed().isEmpty()) return {};
    return inboxSyncLookupConversations(publishedWindows(rt), registeredFilters(rt), id, channelHint, preferredSource);
}

// The support read first for a support-like hint, else the personal read first; the first row
// found. Neither read patches a window.
Task<std::optional<InboxConversationLocal>> loadFromAnySource(Rt rt, QString id, QString channelHint) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return std::nullopt;
    const bool supportFirst = inboxSyncIsSupportLikeChannel(inboxSyncNormalizeChannel(channelHint.trimmed()));
    for (int step = 0; step < 2; ++step) {
        if (rt->disposed) co_return std::nullopt;
        // The comparison swaps the order: with a support hint step 0 is the support read and step
        // 1 the personal one, without it the other way round.
        const bool support = (step == 0) == supportFirst;
        if (support) {
            Task<std::optional<InboxConversationLocal>> read =
                fetchConversationById(rt, id, QStringLiteral("support_light_refresh_fetch"), false, {});
            std::optional<InboxConversationLocal> row = co_await std::move(read);
            if (row) co_return row;
        } else if (rt->fetchPersonalConversation) {
            std::function<Task<std::optional<InboxConversationLocal>>(QString)> personal = rt->fetchPersonalConversation;
            Task<std::optional<InboxConversationLocal>> read = personal(id);
            std::optional<InboxConversationLocal> row = co_await std::move(read);
            if (row) co_return row;
        }
    }
    co_return std::nullopt;
}

// Edits a conversation by id in three stages, each tried when the one before found nothing: the
// visible support copies, then copies in windows the hint left out, then a fresh read from the
// backend. The caller gets the edited row, or none when no source knows the conversation.
Task<std::optional<InboxConversationLocal>> patchSupportById(Rt rt, QString id,
                                                            std::function<void(InboxConversationLocalFields &)> edit,
                                                            QString reason, std::optional<QString> channelHint) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return std::nullopt;
    const QString hint = channelHint.value_or(QString()).trimmed();
    // The lambda holds the runtime strongly, as the stamp needs its clock while the patch is still
    // waiting on cache writes.
    const auto wrapper = [rt, edit](const InboxConversationLocal &row, const InboxSyncFilter &) {
        return editedById(rt, row, edit);
    };
    Task<std::optional<InboxConversationLocal>> visible = patchVisibleCopies(rt, wrapper, id, hint, reason, true);
    const std::optional<InboxConversationLocal> patched = co_await std::move(visible);
    if (patched) co_return patched;
    // Copies no window of the hint shows (another channel's windows): the support ones, else the
    // best one alone, each edited and put through the full patch rule.
    const QList<InboxConversationLocal> copies = lookupConversations(rt, id, hint, InboxSource::teamSupport);
    QList<InboxConversationLocal> targets;
    for (const InboxConversationLocal &copy : copies)
        if (copy.fields().source == QLatin1String("teamSupport")) targets.append(copy);
    // No support copy is held, so the best match of any source is edited alone.
    if (targets.isEmpty() && !copies.isEmpty()) targets.append(copies.first());
    std::optional<InboxConversationLocal> firstTarget;
    for (const InboxConversationLocal &target : std::as_const(targets)) {
        if (rt->disposed) co_return firstTarget;
        const InboxConversationLocal row = editedById(rt, target, edit);
        const std::optional<QString> targetHint =
            hint.isEmpty() ? std::optional<QString>(target.fields().channel) : std::optional<QString>(hint);
        // Allowed to queue: if no window of the channel is registered, the edit waits for one
        // instead of being lost.
        Task<InboxMutationSummary> apply = applyPatchInternal(rt, row, targetHint, true, reason);
        co_await std::move(apply);
        if (!firstTarget) firstTarget = row;
    }
    if (firstTarget) co_return firstTarget;
    // No window holds it: the row read from either source, edited, goes through the patch rule.
    Task<std::optional<InboxConversationLocal>> load = loadFromAnySource(rt, id, hint);
    const std::optional<InboxConversationLocal> loaded = co_await std::move(load);
    if (!loaded || rt->disposed) {
        debuglog::writeLine(QStringLiteral("[InboxSync] patch by id found no copy conv=%1 reason=%2").arg(id, reason));
        co_return std::nullopt;
    }
    const InboxConversationLocal row = editedById(rt, *loaded, edit);
    Task<InboxMutationSummary> apply =
        applyPatchInternal(rt, row, hint.isEmpty() ? std::optional<QString>(row.fields().channel) : std::optional<QString>(hint), true, reason);
    co_await std::move(apply);
    co_return row;
}

Task<InboxMutationSummary> removeLocally(Rt rt, QString id, QString channelHint, QString reason) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return InboxMutationSummary{};
    // Without windows there is nothing to take the row from, and a removal is not queued for
    // later.
    if (rt->filters.isEmpty()) {
        debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] conv=%2 skipped (no filters)").arg(reason, id));
        co_return InboxMutationSummary{};
    }
    QList<InboxSyncFilter> snapshot;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) snapshot.append(*filter);
    const QString hint = patchChannelHint(channelHint, InboxConversationLocal());
    int removed = 0;
    for (const InboxSyncFilter &filter : std::as_const(snapshot)) {
        if (rt->disposed) break;
        if (!windowChannelMatchesHint(filter, hint)) continue;
        const QString key = filter.key;
        // A window replaced since the snapshot is left alone; its new run loads its rows afresh.
        if (rt->generations.contains(key) && rt->generations.value(key) != filter.generation) {
            debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] skip stale key=%2 gen=%3 current=%4")
                                    .arg(reason, key)
                                    .arg(filter.generation)
                                    .arg(rt->generations.value(key)));
            continue;
        }
        QList<InboxConversationLocal> next = rt->webCache.value(key);
        const quint64 revision = rt->windowRevision(key);
        const qsizetype index = rt->windowIndexes[key].positionOf(next, revision, id);
        if (index < 0) continue;
        const bool ordered = rt->windowIndexes[key].inOrder(next, revision);
        next.removeAt(index);
        const quint64 published = emitWeb(rt, key, std::move(next));
        // Taking one row out does not disturb the order of the rest, so the answer from before the
        // removal still holds for the new list.
        rt->windowIndexes[key].follow(revision, published, id, -1, ordered);
        if (filter.isSupport()) {
            rt->localMutationEpoch[key] += 1;
            co_await cacheRemove(rt, filter.queryState, id);
        }
        ++removed;
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] conv=%2 removed filters=%3 reset=false").arg(reason, id).arg(removed));
    // Both counts are the same, as each window touched here lost the row.
    co_return InboxMutationSummary{removed, removed};
}


// ---- remote delta ----

// The latest update time of the rows (their last message time when they have none).
std::optional<Instant> latestUpdatedAtFromRows(const QList<InboxConversationLocal> &rows) {
    std::optional<Instant> latest;
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields &f = row.fields();
        const std::optional<Instant> t = f.updateTime ? f.updateTime : f.lastTime;
        if (t && (!latest || *latest < *t)) latest = t;
    }
    return latest;
}

// Whether the filter is still the key's registered one (same run, generation and signature).
bool isCurrentFilter(const Rt &rt, const QString &key, const InboxSyncFilter &filter) {
    if (rt->disposed) return false;
    const std::optional<InboxSyncFilter> current = rt->filterOf(key);
    // Stricter than `isCurrent`: besides the generation, the run id and the signature must match.
    // A filter replaced under the same generation is noticed by this test.
    return current && current->queryRunId == filter.queryRunId && current->generation == filter.generation &&
           current->windowSignature == filter.windowSignature;
}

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
    // List, revision and order are taken before the cache write waits. They describe the list as
    // it was then, and the index is later told which revision that was.
    const bool ordered = rt->windowIndexes[key].inOrder(kept, revision);
    const qsizetype before = kept.size();
    kept.removeIf([&](const InboxConversationLocal &row) { return row.fields().id == id; });
    co_await cacheRemove(rt, query, id);
    // The cache entry is gone by now even if the window did not show the conversation, so a later
    // restore does not bring it back.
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
    // Raised for the whole delta including its cache writes, so `isBusy` stays true until the last
    // of them.
    rt->deltaFlights[key] += 1;
    bool ran = false;
    std::exception_ptr failure;
    try {
        ran = co_await runDeltaForFilter(rt, key, filter, allowFallback, reason);
    } catch (...) {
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

// Catches up one support window with what changed since its watermark. It reads lists of changed
// conversations, fetches those that are newer than the local copy, patches them into the list in
// place and gathers the cache writes per page. The watermark is written only after the pages are
// through, so a failed delta is asked again from the same place.
Task<bool> runDeltaForFilter(Rt rt, QString key, InboxSyncFilter filter, bool allowFallback, QString reason) {
    if (!filter.isSupport() || rt->disposed) co_return false;
    if (supportInboxStatusIsBlacklist(filter.runtimeStatusFilter)) {
        if (!allowFallback) {
            rt->bump(QStringLiteral("refresh_skipped_count"));
            co_return false;
        }
        // The blacklist has no delta; a caller that accepts a full read gets a reset sync instead.
        co_await runSync(rt, syncArgsOf(filter, true));
        co_return true;
    }
    if (!isCurrentFilter(rt, key, filter)) co_return false;
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    Task<std::optional<TeamInboxWindowManifest>> readManifest = cache->readManifestByKey(filter.queryState.manifestKey());
    const std::optional<TeamInboxWindowManifest> manifest = co_await std::move(readManifest);
    // Without a manifest there is no point in time to start from. The fallback is a normal sync,
    // which creates one.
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
    // The cache knows conversations but the list is empty, so the cached rows are brought in
    // first. A delta alone would show the changed rows and leave the others out.
    if (rt->webCache.value(key).isEmpty() && !manifest->conversationIds().isEmpty() &&
        rt->restoreAttemptedGeneration.value(key, -1) != filter.generation) {
        rt->restoreAttemptedGeneration.insert(key, filter.generation);
        co_await restoreCache(rt, key);
        if (!isCurrentFilter(rt, key, filter)) co_return false;
    }
    const bool warm = !rt->webCache.value(key).isEmpty();
    // The stored watermark is best. Without it the newest update among the rows shown is used, and
    // with no rows the time the manifest was last written.
    const Instant watermark = manifest->deltaWatermark()
                                  ? manifest->deltaWatermark()->instant
                                  : latestUpdatedAtFromRows(rt->webCache.value(key)).value_or(manifest->lastUpdatedAt().instant);
    const TeamInboxRuntimeSettings settings = co_await settingsOf(rt);
    if (!isCurrentFilter(rt, key, filter)) co_return false;
    // A watermark of 12:00 is asked from 11:00. The overlap catches changes that were recorded
    // late, and the rows in it that are already known are sorted out below without being fetched.
    const Instant since = watermark.plusMicros(-seconds(3600));
    if (warm) debuglog::writeLine(QStringLiteral("[KavelinDelta] skippedFullReload reason=cache_complete key=") + key);
    debuglog::writeLine(QStringLiteral("[KavelinDelta] start key=%1 channel=%2 warm=%3 since=%4 watermark=%5 lookback=60m reason=%6")
                            .arg(key, filter.channel, warm ? QStringLiteral("true") : QStringLiteral("false"),
                                 since.toIsoUtcMicros(), watermark.toIsoUtcMicros(), reason));
    const qint64 startedAt = rt->clock.monotonicMicros();
    // Held between 50 and 2000 whatever the settings say: 20 becomes 50 and 5000 becomes 2000.
    const int limit = int(std::clamp<qint64>(settings.deltaSyncLimit, 50, 2000));
    int updated = 0;
    int deleted = 0;
    int pages = 0;
    Instant running = watermark;
    InboxDeltaCacheWrites deferred;
    qint64 publishedAt = rt->clock.monotonicMicros();
    // At most five pages in one delta. What remains is found by the next one, which starts from
    // the watermark reached.
    for (int page = 1; page <= 5; ++page) {
        // True from the second page on, as the pages before it have already changed the window.
        if (!isCurrentFilter(rt, key, filter)) co_return page > 1;
        SupportInboxUpdatedSinceRequest request;
        request.assignment = filter.assignment;
        request.channel = filter.channel;
        request.from = filter.range.start;
        request.to = filter.range.end;
        request.labelIds = filter.labelIds;
        request.limit = limit;
        request.status = filter.runtimeStatusFilter;
        // Only the first page looks back an hour. The next ones go on from the newest change seen
        // so far.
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
            co_return false;
        }
        if (!isCurrentFilter(rt, key, filter)) co_return page > 1;
        const QList<SupportInboxDeltaRow> rows = *answer.data();
        if (rows.isEmpty()) break;
        for (const SupportInboxDeltaRow &delta : rows) {
            // Moves forward for each row, also for those skipped or removed below, as they have
            // been dealt with too.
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
                    // The later of the row's own update and its message update, so a local change
                    // to either counts as known.
                    localFresh = a && b ? std::max(*a, *b) : (a ? a : b);
                    localMessage = b;
                }
            }
            // The conversation has left this filter. A write gathered for it earlier in the page
            // is turned into a removal first, so the batch at the end of the page does not put it
            // back.
            if (!delta.matchesQuery) {
                if (!deferred.isEmpty()) deferred.remove(filter.queryState, id); // a write gathered earlier stays undone
                const bool removed = co_await removeFromQuery(rt, key, filter.queryState, id);
                debuglog::writeLine(QStringLiteral("[INBOX] skipped conv=%1 reason=delta_filter_match_false removed=%2")
                                        .arg(id, removed ? QStringLiteral("true") : QStringLiteral("false")));
                if (removed) ++deleted;
                continue;
            }
            // Normally the update time, but a message newer than that moves the mark up.
            const Instant remoteLatest =
                delta.lastMessageAt && delta.updatedAt < *delta.lastMessageAt ? *delta.lastMessageAt : delta.updatedAt;
            // Fetched when the message is newer than the one held, when nothing is held, or when
            // the local copy is older overall. A local copy from 12:05 with a remote change at
            // 12:03 and no newer message is left as it is.
            const bool needsFetch = (delta.lastMessageAt && (!localMessage || *localMessage < *delta.lastMessageAt)) ||
                                    !localFresh || *localFresh < remoteLatest;
            if (!needsFetch) {
                rt->bump(QStringLiteral("refresh_skipped_count"));
                debuglog::writeLine(QStringLiteral("[INBOX] skipped conv=%1 reason=delta_cached_fresh").arg(id));
                continue;
            }
            Task<std::optional<InboxConversationLocal>> fetch =
                fetchConversationById(rt, id, QStringLiteral("support_light_refresh_fetch"), false, {});
            std::optional<InboxConversationLocal> fetched = co_await std::move(fetch);
            if (!isCurrentFilter(rt, key, filter)) {
                // The window has a new filter. Patches already made are still published and
                // written, since they also reached windows other than this one.
                publishPatchedWindows(rt, deferred.takeChangedWindows());
                Task<void> flush = flushDeltaCacheWrites(rt, deferred.take());
                co_await std::move(flush);
                co_return true;
            }
            // The change list may carry a row of its own. It is less complete than a fetch can be,
            // so it is used only when the fetch gave none.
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
                publishPatchedWindows(rt, deferred.takeChangedWindows());
                publishedAt = rt->clock.monotonicMicros();
            }
            if (summary.filterCount + summary.removedCount > 0) {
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
        // A page that is not full was the last one, which saves an empty read.
        if (rows.size() < limit) break;
    }
    if (!isCurrentFilter(rt, key, filter)) co_return true;
    int processed = 0;
    // The manifest is written when something changed or the watermark moved. A delta that found
    // nothing leaves it as it was.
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
    if (rt->refreshQueue) rt->refreshQueue->recordPublishedRow(row);
}

// ---- engine counts ----

void setSupportTotal(const Rt &rt, const QString &key, int total, const InboxSyncFilter &filter) {
    const SupportSyncStatus s = rt->statuses.statusFor(key);
    // A total is for one version of a window. If the status has moved to another generation or
    // signature, the number would describe the wrong rows.
    if (s.generation != filter.generation || s.windowSignature != filter.windowSignature) return;
    rt->statusController.setSupportTotal(key, total, filter.generation, filter.windowSignature);
}

struct CountsArgs {
    QString assignment = QStringLiteral("all");
    QString channel = QStringLiteral("all");
    SupportInboxDateFilter dateFilter;
    std::optional<QStringList> labelIds;
    std::optional<QString> statusFilter;
    std::optional<Instant> anchor;
    std::optional<int> weekOffset;
};

QString countsScopeOf(const QString &channel) {
    return inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(InboxSource::teamSupport, channel));
}

QString countsWindowKey(const Rt &rt, const CountsArgs &args) {
    std::optional<QStringList> labels = args.labelIds;
    // Sorted like the labels of a sync, so that counts and window meet under one key.
    if (labels) labels->sort();
    return inboxSyncWindowKey(rt->viewerKey(), {InboxSource::teamSupport, countsScopeOf(args.channel), args.assignment,
                                                args.dateFilter.key, labels, args.statusFilter, args.weekOffset});
}

Task<void> runCountsFetch(Rt rt, QString requestKey, QString key, InboxSyncFilter filter, QString scope, bool unreadOnly,
                          SharedCompletion<std::optional<SupportInboxCountsResult>> pending) {
    std::optional<SupportInboxCountsResult> answer;
    try {
        // Tested before asking, as the window can be replaced during the 750 ms of waiting.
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
            // Tested again after the read. Counts for a replaced window, or an answer without any
            // counter, become no answer.
            if (!rt->disposed && isCurrentFilter(rt, key, filter) && read.isSuccess() && read.data() && read.data()->hasAnyCounter()) {
                // The backend's counters are held against those of the rows already loaded, and
                // the total also against what is visible and the total trusted so far, so a
                // lagging count does not report less than the list shows.
                SupportInboxCountsResult counts = inboxEnginePreserveLoadedCounts(
                    *read.data(), inboxEngineLoadedCounts(rt->webCache.value(key), scope, unreadOnly));
                if (counts.totalCount) {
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
    // Removed before the waiters are woken. One that asks again at once then starts a new read
    // instead of joining a finished one.
    rt->countsInFlight.remove(requestKey);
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
    const InboxSyncFilter filter = registered
                                       ? *registered
                                       : buildInboxSyncFilter(rt->viewerKey(),
                                                              {rt->actorKey(), args.anchor.value_or(rt->clock.now()),
                                                               args.assignment, scope, args.dateFilter,
                                                               rt->generations.value(key, 0), labels,
                                                               InboxSource::teamSupport, args.statusFilter, args.weekOffset});
    if (supportInboxStatusIsBlacklist(filter.runtimeStatusFilter)) {
        const SupportInboxCountsResult loaded = inboxEngineLoadedCounts(rt->webCache.value(key), scope, unreadOnly);
        setSupportTotal(rt, key, loaded.totalCount.value_or(0), filter);
        co_return loaded;
    }
    // Range, generation and kind are part of the request key. A full count and an unread count of
    // the same window run side by side, and a new generation does not join the read of the old
    // one.
    const QString requestKey = QStringList{key + QStringLiteral("::") + syncRangeText(filter.range), QStringLiteral("counts:1"),
                                           QStringLiteral("gen:%1").arg(filter.generation),
                                           unreadOnly ? QStringLiteral("unread:1") : QStringLiteral("unread:0")}
                                   .join(QLatin1Char('|'));
    // The shared completion is copied out of the hash before the wait, as the entry is removed
    // when the read ends.
    if (const auto shared = rt->countsInFlight.constFind(requestKey); shared != rt->countsInFlight.constEnd()) {
        const SharedCompletion<std::optional<SupportInboxCountsResult>> joined = *shared;
        co_return co_await joined;
    }
    SharedCompletion<std::optional<SupportInboxCountsResult>> pending;
    rt->countsInFlight.insert(requestKey, pending);
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    auto timer = std::make_shared<Timer>();
    *timer = rt->clock.singleShot(millis(750), [weak, requestKey, key, filter, scope, unreadOnly, pending]() {
        const Rt r = weak.lock();
        // The runtime ended before the timer fired. The waiters are answered with none instead of
        // being left hanging.
        if (!r) {
            SharedCompletion<std::optional<SupportInboxCountsResult>> left = pending;
            left.complete(std::nullopt);
            return;
        }
        runCountsFetch(r, requestKey, key, filter, scope, unreadOnly, pending);
    });
    // Held in the runtime until the read ends, under the same key as the pending completion.
    rt->countsTimers.insert(requestKey, timer);
    co_return co_await pending;
}

// A positive total for a window that shows nothing and reads nothing starts its hydration.
void requestHydrationForPositiveCount(const Rt &rt, const QString &key, const std::optional<SupportInboxCountsResult> &result) {
    if (!result || result->totalCount.value_or(0) < 1) return;
    // A window that shows rows fills itself, and one with a real read under way will. Only an
    // empty and idle one needs the push.
    if (!rt->filterOf(key) || rt->visibleCount(key) >= 1 || rt->hasRealRemoteFlight(key)) return;
    requestBackgroundHydration(rt, key, QStringLiteral("count_positive_empty_view"));
}

Task<std::optional<SupportInboxCountsResult>> fetchSupportCountsFor(Rt rt, CountsArgs args) {
    // The key is worked out before the arguments are handed on, so it is at hand when the counts
    // are back.
    const QString key = countsWindowKey(rt, args);
    Task<std::optional<SupportInboxCountsResult>> reading = fetchEngineCounts(rt, args, false);
    const std::optional<SupportInboxCountsResult> result = co_await std::move(reading);
    if (!rt->disposed) requestHydrationForPositiveCount(rt, key, result);
    co_return result;
}

// The range the counts of a window are asked over after a refresh: a sliding preset resolved now.
std::optional<Instant> realtimeCountsAnchorFor(const Rt &rt, const InboxSyncFilter &filter) {
    // A preset that slides with the clock is counted up to now. Any other, and a week view, is
    // counted up to the end of its loaded range.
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
    // Not awaited; the total reaches the status by itself when the counts arrive.
    fetchSupportCountsFor(rt, std::move(args));
}

// After rows changed by id: a window showing more rows than its trusted total reports what it
// shows, and each support window's counts are asked for again, at most once per 15 s.
void reconcileVisibleTotalsAfterRealtime(const Rt &rt, const QString &reason) {
    const Instant now = rt->clock.now();
    for (const QString &key : std::as_const(rt->filterOrder)) {
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        if (!filter || !filter->isSupport()) continue;
        const int visible = rt->visibleCount(key);
        const std::optional<int> trusted = trustedTotal(rt, key);
        // The list holds more rows than the total believed so far, so the total is raised to what
        // can be seen without waiting for the backend.
        if (trusted && *trusted < visible) setSupportTotal(rt, key, visible, *filter);
        const auto last = rt->lastRealtimeCountsReconcileAt.constFind(key);
        // Bursts of realtime events would otherwise ask for counts each time. Per window one
        // request in 15 s goes through and the others are only tallied.
        if (last != rt->lastRealtimeCountsReconcileAt.constEnd() && now.microsSince(*last) < seconds(15)) {
            rt->refreshQueue->bump(QStringLiteral("counts_refresh_skipped_count"));
            continue;
        }
        // Noted when the request is made, not when it is answered, so a slow answer does not let
        // others through.
        rt->lastRealtimeCountsReconcileAt.insert(key, now);
        askCountsAfterRefresh(rt, *filter);
    }
    Q_UNUSED(reason);
}

// The light rows of support conversations read in one call and patched into every window; one
// the backend no longer returns leaves the windows unless the reason marks the miss transient.
Task<InboxMutationSummary> refreshSupportConversationsByIds(Rt rt, QStringList ids, std::optional<QString> channel,
                                                            QString reason) {
    QStringList wanted;
    for (const QString &raw : std::as_const(ids)) {
        // Blank and repeated ids are dropped. The order of the rest is kept and decides the order
        // of the patches.
        const QString id = raw.trimmed();
        if (!id.isEmpty() && !wanted.contains(id)) wanted.append(id);
    }
    if (wanted.isEmpty() || rt->disposed || !rt->refreshQueue) co_return InboxMutationSummary{};
    rt->refreshQueue->bump(QStringLiteral("light_conversation_refresh_count"));
    const services::Result<SupportInboxRemote::Rows> read = co_await rt->remote.fetchLightRowsByIds(wanted, seconds(8));
    if (rt->disposed) co_return InboxMutationSummary{};
    // A failed read says nothing about whether the conversations exist, so none is removed.
    if (!read.isSuccess() || !read.data()) {
        const std::optional<services::SafeSupabaseFailure> failure = read.failure();
        debuglog::writeLine(QStringLiteral("[KavelinRealtime] support_realtime_hydrate_failure ids=%1 reason=%2 err=%3")
                                .arg(wanted.size())
                                .arg(reason, failure ? failure->shortText() : QStringLiteral("unknown")));
        co_return InboxMutationSummary{};
    }
    // Indexed by id so that the loop can go through what was asked and notice what is missing from
    // the answer.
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
            // A missing conversation that no window holds needs no removal. One that is held stays
            // if the reason says a miss may be temporary.
            if (!inboxSyncConversationPresentInRelevantCaches(publishedWindows(rt), id, hint) ||
                inboxShouldKeepVisibleRowOnTransientRefreshMiss(reason))
                continue;
            Task<InboxMutationSummary> removal = removeLocally(rt, id, QStringLiteral("global"), QStringLiteral("light_refresh_missing"));
            summary = co_await std::move(removal);
        } else {
            const InboxConversationLocal row = *found;
            Task<InboxMutationSummary> patch =
                applyPatchInternal(rt, row, QStringLiteral("global"), false, QStringLiteral("support_realtime_light_refresh"));
            summary = co_await std::move(patch);
            // Recorded even if the patch changed nothing, so the next event with the same content
            // is recognised as known.
            recordRefreshWatermarks(rt, row);
            rt->refreshQueue->recordLightRefresh(rt->refreshQueue->viewerConversationKey(id));
        }
        total.filterCount += summary.filterCount;
        total.removedCount += summary.removedCount;
    }
    reconcileVisibleTotalsAfterRealtime(rt, reason);
    co_return total;
}

// One conversation from whichever source its windows read: the support light row when a support
// window admits the channel, else the personal read merged into the personal windows (a row it
// cannot find leaves them).
Task<bool> refreshOneConversation(Rt rt, QString id, std::optional<QString> channel, QString reason) {
    if (id.trimmed().isEmpty() || rt->filters.isEmpty() || rt->disposed) co_return false;
    // A support window covers the conversation, so the personal read is not made at all.
    if (hasMatchingTeamSupportFilters(rt, channel)) {
        Task<InboxMutationSummary> refresh = refreshSupportConversationsByIds(rt, QStringList{id}, channel, reason);
        const InboxMutationSummary summary = co_await std::move(refresh);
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
        // Read once and kept for the windows that follow. After a miss the next matching window
        // tries again.
        if (!fetched && rt->fetchPersonalConversation) {
            std::function<Task<std::optional<InboxConversationLocal>>(QString)> personal = rt->fetchPersonalConversation;
            Task<std::optional<InboxConversationLocal>> read = personal(id);
            try {
                fetched = co_await std::move(read);
            } catch (...) {
                fetched.reset(); // a failed personal read answers no row
            }
            if (rt->disposed) co_return result;
        }
        // No row came back, so the conversation is taken out of the windows of this channel.
        if (!fetched) {
            const QString hint = !wanted.isEmpty() ? wanted : filter.channel;
            Task<InboxMutationSummary> removal = removeLocally(rt, id, hint, QStringLiteral("personal_light_refresh_missing"));
            const InboxMutationSummary removed = co_await std::move(removal);
            result = result || removed.removedCount > 0;
            continue;
        }
        // The row turned out to belong to another channel than the hint suggested, so it is not
        // merged into this window.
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

// Gives the queue its way back into the runtime. The runtime owns the queue, so the functions hold
// it weakly; a strong hold would form a ring that keeps both alive for good.
void installRefreshQueue(const Rt &rt) {
    std::weak_ptr<InboxSyncRuntime> weak = rt;
    InboxRefreshQueue::Host host;
    host.viewerKey = [weak]() {
        const Rt r = weak.lock();
        return r ? r->viewerKey() : QStringLiteral("anonymous");
    };
    host.debounceSettingMs = [weak]() -> qint64 {
        const Rt r = weak.lock();
        // Read at each use, so a changed setting applies without making the queue again. Before
        // the first settings read the defaults hold.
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
        // The host function is no coroutine itself, so an ended runtime is answered through a
        // small one that captures nothing and can outlive the lambda.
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

} // namespace

Task<InboxReadOutcome> InboxSyncService::markRead(QString conversationId, std::optional<QString> channel, InboxSource source,
                                                  InboxReadTrigger trigger) {
    // The task is given the runtime, not the engine. It can finish after the engine is destroyed,
    // and then finds the runtime disposed. The other public calls that hand `_rt` to a task work
    // the same way.
    return runMarkRead(_rt, std::move(conversationId), std::move(channel), source, trigger);
}

Task<InboxReadOutcome> InboxSyncService::markUnread(QString conversationId, std::optional<QString> channel, InboxSource source) {
    return runMarkUnread(_rt, std::move(conversationId), std::move(channel), source);
}

QString InboxSyncService::defaultWindowKey(InboxSource source, const QString &channel) const {
    return defaultWindowKeyOf(_rt, source, channel);
}

Task<void> InboxSyncService::applyOutboundOptimisticPatch(QString channel, QString conversationId, QString messageType,
                                                          QString preview, std::optional<qint64> durationMs) {
    if (conversationId.isEmpty()) co_return;
    OutboundEdit edit;
    // A blank type is sent on as text, which also decides the preview wording when none is given.
    edit.type = messageType.trimmed().isEmpty() ? QStringLiteral("text") : messageType.trimmed();
    edit.preview = preview.trimmed();
    edit.durationMs = durationMs;
    // The engines as they are now, each held by its state: one closed meanwhile is skipped.
    QList<Rt> runtimes;
    for (InboxSyncService *engine : syncServiceInstances()) runtimes.append(engine->_rt);
    const QString hint = channel.trimmed();
    co_await runOutboundPatch(std::move(runtimes), hint, conversationId, edit);
}

QString InboxSyncService::outboundFallbackPreview(const QString &messageType) {
    const QString t = messageType.trimmed().toLower();
    // Tested before the image types, since stickers often arrive under an image type: `image/webp`
    // gives the sticker wording. The later tests want the exact word, so `image/png` falls through
    // to the general one.
    if (t == QLatin1String("sticker") || t.contains(QLatin1String("sticker")) || t.contains(QLatin1String("webp")))
        return QStringLiteral("Sticker envoyé");
    if (t == QLatin1String("image") || t == QLatin1String("photo")) return QStringLiteral("Image envoyée");
    if (t == QLatin1String("video")) return QStringLiteral("Vidéo envoyée");
    if (t == QLatin1String("audio") || t == QLatin1String("voice") || t == QLatin1String("voice_note") || t == QLatin1String("ptt"))
        return QStringLiteral("Note vocale envoyée");
    if (t == QLatin1String("emoji") || t == QLatin1String("reaction")) return QStringLiteral("Emoji envoyé");
    if (t == QLatin1String("pdf")) return QStringLiteral("PDF envoyé");
    if (t == QLatin1String("file") || t == QLatin1String("document")) return QStringLiteral("Fichier envoyé");
    return QStringLiteral("Message envoyé");
}

InboxSyncService::InboxSyncService(Options options)
    : _rt(std::make_shared<InboxSyncRuntime>(options, options.clock ? *options.clock : Clock::shared())) {
    // Done here rather than in the runtime's constructor, because the queue needs a weak pointer
    // to the runtime and that exists only once the shared pointer has been made.
    installRefreshQueue(_rt);
    syncServiceInstances().append(this);
}

InboxSyncService::~InboxSyncService() {
    // Set first, so anything that resumes during the steps below already finds the runtime
    // disposed. The runtime itself may live on in running coroutines.
    _rt->disposed = true;
    _rt->refreshQueue->dispose();
    _rt->remote.detachClient();
    _rt->retryTimers.clear();
    _rt->retryTimer.cancel();
    // The listeners belong to the page. They are cleared because work that still ends later must
    // not call into it.
    _rt->windowListener = nullptr;
    _rt->statuses.setListener(nullptr);
    syncServiceInstances().removeAll(this);
    unrootedSyncServiceInstances().removeAll(this);
}

void InboxSyncService::bindUnreadHolds(OutboxUnreadHoldService &holds, std::function<Task<void>(QString)> markUnreadDirect) {
    holds.registerMarkUnreadHandler([direct = std::move(markUnreadDirect)](QString id, std::optional<QString> channel) {
        return markHeldConversationUnread(direct, std::move(id), std::move(channel));
    });
}

Task<void> InboxSyncService::sync(SyncArgs args) { return runSync(_rt, std::move(args)); }

Task<bool> InboxSyncService::refreshSupportDelta(SyncArgs args, QString reason, bool allowBootstrapFallback) {
    const Rt rt = _rt;
    if (!args.dateFilter) args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
    args.source = InboxSource::teamSupport;
    const QString key = windowKeyFor(args);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // A delta needs a window that went through `sync` since its last reset. Having a filter alone
    // is not enough.
    if (filter && rt->bootstrappedKeys.contains(key)) {
        const bool ran = co_await refreshDeltaForFilter(rt, key, *filter, allowBootstrapFallback, reason);
        co_return ran;
    }
    if (!allowBootstrapFallback) {
        rt->bump(QStringLiteral("refresh_skipped_count"));
        co_return false;
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] full_refresh_fallback reason=delta_unbootstrapped key=%1 channel=%2")
                            .arg(key, args.channel));
    // The fallback is a gentle sync that keeps the rows shown.
    args.forceReset = false;
    co_await runSync(rt, std::move(args));
    co_return true;
}

QString InboxSyncService::windowKeyFor(const SyncArgs &args) const {
    std::optional<QStringList> labels = args.labelIds;
    // The same order of labels as in a sync, so a page can ask for the key of a window it
    // registered with its labels in any order.
    if (labels) labels->sort();
    const QString channel = inboxSyncEffectiveChannel(args.source, args.channel);
    const SupportInboxDateFilter dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    return inboxSyncWindowKey(_rt->viewerKey(), {args.source, channel, args.assignment, dateFilter.key, labels,
                                                 args.statusFilter, args.weekOffset});
}

QList<InboxConversationLocal> InboxSyncService::window(const QString &key) const { return _rt->webCache.value(key); }
std::optional<SupportSyncStatus> InboxSyncService::status(const QString &key) const { return _rt->statuses.status(key); }
bool InboxSyncService::localRestoreSettled(const QString &key) const {
    const std::optional<InboxSyncFilter> filter = _rt->filterOf(key);
    // True for the current generation only: after a new sync the answer falls back to false until
    // that run has restored its own cache.
    return filter && _rt->restoreSettledGeneration.value(key, -1) == filter->generation;
}
std::optional<InboxSyncFilter> InboxSyncService::filter(const QString &key) const { return _rt->filterOf(key); }
QList<InboxSyncFilter> InboxSyncService::loadedFilters() const { return registeredFilters(_rt); }
qint64 InboxSyncService::generation(const QString &key) const { return _rt->generations.value(key, 0); }
bool InboxSyncService::isCurrentSupportFilter(const QString &key, const InboxSyncFilter &filter) const {
    return isCurrentFilter(_rt, key, filter);
}

void InboxSyncService::setWindowListener(std::function<void(const QString &, const QList<InboxConversationLocal> &)> listener) {
    _rt->windowListener = std::move(listener);
}

void InboxSyncService::setStatusListener(std::function<void(const SupportSyncStatus &)> listener) {
    if (!listener) {
        _rt->statuses.setListener(nullptr);
        return;
    }
    _rt->statuses.setListener([listener = std::move(listener)](const QString &, const SupportSyncStatus &status) { listener(status); });
}

Task<TeamInboxRuntimeSettings> InboxSyncService::getTeamInboxSettings() { return settingsOf(_rt); }

TeamInboxRuntimeSettings InboxSyncService::currentTeamInboxSettings() const {
    return _rt->settings.value_or(SupportInboxRemote::latestRuntimeSettings());
}

TeamInboxWindowCache &InboxSyncService::windowCache() { return *_rt->teamCache; }
TeamInboxLocalSearch &InboxSyncService::localSearch() { return _rt->teamSearch; }
TeamInboxViewStateStore &InboxSyncService::viewStateStore() { return _rt->viewStates; }
cache::CacheStore &InboxSyncService::viewStateCacheStore() { return _rt->viewStateCache; }

bool InboxSyncService::isBusy(const QString &key) const {
    // Four kinds of work count: a drain or entry, the hydration loop, a hydration still waiting to
    // start, and a running delta.
    return _rt->hasRealRemoteFlight(key) || _rt->hydratingKeys.contains(key) || _rt->pendingKicks.contains(key) ||
           _rt->deltaFlights.contains(key);
}

int InboxSyncService::metric(const QString &name) const {
    // The name is looked up in both sets of counters and the values are added, so callers need not
    // know which side counts what.
    return _rt->metrics.value(name, 0) + _rt->refreshQueue->metric(name);
}

void InboxSyncService::queueRefreshConversation(const QString &conversationId, InboxRefreshRequest request) {
    _rt->refreshQueue->queueRefreshConversation(conversationId, std::move(request));
}

Task<bool> InboxSyncService::refreshConversation(QString conversationId, std::optional<QString> channel, QString reason,
                                                 bool requireHeader, bool requireMessages) {
    return _rt->refreshQueue->refreshConversation(std::move(conversationId), std::move(channel), std::move(reason),
                                                  requireHeader, requireMessages);
}

InboxRefreshQueue &InboxSyncService::refreshQueue() { return *_rt->refreshQueue; }

bool InboxSyncService::isRollingSupportPreset(const QString &key) {
    // Presets whose range moves with the clock. Counts for them are asked up to now, while the
    // others keep the end of their loaded range.
    static const QSet<QString> rolling{QStringLiteral("last_60m"), QStringLiteral("last_2h"),    QStringLiteral("last_4h"),
                                       QStringLiteral("last_6h"),  QStringLiteral("last_12h"),   QStringLiteral("last_24h"),
                                       QStringLiteral("last_48h"), QStringLiteral("last_72h"),   QStringLiteral("today"),
                                       QStringLiteral("this_week"), QStringLiteral("this_month"), QStringLiteral("all")};
    return rolling.contains(key);
}

Task<std::optional<SupportInboxCountsResult>> InboxSyncService::fetchSupportCounts(SyncArgs args, std::optional<Instant> anchor) {
    CountsArgs counts;
    counts.assignment = args.assignment;
    counts.channel = args.channel;
    counts.dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    counts.labelIds = args.labelIds;
    counts.statusFilter = args.statusFilter;
    counts.anchor = anchor;
    counts.weekOffset = args.weekOffset;
    return fetchSupportCountsFor(_rt, std::move(counts));
}


QList<InboxSyncService *> InboxSyncService::activeInstances() { return syncServiceInstances(); }


Task<InboxMutationSummary> InboxSyncService::applyConversationPatch(InboxConversationLocal row, QString channelHint,
                                                                   QString reason) {
    // Allowed to queue, so a change that arrives before any window of its channel is open shows up
    // when one is.
    return applyPatchInternal(_rt, std::move(row), std::move(channelHint), true, std::move(reason));
}

Task<std::optional<InboxConversationLocal>>
InboxSyncService::applySupportPatchByConversationId(QString conversationId, std::function<void(InboxConversationLocalFields &)> edit,
                                                    QString reason, std::optional<QString> channelHint) {
    return patchSupportById(_rt, std::move(conversationId), std::move(edit), std::move(reason), std::move(channelHint));
}

Task<InboxMutationSummary> InboxSyncService::removeConversationLocally(QString conversationId, QString channelHint, QString reason) {
    return removeLocally(_rt, std::move(conversationId), std::move(channelHint), std::move(reason));
}

std::optional<InboxConversationLocal> InboxSyncService::peekConversationById(const QString &conversationId) const {
    if (conversationId.trimmed().isEmpty()) return std::nullopt;
    const QList<InboxConversationLocal> copies =
        message::lookupConversations(_rt, conversationId, QString(), InboxSource::teamSupport);
    if (copies.isEmpty()) return std::nullopt;
    return copies.first();
}

std::optional<InboxSource> InboxSyncService::preferredSourceForChannelHint(const QString &channelHint) const {
    return inboxSyncPreferredSourceForChannelHint(registeredFilters(_rt), channelHint);
}

QList<InboxConversationLocal> InboxSyncService::lookupConversations(const QString &conversationId, const QString &channelHint,
                                                                    std::optional<InboxSource> preferredSource) const {
    return message::lookupConversations(_rt, conversationId, channelHint, preferredSource);
}

std::optional<InboxConversationLocal> InboxSyncService::lookupConversation(const QString &conversationId,
                                                                           const QString &channelHint,
                                                                           std::optional<InboxSource> preferredSource) const {
    const QList<InboxConversationLocal> copies = lookupConversations(conversationId, channelHint, preferredSource);
    if (copies.isEmpty()) return std::nullopt;
    return copies.first();
}

bool InboxSyncService::conversationPresentInRelevantCaches(const QString &conversationId, const QString &channelHint) const {
    if (conversationId.trimmed().isEmpty()) return false;
    return inboxSyncConversationPresentInRelevantCaches(publishedWindows(_rt), conversationId, channelHint);
}

std::optional<QString> InboxSyncService::resolveSeedChannel(const std::optional<QString> &channelHint,
                                                            const std::optional<QString> &recordChannel) const {
    return inboxSyncResolveSeedChannel(registeredFilters(_rt), channelHint, recordChannel);
}

Task<std::optional<InboxConversationLocal>> InboxSyncService::loadConversationFromAnySource(QString conversationId,
                                                                                            QString channelHint) {
    return loadFromAnySource(_rt, std::move(conversationId), std::move(channelHint));
}

int InboxSyncService::pendingConversationPatchCount() const { return int(_rt->pendingPatches.size()); }

Task<std::optional<InboxConversationLocal>> InboxSyncService::fetchSupportConversationById(QString conversationId, QString reason,
                                                                                           bool patchCache,
                                                                                           FetchByIdOptions options) {
    return fetchConversationById(_rt, std::move(conversationId), std::move(reason), patchCache, std::move(options));
}

std::optional<SupportConversationRetryState> InboxSyncService::supportConversationRetryState(const QString &conversationId) const {
    const auto state = _rt->retryStates.constFind(conversationId);
    if (state == _rt->retryStates.constEnd()) return std::nullopt;
    return *state;
}

qint64 supportConversationFetchTimeout(int attempt) {
    // Numbers below 1 are treated as the first attempt.
    if (attempt <= 1) return seconds(2);
    if (attempt == 2) return seconds(3);
    if (attempt == 3) return seconds(5);
    return seconds(8);
}

qint64 supportConversationRetryDelay(int attempt) {
    const int n = std::max(1, attempt);
    if (n >= 6) return seconds(30);
    // Doubles from one second: attempts 1 to 5 wait 1, 2, 4, 8 and 16 s. From the sixth on it is
    // 30 s, which also keeps the shift small.
    return std::min(seconds(30), seconds(1) << (n - 1));
}

SupportConversationRetryPriority mergeSupportConversationRetryPriority(SupportConversationRetryPriority existing,
                                                                        SupportConversationRetryPriority incoming) {
    // A lower enum value is the more urgent one, so the smaller of the two is kept.
    return int(incoming) < int(existing) ? incoming : existing;
}

std::optional<QString> nextSupportConversationRetry(const QHash<QString, SupportConversationRetryState> &states, Instant now,
                                                    bool dueOnly) {
    const SupportConversationRetryState *best = nullptr;
    for (const SupportConversationRetryState &state : states) {
        // A conversation being read is passed over. With `dueOnly` those still waiting are too;
        // without it the next appointment is found, which is what the timer needs.
        if (state.inFlight || (dueOnly && state.nextAttemptAt > now)) continue;
        if (!best) {
            best = &state;
            continue;
        }
        const auto rank = [](const SupportConversationRetryState &s) {
            // Compared from left to right: urgency first, then the earlier appointment, then fewer
            // attempts, and at last the older entry. An urgent retry thus goes ahead of one that
            // has been due for longer.
            return std::tuple(int(s.priority), s.nextAttemptAt, s.attempt, s.createdOrder);
        };
        if (rank(state) < rank(*best)) best = &state;
    }
    if (!best) return std::nullopt;
    return best->conversationId;
}


InboxMarkReadGuard &InboxMarkReadGuard::shared() { return compositionScoped<InboxMarkReadGuard>(); }

// The cache and the loader it reads through, which must outlive it.
struct InboxSyncWindowCaches::Held {
    explicit Held(Clock &clock)
        : loader(clock), cache(std::make_unique<cache::MemoryCacheStore>(clock), loader, clock) {}
    // Declared before the cache, which is built over it and must be destroyed first; members are
    // torn down in reverse order.
    SafeCacheChunkLoader loader;
    TeamInboxWindowCache cache;
};

InboxSyncWindowCaches &InboxSyncWindowCaches::shared() { return compositionScoped<InboxSyncWindowCaches>(); }

std::shared_ptr<TeamInboxWindowCache> InboxSyncWindowCaches::forActor(const QString &actorKey, Clock &clock) {
    // One cache at a time. Another actor gets a new, empty one, so conversations cached for the
    // first are not read under the second. The clock is used only when a new one is made.
    if (!_held || _actorKey != actorKey) {
        _held = std::make_shared<Held>(clock);
        _actorKey = actorKey;
    }
    // An engine still holding the cache keeps it (and its loader) alive after a drop.
    return std::shared_ptr<TeamInboxWindowCache>(_held, &_held->cache);
}

void InboxSyncWindowCaches::drop() {
    _held.reset();
    _actorKey.clear();
}

void InboxMarkReadGuard::suppressNextAutoRead(const QString &conversationId) {
    if (!conversationId.isEmpty()) _skipOnce.insert(conversationId);
}

bool InboxMarkReadGuard::consume(const QString &conversationId) {
    // Removing is the test: the first call after an unread answers true, and the next one false.
    return !conversationId.isEmpty() && _skipOnce.remove(conversationId);
}

// Support and personal inboxes have their own functions and parameter names. The time is sent only
// for a personal read; the other three calls carry the id alone.
InboxReadStateCall inboxReadStateCall(InboxSource source, bool read, const QString &conversationId, Instant now) {
    if (source == InboxSource::teamSupport) {
        return {read ? QStringLiteral("support_mark_read_v5") : QStringLiteral("support_mark_unread_v5"),
                Json{{"p_conversation_id", conversationId}}};
    }
    if (!read) return {QStringLiteral("mark_unread_v2"), Json{{"conversation_id", conversationId}}};
    return {QStringLiteral("mark_read_v2"), Json{{"conversation_id", conversationId}, {"read_at", now.toIsoUtc()}}};
}

} // namespace kavelin::message
