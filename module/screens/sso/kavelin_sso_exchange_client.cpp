/*
 * Trades a callback's code and state for session tokens and a destination. exchange checks its
 * input, posts it, turns a refusal into a KavelinSsoExchangeException and, on success, has
 * parseAcknowledgedTarget check the destination before it reads the tokens. The exception's code
 * can then be passed to kavelinFriendlyExchangeError for the sentence to show. The payload is not
 * yet a verified session: KavelinSsoSessionPreparation does that step and needs the access token,
 * which is optional here.
 */
#include "sso/kavelin_sso_exchange_client.h"

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "sso/kavelin_sso_contract.h"
#include "supabase/http_transport.h"

#include <QSet>

namespace kavelin::sso {

namespace {

// Null gives an empty text, and a value that is not a string gives its JSON text, so the number 42
// reads as "42".
QString ssoTextForm(json::View value) {
    if (value.isNull()) return {};
    if (value.isString()) return value.string();
    return QString::fromStdString(value.toJson().dump());
}

QSet<QString> keysOf(json::View object) {
    QSet<QString> keys;
    for (const json::View::Member &member : object.members())
        keys.insert(QString::fromUtf8(member.key.data(), qsizetype(member.key.size())));
    return keys;
}

} // namespace

QString KavelinSsoConversationTarget::route() const {
    if (conversationId) return KavelinSsoContract::conversationRoute(*conversationId, workspaceId);
    return KavelinSsoContract::workspaceRoute(workspaceId);
}

KavelinSsoExchangeClient::KavelinSsoExchangeClient(QUrl endpoint, Clock &clock)
    : _endpoint(std::move(endpoint)), _transport(std::make_unique<supabase::HttpTransport>(clock, seconds(20))) {}

// Defined here because the header only declares HttpTransport, and the unique_ptr needs the
// complete type to delete it.
KavelinSsoExchangeClient::~KavelinSsoExchangeClient() = default;

QUrl KavelinSsoExchangeClient::exchangeUrl() const {
    return KavelinSsoContract::operationEndpoint(_endpoint, QStringLiteral("exchange"));
}

// Has three outcomes: a target, nothing when the server expressly declined one, or an exception.
// The version is compared first, so no field of an unknown contract is interpreted.
std::optional<KavelinSsoConversationTarget> KavelinSsoExchangeClient::parseAcknowledgedTarget(json::View answer) {
    if (answer.member("contract_version").string() != QString::fromLatin1(KavelinSsoContract::contractVersion))
        throw KavelinSsoExchangeException(QStringLiteral("target_contract_invalid"));
    const json::View accepted = answer.member("target_accepted");
    // A missing key must not pass for an explicit null, so its presence is tested apart from its
    // value.
    const bool hasTargetKey = answer.isObject() && answer.contains("target");
    const json::View target = answer.member("target");
    // Declining takes both "target_accepted": false and a "target" that is present and null. False
    // together with a target object contradicts itself and falls through to "target_invalid".
    if (accepted.isBool() && !accepted.boolean() && hasTargetKey && target.isNull()) return std::nullopt;
    if (!accepted.isBool() || !accepted.boolean() || !target.isObject())
        throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    const QString kind = target.member("kind").string();
    const bool workspace = kind == QStringLiteral("kavelin_workspace");
    if (!workspace && kind != QStringLiteral("kavelin_conversation"))
        throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    QSet<QString> expected{QStringLiteral("kind"), QStringLiteral("workspace_id")};
    if (!workspace) expected.insert(QStringLiteral("conversation_id"));
    // The keys must match exactly: a workspace target that also carries "conversation_id" is
    // refused rather than opened without its conversation, and so is any extra key.
    if (keysOf(target) != expected) throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    const json::View workspaceValue = target.member("workspace_id");
    const auto workspaceId =
        workspaceValue.isString() ? KavelinSsoContract::normalizeUuid(workspaceValue.string()) : std::nullopt;
    if (!workspaceId) throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
    KavelinSsoConversationTarget parsed{*workspaceId, std::nullopt};
    if (!workspace) {
        const json::View conversationValue = target.member("conversation_id");
        const auto conversationId =
            conversationValue.isString() ? KavelinSsoContract::normalizeUuid(conversationValue.string()) : std::nullopt;
        if (!conversationId) throw KavelinSsoExchangeException(QStringLiteral("target_invalid"));
        parsed.conversationId = conversationId;
    }
    return parsed;
}

// The parameters are taken by value because they must outlive the wait for the server.
Task<KavelinSsoSessionPayload> KavelinSsoExchangeClient::exchange(QString code, QString state,
                                                                  std::optional<QString> codeVerifier,
                                                                  AbortSignal abort, qint64 timeoutMicros) {
    // Input that cannot be right is refused before any request, under the same code as an expired
    // link. A code of 31 characters fails here; one of 32 goes on.
    if (code != code.trimmed() || code.size() < 32 || !KavelinSsoContract::isValidState(state))
        throw KavelinSsoExchangeException(QStringLiteral("expired_handoff"));
    Json body = Json::object();
    body["app"] = KavelinSsoContract::appId;
    body["return_to"] = KavelinSsoContract::callbackText().toStdString();
    body["code"] = code.toStdString();
    body["state"] = state.toStdString();
    // Left out entirely, not sent empty, when no flow of this client belongs to the code.
    if (codeVerifier) body["code_verifier"] = codeVerifier->toStdString();
    supabase::HttpRequest request;
    request.method = "POST";
    request.url = exchangeUrl();
    request.setHeader("Content-Type", "application/json");
    request.body = json::dump(body);
    request.timeoutMicros = timeoutMicros;
    // Points at this coroutine's own parameter, which lives in its frame until the send has ended.
    request.abort = &abort;
    request.operation = QStringLiteral("sso:exchange");
    const supabase::HttpResponse response = co_await _transport->send(request);
    // A refused or non-object body reads as the empty answer.
    const json::DocumentResult read = json::readDocument(response.body);
    const json::View answer = read.root().isObject() ? read.root() : json::View();
    if (!response.ok()) {
        // Lowered and trimmed so that " Expired_Handoff " still matches the codes compared in
        // kavelinFriendlyExchangeError. An unreadable error body ends as "exchange_failed".
        const QString error = ssoTextForm(answer.member("error")).trimmed().toLower();
        throw KavelinSsoExchangeException(error.isEmpty() ? QStringLiteral("exchange_failed") : error);
    }
    KavelinSsoSessionPayload payload;
    // Comes before the tokens: an answer with a bad target is refused whole, even if its session
    // is good.
    payload.target = parseAcknowledgedTarget(answer);
    const json::View session = answer.member("session");
    payload.refreshToken = ssoTextForm(session.member("refresh_token")).trimmed();
    const QString access = ssoTextForm(session.member("access_token")).trimmed();
    if (!access.isEmpty()) payload.accessToken = access;
    // The refresh token alone decides this; an empty access token has been left unset above.
    if (!payload.isValid()) throw KavelinSsoExchangeException(QStringLiteral("session_invalid"));
    co_return payload;
}

// Two codes have their own sentence. Every other one, including "target_invalid" and codes the
// server made up, gets the general refusal, so a new code needs a branch here only if it needs
// other words.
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
