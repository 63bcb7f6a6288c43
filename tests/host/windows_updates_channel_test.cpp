/*
 * Drives the update channel through an in-process messenger, with a bare QWidget standing in for
 * the application window. Each case serves the channel on its own messenger, invokes one method by
 * name and keeps the reply in an optional, which stays empty if the callback never ran.
 */
#include "support/test_registry.h"

#include "engine/method_messenger.h"
#include "windows_updates_channel.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

// The update channel the module calls: what "info" and "closeForUpdate" answer, and the close.
class WindowsUpdatesChannelTest final : public QObject {
    Q_OBJECT
private slots:
    void infoNamesTheInstalledRelease() {
        QWidget window;
        LocalMethodMessenger messenger;
        serveWindowsUpdatesChannel(messenger, &window);
        std::optional<MethodReply> answer;
        messenger.invoke(QStringLiteral("kavelin.windows_updates"), QStringLiteral("info"), {},
                         [&](MethodReply reply) { answer = reply; });
        // Nothing has run the event loop since invoke, so the reply must have come during the call
        // itself.
        QVERIFY(answer);
        QCOMPARE(answer->kind, MethodReply::Kind::success);
        const QVariantMap info = answer->value.toMap();
        QCOMPARE(info.value(QStringLiteral("version")).toString(), QStringLiteral("0.24.0"));
        // A new release changes this number and both version texts: 0.24.0 and 14, joined by a
        // plus sign, give the 0.24.0+14 expected below.
        QCOMPARE(info.value(QStringLiteral("build")).toInt(), 14);
        // The program's own version names the same release.
        QCOMPARE(installedReleaseVersionText(), QStringLiteral("0.24.0+14"));
    }

    void closeForUpdateAnswersWithoutAValueThenClosesTheWindow() {
        QWidget window;
        window.show();
        LocalMethodMessenger messenger;
        serveWindowsUpdatesChannel(messenger, &window);
        std::optional<MethodReply> answer;
        messenger.invoke(QStringLiteral("kavelin.windows_updates"), QStringLiteral("closeForUpdate"), {},
                         [&](MethodReply reply) { answer = reply; });
        QVERIFY(answer);
        QCOMPARE(answer->kind, MethodReply::Kind::success);
        // An invalid QVariant is no value at all, which is not the same as an empty map or text.
        QVERIFY(!answer->value.isValid());
        // The answer is out before the window goes.
        QVERIFY(window.isVisible());
        // QTRY_VERIFY runs the event loop until the window is hidden or its wait runs out, so a
        // close queued by the handler takes effect here.
        QTRY_VERIFY(!window.isVisible());
    }

    void otherMethodsAreNotImplemented() {
        QWidget window;
        LocalMethodMessenger messenger;
        serveWindowsUpdatesChannel(messenger, &window);
        std::optional<MethodReply> answer;
        messenger.invoke(QStringLiteral("kavelin.windows_updates"), QStringLiteral("restart"), {},
                         [&](MethodReply reply) { answer = reply; });
        QVERIFY(answer);
        QCOMPARE(answer->kind, MethodReply::Kind::notImplemented);
    }
};

KAVELIN_TEST(WindowsUpdatesChannelTest)
#include "windows_updates_channel_test.moc"
