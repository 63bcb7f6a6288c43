#include "workspace_inbox/kavelin_workspace_assignment_fields.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

// An agent's ids and names repeat over the rows of a page: each is made once and shared.
namespace {

std::optional<QString> firstSharedTextOf(const KavelinMapView &row, std::initializer_list<KavelinRowKey> keys) {
    for (const KavelinRowKey key : keys)
        if (auto text = kavelinSharedNullableText(row.at(key))) return text;
    return std::nullopt;
}

} // namespace

std::optional<QString> kavelinAssignedProfileId(const KavelinMapView &row) {
    return kavelinSharedNullableText(row.at("assigned_profile_id"));
}

std::optional<QString> kavelinAssignedAgentId(const KavelinMapView &row) {
    return kavelinFirstText({kavelinAssignedProfileId(row), kavelinSharedNullableText(row.at("assigned_agent_id")),
                             kavelinSharedNullableText(row.at("agent_id"))});
}

std::optional<QString> kavelinAssignedToMemberId(const KavelinMapView &row) {
    if (kavelinAssignedProfileId(row)) return std::nullopt;
    return firstSharedTextOf(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
}

std::optional<QString> kavelinAssignedDisplayName(const KavelinMapView &row) {
    return firstSharedTextOf(row, {"assigned_display_name", "assistant_name", "assigned_to_name"});
}

std::optional<QString> kavelinAssignedBadgeText(const KavelinMapView &row) {
    return firstSharedTextOf(row, {"assigned_badge_text", "badge_text"});
}

std::optional<QString> kavelinAssignedColorHex(const KavelinMapView &row) {
    return firstSharedTextOf(row, {"assigned_color_hex", "color_hex"});
}

} // namespace kavelin::workspace_inbox
