#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <functional>
#include <optional>

namespace kavelin::workspace_inbox {

// One RPC call of a history read; `ensure` is the staleness check run after each answer.
using KavelinHistoryInvoke = std::function<Task<json::Document>(QString rpcName, Json params)>;
using KavelinHistoryEnsure = std::function<void()>;

// A conversation's history, newest first going back in time: the live and the archive RPCs
// asked for the same window and merged into one gap-free page with a keyset cursor. One 15 s
// time-out covers both calls; every row must belong to the conversation asked for.
class KavelinWorkspaceMessageReader final {
public:
    static constexpr qint64 kTimeoutMicros = 15'000'000;
    static constexpr int kPageSize = 100;

    KavelinWorkspaceMessageReader(KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceInboxCacheStore store,
                                  Clock &clock = Clock::shared());

    // Up to 100 messages older than `beforeCreatedAt` plus those sharing the page's boundary time.
    Task<KavelinWorkspaceMessagePage> listMessagePage(QString workspaceId, QString conversationId,
                                                      std::optional<Instant> beforeCreatedAt,
                                                      std::optional<QString> beforeId) const;
    // The same, given up when `abort` fires: the calls on the wire are aborted and it fails.
    Task<KavelinWorkspaceMessagePage> listMessagePage(QString workspaceId, QString conversationId,
                                                      std::optional<Instant> beforeCreatedAt,
                                                      std::optional<QString> beforeId, AbortSignal abort) const;
    // The newest messages (limit clamped to 1..100), oldest first; written to the message map.
    Task<QList<KavelinWorkspaceMessage>> listMessages(QString workspaceId, QString conversationId, int limit) const;

private:
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    Clock *_clock;
};

Task<KavelinWorkspaceMessagePage> loadKavelinConfidentialHistoryPage(std::optional<Instant> before,
                                                                    QString conversationId, KavelinHistoryEnsure ensure,
                                                                    int limit, KavelinWorkspaceInboxCacheStore store,
                                                                    QString projectionScope, KavelinHistoryInvoke invoke,
                                                                    QString workspaceId);
// The newest `pageSize` of both pages, the live copy of a message in both winning, with the cursor
// of the next older page. The kept messages are moved out of the pages the caller gives up (a list
// still shared with another page is made the page's own first, so the other is left as it was).
KavelinWorkspaceMessagePage mergeKavelinConfidentialHistoryPages(KavelinWorkspaceMessagePage &&archivePage,
                                                                 KavelinWorkspaceMessagePage &&livePage, int pageSize);

} // namespace kavelin::workspace_inbox
