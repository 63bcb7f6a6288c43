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
        QTest::newRow("jwt after other text") << "[AUTH] x-eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln" << "eyJzdWIiOiIxIn0";
        QTest::newRow("jwt inside a longer run")
            << "[AUTH] t=abceyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln end" << "eyJzdWIiOiIxIn0";
        QTest::newRow("a second jwt after a short one")
            << "[AUTH] eyJab.cd eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln" << "eyJzdWIiOiIxIn0";
    }

    // What the server echoes back, in whatever form, is scrubbed once the process knows it.
    void rememberedSecretsAreScrubbedWhereverTheyShow() {
        const QString key = QStringLiteral("sb_publishable_Echo4242abcd");
        debuglog::rememberSecret(key);
        debuglog::rememberSecret(QStringLiteral("short")); // ignored: too short to be one
        LogCapture capture;
        debuglog::writeLine(QStringLiteral("[LOAD] fail | {err: postgrest: header x-client-key ") + key +
                            QStringLiteral(" is not allowed, short}"));
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY2(!capture.lines().first().contains(key), qPrintable(capture.lines().first()));
        QVERIFY(capture.lines().first().contains(QStringLiteral("short}")));
        QVERIFY(!debuglog::scrubRememberedSecrets(QStringLiteral("k=") + key).contains(key));
    }

    void longLinesAreCutAfterScrubbing() {
        LogCapture capture;
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl");
        // The token straddles the cut: scrubbed first, so no half of it is left.
        const QString line = QStringLiteral("[Realtime] join refused reason=") +
                             QString(int(debuglog::kMaxLineLength) - 40, QLatin1Char('a')) + QLatin1Char(' ') + token +
                             QString(100000, QLatin1Char('b'));
        debuglog::writeLine(line);
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY(capture.lines().first().size() <= debuglog::kMaxLineLength + 1);
        QVERIFY(!capture.lines().first().contains(QStringLiteral("eyJhbGci")));
    }

    // Texts that almost match a pattern everywhere: the result is right (and, see the benchmark,
    // linear in time).
    void nearMissesAreLeftAlone() {
        const QString runs = QString(20000, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("eyJ"));
        QCOMPARE(debuglog::redactJwts(runs, QStringLiteral("[r]")), runs);
        QCOMPARE(debuglog::redactJwts(QStringLiteral("a eyJabcd.efgh.ij b"), QStringLiteral("[r]")),
                 QStringLiteral("a [r] b"));
        QCOMPARE(debuglog::redactJwts(QStringLiteral("eyJabc.efgh.ij"), QStringLiteral("[r]")),
                 QStringLiteral("eyJabc.efgh.ij"));
        QCOMPARE(debuglog::redactJwts(QStringLiteral("eyJabcd.efg.ij"), QStringLiteral("[r]")),
                 QStringLiteral("eyJabcd.efg.ij"));
        QCOMPARE(debuglog::redactJwts(QStringLiteral("x.eyJabcd.efgh.eyJ1234.5678.9"), QStringLiteral("[r]")),
                 QStringLiteral("x.[r].5678.9"));
        const QString bearerRun = QStringLiteral("Bearer") + QString(50000, QLatin1Char(' ')) + QLatin1Char(',');
        QCOMPARE(debuglog::scrubSecrets(bearerRun), bearerRun);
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
