#include "standin/rpc/support_ai_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/row_values.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QStringList>

namespace standin {
namespace supportairpcs {

const QString kChat = QStringLiteral("chat");
const QString kSchema = QStringLiteral("support_ai");
const QString kSuggestions = QStringLiteral("support_ai_suggestions");
const QString kScripted = QStringLiteral("support_ai_scripted_answers");
const QString kStatuses = QStringLiteral("country_yes_statuses");

bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

std::optional<Json> rowFor(StandinServer &server, const QString &table, const QString &schema, const char *key,
                           const QString &id) {
    if (!server.tables().has(schema, table)) return std::nullopt;
    for (const Json &row : server.tableRows(table, schema))
        if (sameId(rows::rawText(row, key), id)) return row;
    return std::nullopt;
}

// The caller's user id; empty without a valid token.
QString callerOf(StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return {};
    return rows::rawText(claims, "sub");
}

bool isAgentOf(StandinServer &server, const QString &userId, const QString &workspaceId) {
    if (userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return false;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (sameId(rows::rawText(agent, "user_id"), userId) && sameId(rows::rawText(agent, "workspace_id"), workspaceId) &&
            rows::activeFlag(agent, "active"))
            return true;
    return false;
}

enum class Denial { none, badId, unknown, forbidden };

// The conversation the caller may act on, or why not.
Denial conversationFor(StandinServer &server, const Request &request, const QString &id, Json &conversation) {
    if (!uuid::isUuid(id)) return Denial::badId;
    const std::optional<Json> row = rowFor(server, QStringLiteral("conversations"), kChat, "id", id);
    if (!row) return Denial::unknown;
    if (!isAgentOf(server, callerOf(server, request), rows::rawText(*row, "workspace_id"))) return Denial::forbidden;
    conversation = *row;
    return Denial::none;
}

std::optional<Response> rpcRefusal(Denial denial, const QString &id, const char *function) {
    switch (denial) {
    case Denial::none: return std::nullopt;
    case Denial::badId:
        return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(id));
    case Denial::unknown: return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("CONVERSATION_NOT_FOUND"));
    case Denial::forbidden:
        return Response::postgrestError(403, QStringLiteral("42501"),
                                        QStringLiteral("permission denied for function %1").arg(QLatin1String(function)));
    }
    return std::nullopt;
}

// The parameters, exactly `expected`; else the schema cache's refusal.
std::optional<Response> exactParameters(const Request &request, const QStringList &expected, Json &params) {
    const auto body = request.json();
    if (!body || !body->is_object()) return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    QStringList given;
    for (auto entry = body->begin(); entry != body->end(); ++entry) given.append(QString::fromStdString(entry.key()));
    given.sort();
    QStringList wanted = expected;
    wanted.sort();
    if (given != wanted)
        return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                        QStringLiteral("Could not find the function %1(%2) in the schema cache")
                                            .arg(request.path.section(QLatin1Char('/'), -1), given.join(QStringLiteral(", "))));
    params = *body;
    return std::nullopt;
}

Response suggest(StandinServer &server, const Request &request) {
    namespace sw = support_ai_switches;
    if (server.property(sw::kHeld).toBool()) return Response::held();
    const Json body = request.json().value_or(Json::object());
    const QString id = rows::rawText(body, "conversationId").trimmed();
    if (rows::rawText(body, "mode") != QLatin1String("suggest"))
        return Response::json(Json{{"error", "unsupported mode"}}, 400);
    Json conversation;
    switch (conversationFor(server, request, id, conversation)) {
    case Denial::none: break;
    case Denial::badId: return Response::json(Json{{"error", "invalid conversationId"}, {"code", "22P02"}}, 400);
    case Denial::unknown: return Response::json(Json{{"error", "conversation not found"}}, 404);
    case Denial::forbidden: return Response::json(Json{{"error", "forbidden"}}, 403);
    }
    if (const std::optional<Json> scripted = rowFor(server, kScripted, QStringLiteral("public"), "conversation_id", id)) {
        const int status = json::member(*scripted, "status").is_number_integer() ? (*scripted)["status"].get<int>() : 200;
        Response response = Response::json(json::member(*scripted, "body"), status);
        const Json &delay = json::member(*scripted, "delay_micros");
        if (delay.is_number_integer()) response.withDelay(delay.get<qint64>());
        return response;
    }
    const QString failure = server.property(sw::kFailure).toString();
    if (failure == QLatin1String("error")) return Response::json(Json{{"error", "OpenAI quota exceeded"}}, 200);
    if (failure == QLatin1String("status")) return Response::empty(500);
    if (failure == QLatin1String("detail"))
        return Response::json(Json{{"error", "upstream"}, {"detail", "Le fournisseur IA ne répond pas"}}, 502);
    const std::optional<Json> row = rowFor(server, kSuggestions, QStringLiteral("public"), "conversation_id", id);
    Json answer{{"suggestions", row ? json::member(*row, "suggestions") : Json::array()},
                {"disabled", false},
                {"disabledReason", nullptr},
                {"norvaneMemberId", row ? json::member(*row, "norvane_member_id") : Json(nullptr)}};
    const QString reason = server.property(sw::kDisabledReason).toString();
    if (!reason.isEmpty()) {
        answer["disabled"] = true;
        answer["disabledReason"] = reason.toStdString();
    }
    return Response::json(answer);
}

void ensureTable(StandinServer &server, const QString &table, const QString &schema) {
    if (!server.tables().has(schema, table)) server.setTable(table, Json::array(), schema);
}

Response addFeedback(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = exactParameters(request,
                                       {QStringLiteral("p_conversation_id"), QStringLiteral("p_message_id"), QStringLiteral("p_job_id"),
                                        QStringLiteral("p_rating"), QStringLiteral("p_comment")},
                                       params))
        return *refusal;
    const QString id = rows::rawText(params, "p_conversation_id");
    Json conversation;
    if (auto refusal = rpcRefusal(conversationFor(server, request, id, conversation), id, "add_feedback_v1")) return *refusal;
    const QString rating = rows::rawText(params, "p_rating").trimmed();
    if (rating.isEmpty()) return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("RATING_REQUIRED"));
    ensureTable(server, QStringLiteral("feedback"), kSchema);
    server.insertRow(QStringLiteral("feedback"),
                     Json{{"id", uuid::v4().toStdString()},
                          {"conversation_id", rows::rawText(conversation, "id").toStdString()},
                          {"message_id", json::member(params, "p_message_id")},
                          {"job_id", json::member(params, "p_job_id")},
                          {"rating", rating.toStdString()},
                          {"comment", json::member(params, "p_comment")},
                          {"user_id", callerOf(server, request).toStdString()}},
                     kSchema);
    return Response::json(Json{{"ok", true}});
}

Response recordAction(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = exactParameters(request,
                                       {QStringLiteral("p_conversation_id"), QStringLiteral("p_action_key"), QStringLiteral("p_confirmed"),
                                        QStringLiteral("p_decision_note"), QStringLiteral("p_metadata")},
                                       params))
        return *refusal;
    const QString id = rows::rawText(params, "p_conversation_id");
    Json conversation;
    if (auto refusal = rpcRefusal(conversationFor(server, request, id, conversation), id, "record_operator_action_v1"))
        return *refusal;
    const QString key = rows::rawText(params, "p_action_key").trimmed();
    if (key.isEmpty()) return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("ACTION_KEY_REQUIRED"));
    if (json::member(params, "p_confirmed") != Json(true))
        return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("CONFIRMATION_REQUIRED"));
    ensureTable(server, QStringLiteral("operator_actions"), kSchema);
    const QString conversationId = rows::rawText(conversation, "id");
    server.insertRow(QStringLiteral("operator_actions"),
                     Json{{"id", uuid::v4().toStdString()},
                          {"conversation_id", conversationId.toStdString()},
                          {"action_key", key.toStdString()},
                          {"confirmed", true},
                          {"decision_note", json::member(params, "p_decision_note")},
                          {"metadata", json::member(params, "p_metadata")},
                          {"user_id", callerOf(server, request).toStdString()}},
                     kSchema);
    if (key == QLatin1String("add_to_relance_list") || key == QLatin1String("remove_from_relance_list")) {
        const bool inList = key == QLatin1String("add_to_relance_list");
        ensureTable(server, kStatuses, QStringLiteral("public"));
        const Json changed = server.updateRows(kStatuses, [&](const Json &row) {
            return sameId(rows::rawText(row, "conversation_id"), conversationId);
        }, Json{{"in_relance_list", inList}});
        if (changed.empty())
            server.insertRow(kStatuses, Json{{"id", uuid::v4().toStdString()},
                                             {"conversation_id", conversationId.toStdString()},
                                             {"robot_state", "idle"},
                                             {"manual_send_blocked", false},
                                             {"existing_sequence_message_count", 0},
                                             {"in_relance_list", inList}});
    }
    return Response::json(Json{{"ok", true}});
}

// Three replies in the name of the workspace's first agent, for each seeded conversation.
void seedSuggestions(StandinServer &server) {
    Json rowsOut = Json::array();
    const Json conversations =
        server.tables().has(kChat, QStringLiteral("conversations")) ? server.tableRows(QStringLiteral("conversations"), kChat) : Json::array();
    const Json agents = server.tables().has(kChat, QStringLiteral("agents")) ? server.tableRows(QStringLiteral("agents"), kChat) : Json::array();
    for (const Json &conversation : conversations) {
        const QString workspace = rows::rawText(conversation, "workspace_id");
        Json member = nullptr;
        for (const Json &agent : agents)
            if (sameId(rows::rawText(agent, "workspace_id"), workspace)) {
                member = rows::rawText(agent, "id").toStdString();
                break;
            }
        QString name = rows::rawText(conversation, "contact_name").trimmed();
        if (name.isEmpty()) name = QStringLiteral("et merci");
        rowsOut.push_back(Json{
            {"id", uuid::v4().toStdString()},
            {"conversation_id", rows::rawText(conversation, "id").toStdString()},
            {"norvane_member_id", member},
            {"suggestions",
             Json::array({(QStringLiteral("Bonjour ") + name +
                           QStringLiteral(", merci pour votre message. Je vérifie votre commande et je reviens vers vous."))
                              .toStdString(),
                          "Pouvez-vous me confirmer votre pays et votre ville de livraison ?",
                          "Le paiement se fait à la livraison. Souhaitez-vous que je réserve votre article dès maintenant ?"})}});
    }
    server.setTable(kSuggestions, rowsOut);
}

} // namespace supportairpcs

namespace support_ai_seed {

void seedRobotStatus(StandinServer &server) {
    namespace s = supportairpcs;
    if (server.tables().has(QStringLiteral("public"), s::kStatuses) || !server.tables().has(s::kChat, QStringLiteral("conversations")))
        return;
    for (const Json &conversation : server.tableRows(QStringLiteral("conversations"), s::kChat)) {
        if (rows::rawText(conversation, "workspace_id") != QLatin1String(seed_workspace::kBoutiqueDouala) ||
            rows::rawText(conversation, "channel") != QLatin1String("whatsapp"))
            continue;
        server.setTable(s::kStatuses, Json::array({Json{{"id", uuid::v4().toStdString()},
                                                        {"conversation_id", rows::rawText(conversation, "id").toStdString()},
                                                        {"robot_state", "sent"},
                                                        {"manual_send_blocked", false},
                                                        {"existing_sequence_message_count", 4},
                                                        {"latest_control_kind", "OUI"},
                                                        {"latest_control_message_id", uuid::v4().toStdString()},
                                                        {"in_relance_list", true},
                                                        {"relance_active_for_contact", true},
                                                        {"relance_reason", "Paiement à confirmer"}}}));
        return;
    }
}

} // namespace support_ai_seed

void installSupportAiRpcs(StandinServer &server) {
    namespace s = supportairpcs;
    if (!server.tables().has(QStringLiteral("public"), s::kSuggestions)) s::seedSuggestions(server);
    StandinServer *self = &server;
    server.onFunction(QStringLiteral("norvane-support-ai"), [self](const Request &r) { return s::suggest(*self, r); });
    server.onRpc(QStringLiteral("add_feedback_v1"), [self](const Request &r) { return s::addFeedback(*self, r); }, s::kSchema);
    server.onRpc(QStringLiteral("record_operator_action_v1"), [self](const Request &r) { return s::recordAction(*self, r); },
                 s::kSchema);
}

} // namespace standin
