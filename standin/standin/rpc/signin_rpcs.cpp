/*
 * Plays the sign-on endpoints of the local server: one-time hand-off codes, the e-mail code
 * request and a mailbox to read that code back. A code is made by the central sign-on page, by the
 * create call or directly by a test, and each stores a grant with an expiry in the state kept for
 * that server. The exchange call takes the code out, holds the request against the grant and only
 * then has the auth service issue a session. Handlers and minting share that one state, so a code
 * from any of the three sources can be redeemed through the same exchange route.
 */
#include "standin/rpc/signin_rpcs.h"

#include "standin/auth_service.h"
#include "standin/standin_server.h"

#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"

#include <QCryptographicHash>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

namespace standin {
namespace {

// The expiry is an absolute time in microseconds on the server's clock, fixed when the code is
// made. Changing the grant's lifetime afterwards has no effect on a code already stored.
struct HandoffCode {
    SsoHandoffGrant grant;
    qint64 expiresAtMicros = 0;
};

// Keyed by the code text. An entry leaves the table when exchange is called with its code, whether
// that call succeeds or not.
struct SigninStandinState {
    QHash<QString, HandoffCode> codes;
};

// Keyed by the server's address, so several servers in one process keep separate codes. A
// function-local static is built on first use, which avoids depending on the initialisation order
// of other globals.
QHash<const StandinServer *, std::shared_ptr<SigninStandinState>> &signinStates() {
    static QHash<const StandinServer *, std::shared_ptr<SigninStandinState>> states;
    return states;
}

// Finds the state or creates it on first use, so minting a code and installing the handlers work
// in either order and see the same table. The clean-up is connected only on creation, hence once
// per server. It drops the entry when the server is destroyed; otherwise a later server at the
// same address would inherit the old codes. The pointer serves as a key there and is not
// dereferenced.
std::shared_ptr<SigninStandinState> signinStateOf(StandinServer &server) {
    auto &states = signinStates();
    auto found = states.find(&server);
    if (found != states.end()) return found.value();
    auto state = std::make_shared<SigninStandinState>();
    states.insert(&server, state);
    const StandinServer *key = &server;
    QObject::connect(&server, &QObject::destroyed, [key]() { signinStates().remove(key); });
    return state;
}

// 32 random bytes, filled as eight 32-bit words, become 43 characters of unpadded base64url. That
// alphabet needs no escaping in a query string. The same text also serves as the verifier in
// mintSession.
QString randomHandoffCode() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Response handoffError(const char *code, int status = 400) {
    return Response::json(Json{{"error", code}}, status);
}

// A fresh session of `email` through the server's own sign-on flow (authorize, then the code
// grant), so it is a real session of the auth service that refreshes and logs out.
std::optional<Json> mintSession(StandinServer &server, const QString &email) {
    // Must come before the authorize call, which takes no user from the request. With an empty
    // e-mail the server's current choice of user stays as it is.
    if (!email.isEmpty()) server.setAuthorizeUser(email);
    const QString verifier = randomHandoffCode();
    Request authorize;
    authorize.method = "GET";
    authorize.path = QStringLiteral("/auth/v1/authorize");
    authorize.query.addQueryItem(QStringLiteral("provider"), QStringLiteral("norvane"));
    // With the "plain" method the challenge is the verifier itself, so the same string is sent
    // again as code_verifier in the token request below and no hash is needed.
    authorize.query.addQueryItem(QStringLiteral("code_challenge"), verifier);
    authorize.query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("plain"));
    authorize.query.addQueryItem(QStringLiteral("redirect_to"), QStringLiteral("http://127.0.0.1/"));
    const Response redirect = server.auth().handle(authorize, QStringLiteral("authorize"));
    // The authorize step answers with a redirect, and the code is read from the query of its
    // location header. A refusal carries no code, which ends here as nullopt and reaches the
    // exchange caller as "session_unavailable".
    const QString code = QUrlQuery(QUrl(QString::fromUtf8(redirect.headers.value("location"))))
                             .queryItemValue(QStringLiteral("code"));
    if (code.isEmpty()) return std::nullopt;
    Request grant;
    grant.method = "POST";
    grant.path = QStringLiteral("/auth/v1/token");
    grant.query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("pkce"));
    grant.body = json::dump(Json{{"auth_code", code.toStdString()}, {"code_verifier", verifier.toStdString()}});
    const Response answer = server.auth().handle(grant, QStringLiteral("token"));
    if (answer.status != 200) return std::nullopt;
    return json::parse(answer.body);
}

// Checks run in a fixed order and the first failure names the error: code, expiry, app, return_to,
// state, verifier. An unknown code and an expired one give the same "expired_handoff". The session
// is minted last, so a failed check never creates one.
Response exchange(StandinServer &server, SigninStandinState &state, const Request &request) {
    if (request.method != "POST") return handoffError("method_not_allowed", 405);
    const auto body = request.json();
    if (!body || !body->is_object()) return handoffError("invalid_request");
    const QString code = json::string(json::member(*body, "code"));
    const auto found = state.codes.find(code);
    if (code.isEmpty() || found == state.codes.end()) return handoffError("expired_handoff");
    // Copied, because erasing the entry on the next line invalidates the iterator and the grant is
    // still needed for all the checks that follow.
    const HandoffCode issued = found.value();
    state.codes.erase(found); // a code works once, whatever the outcome
    // The end of the lifetime is exclusive: a code made at second 100 with a lifetime of 60
    // seconds works at 159 and is refused at exactly 160.
    if (issued.expiresAtMicros <= server.clock().now().micros()) return handoffError("expired_handoff");
    if (json::string(json::member(*body, "app")) != issued.grant.app) return handoffError("app_mismatch");
    // A grant without a return_to skips this check. Otherwise the texts must be equal character
    // for character; for codes made by the handlers here, the stored side is the form
    // QUrl::toString gives.
    if (!issued.grant.returnTo.isEmpty() && json::string(json::member(*body, "return_to")) != issued.grant.returnTo)
        return handoffError("return_to_mismatch");
    if (json::string(json::member(*body, "state")) != issued.grant.state) return handoffError("state_mismatch");
    // The PKCE check applies when the grant carries a challenge. The SHA-256 of the verifier, as
    // unpadded base64url, must equal the stored challenge; with padding left on, the 43 characters
    // would become 44 and never match.
    if (!issued.grant.codeChallenge.isEmpty()) {
        const QByteArray verifier = json::string(json::member(*body, "code_verifier")).toUtf8();
        const QString computed = QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (verifier.isEmpty() || computed != issued.grant.codeChallenge) return handoffError("verifier_mismatch");
    }
    const auto session = mintSession(server, issued.grant.email);
    if (!session) return handoffError("session_unavailable", 500);
    const bool hasTarget = !issued.grant.target.is_null();
    return Response::json(Json{{"contract_version", "norvane_sso_typed_target_v1"},
                               {"target_accepted", hasTarget},
                               {"target", issued.grant.target},
                               {"session", Json{{"access_token", json::member(*session, "access_token")},
                                                {"refresh_token", json::member(*session, "refresh_token")},
                                                {"expires_in", json::member(*session, "expires_in")},
                                                {"token_type", "bearer"}}}});
}

// Gives an empty string for a cell that is null or not text, so callers must rule out empty values
// before treating two of them as equal.
QString handoffRowText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_string() ? json::string(value) : QString();
}

// Whether the caller of `claims` is an active agent of `workspaceId` (by user id or e-mail).
bool callerWorksIn(const StandinServer &server, const Json &claims, const QString &workspaceId) {
    // The workspace id must arrive trimmed and in lower case, as createHandoff passes it, since
    // only the row's side is normalised in the loop.
    const QString userId = json::string(json::member(claims, "sub"));
    const QString email = json::string(json::member(claims, "email")).trimmed().toLower();
    const Json agents = server.tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
    if (!agents.is_array()) return false;
    for (const Json &agent : agents) {
        // Only an explicit false excludes a row; an agent whose row has no "active" value still
        // counts.
        if (json::member(agent, "active") == Json(false)) continue;
        if (handoffRowText(agent, "workspace_id").trimmed().toLower() != workspaceId) continue;
        // The emptiness tests keep a token without a user id or e-mail from matching a row where
        // that cell is null, as both would read as empty strings. User ids are compared exactly,
        // e-mails without regard to case.
        if ((!userId.isEmpty() && handoffRowText(agent, "user_id") == userId) ||
            (!email.isEmpty() && handoffRowText(agent, "email").trimmed().toLower() == email))
            return true;
    }
    return false;
}

// A source application's sign-on into the follow-up product for its own signed-in user: a
// targeted one only on a workspace the caller works in (the target echoed), an untargeted one
// answered with `ok`, `target_accepted` false and a null target; either way a one-time code on
// `return_to` with the state sent.
Response createHandoff(StandinServer &server, SigninStandinState &state, const Request &request) {
    if (request.method != "POST") return handoffError("method_not_allowed", 405);
    Json claims;
    // Fills the claims used below for the grant's e-mail and the workspace check. It comes before
    // the body is parsed, so a bad session gets 401 even when the body is malformed too.
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return handoffError("invalid_session", 401);
    const auto body = request.json();
    if (!body || !body->is_object()) return handoffError("invalid_request");
    if (json::string(json::member(*body, "app")) != QStringLiteral("tovardine")) return handoffError("app_not_allowed");
    const QUrl returnTo(json::string(json::member(*body, "return_to")), QUrl::StrictMode);
    if (!returnTo.isValid() || returnTo.scheme() != QStringLiteral("https") || returnTo.host().isEmpty())
        return handoffError("invalid_return_to");
    SsoHandoffGrant grant;
    // The e-mail comes from the verified token and not from the body, so the session issued at the
    // exchange belongs to the caller.
    grant.email = json::string(json::member(claims, "email")).trimmed().toLower();
    grant.app = QStringLiteral("tovardine");
    grant.state = json::string(json::member(*body, "state"));
    grant.returnTo = returnTo.toString();
    if (grant.state.isEmpty()) return handoffError("state_required");
    const Json &target = json::member(*body, "target");
    // A missing target and an explicit null both mean an untargeted hand-off; any other value has
    // to pass the checks below.
    const bool targeted = body->contains("target") && !target.is_null();
    if (targeted) {
        const QString kind = json::string(json::member(target, "kind"));
        const QString workspaceId = json::string(json::member(target, "workspace_id")).trimmed().toLower();
        if (!target.is_object() || (kind != QStringLiteral("tovardine_list") && kind != QStringLiteral("tovardine_qdl")) ||
            !uuid::isUuid(workspaceId))
            return handoffError("invalid_target");
        // Only this kind points at a single queue entry, so only it needs that second id.
        if (kind == QStringLiteral("tovardine_qdl") && !uuid::isUuid(json::string(json::member(target, "queue_delay_entry_id"))))
            return handoffError("invalid_target");
        if (!callerWorksIn(server, claims, workspaceId)) return handoffError("workspace_forbidden", 403);
        // Stored as it was sent. The trimmed, lower-case workspace id serves the checks alone, so
        // the exchange echoes the caller's own spelling.
        grant.target = target;
    }
    const QString code = randomHandoffCode();
    state.codes.insert(code, HandoffCode{grant, server.clock().now().micros() + grant.lifetimeSeconds * 1000 * 1000});
    QUrl redirect = returnTo;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), code);
    query.addQueryItem(QStringLiteral("state"), grant.state);
    // setQuery replaces the whole query, so parameters that return_to already had do not appear in
    // the redirect.
    redirect.setQuery(query);
    Json answer = Json::object();
    if (!targeted) answer["ok"] = true;
    answer["contract_version"] = "norvane_sso_typed_target_v1";
    answer["target_accepted"] = targeted;
    answer["target"] = targeted ? target : Json(nullptr);
    answer["redirect_to"] = redirect.toString(QUrl::FullyEncoded).toStdString();
    return Response::json(answer);
}

// Passes the address to the auth service's otp step and folds its status into this endpoint's own
// contract. A missing or unreadable body becomes an empty address, and the auth service's answer
// to that decides the result.
Response authEmail(StandinServer &server, const Request &request) {
    if (request.method != "POST") return Response::json(Json{{"ok", false}, {"error", "method_not_allowed"}}, 405);
    const auto body = request.json();
    const QString email = body ? json::string(json::member(*body, "email")).trimmed().toLower() : QString();
    Request otp;
    otp.method = "POST";
    otp.path = QStringLiteral("/auth/v1/otp");
    otp.body = json::dump(Json{{"email", email.toStdString()}, {"create_user", false}});
    const Response sent = server.auth().handle(otp, QStringLiteral("otp"));
    const Json accepted{{"ok", true}, {"contract_version", "kavelin_auth_email_v1"}};
    // An unknown address gets the same answer as a known one: nobody learns who has an account.
    if (sent.status == 200 || sent.status == 422) return Response::json(accepted);
    if (sent.status == 429) return Response::json(Json{{"ok", false}, {"error", "rate_limited"}}, 429);
    return Response::json(Json{{"ok", false}, {"error", "invalid_email"}}, 400);
}

// The central sign-on page: the agent is signed in already; back to `return_to` with a code.
Response centralSignOn(StandinServer &server, SigninStandinState &state, const Request &request) {
    const QUrl returnTo(request.queryValue(QStringLiteral("return_to")));
    if (!returnTo.isValid() || returnTo.scheme() != QStringLiteral("https"))
        return Response::json(Json{{"error", "invalid_return_to"}}, 400);
    SsoHandoffGrant grant;
    grant.state = request.queryValue(QStringLiteral("state"));
    // Stored with the code, so that exchange demands the matching verifier; when it is empty, no
    // verifier is asked for. The app is not checked here, but exchange compares it with the one
    // named there.
    grant.codeChallenge = request.queryValue(QStringLiteral("code_challenge"));
    grant.app = request.queryValue(QStringLiteral("app"));
    grant.returnTo = returnTo.toString();
    if (grant.state.isEmpty()) return Response::json(Json{{"error", "state_required"}}, 400);
    const QString code = randomHandoffCode();
    state.codes.insert(code, HandoffCode{grant, server.clock().now().micros() + grant.lifetimeSeconds * 1000 * 1000});
    QUrl target = returnTo;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), code);
    query.addQueryItem(QStringLiteral("state"), grant.state);
    target.setQuery(query);
    Response response = Response::empty(302);
    response.headers.insert("location", target.toEncoded());
    return response;
}

} // namespace

// Stores the grant without checking it. An empty returnTo or codeChallenge switches off that check
// at the exchange, while app and state are compared in every case.
QString mintSsoHandoffCode(StandinServer &server, const SsoHandoffGrant &grant) {
    auto state = signinStateOf(server);
    const QString code = randomHandoffCode();
    state->codes.insert(code, HandoffCode{grant, server.clock().now().micros() + grant.lifetimeSeconds * 1000 * 1000});
    return code;
}

void installSigninRpcs(StandinServer &server) {
    auto state = signinStateOf(server);
    // The handlers hold a guarded pointer that turns null once the server is gone, and they then
    // drop the request. The state is held by shared ownership, so it outlives its entry in the
    // table of states for as long as a handler exists.
    QPointer<StandinServer> self = &server;
    server.onFunction(QStringLiteral("kavelin-auth-email"), [self](const Request &request) {
        return self ? authEmail(*self, request) : Response::dropped();
    });
    server.onFunction(QStringLiteral("norvane-sso-handoff"), [self, state](const Request &request) {
        if (!self) return Response::dropped();
        // One function name serves two operations, told apart by the end of the path; any other
        // path gets a 404.
        if (request.path.endsWith(QStringLiteral("/norvane-sso-handoff/exchange"))) return exchange(*self, *state, request);
        if (request.path.endsWith(QStringLiteral("/norvane-sso-handoff/create"))) return createHandoff(*self, *state, request);
        return Response::json(Json{{"error", "unsupported_operation"}}, 404);
    });
    server.onFunction(QStringLiteral("norvane-private-assets"), [](const Request &) {
        // No private typefaces in the local stand-in: text uses the packaged and fallback fonts.
        return Response::json(Json{{"assets", Json::array()}});
    });
    // The local mail catcher: the e-mail code last sent to an address (loopback development only).
    server.onRoute("GET", QStringLiteral("/standin/mailbox"), [self](const Request &request) {
        if (!self) return Response::dropped();
        const QString code = self->lastOtpFor(request.queryValue(QStringLiteral("email")));
        if (code.isEmpty()) return Response::json(Json{{"error", "no_message"}}, 404);
        return Response::json(Json{{"code", code.toStdString()}});
    });
    for (const char *path : {"/sso/start", "/login"}) {
        server.onRoute("GET", QString::fromLatin1(path), [self, state](const Request &request) {
            return self ? centralSignOn(*self, *state, request) : Response::dropped();
        });
    }
}

} // namespace standin
