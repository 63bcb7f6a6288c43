#pragma once

#include "notifications/kavelin_push_endpoint_lease_store.h"
#include "runtime/json/json.h"

#include <QStringList>
#include <functional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::notifications {

// The three endpoint functions of the backend. Each answers true when the call returned, false
// without a backend client or when the call failed or timed out.
class KavelinPushEndpointRemoteMutations final {
public:
    using ClientSource = std::function<supabase::SupabaseClient *()>; // none: the ready client
    explicit KavelinPushEndpointRemoteMutations(ClientSource client = {}) : _client(std::move(client)) {}

    Task<bool> attach(QString token, QString workspaceId);
    Task<bool> detach(QString token);
    Task<bool> reconcile(QString token, QStringList workspaceIds);

private:
    Task<bool> call(QString name, Json params);
    ClientSource _client;
};

// The local record of this installation's push endpoint, kept consistent with the backend. A
// detach that cannot reach the backend stays staged under the pending keys until a flush.
class KavelinPushEndpointMutations final {
public:
    static constexpr const char *tokenKey = "kavelin.push.endpoint.token.v1";
    static constexpr const char *platformKey = "kavelin.push.endpoint.platform.v1";
    static constexpr const char *activeKey = "kavelin.push.endpoint.active.v1";
    static constexpr const char *pendingTokenKey = "kavelin.push.endpoint.pending_detach.token.v1";
    static constexpr const char *pendingLeaseKey = "kavelin.push.endpoint.pending_detach.lease.v1";
    // The context of a token synchronised before any lease was given.
    static constexpr const char *legacyContextId = "kavelin-legacy-context-v1";

    using Action = std::function<Task<void>()>;

    KavelinPushEndpointMutations(SecureStorage &storage, KavelinPushEndpointRemoteMutations remote)
        : _storage(storage), _leases(storage), _remote(std::move(remote)) {}

    KavelinPushEndpointLeaseStore &leases() { return _leases; }

    Task<KavelinEndpointSyncStatus> attach(QString leaseId, QString token, QString workspaceId);
    Task<KavelinEndpointSyncStatus> detach(QString leaseId, Action ownedCleanup, Action ownershipFailureCleanup,
                                           std::optional<QString> ownerUserId);
    Task<KavelinEndpointSyncStatus> reconcile(QStringList workspaceIds, QString leaseId, Action onOwned);
    Task<KavelinEndpointSyncStatus> claimLease(QString leaseId, QString ownerUserId);
    Task<KavelinEndpointSyncStatus> flushPendingDetach(bool releaseLease = true);

private:
    Task<KavelinPushLeaseRead> read(QString key);
    Task<bool> write(QString key, QString value);
    Task<void> remove(QString key);
    Task<bool> stagePending(QString token, QString lease);
    Task<KavelinEndpointSyncStatus> detachToken(QString token, QString lease);
    Task<void> clearDetached(QString token, QString lease);
    Task<void> clearPending(QString token, QString lease);

    SecureStorage &_storage;
    KavelinPushEndpointLeaseStore _leases;
    KavelinPushEndpointRemoteMutations _remote;
};

// Runs every endpoint mutation of the process one after another, in the order handed in,
// whatever the instance: the lease and the staged detach are one record.
class KavelinPushMutationSerializer final {
public:
    static Task<KavelinEndpointSyncStatus> run(std::function<Task<KavelinEndpointSyncStatus>()> action);
};

} // namespace kavelin::notifications
