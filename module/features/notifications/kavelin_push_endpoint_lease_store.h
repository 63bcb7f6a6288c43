#pragma once

#include "plugin_api/secure_storage.h"
#include "runtime/async/task.h"

#include <QString>
#include <optional>

namespace kavelin::notifications {

// The result of every push endpoint operation.
enum class KavelinEndpointSyncStatus { attached, detached, reconciled, deferred, superseded, failed, unsupported };

enum class KavelinPushLeaseOwnership { owned, superseded, failed };

// One guarded read of the secure storage: `ok` is false when the storage failed.
struct KavelinPushLeaseRead {
    bool ok = false;
    std::optional<QString> value;
};

struct KavelinPushLeaseAccess {
    KavelinPushLeaseOwnership ownership = KavelinPushLeaseOwnership::failed;
    std::optional<QString> leaseId;
};

// The installation lease of the push endpoint, in the secure storage: which lease this
// installation holds and for which member. Every storage failure is an outcome, never an
// exception.
class KavelinPushEndpointLeaseStore final {
public:
    static constexpr const char *leaseKey = "kavelin.push.endpoint.lease.v1";
    static constexpr const char *ownerKey = "kavelin.push.endpoint.lease_owner.v1";

    explicit KavelinPushEndpointLeaseStore(SecureStorage &storage) : _storage(storage) {}

    Task<KavelinPushLeaseRead> read();
    Task<KavelinPushLeaseOwnership> ownership(QString leaseId);
    // Writes the owner, then the lease; a failed write puts back what was stored before.
    Task<KavelinEndpointSyncStatus> claim(QString leaseId, QString ownerUserId);
    // Deletes both keys, only while `leaseId` is the stored lease.
    Task<void> release(QString leaseId);
    // Whether a detach may proceed, and under which stored lease. With an owner, the stored
    // owner decides whatever lease is asked for.
    Task<KavelinPushLeaseAccess> detachAccess(QString leaseId, std::optional<QString> ownerUserId);

    static KavelinEndpointSyncStatus statusOf(KavelinPushLeaseOwnership ownership) {
        return ownership == KavelinPushLeaseOwnership::superseded ? KavelinEndpointSyncStatus::superseded
                                                                   : KavelinEndpointSyncStatus::failed;
    }

private:
    Task<KavelinPushLeaseRead> guardedRead(QString key);
    Task<bool> guardedWrite(QString key, QString value);
    Task<void> guardedDelete(QString key);
    Task<void> restore(QString key, std::optional<QString> previous);

    SecureStorage &_storage;
};

} // namespace kavelin::notifications
