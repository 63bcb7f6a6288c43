/*
 * Answers a yes-or-no permission question from the workspace context, trying the two owner flags
 * before the role text, which is lowered for comparison.
 */
#include "automation/kavelin_workspace_automation_access.h"

namespace kavelin::workspace_automation {

bool canManageKavelinWorkspaceAutomation(const std::optional<access::KavelinWorkspaceContext> &workspace) {
    if (!workspace) return false;
    if (workspace->isOwner || workspace->appOwnerMode) return true;
    const QString role = workspace->role.toLower();
    return role == QLatin1String("owner") || role == QLatin1String("admin");
}

} // namespace kavelin::workspace_automation
