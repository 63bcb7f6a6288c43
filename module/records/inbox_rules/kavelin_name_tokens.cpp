#include "inbox_rules/kavelin_name_tokens.h"

#include <QString>
#include <string>
#include <string_view>

namespace kavelin::message::name_tokens {

namespace {

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}
bool isDigit(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9';
}
bool isUpper(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z';
}
bool isLetter(QChar c) {
    const char16_t u = c.unicode();
    return isUpper(c) || (u >= u'a' && u <= u'z');
}
bool isWord(QChar c) {
    return isLetter(c) || isDigit(c) || c == u'_';
}
bool isAgeUnit(QChar c) {
    switch (c.unicode()) {
    case u'D': case u'd': case u'W': case u'w': case u'M': case u'm': case u'Y': case u'y': return true;
    default: return false;
    }
}

// \s-[A-Z]{2}-\s at `at`.
bool framedCodeAt(QStringView v, qsizetype at) {
    return at + 6 <= v.size() && isBlank(v[at]) && v[at + 1] == u'-' && isUpper(v[at + 2]) && isUpper(v[at + 3]) &&
           v[at + 4] == u'-' && isBlank(v[at + 5]);
}

} // namespace

bool hasFramedCountryCode(QStringView value) {
    for (qsizetype i = 0; i + 6 <= value.size(); ++i)
        if (framedCodeAt(value, i)) return true;
    return false;
}

bool hasBracketedText(QStringView value) {
    // A "[" whose next "]" is not the character right after it.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'[') continue;
        const qsizetype close = value.indexOf(u']', i + 1);
        if (close < 0) return false; // no "]" after this one, nor after any later "["
        if (close > i + 1) return true;
    }
    return false;
}

bool startsWithStructuredCode(QStringView value) {
    if (value.isEmpty() || !(isLetter(value[0]) || isDigit(value[0]))) return false;
    // The run of letters, digits and dashes cannot give back a character to the blank after it.
    qsizetype end = 1;
    while (end < value.size() && (isLetter(value[end]) || isDigit(value[end]) || value[end] == u'-')) ++end;
    return end >= 3 && framedCodeAt(value, end);
}

bool hasDateToken(QStringView value) {
    const qsizetype n = value.size();
    for (qsizetype i = 0; i + 7 <= n; ++i) {
        if (i > 0 && isWord(value[i - 1])) continue;
        if (!isDigit(value[i]) || !isDigit(value[i + 1]) || !isLetter(value[i + 2]) || !isLetter(value[i + 3]) ||
            !isLetter(value[i + 4]) || !isDigit(value[i + 5]) || !isDigit(value[i + 6]))
            continue;
        if (i + 7 == n || !isWord(value[i + 7])) return true;
    }
    return false;
}

bool hasAgeToken(QStringView value) {
    const qsizetype n = value.size();
    // Each place the token may start: the text's start, or after a space.
    for (qsizetype start = 0; start <= n; ++start) {
        qsizetype at;
        if (start == 0) at = 0;
        else if (value[start - 1] == u' ') at = start;
        else continue;
        if (at < n && value[at] == u'-') ++at;
        const qsizetype digits = at;
        while (at < n && isDigit(value[at])) ++at;
        // The digits are all taken: one given back would leave a digit where the unit goes.
        if (at == digits || at >= n || !isAgeUnit(value[at])) continue;
        ++at;
        if (at == n || value[at] == u' ') return true;
    }
    return false;
}

bool isPhoneLike(QStringView value) {
    qsizetype at = 0;
    if (at < value.size() && value[at] == u'+') ++at;
    if (at >= value.size() || !isDigit(value[at])) return false;
    ++at;
    const qsizetype rest = value.size() - at;
    if (rest < 6) return false;
    for (; at < value.size(); ++at) {
        const QChar c = value[at];
        if (!(isDigit(c) || c == u'(' || c == u')' || c == u'.' || c == u'-')) return false;
    }
    return true;
}

namespace {

char16_t asciiLower(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? char16_t(u - u'A' + u'a') : u;
}

// The first two characters after the leading blanks (past the end: nul), and whether both are
// ASCII. Beyond ASCII a case-blind pattern may match other characters (the Kelvin sign for
// "k"): the pattern then decides.
struct Head {
    bool ascii = false;
    QChar first, second;
};
Head headOf(QStringView text) {
    qsizetype at = 0;
    while (at < text.size() && (text[at].isSpace() || text[at].unicode() == 0xFEFF)) ++at;
    Head head;
    head.first = at < text.size() ? text[at] : QChar();
    head.second = at + 1 < text.size() ? text[at + 1] : QChar();
    head.ascii = head.first.unicode() < 0x80 && head.second.unicode() < 0x80;
    return head;
}

bool isInvoiceCountryStart(char16_t a, char16_t b) {
    static const char *const codes[] = {"bf", "bj", "ca", "cd", "cg", "ci", "cm", "fr", "ga", "gn", "ml", "ne", "sn", "td", "tg"};
    for (const char *code : codes)
        if (a == char16_t(code[0]) && b == char16_t(code[1])) return true;
    return false;
}

} // namespace

bool mayHoldCountryName(QStringView value) {
    // The text lower-cased once into bytes, then searched for each anchor.
    std::string lowered;
    lowered.resize(std::size_t(value.size()));
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (c >= 0x80) return true;
        lowered[std::size_t(i)] = char(asciiLower(QChar(c)));
    }
    // Each spelling of each name holds one of these.
    static constexpr std::string_view anchors[] = {"ivoire", "ivory", "camero", "congo", "rdc",    "gal",    "bur",  "nin",
                                                   "togo",   "mali",  "gabon",  "france", "belgi", "canada", "chad"};
    for (const std::string_view anchor : anchors)
        if (std::string_view(lowered).find(anchor) != std::string_view::npos) return true;
    return false;
}

bool mayStartWithInvoiceToken(QStringView value) {
    const Head head = headOf(value);
    if (!head.ascii || isDigit(head.first) || head.first == u'-') return true;
    if (!isLetter(head.first)) return false;
    return isDigit(head.second) || isInvoiceCountryStart(asciiLower(head.first), asciiLower(head.second));
}

bool mayBeInvoiceOnly(QStringView value) {
    const Head head = headOf(value);
    if (!head.ascii || isDigit(head.first)) return true;
    const char16_t first = asciiLower(head.first);
    return first == u'f' || first == u'i' || (isUpper(head.first) && isDigit(head.second));
}

bool mayStartWithInvoiceWord(QStringView value) {
    const Head head = headOf(value);
    if (!head.ascii) return true;
    const char16_t first = asciiLower(head.first);
    return first == u'f' || first == u'i';
}

} // namespace kavelin::message::name_tokens
