#pragma once

#include "message/chat/models/inbox_conversation_local.h"
#include "message/chat/services/inbox/support_inbox_date_filter.h"
#include "message/chat/services/inbox/support_remote_settings.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_filter.h"
#include "message/chat/services/inbox/sync_core/support_sync_status.h"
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

namespace kavelin::message {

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
    // is being read returns at once. Only the support inbox is read here.
    Task<void> sync(SyncArgs args);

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
    std::optional<InboxSyncFilter> filter(const QString &key) const;
    qint64 generation(const QString &key) const;
    // Every publication of a window: its key and its new rows.
    void setWindowListener(std::function<void(const QString &key, const QList<InboxConversationLocal> &rows)> listener);
    void setStatusListener(std::function<void(const SupportSyncStatus &)> listener);

    Task<TeamInboxRuntimeSettings> getTeamInboxSettings();
    TeamInboxRuntimeSettings currentTeamInboxSettings() const;
    TeamInboxWindowCache &windowCache();

    // Whether a background read or a retry timer still works on the key.
    bool isBusy(const QString &key) const;
    int metric(const QString &name) const;

    static QList<InboxSyncService *> activeInstances();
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
