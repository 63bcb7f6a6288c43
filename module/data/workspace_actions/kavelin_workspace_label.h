#pragma once

#include "runtime/json/json_document.h"

#include <QList>
#include <QString>

namespace kavelin::workspace_actions {

// A label of the workspace or of the shared catalogue, as the workspace actions and the label
// catalogue list it. An immutable value.
struct KavelinWorkspaceLabel {
    QString id;                                   // "label_id"
    QString name = QStringLiteral("Etiquette");
    QString color;                                // empty: none
    QString groupName = QStringLiteral("Workspace");
    QString source = QStringLiteral("workspace");
    bool canEdit = true;

    static KavelinWorkspaceLabel fromMap(json::View row);
    // A row without a source is the workspace's own; catalogue labels come with another.
    bool isWorkspaceOwned() const { return source.trimmed().toLower() == QLatin1String("workspace"); }
    bool operator==(const KavelinWorkspaceLabel &) const = default;
};

// Where a workspace label and another of the same name exist, the workspace's wins.
struct KavelinLabelOverrides {
    // A new list, in order: every workspace label, and every other label whose normalised name
    // no workspace label has; the given list whole when no workspace label has a name.
    static QList<KavelinWorkspaceLabel> preferWorkspace(const QList<KavelinWorkspaceLabel> &labels);
    // Trimmed, lower-cased, the French accents of a, e, i, o, u and c folded, blanks collapsed.
    static QString normalize(const QString &name);
};

} // namespace kavelin::workspace_actions
