#include "standin/rpc/chat_outbox_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QStringList>
#include <memory>

namespace standin {

// Named, not anonymous: the stand-in builds its files together.
namespace chatoutboxrpcs {

const QString kOutboxChatSchema = QStringLiteral("chat");
const QString kOutboxMessagesTable = QStringLiteral("messages");

QString outboxTextOf(const Json &object, const char *key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

std::optional<Response> outboxRefuseUnknownParams(const Json &params, const QStringList &allowed) {
    if (!params.is_object())
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    for (auto entry = params.begin(); entry != params.end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                            QStringLiteral("Could not find the function with parameter %1")
                                                .arg(QString::fromStdString(entry.key())));
    return std::nullopt;
}

struct OutboxRpcState {
    StandinServer *server = nullptr;
    ChatOutboxRpcsOptions options;
};

// The row a client message id already wrote, if any.
std::optional<Json> outboxRowOf(StandinServer &server, const QString &clientMessageId) {
    for (const Json &row : server.tables().view(kOutboxChatSchema, kOutboxMessagesTable))
        if (outboxTextOf(row, "client_message_id") == clientMessageId) return row;
    return std::nullopt;
}

Response outboxScripted(OutboxRpcState &state, const QString &rpc, const Json &params, const QString &clientMessageId,
                  const std::function<Json()> &store, const std::function<Response(const Json &row)> &answer) {
    if (auto existing = outboxRowOf(*state.server, clientMessageId)) return answer(*existing);
    const OutboxSendScript script = state.options.script ? state.options.script(rpc, params) : OutboxSendScript{};
    switch (script.kind) {
    case OutboxSendScript::Kind::dropRequest:
        return Response::dropped();
    case OutboxSendScript::Kind::chosen:
        return script.response;
    case OutboxSendScript::Kind::commitLoseAnswer:
        store();
        return Response::held();
    case OutboxSendScript::Kind::delay: {
        Response response = answer(store());
        return response.withDelay(script.delayMicros);
    }
    case OutboxSendScript::Kind::answer:
        break;
    }
    return answer(store());
}

} // namespace chatoutboxrpcs

void installChatOutboxRpcs(StandinServer &server, ChatOutboxRpcsOptions options) {
    using namespace chatoutboxrpcs;
    auto state = std::make_shared<OutboxRpcState>();
    state->server = &server;
    state->options = std::move(options);
    if (!server.tables().has(kOutboxChatSchema, kOutboxMessagesTable)) server.setTable(kOutboxMessagesTable, Json::array(), kOutboxChatSchema);

    server.onRpc(
        QStringLiteral("send_message_v1"),
        [state](const Request &request) {
            const Json params = request.json().value_or(Json());
            if (auto refused = outboxRefuseUnknownParams(
                    params, {QStringLiteral("p_conversation_id"), QStringLiteral("p_body"), QStringLiteral("p_media"),
                             QStringLiteral("p_type"), QStringLiteral("p_message_id"),
                             QStringLiteral("p_client_enqueue_order"), QStringLiteral("p_client_queued_at")}))
                return *refused;
            Json claims;
            if (!state->server->verifyAccessToken(request.bearerToken(), &claims))
                return Response::postgrestError(401, QStringLiteral("42501"), QStringLiteral("permission denied"));
            const QString clientId = outboxTextOf(params, "p_message_id");
            if (!uuid::isUuid(clientId) || !uuid::isUuid(outboxTextOf(params, "p_conversation_id")))
                return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
            const auto store = [state, params, clientId, claims] {
                Json row{{"id", uuid::v4()},
                         {"conversation_id", params["p_conversation_id"]},
                         {"body", params.value("p_body", Json(""))},
                         {"type", params.value("p_type", Json("text"))},
                         {"media", params.value("p_media", Json::array())},
                         {"client_message_id", clientId},
                         {"client_enqueue_order", params.value("p_client_enqueue_order", Json())},
                         {"client_queued_at", params.value("p_client_queued_at", Json())},
                         {"sender_user_id", claims.value("sub", Json())},
                         {"sender_context", "member"},
                         {"status", "sent"}};
                return state->server->insertRow(kOutboxMessagesTable, row, kOutboxChatSchema).value_or(row);
            };
            return outboxScripted(*state, QStringLiteral("send_message_v1"), params, clientId, store,
                            [](const Json &row) { return Response::json(Json{{"message_id", row["id"]}}); });
        },
        kOutboxChatSchema);

    server.onRpc(
        QStringLiteral("rpc_chat_send_message_v2"),
        [state](const Request &request) {
            const Json params = request.json().value_or(Json());
            if (auto refused = outboxRefuseUnknownParams(
                    params, {QStringLiteral("p_session_token"), QStringLiteral("p_body"), QStringLiteral("p_type"),
                             QStringLiteral("p_media"), QStringLiteral("p_owner_member_id"),
                             QStringLiteral("p_client_message_id"), QStringLiteral("p_client_enqueue_order"),
                             QStringLiteral("p_client_queued_at")}))
                return *refused;
            const QString token = outboxTextOf(params, "p_session_token");
            const auto owner = state->options.visitorSessions.constFind(token);
            if (token.isEmpty() || owner == state->options.visitorSessions.constEnd() ||
                *owner != outboxTextOf(params, "p_owner_member_id"))
                return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("INVALID_SESSION"));
            const QString clientId = outboxTextOf(params, "p_client_message_id");
            const auto store = [state, params, clientId] {
                Json row{{"id", uuid::v4()},
                         {"body", params.value("p_body", Json(""))},
                         {"type", params.value("p_type", Json("text"))},
                         {"media", params.value("p_media", Json::array())},
                         {"client_message_id", clientId},
                         {"owner_member_id", params["p_owner_member_id"]},
                         {"client_enqueue_order", params.value("p_client_enqueue_order", Json())},
                         {"client_queued_at", params.value("p_client_queued_at", Json())},
                         {"sender_context", "visitor"},
                         {"status", "sent"}};
                return state->server->insertRow(kOutboxMessagesTable, row, kOutboxChatSchema).value_or(row);
            };
            return outboxScripted(*state, QStringLiteral("rpc_chat_send_message_v2"), params, clientId, store,
                            [](const Json &row) { return Response::json(Json{{"id", row["id"]}, {"message_id", row["id"]}}); });
        },
        QStringLiteral("webvisitor"));

    server.onRpc(
        QStringLiteral("apply_client_enqueue_meta_v1"),
        [state](const Request &request) {
            const Json params = request.json().value_or(Json());
            if (auto refused = outboxRefuseUnknownParams(params, {QStringLiteral("p_message_id"),
                                                            QStringLiteral("p_client_enqueue_order"),
                                                            QStringLiteral("p_client_queued_at")}))
                return *refused;
            const QString id = outboxTextOf(params, "p_message_id");
            const Json changed = state->server->updateRows(
                kOutboxMessagesTable, [id](const Json &row) { return outboxTextOf(row, "id") == id; },
                Json{{"client_enqueue_order", params.value("p_client_enqueue_order", Json())},
                     {"client_queued_at", params.value("p_client_queued_at", Json())}},
                kOutboxChatSchema);
            return Response::json(Json(changed.is_array() && !changed.empty()));
        },
        QStringLiteral("webvisitor"));
}

} // namespace standin
