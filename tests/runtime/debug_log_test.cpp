#include "support/test_registry.h"

#include "runtime/diagnostics/debug_log.h"

#include <QTest>

class DebugLogTest final : public QObject {
    Q_OBJECT
private slots:
    void writesTaggedLinesToTheSink() {
        LogCapture capture;
        debuglog::write(QStringLiteral("[InboxSync]"), QStringLiteral("window loaded"),
                        {{QStringLiteral("rows"), QStringLiteral("30")}, {QStringLiteral("gen"), QStringLiteral("4")}});
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("[InboxSync] window loaded rows=30 gen=4")});
        QCOMPARE(capture.withTag(QStringLiteral("[InboxSync]")).size(), 1);
    }

    void secretsNeverReachTheSink_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::newRow("bearer") << "[AUTH] header Authorization: Bearer abc.def-123" << "abc.def-123";
        QTest::newRow("jwt") << "[AUTH] token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl seen" << "eyJhbGciOiJIUzI1NiJ9";
        QTest::newRow("apikey query") << "[HTTP] GET /realtime?apikey=sb_publishable_XYZ&vsn=1.0.0" << "sb_publishable_XYZ";
        QTest::newRow("refresh json") << R"([AUTH] body {"refresh_token":"r-42-secret"})" << "r-42-secret";
        QTest::newRow("password") << "[AUTH] password=hunter2 user=a" << "hunter2";
    }

    void secretsNeverReachTheSink() {
        QFETCH(QString, line);
        QFETCH(QString, secret);
        LogCapture capture;
        debuglog::writeLine(line);
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY2(!capture.lines().first().contains(secret), qPrintable(capture.lines().first()));
        QVERIFY(capture.lines().first().contains(QStringLiteral("[redacted]")));
    }
};

KAVELIN_TEST(DebugLogTest)
#include "debug_log_test.moc"
