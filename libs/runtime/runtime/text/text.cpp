/*
 * Counts and splits text by code point or by grapheme cluster instead of UTF-16 unit, and builds
 * regular expressions with or without Unicode classes.
 */
#include "runtime/text/text.h"

#include <QTextBoundaryFinder>

namespace text {

int codePointCount(const QString &value) {
    int count = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Skips the low half of a pair, so "a" and one emoji pair, three units, count 2. A
        // surrogate without its partner counts as one by itself.
        if (value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

QStringList graphemeClusters(const QString &value) {
    QStringList clusters;
    if (value.isEmpty()) return clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    qsizetype start = 0;
    // Each boundary closes the cluster that began at the previous one; the end of the text is the
    // last boundary, after which -1 ends the loop.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) clusters.append(value.mid(start, end - start));
        start = end;
    }
    return clusters;
}

int graphemeCount(const QString &value) {
    if (value.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    int count = 0;
    qsizetype previous = 0;
    while (finder.toNextBoundary() != -1) {
        // Counts the same stretches graphemeClusters() would cut, without making their strings.
        if (finder.position() > previous) ++count;
        previous = finder.position();
    }
    return count;
}

QRegularExpression asciiRegex(const QString &pattern, bool caseInsensitive) {
    return QRegularExpression(pattern, caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                       : QRegularExpression::NoPatternOption);
}

QRegularExpression unicodeRegex(const QString &pattern, bool caseInsensitive) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive) options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(pattern, options);
}

} // namespace text
