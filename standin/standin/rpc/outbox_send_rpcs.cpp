/*
 * Answers two functions of the chat schema for an agent working in a support conversation: a read
 * of its assignment and a call that records the start of handling. Both go through one wrapper. An
 * optional script may answer first; otherwise the token, the conversation, the caller's agent and
 * the conversation's kind are checked in turn, and the body receives the conversation and agent id
 * found. The handlers share one state object, which points at the server without owning it, so the
 * server must be alive whenever a handler runs.
 */
#include "standin/rpc/outbox_send_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/standin_server.h"

#include <memory>

namespace standin {
namespace outboxsendrpcs {

const QString kOutboxSendChat = QStringLiteral("chat");

// Gives empty text for a missing key, a null, a boolean, a fraction or a nested value, so callers
// test for absence with isEmpty(). An integer 42 becomes "42", which lets ids stored as numbers
// compare with ids sent as text.
QString outboxSendText(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end() || found->is_null()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    return {};
}

struct OutboxSendState {
    StandinServer *server = nullptr;
    OutboxSendRpcsOptions options;
};

// Filled by outboxSendResolve. The conversation is a copy of the table row, and agentId is the id
// of the agents row, not the user id in the token.
struct OutboxSendCaller {
    Json conversation;
    QString agentId;
};

// The caller's agent in the conversation's workspace, or the refusal the row security gives.
std::optional<Response> outboxSendResolve(StandinServer &server, const Request &request, const QString &name,
                                          OutboxSendCaller &caller) {
    // The order of the checks decides the refusal: a bad token gives 401 before an unknown
    // conversation gives 404, then a caller without an agent gives 403, and the wrong kind gives
    // 400 last.
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims))
        return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired or invalid"));
    const QString userId = outboxSendText(claims, "sub");
    const Json params = request.json().value_or(Json::object());
    const QString conversationId = outboxSendText(params, "p_conversation_id");
    for (const Json &row : server.tables().view(kOutboxSendChat, QStringLiteral("conversations")))
        if (outboxSendText(row, "id") == conversationId) caller.conversation = row;
    // The conversation starts as a null value, so it is an object only when a row matched.
    if (!caller.conversation.is_object())
        return Response::postgrestError(404, QStringLiteral("P0002"), QStringLiteral("conversation not found"), conversationId);
    const QString workspace = outboxSendText(caller.conversation, "workspace_id").toLower();
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kOutboxSendChat)) {
        if (outboxSendText(agent, "user_id") != userId) continue;
        // Only a literal false excludes the agent; a row without the column counts as active.
        if (agent.value("active", Json(true)) == Json(false)) continue;
        if (outboxSendText(agent, "workspace_id").toLower() != workspace) continue;
        caller.agentId = outboxSendText(agent, "id");
        break;
    }
    if (caller.agentId.isEmpty())
        return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied for function %1").arg(name));
    // " Support " passes, as does a missing or blank kind; "team" is refused.
    const QString kind = outboxSendText(caller.conversation, "kind").trimmed().toLower();
    if (!kind.isEmpty() && kind != QLatin1String("support"))
        return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("NOT_SUPPORT_CONVERSATION"), conversationId);
    return std::nullopt;
}

Handler outboxSendFunction(std::shared_ptr<OutboxSendState> state, QString name,
                           std::function<Response(const OutboxSendCaller &)> body) {
    return [state, name, body](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        // The script runs before the token and conversation checks, so its answer is given even to
        // a call they would refuse. An empty optional falls through to them.
        if (state->options.script)
            if (std::optional<Response> scripted = state->options.script(name, outboxSendText(params, "p_conversation_id")))
                return *scripted;
        OutboxSendCaller caller;
        if (auto refused = outboxSendResolve(*state->server, request, name, caller)) return *refused;
        return body(caller);
    };
}

} // namespace outboxsendrpcs

void installOutboxSendRpcs(StandinServer &server, OutboxSendRpcsOptions options) {
    using namespace outboxsendrpcs;
    auto state = std::make_shared<OutboxSendState>();
    state->server = &server;
    state->options = std::move(options);
    // A table already there keeps its rows.
    if (!server.tables().has(kOutboxSendChat, QStringLiteral("support_handling_begun")))
        server.setTable(QStringLiteral("support_handling_begun"), Json::array(), kOutboxSendChat);

    server.onRpc(QStringLiteral("support_assignment_state_v5"),
                 outboxSendFunction(state, QStringLiteral("support_assignment_state_v5"), [](const OutboxSendCaller &c) {
                     // The three flags derive from this one text and so cannot disagree: assigned
                     // to "a2" and asked by "a1", the row says assigned, not to me, not
                     // unassigned.
                     const QString assigned = outboxSendText(c.conversation, "assigned_agent_id");
                     Json row{{"conversation_id", outboxSendText(c.conversation, "id")},
                              {"assigned_to_member_id", assigned.isEmpty() ? Json() : Json(assigned)},
                              {"is_assigned", !assigned.isEmpty()},
                              {"is_assigned_to_me", !assigned.isEmpty() && assigned == c.agentId},
                              {"is_unassigned", assigned.isEmpty()},
                              {"unread_count", c.conversation.value("unread_count", Json(0))},
                              {"last_message_from_customer", c.conversation.value("last_message_from_customer", Json(false))},
                              {"assigned_at", c.conversation.value("assigned_at", Json())}};
                     return Response::json(Json::array({row}));
                 }),
                 kOutboxSendChat);

    StandinServer *self = &server;
    server.onRpc(QStringLiteral("support_begin_handling_v5"),
                 outboxSendFunction(state, QStringLiteral("support_begin_handling_v5"), [self](const OutboxSendCaller &c) {
                     // No earlier row is looked for, so a repeated call asks for another row. The
                     // conversation's assigned agent is not changed here.
                     self->insertRow(QStringLiteral("support_handling_begun"),
                                     Json{{"conversation_id", outboxSendText(c.conversation, "id")},
                                          {"agent_id", c.agentId},
                                          {"at", self->clock().now().toIsoUtcMicros()}},
                                     kOutboxSendChat);
                     return Response::json(Json(true));
                 }),
                 kOutboxSendChat);
}

} // namespace standin
