#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// Who a workspace conversation is assigned to, read from its row. An agent profile fills both
// the profile id and the agent id and never a member id; a member fills only the member id.
std::optional<QString> kavelinAssignedProfileId(json::View row);
std::optional<QString> kavelinAssignedAgentId(json::View row);
std::optional<QString> kavelinAssignedToMemberId(json::View row);
std::optional<QString> kavelinAssignedDisplayName(json::View row);
std::optional<QString> kavelinAssignedBadgeText(json::View row);
std::optional<QString> kavelinAssignedColorHex(json::View row);

} // namespace kavelin::workspace_inbox
