#pragma once

#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_platform.h"
#include "notifications/kavelin_push_delivery_scope.h"
#include "notifications/kavelin_push_endpoint_mutations.h"
#include "runtime/clock/clock.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

namespace kavelin::notifications {

// The endpoint mutations of one owner, each run in the process-wide mutation order; an
// exception that escapes one is a failed mutation.
class KavelinPushEndpointRepository final {
public:
    using Action = KavelinPushEndpointMutations::Action;
    KavelinPushEndpointRepository(SecureStorage &storage, KavelinPushEndpointRemoteMutations remote)
        : _mutations(std::make_shared<KavelinPushEndpointMutations>(storage, std::move(remote))) {}

    Task<KavelinEndpointSyncStatus> attach(QString leaseId, QString token, QString workspaceId);
    Task<KavelinEndpointSyncStatus> detach(QString leaseId, Action ownedCleanup, Action ownershipFailureCleanup,
                                           std::optional<QString> ownerUserId);
    Task<KavelinEndpointSyncStatus> reconcileWorkspaces(QStringList workspaceIds, QString leaseId, Action onOwned = {});
    Task<KavelinEndpointSyncStatus> claimLease(QString leaseId, QString ownerUserId);

private:
    std::shared_ptr<KavelinPushEndpointMutations> _mutations;
};

// The installation lease this program run holds: claimed once (a new random id) and kept until
// a detach releases it.
class KavelinPushEndpointLeaseSession final {
public:
    explicit KavelinPushEndpointLeaseSession(KavelinPushEndpointRepository &endpoints) : _endpoints(endpoints) {}

    // reconciled when the member holds the lease (claimed now or before); superseded when
    // another member holds this run's lease.
    Task<KavelinEndpointSyncStatus> ensure(QString userId);
    Task<KavelinEndpointSyncStatus> revoke(KavelinPushEndpointRepository::Action onOwned,
                                           KavelinPushEndpointRepository::Action onOwnershipFailure = {});

    const std::optional<QString> &leaseId() const { return _leaseId; }
    const std::optional<QString> &ownerUserId() const { return _ownerUserId; }

private:
    KavelinPushEndpointRepository &_endpoints;
    std::optional<QString> _leaseId;
    std::optional<QString> _ownerUserId;
};

enum class KavelinPushTokenSyncStatus { ready, deferred, cancelled, superseded, unsupported };

// Attaches a provider token to every target workspace and reconciles the set, three passes at
// most (250 ms, then 1 s apart); runs are chained one after another and a pause or a newer
// activation cancels the running one at its next check.
class KavelinPushTokenSynchronizer final {
public:
    using Delay = std::function<Task<void>(qint64 micros)>;
    // `delay` waits between passes; none: a sleep on `clock`.
    KavelinPushTokenSynchronizer(KavelinPushEndpointRepository &endpoints, Clock &clock, Delay delay = {});

    Task<void> pause();
    void activate(QStringList workspaceIds, QString leaseId);
    Task<KavelinPushTokenSyncStatus> synchronize(KavelinPushEndpointRepository::Action onReady, QString token);

    bool isActive() const { return _state->active; }
    const QStringList &targets() const { return _state->targets; }

private:
    struct State {
        State(KavelinPushEndpointRepository &endpoints, Delay delay) : endpoints(endpoints), delay(std::move(delay)) {}
        KavelinPushEndpointRepository &endpoints;
        Delay delay;
        SerialQueue chain;
        QStringList targets;
        QString contextId = QString::fromLatin1(KavelinPushEndpointMutations::legacyContextId);
        quint64 generation = 0;
        bool active = false;
        bool isCurrent(quint64 run) const { return active && generation == run; }
    };
    static Task<KavelinPushTokenSyncStatus> run(std::shared_ptr<State> state, quint64 generation, QString contextId,
                                                KavelinPushEndpointRepository::Action onReady, QString token,
                                                QStringList targets);
    std::shared_ptr<State> _state;
};

// The coordinator's entry to push delivery through a push-messaging client. This platform has
// none: `initialize` answers "unsupported" and the service stays uninitialised, so no token is
// read or attached and no scope is bound. The installation lease is still claimed for the
// signed-in member, reconciled locally and released on revoke, so a sign-out leaves nothing
// behind in the secure storage.
class KavelinProviderPushService final {
public:
    using Deliver = std::function<Task<void>(KavelinNotificationEvent event)>;

    struct Dependencies {
        std::shared_ptr<SecureStorage> storage;                // none: the host's
        std::function<std::optional<QString>()> currentUserId; // none: the ready client's session user
        Clock *clock = nullptr;                                // none: the root's clock
        KavelinPushEndpointRemoteMutations remote{};
        KavelinPushDeliveryScopeStore *scopeStore = nullptr; // none: the process-wide one
    };

    KavelinProviderPushService();
    explicit KavelinProviderPushService(Dependencies dependencies);
    ~KavelinProviderPushService();

    void invalidateDelivery();
    Task<void> reconcileAuthorizedWorkspaces(QStringList workspaceIds);
    // "unsupported".
    Task<QString> initialize(Deliver deliver, QStringList workspaceIds);
    Task<void> dispose();
    Task<void> revoke();
    Task<KavelinNotificationPermissionState> requestPermission();

    quint64 generation() const { return _generation; }
    bool isInitialized() const { return _initialized; }
    const KavelinPushEndpointLeaseSession &leaseSession() const { return *_leaseSession; }

private:
    std::optional<QString> signedInUser() const;
    bool isCurrent(quint64 generation) const;
    Task<KavelinEndpointSyncStatus> ensureLease();
    Task<void> cancelTokenRefreshAndPause();
    Task<void> revokeEndpointAndProviderToken();

    std::shared_ptr<SecureStorage> _storage;
    std::function<std::optional<QString>()> _currentUserId;
    KavelinPushDeliveryScopeStore &_scopeStore;
    std::unique_ptr<KavelinPushEndpointRepository> _endpoints;
    std::unique_ptr<KavelinPushEndpointLeaseSession> _leaseSession;
    std::unique_ptr<KavelinPushTokenSynchronizer> _tokenSynchronizer;
    KavelinNotificationSessionScope _scope;
    Deliver _deliver;
    QSet<QString> _authorizedWorkspaceIds;
    bool _initialized = false;
    quint64 _generation = 0;
};

// The push-messaging client's steps; none exists on this platform, so each does nothing.
namespace KavelinProviderPush {
// unsupported here: no provider to ask.
Task<KavelinNotificationPermissionState> requestPermission(std::function<bool()> isCurrent);
Task<void> deleteToken();
// Browser notifications do not exist on this platform; both complete at once.
Task<void> disableBrowserNotifications();
Task<void> revokeBrowserNotifications();
} // namespace KavelinProviderPush

} // namespace kavelin::notifications
