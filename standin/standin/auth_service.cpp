/*
 * Routes a request by path and HTTP method to one handler, which checks its input and answers with
 * JSON, an empty status or a redirect. The password, code, PKCE and refresh paths all end in
 * issueSession, which creates or continues a session and signs its access token. Handlers that
 * need a signed-in caller go through sessionOf, so a token counts there while its session is still
 * in _sessions. A PKCE sign-in takes two calls, authorize and then the token exchange, joined by
 * an entry in _flows; a code sign-in likewise takes otp and then verify, joined by _otps. Rotated
 * refresh tokens stay in _usedRefreshTokens so that a second use can be told from an unknown
 * token.
 */
#include "standin/auth_service.h"

#include "standin/jwt.h"

#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace standin {
namespace {

// An e-mail code lives one hour, a new one can be requested after 60 seconds, and a PKCE auth code
// lives five minutes. All three are in microseconds, the unit of the clock, while token and user
// times are in seconds.
constexpr qint64 otpLifetimeMicros = 3600LL * 1000 * 1000;
constexpr qint64 otpIntervalMicros = 60LL * 1000 * 1000;
constexpr qint64 flowLifetimeMicros = 300LL * 1000 * 1000;

// The count must be a multiple of 4: the generator fills whole 32-bit words, so 16 bytes take 4
// words and 32 take 8. With a count of 18 the last 2 bytes would stay uninitialized.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

// 16 random bytes become 22 URL-friendly characters, since the two padding signs of the
// 24-character form are dropped.
QString randomToken() {
    return QString::fromLatin1(randomBytes(16).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// GoTrue's error body; grant failures also carry the OAuth form older clients read.
Response authError(int status, const char *errorCode, const QString &message, const char *oauthError = nullptr) {
    Json body{{"code", status}, {"error_code", errorCode}, {"msg", message}};
    // Without an OAuth code the body has just the three GoTrue keys; with one, the same message is
    // repeated as error_description.
    if (oauthError) {
        body["error"] = oauthError;
        body["error_description"] = message;
    }
    return Response::json(body, status);
}

QString isoFromSeconds(qint64 seconds) {
    return Instant::fromMicros(seconds * 1000 * 1000).toIsoUtc();
}

bool plausibleEmail(const QString &email) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(email).hasMatch();
}

} // namespace

// Each instance draws its own secret, so tokens signed by one do not verify in another, nor after
// a restart.
AuthService::AuthService(Clock &clock) : _clock(clock), _secret(randomBytes(32)) {}

// The three maps must be cleared together. If _usedRefreshTokens were kept, an old rotated token
// would be answered as already used instead of not found. Pending e-mail codes and PKCE flows
// survive in both modes.
void AuthService::drawNewSecret(bool endSessions) {
    _secret = randomBytes(32);
    if (!endSessions) return;
    _sessions.clear();
    _usedRefreshTokens.clear();
    _refreshTokenSession.clear();
}

AuthService::~AuthService() = default;

// Integer division drops the fraction, so 1,999,999 microseconds count as second 1.
qint64 AuthService::nowSeconds() const {
    return _clock.now().micros() / (1000 * 1000);
}

// Adds a user, or updates the one with the same address. An update keeps the stored id, ignores
// the one passed in and leaves running sessions alone, as they refer to the user by id.
QString AuthService::addUser(const QString &email, const QString &password, Json userMetadata, const QString &id) {
    if (User *existing = findUserByEmail(email)) {
        existing->password = password;
        existing->userMetadata = std::move(userMetadata);
        return existing->id;
    }
    User user;
    user.id = id.isEmpty() ? uuid::v4() : id;
    user.email = email.trimmed().toLower();
    user.password = password;
    // Metadata that is not an object becomes an empty one, so a new user's tokens and user answers
    // carry an object here.
    user.userMetadata = userMetadata.is_object() ? std::move(userMetadata) : Json::object();
    user.createdAt = nowSeconds();
    // Appending may move the list's elements, so a User pointer or reference taken earlier must
    // not be used after this.
    _users.append(user);
    return user.id;
}

// Gives an empty string for an address without a code, and also after verify has used the code up.
// Expiry is not looked at.
QString AuthService::lastOtpFor(const QString &email) const {
    return _otps.value(email.trimmed().toLower()).code;
}

// Trims and lower-cases the address first, the same form addUser stores, so case and outer spaces
// do not matter. The pointer leads into _users and lasts until that list changes; null means no
// such user.
AuthService::User *AuthService::findUserByEmail(const QString &email) {
    const QString wanted = email.trimmed().toLower();
    for (User &user : _users)
        if (user.email == wanted) return &user;
    return nullptr;
}

QString AuthService::sign(const Json &claims) const {
    return jwt::signHs256(claims, _secret);
}

// Expiry and role are not examined here; verifyAccessToken and isExpiredButGenuine look at the
// claims themselves, and other callers must do the same.
std::optional<Json> AuthService::verifySignature(const QString &token) const {
    return jwt::verifyHs256(token, _secret);
}

// Requires a good signature, a numeric expiry in the future and a role. It does not ask whether
// the session still exists; sessionOf adds that. The claims are written on success alone, so on
// false the caller's object is unchanged.
bool AuthService::verifyAccessToken(const QString &token, Json *claims) const {
    const auto verified = verifySignature(token);
    if (!verified || !json::member(*verified, "exp").is_number()) return false;
    // Other tokens are signed with the same secret through sign(). One of those without a role is
    // refused as an access token here.
    if (json::string(json::member(*verified, "role")).isEmpty()) return false;
    // The expiry second itself is already too late: with exp 4600 a token passes at 4599 and is
    // refused at 4600. isExpiredButGenuine uses the same comparison, so the two never both accept
    // a token at one moment.
    if (json::member(*verified, "exp").get<qint64>() <= nowSeconds()) return false;
    if (claims) *claims = *verified;
    return true;
}

bool AuthService::isExpiredButGenuine(const QString &token) const {
    const auto verified = verifySignature(token);
    return verified && json::member(*verified, "exp").is_number() &&
           json::member(*verified, "exp").get<qint64>() <= nowSeconds();
}

// The password is left out. A lastSignInAt of 0 means no session was ever issued: last_sign_in_at
// is then null and updated_at falls back to the creation time. The address is reported as
// confirmed since creation.
Json AuthService::userJson(const User &user) const {
    return Json{{"id", user.id},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", user.email},
                {"email_confirmed_at", isoFromSeconds(user.createdAt)},
                {"phone", ""},
                {"confirmed_at", isoFromSeconds(user.createdAt)},
                {"last_sign_in_at", user.lastSignInAt ? Json(isoFromSeconds(user.lastSignInAt)) : Json()},
                {"app_metadata", Json{{"provider", "email"}, {"providers", Json::array({"email"})}}},
                {"user_metadata", user.userMetadata},
                {"identities", Json::array()},
                {"created_at", isoFromSeconds(user.createdAt)},
                {"updated_at", isoFromSeconds(user.lastSignInAt ? user.lastSignInAt : user.createdAt)},
                {"is_anonymous", false}};
}

// The single place where sessions and access tokens are made. The user passed in must be in
// _users: it is looked up again by address to get a writable entry, and the result is used without
// a null check.
Response AuthService::issueSession(const User &constUser, const QString &method, const QString &sessionId,
                                   bool keepRefreshToken) {
    User *user = findUserByEmail(constUser.email);
    const qint64 now = nowSeconds();
    Session *session = nullptr;
    // An empty or unknown session id leads to a new session instead of an error, so callers that
    // mean to continue one check that it exists first.
    if (!sessionId.isEmpty() && _sessions.contains(sessionId)) {
        session = &_sessions[sessionId];
        // Rotation, with R1 replaced by R2: R1 leaves the active map, is recorded as used and
        // becomes parentToken, then the field is cleared so that the step below draws R2. The
        // clear must come last because the lines before it still read R1. At the next rotation R2
        // becomes the parent and R1 loses its grace for retries.
        if (!keepRefreshToken) {
            _refreshTokenSession.remove(session->refreshToken);
            _usedRefreshTokens.insert(session->refreshToken, session->id);
            session->parentToken = session->refreshToken;
            session->rotatedAtMicros = _clock.now().micros();
            session->refreshToken.clear();
        }
    } else {
        Session created;
        created.id = uuid::v4();
        created.userId = user->id;
        created.method = method;
        // Points into the hash itself, so the refresh token set below is stored with the session.
        // Another insertion into _sessions would make the pointer unusable.
        session = &_sessions.insert(created.id, created).value();
        // Set for new sessions alone; a refresh does not count as a sign-in.
        user->lastSignInAt = now;
    }
    // Empty for a new or just rotated session. On a retry that keeps its token this is skipped,
    // and the client gets the same refresh token with a freshly signed access token.
    if (session->refreshToken.isEmpty()) {
        session->refreshToken = randomToken();
        _refreshTokenSession.insert(session->refreshToken, session->id);
    }
    // With the default lifetime of 3600, a token issued at second 1000 expires at second 4600.
    const qint64 expiresAt = now + _accessTokenLifetime;
    // sessionOf finds its way back through session_id, and verifyAccessToken needs exp and role,
    // so these three claims must stay.
    const Json claims{{"iss", _issuer},
                      {"sub", user->id},
                      {"aud", "authenticated"},
                      {"exp", expiresAt},
                      {"iat", now},
                      {"email", user->email},
                      {"phone", ""},
                      {"app_metadata", Json{{"provider", "email"}, {"providers", Json::array({"email"})}}},
                      {"user_metadata", user->userMetadata},
                      {"role", "authenticated"},
                      {"aal", "aal1"},
                      {"amr", Json::array({Json{{"method", session->method}, {"timestamp", now}}})},
                      {"session_id", session->id},
                      {"is_anonymous", false}};
    return Response::json(Json{{"access_token", sign(claims)},
                               {"token_type", "bearer"},
                               {"expires_in", _accessTokenLifetime},
                               {"expires_at", expiresAt},
                               {"refresh_token", session->refreshToken},
                               {"user", userJson(*user)}});
}

// The path is compared without a leading slash. A known path with another HTTP method falls
// through to the same 404 as an unknown path.
Response AuthService::handle(const Request &request, const QString &path) {
    const QByteArray &method = request.method;
    if (path == QStringLiteral("token") && method == "POST") return token(request);
    if (path == QStringLiteral("otp") && method == "POST") return otp(request);
    if (path == QStringLiteral("verify") && method == "POST") return verify(request);
    if (path == QStringLiteral("logout") && method == "POST") return logout(request);
    if (path == QStringLiteral("user") && method == "GET") return user(request);
    if (path == QStringLiteral("authorize") && method == "GET") return authorize(request);
    if (path == QStringLiteral("health") && method == "GET")
        return Response::json(Json{{"name", "GoTrue"}, {"description", "GoTrue is a user registration and authentication API"}});
    if (path == QStringLiteral("settings") && method == "GET")
        return Response::json(Json{{"external", Json{{"email", true}}}, {"disable_signup", false},
                                   {"mailer_autoconfirm", false}});
    return authError(404, "not_found", QStringLiteral("Not Found"));
}

Response AuthService::token(const Request &request) {
    // The body is checked before the grant type, so unreadable JSON gives bad_json even when the
    // grant is unknown too.
    const auto body = request.json();
    if (!body || !body->is_object())
        return authError(400, "bad_json", QStringLiteral("Could not parse request body as JSON"));
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    if (grant == QStringLiteral("password")) return passwordGrant(*body);
    if (grant == QStringLiteral("refresh_token")) return refreshGrant(*body);
    if (grant == QStringLiteral("pkce")) return pkceGrant(*body);
    return authError(400, "unsupported_grant_type", QStringLiteral("unsupported_grant_type"), "unsupported_grant_type");
}

Response AuthService::passwordGrant(const Json &body) {
    const QString email = json::string(json::member(body, "email"));
    const QString password = json::string(json::member(body, "password"));
    if (email.isEmpty() || password.isEmpty())
        return authError(422, "validation_failed", QStringLiteral("Email and password are required"));
    const User *user = findUserByEmail(email);
    // The same answer for an unknown user and a wrong password.
    if (!user || user->password != password)
        return authError(400, "invalid_credentials", QStringLiteral("Invalid login credentials"), "invalid_grant");
    return issueSession(*user, QStringLiteral("password"));
}

Response AuthService::refreshGrant(const Json &body) {
    const QString refreshToken = json::string(json::member(body, "refresh_token"));
    if (refreshToken.isEmpty())
        return authError(400, "validation_failed", QStringLiteral("Refresh Token is required"), "invalid_request");
    // Used tokens must be looked up first. Rotation took them out of _refreshTokenSession, so the
    // lookup further down would call them not found and the reuse would end no session.
    if (_usedRefreshTokens.contains(refreshToken)) {
        const QString sessionId = _usedRefreshTokens.value(refreshToken);
        // With the default interval of 10 seconds and a rotation at second 100, a retry at 109.9
        // gets the session again, while one at 110 ends it.
        const auto session = _sessions.constFind(sessionId);
        // The token just replaced, soon after: a retry of a refresh whose answer was lost gets the
        // active session again and nothing is revoked.
        if (session != _sessions.constEnd() && session->parentToken == refreshToken &&
            _clock.now().micros() - session->rotatedAtMicros < _reuseIntervalSeconds * 1000 * 1000) {
            for (const User &user : std::as_const(_users))
                if (user.id == session->userId) return issueSession(user, session->method, sessionId, true);
        }
        // Any other reuse means the token leaked: the whole session goes, as the real service does.
        revokeSession(sessionId);
        // The used token stays on record after its session is gone, so further tries with it get
        // this same answer.
        return authError(400, "refresh_token_already_used", QStringLiteral("Invalid Refresh Token: Already Used"),
                         "invalid_grant");
    }
    const QString sessionId = _refreshTokenSession.value(refreshToken);
    if (sessionId.isEmpty() || !_sessions.contains(sessionId))
        return authError(400, "refresh_token_not_found", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"),
                         "invalid_grant");
    // The contains check above matters here, as operator[] would otherwise add an empty session.
    // The reference stays good during issueSession because continuing a session inserts nothing
    // into _sessions.
    const Session &session = _sessions[sessionId];
    for (const User &user : std::as_const(_users))
        if (user.id == session.userId) return issueSession(user, session.method, sessionId);
    return authError(400, "user_not_found", QStringLiteral("User not found"), "invalid_grant");
}

// Does nothing for an unknown id. The refresh token is removed first, because the erase ends the
// iterator it is read through. Access tokens already handed out still pass verifyAccessToken until
// they expire, but sessionOf refuses them.
void AuthService::revokeSession(const QString &sessionId) {
    const auto session = _sessions.constFind(sessionId);
    if (session == _sessions.constEnd()) return;
    _refreshTokenSession.remove(session->refreshToken);
    _sessions.erase(session);
}

Response AuthService::pkceGrant(const Json &body) {
    const QString code = json::string(json::member(body, "auth_code"));
    const QString verifier = json::string(json::member(body, "code_verifier"));
    if (code.isEmpty() || verifier.isEmpty())
        return authError(400, "validation_failed", QStringLiteral("invalid request: both auth code and code verifier should be non-empty"),
                         "invalid_request");
    const auto flow = _flows.find(code);
    if (flow == _flows.end())
        return authError(404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
    // An expired flow is dropped as it is reported, so a second try with the same code gets
    // flow_state_not_found.
    if (flow->expiresAtMicros <= _clock.now().micros()) {
        _flows.erase(flow);
        return authError(400, "flow_state_expired", QStringLiteral("invalid flow state, flow state has expired"),
                         "invalid_grant");
    }
    // For plain the verifier must equal the challenge itself. For s256 its SHA-256 is taken and
    // written as URL-style base64 without padding, 43 characters for 32 bytes, which is how a
    // client sends the challenge.
    const QString computed =
        flow->method == QStringLiteral("plain")
            ? verifier
            : QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    if (computed != flow->challenge)
        return authError(400, "bad_code_verifier", QStringLiteral("code challenge does not match previously saved code verifier"),
                         "invalid_grant");
    // Copied because the erase below destroys the flow it is read from.
    const QString userId = flow->userId;
    _flows.erase(flow); // an auth code works once
    for (const User &user : std::as_const(_users))
        if (user.id == userId) return issueSession(user, QStringLiteral("oauth"));
    return authError(400, "user_not_found", QStringLiteral("User not found"), "invalid_grant");
}

Response AuthService::otp(const Request &request) {
    const auto body = request.json();
    if (!body || !body->is_object())
        return authError(400, "bad_json", QStringLiteral("Could not parse request body as JSON"));
    const QString email = json::string(json::member(*body, "email")).trimmed().toLower();
    if (email.isEmpty()) return authError(422, "validation_failed", QStringLiteral("An email address is required"));
    if (!plausibleEmail(email))
        return authError(400, "validation_failed", QStringLiteral("Unable to validate email address: invalid format"));
    // One reading of the clock serves the rate limit, the send time and the expiry, so the three
    // agree.
    const qint64 now = _clock.now().micros();
    const auto earlier = _otps.constFind(email);
    if (earlier != _otps.constEnd() && now - earlier->sentAtMicros < otpIntervalMicros) {
        // Rounds up to whole seconds, so a client that waits as told is not refused again. If the
        // last code went out 12.3 seconds ago, 47.7 remain and the answer says 48.
        const qint64 wait = (otpIntervalMicros - (now - earlier->sentAtMicros) + 999999) / 1000000;
        return authError(429, "over_email_send_rate_limit",
                         QStringLiteral("For security purposes, you can only request this after %1 seconds.").arg(wait));
    }
    // A missing or non-boolean create_user counts as consent; an explicit false is what refuses an
    // unknown address.
    if (!findUserByEmail(email)) {
        const Json &create = json::member(*body, "create_user");
        if (create.is_boolean() && !create.get<bool>())
            return authError(422, "otp_disabled", QStringLiteral("Signups not allowed for otp"));
        const Json &data = json::member(*body, "data");
        // The account exists from now on, before the code is verified. Its random password is told
        // to no one here, so password sign-in needs a later addUser call that sets one.
        addUser(email, randomToken(), data.is_object() ? data : Json::object());
    }
    Otp sent;
    // The bound is exclusive, so the number runs from 0 to 999999 and is padded to six digits:
    // 4271 becomes 004271.
    sent.code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    sent.sentAtMicros = now;
    sent.expiresAtMicros = now + otpLifetimeMicros;
    // Replaces any earlier entry for the address, so just the newest code works.
    _otps.insert(email, sent);
    // Called after the code is stored, so an observer that asks lastOtpFor already gets this one.
    // The code is not part of the HTTP answer.
    if (_otpObserver) _otpObserver(email, sent.code);
    return Response::json(Json::object());
}

Response AuthService::verify(const Request &request) {
    const auto body = request.json();
    if (!body || !body->is_object())
        return authError(400, "bad_json", QStringLiteral("Could not parse request body as JSON"));
    const QString type = json::string(json::member(*body, "type"));
    // The three accepted types are treated alike from here on.
    if (type != QStringLiteral("email") && type != QStringLiteral("magiclink") && type != QStringLiteral("signup"))
        return authError(400, "validation_failed", QStringLiteral("Verify requires a verification type"));
    const QString email = json::string(json::member(*body, "email")).trimmed().toLower();
    const QString code = json::string(json::member(*body, "token")).trimmed();
    const auto sent = _otps.find(email);
    const User *user = findUserByEmail(email);
    // The end check must come first, since the later ones read through the iterator. The checks
    // for empty codes matter because a used code is left as an empty string, which an empty token
    // would otherwise match. All failures share one answer.
    if (sent == _otps.end() || code.isEmpty() || sent->code.isEmpty() || sent->code != code ||
        sent->expiresAtMicros <= _clock.now().micros() || !user)
        return authError(403, "otp_expired", QStringLiteral("Token has expired or is invalid"));
    sent->code.clear(); // a code works once; the send time stays for the rate limit
    return issueSession(*user, QStringLiteral("otp"));
}

// The pointer leads into _sessions and is good until that hash changes. The session lookup is what
// makes a logout take effect at once, although the token itself still has time to run.
std::variant<AuthService::Session *, Response> AuthService::sessionOf(const Request &request) {
    const QString token = request.bearerToken();
    if (token.isEmpty())
        return authError(401, "no_authorization", QStringLiteral("This endpoint requires a valid Bearer token"));
    Json claims;
    if (!verifyAccessToken(token, &claims)) {
        // Expiry gets its own message so that a client can tell when a refresh may help. Other
        // refusals, including a missing role, get the signature message.
        return authError(403, "bad_jwt",
                         isExpiredButGenuine(token)
                             ? QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired")
                             : QStringLiteral("invalid JWT: unable to parse or verify signature, signature is invalid"));
    }
    const QString sessionId = json::string(json::member(claims, "session_id"));
    const auto session = _sessions.find(sessionId);
    if (session == _sessions.end())
        return authError(403, "session_not_found", QStringLiteral("Session from session_id claim in JWT does not exist"));
    return &session.value();
}

Response AuthService::logout(const Request &request) {
    auto found = sessionOf(request);
    if (auto *refusal = std::get_if<Response>(&found)) {
        // A session that is already gone is logged out.
        if (json::string(json::member(json::parse(refusal->body).value_or(Json()), "error_code")) ==
            QStringLiteral("session_not_found"))
            return Response::empty(204);
        return *refusal;
    }
    Session *session = std::get<Session *>(found);
    const QString scope = request.queryValue(QStringLiteral("scope"));
    // Both ids are copied because the loop may erase the very session they are read from.
    const QString userId = session->userId;
    const QString current = session->id;
    for (auto it = _sessions.begin(); it != _sessions.end();) {
        const bool mine = it->id == current;
        // For a user with sessions A, B and C calling from A, local ends A, others ends B and C,
        // and a missing or unknown scope ends all three.
        const bool revoke = scope == QStringLiteral("local")    ? mine
                            : scope == QStringLiteral("others") ? (!mine && it->userId == userId)
                                                                 : it->userId == userId;
        if (revoke) {
            // Without this the refresh token would keep an entry for a session that no longer
            // exists. The erase returns the next position, so the iterator is advanced in the
            // other branch alone.
            _refreshTokenSession.remove(it->refreshToken);
            it = _sessions.erase(it);
        } else {
            ++it;
        }
    }
    return Response::empty(204);
}

Response AuthService::user(const Request &request) {
    auto found = sessionOf(request);
    if (auto *refusal = std::get_if<Response>(&found)) return *refusal;
    const Session *session = std::get<Session *>(found);
    // The user is read from _users, not from the token's claims, so metadata changed since signing
    // shows up here.
    for (const User &user : std::as_const(_users))
        if (user.id == session->userId) return Response::json(userJson(user));
    return authError(404, "user_not_found", QStringLiteral("User from sub claim in JWT does not exist"));
}

// Stands in for the provider's sign-in page: it signs in the configured user at once and
// redirects back with an auth code for the PKCE exchange.
Response AuthService::authorize(const Request &request) {
    const QString provider = request.queryValue(QStringLiteral("provider"));
    if (provider.isEmpty())
        return authError(400, "validation_failed", QStringLiteral("Unsupported provider: Provider  could not be found"));
    const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
    // Lower-cased so that the usual S256 spelling matches; pkceGrant compares the stored form
    // exactly.
    QString method = request.queryValue(QStringLiteral("code_challenge_method")).toLower();
    if (challenge.isEmpty())
        return authError(400, "validation_failed", QStringLiteral("PKCE flow requires code_challenge"));
    if (method.isEmpty()) method = QStringLiteral("plain");
    if (method != QStringLiteral("s256") && method != QStringLiteral("plain"))
        return authError(400, "validation_failed", QStringLiteral("Unsupported code challenge method"));
    QString redirect = request.queryValue(QStringLiteral("redirect_to"));
    // Falls back to the issuer without its last 8 characters, the length of /auth/v1, so the
    // issuer has to end with that path.
    if (redirect.isEmpty()) redirect = _issuer.left(_issuer.size() - int(qstrlen("/auth/v1")));
    QUrl target(redirect);
    // Starts from the query the redirect already has, so the client's own parameters are kept
    // beside the added ones.
    QUrlQuery query(target);
    const User *user = nullptr;
    // A configured address that matches nobody does not fall back to the first user; it leads to
    // the access_denied redirect.
    if (!_authorizeUser.isEmpty()) user = findUserByEmail(_authorizeUser);
    else if (!_users.isEmpty()) user = &_users.first();
    if (!user) {
        // This failure travels back in the redirect's query, whereas bad parameters above are
        // answered directly with a 400.
        query.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        query.addQueryItem(QStringLiteral("error_description"), QStringLiteral("No user to sign in"));
    } else {
        // Everything pkceGrant needs later is stored under the new code: the challenge to compare,
        // the method to compute it by, the user and the expiry.
        FlowState flow;
        flow.userId = user->id;
        flow.challenge = challenge;
        flow.method = method;
        flow.provider = provider;
        flow.expiresAtMicros = _clock.now().micros() + flowLifetimeMicros;
        const QString code = uuid::v4();
        _flows.insert(code, flow);
        query.addQueryItem(QStringLiteral("code"), code);
    }
    target.setQuery(query);
    Response response = Response::empty(302);
    response.headers.insert("location", target.toEncoded());
    return response;
}

} // namespace standin
