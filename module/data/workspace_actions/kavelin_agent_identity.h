#pragma once

#include <QString>

namespace kavelin::workspace_actions {

// How an assigned agent is named, coloured and described wherever the inbox shows an
// assignment. The texts come loose from conversation and agent rows: a text counts only when,
// trimmed, it is neither empty nor "null" (any case). Pure; never fail.

// The first usable of agent id, member id, badge text and display name, trimmed;
// "agent-assigne" when none is.
QString kavelinAgentColorSeed(const QString &agentId, const QString &badgeText, const QString &displayName,
                              const QString &memberId);
// The compact public name (leading French civilities removed) of the first usable of badge text
// and display name; the fallback when there is none or nothing is left of it.
QString kavelinAgentShortLabel(const QString &badgeText, const QString &displayName, const QString &fallback);
// True when the assigned-to-me flag is set or any of the four texts is usable.
bool kavelinHasAssignedAgentIdentity(const QString &agentId, bool assignedToMe, const QString &badgeText,
                                     const QString &displayName, const QString &memberId);
// The label, followed by " — " and the display name when that is usable and differs from the
// label other than in letter case.
QString kavelinAgentTooltip(const QString &displayName, const QString &label);

} // namespace kavelin::workspace_actions
