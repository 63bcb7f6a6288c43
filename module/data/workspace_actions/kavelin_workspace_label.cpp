/*
 * Turns label rows into values and drops labels that a workspace label of the same name replaces.
 * Missing fields fall back to the struct's own defaults, and names are matched only in their
 * normalised form while the kept labels stay as given.
 */
#include "workspace_actions/kavelin_workspace_label.h"

#include "workspace_actions/kavelin_action_values.h"

#include <QRegularExpression>
#include <QSet>

namespace kavelin::workspace_actions {

KavelinWorkspaceLabel KavelinWorkspaceLabel::fromMap(json::View row) {
    using namespace values;
    KavelinWorkspaceLabel label;
    label.id = text(json::member(row, "label_id"));
    label.name = text(json::member(row, "name"), label.name);
    label.color = nullableText(json::member(row, "color"));
    label.groupName = text(json::member(row, "group_name"), label.groupName);
    label.source = text(json::member(row, "source"), label.source);
    label.canEdit = flag(json::member(row, "can_edit"), true);
    return label;
}

// Folding relies on the lower-casing before it, since the table lists only small letters: "  Réglé
// PAYÉ " becomes "regle paye".
QString KavelinLabelOverrides::normalize(const QString &name) {
    QString text = name.trimmed().toLower();
    static const std::pair<const char16_t *, QChar> folds[] = {
        {u"àáâãäå", QLatin1Char('a')}, {u"èéêë", QLatin1Char('e')}, {u"ìíîï", QLatin1Char('i')},
        {u"òóôõö", QLatin1Char('o')},  {u"ùúûü", QLatin1Char('u')}, {u"ç", QLatin1Char('c')}};
    for (const auto &[from, to] : folds)
        for (const QChar c : QString::fromUtf16(from)) text.replace(c, to);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text.replace(blanks, QStringLiteral(" "));
    return text;
}

QList<KavelinWorkspaceLabel> KavelinLabelOverrides::preferWorkspace(const QList<KavelinWorkspaceLabel> &labels) {
    QSet<QString> owned;
    for (const KavelinWorkspaceLabel &label : labels)
        if (label.isWorkspaceOwned()) owned.insert(normalize(label.name));
    // A workspace label with a blank name must not hide other unnamed labels, so the empty key is
    // taken out.
    owned.remove(QString());
    if (owned.isEmpty()) return labels;
    QList<KavelinWorkspaceLabel> kept;
    // Workspace labels are not compared with each other: two named "Payé" both stay, while another
    // source's "paye" goes.
    for (const KavelinWorkspaceLabel &label : labels)
        if (label.isWorkspaceOwned() || !owned.contains(normalize(label.name))) kept.append(label);
    return kept;
}

} // namespace kavelin::workspace_actions
