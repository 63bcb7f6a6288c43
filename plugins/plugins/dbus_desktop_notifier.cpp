/*
 * Shows, replaces and closes desktop notifications through coroutines that send D-Bus method calls
 * and wait for the replies. Two tables carry the state: the caller's id to the server's id, and
 * the server's id to the payload. Showing a notification fills them, and the two signal slots read
 * or trim them when the user clicks or the notification goes away. Whether the body needs escaping
 * is asked of the server before the first notification and then remembered.
 */
#include "plugins/dbus_desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <stdexcept>

#include <QCoro/QCoroDBusPendingCall>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Builds the message only; nothing is sent until `ask` takes it. The types inside `arguments`
// become the D-Bus signature, so a uint must stay a uint and an int an int.
QDBusMessage call(const QString &method, const QVariantList &arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    return message;
}

// The reply of `message`, or a failure naming the method (no service, refusal, time-out).
Task<QDBusMessage> ask(QDBusConnection connection, QDBusMessage message) {
    // Connection and message are taken by value because the coroutine outlives the caller's
    // expression; references could dangle across the wait.
    QDBusPendingCall pending = connection.asyncCall(message, DbusDesktopNotifier::callTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    // A time-out or a missing service also arrives here, as an error message rather than a reply.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error("notification service: " + message.member().toStdString() + " failed");
    co_return reply;
}

} // namespace

DbusDesktopNotifier::DbusDesktopNotifier(QDBusConnection connection, QObject *parent)
    : QObject(parent), _connection(std::move(connection)) {
    // The slots are named by string, so the compiler does not check them: their parameter types
    // must match the signals' arguments or no click or closing gets through.
    _connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint, QString)));
    _connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint, uint)));
}

// Only a successful answer is remembered. When `ask` throws, `_markup` stays empty and the next
// call asks again.
Task<bool> DbusDesktopNotifier::readsMarkup() {
    if (_markup) {
        const bool markup = *_markup;
        co_return markup;
    }
    const QDBusMessage message = call(QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await ask(_connection, message);
    // A reply without arguments gives an empty list, hence no markup.
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    _markup = markup;
    co_return markup;
}

Task<void> DbusDesktopNotifier::show(DesktopNotification notification) {
    const bool markup = co_await readsMarkup();
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), notification.silent);
    // A silent notification carries no sound name, so the two sound hints cannot contradict each
    // other.
    if (!notification.silent && !notification.soundName.isEmpty())
        hints.insert(QStringLiteral("sound-name"), notification.soundName);
    if (!notification.imagePath.isEmpty()) hints.insert(QStringLiteral("image-path"), notification.imagePath);
    const QStringList actions = notification.payload.isEmpty()
                                    ? QStringList{}
                                    : QStringList{QStringLiteral("default"), QStringLiteral("Ouvrir")};
    // Zero asks for a new notification. If id 7 was shown as server id 42, showing 7 again sends
    // 42 and the server replaces it in place.
    const uint replaces = _serverIds.value(notification.id, 0);
    // With markup read, "R&D" must travel as "R&amp;D"; without it, the escapes would be shown
    // literally.
    const QString body = markup ? notification.body.toHtmlEscaped() : notification.body;
    QVariantList arguments;
    arguments << QStringLiteral("Kavelin") << replaces << QString() << notification.title << body << actions << hints
              << int(-1);
    const QDBusMessage message = call(QStringLiteral("Notify"), arguments);
    const QDBusMessage reply = co_await ask(_connection, message);
    const uint serverId = reply.arguments().value(0).toUInt();
    // The server may answer with another id, say 43 for 42; the payload under 42 would then never
    // be replaced.
    if (replaces && replaces != serverId) _payloads.remove(replaces);
    _serverIds.insert(notification.id, serverId);
    // An empty payload also removes an older one, since a replaced notification keeps its server
    // id.
    if (notification.payload.isEmpty())
        _payloads.remove(serverId);
    else
        _payloads.insert(serverId, notification.payload);
}

Task<void> DbusDesktopNotifier::closeAll() {
    // The ids are copied and the tables emptied before the first wait: signals or a new `show` may
    // change them while the loop is suspended.
    const QList<uint> open = _serverIds.values();
    _serverIds.clear();
    _payloads.clear();
    for (const uint serverId : open) {
        // The try is inside the loop so that one failed closing does not stop the others.
        try {
            QVariantList arguments;
            arguments << serverId;
            const QDBusMessage message = call(QStringLiteral("CloseNotification"), arguments);
            co_await ask(_connection, message);
        } catch (const std::exception &) {
            // Already closed by the user or the server: nothing left to close.
        }
    }
}

Task<NotifierAvailability> DbusDesktopNotifier::availability() {
    try {
        co_await readsMarkup();
    } catch (const std::exception &) {
        co_return NotifierAvailability::unavailable;
    }
    // Servers that let the user pause notifications say so through "Inhibited".
    QDBusMessage property = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
    QVariantList arguments;
    arguments << kInterface << QStringLiteral("Inhibited");
    property.setArguments(arguments);
    try {
        const QDBusMessage reply = co_await ask(_connection, property);
        // The property comes wrapped in a D-Bus variant; anything that does not unwrap to true
        // counts as not paused.
        const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
        if (value.toBool()) co_return NotifierAvailability::disabled;
    } catch (const std::exception &) {
        // A server without the property never pauses them.
    }
    co_return NotifierAvailability::available;
}

Subscription DbusDesktopNotifier::onClicked(std::function<void(const QString &payload)> listener) {
    return _clicks.listen(std::move(listener));
}

void DbusDesktopNotifier::actionInvoked(uint serverId, const QString &actionKey) {
    if (actionKey != QStringLiteral("default")) return;
    const auto found = _payloads.constFind(serverId);
    if (found == _payloads.constEnd()) return; // another program's notification
    // Copied out of the table first, as a listener may change `_payloads` and invalidate `found`.
    const QString payload = found.value();
    _clicks.notify(payload);
}

void DbusDesktopNotifier::notificationClosed(uint serverId, uint) {
    // A notification without payload is known only to `_serverIds`, so both tables are searched.
    if (!_payloads.contains(serverId) && std::find(_serverIds.cbegin(), _serverIds.cend(), serverId) == _serverIds.cend())
        return;
    _payloads.remove(serverId);
    // The table is keyed by our id, so the server's id is sought among the values. Once erased,
    // the next `show` of that id sends 0 again.
    for (auto it = _serverIds.begin(); it != _serverIds.end();)
        it = it.value() == serverId ? _serverIds.erase(it) : std::next(it);
}
