#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_cache_reconciler.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QList>
#include <optional>

namespace kavelin::workspace_inbox {

// The conversation list of the workspace inbox, one keyset page at a time, and its search.
// Cached pages are served unless a refresh is forced (never while a read of the same page is in
// flight); every fresh answer goes to the reconciler. 30 s per read; on expiry every cache of
// the workspace is dropped and the read fails with "KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT".
class KavelinWorkspaceInboxListReader final {
public:
    static constexpr qint64 kTimeoutMicros = 30'000'000;
    static constexpr int kSearchLimit = 50;

    KavelinWorkspaceInboxListReader(KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceInboxCacheStore store,
                                    KavelinWorkspaceCacheReconciler reconciler, Clock &clock = Clock::shared());

    Task<QList<KavelinWorkspaceInboxItem>> listWindow(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                      std::optional<Instant> cursorAt, std::optional<QString> cursorId,
                                                      int limit, bool forceRefresh = false) const;
    Task<QList<KavelinWorkspaceInboxItem>> searchInbox(QString workspaceId, QString text, bool forceRefresh = false) const;

    // "<cursor time ISO or empty>:<cursor id trimmed or empty>".
    static QString pageKey(const std::optional<Instant> &cursorAt, const std::optional<QString> &cursorId);

private:
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    KavelinWorkspaceCacheReconciler _reconciler;
    Clock *_clock;
};

} // namespace kavelin::workspace_inbox
