/*
 * Shows message events as desktop notifications and turns a click on one back into an open
 * conversation. showIncoming subscribes to clicks on first use, then sends a notification whose
 * payload carries ids but no message text. A click hands that payload to openPayload, which reads
 * the row again for the signed-in user before it opens a route. The opening functions push the
 * route on the navigator, or hold one route until a navigator exists. Dependencies and click
 * subscription are shared state; setDependencies resets them, so the next use subscribes again.
 */
#include "notifications/kavelin_notification_platform.h"

#include "navigation/kavelin_app_navigation.h"
#include "notifications/kavelin_realtime_notification_service.h"
#include "plugin_api/desktop_notifier.h"
#include "plugin_api/preferences_store.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/json/json_document.h"
#include "app_services/host_plugins.h"
#include "supabase/supabase_client.h"
#include "ui/navigator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kavelin::notifications {

using namespace kavelin::navigation;
using namespace kavelin::privacy;
using namespace kavelin::services;

namespace {

// `initialized` becomes true only after `clicks` and `notifier` are filled, and setDependencies
// clears the three together.
struct NotificationPlatformState {
    KavelinNotificationPlatform::Dependencies dependencies;
    bool initialized = false;
    std::shared_ptr<DesktopNotifier> notifier; // the one whose clicks are heard
    Subscription clicks;
};

NotificationPlatformState &platformState() { return compositionScoped<NotificationPlatformState>(); }

std::shared_ptr<DesktopNotifier> platformNotifier() {
    const auto &dependencies = platformState().dependencies;
    // An injected factory has the last word: if it returns null, the host's notifier is not tried.
    // It is asked at each call, so the answer may change between calls.
    if (dependencies.notifier) return dependencies.notifier();
    return host_plugins::get<DesktopNotifier>();
}

// For calls that must show something: without a notifier they fail by exception instead of
// reporting "shown".
std::shared_ptr<DesktopNotifier> requiredNotifier() {
    auto notifier = platformNotifier();
    if (!notifier) throw std::runtime_error("no desktop notifier");
    return notifier;
}

// Asked of the preferences at each call and not kept here, so showIncoming can notice a switch
// between its two reads.
Task<bool> platformMasked() {
    co_return co_await KavelinTutorialNotificationPreference::isMasked(platformState().dependencies.backend.preferences());
}

QString channelImagePath(const std::optional<QString> &icon) {
    if (!icon) return {};
    const QString name = *icon == QStringLiteral("ic_notification_whatsapp") ? QStringLiteral("whatsapp.png")
                         : *icon == QStringLiteral("ic_notification_messenger") ? QStringLiteral("messenger.png")
                                                                                 : QString();
    if (name.isEmpty()) return {};
    QString folder = platformState().dependencies.assetDir;
    if (folder.isEmpty()) folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/assets"));
    const QString path = QDir(folder).filePath(QStringLiteral("notifications/") + name);
    // A missing file gives an empty path, as an unknown icon does, so the notification carries no
    // image path that leads nowhere.
    return QFileInfo::exists(path) ? path : QString();
}

// Sounds of this desktop: the custom sounds of other platforms are not there, so every choice
// plays the desktop's own signal; a silent choice suppresses it.
void applySound(DesktopNotification &notification, bool soundEnabled) {
    notification.silent = !soundEnabled;
    notification.soundName.clear();
}

} // namespace

namespace KavelinNotificationPlatform {

void setDependencies(Dependencies dependencies) {
    auto &state = platformState();
    state.dependencies = std::move(dependencies);
    // The old click subscription ends here, before the notifier it came from is let go, and the
    // next initializePlatformDelivery subscribes on the new one.
    state.initialized = false;
    state.clicks.reset();
    state.notifier.reset();
}

quint32 notificationId(const QString &eventId) {
    // FNV-1a over the UTF-8 bytes: stable across runs, unlike Qt's seeded hashes.
    quint32 hash = 2166136261u;
    for (const char byte : eventId.toUtf8()) {
        // The cast matters for bytes above 127: where char is signed, they would be widened with
        // their sign and flip the upper 24 bits of the hash too.
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    // Clearing the top bit keeps the id non-negative as a signed 32-bit number. An empty event id
    // gives 2166136261 - 2147483648 = 18652613.
    return hash & 0x7fffffffu;
}

// Preview, phone and name stay out of the payload, because a click needs only what identifies the
// row and its recipient.
Json payloadOf(const KavelinNotificationEvent &event, bool allowChannelIcon, const QString &route) {
    Json payload = Json::object();
    payload["family"] = kNotificationFamily;
    payload["event_id"] = event.eventId;
    payload["workspace_id"] = event.workspaceId;
    payload["conversation_id"] = event.conversationId;
    // An absent recipient or product is written as "", which eventText reads back as none, so
    // openPayload then ignores the click.
    payload["recipient_user_id"] = event.recipientUserId.value_or(QString());
    payload["product"] = event.product.value_or(QString());
    if (allowChannelIcon && !event.confidential)
        if (const auto icon = event.contactHeader().channelIcon()) payload["channel_icon"] = *icon;
    payload["route"] = route;
    return payload;
}

Task<QString> initializePlatformDelivery() {
    auto &state = platformState();
    if (state.initialized) co_return QStringLiteral("ready");
    // Without a notifier (a host that registers none) there are banners only; each desktop
    // notification then fails on its own.
    auto notifier = platformNotifier();
    if (!notifier) co_return QStringLiteral("ready");
    // `initialized` is set last: if onClicked throws, the next call tries again. Without a
    // notifier the flag stays false as well, so one that appears later is still picked up.
    state.clicks = notifier->onClicked([](const QString &payload) { openPayload(payload); });
    state.notifier = notifier;
    state.initialized = true;
    co_return QStringLiteral("ready");
}

Task<QString> showIncoming(KavelinNotificationEvent event, Guard guard, KavelinNotificationPreferences preferences) {
    const bool maskedAtStart = co_await platformMasked();
    if (guard && !co_await guard()) co_return QStringLiteral("scope_revoked");
    // Masking found at either read hides the text: a masked first read makes `allow` false for the
    // whole call, and a masked second read replaces title, body and route.
    const bool allow = preferences.showMessagePreview && !maskedAtStart;
    co_await initializePlatformDelivery();
    // The mode may have changed meanwhile.
    const bool masked = co_await platformMasked();
    // Nothing is awaited between this answer and the call to show, so the session cannot change
    // during a wait in between. New waits belong above this line.
    if (guard && !co_await guard()) co_return QStringLiteral("scope_revoked");
    DesktopNotification notification;
    notification.id = notificationId(event.eventId);
    notification.title = masked ? QString::fromLatin1(kDefaultNotificationTitle) : event.title(allow);
    notification.body = masked ? QString::fromLatin1(kDefaultNotificationBody) : event.body(allow);
    applySound(notification, preferences.soundEnabled);
    const Json payload = payloadOf(event, allow, masked ? QStringLiteral("/messages") : event.route());
    if (!masked && payload.contains("channel_icon"))
        notification.imagePath = channelImagePath(json::string(payload["channel_icon"]));
    notification.payload = QString::fromUtf8(json::dump(payload));
    // Throws when there is no notifier, although initializePlatformDelivery has reported "ready"
    // in that case.
    co_await requiredNotifier()->show(notification);
    co_return QStringLiteral("shown");
}

Task<void> clearPlatformNotifications() {
    auto &state = platformState();
    // Until initialisation has succeeded this does nothing, not even look for a notifier.
    if (!state.initialized) co_return;
    auto notifier = platformNotifier();
    if (!notifier) co_return;
    try {
        co_await notifier->closeAll();
    } catch (const std::exception &) {
        // Nothing more can be closed; the next privacy switch or revoke tries again.
    }
}

Task<KavelinNotificationPermissionState> requestPermission() {
    auto notifier = platformNotifier();
    if (!notifier) co_return KavelinNotificationPermissionState::unsupported;
    const NotifierAvailability availability = co_await notifier->availability();
    switch (availability) {
    case NotifierAvailability::available:
        // An available notifier is not enough for `granted`: the click subscription must succeed
        // too, or the answer is unsupported.
        try {
            co_await initializePlatformDelivery();
        } catch (const std::exception &) {
            co_return KavelinNotificationPermissionState::unsupported;
        }
        co_return KavelinNotificationPermissionState::granted;
    case NotifierAvailability::disabled:
        co_return KavelinNotificationPermissionState::denied;
    case NotifierAvailability::unavailable:
        break;
    }
    co_return KavelinNotificationPermissionState::unsupported;
}

// Asks no guard and reads no privacy mode, because its text is fixed and names no contact.
Task<QString> previewSound(KavelinNotificationPreferences preferences) {
    co_await initializePlatformDelivery();
    DesktopNotification notification;
    notification.id = kSoundPreviewNotificationId;
    notification.title = QStringLiteral("Aperçu sonore Kavelin");
    notification.body = QStringLiteral("Voici le signal choisi pour les nouveaux messages.");
    applySound(notification, preferences.soundEnabled);
    co_await requiredNotifier()->show(notification);
    co_return QStringLiteral("shown");
}

Task<void> openPayload(std::optional<QString> payload) {
    if (!payload) co_return;
    try {
        // A copy, because setDependencies may replace the state during the wait below, and the
        // guard handed to `open` can outlive this call.
        const KavelinNotificationBackend backend = platformState().dependencies.backend;
        const json::DocumentResult decoded = json::readDocument(payload->toUtf8(), json::ParseLimits::ofSize(64 * 1024));
        if (!decoded) co_return;
        const Instant now = Clock::shared().now();
        const auto event = KavelinNotificationEvent::tryParse(decoded.root(), now);
        QPointer<supabase::SupabaseClient> client = backend.clientOrNull();
        const std::optional<QString> user = backend.userId();
        // The payload's own claims are tested before the row is read again, so one for another
        // user or product costs no request.
        if (!event || !client || !user || event->product != QString::fromLatin1(kNotificationProduct) ||
            event->recipientUserId != user)
            co_return;
        // The route inside the payload is never used: the row read again decides.
        const auto projected = co_await loadKavelinAuthorizedNotification(client, *event, now);
        // The user may have changed during the read. The same test goes along as the guard,
        // because a kept route opens only after this call has ended.
        if (!projected || backend.userId() != user) co_return;
        KavelinNotificationOpening::open(projected->route(), [backend, user]() { return backend.userId() == user; });
    } catch (const std::exception &) {
        // An unreadable or refused payload opens nothing.
    }
}

} // namespace KavelinNotificationPlatform

namespace KavelinNotificationOpening {

namespace {

// Holds one route: a later open without a navigator replaces route and guard together, so a guard
// is not asked about another's route.
struct PendingOpening {
    std::optional<QString> route;
    Guard guard;
    Timer flush;
};

PendingOpening &pendingOpening() { return compositionScoped<PendingOpening>(); }

// After the next frame (about 16 ms), as a window that is still being built would draw it.
void scheduleFlush() {
    auto &pending = pendingOpening();
    // One timer serves all opens that come before it fires. It reads the slot only then, so the
    // latest kept route is the one opened.
    if (pending.flush.isActive()) return;
    pending.flush = Clock::shared().singleShot(16 * 1000, []() { flushPending(); });
}

} // namespace

bool open(const QString &route, Guard guard) {
    if (guard && !guard()) return false;
    const std::optional<QString> sanitized = KavelinNotificationRoute::sanitize(route);
    if (!sanitized) return false;
    Navigator *navigator = KavelinNotificationNavigation::instance().navigator();
    if (!navigator) {
        auto &pending = pendingOpening();
        pending.route = sanitized;
        // The guard is kept with the route because today's yes may be out of date once a navigator
        // appears.
        pending.guard = std::move(guard);
        scheduleFlush();
        return true;
    }
    navigator->pushNamed(*sanitized);
    return true;
}

void flushPending() {
    auto &pending = pendingOpening();
    if (!pending.route) return;
    // A refusing guard drops the route for good; it does not wait for the guard to pass again.
    if (pending.guard && !pending.guard()) {
        pending.route.reset();
        pending.guard = {};
        return;
    }
    // Tries again after each delay until a navigator exists or the guard refuses.
    if (!KavelinNotificationNavigation::instance().navigator()) {
        scheduleFlush();
        return;
    }
    const QString route = *pending.route;
    // The slot is emptied before open runs, since open may fill it again and clearing afterwards
    // would wipe that. open asks the guard and sanitize once more; a route that sanitize has built
    // passes unchanged.
    Guard guard = std::move(pending.guard);
    pending.route.reset();
    pending.guard = {};
    open(route, std::move(guard));
}

std::optional<QString> pendingRoute() {
    return pendingOpening().route;
}

} // namespace KavelinNotificationOpening

} // namespace kavelin::notifications
