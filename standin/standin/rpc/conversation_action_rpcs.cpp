/*
 * Registers the function that closes a conversation for an agent of its workspace. The handler
 * checks the ids, then the token, then the caller's agent row, and only then updates
 * "chat.conversations", so a refused call changes nothing. Malformed input and a bad token are
 * answered as PostgREST errors, while the later refusals are plain JSON with `ok` false.
 */
#include "standin/rpc/conversation_action_rpcs.h"

#include "runtime/ids/uuid.h"
#include "standin/rpc/row_values.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

namespace standin {

namespace conversationactionrpcs {

const QString kChatSchema = QStringLiteral("chat");

// An empty id equals nothing, so two rows that both lack the column do not match; letter case is
// ignored as UUIDs may come in either.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

bool callerIsAgentOf(const StandinServer &server, const QString &userId, const QString &workspaceId) {
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChatSchema)) {
        if (!sameId(rows::columnText(agent, "user_id"), userId)) continue;
        if (!sameId(rows::columnText(agent, "workspace_id"), workspaceId)) continue;
        // A row with no value in "active" counts as active; only an explicit false, or a filled
        // "archived_at", rules it out.
        const bool active = !hasValue(agent, "active") || rows::truthy(agent, "active");
        if (active && rows::columnText(agent, "archived_at").isEmpty()) return true;
    }
    return false;
}

Response refusedFinish(const char *error) { return Response::json(Json{{"ok", false}, {"error", error}}); }

} // namespace conversationactionrpcs

void installConversationActionRpcs(StandinServer &server) {
    using namespace conversationactionrpcs;
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("kavelin_workspace_finish_v1"), [self](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = rows::columnText(params, "p_workspace_id");
        const QString conversationId = rows::columnText(params, "p_conversation_id");
        if (!uuid::isUuid(workspaceId) || conversationId.isEmpty())
            return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
        Json claims;
        if (!self->verifyAccessToken(request.bearerToken(), &claims))
            return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
        if (!callerIsAgentOf(*self, rows::columnText(claims, "sub"), workspaceId)) return refusedFinish("not_workspace_agent");
        // Both ids must match, so an agent of one workspace cannot close another's conversation by
        // its id; that case ends as "conversation_not_found" below.
        const Json changed = self->updateRows(
            QStringLiteral("conversations"),
            [&](const Json &row) {
                return sameId(rows::columnText(row, "id"), conversationId) &&
                       sameId(rows::columnText(row, "workspace_id"), workspaceId);
            },
            Json{{"archived", true}, {"is_archived", true}, {"status", "closed"}, {"conversation_status", "closed"}, {"unread_count", 0}},
            kChatSchema);
        if (!changed.is_array() || changed.empty()) return refusedFinish("conversation_not_found");
        return Response::json(Json{{"ok", true}, {"contract_version", "kavelin_workspace_finish_v1"}});
    });
}

} // namespace standin
