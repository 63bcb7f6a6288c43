/*
 * Turns the tokens of an exchange into a session that the auth client can install. prepare asks
 * the auth server whose access token it is, fills the session from the answer and checks its
 * remaining life; installFreshSession checks that life again and hands the session to the client.
 * Refusals made here carry the code "session_invalid".
 */
#include "sso/kavelin_sso_session_preparation.h"

#include "runtime/async/timeout.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/auth_client.h"
#include "supabase/http_transport.h"

#include <memory>

namespace kavelin::sso {

namespace {

// Never returns, so the code after a failed check may rely on the value it tested.
[[noreturn]] void refuseSession() {
    throw KavelinSsoExchangeException(QStringLiteral("session_invalid"));
}

// One request of its own transport, so that the abort closes its connection.
Task<supabase::HttpResponse> fetchSsoUser(std::shared_ptr<supabase::HttpTransport> transport,
                                          supabase::HttpRequest request, AbortSignal signal) {
    // The signal is this coroutine's own parameter, so its address stays valid until the send has
    // ended.
    request.abort = &signal;
    co_return co_await transport->send(request);
}

} // namespace

KavelinSsoSessionPreparation::KavelinSsoSessionPreparation(QString apiKey, QUrl apiOrigin, Clock &clock)
    : _apiKey(std::move(apiKey)), _clock(clock) {
    // Whatever path and query the given origin had are replaced.
    _userEndpoint = apiOrigin;
    _userEndpoint.setPath(QStringLiteral("/auth/v1/user"));
    _userEndpoint.setQuery(QString());
}

Task<supabase::Session> KavelinSsoSessionPreparation::prepare(KavelinSsoSessionPayload payload, qint64 timeoutMicros) {
    if (!payload.accessToken || payload.accessToken->isEmpty() || _apiKey.isEmpty()) refuseSession();
    const QString accessToken = *payload.accessToken;
    auto transport = std::make_shared<supabase::HttpTransport>(_clock, timeoutMicros);
    supabase::HttpRequest request;
    request.method = "GET";
    request.url = _userEndpoint;
    request.setHeader("apikey", _apiKey.toUtf8());
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setHeader("Accept", "application/json");
    request.timeoutMicros = timeoutMicros + seconds(1); // the time-out below decides
    request.operation = QStringLiteral("sso:user");
    // Copies of the shared transport and the request go into the coroutine, so they stay alive
    // even if prepare ends first on its time-out.
    auto work = [transport, request](AbortSignal signal) { return fetchSsoUser(transport, request, signal); };
    const supabase::HttpResponse response = co_await withTimeout<supabase::HttpResponse>(
        _clock, timeoutMicros, work, QStringLiteral("Session verification timed out"));
    // Stricter than a 2xx test: a 204, for example, is refused.
    if (response.status != 200) refuseSession();
    // Not JSON, too deep or too large is a user check that failed, as its caller hears it.
    const json::DocumentResult read = json::readDocument(response.body);
    if (!read) refuseSession();
    const json::View body = read.root();
    if (!body.isObject() || body["id"].string().isEmpty()) refuseSession();
    supabase::Session session;
    session.accessToken = accessToken;
    session.refreshToken = payload.refreshToken;
    session.tokenType = QStringLiteral("bearer");
    session.user = body.toJson(); // kept in the session and written with it
    // A token without a readable expiry is not refused on this line but by the freshness check
    // that follows.
    if (const auto expiry = supabase::jwt::expiry(accessToken)) session.expiresAt = *expiry;
    requireFreshSession(session);
    co_return session;
}

void KavelinSsoSessionPreparation::requireFreshSession(const supabase::Session &session) const {
    if (session.refreshToken.trimmed().isEmpty()) refuseSession();
    const auto expiry = supabase::jwt::expiry(session.accessToken);
    if (!expiry) refuseSession();
    // The remaining life must exceed the minimum; a token with exactly that much left is refused.
    if (expiry->microsSince(_clock.now()) <= minimumLifetimeMicros) refuseSession();
}

Task<void> KavelinSsoSessionPreparation::installFreshSession(supabase::AuthClient *authClient, supabase::Session session) {
    // Repeated because time may have passed since prepare accepted the session.
    requireFreshSession(session);
    if (!authClient) refuseSession();
    // Becomes null if the client is destroyed during the wait, which the test after it relies on.
    QPointer<supabase::AuthClient> auth = authClient;
    co_await auth->recoverSession(session.serialize(_clock.now()));
    // Success means that the client now holds this very access token; a client left with no
    // session or with another one is a refusal.
    if (!auth || !auth->currentSession() || auth->currentSession()->accessToken != session.accessToken) refuseSession();
}

} // namespace kavelin::sso
