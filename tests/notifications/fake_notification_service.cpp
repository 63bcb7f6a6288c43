// kavelin-fake-notifications: a notification server for the session bus of a local run without a
// desktop, so that the desktop notifications Kavelin sends can be seen. It prints one line per
// call and never shows anything.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <cstdio>

class FakeNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int) {
        // Replacing keeps the id and does not advance the counter: replacesId 0, 1, 0 answers 1,
        // 1, 2. Counting starts at 1 because 0 asks for a new notification.
        const uint id = replacesId ? replacesId : ++_next;
        std::printf("Notify id=%u app=%s summary=\"%s\" body=\"%s\" actions=%s suppress-sound=%s image-path=%s\n", id,
                    qPrintable(appName), qPrintable(summary), qPrintable(body), qPrintable(actions.join(QLatin1Char(','))),
                    hints.value(QStringLiteral("suppress-sound")).toBool() ? "true" : "false",
                    qPrintable(hints.value(QStringLiteral("image-path")).toString()));
        // stdout into a pipe or a file is block buffered; without the flush the line would stay
        // hidden until the buffer fills or the program ends.
        std::fflush(stdout);
        return id;
    }
    void CloseNotification(uint id) {
        std::printf("CloseNotification id=%u\n", id);
        std::fflush(stdout);
    }
    // No "body-markup", so DbusDesktopNotifier sends the body unescaped and the printed text reads
    // as written.
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    // Qt sends the return value first and then the non-const reference parameters, which makes the
    // four strings of the reply.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
        vendor = QStringLiteral("kavelin");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("kavelin-fake-notifications");
    }

private:
    uint _next = 0;
};

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    FakeNotificationService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object comes before the name, so a client that sees the name finds the object there.
    // Registering the name fails when another server on this bus owns it.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "kavelin-fake-notifications: cannot serve on the session bus\n");
        return 1;
    }
    std::printf("fake notifications serving\n");
    std::fflush(stdout);
    return application.exec();
}

#include "fake_notification_service.moc"
