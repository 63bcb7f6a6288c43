#pragma once

#include "workspace_actions/kavelin_workspace_label.h"

#include <QList>
#include <QString>

namespace kavelin::management {

// The labels page's search: a label matches when its name, group name and source, joined by
// single blanks and normalised, contain the normalised query. Whitespace is not collapsed.
struct KavelinLabelsFilter {
    // Trimmed, lower-cased, the French accents of a, e, i, o, u and c folded.
    static QString normalize(const QString &text);
    // The labels that match, in order; the list whole for an empty query.
    static QList<workspace_actions::KavelinWorkspaceLabel> apply(const QList<workspace_actions::KavelinWorkspaceLabel> &labels,
                                                                 const QString &query);
};

// "0 résultat", "1 résultat", "2 résultats".
QString kavelinLabelsResultCount(int count);
// 4 columns from 1180 wide, 3 from 860, 2 from 560, else 1.
int kavelinLabelsGridColumns(int width);
// "Workspace" for a workspace label, "Kavelin" for any other source.
QString kavelinLabelSourceText(const workspace_actions::KavelinWorkspaceLabel &label);

} // namespace kavelin::management
