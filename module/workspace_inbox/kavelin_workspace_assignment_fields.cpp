#include "workspace_inbox/kavelin_workspace_assignment_fields.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

std::optional<QString> kavelinAssignedProfileId(const Json &row) {
    return kavelinNullableText(json::member(row, "assigned_profile_id"));
}

std::optional<QString> kavelinAssignedAgentId(const Json &row) {
    return kavelinFirstText({kavelinAssignedProfileId(row), kavelinNullableText(json::member(row, "assigned_agent_id")),
                             kavelinNullableText(json::member(row, "agent_id"))});
}

std::optional<QString> kavelinAssignedToMemberId(const Json &row) {
    if (kavelinAssignedProfileId(row)) return std::nullopt;
    return kavelinFirstTextOf(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
}

std::optional<QString> kavelinAssignedDisplayName(const Json &row) {
    return kavelinFirstTextOf(row, {"assigned_display_name", "assistant_name", "assigned_to_name"});
}

std::optional<QString> kavelinAssignedBadgeText(const Json &row) {
    return kavelinFirstTextOf(row, {"assigned_badge_text", "badge_text"});
}

std::optional<QString> kavelinAssignedColorHex(const Json &row) {
    return kavelinFirstTextOf(row, {"assigned_color_hex", "color_hex"});
}

} // namespace kavelin::workspace_inbox
