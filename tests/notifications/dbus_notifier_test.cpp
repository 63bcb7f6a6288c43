/*
 * Runs DbusDesktopNotifier against a real message bus: a dbus-daemon is started for the test, and
 * two connections to it play the desktop's side and the program's side. A recording server is
 * exported on the first, the notifier sends through the second, and the test compares what arrived
 * with the notification it showed. The order counts: the bus first, then the connections, then the
 * server's object and name, then the notifier that is expected to find it.
 */
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "plugins/dbus_desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// A notification server of our own on a private bus: records every call, answers ids from 1.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> notifies;
    QList<uint> closed;
    // No "body-markup" by default: a test that wants escaped bodies adds it before the object is
    // registered, so the first GetCapabilities already answers it.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public slots:
    // Qt derives the D-Bus signature from these parameter types, so they have to stay those of the
    // notification standard even where a value goes unnamed and unused.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int) {
        notifies.append({appName, replacesId, summary, body, actions, hints});
        // A new id is the number of calls so far, replacements counted too: show, replace, show
        // answers 1, 1, 3.
        return replacesId ? replacesId : uint(notifies.size());
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return capabilities; }
};

// One dbus-daemon for the test, ended with it.
struct PrivateBus {
    QProcess daemon;
    QString address;

    // --nofork keeps the daemon our child, so the destructor can end it, and --print-address=1
    // makes it write its address to the stdout read below. False when it does not start, prints no
    // line, or prints an empty one.
    bool start() {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1"), QStringLiteral("--nopidfile")});
        if (!daemon.waitForStarted(30000)) return false;
        // A whole line has to be there first: readLine could otherwise return a part of the
        // address.
        if (!spinUntil([&]() { return daemon.canReadLine(); })) return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus() {
        daemon.terminate();
        daemon.waitForFinished(30000);
    }
};

} // namespace

class DbusNotifierTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip here skips every test of the class, not just this function.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
    }

    void notificationsTravelAsTheServiceExpects() {
        PrivateBus bus;
        QVERIFY(bus.start());
        // Qt keeps connections by name for the whole process and hands back the existing one for a
        // known name, so the other test, with its own bus, uses other names.
        QDBusConnection serverSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("server"));
        QDBusConnection clientSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("client"));
        QVERIFY(serverSide.isConnected() && clientSide.isConnected());
        DbusDesktopNotifier notifier(clientSide);
        QCOMPARE(await(notifier.availability()), NotifierAvailability::unavailable); // nobody serves yet

        FakeNotificationServer server;
        server.capabilities.append(QStringLiteral("body-markup"));
        QVERIFY(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
        DbusDesktopNotifier reader(clientSide);
        QCOMPARE(await(reader.availability()), NotifierAvailability::available);

        DesktopNotification first;
        first.id = 42;
        first.title = QStringLiteral("+221770000001 · Awa");
        first.body = QStringLiteral("<b>promo</b> & co");
        first.imagePath = QStringLiteral("/tmp/whatsapp.png");
        first.payload = QStringLiteral("{\"event_id\":\"e1\"}");
        await(reader.show(first));
        QCOMPARE(server.notifies.size(), 1);
        const auto &call = server.notifies.first();
        QCOMPARE(call.appName, QStringLiteral("Kavelin"));
        QCOMPARE(call.replaces, 0u);
        QCOMPARE(call.summary, first.title);
        QCOMPARE(call.body, QStringLiteral("&lt;b&gt;promo&lt;/b&gt; &amp; co")); // the server reads markup
        QCOMPARE(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Ouvrir")}));
        QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")).toBool(), false);
        QCOMPARE(call.hints.value(QStringLiteral("image-path")).toString(), first.imagePath);

        // The same id replaces the notification; silence suppresses the sound.
        first.silent = true;
        // The first show got server id 1 back for id 42, so that is the id to replace now.
        await(reader.show(first));
        QCOMPARE(server.notifies.last().replaces, 1u);
        QCOMPARE(server.notifies.last().hints.value(QStringLiteral("suppress-sound")).toBool(), true);

        // A click on ours hands its payload back; another program's, or another action, nothing.
        QStringList clicked;
        Subscription clicks = reader.onClicked([&](const QString &payload) { clicked.append(payload); });
        const auto signal = [&](uint id, const QString &action) {
            QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                              QStringLiteral("org.freedesktop.Notifications"),
                                                              QStringLiteral("ActionInvoked"));
            message << id << action;
            QVERIFY(serverSide.send(message));
        };
        // The good click goes last: one sender's signals arrive in order, so once its payload is
        // there the two before it have been handled, and a single entry proves they were ignored.
        signal(77, QStringLiteral("default"));
        signal(1, QStringLiteral("autre"));
        signal(1, QStringLiteral("default"));
        QVERIFY(spinUntil([&]() { return !clicked.isEmpty(); }));
        QCOMPARE(clicked, QStringList{first.payload});

        DesktopNotification second;
        second.id = 43;
        second.title = QStringLiteral("Nouveau message Kavelin");
        await(reader.show(second));
        QVERIFY(server.notifies.last().actions.isEmpty()); // no payload, nothing to click
        await(reader.closeAll());
        // The order of closing is left open. The list holds server ids: 42 became 1, closed once
        // though shown twice, and 43 became 3 as the third Notify call.
        std::sort(server.closed.begin(), server.closed.end());
        QCOMPARE(server.closed, (QList<uint>{1u, 3u}));
    }

    // Without "body-markup" a server would display the escapes literally, so "a < b & c" must
    // arrive unescaped.
    void aPlainTextServerGetsTheBodyAsItIs() {
        PrivateBus bus;
        QVERIFY(bus.start());
        QDBusConnection serverSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("server2"));
        QDBusConnection clientSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("client2"));
        FakeNotificationServer server;
        QVERIFY(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
        DbusDesktopNotifier notifier(clientSide);
        DesktopNotification notification;
        notification.id = 1;
        notification.body = QStringLiteral("a < b & c");
        await(notifier.show(notification));
        QCOMPARE(server.notifies.first().body, notification.body);
    }
};

KAVELIN_TEST(DbusNotifierTest)
#include "dbus_notifier_test.moc"
