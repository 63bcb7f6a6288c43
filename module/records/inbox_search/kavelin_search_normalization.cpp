/*
 * Folds free text into a comparable search form and reduces phone input to digits, in one pass
 * over the characters each time. The text form treats whatever it does not keep as a separator and
 * writes a blank only once another kept character follows. The phone query builds on the digit
 * helpers: it first checks that enough digits are present, then compares the plain digits with the
 * canonical ones to see whether the typed text has to be replaced.
 */
#include "inbox_search/kavelin_search_normalization.h"

#include <algorithm>

#include <QVarLengthArray>

namespace kavelin::message {

namespace search_normalization {

// The fold of a lower-case Latin-1 or Latin Extended-A character, or null to keep it.
const char *foldOf(char16_t c) {
    // Only lower-case forms are listed, so the caller has to lower the text first; "É" itself
    // would not fold.
    switch (c) {
    case u'\u00e0': case u'\u00e1': case u'\u00e2': case u'\u00e4': case u'\u00e3': case u'\u00e5': return "a";
    case u'\u00e6': return "ae";
    case u'\u00e7': return "c";
    case u'\u00e8': case u'\u00e9': case u'\u00ea': case u'\u00eb': return "e";
    case u'\u00ec': case u'\u00ed': case u'\u00ee': case u'\u00ef': return "i";
    case u'\u00f1': return "n";
    case u'\u00f2': case u'\u00f3': case u'\u00f4': case u'\u00f6': case u'\u00f5': return "o";
    case u'\u0153': return "oe";
    case u'\u00f9': case u'\u00fa': case u'\u00fb': case u'\u00fc': return "u";
    case u'\u00fd': case u'\u00ff': return "y";
    default: return nullptr;
    }
}

bool isKept(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'@' || c == U'+') return true;
    // Leaves the remaining ASCII out without a category lookup. That includes capitals, which must
    // be lowered before they get here.
    if (c < 0x80) return false;
    // Combining marks count as part of a word, so scripts that write vowels as marks are not
    // split. Of the numbers only decimal digits are kept; "²" separates.
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
}

} // namespace search_normalization

QString normalizeKavelinSearchText(const std::optional<QString> &text) {
    if (!text) return {};
    const QString trimmed = text->trimmed();
    // Plain ASCII text is lowered unit by unit below: a lowered copy of it costs more than the fold.
    const bool ascii = std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QString lower = ascii ? trimmed : trimmed.toLower();
    const char16_t *units = reinterpret_cast<const char16_t *>(lower.utf16());
    // Taken after lowering, which can lengthen text beyond ASCII; the buffer size rests on this
    // count.
    const qsizetype size = lower.size();
    // Written unit by unit into a buffer of the longest result (a blank and a two-letter fold
    // for every unit), then copied once.
    QVarLengthArray<char16_t, 256> out(3 * size);
    qsizetype length = 0;
    // Remembers separators without writing them, so a run gives one blank and none is left at the
    // end: "Été--2024 !" gives "ete 2024".
    bool pendingBlank = false;
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = units[i];
        if (ascii && c >= u'A' && c <= u'Z') c += u'a' - u'A';
        qsizetype width = 1;
        // A surrogate without its partner is not joined; its category is not a kept one, so it
        // acts as a separator.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            c = QChar::surrogateToUcs4(units[i], units[i + 1]);
            width = 2;
        }
        // The range test comes first because the cast drops the high bits: U+100E9 would otherwise
        // be taken for "é".
        const char *fold = c < 0x10000 ? search_normalization::foldOf(char16_t(c)) : nullptr;
        if (fold || search_normalization::isKept(c)) {
            if (pendingBlank && length > 0) out[length++] = u' ';
            pendingBlank = false;
            if (fold)
                for (const char *f = fold; *f; ++f) out[length++] = char16_t(*f);
            else if (width == 1)
                out[length++] = char16_t(c);
            else
                for (qsizetype k = 0; k < width; ++k) out[length++] = units[i + k];
        } else {
            pendingBlank = true;
        }
        i += width - 1;
    }
    return QString(reinterpret_cast<const QChar *>(out.constData()), length);
}

QString normalizeKavelinPhoneDigits(const std::optional<QString> &text) {
    if (!text) return {};
    QString digits;
    digits.reserve(text->size());
    for (const QChar c : *text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    return digits;
}

bool isKavelinPhoneishInput(const QString &text) { return normalizeKavelinPhoneDigits(text).size() > 4; }

QString canonicalKavelinInternationalPhoneDigits(const QString &text) {
    QString digits = normalizeKavelinPhoneDigits(text);
    if (digits.startsWith(QLatin1String("00"))) digits.remove(0, 2);
    // The last eight digits follow the trunk zero, so "241061234567" becomes "24161234567". The
    // length test leaves numbers of other lengths that begin with "2410" alone.
    if (digits.size() == 12 && digits.startsWith(QLatin1String("2410"))) return QStringLiteral("241") + digits.right(8);
    return digits;
}

QString canonicalKavelinPhoneSearchQuery(const QString &query) {
    const QString trimmed = query.trimmed();
    if (!isKavelinPhoneishInput(trimmed)) return trimmed;
    QString digits = normalizeKavelinPhoneDigits(trimmed);
    // Dropped here as well so that a "00" prefix alone does not count as a difference:
    // "0033612345678" goes out as typed, while "00241061234567" becomes "+24161234567".
    if (digits.startsWith(QLatin1String("00"))) digits.remove(0, 2);
    const QString canonical = canonicalKavelinInternationalPhoneDigits(trimmed);
    return canonical != digits ? QStringLiteral("+") + canonical : trimmed;
}

} // namespace kavelin::message
