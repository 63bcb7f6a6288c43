#pragma once

#include "plugin_api/desktop_notifier.h"

#include <QList>
#include <stdexcept>

// A notifier that keeps what it was asked to show, for tests: a test clicks, closes, makes the
// service refuse or answer that it is missing or switched off.
class MemoryDesktopNotifier final : public DesktopNotifier {
public:
    Task<void> show(DesktopNotification notification) override;
    Task<void> closeAll() override;
    Task<NotifierAvailability> availability() override;
    Subscription onClicked(std::function<void(const QString &payload)> listener) override;

    // Every notification shown, in order, and those still open (a repeated id replaces).
    const QList<DesktopNotification> &shown() const { return _shown; }
    const QList<DesktopNotification> &open() const { return _open; }
    int closeAllCount() const { return _closeAll; }
    void setAvailability(NotifierAvailability availability) { _availability = availability; }
    void setFailing(bool failing) { _failing = failing; }
    void click(const QString &payload) { _clicks.notify(payload); }

private:
    QList<DesktopNotification> _shown;
    QList<DesktopNotification> _open;
    int _closeAll = 0;
    NotifierAvailability _availability = NotifierAvailability::available;
    bool _failing = false;
    Listeners<const QString &> _clicks;
};
