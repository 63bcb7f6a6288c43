#include "country_sequence/kavelin_commerce_client.h"

#include "country_sequence/country_automation_records.h"
#include "runtime/json/json_lenient.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace commerce_client_detail {

QString requiredText(const Json &reply, const char *key) {
    const Json &value = json::member(reply, key);
    if (!value.is_string()) throw CountryTypeError(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(value.get<std::string>());
}

} // namespace commerce_client_detail

KavelinCommerceContext KavelinCommerceContext::fromMap(const Json &reply) {
    namespace d = commerce_client_detail;
    if (!reply.is_object()) throw CountryTypeError(QStringLiteral("commerce context is not an object"));
    KavelinCommerceContext context;
    context.workspaceId = d::requiredText(reply, "workspace_id");
    context.conversationId = d::requiredText(reply, "conversation_id");
    const Json &detected = json::member(reply, "detected_iso2");
    if (detected.is_string()) context.detectedIso2 = QString::fromStdString(detected.get<std::string>());
    const Json &actions = json::member(reply, "actions");
    if (actions.is_array())
        for (const Json &action : actions) {
            if (!action.is_object()) throw CountryTypeError(QStringLiteral("action is not an object"));
            context.actions.insert(d::requiredText(action, "code"));
        }
    const Json &countries = json::member(reply, "countries");
    if (countries.is_array())
        for (const Json &country : countries) {
            if (!country.is_object()) throw CountryTypeError(QStringLiteral("country is not an object"));
            context.countries.append(galbern::GalbernCountry::fromMap(country));
        }
    return context;
}

void KavelinCommerceContext::require(const QString &action) const {
    if (!actions.contains(action)) throw CountryStateError(QStringLiteral("Cet outil doit être configuré pour cette workspace."));
}

KavelinCommerceClient::KavelinCommerceClient(supabase::SupabaseClient *client, QString conversationId)
    : _client(client), _conversationId(std::move(conversationId)), _userId(signedInUserId()) {}

std::optional<QString> KavelinCommerceClient::signedInUserId() const {
    if (!_client) return std::nullopt;
    const std::optional<Json> user = _client->auth().currentUser();
    if (!user) return std::nullopt;
    const QString id = json::lenient::trimmedText(json::member(*user, "id"));
    if (id.isEmpty()) return std::nullopt;
    return id;
}

bool KavelinCommerceClient::actorIsCurrent() const { return _userId && signedInUserId() == _userId; }

void KavelinCommerceClient::checkCurrent() const {
    if (!actorIsCurrent()) throw CountryStateError(QStringLiteral("Le compte actif a changé."));
}

Task<KavelinCommerceContext> KavelinCommerceClient::load() {
    checkCurrent();
    Json params = Json::object();
    params["p_conversation_id"] = _conversationId.toStdString();
    params["p_workspace_id"] = _workspaceId ? Json(_workspaceId->toStdString()) : Json(nullptr);
    supabase::RpcOptions options;
    options.timeoutMicros = kCallTimeoutMicros;
    const Json reply = co_await _client->rpc(QStringLiteral("kavelin_commerce_context_v1"), params, options);
    checkCurrent();
    KavelinCommerceContext context = KavelinCommerceContext::fromMap(reply);
    if (context.conversationId != _conversationId || (_workspaceId && context.workspaceId != *_workspaceId))
        throw CountryStateError(QStringLiteral("La workspace de la conversation a changé."));
    _workspaceId = context.workspaceId;
    co_return context;
}

Task<Json> KavelinCommerceClient::payload(QString action, QString countryIso2) {
    checkCurrent();
    const KavelinCommerceContext context = co_await load();
    context.require(action);
    const QString iso = countryIso2.toUpper();
    Json params = Json::object();
    params["p_conversation_id"] = _conversationId.toStdString();
    params["p_action"] = action.toStdString();
    params["p_country_iso2"] = iso.toStdString();
    supabase::RpcOptions options;
    options.timeoutMicros = kCallTimeoutMicros;
    Json reply = co_await _client->rpc(QStringLiteral("kavelin_commerce_payload_v1"), params, options);
    checkCurrent();
    if (!reply.is_object()) throw CountryTypeError(QStringLiteral("commerce payload is not an object"));
    const Json &workspace = json::member(reply, "workspace_id");
    const Json &country = json::member(reply, "country_iso2");
    const bool sameWorkspace = workspace.is_string() && QString::fromStdString(workspace.get<std::string>()) == context.workspaceId;
    const bool sameCountry = country.is_string() && QString::fromStdString(country.get<std::string>()) == iso;
    if (!sameWorkspace || !sameCountry) throw CountryStateError(QStringLiteral("Le contexte commercial a changé."));
    co_return reply;
}

} // namespace kavelin::message
