#pragma once

#include <QString>

namespace kavelin::workspace_actions {

// How an assigned agent is named and coloured on a conversation row.

// The first non-empty of agent id, member id, badge text and display name; "agent-assigne" when
// all are empty.
QString kavelinAgentColorSeed(const QString &agentId, const QString &badgeText, const QString &displayName,
                              const QString &memberId);
// The compact public name (without a leading French civility) of the first non-empty of badge
// text and display name; the fallback when both are empty.
QString kavelinAgentShortLabel(const QString &badgeText, const QString &displayName, const QString &fallback);
// True when the assigned-to-me flag is set or any of the four texts is not empty.
bool kavelinHasAssignedAgentIdentity(const QString &agentId, bool assignedToMe, const QString &badgeText,
                                     const QString &displayName, const QString &memberId);

} // namespace kavelin::workspace_actions
