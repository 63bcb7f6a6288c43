/*
 * Tidies the blanks of a name: a first scan looks for anything to change, and only then is a
 * second string built.
 */
#include "runtime/text/blank_runs.h"

namespace text {

bool isPatternBlank(QChar c) {
    return c.isSpace() || c.unicode() == 0x180E;
}

QString collapsePatternBlanks(const QString &value) {
    const qsizetype n = value.size();
    bool clean = n == 0 || (!isPatternBlank(value.at(0)) && !isPatternBlank(value.at(n - 1)));
    // The last character is no blank here, so a blank's next one always exists.
    for (qsizetype i = 0; clean && i < n; ++i)
        if (isPatternBlank(value.at(i)) && (value.at(i) != QLatin1Char(' ') || isPatternBlank(value.at(i + 1)))) clean = false;
    if (clean) return value;
    QString result;
    result.reserve(n);
    bool pending = false;
    for (const QChar c : value) {
        if (isPatternBlank(c)) {
            // False while nothing is written, which drops leading blanks; trailing ones never meet
            // a character to flush them. " a \t b " gives "a b".
            pending = !result.isEmpty();
            continue;
        }
        if (pending) result.append(QLatin1Char(' '));
        pending = false;
        result.append(c);
    }
    return result;
}

} // namespace text
