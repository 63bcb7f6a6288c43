/*
 * Filters workspace labels by a text query, folding the query and the labels the same way so that
 * case and the listed accents don't count, and supplies the result count, source wording and
 * column count for showing them.
 */
#include "management/kavelin_labels_filter.h"

namespace kavelin::management {

using namespace kavelin::workspace_actions;

QString KavelinLabelsFilter::normalize(const QString &text) {
    // Lowercasing first lets the lowercase cases below cover capitals too: " Élève " becomes
    // "eleve". Letters not listed, such as ñ, stay as they are.
    QString out = text.trimmed().toLower();
    for (QChar &c : out) {
        switch (c.unicode()) {
        case u'à': case u'á': case u'â': case u'ã': case u'ä': case u'å': c = u'a'; break;
        case u'è': case u'é': case u'ê': case u'ë': c = u'e'; break;
        case u'ì': case u'í': case u'î': case u'ï': c = u'i'; break;
        case u'ò': case u'ó': case u'ô': case u'õ': case u'ö': c = u'o'; break;
        case u'ù': case u'ú': case u'û': case u'ü': c = u'u'; break;
        case u'ç': c = u'c'; break;
        default: break;
        }
    }
    return out;
}

QList<KavelinWorkspaceLabel> KavelinLabelsFilter::apply(const QList<KavelinWorkspaceLabel> &labels, const QString &query) {
    const QString needle = normalize(query);
    if (needle.isEmpty()) return labels;
    QList<KavelinWorkspaceLabel> kept;
    for (const KavelinWorkspaceLabel &label : labels) {
        // Joined by spaces, the three fields form one text, so a query may run across them:
        // "urgent sup" finds the name "Urgent" in the group "Support".
        const QString haystack = normalize(label.name + QLatin1Char(' ') + label.groupName + QLatin1Char(' ') + label.source);
        if (haystack.contains(needle)) kept.append(label);
    }
    return kept;
}

QString kavelinLabelsResultCount(int count) {
    // French keeps the singular for 0 as well as 1.
    return QString::number(count) + (count >= 2 ? QStringLiteral(" résultats") : QStringLiteral(" résultat"));
}

int kavelinLabelsGridColumns(int width) {
    if (width >= 1180) return 4;
    if (width >= 860) return 3;
    if (width >= 560) return 2;
    return 1;
}

QString kavelinLabelSourceText(const KavelinWorkspaceLabel &label) {
    return label.isWorkspaceOwned() ? QStringLiteral("Workspace") : QStringLiteral("Kavelin");
}

} // namespace kavelin::management
