#pragma once

#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_platform.h"

#include <QStringList>
#include <functional>

namespace kavelin::notifications {

// The push-messaging path of the coordinator. This platform has no push-messaging client, so
// it reports itself unsupported at every step and delivers nothing; the coordinator's realtime
// feed and the desktop notifications carry every event.
class KavelinProviderPushService final {
public:
    using Deliver = std::function<Task<void>(KavelinNotificationEvent event)>;

    void invalidateDelivery() { ++_generation; }
    Task<void> reconcileAuthorizedWorkspaces(QStringList workspaceIds);
    // "unsupported".
    Task<QString> initialize(Deliver deliver, QStringList workspaceIds);
    Task<void> dispose();
    Task<void> revoke();
    Task<KavelinNotificationPermissionState> requestPermission();

    quint64 generation() const { return _generation; }

private:
    quint64 _generation = 0;
};

} // namespace kavelin::notifications
