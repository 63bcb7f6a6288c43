#include "standin/rpc/support_by_id_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace standin {
namespace supportbyidrpcs {

const QString kByIdSchema = QStringLiteral("chat");

// A missing key and a value that is no string both come back as an empty string, so callers test
// for emptiness and need no separate type check.
QString byIdText(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

Response byIdRefusal(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// The caller's agent id in each workspace where it is an active agent (lower-case ids).
QHash<QString, QString> byIdAgents(StandinServer &server, const Request &request) {
    // Stays empty when the token does not verify or carries no text "sub"; byIdCallOf turns an
    // empty map into the 403.
    QHash<QString, QString> agents;
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return agents;
    const QString user = byIdText(claims, "sub");
    if (user.isEmpty()) return agents;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kByIdSchema)) {
        if (byIdText(agent, "user_id") != user) continue;
        // An "active" of null does not rule the agent out; a non-null value other than true does,
        // so false, 1 or "true" all skip the row.
        if (hasValue(agent, "active") && !agent["active"].is_null() && agent["active"] != Json(true)) continue;
        // Keyed by workspace, so when a user has two agent rows in one workspace, the later row's
        // agent id replaces the earlier one.
        agents.insert(byIdText(agent, "workspace_id").toLower(), byIdText(agent, "id"));
    }
    return agents;
}

// Outcome of the checks shared by the reads. When `refused` is set it is the answer to send, and
// the other fields must not be relied on: a bad body or parameter returns before they are filled.
struct ByIdCall {
    std::optional<Response> refused;
    QHash<QString, QString> agents;
    Json params;
};

// Checks the body (only `parameter` is taken) and the caller.
ByIdCall byIdCallOf(StandinServer &server, const Request &request, const QString &rpc, const char *parameter) {
    // The order decides which error wins: the body first, then the parameter names, then the
    // caller. A call with both an unknown parameter and a bad token therefore gets PGRST202, not
    // 42501.
    ByIdCall call;
    const auto params = request.json();
    if (!params || !params->is_object()) {
        call.refused = byIdRefusal(400, "PGRST102", QStringLiteral("Empty or invalid json"));
        return call;
    }
    // Only extra names are refused. When `parameter` itself is absent the call goes on, and its
    // reader sees an empty id or an empty list.
    for (auto entry = params->begin(); entry != params->end(); ++entry) {
        if (entry.key() == parameter) continue;
        call.refused = byIdRefusal(404, "PGRST202",
                                   QStringLiteral("Could not find the function chat.%1 with parameter %2 in the schema cache")
                                       .arg(rpc, QString::fromStdString(entry.key())));
        return call;
    }
    call.agents = byIdAgents(server, request);
    if (call.agents.isEmpty())
        call.refused = byIdRefusal(403, "42501", QStringLiteral("permission denied for function %1").arg(rpc));
    call.params = *params;
    return call;
}

// The stored conversations' positions by id, worked out again only after a write to the table:
// a read by id costs its own rows, not a copy of and a pass over every conversation.
class ByIdIndex {
public:
    // Returns the rows the positions refer to. Use the two together and refresh again before the
    // next lookup, since a write to the table can shift positions.
    const std::vector<Json> &refresh(MemoryTables &tables) {
        const std::vector<Json> &rows = tables.view(kByIdSchema, QStringLiteral("conversations"));
        const quint64 revision = tables.revision(kByIdSchema, QStringLiteral("conversations"));
        // `_built` makes the first call build the index whatever the revision is; after that, both
        // an unchanged revision and an unchanged row count are needed to reuse it.
        if (_built && revision == _revision && rows.size() == _size) return rows;
        _byId.clear();
        _byId.reserve(qsizetype(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QString id = byIdText(rows[i], "id");
            // The first row with a given id wins, so a duplicate further down the table is not
            // reachable by id.
            if (!_byId.contains(id)) _byId.insert(id, i);
        }
        _revision = revision;
        _size = rows.size();
        _built = true;
        return rows;
    }
    // Nothing for an unknown id. The match is exact, letter case included, unlike that of
    // workspace ids.
    std::optional<std::size_t> positionOf(const QString &id) const {
        const auto found = _byId.constFind(id);
        return found == _byId.constEnd() ? std::nullopt : std::optional<std::size_t>(*found);
    }

private:
    bool _built = false;
    quint64 _revision = 0;
    std::size_t _size = 0;
    QHash<QString, std::size_t> _byId;
};

// The stored conversations the caller may read among `ids`, in table order.
QList<Json> byIdVisible(StandinServer &server, ByIdIndex &index, const QHash<QString, QString> &agents,
                        const QStringList &ids) {
    const std::vector<Json> &rows = index.refresh(server.tables());
    std::vector<std::size_t> positions;
    // Unknown ids are passed over in silence, so the answer can be shorter than the request.
    for (const QString &id : ids)
        if (const std::optional<std::size_t> at = index.positionOf(id)) positions.push_back(*at);
    std::sort(positions.begin(), positions.end());
    // Removes ids asked for twice; unique only drops neighbours, hence the sort before it. Ids
    // found at positions 5, 1, 5 sort to 1, 5, 5 and leave 1, 5.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<Json> found;
    for (const std::size_t position : positions) {
        const Json &conversation = rows[position];
        // The same lower-casing as in byIdAgents, without which ids differing only in case would
        // hide a conversation from its own agent.
        if (!agents.contains(byIdText(conversation, "workspace_id").toLower())) continue;
        found.append(conversation);
    }
    return found;
}

// A missing or non-array value gives an empty list, and entries that are no strings are skipped:
// ["a", 7, "b"] yields a and b. Neither case is refused.
QStringList byIdList(const Json &params, const char *key) {
    QStringList ids;
    const auto found = params.find(key);
    if (found == params.end() || !found->is_array()) return ids;
    for (const Json &id : *found)
        if (id.is_string()) ids.append(QString::fromStdString(id.get<std::string>()));
    return ids;
}

// The agent id passed on is the caller's own in this conversation's workspace, so rows of one
// answer may be built for different agent ids.
Json listRowOf(const Json &conversation, const QHash<QString, QString> &agents) {
    return supportInboxRowOf(conversation, agents.value(byIdText(conversation, "workspace_id").toLower()));
}

// A header: the list row without the assignment's decorations, which the state read adds.
Json headerRowOf(const Json &conversation, const QHash<QString, QString> &agents) {
    Json row = listRowOf(conversation, agents);
    // Erasing a key the row does not have does nothing, so this holds whichever of these the list
    // row carries.
    for (const char *key : {"assigned_badge_text", "badge_text", "assigned_color_hex", "color_hex", "assistant_name"})
        row.erase(key);
    return row;
}

// Which of the two row builders an answer uses; the lookup and the access check are the same for
// both.
enum class ByIdShape { header, list };

// Several ids in, an array out. An empty or wholly unknown list answers an empty array with no
// error.
Response manyRpc(StandinServer &server, ByIdIndex &index, const Request &request, const QString &rpc, ByIdShape shape) {
    const ByIdCall call = byIdCallOf(server, request, rpc, "p_conv_ids");
    if (call.refused) return *call.refused;
    Json answer = Json::array();
    // Newest stored last: the client restores the order it asked for.
    QList<Json> rows = byIdVisible(server, index, call.agents, byIdList(call.params, "p_conv_ids"));
    // byIdVisible gives ascending table positions, so rows stored at 1 and 5 are answered as 5,
    // then 1, whatever order the ids came in.
    std::reverse(rows.begin(), rows.end());
    for (const Json &conversation : rows)
        answer.push_back(shape == ByIdShape::header ? headerRowOf(conversation, call.agents) : listRowOf(conversation, call.agents));
    return Response::json(answer);
}

// The same path with a list of one id. The answer is still an array, of one row or none, so an
// unreadable id looks the same as an unknown one.
Response oneRpc(StandinServer &server, ByIdIndex &index, const Request &request, const QString &rpc, ByIdShape shape) {
    const ByIdCall call = byIdCallOf(server, request, rpc, "p_conv_id");
    if (call.refused) return *call.refused;
    const QList<Json> rows = byIdVisible(server, index, call.agents, {byIdText(call.params, "p_conv_id")});
    Json answer = Json::array();
    if (!rows.isEmpty())
        answer.push_back(shape == ByIdShape::header ? headerRowOf(rows.first(), call.agents) : listRowOf(rows.first(), call.agents));
    return Response::json(answer);
}

// Goes from the conversation to its assigned agent's row and builds the decorations there. The
// array stays empty when the conversation is not readable, has no assignee, or names an agent with
// no row.
Response assignmentStateRpc(StandinServer &server, ByIdIndex &index, const Request &request) {
    const QString rpc = QStringLiteral("support_assignment_state_v5");
    const ByIdCall call = byIdCallOf(server, request, rpc, "p_conversation_id");
    if (call.refused) return *call.refused;
    const QList<Json> rows = byIdVisible(server, index, call.agents, {byIdText(call.params, "p_conversation_id")});
    Json answer = Json::array();
    const QString assigned = rows.isEmpty() ? QString() : byIdText(rows.first(), "assigned_agent_id");
    if (assigned.isEmpty()) return Response::json(answer);
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kByIdSchema)) {
        if (byIdText(agent, "id") != assigned) continue;
        // The name falls back in steps: display name, then the part of the email before the @,
        // then "Agent", so it is not left empty.
        QString name = byIdText(agent, "display_name");
        if (name.isEmpty()) name = byIdText(agent, "email").section(QLatin1Char('@'), 0, 0);
        if (name.isEmpty()) name = QStringLiteral("Agent");
        QString badge;
        // First letters of the words, cut to two when answered: "night shift desk" gives NSD, sent
        // as NS, while the single word "Agent" gives A. Skipping empty parts keeps double spaces
        // from mattering.
        for (const QString &part : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) badge += part.left(1).toUpper();
        const QString colour = byIdText(agent, "color_hex");
        answer.push_back(Json{{"conversation_id", byIdText(rows.first(), "id")},
                              {"assigned_to_member_id", assigned},
                              {"assigned_to_name", name},
                              {"assigned_badge_text", badge.left(2)},
                              {"assigned_color_hex", colour.isEmpty() ? QStringLiteral("#3B82F6") : colour}});
        break;
    }
    return Response::json(answer);
}

} // namespace supportbyidrpcs

// The handlers keep a plain pointer to `server`, so it has to outlive them.
void installSupportByIdRpcs(StandinServer &server, std::function<void(const QString &rpc, const QByteArray &body)> answered) {
    using namespace supportbyidrpcs;
    StandinServer *self = &server;
    // Held through a shared pointer because the handlers run after this function has returned;
    // each of them keeps the index alive.
    const auto index = std::make_shared<ByIdIndex>();
    // Wraps a handler only when `answered` is given. The wrapper captures copies, as the locals
    // here are gone by the time a request comes in, and reports the body before returning the
    // response unchanged; refusals are reported too.
    const auto install = [&](const QString &rpc, Handler answer) {
        if (answered)
            server.onRpc(rpc,
                         [rpc, answer, answered](const Request &request) {
                             Response response = answer(request);
                             answered(rpc, response.body);
                             return response;
                         },
                         kByIdSchema);
        else
            server.onRpc(rpc, std::move(answer), kByIdSchema);
    };
    for (const char *name : {"support_conversation_headers_by_ids_v1"}) {
        const QString rpc = QString::fromLatin1(name);
        install(rpc, [self, index, rpc](const Request &request) { return manyRpc(*self, *index, request, rpc, ByIdShape::header); });
    }
    // Both names get the same rows; the captured name only serves the text of a refusal.
    for (const char *name : {"support_inbox_light_rows_by_ids_v1", "support_inbox_rows_by_ids_v1"}) {
        const QString rpc = QString::fromLatin1(name);
        install(rpc, [self, index, rpc](const Request &request) { return manyRpc(*self, *index, request, rpc, ByIdShape::list); });
    }
    for (const char *name : {"support_conversation_header_v3", "support_conversation_header_v2"}) {
        const QString rpc = QString::fromLatin1(name);
        install(rpc, [self, index, rpc](const Request &request) { return oneRpc(*self, *index, request, rpc, ByIdShape::header); });
    }
    for (const char *name : {"support_inbox_get_light_by_conv_id_v1", "support_inbox_get_by_conv_id_v1"}) {
        const QString rpc = QString::fromLatin1(name);
        install(rpc, [self, index, rpc](const Request &request) { return oneRpc(*self, *index, request, rpc, ByIdShape::list); });
    }
    install(QStringLiteral("support_assignment_state_v5"), [self, index](const Request &request) { return assignmentStateRpc(*self, *index, request); });
}

namespace supportreadstaterpcs {

const QString kReadStateSchema = QStringLiteral("chat");

QString readStateText(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

// The workspaces (lower-case ids) where the caller is an active agent.
QSet<QString> readStateWorkspaces(StandinServer &server, const Request &request) {
    // A set is enough here, since marking needs to know where the caller is an agent, not under
    // which agent id.
    QSet<QString> workspaces;
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return workspaces;
    const QString user = readStateText(claims, "sub");
    if (user.isEmpty()) return workspaces;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kReadStateSchema)) {
        if (readStateText(agent, "user_id") != user) continue;
        if (hasValue(agent, "active") && !agent["active"].is_null() && agent["active"] != Json(true)) continue;
        workspaces.insert(readStateText(agent, "workspace_id").toLower());
    }
    return workspaces;
}

// Shared by both marks, which differ only in the `unread` they store. The checks run in the order
// body, parameter names, caller, conversation, and nothing is written unless all of them pass.
Response markRpc(StandinServer &server, const Request &request, const QString &rpc, int unread) {
    const auto params = request.json();
    if (!params || !params->is_object())
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    for (auto entry = params->begin(); entry != params->end(); ++entry) {
        if (entry.key() == "p_conversation_id") continue;
        return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                        QStringLiteral("Could not find the function chat.%1 with parameter %2 in the schema cache")
                                            .arg(rpc, QString::fromStdString(entry.key())));
    }
    const QSet<QString> workspaces = readStateWorkspaces(server, request);
    if (workspaces.isEmpty())
        return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied for function %1").arg(rpc));
    const QString id = readStateText(*params, "p_conversation_id");
    bool visible = false;
    for (const Json &conversation : server.tables().view(kReadStateSchema, QStringLiteral("conversations"))) {
        // An empty id is skipped explicitly: a missing parameter reads as empty and would
        // otherwise match a row that has no text id. It ends as not found instead.
        if (readStateText(conversation, "id") != id || id.isEmpty()) continue;
        visible = workspaces.contains(readStateText(conversation, "workspace_id").toLower());
        // The first row with the id decides, and the scan stops there even when its workspace is
        // not one of the caller's.
        break;
    }
    if (!visible) return Response::postgrestError(404, QStringLiteral("P0002"), QStringLiteral("conversation not found"));
    // The count is set, not added to: marking unread a conversation that had 7 unread messages
    // leaves 1.
    server.updateRows(QStringLiteral("conversations"), [id](const Json &row) { return readStateText(row, "id") == id; },
                      Json{{"unread_count", unread}}, kReadStateSchema);
    return Response::json(nullptr);
}

} // namespace supportreadstaterpcs

void installSupportReadStateRpcs(StandinServer &server) {
    using namespace supportreadstaterpcs;
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("support_mark_read_v5"),
                 [self](const Request &request) { return markRpc(*self, request, QStringLiteral("support_mark_read_v5"), 0); },
                 kReadStateSchema);
    server.onRpc(QStringLiteral("support_mark_unread_v5"),
                 [self](const Request &request) { return markRpc(*self, request, QStringLiteral("support_mark_unread_v5"), 1); },
                 kReadStateSchema);
}

// Here the refusal comes before any look at the body or the caller, so even a malformed request
// gets the 404. The name is captured by value because the handler outlives this call.
void makeSupportRpcAbsent(StandinServer &server, const QString &rpc) {
    server.onRpc(rpc,
                 [rpc](const Request &) {
                     return Response::postgrestError(
                         404, QStringLiteral("PGRST202"),
                         QStringLiteral("Could not find the function chat.%1 in the schema cache").arg(rpc));
                 },
                 QStringLiteral("chat"));
}

} // namespace standin
