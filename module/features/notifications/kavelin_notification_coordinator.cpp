/*
 * Keeps notification delivery in step with the workspaces that the live host widgets vouch for.
 * Host changes alter a shared count table, and a queued call hands the resulting ids to the
 * coordinator, which binds a new scope generation and rebuilds its streams inside a serial queue.
 * Events from the realtime and push services are then filtered by scope, preferences, duplicate
 * id, sender and open chat before a banner or desktop notification is shown. Work that resumes
 * after a suspension compares its generation and tests that the coordinator still exists, since a
 * newer set or its destruction may have overtaken it.
 */
#include "notifications/kavelin_notification_coordinator.h"

#include "access_records/kavelin_access_context.h"
#include "chat_services/active_chat_tracker.h"
#include "notifications/kavelin_in_app_notification_presenter.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "session_hooks/kavelin_session_hooks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVBoxLayout>

namespace kavelin::notifications {

using namespace kavelin::access;
using namespace kavelin::message;

namespace {

// Blank ids are dropped and duplicates fold after trimming: " a", "a" and "" give just "a".
// Attaching and detaching both go through here, so a host that lists an id twice still counts once
// for it.
QSet<QString> normalizedIds(const QStringList &ids) {
    QSet<QString> set;
    for (const QString &id : ids)
        if (!id.trimmed().isEmpty()) set.insert(id.trimmed());
    return set;
}

QStringList sortedIds(const QSet<QString> &set) {
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// The repository is a local of this coroutine so that it lives in the frame until the load has
// finished.
Task<KavelinNotificationPreferences> loadPreferencesForCurrentUser(KavelinNotificationBackend backend, QString workspaceId) {
    KavelinNotificationPreferencesRepository repository(backend);
    co_return co_await repository.load(workspaceId);
}

Task<KavelinNotificationSyncStatus> savePreferencesForCurrentUser(KavelinNotificationBackend backend, QString workspaceId,
                                                                 KavelinNotificationPreferences preferences) {
    KavelinNotificationPreferencesRepository repository(backend);
    co_return co_await repository.save(workspaceId, preferences);
}

struct CoordinatorHolder {
    std::unique_ptr<KavelinNotificationCoordinator> coordinator;
};

// The hosts' counts per workspace, as the root keeps them.
struct RuntimeHostRegistry {
    // Live hosts per id. An id leaves the table with its last host, so the keys are exactly the
    // ids to synchronise.
    QHash<QString, int> counts;
    // Raised by every attach and detach; a queued reconciliation that carries an older number
    // gives way to the later one.
    quint64 generation = 0;
    int synchronizations = 0;
};

RuntimeHostRegistry &hostRegistry() { return compositionScoped<RuntimeHostRegistry>(); }

// Folds a burst of changes into one run. Replacing a host's ids detaches and then attaches: from
// generation 4 this queues calls carrying 5 and 6, the first finds 6 and returns, and the second
// reads the final counts. The empty state in between never reaches the coordinator.
void reconcileHosts() {
    auto &registry = hostRegistry();
    const quint64 generation = registry.generation;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [generation]() {
            // The queued call can run after the composition scope has gone, so the scope is looked
            // up again instead of being captured.
            auto *scope = CompositionSlot<CompositionScope>::getOrNull();
            if (!scope) return;
            auto &registry = scope->get<RuntimeHostRegistry>();
            if (registry.generation != generation) return;
            ++registry.synchronizations;
            const QStringList ids = sortedIds(QSet<QString>(registry.counts.keyBegin(), registry.counts.keyEnd()));
            // The ids are a parameter, not a capture: the coroutine frame keeps parameters, while
            // captures would die with the temporary lambda at the first suspension. Nobody awaits
            // this task, so failures are logged here.
            [](QStringList ids) -> Task<void> {
                try {
                    co_await KavelinNotificationCoordinator::instance().synchronizeWorkspaces(ids);
                } catch (const std::exception &) {
                    debuglog::write(QStringLiteral("[NOTIF]"), QStringLiteral("synchronisation failed"));
                }
            }(ids);
        },
        Qt::QueuedConnection);
}

void attachAll(const QStringList &ids) {
    auto &registry = hostRegistry();
    ++registry.generation;
    for (const QString &id : normalizedIds(ids)) registry.counts[id] += 1;
    reconcileHosts();
}

// Host destructors come through here, possibly after the composition scope has gone; there is then
// no table left to correct.
void detachAll(const QStringList &ids) {
    auto *scope = CompositionSlot<CompositionScope>::getOrNull();
    if (!scope) return;
    auto &registry = scope->get<RuntimeHostRegistry>();
    ++registry.generation;
    for (const QString &id : normalizedIds(ids)) {
        // With two hosts on an id the count goes from 2 to 1 and the id stays; the next detach
        // removes it. An unknown id reads as 0 and takes the removal branch too, so no zero or
        // negative count is stored.
        const int count = registry.counts.value(id, 0);
        if (count <= 1)
            registry.counts.remove(id);
        else
            registry.counts[id] = count - 1;
    }
    reconcileHosts();
}

} // namespace

KavelinNotificationDeduplicator::KavelinNotificationDeduplicator(Clock &clock, qint64 windowMicros)
    : _clock(clock), _window(windowMicros) {}

// Expired entries are pruned first, then the id is looked up. With the 7-day window, an id
// reserved on day 0 is refused on day 3 without renewing its time, and accepted again on day 8. An
// age of exactly the window still counts as a duplicate.
bool KavelinNotificationDeduplicator::reserve(const QString &eventId) {
    const Instant now = _clock.now();
    while (!_order.empty() && now.microsSince(_order.front().first) > _window) {
        const auto found = _seen.constFind(_order.front().second);
        // The instants must match, so an old queue entry cannot erase a newer reservation of the
        // same id.
        if (found != _seen.constEnd() && found.value() == _order.front().first) _seen.erase(found);
        _order.pop_front();
    }
    if (_seen.contains(eventId)) return false;
    _seen.insert(eventId, now);
    _order.emplace_back(now, eventId);
    return true;
}

void KavelinNotificationDeduplicator::clear() {
    _seen.clear();
    _order.clear();
}

// Push "unsupported" is enough, so a platform without push becomes ready on the realtime feed
// alone.
bool isKavelinNotificationRuntimeReady(const QString &push, const QString &realtime) {
    return (push == QLatin1String("ready") || push == QLatin1String("unsupported")) && realtime == QLatin1String("subscribed");
}

// Only the waiting states lead to a retry. "endpoint_deferred" with "subscribed" is retried
// although the feed runs; a pair that is neither ready nor waiting is left alone.
bool shouldRetryKavelinNotificationRuntime(const QString &push, const QString &realtime) {
    if (isKavelinNotificationRuntimeReady(push, realtime)) return false;
    return realtime == QLatin1String("session_unavailable") || realtime == QLatin1String("subscription_deferred") ||
           push == QLatin1String("endpoint_deferred");
}

QStringList kavelinNotificationWorkspaceIds(const KavelinAccessContext &context) {
    QStringList ids;
    for (const auto &workspace : context.workspaces) {
        if (!workspace.capabilities.canEnterKavelin || !workspace.capabilities.canViewInbox) continue;
        const QString id = workspace.workspaceId.trimmed();
        if (!id.isEmpty() && !ids.contains(id)) ids.append(id);
    }
    return ids;
}

KavelinNotificationCoordinator &KavelinNotificationCoordinator::instance() {
    auto &holder = compositionScoped<CoordinatorHolder>();
    if (!holder.coordinator) holder.coordinator = std::make_unique<KavelinNotificationCoordinator>();
    return *holder.coordinator;
}

KavelinNotificationCoordinator::KavelinNotificationCoordinator() : KavelinNotificationCoordinator(Dependencies{}) {}

// The backend is moved into its member first, and later initialisers read the members _backend and
// _clock. Both must therefore stay declared ahead of the services that use them.
KavelinNotificationCoordinator::KavelinNotificationCoordinator(Dependencies dependencies)
    : _backend(std::move(dependencies.backend)), _clock(dependencies.clock ? *dependencies.clock : Clock::shared()),
      _isConversationActive(std::move(dependencies.isConversationActive)), _dedupe(_clock), _realtime(_backend, _clock),
      _push(KavelinProviderPushService::Dependencies{{}, [backend = _backend]() { return backend.userId(); }, &_clock, KavelinPushEndpointRemoteMutations{}, nullptr}),
      _scope([backend = _backend]() { return backend.userId(); }) {
    if (!_isConversationActive)
        _isConversationActive = [](const QString &id) { return ActiveChatTracker::instance().isConversationActive(id); };
}

// Suspended work tests whether its weak pointer still locks. _alive is declared last and so is
// released first, before the members that work would touch.
KavelinNotificationCoordinator::~KavelinNotificationCoordinator() {
    *_alive = false;
    _retry.cancel();
}

std::optional<KavelinNotificationPreferences> KavelinNotificationCoordinator::preferencesOf(const QString &workspaceId) const {
    const auto found = _preferences.constFind(workspaceId);
    if (found == _preferences.constEnd()) return std::nullopt;
    return found.value();
}

Task<void> KavelinNotificationCoordinator::synchronizeWorkspaces(QStringList workspaceIds) {
    const QSet<QString> set = normalizedIds(workspaceIds);
    const std::optional<QString> user = _backend.userId();
    // Nothing to do when this user and set are already running. While not ready the same set
    // passes through, which the deferred start relies on.
    if (_ready && _scope.userId() == user && _active == set) co_return;
    // Bound before queueing, so that a run in progress or waiting with an older generation can
    // notice at its next check and leave.
    const quint64 generation = _scope.bind(user, set);
    _push.invalidateDelivery();
    std::function<Task<void>()> step = [this, set, generation]() { return synchronize(set, generation); };
    co_await _serial.run<void>(step);
}

// Runs inside the serial queue, as revokeStep does, so stopping and starting streams never
// interleave between two runs.
Task<void> KavelinNotificationCoordinator::synchronize(QSet<QString> set, quint64 generation) {
    std::weak_ptr<bool> alive = _alive;
    if (!current(generation)) co_return;
    _retry.cancel();
    co_await stopStreams();
    // The pointer is tested first because current() reads a member of the coordinator. The same
    // order holds at the later checks.
    if (!alive.lock() || !current(generation)) co_return;
    // The installation lease lives in the system keychain, whose prompt may stay up as long as
    // the user leaves it (or be cancelled): it is claimed beside the start, never before it.
    reconcilePushInBackground(sortedIds(set));
    // Set before the start has succeeded: this is the wanted set, and _ready tells whether it is
    // running. An empty set ends just below with everything stopped.
    _active = set;
    if (set.isEmpty()) co_return;
    // co_await is not allowed inside a catch handler, so the exception is kept and the cleanup
    // happens after it.
    std::exception_ptr failure;
    try {
        std::function<bool()> isCurrent = [this, alive, generation]() { return alive.lock() && current(generation); };
        std::function<Task<KavelinNotificationPreferences>(QString)> load = [backend = _backend](QString id) {
            return loadPreferencesForCurrentUser(backend, id);
        };
        QHash<QString, KavelinNotificationPreferences> loaded =
            co_await loadKavelinWorkspacePreferences(isCurrent, load, sortedIds(set));
        if (!alive.lock() || !current(generation)) co_return;
        // Must be in place before the streams start, because handleEvent drops events of a
        // workspace without preferences.
        _preferences = loaded;
        co_await KavelinNotificationPlatform::initializePlatformDelivery();
        if (!alive.lock() || !current(generation)) co_return;
        auto deliverFor = [this, generation](KavelinNotificationEvent event) { return deliver(std::move(event), generation); };
        Task<QString> realtimeStart = _realtime.start(deliverFor, sortedIds(set));
        Task<QString> pushStart = _push.initialize(deliverFor, sortedIds(set));
        const QString realtimeStatus = co_await std::move(realtimeStart);
        const QString pushStatus = co_await std::move(pushStart);
        if (!alive.lock() || !current(generation)) co_return;
        _ready = isKavelinNotificationRuntimeReady(pushStatus, realtimeStatus);
        debuglog::write(QStringLiteral("[NOTIF]"), QStringLiteral("runtime"),
                        {{QStringLiteral("realtime"), realtimeStatus}, {QStringLiteral("push"), pushStatus}});
        // Only a fully ready start resets the delay; partial starts keep lengthening it.
        if (_ready) _retryDelay = firstRetryMicros;
        if (shouldRetryKavelinNotificationRuntime(pushStatus, realtimeStatus)) scheduleRetry(set, generation);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The coordinator is gone, so the error leaves without touching a member.
    if (!alive.lock()) std::rethrow_exception(failure);
    co_await stopStreams();
    // A failed start keeps the set: the deferred start tries again instead of leaving delivery
    // off for the session.
    if (alive.lock() && current(generation)) scheduleRetry(set, generation);
    std::rethrow_exception(failure);
}

// Not awaited, so a slow lease cannot hold up the start, and a standard exception from it is
// logged without failing the start.
void KavelinNotificationCoordinator::reconcilePushInBackground(QStringList ids) {
    [](KavelinProviderPushService &push, std::weak_ptr<bool> alive, QStringList ids) -> Task<void> {
        try {
            co_await push.reconcileAuthorizedWorkspaces(ids);
        } catch (const std::exception &) {
            if (alive.lock()) debuglog::write(QStringLiteral("[NOTIF]"), QStringLiteral("push lease not reconciled"));
        }
    }(_push, _alive, std::move(ids));
}

// The delay doubles up to the limit: 3, 6, 12, 24, 48, then 60 seconds for each further attempt.
void KavelinNotificationCoordinator::scheduleRetry(QSet<QString> set, quint64 generation) {
    const qint64 delay = _retryDelay;
    _retryDelay = std::min(_retryDelay * 2, longestRetryMicros);
    std::weak_ptr<bool> alive = _alive;
    _retry = _clock.singleShot(delay, [this, alive, set, generation]() {
        if (!alive.lock() || !current(generation)) return;
        [](KavelinNotificationCoordinator *self, QStringList ids) -> Task<void> {
            try {
                // Goes through the public entry so that the attempt gets its own generation and
                // its turn in the queue.
                co_await self->synchronizeWorkspaces(ids);
            } catch (const std::exception &) {
                debuglog::write(QStringLiteral("[NOTIF]"), QStringLiteral("retry failed"));
            }
        }(this, sortedIds(set));
    });
}

// State is cleared before the awaits, so an event arriving while the services stop finds no
// preferences and is dropped. Clearing the reserved ids means one shown before a restart can be
// shown again after it.
Task<void> KavelinNotificationCoordinator::stopStreams() {
    _retry.cancel();
    _ready = false;
    _preferences.clear();
    _dedupe.clear();
    Task<void> realtimeStop = _realtime.stop();
    Task<void> pushStop = _push.dispose();
    co_await std::move(realtimeStop);
    co_await std::move(pushStop);
}

// Checks the generation the stream was started with. handleEvent takes the current one, so without
// this step an older stream's event would be judged as if it belonged to the new set.
Task<void> KavelinNotificationCoordinator::deliver(KavelinNotificationEvent event, quint64 generation) {
    if (!_scope.allows(event, generation)) co_return;
    co_await handleEvent(std::move(event));
}

Task<void> KavelinNotificationCoordinator::handleEvent(KavelinNotificationEvent event) {
    const quint64 generation = _scope.generation();
    if (!_scope.allows(event, generation)) co_return;
    const auto preferences = preferencesOf(event.workspaceId);
    if (!preferences || !preferences->enabled || !preferences->incomingMessages) co_return;
    // Reserved before the two checks below: an event they drop is used up too.
    if (!_dedupe.reserve(event.eventId)) co_return;
    const std::optional<QString> user = _backend.userId();
    // Skips messages the user sent, for instance from another device. With no signed-in user there
    // is nothing to compare.
    if (user && event.senderUserId == user) co_return;
    if (_isConversationActive && _isConversationActive(event.conversationId)) co_return;
    std::weak_ptr<bool> alive = _alive;
    // Passed to both presenters, because the scope can end while a notification is being put up.
    // It holds its own copy of the event.
    const auto allowed = [this, alive, event, generation]() { return alive.lock() && _scope.allows(event, generation); };
    bool shown = false;
    if (preferences->inAppNotifications)
        shown = KavelinInAppNotificationPresenter::show(event, allowed, preferences->showMessagePreview);
    if (preferences->systemNotifications) {
        KavelinNotificationPlatform::Guard guard = [allowed]() -> Task<bool> { co_return allowed(); };
        try {
            // The call stands left of the "or" so that it is made even when a banner is already
            // up. If it throws, shown keeps the banner's result.
            shown = co_await KavelinNotificationPlatform::showIncoming(event, guard, *preferences) ==
                        QStringLiteral("shown") ||
                    shown;
        } catch (const std::exception &) {
            debuglog::write(QStringLiteral("[NOTIF]"), QStringLiteral("desktop notification not shown"));
        }
    }
    // An event shown both ways counts once.
    if (shown && alive.lock()) ++_shown;
}

// For an active workspace the new values apply to the next event without waiting for the save. For
// another id they are only saved.
Task<KavelinNotificationSyncStatus> KavelinNotificationCoordinator::updatePreferences(KavelinNotificationPreferences preferences,
                                                                                    QString workspaceId) {
    const QString id = workspaceId.trimmed();
    if (_active.contains(id)) _preferences.insert(id, preferences);
    co_return co_await savePreferencesForCurrentUser(_backend, id, preferences);
}

// The scope, retry, preferences and banner go before the queue is entered, so delivery ends even
// while a synchronisation is still running. Stopping the streams waits its turn in revokeStep.
Task<void> KavelinNotificationCoordinator::revoke() {
    _scope.revoke();
    _push.invalidateDelivery();
    _retry.cancel();
    _retryDelay = firstRetryMicros;
    _preferences.clear();
    KavelinInAppNotificationPresenter::clear();
    [](Task<void> clearing) -> Task<void> {
        try {
            co_await std::move(clearing);
        } catch (const std::exception &) {
        }
    }(KavelinNotificationPlatform::clearPlatformNotifications());
    std::function<Task<void>()> step = [this]() -> Task<void> { return revokeStep(); };
    co_await _serial.run<void>(step);
}

Task<void> KavelinNotificationCoordinator::revokeStep() {
    co_await stopStreams();
    co_await _push.revoke();
    _active.clear();
}

// The push service is asked first; the desktop platform's own request is used only where push is
// unsupported.
Task<KavelinNotificationPermissionState> KavelinNotificationCoordinator::requestPermission() {
    KavelinNotificationPermissionState state = co_await _push.requestPermission();
    if (state != KavelinNotificationPermissionState::unsupported) co_return state;
    co_return co_await KavelinNotificationPlatform::requestPermission();
}

KavelinNotificationRuntimeHost::KavelinNotificationRuntimeHost(QStringList workspaceIds, QWidget *child, QWidget *parent)
    : QWidget(parent), _ids(std::move(workspaceIds)), _child(child) {
    setObjectName(QStringLiteral("kavelin.notification.runtime_host"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_child) {
        _child->setParent(this);
        layout->addWidget(_child);
    }
    // Counted under the same list the destructor detaches, which keeps the table balanced.
    attachAll(_ids);
}

KavelinNotificationRuntimeHost::~KavelinNotificationRuntimeHost() {
    detachAll(_ids);
}

void KavelinNotificationRuntimeHost::setWorkspaceIds(QStringList workspaceIds) {
    // A change of order, spacing or duplicates only replaces the stored list; the counts stay and
    // no synchronisation is queued.
    if (normalizedIds(workspaceIds) == normalizedIds(_ids)) {
        _ids = std::move(workspaceIds);
        return;
    }
    detachAll(_ids);
    _ids = std::move(workspaceIds);
    attachAll(_ids);
}

// Reads the table directly, so it can be ahead of the coordinator's active set until the queued
// call has run.
QStringList KavelinNotificationRuntimeHost::attachedIds() {
    auto &registry = hostRegistry();
    return sortedIds(QSet<QString>(registry.counts.keyBegin(), registry.counts.keyEnd()));
}

int KavelinNotificationRuntimeHost::synchronizationCount() {
    return hostRegistry().synchronizations;
}

// The hook looks the coordinator up at each call and holds no reference to the one made here.
void installKavelinNotificationDelivery() {
    KavelinNotificationCoordinator::instance();
    shell::session_hooks::setRevokeNotifications([]() { return KavelinNotificationCoordinator::instance().revoke(); });
}

} // namespace kavelin::notifications
