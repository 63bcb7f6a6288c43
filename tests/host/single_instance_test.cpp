#include "support/test_registry.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the process's output until `line` appears; each wait ends with new output or the end.
bool waitForOutput(QProcess &process, const QByteArray &line, QByteArray &seen) {
    for (int i = 0; i < 200 && !seen.contains(line); ++i) {
        if (!process.waitForReadyRead(250) && process.state() != QProcess::Running) break;
        seen += process.readAllStandardOutput() + process.readAllStandardError();
    }
    return seen.contains(line);
}

} // namespace

class SingleInstanceTest final : public QObject {
    Q_OBJECT
private slots:
    void aSecondStartHandsItsLinkOver() {
        QTemporaryDir profile;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("KAVELIN_PROFILE_DIR"), profile.path());
        environment.insert(QStringLiteral("KAVELIN_INSTANCE_KEY"), QStringLiteral("kavelin-test-") +
                                                                        QString::number(QCoreApplication::applicationPid()));
        const QString program = QStringLiteral(KAVELIN_BIN_DIR "/Kavelin");

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program);
        QByteArray firstOutput;
        QVERIFY2(waitForOutput(first, "[HOST] single instance ready", firstOutput), firstOutput.constData());

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program, {QStringLiteral("https://app.kavelin.test/auth/sso/callback?sso_error=login_required")});
        // A whole second start on a loaded machine: the bound only ends a hang.
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAll().contains("single instance ready"));

        QVERIFY2(waitForOutput(first, "[HOST] launch link received path=/auth/sso/callback", firstOutput),
                 firstOutput.constData());
        // The link's query never reaches the output.
        QVERIFY(!firstOutput.contains("login_required"));
        first.terminate();
        if (!first.waitForFinished(5000)) first.kill();
    }
};

KAVELIN_TEST(SingleInstanceTest)
#include "single_instance_test.moc"
