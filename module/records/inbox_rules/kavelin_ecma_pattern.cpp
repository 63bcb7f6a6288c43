/*
 * Copies the pattern character by character, swapping the white-space shorthand for an explicit
 * character set, then compiles the result. The loop tracks whether it stands inside a bracketed
 * class, since the same set needs brackets of its own outside one and must go without them inside.
 */
#include "inbox_rules/kavelin_ecma_pattern.h"

namespace kavelin::message {

namespace ecma_pattern {

// The members of ECMAScript's \s: ASCII blanks, the Unicode space separators, the line and
// paragraph separators and the byte-order mark.
const QString kSpaceMembers = QStringLiteral("\\t\\n\\x{0B}\\f\\r\\p{Zs}\\x{2028}\\x{2029}\\x{FEFF}");

} // namespace ecma_pattern

QRegularExpression kavelinEcmaPattern(const QString &pattern, bool caseInsensitive) {
    QString rewritten;
    rewritten.reserve(pattern.size() + 32);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar next = pattern.at(i + 1);
            // Taking both characters of an escape at once keeps "\[" and "\]" from switching
            // inClass, and keeps an escaped backslash followed by "s" from being read as white
            // space.
            ++i;
            if (next == QLatin1Char('s')) {
                rewritten += inClass ? ecma_pattern::kSpaceMembers
                                     : QStringLiteral("[") + ecma_pattern::kSpaceMembers + QStringLiteral("]");
            } else if (next == QLatin1Char('S') && !inClass) {
                rewritten += QStringLiteral("[^") + ecma_pattern::kSpaceMembers + QStringLiteral("]");
            } else {
                rewritten += c;
                rewritten += next;
            }
            continue;
        }
        if (!inClass && c == QLatin1Char('[')) {
            inClass = true;
        } else if (inClass && c == QLatin1Char(']')) {
            inClass = false;
        }
        rewritten += c;
    }
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (caseInsensitive) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(rewritten, options);
    // Checked only where assertions are compiled in; elsewhere an invalid pattern is returned and
    // matches nothing.
    Q_ASSERT_X(re.isValid(), "kavelinEcmaPattern", qPrintable(re.errorString() + QLatin1Char(' ') + rewritten));
    return re;
}

} // namespace kavelin::message
