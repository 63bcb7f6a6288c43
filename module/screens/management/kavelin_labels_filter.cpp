#include "management/kavelin_labels_filter.h"

namespace kavelin::management {

using namespace kavelin::workspace_actions;

namespace labels_filter {

// One character lower-cased, the French accents of a, e, i, o, u and c folded.
QChar folded(QChar c) {
    c = c.toLower();
    switch (c.unicode()) {
    case u'à': case u'á': case u'â': case u'ã': case u'ä': case u'å': return u'a';
    case u'è': case u'é': case u'ê': case u'ë': return u'e';
    case u'ì': case u'í': case u'î': case u'ï': return u'i';
    case u'ò': case u'ó': case u'ô': case u'õ': case u'ö': return u'o';
    case u'ù': case u'ú': case u'û': case u'ü': return u'u';
    case u'ç': return u'c';
    default: return c;
    }
}

void appendFolded(QString &out, const QString &text) {
    for (QChar c : text) out.append(folded(c));
}

} // namespace labels_filter

QString KavelinLabelsFilter::normalize(const QString &text) {
    QString out;
    out.reserve(text.size());
    labels_filter::appendFolded(out, text.trimmed());
    return out;
}

QList<KavelinWorkspaceLabel> KavelinLabelsFilter::apply(const QList<KavelinWorkspaceLabel> &labels, const QString &query) {
    const QString needle = normalize(query);
    if (needle.isEmpty()) return labels;
    QList<KavelinWorkspaceLabel> kept;
    // One buffer for every label's joined texts. Its ends are not trimmed: a trimmed needle
    // cannot begin or end with a blank, so they never change a match.
    QString haystack;
    for (const KavelinWorkspaceLabel &label : labels) {
        haystack.resize(0);
        labels_filter::appendFolded(haystack, label.name);
        haystack.append(QLatin1Char(' '));
        labels_filter::appendFolded(haystack, label.groupName);
        haystack.append(QLatin1Char(' '));
        labels_filter::appendFolded(haystack, label.source);
        if (haystack.contains(needle)) kept.append(label);
    }
    return kept;
}

QString kavelinLabelsResultCount(int count) {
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
