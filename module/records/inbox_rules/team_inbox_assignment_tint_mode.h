#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// How the inbox list tints rows in their assignee's colour: none, only the selected row, or
// every row. Stored by its name under the list filters' "tint_mode"; the default is `all`.
enum class TeamInboxAssignmentTintMode { off, solo, all };

QString teamInboxAssignmentTintModeName(TeamInboxAssignmentTintMode mode); // "off", "solo", "all"
// Trimmed, any case: "solo"; "all" or "tous"; "off", "default" or "defaut"; anything else `all`.
TeamInboxAssignmentTintMode teamInboxAssignmentTintModeFromKey(const std::optional<QString> &key);
// The modes cycle off, all, solo, off.
TeamInboxAssignmentTintMode nextTeamInboxAssignmentTintMode(TeamInboxAssignmentTintMode mode);
// The label of the button that switches to the next mode, and the text naming the current one.
QString teamInboxAssignmentTintModeNextActionLabel(TeamInboxAssignmentTintMode mode);
QString teamInboxAssignmentTintModeStateText(TeamInboxAssignmentTintMode mode);

} // namespace kavelin::message
