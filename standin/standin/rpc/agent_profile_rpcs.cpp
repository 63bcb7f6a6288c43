/*
 * Puts sample agents into the "agents" table and answers the calls that change an agent's status,
 * colour, settings or public name, and the call for an invitation e-mail. The agent handlers read
 * the request, check the ids, the caller's right to manage the workspace and the revision the
 * caller expects, and then patch the row. Agents with a profile_id go through profileFunction,
 * which runs a small change callback between its checks and its write; agents without one have a
 * handler of their own. The table is the shared state, and a raised revision makes a caller with
 * an older copy fail with 409.
 */
#include "standin/rpc/agent_profile_rpcs.h"

#include "standin/rpc/identity_rpcs.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "standin/memory_tables.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QRegularExpression>
#include <functional>
#include <variant>

namespace standin {
namespace agentprofilerpcs {

const QString kChat = QStringLiteral("chat");
const char *const kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";

// A revision may come as text or as a number: "4" and 4 both give "4", so revisions can be
// compared as strings. A missing key, null, boolean or fraction gives an empty string, which the
// callers treat as not given.
QString text(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Anything but a real boolean takes the fallback, so the string "false" or the number 0 does not
// count as false.
bool flag(const Json &row, const char *key, bool fallback) {
    const Json &value = json::member(row, key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// Two empty ids are never the same. Without this, a lookup with an empty id would match the rows
// that lack that key, such as agents with no profile_id.
bool same(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// The directory rows of Douala beyond the inbox's own agents.
void seedDirectory(StandinServer &server) {
    // Without an agents table there is nothing to fill, and the handlers are still installed.
    if (!server.tables().has(kChat, QStringLiteral("agents"))) return;
    const auto profile = [](const char *suffix, const char *name, const char *role, Json extra) {
        // The suffix must be two hexadecimal characters: the fixed part ends after ten of the last
        // group's twelve, so "10" completes a well-formed UUID.
        const QString id = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a0000") + QLatin1String(suffix);
        Json row{{"id", id}, {"profile_id", id}, {"user_id", QStringLiteral("a5e1c0de-0000-4000-8000-4f8d2a0000") + QLatin1String(suffix)},
                 {"display_name", name}, {"workspace_id", kDouala}, {"role", role}, {"active", true},
                 {"created_at", "2026-01-05T08:00:00Z"}};
        // The extras are laid over the defaults, so a row can override them: Didier Mvogo's active
        // false replaces the true set above.
        for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
        return row;
    };
    // Builds an agent that has no profile. The empty profile_id is what later sends it to the
    // public profile function and keeps it out of the profile functions.
    const auto member = [&profile](const char *suffix, const char *name, const char *role, Json extra) {
        Json row = profile(suffix, name, role, std::move(extra));
        row.erase("profile_id");
        row["user_id"] = nullptr;
        return row;
    };
    // The rows cover the edge cases of the handlers: a profile revision of 0, name revisions that
    // are 0 or absent, a colour that fails validColor, and agents that are off shift, archived or
    // without a profile.
    const QList<Json> rows{
        profile("10", "Carine Eyenga", "co_owner",
                Json{{"profile_revision", 4}, {"public_name_revision", 2}, {"badge_text", "Carine"}, {"badge_color", "#8B5CF6"},
                     {"bill_ref", "FAC-2026-0142"}, {"email_masked", "ca***@kavelin.test"}, {"is_on_shift", true}}),
        profile("11", "Rodrigue Essomba", "agent",
                Json{{"profile_revision", 2}, {"badge_color", "#0EA5E9"}, {"email_masked", "ro***@kavelin.test"}, {"is_on_shift", false}}),
        profile("12", "Line Ndzana", "agent",
                Json{{"profile_revision", 0}, {"public_name_revision", 1}, {"badge_color", "#22C55E"}, {"email_masked", "li***@kavelin.test"}}),
        member("13", "Joël Fouda", "supervisor",
               Json{{"badge_text", "Joël"}, {"badge_color", "#12ZZ99"}, {"bill_ref", "FAC-2026-0077"}, {"email_masked", "jo***@kavelin.test"},
                    {"public_name_revision", 0}, {"tovardine_access_enabled", true}}),
        member("14", "Didier Mvogo", "agent",
               Json{{"active", false}, {"is_on_shift", false}, {"archived_at", "2026-02-10T09:00:00Z"}, {"badge_color", "#F97316"}}),
        member("15", "Sidonie Abena", "agent", Json{{"zephyrel_active", false}, {"badge_color", "#EC4899"}}),
    };
    for (const Json &row : rows) server.insertRow(QStringLiteral("agents"), row, kChat);
}

// Finds an agent by the given key within one workspace, so an id from another workspace gives
// nullopt just like an unknown one. The result is a copy and does not follow later writes.
std::optional<Json> agentRow(StandinServer &server, const QString &workspaceId, const char *key, const QString &id) {
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (same(text(agent, key), id) && same(text(agent, "workspace_id"), workspaceId)) return agent;
    return std::nullopt;
}

Response refusal(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// The common road of the profile functions: the caller manages the workspace, the profile is
// its own, the expected revision is the stored one; `change` gives the patch (or a refusal).
using ProfileChange = std::function<std::variant<Json, Response>(const Json &params, const Json &stored)>;

// The checks run from the request's form to the stored state: ids (400), right to manage (403),
// profile (404), idempotency key (400), revision (409). The change callback runs after all of them
// and can rely on a stored profile at the expected revision. The handler keeps a plain pointer, so
// the server must outlive it.
Handler profileFunction(StandinServer &server, ProfileChange change) {
    StandinServer *self = &server;
    return [self, change](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = text(params, "p_workspace_id");
        if (!uuid::isUuid(workspaceId) || !uuid::isUuid(text(params, "p_profile_id")))
            return refusal(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
        if (!isWorkspaceManager(*self, request, workspaceId))
            return refusal(403, "42501", QStringLiteral("permission denied for workspace"));
        const QString profileId = text(params, "p_profile_id");
        const std::optional<Json> stored = agentRow(*self, workspaceId, "profile_id", profileId);
        if (!stored) return refusal(404, "P0002", QStringLiteral("profile_not_found"));
        // The key has to be present but is not compared with earlier ones. A repeated request is
        // stopped by the revision instead, because the first one has already raised it.
        if (text(params, "p_idempotency_key").isEmpty()) return refusal(400, "22023", QStringLiteral("idempotency_key_required"));
        const QString expected = text(params, "p_expected_revision");
        const qint64 revision = json::isInteger(json::member(*stored, "profile_revision")) ? (*stored)["profile_revision"].get<qint64>() : 0;
        // A stored revision that is missing, not an integer or below 1 always conflicts. Line
        // Ndzana's row holds 0, so even a caller expecting "0" gets 409.
        if (expected != QString::number(revision) || revision < 1)
            return refusal(409, "P0001", QStringLiteral("KAVELIN_PROFILE_REVISION_CONFLICT"));
        std::variant<Json, Response> outcome = change(params, *stored);
        // A refusal from the callback leaves before the write, so the row and its revision stay as
        // they were.
        if (std::holds_alternative<Response>(outcome)) return std::get<Response>(outcome);
        Json patch = std::get<Json>(outcome);
        // Set after the callback, so that its patch cannot decide the revision. Carine Eyenga's
        // row goes from 4 to 5.
        patch["profile_revision"] = revision + 1;
        const Json changed = self->updateRows(
            QStringLiteral("agents"), [&](const Json &row) { return same(text(row, "profile_id"), profileId); }, patch, kChat);
        // The answer is built from the row after the write and so carries the new revision. If the
        // update hands back no rows, the row is read again.
        const Json row = changed.is_array() && !changed.empty() ? changed.front() : *agentRow(*self, workspaceId, "profile_id", profileId);
        return Response::json(Json{{"ok", true}, {"contract_version", 2}, {"workspace_id", workspaceId},
                                   {"profile", workspaceAgentAnswer(*self, row)}});
    };
}

// Exactly six hexadecimal digits after the hash: "#8B5CF6" passes, while "#FFF" and "#12ZZ99" do
// not.
bool validColor(const QString &color) {
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return pattern.match(color).hasMatch();
}

// A row without a name revision counts as -1, not 0, so the two can be told apart. The caller must
// then send -1, and the first change stores 0.
qint64 nameRevision(const Json &stored) {
    const Json &value = json::member(stored, "public_name_revision");
    return json::isInteger(value) ? value.get<qint64>() : -1;
}

} // namespace agentprofilerpcs

// The e-mail handler keeps a share of the identity model, so the model lives as long as that
// handler. A null model is allowed and makes each invitation unknown.
void installAgentProfileRpcs(StandinServer &server, std::shared_ptr<IdentityModel> identity) {
    using namespace agentprofilerpcs;
    seedDirectory(server);
    StandinServer *self = &server;

    server.onRpc(QStringLiteral("kavelin_uid_profile_status_set_v2"),
                 profileFunction(server, [](const Json &params, const Json &) -> std::variant<Json, Response> {
                     const QString status = text(params, "p_status");
                     // Both statuses switch the agent off and end the shift. Suspending also
                     // clears archived_at, so an archived profile becomes merely suspended. There
                     // is no status for turning an agent on again; the settings functions write
                     // active.
                     if (status == QLatin1String("archived"))
                         return Json{{"archived_at", "2026-03-01T08:00:00Z"}, {"active", false}, {"is_on_shift", false}};
                     if (status == QLatin1String("suspended")) return Json{{"archived_at", nullptr}, {"active", false}, {"is_on_shift", false}};
                     return refusal(400, "22023", QStringLiteral("invalid_status"));
                 }));
    server.onRpc(QStringLiteral("kavelin_uid_profile_color_set_v1"),
                 profileFunction(server, [](const Json &params, const Json &) -> std::variant<Json, Response> {
                     const QString color = text(params, "p_badge_color");
                     if (!validColor(color)) return refusal(400, "22023", QStringLiteral("invalid_badge_color"));
                     return Json{{"badge_color", color}};
                 }));
    // Builds the handler for both versions. The inner callback copies withName because it is
    // called long after this helper has gone.
    const auto settings = [&server](bool withName) {
        return profileFunction(server, [withName](const Json &params, const Json &stored) -> std::variant<Json, Response> {
            const QString color = text(params, "p_badge_color");
            if (!validColor(color)) return refusal(400, "22023", QStringLiteral("invalid_badge_color"));
            // The defaults differ: a request that leaves out both flags makes the agent active but
            // takes it off shift.
            Json patch{{"badge_color", color}, {"active", flag(params, "p_is_active", true)},
                       {"is_on_shift", flag(params, "p_is_on_shift", false)}};
            if (withName) {
                // Version 3 checks a second revision, that of the public name, after the profile's
                // own. For Carine Eyenga the caller sends 4 and 2, and the row ends at 5 and 3; if
                // either is stale, neither moves.
                if (text(params, "p_public_name_revision") != QString::number(nameRevision(stored)))
                    return refusal(409, "P0001", QStringLiteral("public_name_revision_conflict"));
                patch["badge_text"] = text(params, "p_badge_text");
                patch["public_name_revision"] = nameRevision(stored) + 1;
            }
            return patch;
        });
    };
    server.onRpc(QStringLiteral("kavelin_uid_profile_settings_set_v2"), settings(false));
    server.onRpc(QStringLiteral("kavelin_uid_profile_settings_set_v3"), settings(true));

    server.onRpc(QStringLiteral("kavelin_workspace_agent_public_profile_set_v1"), [self](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = text(params, "p_workspace_id");
        const QString agentId = text(params, "p_agent_id");
        if (!uuid::isUuid(workspaceId) || !uuid::isUuid(agentId))
            return refusal(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
        if (!isWorkspaceManager(*self, request, workspaceId))
            return refusal(403, "42501", QStringLiteral("permission denied for workspace"));
        const std::optional<Json> stored = agentRow(*self, workspaceId, "id", agentId);
        // An agent that has a profile gets the same 404 as an unknown one, since its changes
        // belong to the profile functions.
        if (!stored || !text(*stored, "profile_id").isEmpty()) return refusal(404, "P0002", QStringLiteral("agent_not_found"));
        if (text(params, "p_public_name_revision") != QString::number(nameRevision(*stored)))
            return refusal(409, "P0001", QStringLiteral("public_name_revision_conflict"));
        const QString name = text(params, "p_badge_text");
        const QString color = text(params, "p_badge_color");
        if (name.isEmpty() || !validColor(color)) return refusal(400, "22023", QStringLiteral("invalid_public_profile"));
        // Worked out once from the row as read, then used for both the write and the answer so
        // that they agree. Joël Fouda's 0 becomes 1.
        const qint64 revision = nameRevision(*stored) + 1;
        // The name is written to both badge_text and display_name. Flags left out are still
        // written with their defaults, so omitting p_tovardine_access_enabled turns that access
        // off.
        self->updateRows(
            QStringLiteral("agents"), [&](const Json &row) { return same(text(row, "id"), agentId); },
            Json{{"badge_text", name}, {"display_name", name}, {"badge_color", color}, {"public_name_revision", revision},
                 {"active", flag(params, "p_is_active", true)}, {"is_on_shift", flag(params, "p_is_on_shift", false)},
                 {"tovardine_access_enabled", flag(params, "p_tovardine_access_enabled", false)}},
            kChat);
        return Response::json(Json{{"ok", true}, {"agent_id", agentId}, {"workspace_id", workspaceId},
                                   {"public_name", Json{{"public_display_name", name}, {"revision", revision}}}});
    });

    // The invitation e-mail goes out for a pending invitation of a workspace the caller manages.
    server.onFunction(QStringLiteral("kavelin-agent-invitation-email"), [self, identity](const Request &request) {
        Json claims;
        if (!self->verifyAccessToken(request.bearerToken(), &claims))
            return Response::json(Json{{"ok", false}, {"error", "unauthorized"}}, 401);
        const QString caller = json::string(json::member(claims, "sub"));
        const QString email = json::string(json::member(claims, "email")).trimmed().toLower();
        const Json body = request.json().value_or(Json::object());
        const QString id = text(body, "invitation_id");
        // Points into the identity model's own list, so that list must not change while the
        // handler runs.
        const IdentityModel::Invitation *invitation = nullptr;
        if (identity)
            for (const IdentityModel::Invitation &i : identity->invitations)
                if (same(i.id, id)) invitation = &i;
        if (!invitation) return Response::json(Json{{"ok", false}, {"error", "invitation_not_found"}}, 404);
        // The right to manage can be tested only once the invitation is found, because the
        // workspace comes from it. The membership must be active, marked as manager and belong to
        // the caller by user id or by e-mail.
        bool manages = false;
        for (const IdentityModel::Membership &m : identity->memberships)
            manages = manages || (m.manager && m.status == QLatin1String("active") && same(m.workspaceId, invitation->workspaceId) &&
                                  (m.userUid == caller || m.email == email));
        if (!manages) return Response::json(Json{{"ok", false}, {"error", "forbidden"}}, 403);
        // Tested last, so a caller who does not manage the workspace gets 403 and does not learn
        // the invitation's status.
        if (invitation->status != QLatin1String("pending"))
            return Response::json(Json{{"ok", false}, {"error", "invitation_not_pending"}}, 409);
        return Response::json(Json{{"ok", true}, {"contract_version", "kavelin_invitation_email_v1"}, {"invitation_id", id}});
    });
}

} // namespace standin
