#include "standin/rpc/inbox_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/quick_reply_rpcs.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <vector>

namespace standin {
namespace inboxrpcs {

const QString inboxSchema = QStringLiteral("chat");

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

QString columnText(const Json &row, const char *key) {
    const auto found = row.find(key);
    return found == row.end() ? QString() : textOf(*found).trimmed();
}

bool truthy(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    const QString text = textOf(*found).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("t") || text == QLatin1String("1");
}

// The channel families the client counts by.
std::optional<QString> inboxChannel(const QString &value) {
    const QString channel = value.trimmed().toLower();
    if (channel == QLatin1String("whatsapp") || channel == QLatin1String("wa")) return QStringLiteral("whatsapp");
    if (QStringList{QStringLiteral("messenger"), QStringLiteral("facebook_messenger"), QStringLiteral("fb_messenger"),
                    QStringLiteral("page_messenger")}
            .contains(channel))
        return QStringLiteral("messenger");
    if (QStringList{QStringLiteral("webvisitor"), QStringLiteral("webvisitors"), QStringLiteral("visitor"),
                    QStringLiteral("visitors"), QStringLiteral("webchat")}
            .contains(channel))
        return QStringLiteral("webvisitor");
    if (QStringList{QStringLiteral("members"), QStringLiteral("member"), QStringLiteral("support")}.contains(channel))
        return QStringLiteral("members");
    if (QStringList{QStringLiteral("norvane"), QStringLiteral("qz"), QStringLiteral("livechat"),
                    QStringLiteral("live_chat")}
            .contains(channel))
        return QStringLiteral("norvane");
    return std::nullopt;
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// What a call may name: PostgREST finds no function for any other parameter.
std::optional<Response> checkParameters(const Json &params, const QStringList &allowed) {
    if (!params.is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    for (auto entry = params.begin(); entry != params.end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function with parameter %1 in the schema cache")
                              .arg(QString::fromStdString(entry.key())));
    const QString workspace = columnText(params, "p_workspace_id");
    if (!uuid::isUuid(workspace))
        return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(workspace));
    return std::nullopt;
}

struct Caller {
    QString userId;
    QSet<QString> agentIds; // the caller's agent rows in the workspace
};

// The signed-in caller must be an active agent of the workspace.
std::optional<Response> checkCaller(StandinServer &server, const Request &request, const QString &workspaceId,
                                    Caller &caller) {
    Json claims;
    if (server.verifyAccessToken(request.bearerToken(), &claims)) caller.userId = columnText(claims, "sub");
    if (!server.tables().has(inboxSchema, QStringLiteral("agents"))) return std::nullopt;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), inboxSchema)) {
        if (caller.userId.isEmpty() || columnText(agent, "user_id") != caller.userId) continue;
        if (columnText(agent, "workspace_id").toLower() != workspaceId) continue;
        if (agent.contains("active") && !truthy(agent, "active")) continue;
        caller.agentIds.insert(columnText(agent, "id"));
    }
    if (caller.agentIds.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for workspace"));
    return std::nullopt;
}

struct InboxFilter {
    std::optional<QString> channel;
    QString status;
    QString assignment;
    QStringList labelIds;
    bool unreadOnly = false;
    QString search;
    std::optional<Instant> from;
    std::optional<Instant> to;

    static InboxFilter from_(const Json &params) {
        InboxFilter filter;
        const QString channel = columnText(params, "p_channel");
        if (!channel.isEmpty()) filter.channel = inboxChannel(channel).value_or(channel.toLower());
        filter.status = columnText(params, "p_status").toLower();
        filter.assignment = columnText(params, "p_assignment").toLower();
        const auto ids = params.find("p_label_ids");
        if (ids != params.end() && ids->is_array())
            for (const Json &id : *ids)
                filter.labelIds.append(textOf(id).trimmed());
        const QString single = columnText(params, "p_label_id");
        if (!single.isEmpty()) filter.labelIds.append(single);
        filter.unreadOnly = truthy(params, "p_unread_only");
        filter.search = columnText(params, "p_search").toLower();
        filter.from = Instant::parseIso8601(columnText(params, "p_from"), Instant::MissingOffset::utc);
        filter.to = Instant::parseIso8601(columnText(params, "p_to"), Instant::MissingOffset::utc);
        return filter;
    }
};

QString assignedId(const Json &row) {
    for (const char *key : {"assigned_profile_id", "assigned_agent_id", "assigned_to_member_id", "assigned_to"})
        if (const QString id = columnText(row, key); !id.isEmpty()) return id;
    return {};
}

QStringList rowLabelIds(const Json &row) {
    QStringList ids;
    const auto list = row.find("label_ids");
    if (list != row.end() && list->is_array())
        for (const Json &id : *list)
            ids.append(textOf(id));
    return ids;
}

std::optional<Instant> lastAt(const Json &row) {
    return Instant::parseIso8601(columnText(row, "last_message_at"), Instant::MissingOffset::utc);
}

qint64 unreadCount(const Json &row) {
    bool ok = false;
    const qint64 count = columnText(row, "unread_count").toLongLong(&ok);
    return ok ? count : 0;
}

bool matchesSearch(const Json &row, const QString &needle) {
    if (needle.isEmpty()) return true;
    QString digits = needle;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    for (const char *key : {"display_name", "contact_name", "title", "phone", "phone_e164", "contact_handle",
                            "last_message_preview"}) {
        const QString value = columnText(row, key).toLower();
        if (!value.isEmpty() && value.contains(needle)) return true;
        // Phones match on their digits too ("+237 6 70" finds "+237670…").
        if (digits.size() > 4 && value.contains(digits)) return true;
    }
    return false;
}

bool matches(const Json &row, const InboxFilter &filter, const Caller &caller, bool withChannel) {
    if (withChannel && filter.channel && inboxChannel(columnText(row, "channel")) != filter.channel) return false;
    if (!filter.status.isEmpty() && columnText(row, "status").toLower() != filter.status) return false;
    const QString assigned = assignedId(row);
    if (filter.assignment == QLatin1String("unassigned") && !assigned.isEmpty()) return false;
    if (filter.assignment == QLatin1String("assigned") && assigned.isEmpty()) return false;
    if (filter.assignment == QLatin1String("mine") && !caller.agentIds.contains(assigned)) return false;
    if (!filter.labelIds.isEmpty()) {
        const QStringList labels = rowLabelIds(row);
        if (std::none_of(filter.labelIds.begin(), filter.labelIds.end(),
                         [&labels](const QString &id) { return labels.contains(id); }))
            return false;
    }
    if (filter.unreadOnly && unreadCount(row) <= 0) return false;
    const auto at = lastAt(row);
    if (filter.from && (!at || *at < *filter.from)) return false;
    if (filter.to && (!at || *at > *filter.to)) return false;
    return matchesSearch(row, filter.search);
}

class InboxModel {
public:
    InboxModel(StandinServer &server, QString workspaceId) : _server(server), _workspaceId(std::move(workspaceId)) {
        const auto read = [&server](const char *table) {
            return server.tables().has(inboxSchema, QString::fromLatin1(table))
                       ? server.tableRows(QString::fromLatin1(table), inboxSchema)
                       : Json::array();
        };
        for (const Json &row : read("conversations"))
            if (row.is_object() && columnText(row, "workspace_id").toLower() == _workspaceId) _conversations.push_back(row);
        for (const Json &label : read("labels"))
            if (label.is_object()) _labels.insert(columnText(label, "id"), label);
        for (const Json &connection : read("connections"))
            if (connection.is_object()) _connections.insert(columnText(connection, "id"), connection);
    }

    const std::vector<Json> &conversations() const { return _conversations; }

    // The flat row the inbox reads: the stored columns, plus the names it looks for.
    Json flatRow(const Json &stored) const {
        Json row = stored;
        const QString handle = columnText(stored, "contact_handle");
        if (!stored.contains("display_name") && stored.contains("contact_name")) row["display_name"] = *stored.find("contact_name");
        if (!stored.contains("phone")) {
            QString phone = columnText(stored, "phone_e164");
            if (phone.isEmpty()) phone = columnText(stored, "contact_phone");
            if (!phone.isEmpty()) row["phone"] = phone;
            else if (handle.startsWith(QLatin1Char('+'))) row["phone"] = handle;
        }
        if (!stored.contains("external_contact_id") && !handle.isEmpty()) row["external_contact_id"] = handle;
        if (!stored.contains("labels")) {
            Json labels = Json::array();
            for (const QString &id : rowLabelIds(stored)) {
                const Json label = _labels.value(id);
                if (label.is_null()) continue;
                labels.push_back(Json{{"label_id", id}, {"name", columnText(label, "name")},
                                      {"color", columnText(label, "color")}});
            }
            row["labels"] = labels;
        }
        if (!stored.contains("is_archived") && stored.contains("archived")) row["is_archived"] = truthy(stored, "archived");
        // A closed conversation is an archived one, as the backend's row says.
        if (!row.contains("is_archived") && columnText(stored, "status").toLower() == QLatin1String("closed"))
            row["is_archived"] = true;
        if (!stored.contains("country_iso") && stored.contains("country_code")) row["country_iso"] = columnText(stored, "country_code");
        row.erase("label_ids");
        row.erase("contact_name");
        row.erase("contact_handle");
        return row;
    }

    // The nested form: the conversation, its customer contact and, when known, the business line.
    Json nestedRow(const Json &stored) const {
        const Json flat = flatRow(stored);
        const auto column = [&flat](const char *key) {
            const auto found = flat.find(key);
            return found == flat.end() ? Json() : *found;
        };
        const QString channel = columnText(flat, "channel");
        Json contact{{"id", columnText(flat, "external_contact_id")},
                     {"provider", channel.isEmpty() ? QStringLiteral("whatsapp") : channel},
                     {"phone_e164", column("phone")},
                     {"display_name", column("display_name")}};
        Json nested{{"conversation", flat}, {"contact", contact}};
        const Json connection = _connections.value(columnText(stored, "whatsapp_connection_id"));
        if (connection.is_object()) nested["connection"] = connection;
        return nested;
    }

private:
    StandinServer &_server;
    QString _workspaceId;
    std::vector<Json> _conversations;
    QHash<QString, Json> _labels;
    QHash<QString, Json> _connections;
};

int clampedLimit(const Json &params, int fallback) {
    const auto found = params.find("p_limit");
    if (found == params.end() || !found->is_number_integer()) return fallback;
    return std::clamp(found->get<int>(), 1, 200);
}

Json sortedWindow(std::vector<Json> rows, const Json &params) {
    const bool oldestFirst = truthy(params, "p_sort_oldest_first");
    const auto key = [](const Json &row) { return std::make_pair(lastAt(row).value_or(Instant()), columnText(row, "id")); };
    std::sort(rows.begin(), rows.end(), [&](const Json &a, const Json &b) {
        return oldestFirst ? key(a) < key(b) : key(b) < key(a);
    });
    const auto cursorAt = Instant::parseIso8601(columnText(params, "p_cursor_last_created_at"), Instant::MissingOffset::utc);
    if (cursorAt) {
        const auto cursor = std::make_pair(*cursorAt, columnText(params, "p_cursor_conv_id"));
        std::erase_if(rows, [&](const Json &row) { return oldestFirst ? !(cursor < key(row)) : !(key(row) < cursor); });
    }
    Json window = Json::array();
    const int limit = clampedLimit(params, 30);
    for (int i = 0; i < int(rows.size()) && i < limit; ++i)
        window.push_back(rows[std::size_t(i)]);
    return window;
}

Json countsRow(const InboxModel &model, const InboxFilter &filter, const Caller &caller) {
    Json channels{{"all", 0}, {"whatsapp", 0}, {"messenger", 0}, {"webvisitor", 0}, {"members", 0}, {"norvane", 0}};
    qint64 total = 0, unread = 0, assigned = 0, mine = 0, unassigned = 0, open = 0, archived = 0, blacklisted = 0;
    for (const Json &row : model.conversations()) {
        if (!matches(row, filter, caller, false)) continue;
        const auto channel = inboxChannel(columnText(row, "channel"));
        if (channel) {
            channels[channel->toStdString()] = channels[channel->toStdString()].get<qint64>() + 1;
            channels["all"] = channels["all"].get<qint64>() + 1;
        }
        if (filter.channel && channel != filter.channel) continue;
        ++total;
        if (unreadCount(row) > 0) ++unread;
        const QString assignee = assignedId(row);
        if (assignee.isEmpty()) ++unassigned;
        else ++assigned;
        if (caller.agentIds.contains(assignee)) ++mine;
        if (columnText(row, "status").toLower() == QLatin1String("open")) ++open;
        if (truthy(row, "is_archived") || truthy(row, "archived")) ++archived;
        if (truthy(row, "is_blacklisted")) ++blacklisted;
    }
    return Json{{"ok", true},
                {"contract_version", "kavelin_confidential_counts_v2"},
                {"plan_version", "direct_visible_v1"},
                {"counts",
                 {{"total", total},
                  {"unread", unread},
                  {"assigned", assigned},
                  {"mine", mine},
                  {"unassigned", unassigned},
                  {"open", open},
                  {"archived", archived},
                  {"blacklisted", blacklisted},
                  {"channels", channels}}}};
}

const QStringList windowParameters{
    QStringLiteral("p_workspace_id"), QStringLiteral("p_scope"),      QStringLiteral("p_channel"),
    QStringLiteral("p_from"),         QStringLiteral("p_to"),         QStringLiteral("p_status"),
    QStringLiteral("p_assignment"),   QStringLiteral("p_label_ids"),  QStringLiteral("p_unread_only"),
    QStringLiteral("p_limit"),        QStringLiteral("p_cursor_last_created_at"), QStringLiteral("p_cursor_conv_id"),
    QStringLiteral("p_sort_oldest_first")};
const QStringList countsParameters{
    QStringLiteral("p_workspace_id"), QStringLiteral("p_channel"),     QStringLiteral("p_status"),
    QStringLiteral("p_assignment"),   QStringLiteral("p_label_ids"),   QStringLiteral("p_label_id"),
    QStringLiteral("p_unread_only"),  QStringLiteral("p_search"),      QStringLiteral("p_sort_oldest_first"),
    QStringLiteral("p_from"),         QStringLiteral("p_to")};

using InboxHandler = std::function<Response(const Json &params, const InboxModel &model, const Caller &caller)>;

Handler inboxHandler(StandinServer &server, QStringList allowed, InboxHandler body) {
    StandinServer *self = &server;
    return [self, allowed = std::move(allowed), body = std::move(body)](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        if (auto refused = checkParameters(params, allowed)) return *refused;
        const QString workspaceId = columnText(params, "p_workspace_id").toLower();
        Caller caller;
        if (auto refused = checkCaller(*self, request, workspaceId, caller)) return *refused;
        return body(params, InboxModel(*self, workspaceId), caller);
    };
}


// --- Message history: live rows newest first, and an archive behind them.

const QStringList liveMessageParameters{QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id"),
                                        QStringLiteral("p_before"), QStringLiteral("p_limit")};
const QStringList archiveMessageParameters{QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id"),
                                           QStringLiteral("p_before"), QStringLiteral("p_limit"),
                                           QStringLiteral("p_window_days"), QStringLiteral("p_backtrack_max")};

Json tableOrEmpty(StandinServer &server, const char *table) {
    return server.tables().has(inboxSchema, QString::fromLatin1(table))
               ? server.tableRows(QString::fromLatin1(table), inboxSchema)
               : Json::array();
}

std::optional<Json> conversationOf(const InboxModel &model, const QString &conversationId) {
    for (const Json &row : model.conversations())
        if (columnText(row, "id").toLower() == conversationId) return row;
    return std::nullopt;
}

// A message row as the readers take it: its columns plus the workspace, channel, type and text.
Json messageRow(const Json &stored, const Json &conversation) {
    Json row = stored;
    row["workspace_id"] = columnText(conversation, "workspace_id").toLower();
    if (!stored.contains("channel")) row["channel"] = columnText(conversation, "channel");
    if (!stored.contains("type")) row["type"] = "text";
    if (!stored.contains("text") && stored.contains("body")) row["text"] = *stored.find("body");
    if (!stored.contains("status")) row["status"] = columnText(stored, "direction") == QLatin1String("outbound") ? "sent" : "read";
    // The table keeps the author as "sender_name"; the projection names it for the screen.
    if (!stored.contains("sender_display_name") && stored.contains("sender_name"))
        row["sender_display_name"] = *stored.find("sender_name");
    row.erase("archived");
    return row;
}

using MessageKey = std::pair<Instant, QString>;

MessageKey messageKey(const Json &row) {
    return {Instant::parseIso8601(columnText(row, "created_at"), Instant::MissingOffset::utc).value_or(Instant()),
            columnText(row, "id")};
}

// The conversation's messages of one store, newest first, older than `before` when given.
std::vector<Json> historyRows(StandinServer &server, const InboxModel &model, const Json &params, bool archived) {
    std::vector<Json> rows;
    const QString conversationId = columnText(params, "p_conversation_id").toLower();
    const auto conversation = conversationOf(model, conversationId);
    if (!conversation) return rows;
    const auto before = Instant::parseIso8601(columnText(params, "p_before"), Instant::MissingOffset::utc);
    const auto take = [&](const Json &stored) {
        if (!stored.is_object() || columnText(stored, "conversation_id").toLower() != conversationId) return;
        const Json row = messageRow(stored, *conversation);
        if (before && !(messageKey(row).first < *before)) return;
        rows.push_back(row);
    };
    for (const Json &stored : tableOrEmpty(server, "messages"))
        if (truthy(stored, "archived") == archived) take(stored);
    if (archived)
        for (const Json &stored : tableOrEmpty(server, "messages_archive")) take(stored);
    std::sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) { return messageKey(b) < messageKey(a); });
    return rows;
}

int historyLimit(const Json &params) {
    const auto found = params.find("p_limit");
    const int limit = found != params.end() && found->is_number_integer() ? found->get<int>() : 100;
    return std::clamp(limit, 1, 100);
}

// Older conversations get a long archived history for local runs: 240 messages, one an hour,
// before their first live message.
void seedArchivedHistory(StandinServer &server) {
    if (server.tables().has(inboxSchema, QStringLiteral("messages_archive"))) return;
    Json archive = Json::array();
    const Json messages = tableOrEmpty(server, "messages");
    for (const Json &conversation : tableOrEmpty(server, "conversations")) {
        const QString status = columnText(conversation, "status").toLower();
        if (status != QLatin1String("done") && status != QLatin1String("closed")) continue;
        const QString id = columnText(conversation, "id");
        if (!uuid::isUuid(id)) continue;
        std::optional<Instant> first;
        for (const Json &message : messages)
            if (columnText(message, "conversation_id") == id) {
                const auto at = Instant::parseIso8601(columnText(message, "created_at"), Instant::MissingOffset::utc);
                if (at && (!first || *at < *first)) first = at;
            }
        if (!first) continue;
        for (int i = 1; i <= 240; ++i)
            archive.push_back(Json{{"id", uuid::v5(id, QStringLiteral("archive-%1").arg(i))},
                                   {"conversation_id", id},
                                   {"direction", i % 2 ? "inbound" : "outbound"},
                                   {"body", QStringLiteral("Message archivé n°%1").arg(241 - i)},
                                   {"created_at", first->plusMicros(-qint64(i) * 3'600'000'000LL).toIsoUtc()}});
    }
    server.setTable(QStringLiteral("messages_archive"), archive, inboxSchema);
}

} // namespace inboxrpcs

void installInboxRpcs(StandinServer &server) {
    using namespace inboxrpcs;
    // The workspace actions the inbox reads: what the caller may do, the agents and the labels.
    // Rights follow the caller's role: every active agent replies, takes, labels and marks
    // unread; supervisors, admins and owners also archive, block and ask for deletions.
    StandinServer *actionsServer = &server;
    server.onFunction(QStringLiteral("kavelin-workspace-actions"), [actionsServer](const Request &request) {
        if (request.method != "POST") return Response::json(Json{{"ok", false}, {"error", "method_not_allowed"}}, 405);
        const Json body = request.json().value_or(Json::object());
        const QString mode = columnText(body, "mode");
        const QString workspaceId = columnText(body, "workspace_id").trimmed().toLower();
        Json claims;
        if (!actionsServer->verifyAccessToken(request.bearerToken(), &claims))
            return Response::json(Json{{"ok", false}, {"error", "unauthorized"}}, 401);
        Caller caller;
        if (auto refusal = checkCaller(*actionsServer, request, workspaceId, caller))
            return Response::json(Json{{"ok", false}, {"error", "scope_denied"}}, 403);
        if (mode == QLatin1String("capabilities")) {
            bool manager = false;
            for (const Json &agent : actionsServer->tableRows(QStringLiteral("agents"), inboxSchema)) {
                if (!caller.agentIds.contains(columnText(agent, "id"))) continue;
                const QString role = columnText(agent, "role").toLower();
                manager = manager || role == QLatin1String("supervisor") || role == QLatin1String("admin") ||
                          role == QLatin1String("owner");
            }
            return Response::json(Json{{"ok", true},
                                       {"capabilities", Json{{"can_reply", true},
                                                             {"can_assign", true},
                                                             {"can_label", true},
                                                             {"can_archive", manager},
                                                             {"can_block", manager},
                                                             {"can_mark_unread", true},
                                                             {"can_delete_request", manager}}}});
        }
        if (mode == QLatin1String("agents_list")) {
            Json agents = Json::array();
            for (const Json &agent : actionsServer->tableRows(QStringLiteral("agents"), inboxSchema)) {
                if (columnText(agent, "workspace_id").toLower() != workspaceId) continue;
                const bool active = !agent.contains("active") || truthy(agent, "active");
                agents.push_back(Json{{"agent_id", agent["id"]},
                                      {"display_name", agent.contains("display_name") ? agent["display_name"] : Json()},
                                      {"user_id", agent.contains("user_id") ? agent["user_id"] : Json()},
                                      {"role", agent.contains("role") ? agent["role"] : Json()},
                                      {"is_active", active},
                                      {"membership_active", active},
                                      {"is_on_shift", active}});
            }
            return Response::json(Json{{"ok", true}, {"agents", agents}});
        }
        if (mode == QLatin1String("labels_list")) {
            Json labels = Json::array();
            if (actionsServer->tables().has(inboxSchema, QStringLiteral("labels")))
                for (const Json &label : actionsServer->tableRows(QStringLiteral("labels"), inboxSchema)) {
                    if (columnText(label, "workspace_id").toLower() != workspaceId) continue;
                    labels.push_back(Json{{"label_id", label["id"]},
                                          {"name", label.contains("name") ? label["name"] : Json()},
                                          {"color", label.contains("color") ? label["color"] : Json()},
                                          {"source", "workspace"},
                                          {"can_edit", true}});
                }
            return Response::json(Json{{"ok", true}, {"labels", labels}});
        }
        if (mode == QLatin1String("quick_replies_list"))
            return Response::json(Json{{"ok", true},
                                       {"quick_replies", workspaceQuickReplyList(*actionsServer, workspaceId,
                                                                                 columnText(body, "query"))}});
        if (mode == QLatin1String("take_conversation")) {
            // The caller's own agent row becomes the conversation's owner (one workspace only).
            const QString conversationId = columnText(body, "conversation_id").trimmed().toLower();
            Json mine;
            for (const Json &agent : actionsServer->tableRows(QStringLiteral("agents"), inboxSchema))
                if (caller.agentIds.contains(columnText(agent, "id")) &&
                    columnText(agent, "workspace_id").toLower() == workspaceId) {
                    mine = agent;
                    break;
                }
            if (mine.is_null()) return Response::json(Json{{"ok", false}, {"error", "agent_not_found"}}, 403);
            const QString agentId = columnText(mine, "id");
            const Json updated = actionsServer->updateRows(
                QStringLiteral("conversations"),
                [&](const Json &row) {
                    return columnText(row, "id").toLower() == conversationId &&
                           columnText(row, "workspace_id").toLower() == workspaceId;
                },
                Json{{"assigned_agent_id", agentId.toStdString()}}, inboxSchema);
            if (!updated.is_array() || updated.empty())
                return Response::json(Json{{"ok", false}, {"error", "conversation_not_found"}}, 404);
            const bool active = !mine.contains("active") || truthy(mine, "active");
            return Response::json(Json{{"ok", true},
                                       {"agent", Json{{"agent_id", agentId.toStdString()},
                                                      {"display_name", mine.contains("display_name") ? mine["display_name"] : Json()},
                                                      {"user_id", mine.contains("user_id") ? mine["user_id"] : Json()},
                                                      {"role", mine.contains("role") ? mine["role"] : Json()},
                                                      {"is_active", active},
                                                      {"membership_active", active},
                                                      {"is_on_shift", active}}}});
        }
        return Response::json(Json{{"ok", false}, {"error", "unsupported_mode"}}, 400);
    });

    // A window answers {rows: [flat rows]}.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                 inboxHandler(server, windowParameters,
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  InboxFilter filter = InboxFilter::from_(params);
                                  filter.search.clear();
                                  std::vector<Json> rows;
                                  for (const Json &row : model.conversations())
                                      if (matches(row, filter, caller, true)) rows.push_back(model.flatRow(row));
                                  return Response::json(Json{{"rows", sortedWindow(std::move(rows), params)}});
                              }),
                 inboxSchema);

    // A search answers a list of nested {conversation, contact[, connection]} rows.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_search_v2"),
                 inboxHandler(server, {QStringLiteral("p_workspace_id"), QStringLiteral("p_query"), QStringLiteral("p_limit")},
                              [](const Json &params, const InboxModel &model, const Caller &) {
                                  const QString query = columnText(params, "p_query").toLower();
                                  std::vector<Json> rows;
                                  if (!query.isEmpty())
                                      for (const Json &row : model.conversations())
                                          if (matchesSearch(row, query)) rows.push_back(row);
                                  Json window = sortedWindow(std::move(rows), Json{{"p_limit", clampedLimit(params, 50)}});
                                  Json answer = Json::array();
                                  for (const Json &row : window)
                                      answer.push_back(model.nestedRow(row));
                                  return Response::json(answer);
                              }),
                 inboxSchema);

    // One conversation answers {row: flat row}, or an empty map when it is not visible.
    server.onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                 inboxHandler(server, {QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id")},
                              [](const Json &params, const InboxModel &model, const Caller &) {
                                  const QString wanted = columnText(params, "p_conversation_id").toLower();
                                  for (const Json &row : model.conversations())
                                      if (columnText(row, "id").toLower() == wanted)
                                          return Response::json(Json{{"row", model.flatRow(row)}});
                                  return Response::json(Json::object());
                              }),
                 inboxSchema);

    // Counters: the single-label RPC answers as a set of one row, the multi-label one as a map.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
                 inboxHandler(server, countsParameters,
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  return Response::json(
                                      Json::array({countsRow(model, InboxFilter::from_(params), caller)}));
                              }),
                 inboxSchema);
    server.onRpc(QStringLiteral("kavelin_workspace_inbox_counts_multi_v1"),
                 inboxHandler(server, countsParameters,
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  return Response::json(countsRow(model, InboxFilter::from_(params), caller));
                              }),
                 inboxSchema);

    // Live messages: {rows, has_more, next_before_created_at, next_before_id}, newest first.
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                 inboxHandler(server, liveMessageParameters,
                              [self](const Json &params, const InboxModel &model, const Caller &) {
                                  const std::vector<Json> rows = historyRows(*self, model, params, false);
                                  const int limit = historyLimit(params);
                                  Json page = Json::array();
                                  for (std::size_t i = 0; i < rows.size() && int(i) < limit; ++i) page.push_back(rows[i]);
                                  const bool more = int(rows.size()) > limit;
                                  Json answer{{"rows", page}, {"has_more", more}};
                                  if (more && !page.empty()) {
                                      answer["next_before_created_at"] = page.back()["created_at"];
                                      answer["next_before_id"] = page.back()["id"];
                                  }
                                  return Response::json(answer);
                              }),
                 inboxSchema);

    // The archive: {messages, exhausted, next_before, next_before_message_id}.
    server.onRpc(QStringLiteral("kavelin_confidential_messages_archive_v2"),
                 inboxHandler(server, archiveMessageParameters,
                              [self](const Json &params, const InboxModel &model, const Caller &) {
                                  const std::vector<Json> rows = historyRows(*self, model, params, true);
                                  const int limit = historyLimit(params);
                                  Json page = Json::array();
                                  for (std::size_t i = 0; i < rows.size() && int(i) < limit; ++i) page.push_back(rows[i]);
                                  const bool exhausted = int(rows.size()) <= limit;
                                  Json answer{{"messages", page}, {"exhausted", exhausted},
                                              {"next_before", nullptr}, {"next_before_message_id", nullptr}};
                                  if (!exhausted && !page.empty()) {
                                      answer["next_before"] = page.back()["created_at"];
                                      answer["next_before_message_id"] = page.back()["id"];
                                  }
                                  return Response::json(answer);
                              }),
                 inboxSchema);
    seedArchivedHistory(server);
    // The label catalog's revision per workspace, which the client's label live sync reads and
    // listens to.
    if (!server.tables().has(inboxSchema, QStringLiteral("kavelin_workspace_invalidation"))) {
        Json revisions = Json::array();
        if (server.tables().has(inboxSchema, QStringLiteral("workspaces")))
            for (const Json &workspace : server.tableRows(QStringLiteral("workspaces"), inboxSchema))
                if (workspace.is_object() && workspace.contains("id"))
                    revisions.push_back(Json{{"workspace_id", workspace["id"]}, {"catalog_revision", 1}});
        server.setTable(QStringLiteral("kavelin_workspace_invalidation"), revisions, inboxSchema,
                        {QStringLiteral("workspace_id")});
    }
}

} // namespace standin
