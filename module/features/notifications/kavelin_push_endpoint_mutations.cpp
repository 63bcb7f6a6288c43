/*
 * Moves a push token between the secure storage and the backend under the lease that the
 * installation holds. Attach, detach and reconcile first check the lease, then read the stored
 * token, and tell the backend through the remote object, whose failures come back as false and
 * become deferred. A detach is staged under the pending keys before the backend is called, and
 * flushPendingDetach later finishes what stayed there. The methods share these keys across many
 * awaits and do not queue themselves, so callers hand them to the serializer at the end.
 */
#include "notifications/kavelin_push_endpoint_mutations.h"

#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include "runtime/async/serial_queue.h"

#include <exception>

namespace kavelin::notifications {

namespace {

// Microseconds, so 15 seconds for each call. Mutations run one at a time, so a call without an end
// would hold up all later ones.
constexpr qint64 kEndpointRpcTimeoutMicros = 15'000'000;

const QString kMutationsTokenKey = QString::fromLatin1(KavelinPushEndpointMutations::tokenKey);
const QString kMutationsPlatformKey = QString::fromLatin1(KavelinPushEndpointMutations::platformKey);
const QString kMutationsActiveKey = QString::fromLatin1(KavelinPushEndpointMutations::activeKey);
const QString kMutationsPendingTokenKey = QString::fromLatin1(KavelinPushEndpointMutations::pendingTokenKey);
const QString kMutationsPendingLeaseKey = QString::fromLatin1(KavelinPushEndpointMutations::pendingLeaseKey);
const QString kMutationsTrue = QStringLiteral("true");
const QString kMutationsFalse = QStringLiteral("false");
const QString kMutationsPlatform = QStringLiteral("android");

bool endpointPresent(const std::optional<QString> &text) {
    return text && !text->isEmpty();
}

// The ids trimmed, without empty ones and repeats, in their first order.
QStringList endpointNormalized(const QStringList &ids) {
    QStringList out;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        // Linear search keeps the first order: " a", "b", "a", "" gives "a", "b".
        if (!trimmed.isEmpty() && !out.contains(trimmed)) out.append(trimmed);
    }
    return out;
}

// An empty action is skipped, since calling an empty std::function throws. Exceptions end here so
// that a failing cleanup cannot stop the detach around it. The action is held by reference, so the
// caller must await this at once, as detach does.
Task<void> runEndpointCleanup(const KavelinPushEndpointMutations::Action &action) {
    if (!action) co_return;
    try {
        co_await action();
    } catch (...) {
    }
}

// Not a lambda: the action is a parameter of this frame, so it lives while it runs.
Task<KavelinEndpointSyncStatus> runEndpointMutationGuarded(std::function<Task<KavelinEndpointSyncStatus>()> action) {
    KavelinEndpointSyncStatus status = KavelinEndpointSyncStatus::failed;
    try {
        status = co_await action();
    } catch (...) {
        status = KavelinEndpointSyncStatus::failed;
    }
    co_return status;
}

} // namespace

Task<bool> KavelinPushEndpointRemoteMutations::call(QString name, Json params) {
    bool returned = false;
    try {
        supabase::SupabaseClient *client = _client ? _client() : services::SupabaseReady::clientOrNull();
        if (client) {
            supabase::RpcOptions options;
            options.timeoutMicros = kEndpointRpcTimeoutMicros;
            co_await client->rpcAnswer(name, params, options);
            // True says only that the call came back without an exception; the content of the
            // answer is not looked at.
            returned = true;
        }
    } catch (...) {
        returned = false;
    }
    co_return returned;
}

Task<bool> KavelinPushEndpointRemoteMutations::attach(QString token, QString workspaceId) {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_token"] = token;
    params["p_platform"] = kMutationsPlatform;
    params["p_permission_state"] = QStringLiteral("granted");
    const QString name = QStringLiteral("kavelin_notification_endpoint_attach_v1");
    const bool returned = co_await call(name, params);
    co_return returned;
}

// The backend gets the token alone and no lease, so whether the lease still covers this token has
// to be settled locally before the call.
Task<bool> KavelinPushEndpointRemoteMutations::detach(QString token) {
    Json params = Json::object();
    params["p_token"] = token;
    const QString name = QStringLiteral("kavelin_notification_endpoint_detach_v1");
    const bool returned = co_await call(name, params);
    co_return returned;
}

Task<bool> KavelinPushEndpointRemoteMutations::reconcile(QString token, QStringList workspaceIds) {
    // Starting from an array makes an empty list go out as an empty array rather than as null.
    Json ids = Json::array();
    for (const QString &id : workspaceIds) ids.push_back(id);
    Json params = Json::object();
    params["p_token"] = token;
    params["p_workspace_ids"] = ids;
    const QString name = QStringLiteral("kavelin_notification_endpoint_reconcile_v1");
    const bool returned = co_await call(name, params);
    co_return returned;
}

Task<KavelinPushLeaseRead> KavelinPushEndpointMutations::read(QString name) {
    KavelinPushLeaseRead result;
    try {
        result.value = co_await _storage.read(name);
        result.ok = true;
    } catch (...) {
        result = KavelinPushLeaseRead{};
    }
    co_return result;
}

Task<bool> KavelinPushEndpointMutations::write(QString name, QString value) {
    bool written = false;
    try {
        written = co_await _storage.write(name, value);
    } catch (...) {
        written = false;
    }
    co_return written;
}

Task<void> KavelinPushEndpointMutations::remove(QString name) {
    try {
        co_await _storage.remove(name);
    } catch (...) {
    }
}

// The lease is written before the token because flushPendingDetach takes a present token as the
// sign of a staged detach. If the token cannot be written and none was pending before, the lease
// left alone starts nothing.
Task<bool> KavelinPushEndpointMutations::stagePending(QString token, QString lease) {
    const bool leaseWritten = co_await write(kMutationsPendingLeaseKey, lease);
    if (!leaseWritten) co_return false;
    const bool tokenWritten = co_await write(kMutationsPendingTokenKey, token);
    co_return tokenWritten;
}

// Removes the staged detach only if it is still the one named. A failed token read yields no
// value, which equals no token, so nothing is removed then. The token is removed first, so that an
// interruption leaves at most a lease, which no flush acts on.
Task<void> KavelinPushEndpointMutations::clearPending(QString token, QString lease) {
    const KavelinPushLeaseRead pendingToken = co_await read(kMutationsPendingTokenKey);
    const KavelinPushLeaseRead pendingLease = co_await read(kMutationsPendingLeaseKey);
    // A detach staged before leases were recorded carries none: it is cleared by its token.
    if (pendingToken.value != token || (pendingLease.value && *pendingLease.value != lease)) co_return;
    co_await remove(kMutationsPendingTokenKey);
    co_await remove(kMutationsPendingLeaseKey);
}

// Forgets a token the backend has let go, or one that attach could not store completely. The
// stored token is compared first, so a different token written since is kept. The staged entry is
// cleared in either case, under its own check.
Task<void> KavelinPushEndpointMutations::clearDetached(QString token, QString lease) {
    const KavelinPushLeaseRead stored = co_await read(kMutationsTokenKey);
    const KavelinPushLeaseRead storedLease = co_await _leases.read();
    if (stored.ok && stored.value == token) {
        // A token attached again under a newer lease is that lease's: keep it.
        if (!(storedLease.ok && storedLease.value && *storedLease.value != lease)) {
            co_await remove(kMutationsTokenKey);
            co_await remove(kMutationsPlatformKey);
        }
    }
    co_await clearPending(token, lease);
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointMutations::detachToken(QString token, QString lease) {
    const bool returned = co_await _remote.detach(token);
    // Nothing local is cleared until the backend call has returned, so the staged pair is still
    // there for a later flush.
    if (!returned) co_return KavelinEndpointSyncStatus::deferred;
    co_await clearDetached(token, lease);
    co_return KavelinEndpointSyncStatus::detached;
}

// Changes only the lease and its owner. The token and a staged detach stay, and the next flush
// compares the staged lease with the one claimed here.
Task<KavelinEndpointSyncStatus> KavelinPushEndpointMutations::claimLease(QString leaseId, QString ownerUserId) {
    const KavelinEndpointSyncStatus claimed = co_await _leases.claim(leaseId, ownerUserId);
    co_return claimed;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointMutations::attach(QString leaseId, QString token, QString workspaceId) {
    token = token.trimmed();
    workspaceId = workspaceId.trimmed();
    if (token.isEmpty() || workspaceId.isEmpty()) co_return KavelinEndpointSyncStatus::deferred;
    const KavelinPushLeaseOwnership owned = co_await _leases.ownership(leaseId);
    if (owned != KavelinPushLeaseOwnership::owned) co_return KavelinPushEndpointLeaseStore::statusOf(owned);
    const KavelinPushLeaseRead stored = co_await read(kMutationsTokenKey);
    if (!stored.ok) co_return KavelinEndpointSyncStatus::failed;
    // Attaching the same token again keeps an active flag of "true" while the backend is asked, so
    // a deferred repeat does not undo an earlier acceptance.
    bool alreadyActive = false;
    if (stored.value == token) {
        const KavelinPushLeaseRead active = co_await read(kMutationsActiveKey);
        if (!active.ok) co_return KavelinEndpointSyncStatus::failed;
        alreadyActive = active.value == kMutationsTrue;
    }
    // The older token is detached before anything of the new one is written.
    if (endpointPresent(stored.value) && *stored.value != token) {
        const bool staged = co_await stagePending(*stored.value, leaseId);
        if (!staged) co_return KavelinEndpointSyncStatus::failed;
    }
    // False keeps the lease. The old token was staged under this same leaseId, so a flush that
    // released it would take away the lease this attach has just been checked against.
    const KavelinEndpointSyncStatus flushed = co_await flushPendingDetach(false);
    // Detached also covers nothing being staged, and superseded means that another lease's entry
    // was dropped. Anything else stops here, before the new token is written: with "T1" stored and
    // "T2" given, "T1" stays stored and staged while the backend is out of reach.
    if (flushed != KavelinEndpointSyncStatus::detached && flushed != KavelinEndpointSyncStatus::superseded) co_return flushed;
    bool written = co_await write(kMutationsTokenKey, token);
    if (written) {
        const bool platformWritten = co_await write(kMutationsPlatformKey, kMutationsPlatform);
        written = platformWritten;
    }
    if (written && !alreadyActive) {
        // A new token counts as not active until the backend has accepted it.
        const bool activeWritten = co_await write(kMutationsActiveKey, kMutationsFalse);
        written = activeWritten;
    }
    if (!written) {
        // The token may have been stored before the platform or the flag failed; clearDetached
        // removes it only if it is really there.
        co_await clearDetached(token, leaseId);
        co_return KavelinEndpointSyncStatus::failed;
    }
    const bool attached = co_await _remote.attach(token, workspaceId);
    if (!attached) co_return KavelinEndpointSyncStatus::deferred;
    const bool accepted = co_await write(kMutationsActiveKey, kMutationsTrue);
    // If the flag cannot be written the answer is deferred although the backend call returned;
    // attaching again finds the same token and repeats the call.
    co_return accepted ? KavelinEndpointSyncStatus::attached : KavelinEndpointSyncStatus::deferred;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointMutations::detach(QString leaseId, Action ownedCleanup,
                                                                     Action ownershipFailureCleanup,
                                                                     std::optional<QString> ownerUserId) {
    const KavelinPushLeaseAccess access = co_await _leases.detachAccess(leaseId, ownerUserId);
    if (access.ownership != KavelinPushLeaseOwnership::owned) {
        // Runs only when ownership could not be determined. A superseded caller gets no cleanup at
        // all, since the record now belongs to another.
        if (access.ownership == KavelinPushLeaseOwnership::failed) co_await runEndpointCleanup(ownershipFailureCleanup);
        co_return KavelinPushEndpointLeaseStore::statusOf(access.ownership);
    }
    // Runs before the token is read or the backend called, so it happens even if the detach ends
    // deferred or failed.
    co_await runEndpointCleanup(ownedCleanup);
    // With an owner given this is the stored lease, which may differ from the leaseId asked for;
    // staging and release must use the stored one.
    const QString lease = access.leaseId.value_or(leaseId);
    const KavelinPushLeaseRead stored = co_await read(kMutationsTokenKey);
    const KavelinPushLeaseRead pending = co_await read(kMutationsPendingTokenKey);
    // Removed ahead of the token checks, so that a detach which ends deferred also leaves the
    // endpoint inactive.
    co_await remove(kMutationsActiveKey);
    if (!stored.ok && !pending.ok) co_return KavelinEndpointSyncStatus::deferred;
    // The pending token stands in only when the stored one could not be read. A successful read
    // decides even when it finds nothing.
    const QString token = stored.ok ? stored.value.value_or(QString()) : pending.value.value_or(QString());
    if (!stored.ok && token.isEmpty()) co_return KavelinEndpointSyncStatus::deferred;
    if (token.isEmpty()) {
        co_await _leases.release(lease);
        co_return KavelinEndpointSyncStatus::detached;
    }
    const bool staged = co_await stagePending(token, lease);
    // Stops before the backend call and the release, so the lease is still held and the detach can
    // be asked for again.
    if (!staged) co_return KavelinEndpointSyncStatus::failed;
    const KavelinEndpointSyncStatus detached = co_await detachToken(token, lease);
    // Released even when the backend was not reached: the staged pair carries its own lease, and a
    // flush goes ahead when no lease is stored.
    co_await _leases.release(lease);
    co_return detached;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointMutations::reconcile(QStringList workspaceIds, QString leaseId,
                                                                        Action onOwned) {
    const KavelinPushLeaseOwnership owned = co_await _leases.ownership(leaseId);
    if (owned != KavelinPushLeaseOwnership::owned) co_return KavelinPushEndpointLeaseStore::statusOf(owned);
    const QStringList ids = endpointNormalized(workspaceIds);
    const KavelinPushLeaseRead stored = co_await read(kMutationsTokenKey);
    if (!stored.ok) co_return KavelinEndpointSyncStatus::failed;
    // Without a token there is nothing on the backend to reconcile.
    if (!endpointPresent(stored.value)) co_return ids.isEmpty() ? KavelinEndpointSyncStatus::reconciled : KavelinEndpointSyncStatus::deferred;
    const bool returned = co_await _remote.reconcile(*stored.value, ids);
    if (!returned) co_return KavelinEndpointSyncStatus::deferred;
    // No workspace is left, so a later attach of the same token starts as not active.
    if (ids.isEmpty()) co_await remove(kMutationsActiveKey);
    // Ownership is checked again because the stored lease may have changed during the backend
    // call, and onOwned must run only for a lease that still holds.
    const KavelinPushLeaseOwnership still = co_await _leases.ownership(leaseId);
    if (still != KavelinPushLeaseOwnership::owned) co_return KavelinPushEndpointLeaseStore::statusOf(still);
    bool readyFailed = false;
    if (onOwned) {
        try {
            co_await onOwned();
        } catch (...) {
            readyFailed = true;
        }
    }
    // A failing onOwned answers deferred although the backend has the list already, so a repeat
    // sends the list again before it runs onOwned again.
    co_return readyFailed ? KavelinEndpointSyncStatus::deferred : KavelinEndpointSyncStatus::reconciled;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointMutations::flushPendingDetach(bool releaseLease) {
    const KavelinPushLeaseRead pendingToken = co_await read(kMutationsPendingTokenKey);
    const KavelinPushLeaseRead pendingLease = co_await read(kMutationsPendingLeaseKey);
    const KavelinPushLeaseRead storedLease = co_await _leases.read();
    // If one of the three reads failed, it cannot be told whose the staged token is, so it stays
    // staged.
    if (!pendingToken.ok || !pendingLease.ok || !storedLease.ok) co_return KavelinEndpointSyncStatus::deferred;
    // Nothing staged counts as detached, which is what lets attach go on after its flush.
    if (!endpointPresent(pendingToken.value)) co_return KavelinEndpointSyncStatus::detached;
    const bool legacy = !pendingLease.value && storedLease.value == QString::fromLatin1(legacyContextId);
    // With "A" staged, a stored "A" or no stored lease goes ahead, and a stored "B" drops the
    // entry without a backend call. An entry staged without a lease goes ahead only if no lease or
    // the legacy context is stored.
    if (storedLease.value && storedLease.value != pendingLease.value && !legacy) {
        // Another lease has been claimed since: its owner's token is not ours to detach.
        co_await clearPending(*pendingToken.value, pendingLease.value.value_or(QString()));
        co_return KavelinEndpointSyncStatus::superseded;
    }
    const std::optional<QString> lease = pendingLease.value ? pendingLease.value : storedLease.value;
    const KavelinEndpointSyncStatus detached = co_await detachToken(*pendingToken.value, lease.value_or(QString()));
    // Does not depend on the outcome of the detach. The release itself deletes nothing unless this
    // lease is still the stored one.
    if (releaseLease && lease) co_await _leases.release(*lease);
    co_return detached;
}

// An action must not await another run() itself: the inner one would wait for the outer to end,
// while the outer waits for the inner.
Task<KavelinEndpointSyncStatus> KavelinPushMutationSerializer::run(std::function<Task<KavelinEndpointSyncStatus>()> action) {
    // One process-wide tail: each action waits for every earlier one, failed or not; an
    // exception that escapes a mutation is a failed one.
    static SerialQueue queue;
    std::function<Task<KavelinEndpointSyncStatus>()> guarded = [action = std::move(action)]() {
        return runEndpointMutationGuarded(action);
    };
    const KavelinEndpointSyncStatus status = co_await queue.run<KavelinEndpointSyncStatus>(std::move(guarded));
    co_return status;
}

} // namespace kavelin::notifications
