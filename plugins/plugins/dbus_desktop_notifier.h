#pragma once

#include "plugin_api/desktop_notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <optional>

// The desktop's notifications over D-Bus (`org.freedesktop.Notifications` on the session bus):
// `Notify` with a "default" action (a click), the "suppress-sound", "sound-name" and
// "image-path" hints; `ActionInvoked` hands the clicked notification's payload back,
// `NotificationClosed` forgets it, `CloseNotification` closes every one still open, and the
// body is escaped when `GetCapabilities` says the server reads "body-markup". Every call waits
// at most `callTimeoutMs`.
class DbusDesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit DbusDesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    Task<void> show(DesktopNotification notification) override;
    Task<void> closeAll() override;
    Task<NotifierAvailability> availability() override;
    Subscription onClicked(std::function<void(const QString &payload)> listener) override;

    static constexpr int callTimeoutMs = 5000;

private slots:
    void actionInvoked(uint serverId, const QString &actionKey);
    void notificationClosed(uint serverId, uint reason);

private:
    Task<bool> readsMarkup();

    QDBusConnection _connection;
    std::optional<bool> _markup;         // asked once the server answered
    QHash<quint32, uint> _serverIds;     // our id -> the server's
    QHash<uint, QString> _payloads;      // the server's id -> payload
    Listeners<const QString &> _clicks;
};
