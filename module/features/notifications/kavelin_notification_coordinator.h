#pragma once

#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_platform.h"
#include "notifications/kavelin_notification_preferences.h"
#include "notifications/kavelin_provider_push_service.h"
#include "notifications/kavelin_realtime_notification_service.h"
#include "runtime/async/serial_queue.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <deque>
#include <memory>

namespace kavelin::access {
struct KavelinAccessContext;
}

namespace kavelin::notifications {

// Lets each event id through once within a window (7 days); emptied at every restart of the
// streams. Pruning walks only the expired front of the ids in arrival order.
class KavelinNotificationDeduplicator final {
public:
    explicit KavelinNotificationDeduplicator(Clock &clock, qint64 windowMicros = 604'800LL * 1'000'000LL);
    bool reserve(const QString &eventId);
    void clear();
    int size() const { return int(_seen.size()); }

private:
    Clock &_clock;
    qint64 _window;
    QHash<QString, Instant> _seen;
    std::deque<std::pair<Instant, QString>> _order;
};

bool isKavelinNotificationRuntimeReady(const QString &push, const QString &realtime);
bool shouldRetryKavelinNotificationRuntime(const QString &push, const QString &realtime);

// The distinct, trimmed ids of the workspaces that may enter the product and view the inbox,
// in the context's order.
QStringList kavelinNotificationWorkspaceIds(const access::KavelinAccessContext &context);

// The process-wide owner of notification delivery: for the signed-in user and the workspaces the
// screens authorise, it keeps the realtime feed, the preferences, the desktop notifications and
// the push path in step, and shows each event that passes its checks as a banner and a desktop
// notification.
class KavelinNotificationCoordinator final {
public:
    struct Dependencies {
        KavelinNotificationBackend backend;
        Clock *clock = nullptr; // none: the root's clock
        // Whether an open chat view shows the conversation; none: the chat services' tracker.
        std::function<bool(const QString &conversationId)> isConversationActive;
    };

    // The root's coordinator, made on first use.
    static KavelinNotificationCoordinator &instance();
    KavelinNotificationCoordinator();
    explicit KavelinNotificationCoordinator(Dependencies dependencies);
    ~KavelinNotificationCoordinator();

    Task<void> synchronizeWorkspaces(QStringList workspaceIds);
    Task<void> handleEvent(KavelinNotificationEvent event);
    Task<KavelinNotificationSyncStatus> updatePreferences(KavelinNotificationPreferences preferences, QString workspaceId);
    Task<void> revoke();
    Task<KavelinNotificationPermissionState> requestPermission();

    bool isReady() const { return _ready; }
    const QSet<QString> &activeWorkspaces() const { return _active; }
    std::optional<KavelinNotificationPreferences> preferencesOf(const QString &workspaceId) const;
    bool retryPending() const { return _retry.isActive(); }
    qint64 nextRetryDelayMicros() const { return _retryDelay; }
    KavelinRealtimeNotificationService &realtime() { return _realtime; }
    KavelinNotificationSessionScope &scope() { return _scope; }
    const KavelinNotificationDeduplicator &deduplicator() const { return _dedupe; }
    // Events shown as a banner or a desktop notification, and the last one's outcome.
    int shownCount() const { return _shown; }

    static constexpr qint64 firstRetryMicros = 3LL * 1000 * 1000;
    static constexpr qint64 longestRetryMicros = 60LL * 1000 * 1000;

private:
    Task<void> synchronize(QSet<QString> set, quint64 generation);
    Task<void> stopStreams();
    Task<void> revokeStep();
    Task<void> deliver(KavelinNotificationEvent event, quint64 generation);
    void scheduleRetry(QSet<QString> set, quint64 generation);
    void reconcilePushInBackground(QStringList ids);
    bool current(quint64 generation) const { return _scope.isCurrent(generation); }

    KavelinNotificationBackend _backend;
    Clock &_clock;
    std::function<bool(const QString &)> _isConversationActive;
    KavelinNotificationDeduplicator _dedupe;
    KavelinRealtimeNotificationService _realtime;
    KavelinProviderPushService _push;
    QHash<QString, KavelinNotificationPreferences> _preferences;
    QSet<QString> _active;
    bool _ready = false;
    SerialQueue _serial;
    Timer _retry;
    qint64 _retryDelay = firstRetryMicros;
    KavelinNotificationSessionScope _scope;
    int _shown = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Placed around a granted screen: while it lives its workspaces count as authorised. All the
// changes of one pass of the event loop lead to one synchronisation, for the ids of every host
// then present.
class KavelinNotificationRuntimeHost final : public QWidget {
    Q_OBJECT
public:
    KavelinNotificationRuntimeHost(QStringList workspaceIds, QWidget *child, QWidget *parent = nullptr);
    ~KavelinNotificationRuntimeHost() override;

    void setWorkspaceIds(QStringList workspaceIds);
    const QStringList &workspaceIds() const { return _ids; }
    QWidget *child() const { return _child; }

    // The ids with a count now, and the number of synchronisations the hosts asked for.
    static QStringList attachedIds();
    static int synchronizationCount();

private:
    QStringList _ids;
    QWidget *_child;
};

// Makes the root's coordinator and installs its revocation in the session hooks.
void installKavelinNotificationDelivery();

} // namespace kavelin::notifications
