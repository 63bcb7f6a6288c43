#pragma once

#include "access_records/kavelin_workspace_context.h"

#include <optional>

namespace kavelin::workspace_automation {

// Who may manage a workspace's automations: its owner, app-owner mode, or a role that is
// "owner" or "admin" in any letter case (not trimmed). No workspace: nobody.
bool canManageKavelinWorkspaceAutomation(const std::optional<access::KavelinWorkspaceContext> &workspace);

} // namespace kavelin::workspace_automation
