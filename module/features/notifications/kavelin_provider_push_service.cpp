/*
 * Puts endpoint attach, detach, reconcile and lease claims into the process-wide mutation order,
 * and builds on that a lease session, a retrying token synchronizer and the service that
 * coordinates them. The service resolves the signed-in user, claims a lease for that user through
 * the session and reconciles workspaces under the lease id; a revoke first stops delivery and
 * token runs, then detaches the lease. The service and the synchronizer each keep a generation
 * counter that is compared again after a suspension, so work begun before a newer call gives up.
 * Here `initialize` answers unsupported, so `_initialized` stays false and the provider steps
 * complete without effect.
 */
#include "notifications/kavelin_provider_push_service.h"

#include "runtime/ids/uuid.h"

#include <QSet>

namespace kavelin::notifications {

namespace {

using Action = KavelinPushEndpointRepository::Action;
using Mutation = std::function<Task<KavelinEndpointSyncStatus>()>;

// The ids trimmed, without empty ones and repeats, in their first order.
QStringList pushServiceNormalized(const QStringList &ids) {
    // A list keeps the caller's order, which a set would lose: " a ", "", "b", "a" gives "a", "b".
    QStringList out;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !out.contains(trimmed)) out.append(trimmed);
    }
    return out;
}

[[maybe_unused]] QStringList pushServiceSorted(const QSet<QString> &ids) {
    QStringList out = ids.values();
    out.sort();
    return out;
}

// Turns an exception from the queue or from the mutation into `failed`, so callers branch on a
// status and need no handler of their own.
Task<KavelinEndpointSyncStatus> serializeEndpointMutation(Mutation mutation) {
    KavelinEndpointSyncStatus status = KavelinEndpointSyncStatus::failed;
    try {
        status = co_await KavelinPushMutationSerializer::run(std::move(mutation));
    } catch (...) {
        status = KavelinEndpointSyncStatus::failed;
    }
    co_return status;
}

// What the revocation runs once the lease is found to be ours: nothing of the browser's to
// clean here, then the provider token, which does not exist either.
Task<void> revokeOwnedProviderState() {
    co_await KavelinProviderPush::disableBrowserNotifications();
    co_await KavelinProviderPush::deleteToken();
}

Task<void> settledPushChain() {
    co_return;
}

// The cleanup for a lease that was not shown to be ours: unlike `revokeOwnedProviderState` it
// leaves the provider token alone.
Task<void> revokeBrowserState() {
    co_await KavelinProviderPush::disableBrowserNotifications();
}

} // namespace

Task<KavelinEndpointSyncStatus> KavelinPushEndpointRepository::attach(QString leaseId, QString token, QString workspaceId) {
    // The job holds its own share of the mutations object and copies of the arguments, because it
    // may wait in the queue after the caller's values, or the repository itself, are gone.
    Mutation mutation = [mutations = _mutations, leaseId, token, workspaceId]() {
        return mutations->attach(leaseId, token, workspaceId);
    };
    const KavelinEndpointSyncStatus status = co_await serializeEndpointMutation(std::move(mutation));
    co_return status;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointRepository::detach(QString leaseId, Action ownedCleanup,
                                                                      Action ownershipFailureCleanup,
                                                                      std::optional<QString> ownerUserId) {
    // Both cleanups travel with the job, so whichever one the detach picks runs inside the same
    // serialized slot and no other queued mutation comes between.
    Mutation mutation = [mutations = _mutations, leaseId, ownedCleanup, ownershipFailureCleanup, ownerUserId]() {
        return mutations->detach(leaseId, ownedCleanup, ownershipFailureCleanup, ownerUserId);
    };
    const KavelinEndpointSyncStatus status = co_await serializeEndpointMutation(std::move(mutation));
    co_return status;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointRepository::reconcileWorkspaces(QStringList workspaceIds, QString leaseId,
                                                                                   Action onOwned) {
    Mutation mutation = [mutations = _mutations, workspaceIds, leaseId, onOwned]() {
        return mutations->reconcile(workspaceIds, leaseId, onOwned);
    };
    const KavelinEndpointSyncStatus status = co_await serializeEndpointMutation(std::move(mutation));
    co_return status;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointRepository::claimLease(QString leaseId, QString ownerUserId) {
    Mutation mutation = [mutations = _mutations, leaseId, ownerUserId]() { return mutations->claimLease(leaseId, ownerUserId); };
    const KavelinEndpointSyncStatus status = co_await serializeEndpointMutation(std::move(mutation));
    co_return status;
}

// Gives a second call for the same user `reconciled` without another claim, and a call for a
// different user `superseded` until a revoke has cleared the session. A blank user id is `failed`
// before a lease id is made.
Task<KavelinEndpointSyncStatus> KavelinPushEndpointLeaseSession::ensure(QString userId) {
    userId = userId.trimmed();
    if (userId.isEmpty()) co_return KavelinEndpointSyncStatus::failed;
    if (_leaseId)
        co_return _ownerUserId == userId ? KavelinEndpointSyncStatus::reconciled : KavelinEndpointSyncStatus::superseded;
    const QString leaseId = uuid::v4();
    const KavelinEndpointSyncStatus claimed = co_await _endpoints.claimLease(leaseId, userId);
    // A claim that ran while another one was made keeps the first.
    if (claimed == KavelinEndpointSyncStatus::reconciled && !_leaseId) {
        _leaseId = leaseId;
        _ownerUserId = userId;
    }
    co_return claimed;
}

Task<KavelinEndpointSyncStatus> KavelinPushEndpointLeaseSession::revoke(Action onOwned, Action onOwnershipFailure) {
    if (!_leaseId || !_ownerUserId) co_return KavelinEndpointSyncStatus::superseded;
    // Copies are taken before the wait, since the session's fields can change while the detach is
    // pending.
    const QString leaseId = *_leaseId;
    const std::optional<QString> owner = _ownerUserId;
    const KavelinEndpointSyncStatus status = co_await _endpoints.detach(leaseId, onOwned, onOwnershipFailure, owner);
    // The session forgets the lease only if it is still the one detached and the outcome is final.
    // After `failed` or `unsupported` the id and owner stay, so a later revoke can try the same
    // lease again.
    if (_leaseId == leaseId &&
        (status == KavelinEndpointSyncStatus::detached || status == KavelinEndpointSyncStatus::superseded)) {
        _leaseId.reset();
        _ownerUserId.reset();
    }
    co_return status;
}

KavelinPushTokenSynchronizer::KavelinPushTokenSynchronizer(KavelinPushEndpointRepository &endpoints, Clock &clock,
                                                           Delay delay)
    : _state(std::make_shared<State>(endpoints, std::move(delay))) {
    // Filled in here because `delay` has already been moved into the state. The default holds the
    // clock by reference, so the clock must outlive the state, which a queued run may keep alive
    // longer than the synchronizer.
    if (!_state->delay) _state->delay = [&clock](qint64 micros) { return clock.sleep(micros); };
}

// Makes earlier runs stale first and only then waits for them; the other way round, a run could go
// through all its passes before the pause returned. Until the next `activate`, a `synchronize`
// ends as `cancelled`.
Task<void> KavelinPushTokenSynchronizer::pause() {
    ++_state->generation;
    _state->active = false;
    _state->targets.clear();
    // Settles once every run handed in before has.
    std::function<Task<void>()> settle = []() { return settledPushChain(); };
    try {
        co_await _state->chain.run<void>(std::move(settle));
    } catch (...) {
    }
}

// Replaces the targets and makes runs of the previous activation stale. A list with nothing but
// blank ids leaves the synchronizer inactive, so a later `synchronize` gives `cancelled`, not
// `deferred`.
void KavelinPushTokenSynchronizer::activate(QStringList workspaceIds, QString leaseId) {
    ++_state->generation;
    _state->targets = pushServiceNormalized(workspaceIds);
    _state->contextId = leaseId;
    _state->active = !_state->targets.isEmpty();
}

Task<KavelinPushTokenSyncStatus> KavelinPushTokenSynchronizer::synchronize(Action onReady, QString token) {
    // Generation, context, token and targets are captured at the call, not when the queue reaches
    // the job. A run that waited behind another therefore sees an intervening `activate` as a
    // changed generation and never mixes old and new targets. The state is shared, but its
    // endpoints are a reference and must outlive the run.
    std::function<Task<KavelinPushTokenSyncStatus>()> job =
        [state = _state, generation = _state->generation, contextId = _state->contextId, onReady,
         token = token.trimmed(), targets = _state->targets]() {
            return run(state, generation, contextId, onReady, token, targets);
        };
    KavelinPushTokenSyncStatus status = KavelinPushTokenSyncStatus::cancelled;
    try {
        status = co_await _state->chain.run<KavelinPushTokenSyncStatus>(std::move(job));
    } catch (...) {
        status = KavelinPushTokenSyncStatus::deferred;
    }
    co_return status;
}

// Attaches what is still pending, then reconciles the full target set, for up to three passes.
// With targets A and B, if only A attaches in the first pass, the reconcile still covers both but
// carries no ready action; after 250 ms only B is tried, and once it attaches and the reconcile
// succeeds the result is `ready`. When no pass succeeds, the waits add up to 1.25 s and the result
// is `deferred`.
Task<KavelinPushTokenSyncStatus> KavelinPushTokenSynchronizer::run(std::shared_ptr<State> state, quint64 generation,
                                                                   QString contextId, Action onReady, QString token,
                                                                   QStringList targets) {
    if (!state->isCurrent(generation)) co_return KavelinPushTokenSyncStatus::cancelled;
    if (token.isEmpty() || targets.isEmpty()) co_return KavelinPushTokenSyncStatus::deferred;
    QStringList pending = targets;
    static constexpr qint64 passDelaysMicros[] = {250'000, 1'000'000};
    for (int pass = 0; pass < 3; ++pass) {
        // A copy to iterate over, because a successful attach removes its id from `pending` inside
        // the loop.
        const QStringList thisPass = pending;
        for (const QString &workspaceId : thisPass) {
            if (!state->isCurrent(generation)) co_return KavelinPushTokenSyncStatus::cancelled;
            const KavelinEndpointSyncStatus attached = co_await state->endpoints.attach(contextId, token, workspaceId);
            // Checked before the status is looked at: once the run is stale, its result is
            // `cancelled` whatever the attach answered.
            if (!state->isCurrent(generation)) co_return KavelinPushTokenSyncStatus::cancelled;
            if (attached == KavelinEndpointSyncStatus::attached) pending.removeAll(workspaceId);
            if (attached == KavelinEndpointSyncStatus::unsupported) co_return KavelinPushTokenSyncStatus::unsupported;
            if (attached == KavelinEndpointSyncStatus::superseded) co_return KavelinPushTokenSyncStatus::superseded;
        }
        if (!state->isCurrent(generation)) co_return KavelinPushTokenSyncStatus::cancelled;
        // The ready action is handed over only when no workspace is left to attach, so a partial
        // pass cannot trigger it.
        const Action ready = pending.isEmpty() ? onReady : Action();
        const KavelinEndpointSyncStatus reconciled = co_await state->endpoints.reconcileWorkspaces(targets, contextId, ready);
        if (!state->isCurrent(generation)) co_return KavelinPushTokenSyncStatus::cancelled;
        if (reconciled == KavelinEndpointSyncStatus::unsupported) co_return KavelinPushTokenSyncStatus::unsupported;
        if (reconciled == KavelinEndpointSyncStatus::superseded) co_return KavelinPushTokenSyncStatus::superseded;
        if (pending.isEmpty() && reconciled == KavelinEndpointSyncStatus::reconciled) co_return KavelinPushTokenSyncStatus::ready;
        // No wait follows the last pass; the test also keeps the index inside the two delays.
        if (pass < 2) {
            const qint64 delay = passDelaysMicros[pass];
            co_await state->delay(delay);
        }
    }
    co_return KavelinPushTokenSyncStatus::deferred;
}

KavelinProviderPushService::KavelinProviderPushService() : KavelinProviderPushService(Dependencies{}) {}

// The initializers follow the member declaration order, which matters: the repository refers to
// the storage, and the session and the synchronizer refer to the repository. Reordering the
// members would hand out references to objects not yet built.
KavelinProviderPushService::KavelinProviderPushService(Dependencies dependencies)
    : _storage(dependencies.storage ? std::move(dependencies.storage) : kavelinPushSecureStorage()),
      _currentUserId(dependencies.currentUserId ? std::move(dependencies.currentUserId)
                                                : []() { return KavelinNotificationBackend{}.userId(); }),
      _scopeStore(dependencies.scopeStore ? *dependencies.scopeStore : KavelinPushDeliveryScopeStore::instance()),
      _endpoints(std::make_unique<KavelinPushEndpointRepository>(*_storage, std::move(dependencies.remote))),
      _leaseSession(std::make_unique<KavelinPushEndpointLeaseSession>(*_endpoints)),
      _tokenSynchronizer(std::make_unique<KavelinPushTokenSynchronizer>(
          *_endpoints, dependencies.clock ? *dependencies.clock : Clock::shared())),
      _scope([source = _currentUserId]() { return source(); }) {}

KavelinProviderPushService::~KavelinProviderPushService() = default;

std::optional<QString> KavelinProviderPushService::signedInUser() const {
    return _currentUserId();
}

// Without a successful initialisation the answer is false, whatever generation is passed.
bool KavelinProviderPushService::isCurrent(quint64 generation) const {
    return _initialized && generation == _generation && _scope.isCurrent(_scope.generation());
}

// Advancing the generation makes pending work of the service stale before anything is torn down.
// The session keeps its lease here, since the detach that may follow needs the id.
void KavelinProviderPushService::invalidateDelivery() {
    ++_generation;
    _scope.revoke();
    _deliver = nullptr;
    if (const std::optional<QString> lease = _leaseSession->leaseId()) {
        _scopeStore.revoke(*lease);
        KavelinProviderPush::revokeBrowserNotifications();
    }
}

Task<void> KavelinProviderPushService::cancelTokenRefreshAndPause() {
    // No token-refresh subscription exists without a provider; the synchronizer still pauses.
    co_await _tokenSynchronizer->pause();
}

// Nobody signed in, or a blank user id, is `failed` without reaching the lease session.
Task<KavelinEndpointSyncStatus> KavelinProviderPushService::ensureLease() {
    const std::optional<QString> user = signedInUser();
    const QString trimmed = user.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) co_return KavelinEndpointSyncStatus::failed;
    const KavelinEndpointSyncStatus status = co_await _leaseSession->ensure(trimmed);
    co_return status;
}

// The latest call wins: each one takes a new generation, and after both the pause and the claim it
// goes on only if that generation and the signed-in user are unchanged. Without a user it still
// pauses, then stops. A `failed` or `superseded` lease ends the call with no reconcile. The
// service must outlive the task, which uses `this` after each wait.
Task<void> KavelinProviderPushService::reconcileAuthorizedWorkspaces(QStringList workspaceIds) {
    const quint64 generation = ++_generation;
    const std::optional<QString> user = signedInUser();
    co_await cancelTokenRefreshAndPause();
    const auto stillCurrent = [this, generation, user]() {
        return generation == _generation && user && signedInUser() == user;
    };
    if (!stillCurrent()) co_return;
    const KavelinEndpointSyncStatus lease = co_await ensureLease();
    // A lease claimed by a call that has since become stale stays in the session for the next one;
    // only the reconcile is skipped.
    if (!stillCurrent()) co_return;
    if (lease == KavelinEndpointSyncStatus::unsupported) {
        co_await KavelinProviderPush::disableBrowserNotifications();
    } else if (lease == KavelinEndpointSyncStatus::reconciled) {
        if (const std::optional<QString> leaseId = _leaseSession->leaseId()) {
            const Action noReadyAction;
            const KavelinEndpointSyncStatus reconciled =
                co_await _endpoints->reconcileWorkspaces(workspaceIds, *leaseId, noReadyAction);
            Q_UNUSED(reconciled);
        }
    }
}

Task<QString> KavelinProviderPushService::initialize(Deliver, QStringList) {
    co_return QStringLiteral("unsupported");
}

// Stops delivery and token runs but does not detach: the session keeps its lease, and a later
// reconcile for the same user goes on with it. Releasing it is the job of `revoke`.
Task<void> KavelinProviderPushService::dispose() {
    invalidateDelivery();
    co_await cancelTokenRefreshAndPause();
    _initialized = false;
    _deliver = nullptr;
    _authorizedWorkspaceIds.clear();
}

Task<void> KavelinProviderPushService::revokeEndpointAndProviderToken() {
    invalidateDelivery();
    // Waiting for token runs to settle before the detach keeps an attach of theirs from being
    // queued behind it and binding the endpoint again.
    co_await cancelTokenRefreshAndPause();
    if (!_leaseSession->leaseId()) co_return;
    const Action onOwned = []() { return revokeOwnedProviderState(); };
    const Action onOwnershipFailure = []() { return revokeBrowserState(); };
    const KavelinEndpointSyncStatus status = co_await _leaseSession->revoke(onOwned, onOwnershipFailure);
    if (status == KavelinEndpointSyncStatus::unsupported) co_await KavelinProviderPush::disableBrowserNotifications();
}

// The local state is cleared whatever the detach answered, as its status is not passed up. After a
// failed detach the lease session still holds the lease.
Task<void> KavelinProviderPushService::revoke() {
    invalidateDelivery();
    co_await revokeEndpointAndProviderToken();
    _initialized = false;
    _deliver = nullptr;
    _authorizedWorkspaceIds.clear();
}

Task<KavelinNotificationPermissionState> KavelinProviderPushService::requestPermission() {
    const quint64 generation = _generation;
    // Tied to the generation at the time of the call, so an invalidation during a request would
    // turn the answer to false.
    std::function<bool()> current = [this, generation]() { return isCurrent(generation); };
    const KavelinNotificationPermissionState state = co_await KavelinProviderPush::requestPermission(current);
    co_return state;
}

namespace KavelinProviderPush {

Task<KavelinNotificationPermissionState> requestPermission(std::function<bool()> isCurrent) {
    // The provider is asked only by a current (initialised) service, which never happens here.
    if (!isCurrent || !isCurrent()) co_return KavelinNotificationPermissionState::unsupported;
    co_return KavelinNotificationPermissionState::unsupported;
}

Task<void> deleteToken() {
    co_return;
}

Task<void> disableBrowserNotifications() {
    co_return;
}

Task<void> revokeBrowserNotifications() {
    co_return;
}

} // namespace KavelinProviderPush

} // namespace kavelin::notifications
