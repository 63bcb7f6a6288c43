#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_cache_reconciler.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"
#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

#include <functional>
#include <optional>

namespace kavelin::workspace_inbox {

// One conversation's item by its id: cached (also "not visible") until a refresh or a clear,
// 30 s per read ("KAVELIN_WORKSPACE_EXACT_REQUEST_TIMEOUT", the workspace's caches dropped).
Task<std::optional<KavelinWorkspaceInboxItem>> getKavelinWorkspaceInboxItemExact(
    KavelinWorkspaceInboxCacheStore store, QString conversationId, KavelinWorkspaceCacheReconciler reconciler,
    bool forceRefresh, KavelinWorkspaceInboxRpcTransport transport, QString workspaceId, Clock *clock = nullptr);

using KavelinExactInvoke = std::function<Task<supabase::Answer>(QString rpcName, Json params)>;
// One exact call and its reading, without caching: nothing for a non-map, empty or hidden answer.
Task<std::optional<KavelinWorkspaceInboxItem>> loadKavelinWorkspaceInboxItemExact(QString conversationId,
                                                                                  KavelinExactInvoke invoke,
                                                                                  QString workspaceId);

// The counters of a query (two or more labels: the multi-label RPC), cached until a refresh;
// 35 s per read ("KAVELIN_WORKSPACE_COUNTS_REQUEST_TIMEOUT", other caches kept).
Task<KavelinWorkspaceInboxCounts> readKavelinWorkspaceCounts(KavelinWorkspaceInboxCacheStore store,
                                                             KavelinWorkspaceInboxQuery query, bool refresh,
                                                             KavelinWorkspaceInboxRpcTransport transport,
                                                             QString workspaceId, Clock *clock = nullptr);

// Marks the read abandoned and throws the counters' time-out error.
[[noreturn]] void throwKavelinWorkspaceRequestTimeout(const KavelinWorkspaceScopedRead &read);

inline constexpr qint64 kKavelinExactTimeoutMicros = 30'000'000;
inline constexpr qint64 kKavelinCountsTimeoutMicros = 35'000'000;

} // namespace kavelin::workspace_inbox
