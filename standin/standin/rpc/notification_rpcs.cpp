/*
 * Plays a notification backend over the server's tables: message inserts become event rows, and
 * clients read events, previews, preferences and push endpoints. installNotificationRpcs sets up
 * the tables, registers the handlers and connects a listener to rowChanged. A customer message
 * posted on the route updates its conversation and is inserted in chat.messages; that insert
 * reaches the listener, which has raiseNotifications write one event per active agent. The
 * returned NotificationRpcsState is shared with the handlers, so a change made to it after
 * installation counts from the next call. Events need the conversation and its agents in the chat
 * tables.
 */
#include "standin/rpc/notification_rpcs.h"

#include "runtime/ids/uuid.h"
#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/row_change.h"
#include "standin/standin_server.h"

#include <QStringList>
#include <QUrlQuery>

namespace standin {
namespace {

const QString kNotificationSchema = QStringLiteral("kavelin_notification");
const QString kEvents = QStringLiteral("events");
const QString kPreferences = QStringLiteral("preferences");
const QString kEndpoints = QStringLiteral("endpoints");
const QString kChatSchema = QStringLiteral("chat");
// Fixed namespace for the v5 UUIDs of the events. With it, the same message and recipient give the
// same event id in each run; a new value would change all derived ids.
const QString kEventNamespace = QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b");

// Numbers are turned into their JSON text, so ids compare equal whichever way a row stores them;
// null, booleans and containers read as empty.
QString notificationText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number()) return QString::fromUtf8(json::dump(value));
    return {};
}

// Gives the token's "sub" as the user id. A token that fails verification and one without a
// subject both end as nullopt, so callers have one case to turn into jwtRequired.
std::optional<QString> callerOf(const StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    const QString user = json::string(json::member(claims, "sub"));
    if (user.isEmpty()) return std::nullopt;
    return user;
}

Response jwtRequired() {
    return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT required"));
}

// True on the first agent row that matches both ids and whose active column is not an explicit
// false. The ids are compared as written, with no change of case.
bool isAgentOf(const StandinServer &server, const QString &userId, const QString &workspaceId) {
    const Json agents = server.tableRows(QStringLiteral("agents"), kChatSchema);
    if (!agents.is_array()) return false;
    for (const Json &agent : agents)
        if (notificationText(agent, "user_id") == userId && notificationText(agent, "workspace_id") == workspaceId &&
            json::member(agent, "active") != Json(false))
            return true;
    return false;
}

std::optional<Json> conversationOf(const StandinServer &server, const QString &conversationId) {
    const Json conversations = server.tableRows(QStringLiteral("conversations"), kChatSchema);
    if (!conversations.is_array()) return std::nullopt;
    for (const Json &row : conversations)
        if (notificationText(row, "id") == conversationId) return row;
    return std::nullopt;
}

// The answer of the preferences read until something is stored for that user and workspace. A
// stored object replaces this one whole; missing keys are not filled in from here.
Json defaultPreferences() {
    return Json{{"enabled", true},           {"incoming_messages", true},  {"system_notifications", true},
                {"in_app_notifications", true}, {"sound_enabled", true},   {"sound_id", "system_default"},
                {"vibration_enabled", true}, {"show_message_preview", true}};
}

// The caller's rows only, as the table's row-level policy would let them through.
Response readEvents(StandinServer &server, const Request &request) {
    // The method is checked before the token, so a write gets 405 even without one.
    if (request.method != "GET" && request.method != "HEAD")
        return Response::postgrestError(405, QStringLiteral("PGRST105"), QStringLiteral("read only"));
    const auto caller = callerOf(server, request);
    if (!caller) return jwtRequired();
    const QUrlQuery &query = request.query;
    QString error;
    const auto filter = postgrest::parseFilters(query, &error);
    if (!filter) return Response::postgrestError(400, QStringLiteral("PGRST100"), error);
    std::optional<QList<postgrest::SelectItem>> select;
    if (query.hasQueryItem(QStringLiteral("select"))) {
        select = postgrest::parseSelect(query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded), &error);
        if (!select) return Response::postgrestError(400, QStringLiteral("PGRST100"), error);
        // Runs before the rows are read, so a bad column name is refused whatever rows would
        // match.
        const QStringList columns = server.tables().columns(kNotificationSchema, kEvents);
        if (auto refusal = postgrest::refuseUnknownColumns(kEvents, *select, QSet<QString>(columns.begin(), columns.end())))
            return *refusal;
    }
    Json answer = Json::array();
    const Json rows = server.tableRows(kEvents, kNotificationSchema);
    if (rows.is_array())
        for (const Json &row : rows) {
            // The recipient test comes first and cannot be widened by a filter. Filters look at
            // the full row before projection, so a client may filter on recipient_user_id without
            // selecting it.
            if (notificationText(row, "recipient_user_id") != *caller || !postgrest::matches(*filter, row)) continue;
            answer.push_back(select ? postgrest::project(row, *select) : row);
        }
    return Response::json(answer);
}

// The newest customer message of the conversation, else the conversation's own preview.
Json latestCustomerText(const StandinServer &server, const Json &conversation) {
    const QString conversationId = notificationText(conversation, "id");
    const Json *latest = nullptr;
    // Timestamps are compared as text, which orders ISO times of one format. The >= lets the later
    // row win a tie: of two messages stamped alike, the one stored last gives the preview.
    const Json messages = server.tableRows(QStringLiteral("messages"), kChatSchema);
    if (messages.is_array())
        for (const Json &message : messages)
            if (notificationText(message, "conversation_id") == conversationId &&
                notificationText(message, "direction") == QStringLiteral("inbound") &&
                (!latest || notificationText(message, "created_at") >= notificationText(*latest, "created_at")))
                latest = &message;
    if (latest) {
        // A null body falls back to the text column; an empty body does not and is returned as it
        // is.
        const Json &body = json::member(*latest, "body");
        return body.is_null() ? json::member(*latest, "text") : body;
    }
    return json::member(conversation, "last_message_preview");
}

// Builds one preview object and wraps it as `shape` asks: row gives {"row": {...}}, list gives
// [{...}], and bare gives the object alone.
Json previewAnswer(const StandinServer &server, const Json &conversation, const QString &workspaceId,
                   NotificationPreviewShape shape) {
    Json preview{{"workspace_id", workspaceId},
                 {"conversation_id", json::member(conversation, "id")},
                 {"channel", json::member(conversation, "channel")},
                 {"contact_name", json::member(conversation, "contact_name")},
                 {"contact_phone", json::member(conversation, "contact_phone")},
                 {"preview", latestCustomerText(server, conversation)}};
    switch (shape) {
    case NotificationPreviewShape::row:
        return Json{{"row", preview}};
    case NotificationPreviewShape::data:
        return Json{{"data", preview}};
    case NotificationPreviewShape::bare:
        return preview;
    case NotificationPreviewShape::list:
        return Json::array({preview});
    case NotificationPreviewShape::otherWorkspace:
        // workspace_id keeps the requested workspace; this extra key names a different one.
        preview["kavelin_workspace_id"] = "ffffffff-0000-4000-8000-000000000000";
        return Json{{"row", preview}};
    }
    return preview;
}

// Run by the rowChanged listener for inserts in chat.messages. The event rows it writes belong to
// another schema, so they do not pass the listener's filter and cannot start a second round.
void raiseNotifications(StandinServer &server, const Json &message) {
    if (notificationText(message, "direction") != QStringLiteral("inbound")) return;
    const auto conversation = conversationOf(server, notificationText(message, "conversation_id"));
    if (!conversation) return;
    const QString workspaceId = notificationText(*conversation, "workspace_id");
    const Json agents = server.tableRows(QStringLiteral("agents"), kChatSchema);
    if (!agents.is_array()) return;
    // Taken once before the loop, so the events of one message share a timestamp: the message's
    // own, or the server clock when it has none.
    const QString createdAt = notificationText(message, "created_at").isEmpty()
                                  ? server.clock().now().toIsoUtcMicros()
                                  : notificationText(message, "created_at");
    for (const Json &agent : agents) {
        const QString recipient = notificationText(agent, "user_id");
        if (recipient.isEmpty() || notificationText(agent, "workspace_id") != workspaceId ||
            json::member(agent, "active") == Json(false))
            continue;
        // Derived, not random: message m1 for user u1 hashes "m1/u1", so each recipient gets a
        // separate id and a repeat run gives the same ones.
        const QString id = uuid::v5(kEventNamespace, notificationText(message, "id") + QLatin1Char('/') + recipient);
        server.insertRow(kEvents, notification_rows::eventRow(id, *conversation, recipient, createdAt), kNotificationSchema);
    }
}

// Writes as a customer would: picks a conversation, refreshes its last-message columns, then
// inserts the inbound message. The agents' notifications are not made here; they follow from the
// insert through the rowChanged listener.
Response customerMessage(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Json conversations = server.tableRows(QStringLiteral("conversations"), kChatSchema);
    if (!conversations.is_array() || conversations.empty())
        return Response::json(Json{{"message", "no conversation"}}, 404);
    const QString wanted = notificationText(params, "conversation_id");
    const Json *chosen = nullptr;
    for (const Json &row : conversations) {
        // With a conversation_id, that row or none. Without one, the greatest last_message_at
        // wins; the strict > keeps the earlier row on a tie, and `!chosen` accepts the first row
        // whatever its date.
        if (!wanted.isEmpty() ? notificationText(row, "id") == wanted
                              : (!chosen || notificationText(row, "last_message_at") > notificationText(*chosen, "last_message_at")))
            chosen = &row;
    }
    if (!chosen) return Response::json(Json{{"message", "conversation not found"}}, 404);
    const Json conversation = *chosen;
    const QString conversationId = notificationText(conversation, "id");
    const QString text = notificationText(params, "text").isEmpty() ? QStringLiteral("Bonjour, ma commande est-elle partie ?")
                                                                     : notificationText(params, "text");
    // One clock reading serves the message and the conversation, so created_at equals
    // last_message_at and last_inbound_at.
    const QString now = server.clock().now().toIsoUtcMicros();
    const Json message{{"id", uuid::v4()},
                       {"conversation_id", conversationId},
                       {"direction", "inbound"},
                       {"body", text},
                       {"created_at", now},
                       {"client_message_id", nullptr},
                       {"workspace_id", json::member(conversation, "workspace_id")},
                       {"channel", json::member(conversation, "channel")},
                       {"type", "text"},
                       {"status", "delivered"},
                       {"sender_agent_id", nullptr},
                       {"sender_name", json::member(conversation, "contact_name")},
                       {"metadata", Json::object()}};
    // The conversation first, so the notification's preview reads the new text.
    server.updateRows(
        QStringLiteral("conversations"), [&](const Json &row) { return notificationText(row, "id") == conversationId; },
        Json{{"last_message_preview", text},
             {"last_message_at", now},
             {"last_message_direction", "inbound"},
             {"last_message_from_customer", true},
             {"last_message_type", "text"},
             {"last_inbound_at", now},
             {"updated_at", now}},
        kChatSchema);
    QString error;
    if (!server.insertRow(QStringLiteral("messages"), message, kChatSchema, &error))
        return Response::json(Json{{"message", error}}, 409);
    return Response::json(Json{{"conversation_id", conversationId}, {"message_id", message["id"]}});
}

} // namespace

namespace notification_rows {
// payload_safe holds a family and the channel alone; the message text and the contact's name stay
// out of the event and are answered by the preview function after its agent check.
Json eventRow(const QString &id, const Json &conversation, const QString &recipient, const QString &createdAt) {
    return Json{{"id", id},
                {"workspace_id", json::member(conversation, "workspace_id")},
                {"conversation_id", json::member(conversation, "id")},
                {"recipient_user_id", recipient},
                {"payload_safe", Json{{"family", "kavelin_message"}, {"channel", json::member(conversation, "channel")}}},
                {"created_at", createdAt}};
}
} // namespace notification_rows

std::shared_ptr<NotificationRpcsState> installNotificationRpcs(StandinServer &server) {
    auto state = std::make_shared<NotificationRpcsState>();
    StandinServer *self = &server;
    // Events seeded before installation are kept; the table is set to an empty list just when it
    // has no rows.
    if (server.tableRows(kEvents, kNotificationSchema).empty())
        server.setTable(kEvents, Json::array(), kNotificationSchema);
    // Preferences start empty at each installation. Their rows carry no id: the pair user_id and
    // workspace_id identifies one.
    server.setTable(kPreferences, Json::array(), kNotificationSchema, {QStringLiteral("user_id"), QStringLiteral("workspace_id")});
    server.onTable(kEvents, [self](const Request &request) { return readEvents(*self, request); }, kNotificationSchema);
    server.onRpc(
        QStringLiteral("kavelin_notification_preview_v3"),
        [self, state](const Request &request) {
            const auto caller = callerOf(*self, request);
            if (!caller) return jwtRequired();
            const Json params = request.json().value_or(Json::object());
            const QString workspaceId = notificationText(params, "p_workspace_id");
            // Looked up here but judged after the agent check: a caller outside the workspace gets
            // 403 whether or not the conversation exists. An agent asking for an unknown
            // conversation, or one of another workspace, gets an empty list.
            const auto conversation = conversationOf(*self, notificationText(params, "p_conversation_id"));
            if (!isAgentOf(*self, *caller, workspaceId))
                return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("forbidden"));
            if (!conversation || notificationText(*conversation, "workspace_id") != workspaceId)
                return Response::json(Json::array());
            // previewShape is read at call time, so a test can change it between two calls.
            return Response::json(previewAnswer(*self, *conversation, workspaceId, state->previewShape));
        },
        kChatSchema);
    server.onRpc(QStringLiteral("kavelin_notification_preferences_get_v1"), [self](const Request &request) {
        const auto caller = callerOf(*self, request);
        if (!caller) return jwtRequired();
        const QString workspaceId = notificationText(request.json().value_or(Json::object()), "p_workspace_id");
        for (const Json &row : self->tableRows(kPreferences, kNotificationSchema))
            if (notificationText(row, "user_id") == *caller && notificationText(row, "workspace_id") == workspaceId)
                return Response::json(json::member(row, "preferences"));
        return Response::json(defaultPreferences());
    });
    server.onRpc(QStringLiteral("kavelin_notification_preferences_set_v1"), [self](const Request &request) {
        const auto caller = callerOf(*self, request);
        if (!caller) return jwtRequired();
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = notificationText(params, "p_workspace_id");
        const Json &preferences = json::member(params, "p_preferences");
        if (workspaceId.isEmpty() || !preferences.is_object())
            return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("invalid preferences"));
        const QString user = *caller;
        // Delete then insert replaces the stored object whole and leaves one row per user and
        // workspace however often this is called.
        self->deleteRows(
            kPreferences,
            [&](const Json &row) {
                return notificationText(row, "user_id") == user && notificationText(row, "workspace_id") == workspaceId;
            },
            kNotificationSchema);
        self->insertRow(kPreferences, Json{{"user_id", user}, {"workspace_id", workspaceId}, {"preferences", preferences}},
                        kNotificationSchema);
        return Response::json(Json{{"ok", true}});
    });
    server.setTable(kEndpoints, Json::array(), kNotificationSchema);
    // Deletes the caller's rows of `token`, except those of the workspaces in `keep`.
    const auto deleteEndpoints = [self](const QString &user, const QString &token, const QStringList &keep) {
        self->deleteRows(
            kEndpoints,
            [&](const Json &row) {
                return notificationText(row, "user_id") == user && notificationText(row, "token") == token &&
                       !keep.contains(notificationText(row, "workspace_id"));
            },
            kNotificationSchema);
    };
    server.onRpc(QStringLiteral("kavelin_notification_endpoint_attach_v1"), [self, state](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        // Recorded before the token is checked, so refused calls show up in endpointCalls too.
        state->endpointCalls.push_back(Json{{"rpc", "kavelin_notification_endpoint_attach_v1"}, {"params", params}});
        const auto caller = callerOf(*self, request);
        if (!caller) return jwtRequired();
        const QString workspaceId = notificationText(params, "p_workspace_id");
        const QString token = notificationText(params, "p_token");
        // An empty token is refused with the same 403 as a caller who is no agent of the
        // workspace.
        if (token.isEmpty() || !isAgentOf(*self, *caller, workspaceId))
            return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("forbidden"));
        // The workspaces this user's token is already attached to. Attaching the same one again
        // adds no row and still answers ok; the platform stored first stays.
        QStringList others;
        for (const Json &row : self->tableRows(kEndpoints, kNotificationSchema))
            if (notificationText(row, "user_id") == *caller && notificationText(row, "token") == token)
                others.append(notificationText(row, "workspace_id"));
        if (!others.contains(workspaceId))
            self->insertRow(kEndpoints,
                            Json{{"user_id", *caller},
                                 {"token", token},
                                 {"platform", notificationText(params, "p_platform")},
                                 {"workspace_id", workspaceId}},
                            kNotificationSchema);
        return Response::json(Json{{"ok", true}});
    });
    // deleteEndpoints is captured by copy because the local one is gone once installation returns.
    server.onRpc(QStringLiteral("kavelin_notification_endpoint_detach_v1"), [self, state, deleteEndpoints](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        state->endpointCalls.push_back(Json{{"rpc", "kavelin_notification_endpoint_detach_v1"}, {"params", params}});
        const auto caller = callerOf(*self, request);
        if (!caller) return jwtRequired();
        // With nothing to keep, the token is removed from all of the caller's workspaces; other
        // users' rows with that token stay.
        deleteEndpoints(*caller, notificationText(params, "p_token"), {});
        return Response::json(Json{{"ok", true}});
    });
    server.onRpc(QStringLiteral("kavelin_notification_endpoint_reconcile_v1"), [self, state, deleteEndpoints](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        state->endpointCalls.push_back(Json{{"rpc", "kavelin_notification_endpoint_reconcile_v1"}, {"params", params}});
        const auto caller = callerOf(*self, request);
        if (!caller) return jwtRequired();
        // Reconciling just removes: with the token attached for A, B and C and p_workspace_ids [A,
        // C], the row of B goes. If the parameter is not an array, `keep` stays empty and the
        // result equals a detach.
        QStringList keep;
        const Json &ids = json::member(params, "p_workspace_ids");
        if (ids.is_array())
            for (const Json &id : ids)
                if (id.is_string()) keep.append(json::string(id));
        deleteEndpoints(*caller, notificationText(params, "p_token"), keep);
        return Response::json(Json{{"ok", true}});
    });
    server.onRoute("POST", QStringLiteral("/standin/v1/customer-message"),
                   [self](const Request &request) { return customerMessage(*self, request); });
    // The server is the connection's context object, so Qt drops the connection with it; the
    // captured shared pointer keeps the state alive even if the caller discards the returned one.
    QObject::connect(&server, &StandinServer::rowChanged, &server, [self, state](const RowChange &change) {
        if (!state->raiseOnCustomerMessages || change.type != QStringLiteral("INSERT") || change.schema != kChatSchema ||
            change.table != QStringLiteral("messages"))
            return;
        raiseNotifications(*self, change.record);
    });
    // Names the same schema and table as the listener's filter; change the two together.
    server.markNarrowRowListener({kChatSchema + QStringLiteral(".messages")});
    return state;
}

} // namespace standin
