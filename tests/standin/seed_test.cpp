#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using standin::StandinServer;

// The state of a local run, and the program that serves it.
class SeedTest final : public QObject {
    Q_OBJECT
private slots:
    void seededServerAnswersTheStartupCalls() {
        FakeClock clock;
        StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        // Fetched before the client knows the key, so without one.
        LoopbackClient bare(server.url());
        const Reply config = bare.send("GET", QStringLiteral("/functions/v1/norvane-runtime-config"));
        QCOMPARE(config.status, 200);
        QCOMPARE(json::string(config.json()["config"]["SUPABASE_URL"]), server.url());
        QCOMPARE(json::string(config.json()["config"]["SUPABASE_ANON_KEY"]), server.publishableKey());

        LoopbackClient client(server.url(), server.publishableKey());
        const Reply settings = client.sendJson("POST", QStringLiteral("/rest/v1/rpc/chat_runtime_settings_v1"), Json::object(),
                                               {{"Content-Profile", "webvisitor"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(settings.status, 200);
        QCOMPARE_JSON(settings.json()["visitor_chat_send_timeout_ms"], Json(10000));

        const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "kavelin-local"}});
        QCOMPARE(session.status, 200);
        const QByteArray bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
        const Reply channels = client.send("GET", QStringLiteral("/rest/v1/conversations?select=channel&order=channel"), {},
                                           {{"Accept-Profile", "chat"}, {"Authorization", bearer}});
        QStringList seen;
        for (const Json &row : channels.json()) seen.append(json::string(row["channel"]));
        seen.removeDuplicates();
        QCOMPARE(seen, (QStringList{QStringLiteral("messenger"), QStringLiteral("webvisitor"), QStringLiteral("whatsapp")}));
    }

    void programPrintsOneLineAndNoSecret() {
        QProcess program;
        program.start(QStringLiteral(STANDIN_PROGRAM),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                       QStringLiteral("--agent-password"), QStringLiteral("pw-not-printed-42"),
                       QStringLiteral("--publishable-key"), QStringLiteral("sb_publishable_test_run")});
        QVERIFY(program.waitForStarted(10000));
        QByteArray output;
        QVERIFY(spinUntil([&]() {
            output += program.readAllStandardOutput();
            return output.contains('\n') || program.state() == QProcess::NotRunning;
        }));
        static const QRegularExpression ready(QStringLiteral("^standin listening on (http://127\\.0\\.0\\.1:\\d+)\n$"));
        const auto match = ready.match(QString::fromUtf8(output));
        QVERIFY2(match.hasMatch(), output.constData());

        LoopbackClient client(match.captured(1), QStringLiteral("sb_publishable_test_run"));
        const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "pw-not-printed-42"}});
        QCOMPARE(session.status, 200);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        const QByteArray everything = output + program.readAllStandardOutput() + program.readAllStandardError();
        QVERIFY(!everything.contains("pw-not-printed-42"));
        QVERIFY(!everything.contains("eyJ"));
        QCOMPARE(everything.count('\n'), 1);
    }
};

KAVELIN_TEST(SeedTest)
#include "seed_test.moc"
