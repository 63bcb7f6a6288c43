#pragma once

#include <QChar>
#include <QString>

namespace text {

// What the Unicode "\\s" of the name patterns matches: the separators, the control blanks and
// U+180E, which the pattern engine still counts as horizontal space.
bool isPatternBlank(QChar c);

// Runs of such blanks made one space, the ends trimmed; the text itself when it has nothing to
// change (no copy). The hand loop the display-name rules use instead of a pattern per name.
QString collapsePatternBlanks(const QString &value);

} // namespace text
