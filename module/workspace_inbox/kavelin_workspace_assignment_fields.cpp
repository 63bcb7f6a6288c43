/*
 * Reads who a conversation is assigned to, trying several field names in order of preference; the
 * agent and member readers both depend on the profile reader, so its field decides between them.
 */
#include "workspace_inbox/kavelin_workspace_assignment_fields.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

std::optional<QString> kavelinAssignedProfileId(json::View row) {
    return kavelinNullableText(json::member(row, "assigned_profile_id"));
}

std::optional<QString> kavelinAssignedAgentId(json::View row) {
    // The profile comes first: with `assigned_profile_id` "p1" and `agent_id` "a1" the result is
    // "p1".
    return kavelinFirstText({kavelinAssignedProfileId(row), kavelinNullableText(json::member(row, "assigned_agent_id")),
                             kavelinNullableText(json::member(row, "agent_id"))});
}

std::optional<QString> kavelinAssignedToMemberId(json::View row) {
    // A profile suppresses the member id even when the row has one: "p1" with `assigned_to` "m1"
    // gives none.
    if (kavelinAssignedProfileId(row)) return std::nullopt;
    return kavelinFirstTextOf(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
}

std::optional<QString> kavelinAssignedDisplayName(json::View row) {
    return kavelinFirstTextOf(row, {"assigned_display_name", "assistant_name", "assigned_to_name"});
}

std::optional<QString> kavelinAssignedBadgeText(json::View row) {
    return kavelinFirstTextOf(row, {"assigned_badge_text", "badge_text"});
}

std::optional<QString> kavelinAssignedColorHex(json::View row) {
    return kavelinFirstTextOf(row, {"assigned_color_hex", "color_hex"});
}

} // namespace kavelin::workspace_inbox
