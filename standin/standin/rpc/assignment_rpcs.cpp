/*
 * Answers the calls about who handles a support conversation: reading its state, assigning,
 * freeing, claiming and closing it, listing agents and finding the oldest one waiting. Calls about
 * one conversation first go through resolve, which checks the token and fills a Context; then come
 * the checks on holder, queue and shift, and finally assign writes the row and stateOf shapes the
 * answer. Calls about the queue or the agents start from the caller's workspaces instead. All of
 * them share the server's "chat" tables. The agents must be in place before the install, because
 * the directory view is built from them once.
 */
#include "standin/rpc/assignment_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/time/instant.h"

#include <QHash>
#include <QSet>

namespace standin {
namespace assignmentrpcs {

const QString kChat = QStringLiteral("chat");

// Null and missing both give an empty string, which the code below reads as "none": a conversation
// whose assigned_agent_id is null is unassigned. Strings are returned untrimmed.
QString text(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end() || found->is_null()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    return {};
}

// The details field carries the id the refusal is about, such as the present holder or the older
// conversation, so the client can act on it without reading the message.
Response refuse(int status, const char *code, const QString &message, const QString &details = {}) {
    return Response::postgrestError(status, QString::fromLatin1(code), message, details);
}

// Filled by resolve and complete only when resolve returns no refusal. The conversation is a copy
// from before any write, and stays null for calls that need no conversation.
struct Context {
    QString userId;
    Json conversation;
    QString callerAgentId;
};

// The caller's agent in the conversation's workspace, or the refusal the row security gives.
std::optional<Response> resolve(StandinServer &server, const Request &request, const QString &name, Context &context,
                                bool needsConversation = true) {
    // The order decides which refusal the caller sees: a bad token gives 401, an unknown
    // conversation 404, and a user with no fitting agent 403.
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims))
        return refuse(401, "PGRST301", QStringLiteral("JWT expired or invalid"));
    context.userId = text(claims, "sub");
    const auto params = request.json().value_or(Json::object());
    const QString conversationId = text(params, "p_conversation_id");
    QString workspace;
    if (needsConversation) {
        for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations")))
            if (text(row, "id") == conversationId) context.conversation = row;
        // The conversation starts as null and becomes an object only when a row matched, so this
        // is the test for "not found".
        if (!context.conversation.is_object())
            return refuse(404, "P0002", QStringLiteral("conversation not found"), conversationId);
        workspace = text(context.conversation, "workspace_id").toLower();
    }
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat)) {
        if (text(agent, "user_id") != context.userId) continue;
        // An agent whose active value is missing or null counts as active; any other value than
        // true rules it out.
        if (hasValue(agent, "active") && !agent["active"].is_null() && agent["active"] != Json(true)) continue;
        // One user may have agents in several workspaces, so the agent must come from the
        // conversation's own. Without a conversation, the first active agent in table order is
        // taken.
        if (needsConversation && text(agent, "workspace_id").toLower() != workspace) continue;
        context.callerAgentId = text(agent, "id");
        break;
    }
    if (context.callerAgentId.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(name));
    return std::nullopt;
}

// An id that matches no row gives nullopt; stateOf then leaves the name out, and offShift refuses.
std::optional<Json> agentById(StandinServer &server, const QString &id) {
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (text(agent, "id") == id) return agent;
    return std::nullopt;
}

// Describes the conversation as the given caller sees it: the same row gives a different
// is_assigned_to_me for another agent. Missing counters and flags get defaults, so those keys are
// present in each answer.
Json stateOf(StandinServer &server, const Json &conversation, const QString &callerAgentId) {
    const QString assigned = text(conversation, "assigned_agent_id");
    Json row{{"conversation_id", text(conversation, "id")},
             {"assigned_to_member_id", assigned.isEmpty() ? Json() : Json(assigned)},
             {"is_assigned_to_me", !assigned.isEmpty() && assigned == callerAgentId},
             {"is_unassigned", assigned.isEmpty()},
             {"unread_count", conversation.value("unread_count", Json(0))},
             {"last_message_from_customer", conversation.value("last_message_from_customer", Json(false))},
             {"assigned_at", conversation.value("assigned_at", Json())}};
    // The name, badge and colour keys are added only if the holder's row exists, and are absent
    // for an unassigned conversation. The badge is the first two letters in capitals, so "Carine"
    // gives "CA".
    if (const auto agent = agentById(server, assigned)) {
        row["assigned_to_name"] = text(*agent, "display_name");
        row["assigned_badge_text"] = text(*agent, "display_name").left(2).toUpper();
        row["assigned_color_hex"] = agent->value("color_hex", Json("#2F80ED"));
    }
    return row;
}

// An empty assignee frees the conversation. The holder and assigned_at are set or cleared
// together, so a free conversation never keeps an old assignment time. The checks on holder, queue
// and shift are the caller's work and must come first.
Json assign(StandinServer &server, const Json &conversation, const QString &assignee, const QString &callerAgentId) {
    const QString id = text(conversation, "id");
    // Read once, so that assigned_at and updated_at carry the same instant.
    const QString now = server.clock().now().toIsoUtcMicros();
    Json patch{{"assigned_agent_id", assignee.isEmpty() ? Json() : Json(assignee)},
               {"assigned_at", assignee.isEmpty() ? Json() : Json(now)},
               {"updated_at", now}};
    const Json updated = server.updateRows(
        QStringLiteral("conversations"), [id](const Json &row) { return text(row, "id") == id; }, patch, kChat);
    // The answer comes from the row after the write; the copy from before it serves only if the
    // update returned no rows.
    const Json &row = updated.is_array() && !updated.empty() ? updated.front() : conversation;
    return Json::array({stateOf(server, row, callerAgentId)});
}

// An assignee must be an agent of the conversation's own workspace, on shift and active.
std::optional<Response> offShift(StandinServer &server, const QString &assignee, const Json &conversation) {
    // An agent of another workspace is refused with the same words as an unknown one. An empty
    // assignee is refused here too, so freeing a conversation goes through the unassign function,
    // which skips this check.
    const auto agent = agentById(server, assignee);
    if (!agent || text(*agent, "workspace_id").toLower() != text(conversation, "workspace_id").toLower())
        return refuse(400, "P0001", QStringLiteral("ASSIGNEE_NOT_FOUND"), assignee);
    // Only an explicit false stops the assignment; a row without on_shift or active passes.
    if (agent->value("on_shift", Json(true)) == Json(false) || agent->value("active", Json(true)) == Json(false))
        return refuse(400, "P0001", QStringLiteral("AGENT_OFF_SHIFT: the agent is outside a work shift"), assignee);
    return std::nullopt;
}

} // namespace assignmentrpcs

// Gives the id of the longest waiting conversation that is pending, unassigned, in the same
// workspace and strictly older than the given one, or an empty string. For one last written to at
// 10:00, with others at 09:30 and 09:00, the answer is the one at 09:00.
QString olderPendingUnassigned(StandinServer &server, const Json &conversation) {
    using namespace assignmentrpcs;
    const auto at = Instant::parseIso8601(text(conversation, "last_message_at"), Instant::MissingOffset::utc);
    QString found;
    std::optional<Instant> oldest;
    for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations"))) {
        if (text(row, "workspace_id") != text(conversation, "workspace_id") || text(row, "id") == text(conversation, "id"))
            continue;
        if (text(row, "status") != QLatin1String("pending") || !text(row, "assigned_agent_id").isEmpty()) continue;
        const auto rowAt = Instant::parseIso8601(text(row, "last_message_at"), Instant::MissingOffset::utc);
        // A row with no readable time cannot block, and if the given conversation has none,
        // nothing blocks it. An equal time does not block either; otherwise two conversations of
        // the same instant would each hold up the other.
        if (!rowAt || !at || *rowAt >= *at) continue;
        if (!oldest || *rowAt < *oldest) {
            oldest = rowAt;
            found = text(row, "id");
        }
    }
    return found;
}

bool strictFifoWorkspace(StandinServer &server, const QString &workspaceId) {
    using namespace assignmentrpcs;
    // The first workspace with this id decides, and an unknown one is not strict. Case and
    // surrounding spaces do not matter, so " Strict " counts.
    for (const Json &row : server.tableRows(QStringLiteral("workspaces"), kChat))
        if (text(row, "id").toLower() == workspaceId.trimmed().toLower())
            return text(row, "support_fifo_mode").trimmed().toLower() == QLatin1String("strict");
    return false;
}

namespace assignmentrpcs {

// One directory row of an agent, as the overview functions and the directory view answer it.
Json directoryRowOf(const Json &agent) {
    // The fallbacks lean towards a usable agent: an on_shift that is missing or not a boolean
    // becomes true, and is_active is false only for an explicit false.
    const QString name = text(agent, "display_name");
    return Json{{"member_id", text(agent, "id")},
                {"full_name", name},
                {"email", agent.value("email", Json())},
                {"badge_text", name.left(2).toUpper()},
                {"color_hex", agent.value("color_hex", Json("#2F80ED"))},
                {"avatar_url", agent.value("avatar_url", Json())},
                {"on_shift", agent.value("on_shift", Json(true)).is_boolean() ? agent.value("on_shift", Json(true)) : Json(true)},
                {"is_active", agent.value("active", Json(true)) != Json(false)},
                {"auth_id", agent.value("user_id", Json())},
                {"workspace_id", agent.value("workspace_id", Json())}};
}

// The workspaces where the caller is an active agent.
QSet<QString> callerWorkspaces(StandinServer &server, const QString &userId) {
    // The ids are stored in lower case, so whoever looks one up in this set must lower it first.
    // An empty set means the user has no active agent, which the callers treat as not allowed in.
    QSet<QString> workspaces;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (text(agent, "user_id") == userId && agent.value("active", Json(true)) != Json(false))
            workspaces.insert(text(agent, "workspace_id").toLower());
    return workspaces;
}

// The oldest pending, unassigned conversation of the caller's workspaces, other than `except`.
Json oldestPendingOf(StandinServer &server, const QSet<QString> &workspaces, const QString &except) {
    // Unlike olderPendingUnassigned, this has no upper limit in time and can look through several
    // workspaces. Finding nothing gives JSON null, not an empty string.
    QString found;
    std::optional<Instant> oldest;
    for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations"))) {
        if (!workspaces.contains(text(row, "workspace_id").toLower()) || text(row, "id") == except) continue;
        if (text(row, "status") != QLatin1String("pending") || !text(row, "assigned_agent_id").isEmpty()) continue;
        const auto at = Instant::parseIso8601(text(row, "last_message_at"), Instant::MissingOffset::utc);
        // The strict comparison keeps the first row in table order when two have the same time.
        if (at && (!oldest || *at < *oldest)) {
            oldest = at;
            found = text(row, "id");
        }
    }
    return found.isEmpty() ? Json() : Json(found);
}

} // namespace assignmentrpcs

// The handlers keep a plain pointer to the server and read its tables at each call, so they see
// later writes; the server must outlive them.
void installAssignmentRpcs(StandinServer &server) {
    using namespace assignmentrpcs;
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("support_assignment_state_v5"), [self](const Request &request) {
        Context c;
        if (auto refused = resolve(*self, request, QStringLiteral("support_assignment_state_v5"), c)) return *refused;
        return Response::json(Json::array({stateOf(*self, c.conversation, c.callerAgentId)}));
    }, kChat);
    server.onRpc(QStringLiteral("assign_conversation_v5"), [self](const Request &request) {
        Context c;
        if (auto refused = resolve(*self, request, QStringLiteral("assign_conversation_v5"), c)) return *refused;
        const QString assignee = text(request.json().value_or(Json::object()), "p_assignee_member_id");
        const QString holder = text(c.conversation, "assigned_agent_id");
        // A free conversation, or one the assignee already holds, passes. Assigning the same agent
        // again is therefore no error, but it renews assigned_at.
        if (!holder.isEmpty() && holder != assignee)
            return refuse(409, "P0001", QStringLiteral("ALREADY_ASSIGNED: conversation held by another agent"), holder);
        if (auto refused = offShift(*self, assignee, c.conversation)) return *refused;
        return Response::json(assign(*self, c.conversation, assignee, c.callerAgentId));
    }, kChat);
    server.onRpc(QStringLiteral("set_conversation_assignee_v5"), [self](const Request &request) {
        Context c;
        if (auto refused = resolve(*self, request, QStringLiteral("set_conversation_assignee_v5"), c)) return *refused;
        const QString assignee = text(request.json().value_or(Json::object()), "p_assignee_member_id");
        // There is no check on the present holder, which is the difference from
        // assign_conversation_v5: this call can move a conversation from one agent straight to
        // another.
        if (auto refused = offShift(*self, assignee, c.conversation)) return *refused;
        return Response::json(assign(*self, c.conversation, assignee, c.callerAgentId));
    }, kChat);
    server.onRpc(QStringLiteral("support_unassign_conversation_core_v5"), [self](const Request &request) {
        Context c;
        if (auto refused = resolve(*self, request, QStringLiteral("support_unassign_conversation_core_v5"), c)) return *refused;
        // It does not matter who holds the conversation. Freeing one that is already free also
        // succeeds and only moves updated_at.
        return Response::json(assign(*self, c.conversation, QString(), c.callerAgentId));
    }, kChat);
    server.onRpc(QStringLiteral("support_claim_conversation_v5"), [self](const Request &request) {
        Context c;
        if (auto refused = resolve(*self, request, QStringLiteral("support_claim_conversation_v5"), c)) return *refused;
        const QString holder = text(c.conversation, "assigned_agent_id");
        // A conversation that is already held is not an error here: the state comes back
        // unchanged, and is_assigned_to_me tells the caller whether the holder is the caller or
        // someone else.
        if (!holder.isEmpty()) return Response::json(Json::array({stateOf(*self, c.conversation, c.callerAgentId)}));
        // The queue is tested before the shift, so an agent who is off shift and also has an older
        // conversation waiting gets the 409 with that conversation's id.
        const QString blocker = olderPendingUnassigned(*self, c.conversation);
        if (!blocker.isEmpty())
            return refuse(409, "P0001", QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST: answer the oldest pending first"),
                          blocker);
        if (auto refused = offShift(*self, c.callerAgentId, c.conversation)) return *refused;
        return Response::json(assign(*self, c.conversation, c.callerAgentId, c.callerAgentId));
    }, kChat);
    server.onRpc(QStringLiteral("current_member_id"), [self](const Request &request) {
        Context c;
        // The false skips the conversation lookup. The answer is a bare string, not an array of
        // rows.
        if (auto refused = resolve(*self, request, QStringLiteral("current_member_id"), c, false)) return *refused;
        return Response::json(Json(c.callerAgentId));
    }, kChat);
    // Gives false both for a bad token and for a user without an active agent, so the calls built
    // on it do not tell the two apart. The handlers copy this helper, because the local one ends
    // with the install.
    const auto signedIn = [self](const Request &request, QString *userId) {
        Json claims;
        if (!self->verifyAccessToken(request.bearerToken(), &claims)) return false;
        *userId = text(claims, "sub");
        return !callerWorkspaces(*self, *userId).isEmpty();
    };
    // Both names give the same answer. The name is copied into each handler so that a refusal can
    // quote the function that was called.
    for (const char *name : {"support_agents_overview_v6", "support_agents_overview_v5"}) {
        const QString rpc = QString::fromLatin1(name);
        server.onRpc(rpc, [self, signedIn, rpc](const Request &request) {
            QString userId;
            if (!signedIn(request, &userId)) return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(rpc));
            const QSet<QString> workspaces = callerWorkspaces(*self, userId);
            Json rows = Json::array();
            // Inactive colleagues are listed too, with is_active false: the activity test applies
            // to the caller's own agent, not to the agents shown.
            for (const Json &agent : self->tableRows(QStringLiteral("agents"), kChat))
                if (workspaces.contains(text(agent, "workspace_id").toLower())) rows.push_back(directoryRowOf(agent));
            return Response::json(rows);
        }, kChat);
    }
    // The four names share one handler, which tells them apart by the "_next_" in the name.
    for (const char *name : {"support_oldest_pending_hot_v1", "support_oldest_pending_actor_v1", "support_next_pending_hot_v1",
                             "support_next_actionable_actor_v1"}) {
        const QString rpc = QString::fromLatin1(name);
        server.onRpc(rpc, [self, signedIn, rpc](const Request &request) {
            QString userId;
            if (!signedIn(request, &userId)) return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(rpc));
            // Whatever the function, a conversation given here is left out of the search, so it is
            // never its own successor.
            const QString current = text(request.json().value_or(Json::object()), "p_current_conversation_id");
            QSet<QString> workspaces = callerWorkspaces(*self, userId);
            // The next pending is relative to the current conversation: its own workspace only.
            // The oldest pending takes no conversation and looks through every workspace.
            if (rpc.contains(QLatin1String("_next_")) && !current.isEmpty()) {
                QString currentWorkspace;
                for (const Json &row : self->tables().view(kChat, QStringLiteral("conversations")))
                    if (text(row, "id") == current) currentWorkspace = text(row, "workspace_id").toLower();
                // An unknown conversation leaves the workspace empty, and one from a foreign
                // workspace is not in the set. In both cases the search runs over no workspace and
                // the answer is null.
                workspaces = workspaces.contains(currentWorkspace) ? QSet<QString>{currentWorkspace} : QSet<QString>{};
            }
            return Response::json(oldestPendingOf(*self, workspaces, current));
        }, kChat);
    }
    server.onRpc(QStringLiteral("support_mark_done_v5"), [self](const Request &request) {
        Context c;
        if (auto refused = resolve(*self, request, QStringLiteral("support_mark_done_v5"), c)) return *refused;
        const QString id = text(c.conversation, "id");
        // Only the status and updated_at change; the assigned agent stays on the row. A done
        // conversation is no longer pending, so it leaves the queue and stops blocking claims.
        self->updateRows(QStringLiteral("conversations"), [id](const Json &row) { return text(row, "id") == id; },
                         Json{{"status", "done"}, {"updated_at", self->clock().now().toIsoUtcMicros()}}, kChat);
        return Response::json(Json(true));
    }, kChat);
    server.onRpc(QStringLiteral("kavelin_current_principal_owner_v1"), [self, signedIn](const Request &request) {
        QString userId;
        // A caller who is not signed in gets a plain false, not a 401 or 403, so the client can
        // use the answer directly as a yes or no.
        if (!signedIn(request, &userId)) return Response::json(Json(false));
        for (const Json &agent : self->tableRows(QStringLiteral("agents"), kChat))
            if (text(agent, "user_id") == userId && text(agent, "role") == QLatin1String("owner")) return Response::json(Json(true));
        return Response::json(Json(false));
    }, kChat);
    // The directory view, made from the agents when it is installed.
    Json directory = Json::array();
    // Agents added or changed later do not reach this view, while the overview functions read the
    // agents at each call. Seeding such as installAgentProfileRpcs must therefore run first for
    // its agents to appear here.
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat)) directory.push_back(directoryRowOf(agent));
    server.setTable(QStringLiteral("support_agents_directory_v1"), directory, kChat, {QStringLiteral("member_id")});
}

} // namespace standin
