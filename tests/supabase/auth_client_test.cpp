#include "standin_fixture.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "standin/auth_service.h"
#include "standin/realtime_hub.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace supabase;
using standin::Request;
using standin::Response;

namespace {

// The one account init() registers. Tests also search the captured log for its password.
const QString kEmail = QStringLiteral("agent@example.test");
const QString kPassword = QStringLiteral("correct horse battery");

// Both lists grow together: the session at an index came with the event at the same index. An
// event without a session stores an empty optional, so the lists stay in step.
struct Recorded {
    QList<AuthChangeEvent> events;
    QList<std::optional<Session>> sessions;
};

// Rethrows the stored exception, because its type can only be examined in a catch clause. Expects
// a pointer that holds an exception. Anything other than an AuthException becomes unknown, so a
// comparison with a specific kind fails as an ordinary test mismatch.
AuthException::Kind authKind(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        return e.kind;
    } catch (...) {
    }
    return AuthException::Kind::unknown;
}

// The REST counterpart of authKind(): gives the status of a PostgrestException, and 0 for any
// other exception or for none. Since 0 is no HTTP status, a check against 401 cannot pass by
// accident.
int restStatus(std::exception_ptr error) {
    try {
        // Rethrowing a null pointer is undefined, so a call that produced no error skips to the 0
        // below.
        if (error) std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.status;
    } catch (...) {
    }
    return 0;
}

} // namespace

// Sign-in, refresh, sign-out and the session's persistence, against the stand-in's auth service.
class AuthClientTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again for each data row, so no session,
    // event or log line carries over from one to the next.
    void init() {
        QVERIFY(_fx.start());
        _fx.server->addUser(kEmail, kPassword, Json{{"display_name", "Agent"}});
        _recorded = Recorded{};
        // The handle is kept in a member so that cleanup() can end the subscription before the
        // fixture stops. The callback writes to _recorded, which was reset just above.
        _subscription = _fx.client->auth().onAuthStateChange([this](AuthChangeEvent event, std::optional<Session> session) {
            _recorded.events.append(event);
            _recorded.sessions.append(session);
        });
        // Every listener hears initialSession first.
        QVERIFY(spinUntil([this]() { return !_recorded.events.isEmpty(); }));
        // Exactly one event at this point is the baseline for the tests: refusedSignIn() counts
        // from it, and the others may call events.last() because the list is never empty after
        // this.
        QCOMPARE(_recorded.events, (QList<AuthChangeEvent>{AuthChangeEvent::initialSession}));
        QVERIFY(!_recorded.sessions.first());
        // Capture begins last, so the log checks see what the test itself causes and not the
        // start-up.
        _log = std::make_unique<LogCapture>();
    }
    // Listener and log capture go first, while the server and client they were set up beside still
    // exist; the fixture stops last.
    void cleanup() {
        _subscription.reset();
        _log.reset();
        _fx.stop();
    }

    // A wrong password must leave no trace: no session, nothing in storage, no new event, and the
    // attempted password absent from the log.
    void refusedSignIn() {
        const auto error = awaitError(_fx.client->auth().signInWithPassword(kEmail, QStringLiteral("wrong")));
        // Rethrown here instead of going through authKind(), because status and code are checked
        // as well as the kind.
        try {
            std::rethrow_exception(error);
        } catch (const AuthException &e) {
            QCOMPARE(e.kind, AuthException::Kind::invalidCredentials);
            QCOMPARE(e.status, 400);
            QCOMPARE(e.code, QStringLiteral("invalid_credentials"));
        }
        QVERIFY(!_fx.client->auth().currentSession());
        QVERIFY(_fx.storage->values().isEmpty());
        // The single event is the initialSession that init() waited for.
        QCOMPARE(_recorded.events.size(), 1);
        QVERIFY(!_log->contains(QStringLiteral("wrong")));
    }

    // The session goes to secure storage (and nowhere else), carries the bearer of every
    // request, and a later client of the same storage starts with it.
    void signInPersistsTheSession() {
        // Follows one session through each place it must reach: the event stream, storage, request
        // headers and finally a second client.
        const Session session = await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        QCOMPARE(_recorded.events.last(), AuthChangeEvent::signedIn);
        QVERIFY(_fx.server->verifyAccessToken(session.accessToken));
        QCOMPARE(json::string(session.user["email"]), kEmail);
        QCOMPARE(session.expiresAt, _fx.clock->now().plusMicros(seconds(3600)));
        COMPARE_JSON(_fx.client->auth().currentUser().value(), session.user);

        // Comparing the whole key list, not just looking up one key, also proves that nothing else
        // was stored.
        QCOMPARE(_fx.storage->values().keys(), QStringList{QStringLiteral("kavelin.auth.session")});
        const auto stored = Session::deserialize(_fx.storage->values().value(QStringLiteral("kavelin.auth.session")),
                                                 _fx.clock->now());
        QCOMPARE(stored.value(), session);

        // The answer's content does not matter here; the call exists so that the server records a
        // request whose bearer can be read.
        _fx.server->onRpc(QStringLiteral("whoami"), [](const Request &) { return Response::json(Json::object()); });
        // Asked twice, so that a token attached to the first request alone would be noticed.
        for (int i = 0; i < 2; ++i) {
            await(_fx.client->rpcAnswer(QStringLiteral("whoami")));
            QCOMPARE(_fx.server->requests().last().bearerToken(), session.accessToken);
        }

        const json::Document user = await(_fx.client->auth().getUser());
        QCOMPARE(json::string(user.root()["email"]), kEmail);

        // A new client from the same fixture, so what it knows of the session can only come from
        // the shared storage. The subscription is declared after the variables its callback writes
        // to and is therefore destroyed before them.
        auto second = _fx.makeClient();
        std::optional<Session> initial;
        bool heard = false;
        auto subscription = second->auth().onAuthStateChange([&](AuthChangeEvent event, std::optional<Session> s) {
            if (event == AuthChangeEvent::initialSession) {
                heard = true;
                initial = s;
            }
        });
        QVERIFY(spinUntil([&]() { return heard; }));
        QCOMPARE(initial.value(), session);

        // Checked at the end, so the sign-in, the calls and the second client's start are all
        // covered.
        for (const QString &secret : {session.accessToken, session.refreshToken, kPassword})
            QVERIFY2(!_log->contains(secret), "a secret reached the log");
    }

    // Shortly before expiry the client refreshes on its own; the tokens rotate, the stream
    // says tokenRefreshed and the storage follows.
    void refreshRotatesTokens() {
        // With a lifetime of 120 seconds the refresh is due 30 seconds after sign-in, that is 90
        // seconds before expiry. The test stops one second short of that, at 29, and then steps
        // onto it.
        _fx.server->setAccessTokenLifetime(120);
        const Session first = await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        _fx.clock->advance(seconds(29));
        // Gives a timer that fired too early the chance to send its request; without this the
        // count below would hold whatever the client did.
        QCoreApplication::processEvents();
        // The one request is the sign-in itself.
        QCOMPARE(_fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size(), 1);
        _fx.clock->advance(seconds(1));
        QVERIFY(spinUntil([&]() { return _recorded.events.last() == AuthChangeEvent::tokenRefreshed; }));
        // Read only after tokenRefreshed was heard, so this is the rotated session; the event and
        // the storage must both carry the same one.
        const Session second = _fx.client->auth().currentSession().value();
        QVERIFY(second.accessToken != first.accessToken);
        QVERIFY(second.refreshToken != first.refreshToken);
        QCOMPARE(_recorded.sessions.last().value(), second);
        QCOMPARE(Session::deserialize(_fx.storage->values().value(QStringLiteral("kavelin.auth.session")),
                                      _fx.clock->now())
                     .value(),
                 second);
        // The path alone does not tell a refresh from a sign-in; the grant type does.
        QCOMPARE(_fx.server->requestsTo(QStringLiteral("/auth/v1/token")).last().queryValue(QStringLiteral("grant_type")),
                 QStringLiteral("refresh_token"));

        // On demand too; concurrent callers share one refresh.
        auto a = _fx.client->auth().refreshSession();
        // Called before the first result is awaited, so both calls overlap. Were each to refresh
        // by itself, the second would present a refresh token that the first had just rotated.
        auto b = _fx.client->auth().refreshSession();
        const Session third = await(std::move(a));
        QCOMPARE(await(std::move(b)), third);
        // Three requests in all: the sign-in, the timed refresh and the one refresh shared by both
        // callers.
        QCOMPARE(_fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size(), 3);
        QVERIFY(third.refreshToken != second.refreshToken);
    }

    // A refresh the server refuses ends the session here as well.
    void refusedRefreshSignsOut() {
        _fx.server->setAccessTokenLifetime(120);
        await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        // Replaced only after the sign-in, which uses the same route and would otherwise be
        // refused too. The 400 is an actual answer, unlike the dropped call in
        // unansweredRefreshRetries(), and so it ends the session.
        _fx.server->onRoute("POST", QStringLiteral("/auth/v1/token"), [](const Request &) {
            return Response::json(Json{{"code", 400}, {"error_code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token"}}, 400);
        });
        // The moment at which a token of 120 seconds is due for its refresh.
        _fx.clock->advance(seconds(30));
        QVERIFY(spinUntil([&]() { return _recorded.events.last() == AuthChangeEvent::signedOut; }));
        QVERIFY(!_fx.client->auth().currentSession());
        QVERIFY(_fx.storage->values().isEmpty());
    }

    // A token the service stops accepting (a new signing secret, a restart that forgot every
    // session, a session it will not honour) gets one refresh; what that refresh brings decides,
    // and a minute of calls afterwards asks for nothing more.
    void aRefusedTokenGetsOneRefresh_data() {
        // The how column picks what goes wrong on the server, and kept says whether the session
        // should survive it. In the first two rows the signing secret changes; in the last one the
        // secret stays and the ping handler itself refuses each call.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        QTest::newRow("new secret, sessions kept") << "new secret" << true;
        QTest::newRow("restart: new secret, sessions gone") << "restart" << false;
        QTest::newRow("the refreshed token refused too") << "always refused" << false;
    }
    void aRefusedTokenGetsOneRefresh() {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        standin::RealtimeHub hub(*_fx.server);
        // Counts only the pings that reached the handler and were accepted, so a call refused
        // earlier for its token leaves it unchanged.
        int answered = 0;
        _fx.server->onRpc(QStringLiteral("ping"), [&answered, how](const Request &) {
            if (how == QLatin1String("always refused"))
                return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT invalid"));
            ++answered;
            return Response::json(Json::array());
        });
        const Session first = await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        // The init-capture takes the number of token requests once, right after sign-in, and
        // subtracts it afterwards. One request then and two later gives one refresh.
        const auto refreshes = [this, signIns = _fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size()]() {
            return _fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size() - signIns;
        };
        // The channel is joined while the token is still good, so that the end of the test can
        // tell whether it was kept or dropped.
        auto channel = _fx.client->realtime().channel(QStringLiteral("inbox:w1"));
        bool joined = false;
        channel->subscribe([&](ChannelStatus status, const QString &) { joined = joined || status == ChannelStatus::subscribed; });
        QVERIFY(spinUntil([&]() { return joined; }));
        // The argument is true only for the restart row, where the sessions are forgotten as well
        // and the refresh token is useless.
        if (how != QLatin1String("always refused")) _fx.server->auth().drawNewSecret(how == QLatin1String("restart"));

        // The refresh does not rescue the call that triggered it: its caller still gets the 401.
        QCOMPARE(restStatus(awaitError(_fx.client->rpcAnswer(QStringLiteral("ping")))), 401);
        // Waits until the single refresh has finished and had its effect. A kept session shows a
        // different access token, and the restart row shows signedOut. In the always refused row
        // the refresh itself succeeds and the session still stands, so there is nothing further to
        // wait for yet.
        QVERIFY(spinUntil([&]() {
            return !_fx.client->auth().refreshInFlight() &&
                   refreshes() == 1 &&
                   (kept ? _fx.client->auth().currentSession()->accessToken != first.accessToken
                         : _recorded.events.last() == AuthChangeEvent::signedOut || how == QLatin1String("always refused"));
        }));
        if (how == QLatin1String("always refused")) {
            // The refreshed token is refused in its turn: the session ends without a second refresh.
            QCOMPARE(restStatus(awaitError(_fx.client->rpcAnswer(QStringLiteral("ping")))), 401);
            QVERIFY(spinUntil([&]() { return _recorded.events.last() == AuthChangeEvent::signedOut; }));
        }
        // Sixty steps of one second, not one jump of a minute, so that each call meets the client
        // at a new time. A minute is far short of the refresh due for a 3600 second token, so any
        // further token request would come from the refusals.
        for (int second = 0; second < 60; ++second) {
            _fx.clock->advance(seconds(1));
            // A kept session must answer each ping, while an ended one must fail each of them.
            if (kept) await(_fx.client->rpcAnswer(QStringLiteral("ping")));
            else (void)awaitError(_fx.client->rpcAnswer(QStringLiteral("ping")));
        }
        QCOMPARE(refreshes(), 1);
        QCOMPARE(bool(_fx.client->auth().currentSession()), kept);
        QCOMPARE(_fx.client->auth().sessionEndedByService(), !kept);
        if (kept) {
            // Of 61 pings the first was refused before it reached the handler, which leaves the 60
            // of the loop.
            QCOMPARE(answered, 60);
            QCOMPARE(_fx.client->realtime().channels().size(), 1);
            await(_fx.client->realtime().removeChannel(channel));
        } else {
            // The channels stop: none is left to rejoin with a token nobody accepts.
            QVERIFY(_fx.client->realtime().channels().isEmpty());
            // Only the join made before the trouble began; a rejoin would make it two.
            QCOMPARE(hub.receivedEvents(QStringLiteral("phx_join")).size(), 1);
        }
    }

    // The user signing out is not the service ending the session.
    void signingOutIsNotAnEndedSession() {
        // Counterpart to the refused rows above: the session is gone here too, but the flag must
        // stay false.
        await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        await(_fx.client->auth().signOut());
        QVERIFY(!_fx.client->auth().sessionEndedByService());
    }

    // A refresh that gets no answer keeps the session and tries again.
    void unansweredRefreshRetries() {
        _fx.server->setAccessTokenLifetime(120);
        await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        // Set after the sign-in, because both use this route. The connection is dropped without an
        // answer, so the client learns nothing about whether its refresh token is still good.
        _fx.server->onRoute("POST", QStringLiteral("/auth/v1/token"), [](const Request &) { return Response::dropped(); });
        _fx.clock->advance(seconds(30));
        // The retry is armed once the client has seen the failure, which comes after the server
        // saw the request (and after Qt resent it once on the reused connection): wait for that,
        // or the clock may move before the retry exists.
        QVERIFY(spinUntil([&]() { return _log->contains(QStringLiteral("refresh failed, retrying")); }));
        // Taken as a baseline once the failure has been seen. It includes the sign-in, so it is 2
        // with a single refresh request and 3 if Qt resent that one.
        const auto attempts = _fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size();
        QVERIFY(attempts >= 2);
        QVERIFY(_fx.client->auth().currentSession());
        // Five seconds are enough for the retry to fall due. The route still drops calls, so the
        // proof is a higher request count and not a new token.
        _fx.clock->advance(seconds(5));
        QVERIFY(spinUntil([&]() { return _fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size() > attempts; }));
        QVERIFY(_fx.client->auth().currentSession());
    }

    // The realtime socket speaks with the session's access token and follows its refreshes.
    void realtimeFollowsTheSession() {
        // The hub must be attached before the client opens its socket, or the join would have no
        // one to answer it.
        standin::RealtimeHub hub(*_fx.server);
        _fx.server->setAccessTokenLifetime(120);
        const Session session = await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        auto channel = _fx.client->realtime().channel(QStringLiteral("inbox:w1"));
        bool joined = false;
        channel->subscribe([&](ChannelStatus status, const QString &) { joined = joined || status == ChannelStatus::subscribed; });
        QVERIFY(spinUntil([&]() { return joined; }));
        const QList<Json> joins = hub.receivedEvents(QStringLiteral("phx_join"));
        // One join, whose payload carries the token from the sign-in.
        QCOMPARE(joins.size(), 1);
        QCOMPARE(json::string(joins[0]["payload"]["access_token"]), session.accessToken);

        // Brings on the timed refresh, as in refreshRotatesTokens(). The new token must then
        // travel as an access_token message on the channel already joined.
        _fx.clock->advance(seconds(30));
        QVERIFY(spinUntil([&]() { return hub.receivedEvents(QStringLiteral("access_token")).size() == 1; }));
        QCOMPARE(json::string(hub.receivedEvents(QStringLiteral("access_token"))[0]["payload"]["access_token"]),
                 _fx.client->auth().currentSession()->accessToken);
        // Guards the comparison above, which would also hold if the token had never changed.
        QVERIFY(_fx.client->auth().currentSession()->accessToken != session.accessToken);
        await(_fx.client->realtime().removeChannel(channel));
    }

    void signOutForgetsTheSession_data() {
        // Both rows expect the same outcome on the client: signing out must succeed locally even
        // when the server never answers.
        QTest::addColumn<bool>("serverAnswers");
        QTest::newRow("server answers") << true;
        QTest::newRow("server drops the call") << false;
    }

    void signOutForgetsTheSession() {
        QFETCH(bool, serverAnswers);
        const Session session = await(_fx.client->auth().signInWithPassword(kEmail, kPassword));
        if (!serverAnswers)
            _fx.server->onRoute("POST", QStringLiteral("/auth/v1/logout"), [](const Request &) { return Response::dropped(); });
        await(_fx.client->auth().signOut(seconds(8)));
        QCOMPARE(_recorded.events.last(), AuthChangeEvent::signedOut);
        QVERIFY(!_recorded.sessions.last());
        QVERIFY(!_fx.client->auth().currentSession());
        QVERIFY(_fx.storage->values().isEmpty());
        // value(0) yields a default Request when none was recorded, so a missing logout call fails
        // the comparisons below instead of reading past the list.
        const Request logout = _fx.server->requestsTo(QStringLiteral("/auth/v1/logout")).value(0);
        QCOMPARE(logout.queryValue(QStringLiteral("scope")), QStringLiteral("local"));
        // The logout must still carry the token of the session being dropped, since that is how
        // the service knows which one to end.
        QCOMPARE(logout.bearerToken(), session.accessToken);
        if (serverAnswers) {
            // The server forgot it too: its refresh token no longer works.
            QCOMPARE(authKind(awaitError(_fx.client->auth().setSession(session.refreshToken))),
                     AuthException::Kind::refreshFailed);
        }
        // With no session left there is no token to ask with, and the error says so.
        QCOMPARE(authKind(awaitError(_fx.client->auth().getUser())), AuthException::Kind::sessionMissing);
    }

    void emailCode() {
        // Walks through the emailed code: request, wrong guess, right code, second request. The
        // clock is never advanced, so the last request falls within the service's interval.
        await(_fx.client->auth().signInWithOtp(kEmail));
        const QString code = _fx.server->lastOtpFor(kEmail);
        QVERIFY(!code.isEmpty());
        // Makes sure the guess is wrong: normally 000000, but 111111 if the real code happens to
        // be 000000.
        const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        // A wrong guess must not use up the real code, which is accepted on the next line.
        QCOMPARE(authKind(awaitError(_fx.client->auth().verifyOtp(kEmail, wrong))), AuthException::Kind::otpInvalid);
        const Session session = await(_fx.client->auth().verifyOtp(kEmail, code));
        QCOMPARE(json::string(session.user["email"]), kEmail);
        QCOMPARE(_recorded.events.last(), AuthChangeEvent::signedIn);
        QCOMPARE(json::string(_fx.server->requestsTo(QStringLiteral("/auth/v1/verify")).last().json().value()["type"]),
                 QStringLiteral("email"));
        QVERIFY(!_log->contains(code));
        // A second code within the service's interval is refused as rate-limited.
        QCOMPARE(authKind(awaitError(_fx.client->auth().signInWithOtp(kEmail))), AuthException::Kind::rateLimited);
    }

    void pkceCodeExchange() {
        // No authorize URL has been made yet, so there is no verifier to send with the code and
        // the exchange is refused.
        QCOMPARE(authKind(awaitError(_fx.client->auth().exchangeCodeForSession(QStringLiteral("code")))),
                 AuthException::Kind::pkceInvalid);

        // Making the URL also creates the verifier that the later exchange depends on; the URL
        // itself carries only the challenge derived from it.
        const QUrl authorize = _fx.client->auth().getAuthorizeUrl(QStringLiteral("norvane"),
                                                                  QStringLiteral("http://127.0.0.1:9/auth/sso/callback"));
        const QUrlQuery sent(authorize);
        QCOMPARE(sent.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
        // A SHA-256 digest has 256 bits, and at 6 bits per base64url character without padding
        // that takes 43 characters.
        QCOMPARE(sent.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        QNetworkAccessManager network;
        QNetworkRequest request(authorize);
        // The code is in the redirect's Location header. Following the redirect would lead to the
        // callback address, where this test runs no listener.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        QVERIFY(spinUntil([&]() { return reply->isFinished(); }));
        const QUrl callback(QString::fromUtf8(reply->rawHeader("Location")));
        reply->deleteLater();
        const QString code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        const Session session = await(_fx.client->auth().exchangeCodeForSession(code));
        QCOMPARE(json::string(session.user["email"]), kEmail);
        const Json body = _fx.server->requestsTo(QStringLiteral("/auth/v1/token")).last().json().value();
        QCOMPARE(body["auth_code"].get<std::string>(), code.toStdString());
        // The verifier served once.
        QCOMPARE(authKind(awaitError(_fx.client->auth().exchangeCodeForSession(code))), AuthException::Kind::pkceInvalid);
        QVERIFY(!_log->contains(code));
    }

    // A serialised session handed over by another client installs as it is while fresh, and
    // through a refresh when it is about to expire.
    void recoverSerialisedSession() {
        // Signs in through a temporary client that is destroyed on return, and gives back the
        // session both as an object, for comparison, and as text.
        const auto handedOver = [this]() {
            auto other = _fx.makeClient(); // gone before its own refresh could rotate the tokens
            const Session session = await(other->auth().signInWithPassword(kEmail, kPassword));
            return std::make_pair(session, session.serialize(_fx.clock->now()));
        };
        const auto [expiring, expiringText] = handedOver();
        // Leaves 60 of the 3600 seconds, which counts as about to expire, so recoverSession() has
        // to refresh before it installs anything.
        _fx.clock->advance(seconds(3600 - 60));
        const Session refreshed = await(_fx.client->auth().recoverSession(expiringText));
        QVERIFY(refreshed.accessToken != expiring.accessToken);
        QCOMPARE(refreshed.expiresAt, _fx.clock->now().plusMicros(seconds(3600)));
        // Although a refresh took place, this client had no session before, so listeners hear
        // signedIn and not tokenRefreshed.
        QCOMPARE(_recorded.events.last(), AuthChangeEvent::signedIn);

        // Signed in after the clock was moved, so this session has its full lifetime and must come
        // through with its tokens unchanged.
        const auto [fresh, freshText] = handedOver();
        // setSession() takes the serialised text here and a bare refresh token in
        // signOutForgetsTheSession(); it accepts both forms.
        QCOMPARE(await(_fx.client->auth().setSession(freshText)), fresh);
        QCOMPARE(_fx.client->auth().currentSession().value(), fresh);

        // Valid JSON, but the access token is a number and there is no refresh token, so no
        // session can be built from it.
        QCOMPARE(authKind(awaitError(_fx.client->auth().recoverSession(QStringLiteral("{\"access_token\":1}")))),
                 AuthException::Kind::sessionMissing);
    }

private:
    // Declared first and so destroyed last, after the subscription and the log capture.
    StandinFixture _fx;
    Recorded _recorded;
    Subscription _subscription;
    std::unique_ptr<LogCapture> _log;
};

// Makes the class known to the test runner. The moc include below is needed because a Q_OBJECT
// class is defined in a .cpp file.
KAVELIN_TEST(AuthClientTest)
#include "auth_client_test.moc"
