/*
 * Records each accepted notification twice: in a full history and in a list of those still open,
 * which closing empties while the history stays.
 */
#include "plugin_api/memory/memory_desktop_notifier.h"

Task<void> MemoryDesktopNotifier::show(DesktopNotification notification) {
    // A refused notification throws before either list is touched, so it leaves no trace.
    if (_failing || _availability != NotifierAvailability::available)
        throw std::runtime_error("notification service unavailable");
    _shown.append(notification);
    // Dropping the same id first keeps ids unique here: showing 1, 2, 1 leaves 2, 1 open and three
    // in the history.
    _open.removeIf([&](const DesktopNotification &open) { return open.id == notification.id; });
    _open.append(notification);
    co_return;
}

Task<void> MemoryDesktopNotifier::closeAll() {
    ++_closeAll;
    _open.clear();
    co_return;
}

Task<NotifierAvailability> MemoryDesktopNotifier::availability() {
    const NotifierAvailability availability = _availability;
    co_return availability;
}

Subscription MemoryDesktopNotifier::onClicked(std::function<void(const QString &payload)> listener) {
    return _clicks.listen(std::move(listener));
}
