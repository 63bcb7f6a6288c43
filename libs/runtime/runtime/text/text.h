#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Text is QString: its size() counts UTF-16 units. These helpers count what a person sees.
namespace text {

// Unicode code points (a surrogate pair counts once).
int codePointCount(const QString &value);

// User-perceived characters (grapheme clusters), in order.
QStringList graphemeClusters(const QString &value);
int graphemeCount(const QString &value);

// Regular expressions with ECMAScript-like classes: \d, \w and \b stay ASCII
// (Qt leaves Unicode properties off unless asked).
QRegularExpression asciiRegex(const QString &pattern, bool caseInsensitive = false);
// \d, \w and \b that understand every script.
QRegularExpression unicodeRegex(const QString &pattern, bool caseInsensitive = false);

} // namespace text
