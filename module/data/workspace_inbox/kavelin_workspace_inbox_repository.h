#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_cache_purger.h"
#include "workspace_inbox/kavelin_workspace_cache_reconciler.h"
#include "workspace_inbox/kavelin_workspace_identity_hydration.h"
#include "workspace_inbox/kavelin_workspace_inbox_exact_reader.h"
#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_list_reader.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"
#include "workspace_inbox/kavelin_workspace_message_page_cache_policy.h"
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_inbox {

// The one object through which screens read the workspace inbox: list windows, search, one
// conversation, counters, message lists and pages, identity reloads, cache revisions and clears.
// It owns its transport and in-memory caches (two repositories never share read state); message
// pages on disk are shared by the whole process. Failures of the readers pass through unchanged.
// Tasks it hands out keep what they need alive, so a repository may go before its reads end.
class KavelinWorkspaceInboxRepository final {
public:
    static constexpr qint64 kListTimeoutMicros = KavelinWorkspaceInboxListReader::kTimeoutMicros;
    static constexpr qint64 kCountsTimeoutMicros = kKavelinCountsTimeoutMicros;
    static constexpr qint64 kMessageTimeoutMicros = KavelinWorkspaceMessageReader::kTimeoutMicros;

    // What a test (or a second backend) puts in place of the process-wide defaults.
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // nothing: the process-wide backend client
        Clock *clock = nullptr;                     // nothing: the shared clock
        // Nothing: the process-wide persistent message-page cache.
        std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistentCache;
        bool persistentPages = true; // false: message pages stay in memory only
    };

    KavelinWorkspaceInboxRepository();
    explicit KavelinWorkspaceInboxRepository(Dependencies dependencies);
    KavelinWorkspaceInboxRepository(const KavelinWorkspaceInboxRepository &) = delete;
    KavelinWorkspaceInboxRepository &operator=(const KavelinWorkspaceInboxRepository &) = delete;

    Task<QList<KavelinWorkspaceInboxItem>> listWindow(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                      std::optional<Instant> cursorAt, std::optional<QString> cursorId,
                                                      int limit, bool forceRefresh = false);
    // At most 50 items.
    Task<QList<KavelinWorkspaceInboxItem>> searchInbox(QString workspaceId, QString text, bool forceRefresh = false);
    Task<std::optional<KavelinWorkspaceInboxItem>> getInboxItem(QString workspaceId, QString conversationId,
                                                                bool forceRefresh = false);
    Task<KavelinWorkspaceInboxCounts> counts(QString workspaceId, KavelinWorkspaceInboxQuery query, bool refresh = false);
    // Oldest first.
    Task<QList<KavelinWorkspaceMessage>> listMessages(QString workspaceId, QString conversationId, int limit);

    // The memory page, at once, when the conversation's projection allows caching; otherwise the
    // conversation's cached pages are dropped and the answer is nothing.
    std::optional<KavelinWorkspaceMessagePage> cachedMessagePage(const QString &workspaceId,
                                                                 const QString &conversationId,
                                                                 const std::optional<Instant> &beforeCreatedAt,
                                                                 const std::optional<QString> &beforeId,
                                                                 const QString &securityRevision);
    // The page stored on disk for the current actor and this security revision; never fails.
    Task<std::optional<KavelinWorkspaceMessagePage>> persistentCachedMessagePage(QString workspaceId,
                                                                                 QString conversationId,
                                                                                 std::optional<Instant> beforeCreatedAt,
                                                                                 std::optional<QString> beforeId,
                                                                                 QString securityRevision);
    void rememberMessagePage(const QString &workspaceId, const QString &conversationId,
                             const KavelinWorkspaceMessagePage &page, const std::optional<Instant> &beforeCreatedAt,
                             const std::optional<QString> &beforeId, const QString &securityRevision);

    // Reloads rows whose visible identity is only a fallback; a reload with failures, or any
    // failure after a read began, clears every cache of the workspace.
    Task<KavelinWorkspaceIdentityHydrationResult> hydrateIdentities(QString workspaceId,
                                                                    QList<KavelinWorkspaceInboxItem> items);

    // Changes whenever the workspace's caches are cleared, its data invalidated or the user changes.
    QString inboxCacheRevision(const QString &workspaceId) const;
    void clearWorkspace(const QString &workspaceId);
    // Every cached read dropped like clearWorkspace, the message pages on disk kept.
    void clearWorkspaceReads(const QString &workspaceId);
    void clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                   const QList<KavelinWorkspaceInboxItem> &visibleItems);

    // A new purger over this repository's transport, caches and page policy at every call.
    KavelinWorkspaceCachePurger cachePurger() const;
    // The purge keys (actor ":" workspace) whose prompt is running on this repository.
    const std::shared_ptr<QSet<QString>> &activePurges() const { return _activePurges; }

    // The chat panel pages the list and reads message pages under its own deadline through these.
    const KavelinWorkspaceInboxListReader &listReader();
    const KavelinWorkspaceMessageReader &messageReader();

    const KavelinWorkspaceInboxRpcTransport &transport() const { return _transport; }
    const KavelinWorkspaceInboxCacheStore &cacheStore() const { return _store; }
    const KavelinWorkspaceMessagePageCachePolicy &messagePageCache() const { return _messagePageCache; }

private:
    const KavelinWorkspaceCacheReconciler &cacheReconciler();

    Clock *_clock;
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    KavelinWorkspaceMessagePageCachePolicy _messagePageCache;
    std::optional<KavelinWorkspaceCacheReconciler> _cacheReconciler;
    std::optional<KavelinWorkspaceInboxListReader> _listReader;
    std::optional<KavelinWorkspaceMessageReader> _messageReader;
    std::shared_ptr<QSet<QString>> _activePurges = std::make_shared<QSet<QString>>();
};

} // namespace kavelin::workspace_inbox
