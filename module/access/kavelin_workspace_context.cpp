/*
 * Builds a workspace context from a backend map, with a fallback for each text field, and decides
 * from it who may invite agents.
 */
#include "access/kavelin_workspace_context.h"

#include "access/access_values.h"

KavelinWorkspaceContext KavelinWorkspaceContext::fromMap(const Json &map) {
    KavelinWorkspaceContext workspace;
    workspace.workspaceId = accessvalues::text(json::member(map, "workspace_id"), QString());
    workspace.workspaceName = accessvalues::text(json::member(map, "workspace_name"), QStringLiteral("Workspace"));
    workspace.workspaceSlug = accessvalues::text(json::member(map, "workspace_slug"), QString());
    workspace.role = accessvalues::text(json::member(map, "workspace_role"), QStringLiteral("member"));
    workspace.isOwner = accessvalues::flag(json::member(map, "is_owner"));
    // A missing mode reads as denied, so an incomplete answer does not pass for access.
    workspace.mode = accessvalues::text(json::member(map, "mode"), QStringLiteral("denied"));
    workspace.capabilities = KavelinCapabilities::fromMap(json::member(map, "capabilities"));
    workspace.appOwnerMode = accessvalues::flag(json::member(map, "app_owner_mode"));
    return workspace;
}

bool KavelinWorkspaceContext::canInviteAgents() const {
    if (appOwnerMode) return true;
    // The owner flag and the role must agree. The role is stored as received, so case and outer
    // spaces are evened out here: "Owner" passes.
    return isOwner && role.trimmed().toLower() == QLatin1String("owner");
}
