/*
 * Seeds WhatsApp numbers per workspace and answers three calls over them: one lists a workspace's
 * numbers, two read and save the welcome message of one number. Each call takes the caller from
 * the access token and looks up the role in the agents table at request time before it answers
 * with the workspace's data. Saved welcomes and call counters live in a state shared with the
 * installing code. Conversations have to be seeded before installation, since numbers are handed
 * out to them then.
 */
#include "standin/rpc/whatsapp_rpcs.h"

#include "runtime/text/text.h"
#include "standin/memory_tables.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

namespace standin {
namespace {

const QString kWhatsappSchema = QStringLiteral("chat");
const QString kConnections = QStringLiteral("connections");

// A number becomes its JSON digits, so an id stored as 42 equals "42". Anything else, such as null
// or a boolean, gives an empty string, which callers have to tell from a real id.
QString whatsappText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number()) return QString::fromUtf8(json::dump(value));
    return {};
}

// An empty `sub` counts as no caller. Were it let through, it would equal the empty text of an
// agent row whose user id is null and take on that row's role.
std::optional<QString> whatsappCaller(const StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    const QString user = json::string(json::member(claims, "sub"));
    if (user.isEmpty()) return std::nullopt;
    return user;
}

// The caller's role in the workspace, or none when the caller is no active member.
std::optional<QString> whatsappRole(const StandinServer &server, const QString &userId, const QString &workspaceId) {
    // The first matching row decides. Only an explicit `active: false` shuts an agent out; a null
    // counts as active. A null role gives an empty string, not none: such a member may list
    // numbers but not touch welcomes.
    const Json agents = server.tableRows(QStringLiteral("agents"), kWhatsappSchema);
    if (!agents.is_array()) return std::nullopt;
    for (const Json &agent : agents)
        if (whatsappText(agent, "user_id") == userId && whatsappText(agent, "workspace_id") == workspaceId &&
            json::member(agent, "active") != Json(false))
            return whatsappText(agent, "role").toLower();
    return std::nullopt;
}

std::optional<Json> whatsappConnection(const StandinServer &server, const QString &workspaceId,
                                       const QString &connectionId) {
    const Json rows = server.tableRows(kConnections, kWhatsappSchema);
    if (rows.is_array())
        for (const Json &row : rows)
            if (whatsappText(row, "id") == connectionId && whatsappText(row, "workspace_id") == workspaceId) return row;
    return std::nullopt;
}

// One number as the function answers it; the stored row's other columns stay on the server.
Json whatsappWire(const Json &row) {
    // An allow-list: `welcome_runtime_ready` and `workspace_id` stay behind, and `id` goes out as
    // `connection_id`. Keys the row lacks are left out, not sent as null, so a pending number
    // shows `desired_code` and no `code`, while a stored null such as `request_id` is sent.
    Json wire = Json::object();
    wire["connection_id"] = json::member(row, "id");
    for (const char *key : {"code", "desired_code", "label", "display_label", "status", "phone_number_id", "waba_id", "connection_configured", "is_default",
                            "is_active", "connection_status", "request_id", "masked_phone", "status_reason_safe",
                            "business_display_name", "capabilities", "display_name", "display_number", "color_hex",
                            "country_iso", "created_at", "updated_at"})
        if (row.contains(key)) wire[key] = json::member(row, key);
    return wire;
}

// The welcome of a number that was never saved. Revision 0 is what a first save has to expect, and
// `runtime_ready` is true only for a literal true in the connection row.
Json welcomeDefault(const Json &connection, const QString &workspaceId, const QString &connectionId) {
    return Json{{"workspace_id", workspaceId.toStdString()},
                {"connection_id", connectionId.toStdString()},
                {"message", ""},
                {"trigger_kind", "not_configured"},
                {"enabled", false},
                {"revision", 0},
                {"runtime_ready", json::member(connection, "welcome_runtime_ready") == Json(true)}};
}

Response whatsappForbidden() {
    return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
}

// `active` drives the status, the reason and three of the capabilities: an inactive number cannot
// receive or send but can ask for activation. Sending also needs `configured`. A null `color` is
// stored as JSON null.
Json seededConnection(const char *id, const char *workspace, const char *code, const char *label, const char *number,
                      const char *color, bool active, bool configured, bool isDefault, bool ready) {
    // "+237 670 10 20 30" gives the digits 237670102030, hence phone_number_id 1023767010203077,
    // waba_id 2023767010203088 and masked_phone 237670•••30.
    const QString digits = QString::fromLatin1(number).remove(QLatin1Char('+')).remove(QLatin1Char(' '));
    return Json{{"id", id},
                {"workspace_id", workspace},
                {"code", code},
                {"label", label},
                {"phone_number_id", ("10" + digits + "77").toStdString()},
                {"waba_id", ("20" + digits + "88").toStdString()},
                {"connection_configured", configured},
                {"is_default", isDefault},
                {"is_active", active},
                {"connection_status", active ? "active" : "disabled"},
                {"request_id", Json()},
                {"masked_phone", (digits.left(6) + "•••" + digits.right(2)).toStdString()},
                {"status_reason_safe", active ? Json() : Json("Numéro suspendu dans Mirlak")},
                {"business_display_name", label},
                {"capabilities", Json{{"can_receive", active},
                                      {"can_send_from_kavelin", active && configured},
                                      {"can_configure", false},
                                      {"can_request_activation", !active},
                                      {"can_set_default", false},
                                      {"can_disable", false}}},
                {"display_name", label},
                {"display_number", number},
                {"color_hex", color ? Json(color) : Json()},
                {"country_iso", "CM"},
                {"welcome_runtime_ready", ready}};
}

} // namespace

// Codes are unique only within a workspace: WA1 exists in both. Yaoundé's WA1 is the one number
// whose welcome runtime is ready, so among these rows it is the only one where a save may enable
// the welcome.
Json seededWhatsappConnections() {
    using namespace seed_workspace;
    Json rows = Json::array({
        seededConnection("3c1f7a20-5b6e-4d7a-9e21-0a0000000001", kBoutiqueDouala, "WA1", "Boutique Akwa",
                         "+237 670 10 20 30", "#25D366", true, true, true, false),
        seededConnection("3c1f7a20-5b6e-4d7a-9e21-0a0000000002", kBoutiqueDouala, "WA2", "Livraisons Douala",
                         "+237 670 40 50 60", "#8E44AD", true, true, false, false),
        seededConnection("3c1f7a20-5b6e-4d7a-9e21-0a0000000003", kServiceClientYaounde, "WA1", "Service client",
                         "+237 690 11 22 33", "#E67E22", true, true, true, true),
        seededConnection("3c1f7a20-5b6e-4d7a-9e21-0a0000000004", kServiceClientYaounde, "WA2", "Réclamations",
                         "+237 690 44 55 66", "#1ABC9C", true, true, false, false),
        seededConnection("3c1f7a20-5b6e-4d7a-9e21-0a0000000005", kServiceClientYaounde, "WA3", "Ancien standard",
                         "+237 690 77 88 99", "#7F8C8D", false, true, false, false),
    });
    // A number asked for from Kavelin that the sending product has not configured yet.
    Json pending = Json{{"id", "3c1f7a20-5b6e-4d7a-9e21-0a0000000006"},
                        {"workspace_id", kBoutiqueDouala},
                        {"desired_code", "WA3"},
                        {"display_label", "Nouvelle boutique"},
                        {"connection_configured", false},
                        {"is_active", false},
                        {"status", "pending"},
                        {"request_id", "req-wa3-0001"},
                        {"capabilities", Json{{"can_request_activation", true}}}};
    rows.push_back(pending);
    return rows;
}

std::shared_ptr<WhatsappRpcsState> installWhatsappRpcs(StandinServer &server) {
    const auto state = std::make_shared<WhatsappRpcsState>();
    StandinServer *self = &server;
    // Rows already in the table are kept, and the conversations then keep their senders too: the
    // whole block is skipped.
    if (server.tableRows(kConnections, kWhatsappSchema).empty()) {
        server.setTable(kConnections, seededWhatsappConnections(), kWhatsappSchema);
        // The seeded WhatsApp conversations go out on their workspace's numbers, in turn.
        QHash<QString, QList<std::pair<QString, QString>>> numbers; // workspace → (id, code)
        for (const Json &row : server.tableRows(kConnections, kWhatsappSchema))
            if (json::member(row, "is_active") == Json(true))
                numbers[whatsappText(row, "workspace_id")].append({whatsappText(row, "id"), whatsappText(row, "code")});
        // One counter per workspace, so that each starts at its own first number. Boutique Douala
        // has WA1 and WA2 active, and its WhatsApp conversations get WA1, WA2, WA1 and so on.
        QHash<QString, int> turn;
        server.tables().updateEach(
            kWhatsappSchema, QStringLiteral("conversations"), [&numbers, &turn](const Json &conversation) -> std::optional<Json> {
                if (whatsappText(conversation, "channel") != QLatin1String("whatsapp")) return std::nullopt;
                const QString workspace = whatsappText(conversation, "workspace_id");
                const QList<std::pair<QString, QString>> ids = numbers.value(workspace);
                // Also keeps the remainder below from dividing by zero.
                if (ids.isEmpty()) return std::nullopt;
                const auto [id, code] = ids.at(turn[workspace]++ % ids.size());
                return Json{{"whatsapp_connection_id", id.toStdString()}, {"sender_profile_code", code.toStdString()}};
            });
    }

    server.onFunction(QStringLiteral("kavelin-whatsapp-connections"), [self, state](const Request &request) {
        // Counted before any check, so refused calls count as well.
        ++state->listCalls;
        const auto caller = whatsappCaller(*self, request);
        if (!caller) return Response::json(Json{{"error", "unauthorized"}}, 401);
        // A body that is not JSON becomes an empty object and so ends as an unsupported mode, not
        // as a parse error.
        const Json body = request.json().value_or(Json::object());
        if (whatsappText(body, "mode") != QLatin1String("list"))
            return Response::json(Json{{"ok", false}, {"error", "unsupported_mode"}});
        const QString workspaceId = whatsappText(body, "workspace_id");
        // Any active member may list, whatever the role; the refusal is an `ok: false` body,
        // unlike the PostgREST errors of the welcome calls.
        if (!whatsappRole(*self, *caller, workspaceId))
            return Response::json(Json{{"ok", false}, {"error", "workspace_forbidden"}});
        Json connections = Json::array();
        for (const Json &row : self->tableRows(kConnections, kWhatsappSchema))
            if (whatsappText(row, "workspace_id") == workspaceId) connections.push_back(whatsappWire(row));
        return Response::json(Json{{"ok", true}, {"connections", connections}});
    });

    // Both welcome RPCs: a manager of the workspace, for one of its own numbers.
    const auto scope = [self](const Request &request, const Json &params, QString *workspaceId, QString *connectionId,
                              Json *connection) -> std::optional<Response> {
        // Gives the refusal to send back, or none when the caller may go on. `connection` is
        // filled only in the second case, so a handler has to return the refusal before using it.
        const auto caller = whatsappCaller(*self, request);
        if (!caller) return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT required"));
        *workspaceId = whatsappText(params, "p_workspace_id");
        *connectionId = whatsappText(params, "p_connection_id");
        const std::optional<QString> role = whatsappRole(*self, *caller, *workspaceId);
        if (!role || (*role != QLatin1String("owner") && *role != QLatin1String("admin"))) return whatsappForbidden();
        const std::optional<Json> found = whatsappConnection(*self, *workspaceId, *connectionId);
        // Same answer as for a missing role, so the caller cannot tell an unknown number from one
        // of another workspace.
        if (!found) return whatsappForbidden();
        *connection = *found;
        return std::nullopt;
    };
    server.onRpc(
        QStringLiteral("kavelin_whatsapp_welcome_get_v1"),
        [state, scope](const Request &request) {
            ++state->welcomeCalls;
            const Json params = request.json().value_or(Json::object());
            QString workspaceId, connectionId;
            Json connection;
            if (const auto refused = scope(request, params, &workspaceId, &connectionId, &connection)) return *refused;
            // Reading stores nothing: a number without a saved welcome gets its default built anew
            // each time, from the current connection row.
            const auto stored = state->welcomeByConnection.constFind(connectionId);
            return Response::json(stored != state->welcomeByConnection.constEnd()
                                      ? *stored
                                      : welcomeDefault(connection, workspaceId, connectionId));
        },
        kWhatsappSchema);
    server.onRpc(
        QStringLiteral("kavelin_whatsapp_welcome_save_v1"),
        [state, scope](const Request &request) {
            ++state->welcomeCalls;
            const Json params = request.json().value_or(Json::object());
            QString workspaceId, connectionId;
            Json connection;
            if (const auto refused = scope(request, params, &workspaceId, &connectionId, &connection)) return *refused;
            Json current = state->welcomeByConnection.value(connectionId, welcomeDefault(connection, workspaceId, connectionId));
            const Json &expected = json::member(params, "p_expected_revision");
            // Guards against overwriting someone else's save: from revision 0 a save expecting 0
            // stores 1, and a second one still expecting 0 gets 409. Checked before the content,
            // so a stale save is told so even when its message is invalid too.
            if (!expected.is_number_integer() || expected != json::member(current, "revision"))
                return Response::postgrestError(409, QStringLiteral("40001"), QStringLiteral("stale revision"));
            const Json &message = json::member(params, "p_message");
            const QString trigger = whatsappText(params, "p_trigger_kind");
            const Json &enabled = json::member(params, "p_enabled");
            // The limit is in code points, not UTF-16 units, so an emoji outside the basic plane
            // counts once. Trimming serves only the emptiness test; the message is stored with its
            // spaces. A null `p_enabled` is refused, not taken as false.
            if (!message.is_string() || json::string(message).trimmed().isEmpty() ||
                text::codePointCount(json::string(message)) > 4096 || !enabled.is_boolean() ||
                (trigger != QLatin1String("not_configured") && trigger != QLatin1String("first_customer_message")))
                return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("invalid welcome"));
            // Only enabling needs a ready runtime; a welcome for a number that is not ready can
            // still be saved disabled.
            if (enabled.get<bool>() && json::member(current, "runtime_ready") != Json(true))
                return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("runtime not ready"));
            // `current` is a copy, so a save refused above leaves the stored welcome as it was.
            current["message"] = message;
            current["trigger_kind"] = trigger.toStdString();
            current["enabled"] = enabled;
            current["revision"] = json::member(current, "revision").get<qint64>() + 1;
            state->welcomeByConnection.insert(connectionId, current);
            return Response::json(current);
        },
        kWhatsappSchema);
    // The handlers hold the same state, so the caller sees their counts and can put welcomes in
    // place between requests.
    return state;
}

} // namespace standin
