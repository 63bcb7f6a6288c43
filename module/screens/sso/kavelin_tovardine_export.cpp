/*
 * Obtains a one-time redirect into the follow-up product for the signed-in user, without naming a
 * target there. fromCurrentSession() wires prepare() to the process's backend client and to a
 * source client of its own. prepare() reads the session, has its token exchanged for a redirect,
 * and checks after each wait that the same user is still signed in. The result's isCurrent is to
 * be asked again right before the redirect is used, since the user can change after prepare()
 * returns.
 */
#include "sso/kavelin_tovardine_export.h"

#include "runtime/async/timeout.h"
#include "runtime/json/json.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "sso/kavelin_sso_contract.h"
#include "supabase/auth_client.h"
#include "supabase/http_transport.h"
#include "supabase/supabase_client.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kavelin::sso {

namespace {

constexpr qint64 refreshMicros = 10LL * 1000 * 1000;
constexpr qint64 expiringMicros = 30LL * 1000 * 1000;

[[noreturn]] void refuse(const char *code) {
    throw KavelinSourceExportError(QString::fromLatin1(code));
}

bool isSignOnCode(const QString &code) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{32,512}$"));
    return pattern.match(code).hasMatch();
}

// A session without a user ID counts as no user here, although backendSignedOut() does not count
// it as signed out.
std::optional<QString> backendUserId() {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) return std::nullopt;
    const auto session = client->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

bool backendSignedOut() {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    return !client || !client->auth().currentSession();
}

} // namespace

KavelinTovardineSourceClient::KavelinTovardineSourceClient(QUrl endpoint, Clock &clock)
    : _endpoint(endpoint.isEmpty() ? KavelinTovardineSsoContract::handoffEndpoint() : std::move(endpoint)), _clock(clock),
      _transport(std::make_unique<supabase::HttpTransport>(clock, timeoutMicros)) {}

KavelinTovardineSourceClient::~KavelinTovardineSourceClient() = default;

void KavelinTovardineSourceClient::close() {
    _transport.reset();
}

Task<QUrl> KavelinTovardineSourceClient::create(QString accessToken) {
    const QString token = accessToken.trimmed();
    if (token.isEmpty()) refuse("source_session_missing");
    // close() drops the transport, so a call after it ends as a failed hand-off instead of
    // dereferencing null.
    if (!_transport) refuse("source_handoff_failed");
    const QString state = KavelinSsoContract::randomState();
    Json body = Json::object();
    body["app"] = KavelinTovardineSsoContract::appId;
    body["return_to"] = KavelinTovardineSsoContract::callbackBase().toString().toStdString();
    body["state"] = state.toStdString();
    supabase::HttpRequest request;
    request.method = "POST";
    request.url = KavelinSsoContract::operationEndpoint(_endpoint, QStringLiteral("create"));
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = json::dump(body);
    request.timeoutMicros = timeoutMicros;
    request.operation = QStringLiteral("tovardine:export");
    Task<supabase::HttpResponse> sent = _transport->send(request);
    const supabase::HttpResponse response = co_await std::move(sent);
    if (!response.ok()) refuse("source_handoff_failed");
    const json::DocumentResult parsed = json::readDocument(response.body);
    if (!parsed) refuse("source_handoff_contract_invalid");
    const json::View answer = parsed.root();
    // This request names no target, so the answer must say target_accepted false and carry a
    // "target" that is present and null. An answer that omits the key, or accepts some target,
    // breaks the contract.
    const json::View accepted = answer["target_accepted"];
    const bool contract = answer.isObject() && json::lenient::isTrueFlag(answer["ok"]) &&
                          answer["contract_version"].string() == QString::fromLatin1(KavelinSsoContract::contractVersion) &&
                          json::lenient::isFalseFlag(accepted) && answer.contains("target") && answer["target"].isNull();
    if (!contract) refuse("source_handoff_contract_invalid");
    const json::View redirectValue = answer["redirect_to"];
    if (!redirectValue.isString()) refuse("source_handoff_redirect_invalid");
    const QUrl redirect(redirectValue.string(), QUrl::StrictMode);
    // The code is tested in its decoded form: the pattern wants 32 to 512 characters, so one of 31
    // is refused.
    if (!redirect.isValid() || redirect.hasFragment() || !KavelinTovardineSsoContract::isAllowedRedirect(redirect, state) ||
        !isSignOnCode(QUrlQuery(redirect).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)))
        refuse("source_handoff_redirect_invalid");
    QUrl verified = redirect;
    co_return verified;
}

Task<KavelinSourceHandoff> KavelinTovardineSourceExport::prepare() const {
    if (isSignedOut()) refuse("source_session_missing");
    Task<std::optional<KavelinSourceSession>> reading = readSession();
    const std::optional<KavelinSourceSession> session = co_await std::move(reading);
    if (!session) refuse("source_session_missing");
    // An absent current user compares unequal to the ID read, so losing the user ID counts as a
    // change. The check runs after each of the two waits, because a sign-out or a switch of
    // account can happen during either.
    const auto stillCurrent = [this, userId = session->userId]() { return !isSignedOut() && currentUserId() == userId; };
    if (!stillCurrent()) refuse("source_session_changed");
    Task<QUrl> creating = createHandoff(session->accessToken);
    const QUrl uri = co_await std::move(creating);
    if (!stillCurrent()) refuse("source_session_changed");
    // The closure copies the functions and the user ID instead of capturing this, because the
    // hand-off outlives the export object: in fromCurrentSession() that object is a local.
    KavelinSourceHandoff handoff{uri, [signedOut = isSignedOut, current = currentUserId, userId = session->userId]() {
                                     return !signedOut() && current() == userId;
                                 }};
    co_return handoff;
}

Task<std::optional<KavelinSourceSession>> readKavelinSourceSession(Clock &clock) {
    Task<bool> waiting = services::SupabaseReady::waitForReady(clock);
    const bool ready = co_await std::move(waiting);
    std::optional<KavelinSourceSession> result;
    supabase::SupabaseClient *client = ready ? services::SupabaseReady::clientOrNull() : nullptr;
    if (!client) co_return result;
    std::optional<supabase::Session> session = client->auth().currentSession();
    if (!session) co_return result;
    // Kept from before the refresh, to tell afterwards whether the refreshed session still belongs
    // to the same user.
    const QString userId = session->userId();
    // With the limit of 30 s, a session with 20 s left is refreshed first and one with 45 s left
    // is used as it is, which leaves room for the request's own limit of 20 s.
    if (session->expiresWithin(clock.now(), expiringMicros)) {
        Task<supabase::Session> refreshing = client->auth().refreshSession(refreshMicros);
        session = co_await std::move(refreshing);
    }
    if (session && !userId.isEmpty() && session->userId() == userId)
        result = KavelinSourceSession{userId, session->accessToken};
    co_return result;
}

Task<KavelinSourceHandoff> KavelinTovardineSourceExport::fromCurrentSession(QUrl endpoint, Clock &clock) {
    // Shared because std::function needs a copyable callable, and because this function still
    // closes the client after the lambda has taken its copy.
    auto client = std::make_shared<KavelinTovardineSourceClient>(std::move(endpoint), clock);
    KavelinTovardineSourceExport exporting;
    exporting.readSession = [&clock]() { return readKavelinSourceSession(clock); };
    exporting.currentUserId = backendUserId;
    exporting.isSignedOut = backendSignedOut;
    exporting.createHandoff = [client](QString token) { return client->create(std::move(token)); };
    std::exception_ptr failure;
    std::optional<KavelinSourceHandoff> handoff;
    try {
        Task<KavelinSourceHandoff> preparing = exporting.prepare();
        handoff = co_await std::move(preparing);
    } catch (...) {
        // The exception is kept so that the client is closed on failure as on success, and is then
        // thrown on unchanged.
        failure = std::current_exception();
    }
    client->close();
    if (failure) std::rethrow_exception(failure);
    KavelinSourceHandoff result = std::move(*handoff);
    co_return result;
}

QUrl KavelinTovardineSourceExport::manualLoginUri() {
    QUrl uri = KavelinTovardineSsoContract::callbackBase();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sso_error"), QStringLiteral("login_required"));
    // setQuery() replaces the whole query, so sso_error=login_required is the only item of the
    // address.
    uri.setQuery(query);
    return uri;
}

} // namespace kavelin::sso
