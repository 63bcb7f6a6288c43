#pragma once

#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_preferences.h"

#include <functional>

class DesktopNotifier;

namespace kavelin::notifications {

enum class KavelinNotificationPermissionState { granted, denied, unsupported };

inline constexpr quint32 kSoundPreviewNotificationId = 846271;

// The desktop side of notifications: the system notifications through the host's notifier, their
// clicks, the permission answer and the sound preview. Made ready on first use, once per root.
namespace KavelinNotificationPlatform {

using Guard = std::function<Task<bool>()>;

// Where the platform finds its notifier, the preferences store (privacy mode) and the backend
// (a click's re-read); tests hand their own.
struct Dependencies {
    std::function<std::shared_ptr<DesktopNotifier>()> notifier; // none: the host's
    KavelinNotificationBackend backend;
    QString assetDir; // the channel images' folder; empty: the module's data folder
};
void setDependencies(Dependencies dependencies);

// "ready"; fails (and stays not ready) when the notifier cannot be reached.
Task<QString> initializePlatformDelivery();
// "shown" or "scope_revoked"; fails when the notifier refuses.
Task<QString> showIncoming(KavelinNotificationEvent event, Guard guard, KavelinNotificationPreferences preferences);
Task<void> clearPlatformNotifications();
// What the notifier knows: granted when the service answers, denied when the user has switched
// them off, unsupported when there is none.
Task<KavelinNotificationPermissionState> requestPermission();
Task<QString> previewSound(KavelinNotificationPreferences preferences);
// A clicked notification: read again for the signed-in user, then its conversation opened.
Task<void> openPayload(std::optional<QString> payload);

// The same id for the same event id in every run (31 bits).
quint32 notificationId(const QString &eventId);
// The launch payload of an event (its route: "/messages" while the privacy mode masks).
Json payloadOf(const KavelinNotificationEvent &event, bool allowChannelIcon, const QString &route);

} // namespace KavelinNotificationPlatform

// The app-wide point through which a notification opens its conversation: a route is checked,
// then pushed on the program's navigator, or kept (one at most) until a navigator exists.
namespace KavelinNotificationOpening {
using Guard = std::function<bool()>;
// True once pushed or kept; false for a refused guard or a route that does not pass `sanitize`.
bool open(const QString &route, Guard guard = {});
void flushPending();
std::optional<QString> pendingRoute();
} // namespace KavelinNotificationOpening

} // namespace kavelin::notifications
