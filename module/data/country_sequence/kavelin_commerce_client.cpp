/*
 * Fetches the commerce context and action payloads of one conversation, and refuses any answer
 * that no longer fits the user or workspace it started with. The signed-in user is fixed at
 * construction and the workspace by the first successful load. The account is checked before and
 * after each backend call, because it can change while a call is awaited. A payload request first
 * reloads the context, so it relies on the current list of actions rather than an earlier one.
 */
#include "country_sequence/kavelin_commerce_client.h"

#include "country_sequence/country_automation_records.h"
#include "runtime/json/json_lenient.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace commerce_client_detail {

// Strict on purpose, unlike the lenient readers of the sequence records: a number or null raises
// an error naming the key. An empty text is accepted.
QString requiredText(json::View reply, const char *key) {
    const json::View value = reply.member(key);
    if (!value.isString()) throw CountryTypeError(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
    return value.string();
}

// A text member equal to `expected`.
bool textIs(json::View value, const QString &expected) { return value.isString() && value.string() == expected; }

} // namespace commerce_client_detail

// One malformed action or country rejects the whole context. Only detected_iso2 may be missing or
// of another type, and then stays absent.
KavelinCommerceContext KavelinCommerceContext::fromMap(json::View reply) {
    namespace d = commerce_client_detail;
    if (!reply.isObject()) throw CountryTypeError(QStringLiteral("commerce context is not an object"));
    KavelinCommerceContext context;
    context.workspaceId = d::requiredText(reply, "workspace_id");
    context.conversationId = d::requiredText(reply, "conversation_id");
    const json::View detected = reply.member("detected_iso2");
    if (detected.isString()) context.detectedIso2 = detected.string();
    for (const json::View action : reply.member("actions").items()) {
        if (!action.isObject()) throw CountryTypeError(QStringLiteral("action is not an object"));
        context.actions.insert(d::requiredText(action, "code"));
    }
    for (const json::View country : reply.member("countries").items()) {
        if (!country.isObject()) throw CountryTypeError(QStringLiteral("country is not an object"));
        context.countries.append(galbern::GalbernCountry::fromMap(country));
    }
    return context;
}

void KavelinCommerceContext::require(const QString &action) const {
    if (!actions.contains(action)) throw CountryStateError(QStringLiteral("Cet outil doit être configuré pour cette workspace."));
}

// signedInUserId() reads _client, so _client has to be initialised before _userId. The user is
// never updated afterwards: after a change of account this object refuses to work and a new one is
// needed.
KavelinCommerceClient::KavelinCommerceClient(supabase::SupabaseClient *client, QString conversationId)
    : _client(client), _conversationId(std::move(conversationId)), _userId(signedInUserId()) {}

std::optional<QString> KavelinCommerceClient::signedInUserId() const {
    if (!_client) return std::nullopt;
    const std::optional<Json> user = _client->auth().currentUser();
    if (!user) return std::nullopt;
    const QString id = json::lenient::trimmedText(json::member(*user, "id"));
    // A blank id counts as not signed in.
    if (id.isEmpty()) return std::nullopt;
    return id;
}

// The first test matters: without it, two absent users would compare equal and a client made while
// signed out would pass as current.
bool KavelinCommerceClient::actorIsCurrent() const { return _userId && signedInUserId() == _userId; }

void KavelinCommerceClient::checkCurrent() const {
    if (!actorIsCurrent()) throw CountryStateError(QStringLiteral("Le compte actif a changé."));
}

Task<KavelinCommerceContext> KavelinCommerceClient::load() {
    checkCurrent();
    Json params = Json::object();
    params["p_conversation_id"] = _conversationId.toStdString();
    // Null on the first load, when the workspace isn't known yet; later loads send the pinned one.
    params["p_workspace_id"] = _workspaceId ? Json(_workspaceId->toStdString()) : Json(nullptr);
    supabase::RpcOptions options;
    options.timeoutMicros = kCallTimeoutMicros;
    const supabase::Answer reply = co_await _client->rpcAnswer(QStringLiteral("kavelin_commerce_context_v1"), params, options);
    checkCurrent();
    KavelinCommerceContext context = KavelinCommerceContext::fromMap(reply.value);
    // Compared before pinning, so a refused answer leaves the pin as it was. If the first load
    // gave "w1" and a later one answers "w2", this throws and "w1" stays pinned.
    if (context.conversationId != _conversationId || (_workspaceId && context.workspaceId != *_workspaceId))
        throw CountryStateError(QStringLiteral("La workspace de la conversation a changé."));
    _workspaceId = context.workspaceId;
    co_return context;
}

Task<supabase::Answer> KavelinCommerceClient::payload(QString action, QString countryIso2) {
    checkCurrent();
    // Each payload therefore costs two backend calls, each with its own timeout.
    const KavelinCommerceContext context = co_await load();
    context.require(action);
    // The upper-case form is both sent and compared with the reply: "fr" goes out as "FR", and the
    // answer has to say exactly "FR".
    const QString iso = countryIso2.toUpper();
    Json params = Json::object();
    params["p_conversation_id"] = _conversationId.toStdString();
    params["p_action"] = action.toStdString();
    params["p_country_iso2"] = iso.toStdString();
    supabase::RpcOptions options;
    options.timeoutMicros = kCallTimeoutMicros;
    supabase::Answer reply = co_await _client->rpcAnswer(QStringLiteral("kavelin_commerce_payload_v1"), params, options);
    checkCurrent();
    const json::View answer = reply.value;
    if (!answer.isObject()) throw CountryTypeError(QStringLiteral("commerce payload is not an object"));
    // Guards against a payload for another workspace or country than the one just asked for. A
    // missing or non-text member counts as different.
    const bool sameWorkspace = commerce_client_detail::textIs(answer.member("workspace_id"), context.workspaceId);
    const bool sameCountry = commerce_client_detail::textIs(answer.member("country_iso2"), iso);
    if (!sameWorkspace || !sameCountry) throw CountryStateError(QStringLiteral("Le contexte commercial a changé."));
    co_return reply;
}

} // namespace kavelin::message
