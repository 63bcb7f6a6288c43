/*
 * Reads a support agent from a JSON row, trimming its texts and folding several state fields into
 * one selectable flag. A row that is no object yields the defaults, which are not selectable.
 */
#include "workspace_actions/kavelin_support_agent.h"

namespace kavelin::workspace_actions {

namespace {

// A flag the row may leave out: its default then; only a boolean counts.
bool supportAgentFlag(const Json &row, const char *key, bool fallback) {
    // The fallback covers null only: a value of another type, such as the text "true", reads as
    // false.
    const Json &value = json::member(row, key);
    if (value.is_null()) return fallback;
    return value.is_boolean() && value.get<bool>();
}

} // namespace

KavelinSupportAgent KavelinSupportAgent::fromMap(const Json &row) {
    KavelinSupportAgent agent;
    if (!row.is_object()) return agent;
    agent.agentId = json::string(json::member(row, "agent_id")).trimmed();
    const QString name = json::string(json::member(row, "display_name")).trimmed();
    // A blank name must not overwrite the default display name.
    if (!name.isEmpty()) agent.displayName = name;
    agent.memberId = json::string(json::member(row, "member_id")).trimmed();
    agent.profileId = json::string(json::member(row, "profile_id")).trimmed();
    agent.userId = json::string(json::member(row, "user_id")).trimmed();
    agent.badgeText = json::string(json::member(row, "badge_text")).trimmed();
    agent.badgeColor = json::string(json::member(row, "badge_color")).trimmed();
    agent.avatarUrl = json::string(json::member(row, "avatar_url")).trimmed();
    const Json &onShift = json::member(row, "is_on_shift");
    agent.isOnShift = onShift.is_boolean() && onShift.get<bool>();
    const Json &archivedAt = json::member(row, "archived_at");
    // Apart from null and blank text, whatever value stands here marks the agent archived, even
    // false or 0.
    const bool archived = !archivedAt.is_null() && !(archivedAt.is_string() && json::string(archivedAt).trimmed().isEmpty());
    // The row must state is_active as true, while the other two flags block selection only when
    // present and not true.
    agent.isSelectable = supportAgentFlag(row, "is_active", false) && supportAgentFlag(row, "membership_active", true) &&
                         supportAgentFlag(row, "zephyrel_active", true) && !archived;
    return agent;
}

} // namespace kavelin::workspace_actions
