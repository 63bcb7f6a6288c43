/*
 * Looks up a conversation's assignee in its row under several alternative keys, keeping no state
 * between calls; the profile id is read first because it also feeds the agent id and rules out a
 * member id.
 */
#include "workspace_inbox/kavelin_workspace_assignment_fields.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

// An agent's ids and names repeat over the rows of a page: each is made once and shared.

std::optional<QString> kavelinAssignedProfileId(const KavelinMapView &row) {
    return kavelinSharedNullableText(row.at("assigned_profile_id"));
}

std::optional<QString> kavelinAssignedAgentId(const KavelinMapView &row) {
    // All three lookups run before one is picked, so the order of the list alone gives the profile
    // id precedence.
    return kavelinFirstText({kavelinAssignedProfileId(row), kavelinSharedNullableText(row.at("assigned_agent_id")),
                             kavelinSharedNullableText(row.at("agent_id"))});
}

std::optional<QString> kavelinAssignedToMemberId(const KavelinMapView &row) {
    // Only a profile id stops the member lookup; a row with just agent_id still goes on to the
    // member keys.
    if (kavelinAssignedProfileId(row)) return std::nullopt;
    return kavelinFirstSharedTextAt(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
}

std::optional<QString> kavelinAssignedDisplayName(const KavelinMapView &row) {
    // Key order is precedence: assistant_name is used ahead of assigned_to_name when both hold
    // text.
    return kavelinFirstSharedTextAt(row, {"assigned_display_name", "assistant_name", "assigned_to_name"});
}

std::optional<QString> kavelinAssignedBadgeText(const KavelinMapView &row) {
    return kavelinFirstSharedTextAt(row, {"assigned_badge_text", "badge_text"});
}

std::optional<QString> kavelinAssignedColorHex(const KavelinMapView &row) {
    return kavelinFirstSharedTextAt(row, {"assigned_color_hex", "color_hex"});
}

} // namespace kavelin::workspace_inbox
