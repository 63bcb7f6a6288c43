/*
 * Builds a record of who is acting from three sources: the auth client's current user gives the id
 * and a first name, the agent list may give a better name, and the access context gives the role.
 * The steps return new values, so a snapshot taken earlier is left unchanged. Names pass the same
 * filter when they are read and again when they are shown, and a source that is absent or
 * ambiguous leaves its field as it was or empty.
 */
#include "inbox_outbox/kavelin_outbox_actor_snapshot.h"

#include "access_records/kavelin_access_context.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QStringList>

namespace kavelin::mature_workspace {

using namespace kavelin::services;

std::optional<QString> KavelinOutboxActorSnapshot::safeName(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    // The length is checked after trimming and counts UTF-16 units: 180 pass, 181 are refused.
    if (trimmed.isEmpty() || trimmed.size() > 180) return std::nullopt;
    for (const QChar c : trimmed) {
        // trimmed() only cleans the ends, so a tab or line break inside the name is caught here.
        if (c.unicode() < 32 || c.unicode() == 127) return std::nullopt;
    }
    static const QStringList generic{QStringLiteral("moi"), QStringLiteral("agent"), QStringLiteral("member"),
                                     QStringLiteral("agent support"), QStringLiteral("auteur non identifié")};
    // The whole value is compared in lower case: " Agent " is refused, "Agent Nord" passes.
    if (generic.contains(trimmed.toLower())) return std::nullopt;
    return trimmed;
}

std::optional<QString> KavelinOutboxActorSnapshot::knownRole(const QString &role) {
    const QString lower = role.trimmed().toLower();
    static const QStringList known{QStringLiteral("owner"), QStringLiteral("admin"), QStringLiteral("supervisor"),
                                   QStringLiteral("agent"), QStringLiteral("member")};
    if (known.contains(lower)) return lower;
    return std::nullopt;
}

KavelinOutboxActorSnapshot KavelinOutboxActorSnapshot::authenticated(supabase::SupabaseClient *client) {
    if (!client) client = SupabaseReady::clientOrNull();
    if (!client) return {};
    const std::optional<Json> user = client->auth().currentUser();
    if (!user || !user->is_object()) return {};
    const QString id = json::string(json::member(*user, "id")).trimmed();
    if (id.isEmpty()) return {};
    KavelinOutboxActorSnapshot snapshot;
    snapshot.userId = id;
    const Json &metadata = json::member(*user, "user_metadata");
    // The order is the priority, and a refused value does not end the search: with
    // public_display_name "moi" and full_name "Support Nord", the name becomes "Support Nord".
    for (const char *key : {"public_display_name", "full_name", "display_name", "name"}) {
        const Json &value = json::member(metadata, key);
        if (!value.is_string()) continue;
        if (const auto name = safeName(json::string(value))) {
            snapshot.displayName = name;
            break;
        }
    }
    return snapshot;
}

KavelinOutboxActorSnapshot KavelinOutboxActorSnapshot::fromAgents(const QList<KavelinSupportAgent> &agents,
                                                                  supabase::SupabaseClient *client) {
    KavelinOutboxActorSnapshot base = authenticated(client);
    if (!base.userId) return base;
    const KavelinSupportAgent *match = nullptr;
    int matches = 0;
    for (const KavelinSupportAgent &agent : agents) {
        if (agent.userUid.trimmed() == *base.userId) {
            match = &agent;
            ++matches;
        }
    }
    // With no match, or several agents sharing the user id, the account's own name stays, as no
    // single agent can be chosen.
    if (matches != 1) return base;
    KavelinOutboxActorSnapshot named = base;
    // A generic or blank agent name does not erase the name found in the account.
    if (const auto name = safeName(match->displayName)) named.displayName = name;
    return named;
}

KavelinOutboxActorSnapshot KavelinOutboxActorSnapshot::withAccessRole(const KavelinAccessContext &access,
                                                                      const QString &workspaceId) const {
    KavelinOutboxActorSnapshot copy = *this;
    // Cleared before any check, so a role obtained for another workspace cannot survive an early
    // return.
    copy.role = std::nullopt;
    if (!access.fromServer || !access.ok || !access.allowed) return copy;
    const QString wanted = workspaceId.trimmed().toLower();
    for (const KavelinWorkspaceContext &workspace : access.workspaces) {
        if (workspace.workspaceId.trimmed().toLower() != wanted) continue;
        copy.role = knownRole(workspace.role);
        // The first entry for the workspace decides, even when knownRole() turns its role into
        // none.
        break;
    }
    return copy;
}

std::optional<QString> KavelinOutboxActorSnapshot::presentationName(const std::optional<QString> &currentUserId) const {
    if (const auto name = safeName(displayName)) return name;
    // A blank id never counts as the same user, even when both sides are blank.
    if (userId && !userId->trimmed().isEmpty() && currentUserId && userId->trimmed() == currentUserId->trimmed())
        return QStringLiteral("Vous");
    return std::nullopt;
}

} // namespace kavelin::mature_workspace
