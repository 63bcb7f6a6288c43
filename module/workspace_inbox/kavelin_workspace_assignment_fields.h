#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// Who a workspace conversation is assigned to, read from its row. An agent profile fills both
// the profile id and the agent id and never a member id; a member fills only the member id.
std::optional<QString> kavelinAssignedProfileId(const Json &row);
std::optional<QString> kavelinAssignedAgentId(const Json &row);
std::optional<QString> kavelinAssignedToMemberId(const Json &row);
std::optional<QString> kavelinAssignedDisplayName(const Json &row);
std::optional<QString> kavelinAssignedBadgeText(const Json &row);
std::optional<QString> kavelinAssignedColorHex(const Json &row);

} // namespace kavelin::workspace_inbox
