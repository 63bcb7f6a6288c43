#pragma once

#include "message/chat/models/inbox_conversation_local.h"
#include "message/chat/services/inbox/support_inbox_date_filter.h"
#include "message/chat/services/inbox/support_remote_settings.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_filter.h"
#include "message/chat/services/inbox/sync_core/support_sync_status.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QList>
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

private:
    std::shared_ptr<InboxSyncRuntime> _rt;
};

} // namespace kavelin::message
