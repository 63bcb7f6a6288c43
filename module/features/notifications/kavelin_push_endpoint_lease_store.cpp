/*
 * Keeps two secure storage keys, the installation's lease and its member, which only mean
 * something as a pair. All storage access goes through the guarded calls, which turn an exception
 * into a plain value, so callers get outcomes to branch on. A claim writes the pair, ownership and
 * detachAccess judge a caller against it, and release drops it. One method awaits the storage
 * several times and nothing here locks the pair, so calls that change it must run one after
 * another.
 */
#include "notifications/kavelin_push_endpoint_lease_store.h"

namespace kavelin::notifications {

namespace {

bool leaseStoreBlank(const std::optional<QString> &text) {
    return !text || text->trimmed().isEmpty();
}

const QString kLeaseStoreLeaseKey = QString::fromLatin1(KavelinPushEndpointLeaseStore::leaseKey);
const QString kLeaseStoreOwnerKey = QString::fromLatin1(KavelinPushEndpointLeaseStore::ownerKey);

} // namespace

Task<KavelinPushLeaseRead> KavelinPushEndpointLeaseStore::guardedRead(QString key) {
    KavelinPushLeaseRead result;
    try {
        result.value = co_await _storage.read(key);
        // Set only once the read has come back: ok with no value means an absent key, while not ok
        // means that nothing is known about the key.
        result.ok = true;
    } catch (...) {
        result = KavelinPushLeaseRead{};
    }
    co_return result;
}

Task<bool> KavelinPushEndpointLeaseStore::guardedWrite(QString key, QString value) {
    bool written = false;
    try {
        written = co_await _storage.write(key, value);
    } catch (...) {
        written = false;
    }
    co_return written;
}

Task<void> KavelinPushEndpointLeaseStore::guardedDelete(QString key) {
    try {
        co_await _storage.remove(key);
    } catch (...) {
    }
}

Task<void> KavelinPushEndpointLeaseStore::restore(QString key, std::optional<QString> previous) {
    // An absent earlier value is restored by deleting the key, so that it reads as absent again
    // and not as an empty text.
    if (!previous) {
        co_await guardedDelete(key);
    } else {
        const bool written = co_await guardedWrite(key, *previous);
        Q_UNUSED(written);
    }
}

Task<KavelinPushLeaseRead> KavelinPushEndpointLeaseStore::read() {
    KavelinPushLeaseRead lease = co_await guardedRead(kLeaseStoreLeaseKey);
    co_return lease;
}

Task<KavelinPushLeaseOwnership> KavelinPushEndpointLeaseStore::ownership(QString leaseId) {
    if (leaseId.trimmed().isEmpty()) co_return KavelinPushLeaseOwnership::failed;
    const KavelinPushLeaseRead lease = co_await guardedRead(kLeaseStoreLeaseKey);
    const KavelinPushLeaseRead owner = co_await guardedRead(kLeaseStoreOwnerKey);
    if (!lease.ok || !owner.ok) co_return KavelinPushLeaseOwnership::failed;
    if (lease.value != leaseId) co_return KavelinPushLeaseOwnership::superseded;
    // A matching lease without an owner is an incomplete record and not a lost one, so it answers
    // failed rather than superseded.
    co_return leaseStoreBlank(owner.value) ? KavelinPushLeaseOwnership::failed : KavelinPushLeaseOwnership::owned;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointLeaseStore::claim(QString leaseId, QString ownerUserId) {
    if (leaseId.trimmed().isEmpty() || ownerUserId.trimmed().isEmpty()) co_return KavelinEndpointSyncStatus::failed;
    const QString lease = kLeaseStoreLeaseKey;
    const QString owner = kLeaseStoreOwnerKey;
    const KavelinPushLeaseRead previousLease = co_await guardedRead(lease);
    const KavelinPushLeaseRead previousOwner = co_await guardedRead(owner);
    if (!previousLease.ok || !previousOwner.ok) co_return KavelinEndpointSyncStatus::failed;
    // The owner goes in first, so that a new lease id is never stored ahead of its member.
    const bool ownerWritten = co_await guardedWrite(owner, ownerUserId);
    if (!ownerWritten) {
        co_await restore(owner, previousOwner.value);
        co_return KavelinEndpointSyncStatus::failed;
    }
    const bool leaseWritten = co_await guardedWrite(lease, leaseId);
    if (!leaseWritten) {
        // A write that reported failure does not prove the key unchanged, so the lease is put back
        // as well as the owner.
        co_await restore(lease, previousLease.value);
        co_await restore(owner, previousOwner.value);
        co_return KavelinEndpointSyncStatus::failed;
    }
    co_return KavelinEndpointSyncStatus::reconciled;
}

Task<void> KavelinPushEndpointLeaseStore::release(QString leaseId) {
    const KavelinPushLeaseRead lease = co_await guardedRead(kLeaseStoreLeaseKey);
    if (!lease.ok || lease.value != leaseId) co_return;
    // The lease goes first: an owner left behind alone matches no lease, and both ownership checks
    // then answer superseded.
    co_await guardedDelete(kLeaseStoreLeaseKey);
    co_await guardedDelete(kLeaseStoreOwnerKey);
}

Task<KavelinPushLeaseAccess> KavelinPushEndpointLeaseStore::detachAccess(QString leaseId,
                                                                        std::optional<QString> ownerUserId) {
    if (leaseId.trimmed().isEmpty()) co_return KavelinPushLeaseAccess{};
    const KavelinPushLeaseRead lease = co_await guardedRead(kLeaseStoreLeaseKey);
    const KavelinPushLeaseRead owner = co_await guardedRead(kLeaseStoreOwnerKey);
    if (!lease.ok || !owner.ok) co_return KavelinPushLeaseAccess{};
    if (!lease.value) co_return KavelinPushLeaseAccess{KavelinPushLeaseOwnership::superseded, std::nullopt};
    if (leaseStoreBlank(owner.value)) co_return KavelinPushLeaseAccess{};
    if (leaseStoreBlank(ownerUserId)) {
        if (*lease.value == leaseId) co_return KavelinPushLeaseAccess{KavelinPushLeaseOwnership::owned, lease.value};
        co_return KavelinPushLeaseAccess{KavelinPushLeaseOwnership::superseded, std::nullopt};
    }
    if (*owner.value != *ownerUserId) co_return KavelinPushLeaseAccess{KavelinPushLeaseOwnership::superseded, std::nullopt};
    // With lease "B" stored for "u1", asking with "A" and "u1" is owned and carries "B", while "A"
    // and "u2" is superseded. The caller must go on with the returned id, since releasing "A"
    // would delete nothing.
    co_return KavelinPushLeaseAccess{KavelinPushLeaseOwnership::owned, lease.value};
}

} // namespace kavelin::notifications
