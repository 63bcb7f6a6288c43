/*
 * Holds one workspace label, with defaults that stand in for whatever its row leaves out.
 */
#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace kavelin::workspace_actions {

// A label of the workspace.
struct KavelinWorkspaceLabel {
    QString id;
    QString name = QStringLiteral("Etiquette");
    QString color;
    QString groupName = QStringLiteral("Workspace");
    // Because of this default, a row that names no source counts as owned by the workspace.
    QString source = QStringLiteral("workspace");
    bool canEdit = true;

    static KavelinWorkspaceLabel fromMap(const Json &row);
    bool isWorkspaceOwned() const { return source.trimmed().toLower() == QLatin1String("workspace"); }
    bool operator==(const KavelinWorkspaceLabel &) const = default;
};

} // namespace kavelin::workspace_actions
