/*
 * Opens an address on a machine without a launcher and checks that its query values stay out of
 * everything Qt logs meanwhile.
 */
#include "support/test_registry.h"

#include "plugins/desktop_services.h"

#include <QStandardPaths>
#include <QTest>

namespace {
// Global because a Qt message handler is a plain function pointer and can't carry a capture.
QStringList gLauncherTestMessages;
void recordLauncherTestMessage(QtMsgType, const QMessageLogContext &, const QString &message) {
    gLauncherTestMessages.append(message);
}
} // namespace

class UrlLauncherTest final : public QObject {
    Q_OBJECT
private slots:
    void anUnopenedAddressIsNotWrittenToTheLog() {
        if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("a browser launcher is installed: the address would really open");
        gLauncherTestMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordLauncherTestMessage);
        DesktopUrlLauncher launcher;
        launcher.open(QUrl(QStringLiteral("https://sso.example.test/sso/start?state=st4te-9f2&code_challenge=chal-77")));
        // Put back before the checks, since a failing QVERIFY2 returns at once and would leave the
        // recorder installed.
        qInstallMessageHandler(previous);
        for (const QString &line : gLauncherTestMessages) {
            QVERIFY2(!line.contains(QStringLiteral("st4te-9f2")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("chal-77")), qPrintable(line));
        }
    }
};

KAVELIN_TEST(UrlLauncherTest)
#include "url_launcher_test.moc"
