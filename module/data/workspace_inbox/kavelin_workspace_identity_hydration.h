#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "supabase/postgrest_client.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kavelin::workspace_inbox {

// What one identity reload settled.
struct KavelinWorkspaceIdentityHydrationResult {
    QList<KavelinWorkspaceInboxItem> items; // hydrated rows, in request order
    QSet<QString> completedIds;             // cache hits and reads that ended (with a row or "not visible")
    QSet<QString> failedIds;
    QList<KavelinWorkspaceInboxItem> loadedItems; // reloaded by this call
    QSet<QString> loadedCompletedIds;

    bool hasFailures() const { return !failedIds.isEmpty(); }
    // A read completed but its conversation is no longer visible to the agent.
    bool hasCompletedHiddenItems() const;
    static const KavelinWorkspaceIdentityHydrationResult &empty();
};

// Raised by the inbox screen when a reload had failures.
class KavelinWorkspaceIdentityHydrationFailure final : public std::runtime_error {
public:
    explicit KavelinWorkspaceIdentityHydrationFailure(int failedCount)
        : std::runtime_error(QStringLiteral("Kavelin identity hydration failed for %1 item(s).").arg(failedCount).toStdString()),
          failedCount(failedCount) {}
    int failedCount = 0;
};

// The scoped read's RPC call.
using KavelinIdentityInvoke = std::function<Task<supabase::Answer>(QString rpcName, Json params, supabase::RpcOptions options)>;

// One exact read per row, at most 4 in flight, 15 s each; per-row failures end in `failedIds`.
Task<KavelinWorkspaceIdentityHydrationResult> loadKavelinWorkspaceIdentityHydration(
    KavelinIdentityInvoke invoke, QList<KavelinWorkspaceInboxItem> items, QString workspaceId,
    Clock *clock = nullptr);

namespace inbox_identity {
struct CacheState;
}

// Reloaded rows per workspace for 30 minutes, keyed by conversation and projection revision.
class KavelinWorkspaceIdentityHydrationCache final {
public:
    explicit KavelinWorkspaceIdentityHydrationCache(Clock &clock = Clock::shared());

    using BeginRead = std::function<KavelinWorkspaceScopedRead()>;
    // Fails only when the read went stale (the transport's codes,
    // "KAVELIN_WORKSPACE_IDENTITY_READ_SUPERSEDED") or the workspace was cleared meanwhile.
    Task<KavelinWorkspaceIdentityHydrationResult> load(BeginRead beginRead, QList<KavelinWorkspaceInboxItem> items,
                                                       QString workspaceId);
    void clearWorkspace(const QString &workspaceId);
    void purgeWorkspaceEntries(const QString &workspaceId, std::optional<qint64> minimumRevision = std::nullopt);
    int entryCount() const;

private:
    std::shared_ptr<inbox_identity::CacheState> _state;
};

} // namespace kavelin::workspace_inbox
