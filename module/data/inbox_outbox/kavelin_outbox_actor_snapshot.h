#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::access {
struct KavelinAccessContext;
}

namespace kavelin::workspace_actions {
struct KavelinSupportAgent;
}

namespace kavelin::mature_workspace {

using namespace kavelin::access;
using namespace kavelin::workspace_actions;

// Who enqueued an outbox entry: the signed-in user, the name the screen shows for them and
// their role in the entry's workspace as the backend's access context states it. A role that
// the access context does not state is unknown, and an unknown role sends nothing.
struct KavelinOutboxActorSnapshot {
    std::optional<QString> userId;
    std::optional<QString> displayName;
    std::optional<QString> role; // lower-case, one of knownRoles(); none when unknown

    // The signed-in user of `client` (the process-wide one when none), or the empty snapshot.
    static KavelinOutboxActorSnapshot authenticated(supabase::SupabaseClient *client = nullptr);
    // authenticated(), named after the one workspace agent of that user when exactly one matches.
    static KavelinOutboxActorSnapshot fromAgents(const QList<KavelinSupportAgent> &agents,
                                                 supabase::SupabaseClient *client = nullptr);
    // A copy whose role is the user's role in `workspaceId` per `access`; none when the context
    // is not the server's, is closed, does not list the workspace or names an unknown role.
    KavelinOutboxActorSnapshot withAccessRole(const KavelinAccessContext &access, const QString &workspaceId) const;

    // The display name through safeName(), else "Vous" to that same user, else none.
    std::optional<QString> presentationName(const std::optional<QString> &currentUserId) const;
    bool canSend() const { return userId.has_value() && role.has_value(); }

    // The trimmed value when it is 1 to 180 characters without control characters and not a
    // generic word ("moi", "agent", "member", "agent support", "auteur non identifié").
    static std::optional<QString> safeName(const std::optional<QString> &value);
    static std::optional<QString> knownRole(const QString &role);

    bool operator==(const KavelinOutboxActorSnapshot &) const = default;
};

} // namespace kavelin::mature_workspace
