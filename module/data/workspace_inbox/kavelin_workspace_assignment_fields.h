#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// Who a workspace conversation is assigned to, read from its row. An agent profile fills both
// the profile id and the agent id and never a member id; a member fills only the member id.
std::optional<QString> kavelinAssignedProfileId(const KavelinMapView &row);
std::optional<QString> kavelinAssignedAgentId(const KavelinMapView &row);
std::optional<QString> kavelinAssignedToMemberId(const KavelinMapView &row);
std::optional<QString> kavelinAssignedDisplayName(const KavelinMapView &row);
std::optional<QString> kavelinAssignedBadgeText(const KavelinMapView &row);
std::optional<QString> kavelinAssignedColorHex(const KavelinMapView &row);

} // namespace kavelin::workspace_inbox
