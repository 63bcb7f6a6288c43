#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace kavelin::workspace_automation {

// The test every snapshot reply passes before it is read: throws KavelinAutomationFormatError
// "AUTOMATION_CONTRACT_INVALID" at the first broken rule, and says nothing of which one.
// Workspace ids are compared in their canonical form.
void validateKavelinAutomationSnapshot(const Json &reply, const QString &workspaceId);

// An object path of the workspace: under the workspace id, no "\", "%", "?", "#" or control
// character, at least three segments, none empty, "." or "..".
bool isKavelinAutomationPrivatePath(const QString &path, const QString &workspaceId);

} // namespace kavelin::workspace_automation
