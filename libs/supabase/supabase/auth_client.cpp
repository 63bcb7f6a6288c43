/*
 * Signs a user in and out over HTTP and keeps the resulting session fresh. Requests are described
 * by an AuthCall and sent by authCall, which turns transport and HTTP failures into an
 * AuthException. An answer holding tokens becomes a Session and goes to install, which replaces
 * the session in memory, plans the next refresh, queues the storage write and tells the listeners;
 * forget is its counterpart. Both raise _generation, by which a refresh under way notices that its
 * answer is out of date. The client may be destroyed while a coroutine waits, hence the QPointer
 * named self.
 */
#include "supabase/auth_client.h"

#include "plugin_api/secure_storage.h"
#include "runtime/json/json_document.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/pkce.h"
#include "supabase/service_context.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

namespace supabase {

namespace {

using Kind = AuthException::Kind;

const QString kAuthTag = QStringLiteral("[Auth]");

// Auth answers are a session with its user, or an error: small.
constexpr qint64 kMaxAuthAnswerBytes = 1024 * 1024;

QString textMember(json::View body, std::string_view key) {
    return body[key].string();
}

// The auth service answers {error_code, msg} (and older forms {error, error_description}).
AuthException authError(const HttpResponse &response, Kind fallback) {
    const json::DocumentResult read = json::readDocument(response.body, json::ParseLimits::ofSize(kMaxAuthAnswerBytes));
    const json::View body = read.root();
    // The first non-empty member wins. With
    // {"error":"invalid_grant","error_description":"Expired"} the code is "invalid_grant" and the
    // message "Expired"; that code is not in the table below, so the status and the caller's
    // fallback decide the kind.
    QString code = textMember(body, "error_code");
    if (code.isEmpty()) code = textMember(body, "error");
    QString message = textMember(body, "msg");
    if (message.isEmpty()) message = textMember(body, "message");
    if (message.isEmpty()) message = textMember(body, "error_description");
    // A body without a message falls back to the status line, cut to 200 characters, and at last
    // to a text such as "HTTP 502", so the message is never empty.
    if (message.isEmpty()) message = response.reasonPhrase.left(200);
    if (message.isEmpty()) message = QStringLiteral("HTTP %1").arg(response.status);

    Kind kind = fallback;
    // Built once, on the first error. Codes are matched exactly, so a new server code needs an
    // entry here to get a kind of its own.
    static const std::map<QString, Kind> byCode = {
        {QStringLiteral("invalid_credentials"), Kind::invalidCredentials},
        {QStringLiteral("otp_expired"), Kind::otpInvalid},
        {QStringLiteral("otp_disabled"), Kind::otpInvalid},
        {QStringLiteral("bad_code_verifier"), Kind::pkceInvalid},
        {QStringLiteral("flow_state_not_found"), Kind::pkceInvalid},
        {QStringLiteral("flow_state_expired"), Kind::pkceInvalid},
        {QStringLiteral("refresh_token_not_found"), Kind::refreshFailed},
        {QStringLiteral("refresh_token_already_used"), Kind::refreshFailed},
        {QStringLiteral("session_not_found"), Kind::sessionMissing},
        {QStringLiteral("session_expired"), Kind::sessionExpired},
        {QStringLiteral("weak_password"), Kind::weakPassword},
        {QStringLiteral("user_not_found"), Kind::userNotFound},
        {QStringLiteral("over_request_rate_limit"), Kind::rateLimited},
        {QStringLiteral("over_email_send_rate_limit"), Kind::rateLimited},
        {QStringLiteral("over_sms_send_rate_limit"), Kind::rateLimited},
    };
    // The order matters: 429 wins over the code, and a known code wins over a 5xx. A 503 without a
    // known code becomes unknown even when the caller's fallback is refreshFailed; a 400 without
    // one keeps the fallback.
    if (response.status == 429) kind = Kind::rateLimited;
    else if (auto it = byCode.find(code); it != byCode.end()) kind = it->second;
    else if (response.status >= 500) kind = Kind::unknown;
    return AuthException(kind, code, message, response.status);
}

// One auth request as plain data. The bearer has no useful default and must be set by the caller;
// without a body neither content nor a content type is sent.
struct AuthCall {
    QByteArray method = "POST";
    QString path;
    QList<std::pair<QString, QString>> query;
    std::optional<Json> body;
    QString bearer;
    qint64 timeoutMicros = 0;
    // The kind given to a refusal whose code is not in authError's table; it depends on the
    // endpoint, such as otpInvalid for a code check.
    Kind fallback = Kind::unknown;
    QString operation;
};

// Auth calls always name their own bearer (the key, or the access token being used), so that
// none of them waits on a refresh.
Task<json::Document> authCall(std::shared_ptr<const ServiceContext> context, AuthCall call) {
    // Both parameters are taken by value, so the coroutine's frame owns them until the answer
    // arrives, even if the client that started the call is gone by then.
    HttpRequest request;
    request.method = call.method;
    QUrl url = context->endpoint(QStringLiteral("/auth/v1/") + call.path);
    // encodeQuery has already percent-encoded the pairs; strict mode keeps QUrl from correcting
    // them a second time.
    if (!call.query.isEmpty()) url.setQuery(encodeQuery(call.query), QUrl::StrictMode);
    request.url = url;
    request.setHeader("Authorization", "Bearer " + call.bearer.toUtf8());
    request.setHeader("Accept", "application/json");
    if (call.body) {
        request.body = json::dump(*call.body);
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
    }
    request.timeoutMicros = call.timeoutMicros;
    // The same limit as the one given to the parser below.
    request.maxResponseBytes = kMaxAuthAnswerBytes;
    request.operation = call.operation;
    HttpResponse response;
    try {
        response = co_await sendAuthorized(context, request);
    } catch (const TransportException &error) {
        // Status 0 marks a call that got no answer. isRefusal is false for it, so a refresh that
        // fails this way keeps the session.
        throw AuthException(Kind::network, QStringLiteral("network"), error.message, 0);
    }
    if (!response.ok()) throw authError(response, call.fallback);
    // A success without content counts as an empty object. This has to come before the JSON check,
    // which would report an empty body as a broken answer.
    if (response.body.trimmed().isEmpty()) co_return json::readDocumentOrThrow(QByteArrayLiteral("{}"));
    // A 2xx that is not JSON (a portal's or proxy's page) is a broken answer, not a refusal.
    json::DocumentResult body = json::readDocument(response.body, json::ParseLimits::ofSize(kMaxAuthAnswerBytes));
    if (!body)
        throw AuthException(Kind::network, QStringLiteral("invalid_answer"), QStringLiteral("The answer is not JSON"),
                            response.status);
    co_return std::move(*body.document);
}

Session sessionFromAnswer(json::View answer, Instant now) {
    auto session = Session::fromJson(answer, now);
    // The error carries status 200, so isRefusal is false: a refresh that gets such an answer
    // backs off instead of ending the session.
    if (!session)
        throw AuthException(Kind::unknown, QStringLiteral("invalid_session"), QStringLiteral("The answer holds no session"),
                            200);
    return *session;
}

// A value is written, no value removes the entry. Nobody awaits the outcome, so a failure, thrown
// or returned, ends in the log and does not leave this coroutine.
Task<void> writeStored(std::shared_ptr<SecureStorage> storage, QString key, std::optional<QString> value) {
    bool ok = false;
    try {
        ok = value ? co_await storage->write(key, *value) : co_await storage->remove(key);
    } catch (...) {
        ok = false;
    }
    if (!ok) debuglog::write(kAuthTag, QStringLiteral("session storage failed"), {{QStringLiteral("op"), value ? QStringLiteral("write") : QStringLiteral("remove")}});
}

// Only the auth service saying no (a 4xx other than rate limiting) ends a session; anything
// else (no answer, a time-out, a 5xx, a broken 2xx) is tried again later.
bool isRefusal(const AuthException &error) {
    // A 400 with an unknown code is a refusal. Status 0, 200 and 503 are not, and neither is a 429
    // nor a 4xx whose code maps to rateLimited.
    return error.status >= 400 && error.status < 500 && error.kind != Kind::rateLimited && error.kind != Kind::network;
}

} // namespace

const char *authEventName(AuthChangeEvent event) {
    // There is no default case, so compilers can warn when an enumerator is added without a name;
    // the return after the switch serves values outside the enumeration.
    switch (event) {
    case AuthChangeEvent::initialSession: return "initialSession";
    case AuthChangeEvent::signedIn: return "signedIn";
    case AuthChangeEvent::signedOut: return "signedOut";
    case AuthChangeEvent::tokenRefreshed: return "tokenRefreshed";
    case AuthChangeEvent::userUpdated: return "userUpdated";
    }
    return "unknown";
}

// _clock is read through the member _context, since the parameter has been moved from. This relies
// on _context being declared before _clock in the class. Reading the stored session is only
// started here; callers that need its result await initialized.
AuthClient::AuthClient(std::shared_ptr<const ServiceContext> context, AuthOptions options, QObject *parent)
    : QObject(parent), _context(std::move(context)), _options(std::move(options)),
      _clock(_context->transport->clock()) {
    (void)initialize();
}

AuthClient::~AuthClient() = default;

Task<void> AuthClient::initialized() {
    // The wait is on a copy in the coroutine's frame, so nothing of the client is touched after
    // the suspension.
    auto ready = _ready;
    co_await ready;
}

// Restores the stored session, if there is one, and then completes _ready. As long as the client
// lives, that point is also reached when the read fails, the text is unreadable or the refresh
// throws; otherwise bearerToken would wait for good.
Task<void> AuthClient::initialize() {
    QPointer self = this;
    if (auto storage = _options.sessionStorage) {
        std::optional<QString> stored;
        try {
            stored = co_await storage->read(_options.sessionStorageKey);
        } catch (...) {
            // A failed read counts as no stored session, but the entry itself is left in the
            // storage.
            stored.reset();
        }
        if (!self) co_return;
        if (stored && !stored->isEmpty()) {
            auto session = Session::deserialize(*stored, _clock.now());
            if (!session) {
                debuglog::write(kAuthTag, QStringLiteral("stored session unreadable, dropped"));
                persist(std::nullopt);
            } else {
                // Set directly rather than through install: the text is in the storage already,
                // and listeners learn of the session by initialSession, not by signedIn.
                _session = session;
                ++_generation;
                // With the 90 s margin, a token with 60 s left is refreshed now, while one with
                // 3600 s left gets a timer for 3510 s.
                if (_options.autoRefreshToken && session->expiresWithin(_clock.now(), refreshMarginMicros)) {
                    try {
                        // Awaited before _ready completes, so that bearerToken does not hand out
                        // the old token meanwhile. A listener registered early can therefore hear
                        // tokenRefreshed before its initialSession.
                        co_await refreshWith(session->refreshToken, 0, AuthChangeEvent::tokenRefreshed);
                    } catch (...) {
                        // A refusal already forgot the session; another failure keeps it and
                        // scheduled the next attempt with back-off.
                    }
                    if (!self) co_return;
                } else {
                    scheduleRefresh(session->expiresAt.microsSince(_clock.now()) - refreshMarginMicros);
                }
            }
        }
    }
    if (!self) co_return;
    _ready.complete();
}

// The step shared by the password, PKCE and refresh grants. It only fetches a session and leaves
// the client's state alone; the caller decides whether to install it.
Task<Session> AuthClient::tokenGrant(QString grantType, Json body, qint64 timeoutMicros, AuthException::Kind fallback) {
    QPointer self = this;
    AuthCall call;
    call.path = QStringLiteral("token");
    call.query = {{QStringLiteral("grant_type"), grantType}};
    call.body = std::move(body);
    // The key, not an access token: a grant is what brings the access token, and the old one may
    // have expired.
    call.bearer = _context->apiKey;
    call.timeoutMicros = timeoutMicros;
    call.fallback = fallback;
    call.operation = QStringLiteral("auth:token:") + grantType;
    const json::Document answer = co_await authCall(_context, call);
    // A grant still under way when the client (and the clock it was given) ended has no one to
    // answer: it must not read that clock.
    if (!self)
        throw AuthException(Kind::unknown, QStringLiteral("client_closed"), QStringLiteral("The client ended during the call"), 0);
    co_return sessionFromAnswer(answer.root(), self->_clock.now());
}

Task<Session> AuthClient::signInWithPassword(const QString &email, const QString &password, qint64 timeoutMicros) {
    QPointer self = this;
    // The reference parameters are copied into the body before the first co_await and must not be
    // read after it, when the caller's strings may be gone.
    Json body = Json::object();
    body["email"] = email;
    body["password"] = password;
    Session session = co_await tokenGrant(QStringLiteral("password"), body, timeoutMicros,
                                          Kind::invalidCredentials);
    if (self) co_await self->install(session, AuthChangeEvent::signedIn);
    co_return session;
}

Task<void> AuthClient::signInWithOtp(const QString &email, bool createUser, qint64 timeoutMicros) {
    AuthCall call;
    call.path = QStringLiteral("otp");
    Json body = Json::object();
    body["email"] = email;
    body["create_user"] = createUser;
    call.body = std::move(body);
    call.bearer = _context->apiKey;
    call.timeoutMicros = timeoutMicros;
    call.fallback = Kind::unknown;
    call.operation = QStringLiteral("auth:otp");
    // The answer is dropped, as the session comes later from verifyOtp with the code the user
    // received. A failure still reaches the caller as an exception.
    co_await authCall(_context, call);
}

Task<Session> AuthClient::verifyOtp(const QString &email, const QString &token, const QString &type,
                                    qint64 timeoutMicros) {
    QPointer self = this;
    Clock *clock = &_clock;
    AuthCall call;
    call.path = QStringLiteral("verify");
    Json body = Json::object();
    body["email"] = email;
    body["token"] = token;
    body["type"] = type;
    call.body = std::move(body);
    call.bearer = _context->apiKey;
    call.timeoutMicros = timeoutMicros;
    // A refusal with a code authError does not know is reported as a wrong or expired code.
    call.fallback = Kind::otpInvalid;
    call.operation = QStringLiteral("auth:verify");
    const json::Document answer = co_await authCall(_context, call);
    Session session = sessionFromAnswer(answer.root(), clock->now());
    if (self) co_await self->install(session, AuthChangeEvent::signedIn);
    co_return session;
}

// Only builds the address and sends nothing. With PKCE on, a new call replaces the verifier, so
// only the sign-on page asked for last can be completed by exchangeCodeForSession.
QUrl AuthClient::getAuthorizeUrl(const QString &provider, const QString &redirectTo, const QUrlQuery &extra) {
    QList<std::pair<QString, QString>> query = {{QStringLiteral("provider"), provider}};
    if (!redirectTo.isEmpty()) query.append({QStringLiteral("redirect_to"), redirectTo});
    if (_options.pkceFlow) {
        _codeVerifier = pkce::generateVerifier();
        // Only the challenge derived from the verifier goes into the address; the verifier itself
        // is sent later, with the exchange.
        query.append({QStringLiteral("code_challenge"), pkce::challengeFor(*_codeVerifier)});
        query.append({QStringLiteral("code_challenge_method"), QString::fromLatin1(pkce::challengeMethod)});
    }
    // Taken decoded because encodeQuery encodes again: a "%20" left as it is would become "%2520".
    // The pairs are appended, so an extra item named like one above does not replace it.
    for (const auto &[key, value] : extra.queryItems(QUrl::FullyDecoded))
        query.append({key, value});
    QUrl url = _context->endpoint(QStringLiteral("/auth/v1/authorize"));
    url.setQuery(encodeQuery(query), QUrl::StrictMode);
    return url;
}

Task<Session> AuthClient::exchangeCodeForSession(const QString &authCode, qint64 timeoutMicros) {
    QPointer self = this;
    // The verifier serves one exchange, whatever its outcome.
    const std::optional<QString> verifier = std::exchange(_codeVerifier, std::nullopt);
    // Checked before any request. The verifier is missing when no sign-on address was made with
    // PKCE on, an earlier exchange used it, or a sign-out cleared it.
    if (!verifier)
        throw AuthException(Kind::pkceInvalid, QStringLiteral("code_verifier_missing"),
                            QStringLiteral("No sign-on was started in this process"), 0);
    Json body = Json::object();
    body["auth_code"] = authCode;
    body["code_verifier"] = *verifier;
    Session session = co_await tokenGrant(QStringLiteral("pkce"), body, timeoutMicros, Kind::pkceInvalid);
    if (self) co_await self->install(session, AuthChangeEvent::signedIn);
    co_return session;
}

Task<Session> AuthClient::refreshSession(qint64 timeoutMicros) {
    if (!_session)
        throw AuthException(Kind::sessionMissing, QStringLiteral("session_missing"), QStringLiteral("No session"), 0);
    co_return co_await refreshWith(_session->refreshToken, timeoutMicros, AuthChangeEvent::tokenRefreshed);
}

Task<Session> AuthClient::refreshWith(QString refreshToken, qint64 timeoutMicros, AuthChangeEvent event) {
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto start = [this, refreshToken, timeoutMicros, event]() { return refreshOnce(refreshToken, timeoutMicros, event); };
    // A caller that joins a running refresh gets that refresh's outcome; its own token, time-out
    // and event go unused.
    co_return co_await _refresh.join(start);
}

Task<Session> AuthClient::refreshOnce(QString refreshToken, qint64 timeoutMicros, AuthChangeEvent event) {
    QPointer self = this;
    // Remembered to detect a change during the call. If it is 3 here and a sign-out raises it to
    // 4, the new tokens are dropped and the caller gets session_changed; installing them would
    // sign the user in again.
    const quint64 generation = _generation;

    // Failures are kept and handled after the try block, because C++ does not allow co_await
    // inside a catch handler and forget has to be awaited.
    std::exception_ptr failure;
    bool refused = false;
    std::optional<Session> session;
    Json body = Json::object();
    body["refresh_token"] = refreshToken;
    try {
        session = co_await tokenGrant(QStringLiteral("refresh_token"), body, timeoutMicros, Kind::refreshFailed);
    } catch (const AuthException &error) {
        refused = isRefusal(error);
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool current = self && self->_generation == generation;
    if (!failure && !current) {
        failure = std::make_exception_ptr(AuthException(Kind::sessionMissing, QStringLiteral("session_changed"),
                                                        QStringLiteral("The session changed during the refresh"), 0));
    }
    if (failure) {
        // Only a refresh of the session still in place may act on it: a late refusal of an old
        // refresh token must not end a newer session.
        if (refused && current) {
            debuglog::write(kAuthTag, QStringLiteral("refresh refused, session forgotten"));
            co_await self->forget(true);
        } else if (current && self->_session) {
            self->backOff();
        }
        // Rethrown only after the session was forgotten or the next attempt planned, so callers
        // such as autoRefresh can ignore the exception.
        std::rethrow_exception(failure);
    }
    co_await self->install(*session, event);
    co_return std::move(*session);
}

Task<void> AuthClient::signOut(qint64 timeoutMicros) {
    // Copied before forget clears the session, as the logout call needs it as bearer.
    const std::optional<QString> accessToken =
        _session ? std::optional<QString>(_session->accessToken) : std::optional<QString>();
    // A listener told of the sign-out may destroy the client, so after forget only locals are
    // used.
    auto context = _context;
    _codeVerifier.reset();
    // The local sign-out comes first and does not wait for the network. Without a session there is
    // no event and no request, only the verifier is cleared.
    if (_session) co_await forget();
    if (!accessToken) co_return;
    AuthCall call;
    call.path = QStringLiteral("logout");
    call.query = {{QStringLiteral("scope"), QStringLiteral("local")}};
    call.bearer = *accessToken;
    call.timeoutMicros = timeoutMicros;
    call.operation = QStringLiteral("auth:logout");
    try {
        co_await authCall(context, call);
    } catch (const std::exception &error) {
        // Already signed out here; the server forgets the session when it expires.
        debuglog::write(kAuthTag, QStringLiteral("sign-out call failed"), {{QStringLiteral("error"), QString::fromLatin1(error.what())}});
    }
}

Task<json::Document> AuthClient::getUser(qint64 timeoutMicros) {
    if (!_session)
        throw AuthException(Kind::sessionMissing, QStringLiteral("session_missing"), QStringLiteral("No session"), 0);
    AuthCall call;
    call.method = "GET";
    call.path = QStringLiteral("user");
    // The current token is used as it stands, with no refresh beforehand, unlike bearerToken. A
    // refusal is thrown to the caller and leaves the session in place.
    call.bearer = _session->accessToken;
    call.timeoutMicros = timeoutMicros;
    call.fallback = Kind::sessionExpired;
    call.operation = QStringLiteral("auth:user");
    co_return co_await authCall(_context, call);
}

Task<Session> AuthClient::setSession(const QString &refreshTokenOrSerialised, qint64 timeoutMicros) {
    const QString text = refreshTokenOrSerialised.trimmed();
    // A leading brace tells a serialised session, which is JSON, from a bare refresh token.
    if (text.startsWith(QLatin1Char('{'))) co_return co_await recoverSession(text, timeoutMicros);
    if (text.isEmpty())
        throw AuthException(Kind::sessionMissing, QStringLiteral("session_missing"), QStringLiteral("No refresh token"), 0);
    QPointer self = this;
    Json body = Json::object();
    body["refresh_token"] = text;
    // Goes past refreshWith on purpose: joining a refresh already running would return the outcome
    // for the current session's token, not for this one. If the grant fails, the current session
    // stays.
    Session session = co_await tokenGrant(QStringLiteral("refresh_token"), body, timeoutMicros,
                                          Kind::refreshFailed);
    if (self) co_await self->install(session, AuthChangeEvent::signedIn);
    co_return session;
}

Task<Session> AuthClient::recoverSession(const QString &serialised, qint64 timeoutMicros) {
    auto session = Session::deserialize(serialised, _clock.now());
    if (!session)
        throw AuthException(Kind::sessionMissing, QStringLiteral("invalid_session"),
                            QStringLiteral("The serialised session is not readable"), 0);
    QPointer self = this;
    // A session with 60 s left is exchanged for a new one first; one with 600 s left is installed
    // without any request.
    if (session->expiresWithin(_clock.now(), refreshMarginMicros)) {
        Json body = Json::object();
        body["refresh_token"] = session->refreshToken;
        session = co_await tokenGrant(QStringLiteral("refresh_token"), body, timeoutMicros,
                                      Kind::refreshFailed);
    }
    if (self) co_await self->install(*session, AuthChangeEvent::signedIn);
    co_return std::move(*session);
}

std::optional<Json> AuthClient::currentUser() const {
    if (!_session) return std::nullopt;
    return _session->user;
}

Subscription AuthClient::onAuthStateChange(Listener listener) {
    // Ids only count up and are not reused, so ending an old subscription cannot remove a later
    // listener.
    const int id = ++_nextListener;
    _listeners.emplace(id, std::move(listener));
    // Each listener hears initialSession once, after the stored session was read, and never
    // from inside this call.
    QMetaObject::invokeMethod(
        this,
        [this, id]() {
            // The lambda captures nothing and takes what it needs as parameters. Parameters are
            // copied into the coroutine's frame, whereas captures would end with the lambda
            // object, before the wait is over.
            auto deliver = [](QPointer<AuthClient> self, int listenerId) -> Task<void> {
                co_await self->initialized();
                if (!self) co_return;
                // Looked up only after the wait, since the listener may have unsubscribed in the
                // meantime.
                auto it = self->_listeners.find(listenerId);
                if (it != self->_listeners.end()) {
                    // Called through a copy, so that a callback which ends its own subscription
                    // does not destroy the function being run.
                    auto callback = it->second;
                    callback(AuthChangeEvent::initialSession, self->_session);
                }
            };
            (void)deliver(QPointer<AuthClient>(this), id);
        },
        Qt::QueuedConnection);
    QPointer self = this;
    // Holds a QPointer, so a subscription may outlive the client and then does nothing.
    return Subscription([self, id]() {
        if (self) self->_listeners.erase(id);
    });
}

Task<QString> AuthClient::bearerToken() {
    QPointer self = this;
    // Copied before the wait, so the key can be returned even if the client ends meanwhile.
    const QString key = _context->apiKey;
    co_await initialized();
    if (!self || !self->_session) co_return key;
    // While refreshes back off, requests go out with what is left rather than each starting one.
    if (self->_session->expiresWithin(self->_clock.now(), seconds(10)) && self->_retryDelayMicros == 0) {
        try {
            // Ten seconds is well inside the 90 s margin, so the timer has normally refreshed
            // before this is needed. A token with 60 s left is handed out at once.
            co_await self->refreshWith(self->_session->refreshToken, 0, AuthChangeEvent::tokenRefreshed);
        } catch (...) {
            // The request goes out with what is left; the server answers for an expired token.
        }
        // Asked again because a refused refresh has forgotten the session by now; the request then
        // goes out with the key.
        if (!self || !self->_session) co_return key;
    }
    // A copy first: GCC 12 moves from the operand of co_return even when it is a member.
    const QString accessToken = self->_session->accessToken;
    co_return accessToken;
}

void AuthClient::accessTokenRefused(const QString &accessToken) {
    // Requests refused together with the same token lead to one recovery: the flag turns the
    // others away while it runs, and once it succeeded their token is no longer the current one.
    if (!_session || _session->accessToken != accessToken || _recoveringRefusal || _retryDelayMicros > 0) return;
    (void)recoverRefusedToken(accessToken);
}

Task<void> AuthClient::recoverRefusedToken(QString accessToken) {
    QPointer self = this;
    // This token came from the refresh after an earlier refusal and is refused as well. Refreshing
    // again would go round in circles, so the session ends.
    if (accessToken == _refusalRefreshedToken) {
        debuglog::write(kAuthTag, QStringLiteral("refreshed token refused, session ended"));
        co_await forget(true);
        co_return;
    }
    _recoveringRefusal = true;
    debuglog::write(kAuthTag, QStringLiteral("token refused, refreshing once"));
    try {
        const Session session = co_await refreshWith(_session->refreshToken, 0, AuthChangeEvent::tokenRefreshed);
        // Remembers just this token. One brought later by an ordinary refresh differs from it and
        // gets a refresh of its own when refused.
        if (self) self->_refusalRefreshedToken = session.accessToken;
    } catch (...) {
        // A refused refresh forgot the session; another failure keeps it and backs off.
    }
    // Cleared after a failure too; from then on the back-off delay keeps further refusals from
    // starting a refresh.
    if (self) self->_recoveringRefusal = false;
}

// The one way a new session from the service takes effect. State, timer and storage are dealt with
// before notify, so a listener that asks the client sees the new session.
Task<void> AuthClient::install(Session session, AuthChangeEvent event) {
    QPointer self = this;
    _endedByService = false;
    _session = session;
    ++_generation;
    // Kept from the log while they may still be sent or echoed: the access token until it
    // expires, the refresh token as long (it is spent by the next refresh at the latest).
    const Instant now = _clock.now();
    debuglog::rememberSecret(session.accessToken, session.expiresAt.micros(), now.micros());
    debuglog::rememberSecret(session.refreshToken, session.expiresAt.micros(), now.micros());
    // A lifetime of 3600 s gives 3510 s, and one of 100 s gives 10 s, raised to 30 s below. A
    // lifetime of 60 s gives -30 s and takes the back-off branch.
    const qint64 due = session.expiresAt.microsSince(now) - refreshMarginMicros;
    if (due > 0) {
        _retryDelayMicros = 0;
        // However short the lifetime, refreshes stay apart by the floor.
        scheduleRefresh(std::max(due, kMinRefreshSpacingMicros));
    } else {
        // A token already due by its own claim: refreshing at once would only bring the same.
        debuglog::write(kAuthTag, QStringLiteral("session already due, refresh backs off"));
        backOff(kMinRefreshSpacingMicros);
    }
    persist(session.serialize(_clock.now()));
    if (!self) co_return;
    debuglog::write(kAuthTag, QString::fromLatin1(authEventName(event)));
    // Comes last, as a listener may sign out or destroy the client; nothing here touches the
    // client afterwards.
    notify(event);
}

Task<void> AuthClient::forget(bool endedByService) {
    QPointer self = this;
    // Set before the event goes out, so that a listener hearing signedOut can ask
    // sessionEndedByService for the reason.
    _endedByService = endedByService;
    _refusalRefreshedToken.clear();
    _session.reset();
    // Makes a refresh still under way drop its answer; cancelling the timer below stops only
    // refreshes not yet started.
    ++_generation;
    _refreshTimer.cancel();
    _retryDelayMicros = 0;
    _codeVerifier.reset();
    persist(std::nullopt);
    if (!self) co_return;
    debuglog::write(kAuthTag, QStringLiteral("signedOut"));
    notify(AuthChangeEvent::signedOut);
}

void AuthClient::persist(std::optional<QString> serialised) {
    // The job captures the storage, key and text by value and not the client, so a queued write
    // does not depend on the client's members. No text means removing the entry.
    auto storage = _options.sessionStorage;
    if (!storage) return;
    const QString key = _options.sessionStorageKey;
    // Named, not written inside the co_await (see HttpTransport::send).
    std::function<Task<void>()> job = [storage, key, serialised]() { return writeStored(storage, key, serialised); };
    // Not awaited: a keychain prompt may stay up for as long as the user leaves it, and the
    // session is in memory already. The queue keeps the writes in order.
    Task<void> writing = _storageQueue.run<void>(job);
}

void AuthClient::notify(AuthChangeEvent event) {
    const auto listeners = _listeners; // a listener may unsubscribe
    // Copied as well, so that the listeners of one round get the same session even if one of them
    // signs out. They run in the order of registration, and one removed during the round is still
    // called.
    const auto session = _session;
    for (const auto &[id, listener] : listeners)
        listener(event, session);
}

void AuthClient::scheduleRefresh(qint64 delayMicros) {
    if (!_options.autoRefreshToken) return;
    // The session may cross the margin between the caller's check and this line; the negative
    // delay then counts as 0.
    _refreshTimer = _clock.singleShot(std::max<qint64>(0, delayMicros), [this]() { (void)autoRefresh(); });
}

Task<void> AuthClient::autoRefresh() {
    // The session may be gone by the time the timer fires.
    if (!_session) co_return;
    try {
        co_await refreshWith(_session->refreshToken, 0, AuthChangeEvent::tokenRefreshed);
    } catch (...) {
        // A refusal forgot the session; any other failure scheduled the next attempt.
    }
}

void AuthClient::backOff(qint64 floorMicros) {
    // Without a floor, failures in a row wait 5, 10, 20, 40 and then 60 s, as 80 is capped. A
    // delay above 0 also tells bearerToken and accessTokenRefused to start no refresh; install
    // with a token not yet due, or forget, sets it back to 0.
    _retryDelayMicros = std::min(kMaxRetryDelayMicros, _retryDelayMicros > 0 ? _retryDelayMicros * 2 : kFirstRetryDelayMicros);
    // Applied after the cap. With the 30 s floor from install, a first delay of 5 s becomes 30 s
    // and the next one 60 s.
    _retryDelayMicros = std::max(_retryDelayMicros, floorMicros);
    debuglog::write(kAuthTag, QStringLiteral("refresh failed, retrying"),
                    {{QStringLiteral("inSeconds"), QString::number(_retryDelayMicros / 1'000'000)}});
    scheduleRefresh(_retryDelayMicros);
}

} // namespace supabase
