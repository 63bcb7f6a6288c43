/*
 * Reads one label row leniently: texts are trimmed, and a missing or blank name, group or source
 * leaves the struct's default standing.
 */
#include "workspace_actions/kavelin_workspace_label.h"

namespace kavelin::workspace_actions {

KavelinWorkspaceLabel KavelinWorkspaceLabel::fromMap(const Json &row) {
    KavelinWorkspaceLabel label;
    // The returned default has an empty id, which `labelsList` uses to discard it.
    if (!row.is_object()) return label;
    label.id = json::string(json::member(row, "label_id")).trimmed();
    if (label.id.isEmpty()) label.id = json::string(json::member(row, "id")).trimmed();
    const QString name = json::string(json::member(row, "name")).trimmed();
    if (!name.isEmpty()) label.name = name;
    label.color = json::string(json::member(row, "color")).trimmed();
    const QString group = json::string(json::member(row, "group_name")).trimmed();
    if (!group.isEmpty()) label.groupName = group;
    const QString source = json::string(json::member(row, "source")).trimmed();
    if (!source.isEmpty()) label.source = source;
    const Json &canEdit = json::member(row, "can_edit");
    // Anything but a boolean, such as the text "false", leaves `canEdit` at true.
    if (canEdit.is_boolean()) label.canEdit = canEdit.get<bool>();
    return label;
}

} // namespace kavelin::workspace_actions
