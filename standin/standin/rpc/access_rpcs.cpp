#include "standin/rpc/access_rpcs.h"

#include "runtime/json/json.h"
#include "standin/standin_server.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace standin {
namespace {

const QString accessChatSchema = QStringLiteral("chat");
// Both addresses must stay lower case: they are compared with emails already trimmed and
// lower-cased, so a capital letter here would never match.
const QString deniedAccount = QStringLiteral("refuse@kavelin.test");
const QString shiftClosedAccount = QStringLiteral("horaires@kavelin.test");
// Development accounts of the stand-in, not product secrets.
const QString closedAccountsPassword = QStringLiteral("kavelin-local");

// The user id is never empty in a caller that accessCaller returns; the email may be, and whoever
// matches on it must allow for that.
struct AccessCaller {
    QString userId;
    QString email; // lower-cased
};

// Gives nothing both for a token that fails verification and for one without a subject, so callers
// treat the two alike as no session.
std::optional<AccessCaller> accessCaller(const StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    AccessCaller caller;
    caller.userId = json::string(json::member(claims, "sub"));
    caller.email = json::string(json::member(claims, "email")).trimmed().toLower();
    if (caller.userId.isEmpty()) return std::nullopt;
    return caller;
}

// An agent row merged with its workspace. The role keeps the spelling of the row; the slug stays
// empty when no workspace row has the id.
struct AccessMembership {
    QString workspaceId;
    QString name;
    QString slug;
    QString role;
    QString mode;
};

// Lets ids be compared whether a row holds them as text or as numbers: 7 and "7" both give "7".
// Null, booleans and objects give an empty string, which the callers read as missing.
QString accessRowText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number()) return QString::fromUtf8(json::dump(value));
    return {};
}

// The caller's active agent rows joined with their workspaces, one per workspace, in seed order.
QList<AccessMembership> accessMemberships(const StandinServer &server, const AccessCaller &caller) {
    const Json agents = server.tableRows(QStringLiteral("agents"), accessChatSchema);
    const Json workspaces = server.tableRows(QStringLiteral("workspaces"), accessChatSchema);
    QList<AccessMembership> result;
    QSet<QString> seen;
    if (!agents.is_array()) return result;
    for (const Json &agent : agents) {
        // The check for an empty email matters: without it, a caller with no email would match
        // every agent row that has none, since both sides would be empty strings.
        const bool mine = accessRowText(agent, "user_id") == caller.userId ||
                          (!caller.email.isEmpty() && accessRowText(agent, "email").trimmed().toLower() == caller.email);
        // Only a literal false shuts a row out; a null counts as active.
        if (!mine || json::member(agent, "active") == Json(false)) continue;
        AccessMembership membership;
        membership.workspaceId = accessRowText(agent, "workspace_id");
        // The first usable row of a workspace wins: with an "agent" row followed by an "admin" row
        // for the same workspace, the caller's role is "agent".
        if (membership.workspaceId.isEmpty() || seen.contains(membership.workspaceId)) continue;
        seen.insert(membership.workspaceId);
        membership.role = accessRowText(agent, "role");
        if (membership.role.isEmpty()) membership.role = QStringLiteral("agent");
        // These defaults hold when the workspace row is absent or leaves the field empty, so a
        // membership always has a name and a mode.
        membership.name = QStringLiteral("Workspace");
        membership.mode = QStringLiteral("operational_workspace_scoped");
        if (workspaces.is_array()) {
            for (const Json &workspace : workspaces) {
                if (accessRowText(workspace, "id") != membership.workspaceId) continue;
                if (!accessRowText(workspace, "name").isEmpty()) membership.name = accessRowText(workspace, "name");
                membership.slug = accessRowText(workspace, "slug");
                if (!accessRowText(workspace, "workspace_mode").isEmpty())
                    membership.mode = accessRowText(workspace, "workspace_mode");
            }
        }
        result.append(membership);
    }
    return result;
}

// The first seeded workspace, for the closed accounts when the seed lists none of theirs.
QList<AccessMembership> accessFallbackMemberships(const StandinServer &server) {
    const Json workspaces = server.tableRows(QStringLiteral("workspaces"), accessChatSchema);
    // With no workspace to borrow, even the closed accounts end up with no membership and get
    // "no_workspace".
    if (!workspaces.is_array() || workspaces.empty()) return {};
    const Json &first = workspaces.front();
    return {AccessMembership{accessRowText(first, "id"), accessRowText(first, "name"), accessRowText(first, "slug"),
                             QStringLiteral("agent"), QStringLiteral("operational_workspace_scoped")}};
}

// Compares the role in lower case but sends it as stored: "Owner" sets is_owner and the manage
// capabilities, while workspace_role still reads "Owner".
Json accessWorkspaceJson(const AccessMembership &membership, bool canSwitch) {
    const QString role = membership.role.toLower();
    const bool manager = role == QLatin1String("owner") || role == QLatin1String("admin");
    return Json{{"workspace_id", membership.workspaceId},
                {"workspace_name", membership.name},
                {"workspace_slug", membership.slug},
                {"workspace_role", membership.role},
                {"is_owner", role == QLatin1String("owner")},
                {"mode", membership.mode},
                {"app_owner_mode", false},
                {"capabilities", Json{{"can_enter_kavelin", true},
                                      {"can_view_inbox", membership.mode == QLatin1String("operational_workspace_scoped")},
                                      {"can_reply", true},
                                      {"can_manage_agents", manager},
                                      {"can_manage_channels", manager},
                                      {"can_switch_workspace", canSwitch}}}};
}

// The checks run in a fixed order and the first that fails decides: session, any membership,
// requested workspace, denied account, closed shift. So the denied account asking for a workspace
// outside its list gets "workspace_not_allowed", not "role_not_allowed".
Json accessContextAnswer(const StandinServer &server, const Request &request) {
    const auto caller = accessCaller(server, request);
    Json answer{{"ok", true}, {"product_key", "kavelin"}};
    if (!caller) {
        answer["allowed"] = false;
        answer["reason_code"] = "session_required";
        answer["workspace_mode"] = "denied";
        answer["selected_workspace_id"] = nullptr;
        answer["workspaces"] = Json::array();
        return answer;
    }
    QList<AccessMembership> memberships = accessMemberships(server, *caller);
    const bool denied = caller->email == deniedAccount;
    const bool shiftClosed = caller->email == shiftClosedAccount;
    // Without a borrowed workspace these accounts would stop at "no_workspace" and never reach
    // their own reason codes.
    if ((denied || shiftClosed) && memberships.isEmpty()) memberships = accessFallbackMemberships(server);

    Json workspaces = Json::array();
    for (const AccessMembership &membership : memberships)
        workspaces.push_back(accessWorkspaceJson(membership, memberships.size() > 1));
    answer["workspaces"] = workspaces;

    // Without a readable JSON body no workspace counts as requested, and the first membership is
    // selected.
    const auto params = request.json();
    const QString requested =
        params ? json::string(json::member(*params, "p_requested_workspace_id")).trimmed() : QString();
    if (memberships.isEmpty()) {
        answer["allowed"] = false;
        answer["reason_code"] = "no_workspace";
        answer["workspace_mode"] = "denied";
        return answer; // no selected id at all: the user has no workspace
    }
    // Points into the list, so memberships must not be changed from here on.
    const AccessMembership *selected = &memberships.first();
    if (!requested.isEmpty()) {
        selected = nullptr;
        for (const AccessMembership &membership : memberships)
            if (membership.workspaceId == requested) selected = &membership;
        if (!selected) {
            answer["allowed"] = false;
            answer["reason_code"] = "workspace_not_allowed";
            answer["workspace_mode"] = "denied";
            answer["selected_workspace_id"] = nullptr;
            return answer;
        }
    }
    answer["selected_workspace_id"] = selected->workspaceId;
    answer["workspace_mode"] = selected->mode;
    // Replaces the mode set just above, while the selected id stays. The closed shift below keeps
    // both, so the client still learns which workspace is shut.
    if (denied) {
        answer["allowed"] = false;
        answer["reason_code"] = "role_not_allowed";
        answer["workspace_mode"] = "denied";
    } else if (shiftClosed) {
        answer["allowed"] = false;
        answer["reason_code"] = "screen_shift_closed";
    } else {
        answer["allowed"] = true;
        // Entry is allowed in either case; only the reason tells whether the workspace has the
        // scoped mode.
        answer["reason_code"] = selected->mode == QLatin1String("operational_workspace_scoped")
                                    ? "allowed"
                                    : "workspace_pending_isolation";
    }
    return answer;
}

// Takes only the date from its first argument and pads the time: 6 and 0 give "T06:00" after the
// date. The text carries no offset; the item's timezone field says how to read it.
QString accessLocalMinute(const QDateTime &day, int hour, int minute) {
    return day.date().toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral("T%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

// A caller without a session gets an empty item list rather than a refusal.
Json shiftAccessAnswer(const StandinServer &server, const Request &request) {
    Json items = Json::array();
    const auto caller = accessCaller(server, request);
    if (caller) {
        QList<AccessMembership> memberships = accessMemberships(server, *caller);
        const bool shiftClosed = caller->email == shiftClosedAccount;
        if (shiftClosed && memberships.isEmpty()) memberships = accessFallbackMemberships(server);
        // Africa/Douala is one hour ahead of UTC all year, so a fixed 3600 seconds is enough. The
        // shift must precede taking the date: 23:30 UTC is already 00:30 of the next day there.
        const QDateTime local = server.clock().now().toZone(QTimeZone(3600));
        for (const AccessMembership &membership : memberships) {
            Json item{{"workspace_id", membership.workspaceId},
                      {"workspace_name", membership.name},
                      {"timezone", "Africa/Douala"}};
            // The state depends on the account alone; the clock supplies only the dates of the
            // windows.
            if (shiftClosed) {
                item["state"] = "off_shift";
                item["allowed"] = false;
                item["today"] = Json::array({Json{{"label", "Matin"},
                                                  {"starts_local", accessLocalMinute(local, 6, 0)},
                                                  {"ends_local", accessLocalMinute(local, 6, 30)}}});
                const QDateTime tomorrow = local.addDays(1);
                item["next_starts_local"] = accessLocalMinute(tomorrow, 6, 0);
                item["next_ends_local"] = accessLocalMinute(tomorrow, 6, 30);
                item["next_label"] = "Matin";
            } else {
                item["state"] = "exempt";
                item["allowed"] = true;
                item["today"] = Json::array();
            }
            items.push_back(item);
        }
    }
    return Json{{"contract_version", 1}, {"items", items}};
}

// Adds an account that the seed's agents do not name yet, so an account the seed made keeps its own password.
void ensureClosedAccount(StandinServer &server, const QString &email, const char *displayName) {
    const Json agents = server.tableRows(QStringLiteral("agents"), accessChatSchema);
    if (agents.is_array())
        for (const Json &agent : agents)
            if (accessRowText(agent, "email").trimmed().toLower() == email) return;
    server.addUser(email, closedAccountsPassword, Json{{"display_name", displayName}});
}

} // namespace

// The agents must be seeded before this call, because the check for existing accounts runs once,
// here. The handlers keep a plain pointer to the server, which must outlive them.
void installAccessRpcs(StandinServer &server) {
    ensureClosedAccount(server, deniedAccount, "Compte refusé");
    ensureClosedAccount(server, shiftClosedAccount, "Agent hors shift");
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("kavelin_current_access_context_v1"),
                 [self](const Request &request) { return Response::json(accessContextAnswer(*self, request)); });
    server.onRpc(QStringLiteral("kavelin_read_my_shift_access_v1"),
                 [self](const Request &request) { return Response::json(shiftAccessAnswer(*self, request)); });
    // Asks only for a valid session and looks up no membership, so both closed accounts pass here
    // and meet their refusal in the access context answer.
    server.onRpc(QStringLiteral("product_access_can_access_product_v3"), [self](const Request &request) {
        const auto caller = accessCaller(*self, request);
        if (!caller) return Response::json(Json{{"allowed", false}, {"reason", "not_authenticated"}});
        return Response::json(Json{{"allowed", true}, {"reason", "workspace_membership"}});
    });
}

} // namespace standin
