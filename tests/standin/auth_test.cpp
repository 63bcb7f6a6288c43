/*
 * Talks to a freshly started server over loopback HTTP as a client would, and checks the status,
 * the JSON error fields and the tokens of each answer. A typical case calls signIn, keeps the
 * session JSON it returns, and passes parts of that JSON to bearer and refresh to see whether the
 * session is still alive. Some checks go straight to the server object, such as verifying a token
 * or reading the last e-mailed code. Expiry, reuse and rate-limit windows are crossed by advancing
 * the fake clock, so no case waits in real time.
 */
#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"

#include <QCryptographicHash>
#include <QTest>
#include <QUrlQuery>

using standin::StandinServer;

// The auth surface: password sign-in, refresh-token rotation, PKCE, e-mail codes, sign-out
// and the user endpoint, with GoTrue's error bodies.
class AuthTest final : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before every test function and before each data row, so sessions and rate
    // limits from one case don't reach the next. If a check here fails, the test function itself
    // isn't run.
    void init() {
        // QVERIFY returns from init on failure, so addUser below is reached only once the server
        // has started.
        QVERIFY(startStandin(_clock, _server, _client));
        _userId = _server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("pw-123456"),
                                   Json{{"display_name", "Agent"}});
    }
    // Takes things down in the reverse order of their dependence: the client talks to the server,
    // and the server reads the clock, so the clock goes last.
    void cleanup() {
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    void passwordSignInThenRefreshRotates() {
        const Json session = signIn();
        QCOMPARE_JSON(session["token_type"], Json("bearer"));
        QCOMPARE_JSON(session["expires_in"], Json(3600));
        QCOMPARE_JSON(session["user"]["email"], Json("agent@kavelin.test"));
        Json claims;
        // The claims are filled in by the verification itself, so the checks below read what the
        // token carries and not what the reply says about it.
        QVERIFY(_server->verifyAccessToken(text(session["access_token"]), &claims));
        QCOMPARE(json::string(claims["sub"]), _userId);
        QCOMPARE_JSON(claims["role"], Json("authenticated"));
        QCOMPARE_JSON(claims["email"], Json("agent@kavelin.test"));
        QVERIFY(claims["session_id"].is_string());
        QCOMPARE(claims["exp"].get<qint64>() - claims["iat"].get<qint64>(), qint64(3600));
        // The clock counts microseconds and iat counts whole seconds; the integer division drops
        // the fraction, so 1500000 would give 1.
        QCOMPARE(claims["iat"].get<qint64>(), _clock->now().micros() / 1000000);

        const Reply user = _client->send("GET", QStringLiteral("/auth/v1/user"), {}, {{"Authorization", bearer(session)}});
        QCOMPARE(user.status, 200);
        QCOMPARE(json::string(user.json()["id"]), _userId);

        const Reply refreshed = refresh(session["refresh_token"]);
        QCOMPARE(refreshed.status, 200);
        const Json next = refreshed.json();
        QVERIFY(next["refresh_token"] != session["refresh_token"]);
        QVERIFY(_server->verifyAccessToken(text(next["access_token"])));

        _clock->advance(seconds(11)); // past the reuse interval
        const Reply reused = refresh(session["refresh_token"]);
        QCOMPARE(reused.status, 400);
        QCOMPARE_JSON(reused.json()["error_code"], Json("refresh_token_already_used"));
        // The body names the refusal twice: the specific error_code and the broader OAuth error,
        // so both need to stay in step.
        QCOMPARE_JSON(reused.json()["error"], Json("invalid_grant"));
        // Reuse means the token leaked: the session it belonged to is gone as well.
        QCOMPARE(refresh(next["refresh_token"]).status, 400);
    }

    // A client that lost a refresh answer retries with the token it sent: within the reuse
    // interval that token answers with the active session and revokes nothing.
    void parentTokenWithinTheReuseIntervalAnswersTheActiveSession() {
        const Json session = signIn();
        const Json next = refresh(session["refresh_token"]).json();
        // Nine seconds must still be accepted, while the ten-second row of the next test must be
        // refused; together they pin the end of the interval.
        _clock->advance(seconds(9));
        const Reply retried = refresh(session["refresh_token"]);
        QCOMPARE(retried.status, 200);
        // The retry gets the refresh token already issued, not a third one. Otherwise the client
        // holding the first answer would be left with an outdated token.
        QCOMPARE_JSON(retried.json()["refresh_token"], next["refresh_token"]);
        QVERIFY(_server->verifyAccessToken(text(retried.json()["access_token"])));
        // The active token still rotates as usual.
        const Reply rotated = refresh(next["refresh_token"]);
        QCOMPARE(rotated.status, 200);
        QVERIFY(rotated.json()["refresh_token"] != next["refresh_token"]);
    }

    // Each row says how often to rotate and how long to wait before the very first token is sent
    // again.
    void olderTokenOrLateReuseEndsTheSession_data() {
        QTest::addColumn<int>("rotations");
        QTest::addColumn<int>("waitSeconds");
        // One rotation makes the first token the direct parent of the current one, so only the
        // wait of 10 seconds can cause the refusal.
        QTest::newRow("parent after the interval") << 1 << 10;
        // Two rotations put the first token two steps back, and it is refused with no time passed:
        // the reuse interval covers the direct parent only.
        QTest::newRow("grandparent at once") << 2 << 0;
    }
    void olderTokenOrLateReuseEndsTheSession() {
        QFETCH(int, rotations);
        QFETCH(int, waitSeconds);
        const Json first = signIn();
        Json current = first;
        // Each pass sends the newest token, so with two rotations the chain is first, second,
        // third, and current ends as the third reply.
        for (int i = 0; i < rotations; ++i) current = refresh(current["refresh_token"]).json();
        _clock->advance(seconds(waitSeconds));
        const Reply reused = refresh(first["refresh_token"]);
        QCOMPARE(reused.status, 400);
        QCOMPARE_JSON(reused.json()["error_code"], Json("refresh_token_already_used"));
        QCOMPARE(refresh(current["refresh_token"]).status, 400);
        // The access token is at most ten seconds old here and far from expiry, so this refusal
        // shows that the endpoint also looks up the session.
        const Reply user = _client->send("GET", QStringLiteral("/auth/v1/user"), {}, {{"Authorization", bearer(current)}});
        QCOMPARE_JSON(user.json()["error_code"], Json("session_not_found"));
    }

    void signInRefusals_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorCode");
        QTest::newRow("wrong password") << QStringLiteral("agent@kavelin.test") << QStringLiteral("nope") << 400
                                        << QStringLiteral("invalid_credentials");
        // Expects the same status and code as a wrong password, so the answer doesn't tell whether
        // the address has an account.
        QTest::newRow("unknown user") << QStringLiteral("who@kavelin.test") << QStringLiteral("pw-123456") << 400
                                      << QStringLiteral("invalid_credentials");
        QTest::newRow("no password") << QStringLiteral("agent@kavelin.test") << QString() << 422
                                     << QStringLiteral("validation_failed");
    }
    void signInRefusals() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, errorCode);
        const Reply reply = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", email}, {"password", password}});
        QCOMPARE(reply.status, status);
        QCOMPARE(json::string(reply.json()["error_code"]), errorCode);
        // The numeric code in the body repeats the HTTP status, while error_code above is the
        // textual reason.
        QCOMPARE(reply.json()["code"].get<int>(), status);
        QVERIFY(reply.json()["msg"].is_string());
    }

    void pkceExchangeChecksTheVerifier() {
        const QByteArray verifier = "verifier-0123456789-0123456789-0123456789-abc";
        // The S256 challenge is the unpadded base64url form of the verifier's SHA-256 hash: 32
        // bytes become 43 characters, none of which needs escaping in a query.
        const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        LoopbackClient browser(_server->url()); // a browser sends no key
        // A single arg call replaces only the lowest-numbered marker, here %1. The escapes %3A and
        // %2F also look like markers, so a second chained arg call would overwrite the %2F parts.
        const Reply redirect = browser.send(
            "GET", QStringLiteral("/auth/v1/authorize?provider=google&redirect_to=kavelin%3A%2F%2Fauth-callback"
                                  "&code_challenge=%1&code_challenge_method=s256").arg(QString::fromLatin1(challenge)));
        QCOMPARE(redirect.status, 302);
        // The client hands back the 302 without following it, so the code can be read from the
        // query of the redirect target.
        const QUrl location(QString::fromUtf8(redirect.headers.value("location")));
        QCOMPARE(location.scheme(), QStringLiteral("kavelin"));
        const QString code = QUrlQuery(location).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        // This verifier is as long as the right one and differs only in ten digits, so it is the
        // hash that fails to match. The code must survive the failed try, as the next exchange
        // uses it.
        const Reply wrong = exchange(code, "verifier-9999999999-0123456789-0123456789-abc");
        QCOMPARE(wrong.status, 400);
        QCOMPARE_JSON(wrong.json()["error_code"], Json("bad_code_verifier"));
        const Reply right = exchange(code, verifier);
        QCOMPARE(right.status, 200);
        QVERIFY(_server->verifyAccessToken(text(right.json()["access_token"])));
        QCOMPARE(exchange(code, verifier).status, 404); // an auth code works once
    }

    void emailCodeIsSentRateLimitedAndUsedOnce() {
        const Json target{{"email", "agent@kavelin.test"}};
        QCOMPARE(_client->sendJson("POST", QStringLiteral("/auth/v1/otp"), target).status, 200);
        // The address is asked for with other capitals than in the request, so the lookup has to
        // ignore case.
        const QString code = _server->lastOtpFor(QStringLiteral("Agent@Kavelin.test"));
        QCOMPARE(code.size(), 6);
        // The clock hasn't moved since the first request, so this one falls inside the rate-limit
        // window.
        const Reply again = _client->sendJson("POST", QStringLiteral("/auth/v1/otp"), target);
        QCOMPARE(again.status, 429);
        QCOMPARE_JSON(again.json()["error_code"], Json("over_email_send_rate_limit"));

        const auto verify = [&](const QString &token) {
            return _client->sendJson("POST", QStringLiteral("/auth/v1/verify"),
                                     Json{{"type", "email"}, {"email", "agent@kavelin.test"}, {"token", token}});
        };
        // The code could happen to be 000000; in that case 111111 is sent, so the wrong code
        // always differs from the real one.
        const QString wrongCode = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(verify(wrongCode).status, 403);
        const Reply verified = verify(code);
        QCOMPARE(verified.status, 200);
        QCOMPARE(json::string(verified.json()["user"]["id"]), _userId);
        // A used code is refused with the same status as a wrong one.
        QCOMPARE(verify(code).status, 403);
        // This is the only step that moves the clock, so the next request comes exactly 61 seconds
        // after the first.
        _clock->advance(seconds(61));
        QCOMPARE(_client->sendJson("POST", QStringLiteral("/auth/v1/otp"), target).status, 200);
    }

    void signOutEndsTheSession() {
        const Json session = signIn();
        const Reply out = _client->send("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, {{"Authorization", bearer(session)}});
        QCOMPARE(out.status, 204);
        const Reply user = _client->send("GET", QStringLiteral("/auth/v1/user"), {}, {{"Authorization", bearer(session)}});
        QCOMPARE(user.status, 403);
        QCOMPARE_JSON(user.json()["error_code"], Json("session_not_found"));
        QCOMPARE(refresh(session["refresh_token"]).status, 400);
    }

    void userEndpointNeedsAValidToken() {
        QCOMPARE(_client->send("GET", QStringLiteral("/auth/v1/user")).status, 401);
        // Must come before signIn, so that the token is issued with the 30-second lifetime; 31
        // seconds later it has expired.
        _server->setAccessTokenLifetime(30);
        const Json session = signIn();
        _clock->advance(seconds(31));
        QVERIFY(!_server->verifyAccessToken(text(session["access_token"])));
        const Reply expired = _client->send("GET", QStringLiteral("/auth/v1/user"), {}, {{"Authorization", bearer(session)}});
        // An expired token gives 403 with bad_jwt, whereas the request without a token above gives
        // 401.
        QCOMPARE(expired.status, 403);
        QCOMPARE_JSON(expired.json()["error_code"], Json("bad_jwt"));
    }

private:
    static QString text(const Json &value) { return json::string(value); }
    static QByteArray bearer(const Json &session) { return "Bearer " + text(session["access_token"]).toUtf8(); }

    // Returns a null Json when sign-in is refused. The QtTest check macros leave the function
    // without a value, so they can't be used in helpers that return one.
    Json signIn() {
        const Reply reply = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "pw-123456"}});
        return reply.status == 200 ? reply.json() : Json();
    }
    // Returns the reply unchecked, since callers expect refusals as often as successes. It takes
    // Json so that a token from an earlier reply can be passed on unchanged.
    Reply refresh(const Json &refreshToken) {
        return _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                                 Json{{"refresh_token", refreshToken}});
    }
    Reply exchange(const QString &code, const QByteArray &verifier) {
        return _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"),
                                 Json{{"auth_code", code}, {"code_verifier", verifier.toStdString()}});
    }

    // Members are destroyed in reverse order of declaration, so this order gives the same teardown
    // as cleanup does.
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
    QString _userId;
};

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
KAVELIN_TEST(AuthTest)
#include "auth_test.moc"
