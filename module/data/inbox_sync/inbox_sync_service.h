#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "support_inbox/support_inbox_date_filter.h"
#include "support_inbox/support_remote_settings.h"
#include "support_inbox/support_inbox_counts.h"
#include "inbox_sync/inbox_refresh_queue.h"
#include "inbox_sync/inbox_sync_filter.h"
#include "inbox_sync/inbox_sync_rows.h"
#include "inbox_sync/support_sync_status.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::cache {
class CacheStore;
}

namespace kavelin::message {

class OutboxUnreadHoldService;
class TeamInboxLocalSearch;
class TeamInboxViewStateStore;
class TeamInboxWindowCache;
struct InboxSyncRuntime;

// What a mark-read or mark-unread of the sync engine came to: a skipped or held read is told
// apart from one the backend took.
enum class InboxReadOutcome {
    done,       // the backend took it
    skippedOnce, // an automatic read right after a mark-unread: skipped once, nothing sent
    heldBySend, // a send of the conversation is held by a support guard: nothing sent
    refused,    // the backend refused it or did not answer in time: nothing changed locally
    invalidId,  // a blank or malformed id: nothing sent
};

// Whether a mark-read comes from the agent ("Marquer comme lu", a done action) or from opening
// the conversation.
enum class InboxReadTrigger { explicitAction, automatic };

// The conversations whose next automatic mark-read is skipped once, because the agent just
// marked them unread. One set per composition root, shared by every engine.
class InboxMarkReadGuard final {
public:
    static InboxMarkReadGuard &shared();

    void suppressNextAutoRead(const QString &conversationId);
    // Removes the id; whether it was there (false for a blank id).
    bool consume(const QString &conversationId);
    bool isSuppressed(const QString &conversationId) const { return _skipOnce.contains(conversationId); }

private:
    QSet<QString> _skipOnce;
};

struct InboxReadStateCall {
    QString rpc;
    Json params;
};

// The backend function of schema "chat" that marks a conversation of `source` read (or unread),
// with its parameters; a personal read carries `read_at`, `now` as UTC ISO-8601 with "Z".
InboxReadStateCall inboxReadStateCall(InboxSource source, bool read, const QString &conversationId, Instant now);


// The window cache the screens' engines share in the composition root's scope, for the signed-in
// actor only: a list opened again (another workspace and back, the page opened anew) is painted
// from what an earlier engine cached before the backend answers. It stays in memory; another
// actor's key replaces it, and `drop` (a purge, a reload) starts the next engines on an empty one.
class InboxSyncWindowCaches final {
public:
    static InboxSyncWindowCaches &shared();

    std::shared_ptr<TeamInboxWindowCache> forActor(const QString &actorKey, Clock &clock);
    void drop();

    struct Held;

private:
    QString _actorKey;
    std::shared_ptr<Held> _held;
};

// The retry ranks of a single-conversation read; the first declared ranks higher.
enum class SupportConversationRetryPriority { visible, background };

// One conversation whose read by id failed and waits for its next attempt.
struct SupportConversationRetryState {
    QString conversationId;
    SupportConversationRetryPriority priority = SupportConversationRetryPriority::visible;
    QString reason;
    std::optional<QString> channelHint;
    int attempt = 0;
    Instant nextAttemptAt;
    bool inFlight = false;
    qint64 createdOrder = 0; // ties go to the state created first
};

// The time-out of attempt n: 2 s, 3 s, 5 s, then 8 s.
qint64 supportConversationFetchTimeout(int attempt);
// The wait after failed attempt n: 2^(n-1) s, at most 30 s (n below 1 counts as 1).
qint64 supportConversationRetryDelay(int attempt);
// At most this many attempts are made per conversation.
inline constexpr int kSupportConversationMaxAttempts = 20;
// The incoming priority only when it ranks strictly higher.
SupportConversationRetryPriority mergeSupportConversationRetryPriority(SupportConversationRetryPriority existing,
                                                                        SupportConversationRetryPriority incoming);
// The retry to run next among those not in flight (with `dueOnly`, only those due at `now`): the
// higher priority, then the earlier due time, then the lower attempt, then the first created.
std::optional<QString> nextSupportConversationRetry(const QHash<QString, SupportConversationRetryState> &states, Instant now,
                                                    bool dueOnly);

// The inbox sync engine of one page: in-memory windows of conversation rows, one per filter key,
// each seeded from the window cache and from the windows of sibling presets, its first slice
// shown within 6 s, then drained by keyset pages (2 to 1,024 rows) in the background, with
// failing ranges split and what still fails put off and retried on a timer. Every page is
// merged, filtered and published in visible order, and written back to the window cache.
// Stale work is dropped by per-key generations. Everything runs on the event loop.
class InboxSyncService final {
public:
    struct Options {
        supabase::SupabaseClient *client = nullptr; // none: the bootstrap's client
        Clock *clock = nullptr;                     // none: the shared clock
        // The window cache to seed from and write to; none: one of the engine's own, in memory.
        std::shared_ptr<TeamInboxWindowCache> windowCache;
        std::function<std::optional<QString>()> userId; // none: the session's user
        std::function<QString()> actorKey;              // none: the stable actor cache key
        // Whether a send of the conversation is held by a support guard (such a send keeps it
        // unread); none: nothing is held.
        std::function<Task<bool>(QString conversationId)> hasBlockingGuardHold;
        // After a mark-unread: the chat page skips its next automatic read of the conversation.
        std::function<void(const QString &conversationId)> suppressAutoRead;
        // The personal inbox's read of one conversation; none: the personal view's row.
        std::function<Task<std::optional<InboxConversationLocal>>(QString conversationId)> fetchPersonalConversation;
    };

    InboxSyncService() : InboxSyncService(Options{}) {}
    explicit InboxSyncService(Options options);
    ~InboxSyncService();
    InboxSyncService(const InboxSyncService &) = delete;
    InboxSyncService &operator=(const InboxSyncService &) = delete;

    struct SyncArgs {
        QString channel = QStringLiteral("all");
        QString assignment = QStringLiteral("all");
        InboxSource source = InboxSource::teamSupport;
        std::optional<SupportInboxDateFilter> dateFilter;
        bool forceReset = false;
        std::optional<QStringList> labelIds;
        std::optional<QString> statusFilter = QStringLiteral("open");
        std::optional<int> weekOffset;
    };
    // Loads or reloads the window of one filter; completes when its first read is done (the
    // first paint may come earlier, the drain goes on after). A second call while the window
    // is being read returns at once. A personal window is painted from its list cache, then read
    // page by page (see `runPersonalProgressiveSync`).
    Task<void> sync(SyncArgs args);
    // A loaded support window caught up with the updated-since read: what changed after its
    // watermark (less an hour, at most 5 pages) patched in, what left its filter removed, the
    // watermark moved on. A view never synced gets a full sync instead (unless
    // `allowBootstrapFallback` is false: then nothing, false). False when nothing ran, and for a
    // failed read. Without a preset: "last_2h".
    Task<bool> refreshSupportDelta(SyncArgs args, QString reason, bool allowBootstrapFallback = true);

    // Marks a conversation read on the backend of its source, then sets its unread badge to 0 in
    // the channel's default window and resyncs that window when one is registered. An automatic
    // read right after a mark-unread is skipped once; a read while a send of the conversation is
    // held by a support guard is not sent. A refusal changes nothing locally.
    Task<InboxReadOutcome> markRead(QString conversationId, std::optional<QString> channel, InboxSource source,
                                    InboxReadTrigger trigger = InboxReadTrigger::explicitAction);
    // Marks it unread: the badge becomes 1 (when a channel is given), and the next automatic
    // read is skipped once.
    Task<InboxReadOutcome> markUnread(QString conversationId, std::optional<QString> channel, InboxSource source);
    // The window of a channel with every assignment, no label and open conversations, under the
    // preset of the latest such window registered ("last_2h" when none is).
    QString defaultWindowKey(InboxSource source, const QString &channel) const;

    // The window key that `sync` of these arguments reads into.
    QString windowKeyFor(const SyncArgs &args) const;
    // The rows a window shows (empty when unknown).
    QList<InboxConversationLocal> window(const QString &key) const;
    std::optional<SupportSyncStatus> status(const QString &key) const;
    // Whether the window's restore from the window cache, for its current read, found rows and
    // has emitted all of them (the rows the list may show before the backend answers).
    bool localRestoreSettled(const QString &key) const;
    std::optional<InboxSyncFilter> filter(const QString &key) const;
    // The filters of the loaded windows, in the order they were registered.
    QList<InboxSyncFilter> loadedFilters() const;
    qint64 generation(const QString &key) const;
    // Whether work that captured `filter` may still write into the window of `key`: the filter
    // registered there has its run id, generation and window signature.
    bool isCurrentSupportFilter(const QString &key, const InboxSyncFilter &filter) const;
    // Every publication of a window: its key and its new rows.
    void setWindowListener(std::function<void(const QString &key, const QList<InboxConversationLocal> &rows)> listener);
    void setStatusListener(std::function<void(const SupportSyncStatus &)> listener);

    Task<TeamInboxRuntimeSettings> getTeamInboxSettings();
    TeamInboxRuntimeSettings currentTeamInboxSettings() const;
    TeamInboxWindowCache &windowCache();
    // The search entries the engine keeps per list query (fed by restores, writes and patches).
    TeamInboxLocalSearch &localSearch();
    // The list view states read for a window's start-up conversation, and the store they sit in
    // (nothing in the program writes one; tests do).
    TeamInboxViewStateStore &viewStateStore();
    cache::CacheStore &viewStateCacheStore();

    // A changed conversation (a complete row) applied at once to every window of the engine:
    // merged where it belongs now, removed where it no longer does, moved to the top for a new
    // last message, rolling windows it has outrun re-anchored, and written to the window cache.
    // A support row no window can take yet waits in a queue (300 at most, 15 minutes) replayed
    // when such a window is registered. `channelHint` empty or "global": any channel.
    Task<InboxMutationSummary> applyConversationPatch(InboxConversationLocal row, QString channelHint, QString reason);
    int pendingConversationPatchCount() const;
    // A support conversation changed by id: every support window's copy edited by `edit` (its
    // update time moved past what it showed), else the backend's row edited and patched in;
    // the first edited row, or none when no copy is found anywhere.
    Task<std::optional<InboxConversationLocal>> applySupportPatchByConversationId(
        QString conversationId, std::function<void(InboxConversationLocalFields &)> edit, QString reason,
        std::optional<QString> channelHint = std::nullopt);
    // The conversation taken out of every window of the hint's channel (and the window cache).
    Task<InboxMutationSummary> removeConversationLocally(QString conversationId, QString channelHint, QString reason);
    // The copy a screen should show (the best support copy, then the freshest); never reads
    // the backend.
    std::optional<InboxConversationLocal> peekConversationById(const QString &conversationId) const;

    // Look-ups in the published windows; none of them reads the backend or changes a window.
    // The source a channel hint points at (see `inboxSyncPreferredSourceForChannelHint`).
    std::optional<InboxSource> preferredSourceForChannelHint(const QString &channelHint) const;
    // Every window's copy of the conversation, best first, each (id, source, channel) once.
    QList<InboxConversationLocal> lookupConversations(const QString &conversationId, const QString &channelHint = QString(),
                                                      std::optional<InboxSource> preferredSource = std::nullopt) const;
    std::optional<InboxConversationLocal> lookupConversation(const QString &conversationId,
                                                             const QString &channelHint = QString(),
                                                             std::optional<InboxSource> preferredSource = std::nullopt) const;
    // Whether a support window that admits the hint shows the conversation.
    bool conversationPresentInRelevantCaches(const QString &conversationId, const QString &channelHint) const;
    // The channel a row inserted into a window gets (see `inboxSyncResolveSeedChannel`).
    std::optional<QString> resolveSeedChannel(const std::optional<QString> &channelHint,
                                              const std::optional<QString> &recordChannel) const;
    // The conversation read from the backend without patching a window: the support inbox first
    // for a support-like hint (blank, "all", "webvisitor", "whatsapp", "members"), else the
    // personal inbox first; the first row found.
    Task<std::optional<InboxConversationLocal>> loadConversationFromAnySource(QString conversationId, QString channelHint);

    struct FetchByIdOptions {
        int attempt = 0; // 0: one past the conversation's last attempt
        std::optional<QString> channelHint;
        SupportConversationRetryPriority priority = SupportConversationRetryPriority::visible;
    };
    // One support conversation read by id, on one serial chain with every other such read, with a
    // time-out growing per attempt; a read that fails (or finds nothing) is retried later with a
    // growing delay, up to 20 attempts, never while a window loads, and a retry that succeeds
    // patches the windows. An answer overtaken by a newer attempt is dropped. `patchCache` also
    // applies the row to the windows.
    Task<std::optional<InboxConversationLocal>> fetchSupportConversationById(QString conversationId, QString reason,
                                                                             bool patchCache, FetchByIdOptions options);
    std::optional<SupportConversationRetryState> supportConversationRetryState(const QString &conversationId) const;

    // Whether a background read or a retry timer still works on the key.
    bool isBusy(const QString &key) const;
    int metric(const QString &name) const;

    // A conversation changed on the backend (a realtime event, a patch that found no copy): its
    // rows are read again after the debounce, coalesced with every other request for it, and
    // patched into every window (see `InboxRefreshQueue`).
    void queueRefreshConversation(const QString &conversationId, InboxRefreshRequest request = {});
    // The same read now, on the engine's serial refresh chain; true when some window changed.
    Task<bool> refreshConversation(QString conversationId, std::optional<QString> channel = std::nullopt,
                                   QString reason = QStringLiteral("rt"), bool requireHeader = true,
                                   bool requireMessages = false);
    InboxRefreshQueue &refreshQueue();
    // The support counters of a window's filter, 750 ms after the first of a burst of identical
    // asks (which all share the one read), each counter at least what the loaded rows show, the
    // total never below the rows shown; the total goes into the window's status, and a positive
    // one for a window that shows nothing starts its hydration. None when the backend gives none
    // or the window changed meanwhile (a filter no window registered never reads). A blacklist
    // view counts its loaded rows, without a read. `anchor` places a filter not registered.
    // After rows were refreshed by id, each support window's counts are asked for this way, at
    // most once per 15 s per window.
    Task<std::optional<SupportInboxCountsResult>> fetchSupportCounts(SyncArgs args, std::optional<Instant> anchor = std::nullopt);
    // The presets whose range slides with the clock.
    static bool isRollingSupportPreset(const QString &key);

    // The live engines of this composition root, oldest first; an engine leaves when it ends.
    static QList<InboxSyncService *> activeInstances();
    // Held conversations (a send refused by a support guard) are marked unread through the
    // oldest live engine, or through `markUnreadDirect` on the backend while no engine lives.
    static void bindUnreadHolds(OutboxUnreadHoldService &holds, std::function<Task<void>(QString)> markUnreadDirect);
    // A message the agent just sent: in every live engine, each window that shows its
    // conversation shows it at once at its top, read, with the new preview and type, stamped
    // now; the support windows write it to the window cache. The type is "text" when blank; a
    // blank preview keeps the row's own, else the type's fallback. Nothing for a blank id.
    static Task<void> applyOutboundOptimisticPatch(QString channel, QString conversationId, QString messageType,
                                                   QString preview, std::optional<qint64> durationMs = std::nullopt);
    // "Message envoyé", "Image envoyée", "Note vocale envoyée"… for a message type.
    static QString outboundFallbackPreview(const QString &messageType);

private:
    std::shared_ptr<InboxSyncRuntime> _rt;
};

} // namespace kavelin::message
