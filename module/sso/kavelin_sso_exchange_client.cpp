/*
 * Posts a sign-in code and its state to the exchange endpoint and turns the JSON answer into a
 * session payload with an optional workspace or conversation target. exchange() checks its inputs
 * before sending, maps a failed status to an error code, and on success reads the target before
 * the tokens, so a malformed target rejects the answer even when the session is good. Rejections
 * made here are thrown as KavelinSsoExchangeException with a short code, which
 * kavelinFriendlyExchangeError turns into French text for the user.
 */
#include "sso/kavelin_sso_exchange_client.h"

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "sso/kavelin_sso_contract.h"
#include "supabase/http_transport.h"

#include <QSet>

namespace kavelin::sso {

namespace {

// Null becomes empty and a string loses its quotes; any other value keeps its JSON spelling, so an
// error sent as the number 42 still yields the code "42" instead of a type failure.
QString ssoTextForm(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Comparing sets makes the order of keys irrelevant and catches surplus keys as well as absent
// ones. The caller has already checked that the value is an object.
QSet<QString> keysOf(const Json &object) {
    QSet<QString> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(QString::fromStdString(it.key()));
    return keys;
}

} // namespace

QString KavelinSsoConversationTarget::route() const {
    if (conversationId) return KavelinSsoContract::conversationRoute(*conversationId, workspaceId);
    return KavelinSsoContract::workspaceRoute(workspaceId);
}

KavelinSsoExchangeClient::KavelinSsoExchangeClient(QUrl endpoint, Clock &clock)
    : _endpoint(std::move(endpoint)), _transport(std::make_unique<supabase::HttpTransport>(clock, seconds(20))) {}

KavelinSsoExchangeClient::~KavelinSsoExchangeClient() = default;

QUrl KavelinSsoExchangeClient::exchangeUrl() const {
    return KavelinSsoContract::operationEndpoint(_endpoint, QStringLiteral("exchange"));
}

// Has three outcomes: a parsed target, nullopt when the server explicitly declined one, or an
// exception when the answer follows neither form. The contract version is checked first, so fields
// of another contract are not interpreted.
std::optional<KavelinSsoConversationTarget> KavelinSsoExchangeClient::parseAcknowledgedTarget(const Json &answer) {
    if (json::string(json::member(answer, "contract_version")) != QString::fromLatin1(KavelinSsoContract::contractVersion))
        throw KavelinSsoExchangeException(QStringLiteral("target_contract_invalid"));
    const Json &accepted = json::member(answer, "target_accepted");
    // The presence of the key is tested apart from its value, so that an explicit null can be told
    // from an absent member.
    const bool hasTargetKey = answer.is_object() && answer.contains("target");
    const Json &target = json::member(answer, "target");
    // {"target_accepted": false, "target": null} is a valid answer without a target. The same
    // answer without the "target" key falls through to the next check and throws target_invalid.
    if (accepted.is_boolean() && !accepted.get<bool>() && hasTargetKey && target.is_null()) return std::nullopt;
    if (!accepted.is_boolean() || !accepted.get<bool>() || !target.is_object())
        throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    const QString kind = json::string(json::member(target, "kind"));
    const bool workspace = kind == QStringLiteral("kavelin_workspace");
    if (!workspace && kind != QStringLiteral("kavelin_conversation"))
        throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    QSet<QString> expected{QStringLiteral("kind"), QStringLiteral("workspace_id")};
    if (!workspace) expected.insert(QStringLiteral("conversation_id"));
    // The key set must match exactly: a kavelin_workspace target that also carries conversation_id
    // is refused, not read as a workspace with something extra.
    if (keysOf(target) != expected) throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    const Json &workspaceValue = json::member(target, "workspace_id");
    // The type is tested before normalizing, so a number or an object in place of the id ends as
    // nullopt and is refused below.
    const auto workspaceId =
        workspaceValue.is_string() ? KavelinSsoContract::normalizeUuid(json::string(workspaceValue)) : std::nullopt;
    if (!workspaceId) throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    KavelinSsoConversationTarget parsed{*workspaceId, std::nullopt};
    if (!workspace) {
        const Json &conversationValue = json::member(target, "conversation_id");
        const auto conversationId = conversationValue.is_string()
                                        ? KavelinSsoContract::normalizeUuid(json::string(conversationValue))
                                        : std::nullopt;
        if (!conversationId) throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
        parsed.conversationId = conversationId;
    }
    return parsed;
}

Task<KavelinSsoSessionPayload> KavelinSsoExchangeClient::exchange(QString code, QString state,
                                                                  std::optional<QString> codeVerifier,
                                                                  AbortSignal abort, qint64 timeoutMicros) {
    // A code with surrounding spaces is refused, not trimmed, and 32 characters is the shortest
    // accepted length. Failing here sends no request and gives the user the expired-link message.
    if (code != code.trimmed() || code.size() < 32 || !KavelinSsoContract::isValidState(state))
        throw KavelinSsoExchangeException(QStringLiteral("expired_handoff"));
    Json body = Json::object();
    body["app"] = KavelinSsoContract::appId;
    body["return_to"] = KavelinSsoContract::callbackText().toStdString();
    body["code"] = code.toStdString();
    body["state"] = state.toStdString();
    // Without a verifier the member is left out of the body altogether; it is not sent as null.
    if (codeVerifier) body["code_verifier"] = codeVerifier->toStdString();
    supabase::HttpRequest request;
    request.method = "POST";
    request.url = exchangeUrl();
    request.setHeader("Content-Type", "application/json");
    request.body = json::dump(body);
    request.timeoutMicros = timeoutMicros;
    // The request keeps a pointer to the by-value parameter, which lives in the coroutine frame
    // and so outlasts the co_await below.
    request.abort = &abort;
    request.operation = QStringLiteral("sso:exchange");
    const supabase::HttpResponse response = co_await _transport->send(request);
    // A body that is not JSON, or not an object, is treated as an empty object. A failed status
    // with an HTML page thus still ends as exchange_failed instead of a parse error.
    Json answer = json::parse(response.body).value_or(Json::object());
    if (!answer.is_object()) answer = Json::object();
    if (!response.ok()) {
        // Normalized because the friendly texts are chosen by exact comparison: " Expired_Handoff
        // " becomes "expired_handoff" and finds its message.
        const QString error = ssoTextForm(json::member(answer, "error")).trimmed().toLower();
        throw KavelinSsoExchangeException(error.isEmpty() ? QStringLiteral("exchange_failed") : error);
    }
    KavelinSsoSessionPayload payload;
    payload.target = parseAcknowledgedTarget(answer);
    const Json &session = json::member(answer, "session");
    payload.refreshToken = ssoTextForm(json::member(session, "refresh_token")).trimmed();
    const QString access = ssoTextForm(json::member(session, "access_token")).trimmed();
    // An absent or blank access token leaves the field unset, so it is not mistaken for a token
    // that was received.
    if (!access.isEmpty()) payload.accessToken = access;
    if (!payload.isValid()) throw KavelinSsoExchangeException(QStringLiteral("session_invalid"));
    co_return payload;
}

// Codes without a text of their own, such as target_invalid, exchange_failed or one named by the
// server, get the general refusal message.
QString kavelinFriendlyExchangeError(const QString &code) {
    if (code == QStringLiteral("session_invalid"))
        return QStringLiteral("La session reçue n’a pas pu être ouverte. Revenez dans l’application source et ouvrez de "
                              "nouveau la cible.");
    if (code == QStringLiteral("expired_handoff"))
        return QStringLiteral("Ce lien de connexion a expiré. Revenez dans l’application source et ouvrez de nouveau la "
                              "cible.");
    return QStringLiteral("La connexion sécurisée a été refusée. Revenez dans l’application source et ouvrez de nouveau "
                          "la cible.");
}

} // namespace kavelin::sso
