#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"
#include "supabase/session.h"

#include <QTest>

using namespace supabase;
using hostile::Connection;
using hostile::Request;

namespace {

const QString kStoredAccess = hostile::jwtWithPayload(R"({"sub":"u-1","exp":1767225000})"); // before the fake now

// How the auth service answers every refresh in each case.
void answerRefresh(const QString &how, Connection &c) {
    const auto session = [&c](const QByteArray &claims) { c.respond(200, hostile::sessionAnswer(hostile::jwtWithPayload(claims))); };
    if (how == "a token already expired") session(R"({"sub":"u-1","exp":1767225500})");
    else if (how == "exp zero") session(R"({"sub":"u-1","exp":0})");
    else if (how == "exp negative") session(R"({"sub":"u-1","exp":-5})");
    else if (how == "exp past 64 bits") session(R"({"sub":"u-1","exp":99999999999999999999})");
    else if (how == "exp 1e300") session(R"({"sub":"u-1","exp":1e300})");
    else if (how == "exp past the year 9999") session(R"({"sub":"u-1","exp":9223372036854775807})");
    else if (how == "exp as text") session(R"({"sub":"u-1","exp":"soon"})");
    else if (how == "an HTML page") c.respond(200, "<html><body>Maintenance</body></html>", "text/html");
    else if (how == "JSON without a session") c.respond(200, "{}");
    else if (how == "a server error") c.respond(500, R"({"msg":"down"})", "application/json", "Internal Server Error");
    else if (how == "no answer") c.abort();
    else if (how == "a refusal") c.respond(400, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})", "application/json", "Bad Request");
}

} // namespace

class HostileSessionRefreshTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // A session due for refresh against a server that answers badly: a few refreshes with
    // back-off over a minute of app traffic, never a storm; only a refusal ends the session.
    void refreshesBackOffAndKeepTheSession_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        for (const char *how : {"a token already expired", "exp zero", "exp negative", "exp past 64 bits", "exp 1e300",
                                "exp past the year 9999", "exp as text", "an HTML page", "JSON without a session",
                                "a server error", "no answer"})
            QTest::newRow(how) << QString::fromLatin1(how) << true;
        QTest::newRow("a refusal") << "a refusal" << false;
    }
    void refreshesBackOffAndKeepTheSession() {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/auth/v1/token", [how](Connection &c, const Request &) { answerRefresh(how, c); });
        fx.server.on("/rest/v1/rpc/ping", [](Connection &c, const Request &) { c.respond(200, "[]"); });
        const QString stored = QString::fromUtf8(hostile::sessionAnswer(kStoredAccess, QStringLiteral("rt-stored")));
        QVERIFY(await(fx.storage->write(QStringLiteral("kavelin.auth.session"), stored)));

        auto client = fx.client();
        AuthClient &auth = client->auth();
        await(auth.initialized());
        // A refresh is a POST: it goes out once per attempt, even when the connection is reset
        // before any answer.
        const int perAttempt = 1;
        QVERIFY(fx.server.requestsTo("/auth/v1/token") <= perAttempt);

        // A minute of the app's traffic, one call a second.
        for (int second = 0; second < 60; ++second) {
            fx.clock.advance(seconds(1));
            QVERIFY(spinUntil([&]() { return !auth.refreshInFlight(); }));
            if (kept) await(client->rpcAnswer(QStringLiteral("ping")));
        }
        const int refreshes = fx.server.requestsTo("/auth/v1/token");
        if (kept) {
            // 0 s, then 5, 15 and 35 s later.
            QVERIFY2(refreshes >= 2 && refreshes <= 5 * perAttempt, qPrintable(QString::number(refreshes)));
            QVERIFY(auth.currentSession());
            QVERIFY(fx.storage->values().contains(QStringLiteral("kavelin.auth.session")));
        } else {
            QCOMPARE(refreshes, 1);
            QVERIFY(!auth.currentSession());
            QVERIFY(!fx.storage->values().contains(QStringLiteral("kavelin.auth.session")));
        }
    }

    // After the server recovers, the session refreshes and the back-off starts afresh.
    void aGoodRefreshEndsTheBackOff() {
        HostileFixture fx;
        QVERIFY(fx.start());
        bool healthy = false;
        fx.server.on("/auth/v1/token", [&healthy](Connection &c, const Request &) {
            if (!healthy) {
                c.respond(200, "<html>Maintenance</html>", "text/html");
                return;
            }
            c.respond(200, hostile::sessionAnswer(hostile::jwtWithPayload(R"({"sub":"u-1","exp":1767229200})"), // now + 1 h
                                                  QStringLiteral("rt-fresh")));
        });
        QVERIFY(await(fx.storage->write(QStringLiteral("kavelin.auth.session"),
                                        QString::fromUtf8(hostile::sessionAnswer(kStoredAccess, QStringLiteral("rt-stored"))))));
        auto client = fx.client();
        await(client->auth().initialized());
        healthy = true;
        fx.clock.advance(seconds(5));
        QVERIFY(spinUntil([&]() { return !client->auth().refreshInFlight(); }));
        QCOMPARE(fx.server.requestsTo("/auth/v1/token"), 2);
        QCOMPARE(client->auth().currentSession()->refreshToken, QStringLiteral("rt-fresh"));
        // The next refresh is due 90 s before the new expiry, not on the back-off.
        fx.clock.advance(seconds(3600 - 90 - 5) - 1);
        QCOMPARE(fx.server.requestsTo("/auth/v1/token"), 2);
    }

    // A lifetime just over the refresh margin (91 s) would have the next refresh due a second
    // after each one; refreshes stay 30 s apart at least, whatever the lifetime.
    void refreshesStayApartWhateverTheLifetime_data() {
        QTest::addColumn<int>("lifetimeSeconds");
        QTest::newRow("91 s") << 91;
        QTest::newRow("95 s") << 95;
        QTest::newRow("60 s") << 60;
        QTest::newRow("1 s") << 1;
    }
    void refreshesStayApartWhateverTheLifetime() {
        QFETCH(int, lifetimeSeconds);
        HostileFixture fx;
        QVERIFY(fx.start());
        QList<qint64> asked; // when each refresh reached the server, in seconds of the fake clock
        int issued = 0;
        fx.server.on("/auth/v1/token", [&](Connection &c, const Request &) {
            const qint64 now = fx.clock.now().micros() / 1'000'000;
            asked.append(now);
            const QByteArray claims = R"({"sub":"u-1","exp":)" + QByteArray::number(now + lifetimeSeconds) + "}";
            c.respond(200, hostile::sessionAnswer(hostile::jwtWithPayload(claims), QStringLiteral("rt-%1").arg(++issued)));
        });
        QVERIFY(await(fx.storage->write(QStringLiteral("kavelin.auth.session"),
                                        QString::fromUtf8(hostile::sessionAnswer(kStoredAccess, QStringLiteral("rt-stored"))))));
        auto client = fx.client();
        await(client->auth().initialized());
        QCOMPARE(asked.size(), 1);
        for (int second = 0; second < 180; ++second) {
            fx.clock.advance(seconds(1));
            QVERIFY(spinUntil([&]() { return !client->auth().refreshInFlight(); }));
        }
        for (qsizetype i = 1; i < asked.size(); ++i)
            QVERIFY2(asked[i] - asked[i - 1] >= 30, qPrintable(QStringLiteral("refresh %1 after %2 s").arg(i).arg(asked[i] - asked[i - 1])));
        QVERIFY2(asked.size() >= 3 && asked.size() <= 7, qPrintable(QString::number(asked.size())));
        QVERIFY(client->auth().currentSession());
    }

    // Many refreshes later, the key and the tokens still in force are kept from the log, even
    // when the server echoes them all in an error.
    void everySecretOfTheSessionStaysScrubbed() {
        HostileFixture fx;
        QVERIFY(fx.start());
        int issued = 0;
        QString access;
        fx.server.on("/auth/v1/token", [&](Connection &c, const Request &) {
            const qint64 now = fx.clock.now().micros() / 1'000'000;
            access = hostile::jwtWithPayload("{\"sub\":\"u-1\",\"exp\":" + QByteArray::number(now + 91) + "}");
            c.respond(200, hostile::sessionAnswer(access, QStringLiteral("rt-Echoed-Refresh-%1").arg(++issued)));
        });
        fx.server.on("/rest/v1/rpc/echo", [](Connection &c, const Request &request) {
            const Json body = {{"code", "PGRST301"},
                               {"message", ("key " + request.header("apikey") + " bearer " + request.header("authorization").mid(7)).toStdString()},
                               {"details", nullptr},
                               {"hint", nullptr}};
            c.respond(400, json::dump(body), "application/json", "Bad Request");
        });
        auto client = fx.client();
        await(client->auth().signInWithPassword(QStringLiteral("ana@example.com"), QStringLiteral("pw-123456")));
        while (issued < 25) {
            fx.clock.advance(seconds(1));
            QVERIFY(spinUntil([&]() { return !client->auth().refreshInFlight(); }));
        }
        LogCapture log;
        const auto error = thrownAs<PostgrestException>(client->rpcAnswer(QStringLiteral("echo")));
        QVERIFY(error);
        debuglog::write(QStringLiteral("[Probe]"), error->message,
                        {{QStringLiteral("refresh"), client->auth().currentSession()->refreshToken}});
        QVERIFY(!log.lines().isEmpty());
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(HostileFixture::kKey), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("rt-Echoed-Refresh-")), qPrintable(line));
            QVERIFY2(!line.contains(access.mid(20, 30)), qPrintable(line));
        }
    }

    void aStoredSessionNestedTooDeeplyIsDropped() {
        QVERIFY(!Session::deserialize(QString::fromLatin1("{\"access_token\":\"a\",\"refresh_token\":\"r\",\"user\":" +
                                                          hostile::nested(100000) + "}"),
                                      Instant::fromMicros(0)));
    }
};

KAVELIN_TEST(HostileSessionRefreshTest)
#include "session_refresh_test.moc"
