/*
 * Runs the sign-on callback controller on prepared links against a local server and checks where
 * it ends: phase, message, destination, stored session and the requests that went out. A test
 * builds a SigninFixture, turns a link into a capture, hands both to a CallbackRun and spins the
 * event loop until the controller has left its checking phase. Server, client and controller share
 * the fixture's fake clock, so time-outs and token lifetimes move only when a test advances it.
 * Server answers, logout flag and return route have to be set before the run starts.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/diagnostics/debug_log.h"
#include "signin_fixture.h"
#include "sso/kavelin_initial_location_capture.h"
#include "sso/kavelin_sso_callback_controller.h"
#include "sso/kavelin_sso_session_preparation.h"
#include "sso/kavelin_sso_url_text.h"

#include <QTest>
#include <QUrlQuery>

using namespace kavelin::sso;

namespace {

// Passed to requestsTo() as a prefix, so a count over it takes in the /exchange call beneath it.
const QString handoffPath = QStringLiteral("/functions/v1/norvane-sso-handoff");
using Phase = KavelinSsoCallbackController::Phase;

// Keeps a reference to the fixture and passes its clock on by address, so the fixture must be
// declared before the run and outlive it.
struct CallbackRun {
    SigninFixture &f;
    KavelinCaptureRef capture;
    std::unique_ptr<KavelinSsoCallbackController> controller;
    // Copied into the options by make(), so a test that wants another result has to set it before
    // make() or runToEnd().
    KavelinBootstrapResult bootstrap = KavelinBootstrapResult::supabaseReady();

    explicit CallbackRun(SigninFixture &fixture, KavelinCaptureRef c) : f(fixture), capture(std::move(c)) {}

    // Builds the controller without starting it, for tests that act while the check is still under
    // way. A second call replaces the earlier controller.
    KavelinSsoCallbackController &make() {
        KavelinSsoCallbackController::Options options;
        options.bootstrap = bootstrap;
        options.capture = capture;
        options.clock = &f.clock;
        controller = std::make_unique<KavelinSsoCallbackController>(options);
        return *controller;
    }
    // Starts and waits until the controller leaves the check.
    KavelinSsoCallbackController &runToEnd() {
        // A controller already built by make() is used as it is; otherwise one is built here.
        auto &c = controller ? *controller : make();
        c.start();
        // Any phase but checking ends the wait, confirming included, so callers still have to
        // compare the phase they expect.
        spinUntil([&c]() { return c.phase() != Phase::checking; });
        return c;
    }
};

// Gives a link with exactly the two parameters of a well-formed callback. Text appended to the
// result, such as "&access_token=x", becomes a third one.
QString linkWith(const QString &code, const QString &state) {
    return KavelinSsoContract::callbackText() + QStringLiteral("?") +
           sso_url::encodePairs({{QStringLiteral("code"), code}, {QStringLiteral("state"), state}});
}

// A flow started by this client and the central page's answer to it.
KavelinCaptureRef startedFlowCapture(SigninFixture &f, Json target = nullptr) {
    // startUri() also records the new flow, and the controller accepts the link without asking
    // because its state belongs to that flow. State and challenge are therefore read back from the
    // address, not made up.
    const QUrlQuery start(KavelinSsoContract::startUri());
    standin::SsoHandoffGrant grant;
    grant.email = f.agentEmail;
    grant.state = start.queryItemValue(QStringLiteral("state"));
    grant.codeChallenge = start.queryItemValue(QStringLiteral("code_challenge"));
    grant.returnTo = KavelinSsoContract::callbackText();
    // Null by default; the answer then names no target and the remembered route decides the
    // destination.
    grant.target = std::move(target);
    const QString code = standin::mintSsoHandoffCode(*f.server, grant);
    return KavelinInitialLocationCapture::parseNativeUri(linkWith(code, grant.state));
}

// Exactly the shortest accepted length, so left(23) falls one character below it.
const QString stateOf24 = QStringLiteral("abcdefghijklmnopqrstuvwx");

} // namespace

// Every test builds a fixture of its own, so a session, pending flow or return route from one data
// row cannot reach the next.
class SsoCallbackTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void linkLevelRefusals_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        const QString base = KavelinSsoContract::callbackText();
        const QString code = QString(40, QLatin1Char('c'));
        // Code and state are both good here, yet the link also has one parameter too many. The
        // expected text shows that the forbidden name is reported ahead of the wrong shape.
        QTest::newRow("forbidden token") << (linkWith(code, stateOf24) + QStringLiteral("&access_token=x"))
                                         << KavelinSsoCallbackController::unauthorisedDataText();
        QTest::newRow("malformed") << (base + QStringLiteral("?code=") + code) << KavelinSsoCallbackController::incompleteLinkText();
        QTest::newRow("sso error") << (base + QStringLiteral("?sso_error=login_required"))
                                   << KavelinSsoCallbackController::loginRequiredText();
        // This row and the next have the right two parameters, with one value too short. They show
        // the text of an expired hand-off, although the server is never asked.
        QTest::newRow("31-character code") << linkWith(QString(31, QLatin1Char('c')), stateOf24)
                                           << kavelinFriendlyExchangeError(QStringLiteral("expired_handoff"));
        QTest::newRow("23-character state") << linkWith(code, stateOf24.left(23))
                                            << kavelinFriendlyExchangeError(QStringLiteral("expired_handoff"));
    }
    void linkLevelRefusals() {
        QFETCH(QString, link);
        QFETCH(QString, message);
        SigninFixture f;
        CallbackRun run(f, KavelinInitialLocationCapture::parseNativeUri(link));
        auto &c = run.runToEnd();
        QCOMPARE(c.phase(), Phase::failed);
        QCOMPARE(c.message(), message);
        // The refusal comes before the exchange, so the code is not sent anywhere.
        QCOMPARE(f.requestsTo(handoffPath), 0);
        // A refusal drops the code and state too; a later controller on the same capture finds
        // nothing to use.
        QVERIFY(!run.capture->hasMaterial());
        QVERIFY(!f.signedIn());
    }

    // The full path without a target: the state matches the pending flow, so no confirmation is
    // asked, the session is stored and the remembered route becomes the destination.
    void ownFlowSignsInAndGoesToTheRememberedRoute() {
        SigninFixture f;
        // Set beforehand so that the check further down proves a successful sign-in clears it.
        KavelinSsoContract::markExplicitLogout();
        rememberSsoReturnRoute(QStringLiteral("/labels"));
        CallbackRun run(f, startedFlowCapture(f));
        auto &c = run.runToEnd();
        // Success leaves the checking text in place. Comparing the message before the phase makes
        // a failed run print its refusal text.
        QCOMPARE(c.message(), KavelinSsoCallbackController::checkingText());
        QCOMPARE(c.phase(), Phase::done);
        QCOMPARE(c.destination(), std::optional<QString>(QStringLiteral("/labels")));
        QVERIFY(f.signedIn());
        QVERIFY(!KavelinSsoContract::explicitLogout());
        QVERIFY(!consumeSsoReturnRoute());
        QVERIFY(!run.capture->hasMaterial());
        // The exchange carried the flow's proof key and nothing but its content type.
        const auto exchange = f.server->requestsTo(handoffPath + QStringLiteral("/exchange"));
        QCOMPARE(exchange.size(), 1);
        // code_verifier is the secret whose hash went out earlier as code_challenge; sending it
        // shows that the exchange comes from the client that started the flow.
        QVERIFY(!json::string(json::member(*exchange.first().json(), "code_verifier")).isEmpty());
        QVERIFY(exchange.first().header("apikey").isEmpty());
        QVERIFY(exchange.first().header("authorization").isEmpty());

        // The same capture cannot be used again.
        CallbackRun again(f, run.capture);
        // The first run consumed the material, so a new controller shows the same text as for a
        // malformed link.
        QCOMPARE(again.runToEnd().message(), KavelinSsoCallbackController::incompleteLinkText());
    }

    void targetsDecideTheDestination_data() {
        QTest::addColumn<QString>("targetJson");
        QTest::addColumn<QString>("destination");
        const QString ws = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
        const QString conv = QStringLiteral("c0a80001-0000-4000-8000-000000000001");
        QTest::newRow("workspace") << QStringLiteral(R"({"kind":"kavelin_workspace","workspace_id":"%1"})").arg(ws)
                                   << QStringLiteral("/chat?workspace_id=%1").arg(ws);
        QTest::newRow("conversation")
            << QStringLiteral(R"({"kind":"kavelin_conversation","workspace_id":"%1","conversation_id":"%2"})").arg(ws, conv)
            << QStringLiteral("/chat?workspace_id=%1&conversation_id=%2").arg(ws, conv);
    }
    void targetsDecideTheDestination() {
        QFETCH(QString, targetJson);
        QFETCH(QString, destination);
        SigninFixture f;
        // Remembered as well, so the target has to win over it; the last check shows the route is
        // used up even then.
        rememberSsoReturnRoute(QStringLiteral("/labels"));
        CallbackRun run(f, startedFlowCapture(f, *json::parse(targetJson.toUtf8())));
        auto &c = run.runToEnd();
        QCOMPARE(c.phase(), Phase::done);
        QCOMPARE(c.destination(), std::optional<QString>(destination));
        QVERIFY(!consumeSsoReturnRoute()); // gone although the target decided
    }

    void answersThatAreRefused_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString refused = kavelinFriendlyExchangeError(QStringLiteral("target_invalid"));
        // A bare member without outer braces: each row opens the object, ends its part with a
        // comma, splices this in and closes with '}'.
        const QString session = QStringLiteral(R"("session":{"refresh_token":"r","access_token":"a"})");
        QTest::newRow("no contract version")
            << (QStringLiteral(R"({"target_accepted":false,"target":null,)") + session + QLatin1Char('}')).toUtf8() << 200 << refused;
        // A refused target must still be present as an explicit null; leaving the key out fails
        // the whole answer.
        QTest::newRow("refused target without its key")
            << (QStringLiteral(R"({"contract_version":"norvane_sso_typed_target_v1","target_accepted":false,)") + session +
                QLatin1Char('}')).toUtf8()
            << 200 << refused;
        // The id is well formed apart from its letter case. It is refused, not lowered.
        QTest::newRow("upper-case conversation")
            << (QStringLiteral(R"({"contract_version":"norvane_sso_typed_target_v1","target_accepted":true,"target":{"kind":"kavelin_conversation","workspace_id":"7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001","conversation_id":"C0A80001-0000-4000-8000-000000000001"},)") +
                session + QLatin1Char('}')).toUtf8()
            << 200 << refused;
        QTest::newRow("extra key")
            << (QStringLiteral(R"({"contract_version":"norvane_sso_typed_target_v1","target_accepted":true,"target":{"kind":"kavelin_workspace","workspace_id":"7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001","x":1},)") +
                session + QLatin1Char('}')).toUtf8()
            << 200 << refused;
        // Version, target_accepted and the null target are in order, so the check gets as far as
        // the session. A refresh token of one blank counts as empty.
        QTest::newRow("empty refresh token")
            << QByteArray(R"({"contract_version":"norvane_sso_typed_target_v1","target_accepted":false,"target":null,"session":{"refresh_token":" ","access_token":"a"}})")
            << 200 << kavelinFriendlyExchangeError(QStringLiteral("session_invalid"));
        // The error code is trimmed and lowered before it is looked up, so " EXPIRED_HANDOFF "
        // gives the expired_handoff text.
        QTest::newRow("expired code written in capitals")
            << QByteArray(R"({"error":" EXPIRED_HANDOFF "})") << 400 << kavelinFriendlyExchangeError(QStringLiteral("expired_handoff"));
        // An array has no error member, and the text falls back to the one for target_invalid.
        QTest::newRow("failure without error") << QByteArray(R"([])") << 502 << refused;
    }
    void answersThatAreRefused() {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, message);
        SigninFixture f;
        f.server->onFunction(QStringLiteral("norvane-sso-handoff"), [answer, status](const standin::Request &) {
            return standin::Response::json(*json::parse(answer), status);
        });
        CallbackRun run(f, startedFlowCapture(f));
        auto &c = run.runToEnd();
        QCOMPARE(c.phase(), Phase::failed);
        QCOMPARE(c.message(), message);
        QVERIFY(!f.signedIn());
        // Exactly one request: a refused answer is not tried again.
        QCOMPARE(f.requestsTo(handoffPath), 1);
    }

    void sessionLifetime_data() {
        QTest::addColumn<int>("lifetimeSeconds");
        QTest::addColumn<bool>("accepted");
        // A token must live for more than 60 seconds: 120 passes, 60 is already too short.
        QTest::newRow("outlives a minute") << 120 << true;
        QTest::newRow("exactly a minute") << 60 << false;
        QTest::newRow("less") << 30 << false;
    }
    void sessionLifetime() {
        QFETCH(int, lifetimeSeconds);
        QFETCH(bool, accepted);
        SigninFixture f;
        f.server->setAccessTokenLifetime(lifetimeSeconds);
        CallbackRun run(f, startedFlowCapture(f));
        auto &c = run.runToEnd();
        QCOMPARE(c.phase(), accepted ? Phase::done : Phase::failed);
        QCOMPARE(f.signedIn(), accepted);
        if (!accepted) QCOMPARE(c.message(), kavelinFriendlyExchangeError(QStringLiteral("session_invalid")));
    }

    void freshnessIsStrictlyMoreThanAMinute() {
        SigninFixture f;
        KavelinSsoSessionPreparation preparation(QStringLiteral("k"), QUrl(f.server->url()), f.clock);
        // Builds the three dot-separated parts of a JWT with exp in the middle one, base64url
        // without padding. The last part is no real signature, so the accepted case also shows
        // that this check does not verify one.
        const auto tokenExpiring = [&f](qint64 secondsAhead) {
            // exp counts whole seconds while the clock gives microseconds. At 5,900,000
            // microseconds an argument of 61 yields 5 + 61 = 66.
            const qint64 exp = f.clock.now().micros() / 1000000 + secondsAhead;
            const QByteArray claims = QByteArray(R"({"exp":)") + QByteArray::number(exp) + '}';
            return QStringLiteral("e30.") + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) + QStringLiteral(".sig");
        };
        supabase::Session session;
        session.refreshToken = QStringLiteral("r");
        session.accessToken = tokenExpiring(61);
        // Returning normally is the pass; an exception here would fail the test.
        preparation.requireFreshSession(session);
        session.accessToken = tokenExpiring(60);
        QVERIFY_THROWS_EXCEPTION(KavelinSsoExchangeException, preparation.requireFreshSession(session));
        session.accessToken = QStringLiteral("not-a-token");
        QVERIFY_THROWS_EXCEPTION(KavelinSsoExchangeException, preparation.requireFreshSession(session));
    }

    void twentySecondTimeOuts_data() {
        QTest::addColumn<bool>("holdExchange");
        QTest::newRow("exchange") << true;
        QTest::newRow("user check") << false;
    }
    // The chosen request is left unanswered, so only the fake clock can end the check: still
    // checking after 19 seconds, too slow at 20.
    void twentySecondTimeOuts() {
        QFETCH(bool, holdExchange);
        SigninFixture f;
        if (holdExchange)
            f.server->onFunction(QStringLiteral("norvane-sso-handoff"), [](const standin::Request &) { return standin::Response::held(); });
        else
            f.server->onRoute("GET", QStringLiteral("/auth/v1/user"), [](const standin::Request &) { return standin::Response::held(); });
        CallbackRun run(f, startedFlowCapture(f));
        auto &c = run.make();
        c.start();
        const QString held = holdExchange ? handoffPath : QStringLiteral("/auth/v1/user");
        // The clock may move only once the request has arrived; advancing earlier could use up the
        // seconds before the controller is waiting on it.
        QVERIFY(spinUntil([&]() { return f.requestsTo(held) == 1; }));
        f.clock.advance(seconds(19));
        // Gives a timer that is due too early the chance to fire before the phase is compared.
        QCoreApplication::processEvents();
        QCOMPARE(c.phase(), Phase::checking);
        f.clock.advance(seconds(1));
        QVERIFY(spinUntil([&c]() { return c.phase() != Phase::checking; }));
        QCOMPARE(c.message(), KavelinSsoCallbackController::tooSlowText());
        QVERIFY(!f.signedIn());
    }

    // The waiting flow makes the difference: a state of the same form leads to a question in
    // aHandOffAsksBeforeSigningIn, where no flow was started.
    void aStateThisClientDidNotIssueIsRefused() {
        SigninFixture f;
        KavelinSsoContract::startUri(); // a flow of ours is waiting
        standin::SsoHandoffGrant grant;
        grant.state = QString(30, QLatin1Char('s'));
        const QString code = standin::mintSsoHandoffCode(*f.server, grant);
        CallbackRun run(f, KavelinInitialLocationCapture::parseNativeUri(linkWith(code, grant.state)));
        auto &c = run.runToEnd();
        QCOMPARE(c.message(), KavelinSsoCallbackController::incompleteLinkText());
        QCOMPARE(f.requestsTo(handoffPath), 0);
    }

    // Without a flow of its own the client makes the exchange, names the account and holds the
    // session back until confirm().
    void aHandOffAsksBeforeSigningIn() {
        SigninFixture f;
        standin::SsoHandoffGrant grant;
        grant.email = f.agentEmail;
        grant.state = QString(30, QLatin1Char('s'));
        CallbackRun run(f, KavelinInitialLocationCapture::parseNativeUri(
                               linkWith(standin::mintSsoHandoffCode(*f.server, grant), grant.state)));
        auto &c = run.runToEnd();
        QCOMPARE(c.phase(), Phase::confirming);
        QCOMPARE(c.pendingAccount(), f.agentEmail);
        QVERIFY(!f.signedIn());
        c.confirm();
        QVERIFY(spinUntil([&c]() { return c.phase() == Phase::done; }));
        QVERIFY(f.signedIn());

        // Cancelling keeps what was there.
        CallbackRun second(f, KavelinInitialLocationCapture::parseNativeUri(
                                  linkWith(standin::mintSsoHandoffCode(*f.server, grant), grant.state)));
        const QString before = f.auth().currentSession()->accessToken;
        auto &d = second.runToEnd();
        QCOMPARE(d.phase(), Phase::confirming);
        // The message is compared straight away, so cancel() has to take effect before it returns.
        d.cancel();
        QCOMPARE(d.message(), KavelinSsoCallbackController::cancelledText());
        QCOMPARE(f.auth().currentSession()->accessToken, before);
    }

    void notReadyBackendSendsNothing() {
        SigninFixture f;
        CallbackRun run(f, startedFlowCapture(f));
        // Has to come before runToEnd(), which builds the controller from this value.
        run.bootstrap = KavelinBootstrapResult::initFailed();
        QCOMPARE(run.runToEnd().message(), KavelinSsoCallbackController::unavailableText());
        QCOMPARE(f.requestsTo(handoffPath), 0);
    }

    void leavingThePageInstallsNothing() {
        SigninFixture f;
        // Holding the user check stops the run after the exchange has been answered but before the
        // session is installed.
        f.server->onRoute("GET", QStringLiteral("/auth/v1/user"), [](const standin::Request &) { return standin::Response::held(); });
        CallbackRun run(f, startedFlowCapture(f));
        run.make().start();
        QVERIFY(spinUntil([&]() { return f.requestsTo(QStringLiteral("/auth/v1/user")) == 1; }));
        // Destroying the controller stands for leaving the page while the request is still open.
        run.controller.reset();
        // 25 seconds goes past the 20-second limit, so a timer left behind would fire now, with
        // its controller gone.
        f.clock.advance(seconds(25));
        QCoreApplication::processEvents();
        QVERIFY(!f.signedIn());
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp and not in a
// header.
KAVELIN_TEST(SsoCallbackTest)
#include "sso_callback_test.moc"
