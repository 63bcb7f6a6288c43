/*
 * Pins the sign-on rules that can be checked without a server: start addresses, state and id
 * formats, which links count as a callback, and which routes may be returned to. Where a rule has
 * many cases, a _data slot lists inputs with expected results and the slot of the same name runs
 * once per row. The functions under test are static but share the logout flag, the started flows
 * and the return route, which is why each run gets a fresh composition root. Reading is often
 * destructive: taking a flow, consuming material or consuming a route leaves nothing for a second
 * caller.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "sso/kavelin_initial_location_capture.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"

#include <QTest>
#include <QUrlQuery>
#include <QVariant>
#include <optional>

using namespace kavelin::sso;

namespace {

// The tail is appended as it stands, without encoding, so that rows can carry broken escapes and
// raw fragments.
QString callbackLink(const QString &tail) {
    return KavelinSsoContract::callbackText() + tail;
}

// Distinctive text, so that the search in materialIsTakenOnceAndNeverPrinted cannot match it by
// chance.
QString validCode() {
    return QStringLiteral("c0de-0123456789abcdef0123456789abcdef");
}

// 30 characters, well inside the 24 to 180 that stateRules allows.
QString validState() {
    return QStringLiteral("st4te-0123456789abcdefghijklmn");
}

// Walks through the first 60 characters of the alphabet and starts again, so index 60 repeats
// index 0. The alphabet must hold at least 60 characters for at() to stay in range.
QString fromAlphabet(int length) {
    QString text;
    for (int i = 0; i < length; ++i) text.append(KavelinSsoContract::stateAlphabet().at(i % 60));
    return text;
}

} // namespace

// Each case on a composition root of its own: no logout flag, started flow or return route left.
class SsoContractTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;

private slots:
    // Qt Test calls init() and cleanup() around each test and each data row, but runs a _data slot
    // before init(); code in a _data slot therefore has no root to rely on. The system clock will
    // do, as no test here moves time.
    void init() { _root.emplace(Clock::system(), TestServices::Plugins::none); }
    void cleanup() { _root.reset(); }

    void startAddressFollowsTheLogoutFlagAndStartsAFlow() {
        // Building the address also starts a flow; the checks further down take that flow out
        // again by its state.
        const QUrl first = KavelinSsoContract::startUri();
        QCOMPARE(first.path(), QStringLiteral("/sso/start"));
        QCOMPARE(first.host(), KavelinSsoContract::authStartBase().host());
        const QUrlQuery query(first);
        QCOMPARE(query.queryItemValue(QStringLiteral("app")), QStringLiteral("kavelin"));
        // return_to is itself an address, escaped inside the query, so it has to be fully decoded
        // before it can be compared.
        QCOMPARE(query.queryItemValue(QStringLiteral("return_to"), QUrl::FullyDecoded), KavelinSsoContract::callbackText());
        QVERIFY(!query.hasQueryItem(QStringLiteral("prompt")));
        // The state and proof key of this client's own flow go along and are remembered.
        const QString state = query.queryItemValue(QStringLiteral("state"));
        QVERIFY(KavelinSsoContract::isValidState(state));
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(KavelinSsoStartedFlows::anyPending());
        // take() removes the flow it returns. The second call with the same state must find
        // nothing, which keeps a callback from being accepted twice.
        const auto flow = KavelinSsoStartedFlows::take(state);
        QVERIFY(flow);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")), flow->codeChallenge);
        QVERIFY(!KavelinSsoStartedFlows::take(state));

        KavelinSsoContract::markExplicitLogout();
        // With the flag set the address leads to the login page, not to /sso/start.
        QCOMPARE(KavelinSsoContract::startUri().path(), QStringLiteral("/login"));
        // Cleared first, so that the next address shows the effect of the silent argument without
        // the flag.
        KavelinSsoContract::clearExplicitLogout();
        const QUrl silent = KavelinSsoContract::startUri(true);
        QCOMPARE(silent.path(), QStringLiteral("/sso/start"));
        QVERIFY(silent.toString(QUrl::FullyEncoded).endsWith(QStringLiteral("&prompt=none")));

        const QUrl reset = KavelinSsoContract::passwordActionUri(true);
        QCOMPARE(reset.path(), QStringLiteral("/login"));
        QVERIFY(reset.query(QUrl::FullyEncoded).endsWith(QStringLiteral("auth_action=reset_password")));
        QVERIFY(KavelinSsoContract::passwordActionUri(false).query().endsWith(QStringLiteral("auth_action=create_password")));
    }

    void safeNextPath_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // An accepted path comes back trimmed with its query kept; a refused one comes back as an
        // empty string, as in the rows below.
        QTest::newRow("trimmed with query") << "  /chat?workspace_id=w  " << "/chat?workspace_id=w";
        QTest::newRow("no leading slash") << "chat" << "";
        QTest::newRow("absolute") << "https://evil.example/chat" << "";
        // A browser reads a leading "//" as the start of a host name, so this would leave the app
        // although it begins with a slash.
        QTest::newRow("two slashes") << "//evil.example/chat" << "";
        QTest::newRow("hash") << "/chat#x" << "";
        // Parameter names are compared without regard to case, and one forbidden name rejects the
        // whole path.
        QTest::newRow("token in query, any case") << "/chat?Access_Token=1" << "";
        QTest::newRow("empty") << "   " << "";
    }
    void safeNextPath() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(KavelinSsoContract::safeNextPath(text), expected);
    }

    void forbiddenTokenParameters_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("forbidden");
        // Fragments are searched in two forms: as plain pairs, and as a route with a query of its
        // own, as in the next row.
        QTest::newRow("fragment pairs") << "https://a.example/x#a=1&access_token=2" << true;
        QTest::newRow("fragment route") << "https://a.example/x#/chat?jwt=abc" << true;
        // Names are matched whole: "tokenized" contains "token" but is allowed.
        QTest::newRow("tokenized is a whole other name") << "https://a.example/x?tokenized=1" << false;
        QTest::newRow("session in query") << "https://a.example/x?SESSION=1" << true;
        QTest::newRow("nothing") << "https://a.example/x?a=1" << false;
    }
    void forbiddenTokenParameters() {
        QFETCH(QString, uri);
        QFETCH(bool, forbidden);
        QCOMPARE(KavelinSsoContract::hasForbiddenTokenParameters(QUrl(uri)), forbidden);
    }

    // A random state that happened to spell a refused word ("jwt") failed its own callback about
    // once in a thousand flows; enough draws make that fault show every time.
    void everyStartedStatePassesTheCallbackCheck() {
        // At about one bad state in a thousand, 20,000 draws would turn up around 20 of them.
        for (int i = 0; i < 20000; ++i) {
            const QString state = KavelinSsoStartedFlows::begin().state;
            if (!KavelinSsoContract::isValidState(state)) QFAIL(qPrintable(state));
        }
        // Drops the flows the loop left pending.
        KavelinSsoStartedFlows::clear();
    }

    void stateRules_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("valid");
        // The length rows sit on both sides of each limit: 24 and 180 pass, 23 and 181 do not.
        QTest::newRow("23") << fromAlphabet(23) << false;
        QTest::newRow("24") << fromAlphabet(24) << true;
        QTest::newRow("180") << fromAlphabet(180) << true;
        QTest::newRow("181") << fromAlphabet(181) << false;
        // The blank is not trimmed away; the state has to be exact as given.
        QTest::newRow("leading space") << (QStringLiteral(" ") + fromAlphabet(30)) << false;
        QTest::newRow("outside the alphabet") << (fromAlphabet(30) + QStringLiteral("!")) << false;
        // 24 + 7 = 31 characters is an allowed length, so the refusal comes from the word itself,
        // which counts in any mix of case and, as the next row shows, at the start too.
        QTest::newRow("session inside") << (fromAlphabet(24) + QStringLiteral("SeSsIoN")) << false;
        QTest::newRow("token inside") << (QStringLiteral("TOKEN") + fromAlphabet(24)) << false;
    }
    void stateRules() {
        QFETCH(QString, state);
        QFETCH(bool, valid);
        QCOMPARE(KavelinSsoContract::isValidState(state), valid);
    }

    void randomStateAndUuids() {
        for (int i = 0; i < 50; ++i) {
            const QString state = KavelinSsoContract::randomState();
            // 16 is below the 24 that isValidState() asks for, so one draw alone would not pass as
            // a callback state.
            QCOMPARE(state.size(), 16);
            for (const QChar c : state) QVERIFY(KavelinSsoContract::stateAlphabet().contains(c));
        }
        const QString lower = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
        // The two contracts differ on ids. This one takes only a string that is already lower case
        // and has no blanks; the other, checked below, trims and lowers its input first.
        QCOMPARE(KavelinSsoContract::normalizeUuid(QVariant(lower)), std::optional<QString>(lower));
        QVERIFY(!KavelinSsoContract::normalizeUuid(QVariant(42)));
        QVERIFY(!KavelinSsoContract::normalizeUuid(QVariant(lower.toUpper())));
        QVERIFY(!KavelinSsoContract::normalizeUuid(QVariant(lower + QLatin1Char(' '))));
        QCOMPARE(KavelinTovardineSsoContract::normalizeUuid(QStringLiteral("  ") + lower.toUpper()), lower);
        QVERIFY(KavelinTovardineSsoContract::isUuid(lower.toUpper()));
        // The conversation is the first argument, but the workspace comes first in the route.
        QCOMPARE(KavelinSsoContract::conversationRoute(QStringLiteral("c"), QStringLiteral("w")),
                 QStringLiteral("/chat?workspace_id=w&conversation_id=c"));
        // A blank in an id is written as '+', the form encoding of a query value.
        QCOMPARE(KavelinSsoContract::workspaceRoute(QStringLiteral("w 1")), QStringLiteral("/chat?workspace_id=w+1"));
    }

    void allowedRedirect_data() {
        QTest::addColumn<QString>("tail");
        QTest::addColumn<bool>("allowed");
        // The expected state is "S" in all rows. Only the exact path with one code and one
        // matching state passes; each row below breaks one of these points.
        QTest::newRow("good") << "/auth/sso/callback?code=abc&state=S" << true;
        QTest::newRow("third parameter") << "/auth/sso/callback?code=abc&state=S&x=1" << false;
        QTest::newRow("repeated code") << "/auth/sso/callback?code=abc&code=abd&state=S" << false;
        // %20 decodes to a blank, and a code with a blank in front is refused, not trimmed.
        QTest::newRow("code with spaces") << "/auth/sso/callback?code=%20abc&state=S" << false;
        QTest::newRow("state differs") << "/auth/sso/callback?code=abc&state=T" << false;
        QTest::newRow("fragment") << "/auth/sso/callback?code=abc&state=S#f" << false;
        QTest::newRow("trailing slash") << "/auth/sso/callback/?code=abc&state=S" << false;
    }
    void allowedRedirect() {
        QFETCH(QString, tail);
        QFETCH(bool, allowed);
        // Leaves the origin without its path, so that a row's tail or a port can be appended
        // directly.
        const QString origin = KavelinTovardineSsoContract::callbackBase().toString(QUrl::RemovePath);
        QCOMPARE(KavelinTovardineSsoContract::isAllowedRedirect(QUrl(origin + tail), QStringLiteral("S")), allowed);
        // Port and host do not depend on the row; both checks use an otherwise good link, so only
        // the changed origin can cause the refusal.
        QVERIFY(!KavelinTovardineSsoContract::isAllowedRedirect(
            QUrl(origin + QStringLiteral(":8443/auth/sso/callback?code=abc&state=S")), QStringLiteral("S")));
        QVERIFY(!KavelinTovardineSsoContract::isAllowedRedirect(
            QUrl(QStringLiteral("https://other.example/auth/sso/callback?code=abc&state=S")), QStringLiteral("S")));
    }

    // link tail after the web-app origin, or a whole link when it starts with a scheme.
    void capture_data() {
        // detected tells whether the address is the callback at all, material whether its code and
        // state were kept. True with false is a callback link with unusable contents; false with
        // false belongs to some other page.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<bool>("material");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("forbidden");
        const QString host = KavelinSsoContract::callbackBase().host();
        const QString good = QStringLiteral("?code=") + validCode() + QStringLiteral("&state=") + validState();
        QTest::newRow("well formed") << callbackLink(good) << true << true << "" << false;
        QTest::newRow("http") << (QStringLiteral("http://") + host + QStringLiteral("/auth/sso/callback") + good) << false << false << "" << false;
        QTest::newRow("other host") << (QStringLiteral("https://evil.example/auth/sso/callback") + good) << false << false << "" << false;
        QTest::newRow("port 8443") << (QStringLiteral("https://") + host + QStringLiteral(":8443/auth/sso/callback") + good) << false << false << "" << false;
        // 443 is the default port of https, so naming it does not change the origin, unlike 8443
        // above.
        QTest::newRow("port 443 counts as none") << (QStringLiteral("https://") + host + QStringLiteral(":443/auth/sso/callback") + good) << true << true << "" << false;
        QTest::newRow("user information") << (QStringLiteral("https://u@") + host + QStringLiteral("/auth/sso/callback") + good) << false << false << "" << false;
        QTest::newRow("extra parameter") << callbackLink(good + QStringLiteral("&x=1")) << true << false << "" << false;
        QTest::newRow("repeated code") << callbackLink(good + QStringLiteral("&code=2")) << true << false << "" << false;
        QTest::newRow("upper-case name") << callbackLink(QStringLiteral("?Code=") + validCode() + QStringLiteral("&state=") + validState()) << true << false << "" << false;
        // '+' decodes to a blank, so the code starts with one and is refused.
        QTest::newRow("code with a space") << callbackLink(QStringLiteral("?code=+") + validCode() + QStringLiteral("&state=") + validState()) << true << false << "" << false;
        QTest::newRow("empty state") << callbackLink(QStringLiteral("?code=") + validCode() + QStringLiteral("&state=")) << true << false << "" << false;
        QTest::newRow("sso error") << callbackLink(QStringLiteral("?sso_error=login_required")) << true << false << "login_required" << false;
        // Only login_required is passed on as an error; another value leaves the link a callback
        // without material or error.
        QTest::newRow("sso error other value") << callbackLink(QStringLiteral("?sso_error=denied")) << true << false << "" << false;
        QTest::newRow("sso error with another") << callbackLink(QStringLiteral("?sso_error=login_required&x=1")) << true << false << "" << false;
        // Two possible sources for the parameters make the link ambiguous, so neither is used,
        // although the query alone would be good.
        QTest::newRow("query and fragment") << callbackLink(good + QStringLiteral("#/auth/sso/callback?x=1")) << true << false << "" << false;
        // With no callback in the path itself, a route in the fragment is accepted as the
        // callback.
        QTest::newRow("fragment route under another path") << (KavelinSsoContract::callbackBase().toString(QUrl::RemovePath) + QStringLiteral("/#/auth/sso/callback") + good) << true << true << "" << false;
        QTest::newRow("non-route fragment") << callbackLink(QStringLiteral("#access_token=abc")) << true << false << "" << false;
        QTest::newRow("token in query") << callbackLink(good + QStringLiteral("&access_token=abc")) << true << false << "" << true;
        // "zz" is not hexadecimal, so the escape cannot be decoded and the link yields no
        // material.
        QTest::newRow("malformed escape") << callbackLink(QStringLiteral("?code=%zz") + validCode() + QStringLiteral("&state=") + validState()) << true << false << "" << false;
        // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the decoded bytes
        // are not valid text.
        QTest::newRow("invalid utf-8") << callbackLink(QStringLiteral("?code=%C3%28") + validCode() + QStringLiteral("&state=") + validState()) << true << false << "" << false;
        QTest::newRow("trailing slash") << callbackLink(QStringLiteral("/") + good) << false << false << "" << false;
    }
    void capture() {
        QFETCH(QString, link);
        QFETCH(bool, detected);
        QFETCH(bool, material);
        QFETCH(QString, error);
        QFETCH(bool, forbidden);
        const auto capture = KavelinInitialLocationCapture::parseNativeUri(link);
        QCOMPARE(capture->callbackPathDetected, detected);
        QCOMPARE(capture->hasMaterial(), material);
        // A missing error is compared as an empty string, which is what the rows without an error
        // expect.
        QCOMPARE(capture->ssoError.value_or(QString()), error);
        QCOMPARE(capture->forbiddenTokenPresent, forbidden);
        // The link came from the system and not from a browser's address bar, so no row reports
        // scrubbing.
        QVERIFY(!capture->browserUrlScrubbed);
    }

    void materialIsTakenOnceAndNeverPrinted() {
        const auto capture = KavelinInitialLocationCapture::parseNativeUri(
            callbackLink(QStringLiteral("?code=") + validCode() + QStringLiteral("&state=") + validState()));
        QVERIFY(capture->codePresentBeforeScrub && capture->statePresentBeforeScrub);
        // Hands over the code and state once; the next call returns nothing, and the material then
        // reports the rejected replay.
        auto first = capture->consumeMaterial();
        QVERIFY(first);
        QCOMPARE(first->code(), validCode());
        QCOMPARE(first->state(), validState());
        QVERIFY(!capture->consumeMaterial());
        QVERIFY(capture->material()->replayRejected());
        // Joined so that one search covers the capture, its material and the consumed copy, taken
        // while that copy still holds its values.
        const QString texts = capture->toString() + capture->material()->toString() + first->toString();
        QVERIFY(!texts.contains(validCode()) && !texts.contains(validState()));
        // Compared word for word, so a change to the printed fields has to be made here too. The
        // text consists of flags alone.
        QCOMPARE(capture->toString(), QStringLiteral("KavelinInitialLocationCapture(callbackPathDetected=true, "
                                                     "codePresentBeforeScrub=true, statePresentBeforeScrub=true, "
                                                     "forbiddenTokenPresent=false, browserUrlScrubbed=false)"));
        // Clearing the consumed copy empties its values but leaves the object usable, and its text
        // then says it is cleared.
        first->clear();
        QCOMPARE(first->code(), QString());
        QCOMPARE(first->toString(), QStringLiteral("KavelinConsumedSsoMaterial(isCleared=true)"));
        capture->clearMaterial();
        QVERIFY(!capture->hasMaterial());
    }

    void returnRoute_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("accepted");
        const QString ws = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
        QTest::newRow("chat with a workspace") << (QStringLiteral("/chat?workspace_id=") + ws) << true;
        // Return routes need lower-case ids, just as normalizeUuid() of the same contract does.
        QTest::newRow("upper-case uuid") << (QStringLiteral("/chat?workspace_id=") + ws.toUpper()) << false;
        QTest::newRow("repeated") << (QStringLiteral("/chat?workspace_id=") + ws + QStringLiteral("&workspace_id=") + ws) << false;
        QTest::newRow("third name") << (QStringLiteral("/chat?workspace_id=") + ws + QStringLiteral("&x=") + ws) << false;
        // The doubled backslash in the source is a single one in the route.
        QTest::newRow("backslash") << (QStringLiteral("/chat?workspace_id=") + ws + QStringLiteral("\\")) << false;
        QTest::newRow("path outside the list") << QStringLiteral("/admin") << false;
        // Returning here after a sign-in would open the callback again without a code or state.
        QTest::newRow("callback path") << QStringLiteral("/auth/sso/callback") << false;
        // One slash and 2048 letters make 2049 characters.
        QTest::newRow("2049 characters") << (QStringLiteral("/") + QString(2048, QLatin1Char('a'))) << false;
    }
    void returnRoute() {
        QFETCH(QString, route);
        QFETCH(bool, accepted);
        // Only acceptance is compared; the cleaned route that sanitize() returns is not looked at
        // here.
        QCOMPARE(bool(KavelinSsoReturnRoute::sanitize(route)), accepted);
    }

    // A refused route does not overwrite the one remembered before it, and consuming returns the
    // route once and then forgets it.
    void returnRouteMemory() {
        rememberSsoReturnRoute(QStringLiteral("/labels"));
        rememberSsoReturnRoute(QStringLiteral("/auth/sso/callback"));
        QCOMPARE(consumeSsoReturnRoute(), std::optional<QString>(QStringLiteral("/labels")));
        QCOMPARE(consumeSsoReturnRoute(), std::nullopt);
    }
};

KAVELIN_TEST(SsoContractTest)
#include "sso_contract_test.moc"
