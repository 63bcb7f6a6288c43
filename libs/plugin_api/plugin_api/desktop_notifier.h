#pragma once

#include "plugin_api/subscription.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>

// One notification as the desktop shows it. `id` is ours: showing the same id again replaces the
// earlier notification instead of adding one.
struct DesktopNotification {
    quint32 id = 0;
    QString title;
    QString body;       // plain text; the notifier escapes it where the desktop reads markup
    bool silent = false; // no sound at all
    QString soundName;   // a sound of the desktop's theme; empty: its default
    QString imagePath;   // an image file shown with it; empty: none
    QString payload;     // handed back when the notification is clicked; empty: none
};

// What the desktop answers about notifications: a service shows them, none is there, or the
// user has them switched off.
enum class NotifierAvailability { available, unavailable, disabled };

// The desktop's notification service.
class DesktopNotifier {
public:
    static constexpr const char *pluginName = "desktop_notifier";
    virtual ~DesktopNotifier() = default;
    // Fails when the service cannot show it (none running, a refusal, no answer in time).
    virtual Task<void> show(DesktopNotification notification) = 0;
    // Closes every notification this process has shown and that is still open.
    virtual Task<void> closeAll() = 0;
    virtual Task<NotifierAvailability> availability() = 0;
    // The payload of a clicked notification (one with a payload only).
    virtual Subscription onClicked(std::function<void(const QString &payload)> listener) = 0;
};
