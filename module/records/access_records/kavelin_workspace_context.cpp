#include "access_records/kavelin_workspace_context.h"

#include "access_records/access_values.h"

namespace kavelin::access {

KavelinWorkspaceContext KavelinWorkspaceContext::fromMap(json::View map) {
    KavelinWorkspaceContext workspace;
    workspace.workspaceId = access_values::text(json::member(map, "workspace_id"), QString());
    workspace.workspaceName = access_values::text(json::member(map, "workspace_name"), QStringLiteral("Workspace"));
    workspace.workspaceSlug = access_values::text(json::member(map, "workspace_slug"), QString());
    workspace.role = access_values::text(json::member(map, "workspace_role"), QStringLiteral("member"));
    workspace.isOwner = access_values::flag(json::member(map, "is_owner"));
    workspace.mode = access_values::text(json::member(map, "mode"), QStringLiteral("denied"));
    workspace.capabilities = KavelinCapabilities::fromMap(json::member(map, "capabilities"));
    workspace.appOwnerMode = access_values::flag(json::member(map, "app_owner_mode"));
    return workspace;
}

bool KavelinWorkspaceContext::canInviteAgents() const {
    if (appOwnerMode) return true;
    return isOwner && role.trimmed().toLower() == QLatin1String("owner");
}

} // namespace kavelin::access
