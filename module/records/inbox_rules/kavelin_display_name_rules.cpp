/*
 * Cleans member names for display and decides whether a text can serve as a name at all. Text is
 * collapsed to single spaces, country names become two-letter codes, a trailing age is cut, and
 * invoice prefixes are stripped until nothing changes; canonicalKavelinMemberName runs that whole
 * path and gives none when only a placeholder or an invoice number is left. Cheap tests of length
 * or characters stand before many of the patterns. Each must let through every text its pattern
 * could match, so a change to a pattern or table has to be checked against the test ahead of it.
 */
#include "inbox_rules/kavelin_display_name_rules.h"

#include "inbox_rules/kavelin_ecma_pattern.h"
#include "inbox_rules/kavelin_name_tokens.h"
#include "text_rules/display_name_rules.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <QStringList>
#include <string_view>
#include <vector>

namespace kavelin::message {

namespace display_name_rules {

// Kept in lower case, because the lookup lowers the text first. A new ASCII entry must also go
// into asciiWords in isGenericPlaceholder, and one longer than 15 characters needs the limit and
// buffer there raised.
const QSet<QString> &genericPlaceholders() {
    static const QSet<QString> words{QStringLiteral("client"),          QStringLiteral("contact support"),
                                     QStringLiteral("image envoyee"),   QStringLiteral("image envoy\u00e9e"),
                                     QStringLiteral("messenger"),       QStringLiteral("nouveau message"),
                                     QStringLiteral("support"),         QStringLiteral("whatsapp")};
    return words;
}

// Narrower than kInvoiceCountry, which also has CA and FR: "FR" alone is not taken for a channel
// code, though it can be stripped as part of an invoice prefix.
const QSet<QString> &channelCountryCodes() {
    static const QSet<QString> codes{QStringLiteral("BF"), QStringLiteral("BJ"), QStringLiteral("CD"), QStringLiteral("CG"),
                                     QStringLiteral("CI"), QStringLiteral("CM"), QStringLiteral("GA"), QStringLiteral("GN"),
                                     QStringLiteral("ML"), QStringLiteral("NE"), QStringLiteral("SN"), QStringLiteral("TD"),
                                     QStringLiteral("TG")};
    return codes;
}

// A hyphen, an en dash or an em dash.
const QString kDash = QStringLiteral("[-\\x{2013}\\x{2014}]");
const QString kInvoiceCountry = QStringLiteral("(?:BF|BJ|CA|CD|CG|CI|CM|FR|GA|GN|ML|NE|SN|TD|TG)");

// One name pattern with its code; a country with several patterns has several rules. `leading`
// captures the optional plus sign and first digit of the number, so that the replacement can put
// them back.
struct CountryRule {
    QString code;
    QString name;               // the pattern of the name alone
    QRegularExpression framed;  // a dash, the name, a dash
    QRegularExpression leading; // the name at the start, then a number
};

// Country names in table order, each pattern compiled twice.
const std::vector<CountryRule> &countryRules() {
    static const std::vector<CountryRule> rules = [] {
        // Plain arrays: an initializer_list inside a pair would not outlive this statement.
        struct Row {
            const char *code;
            std::array<const char *, 3> patterns;
        };
        // "congo" under CG cannot match inside "- dr congo -", because the compiled patterns want
        // the dash or the start of the text right before the name. The longer name is thus left
        // for CD.
        const Row table[] = {
            {"CI", {"c(?:o|\\x{00f4}|\\x{00d4})te\\s+d['\\x{2019}]ivoire", "cote\\s+d\\s+ivoire", "ivory\\s+coast"}},
            {"CM", {"cameroun", "cameroon"}},
            {"CG", {"congo(?:\\s+brazzaville)?"}},
            {"CD",
             {"(?:rdc|r\\x{00e9}publique\\s+d\\x{00e9}mocratique\\s+du\\s+congo|republique\\s+democratique\\s+du\\s+congo|dr\\s+"
              "congo)"}},
            {"SN", {"s(?:e|\\x{00e9})n(?:e|\\x{00e9})gal"}},
            {"BF", {"burkina\\s+faso"}},
            {"BJ", {"b(?:e|\\x{00e9})nin"}},
            {"TG", {"togo"}},
            {"ML", {"mali"}},
            {"GA", {"gabon"}},
            {"FR", {"france"}},
            {"BE", {"belgique", "belgium"}},
            {"CA", {"canada"}},
            {"TD", {"tchad", "chad"}},
        };
        std::vector<CountryRule> result;
        for (const Row &row : table) {
            const QString code = QString::fromLatin1(row.code);
            for (const char *pattern : row.patterns) {
                // A row with fewer than three patterns is filled up with null pointers, and the
                // first of them ends it.
                if (!pattern) break;
                const QString p = QString::fromLatin1(pattern);
                result.push_back({code, p,
                                  kavelinEcmaPattern(QStringLiteral("(") + kDash + QStringLiteral("\\s*)") + p +
                                                         QStringLiteral("(\\s*") + kDash + QStringLiteral(")"),
                                                     true),
                                  kavelinEcmaPattern(QStringLiteral("^") + p + QStringLiteral("\\s+(\\+?\\d)"), true)});
            }
        }
        return result;
    }();
    return rules;
}

// Any country name anywhere: without one, the table cannot change the text, so one scan
// replaces the whole table's.
const QRegularExpression &anyCountryName() {
    // Built from the rules themselves, so a pattern added to the table is part of this scan
    // without further work.
    static const QRegularExpression re = [] {
        QStringList alternatives;
        for (const CountryRule &rule : countryRules()) alternatives << rule.name;
        return kavelinEcmaPattern(QStringLiteral("(?:") + alternatives.join(QLatin1Char('|')) + QStringLiteral(")"), true);
    }();
    return re;
}

// Whether simplified() gives the text back as it is, as most names are written: no white
// space at either end, none but single spaces inside.
bool isSimplified(const QString &text) {
    // Must come first: front() and back() need at least one character.
    if (text.isEmpty()) return true;
    if (text.front().isSpace() || text.back().isSpace()) return false;
    bool previousSpace = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A tab or another kind of white space fails even when it stands alone, since simplified()
        // would turn it into a plain space.
        if (space && (previousSpace || c != QLatin1Char(' '))) return false;
        previousSpace = space;
    }
    return true;
}

// The text simplified, shared rather than made again when it already is.
QString collapsed(const QString &text) { return isSimplified(text) ? text : text.simplified(); }

// The text with its ASCII letters changed to `upper` case into `out` (at least its size); false
// when it holds another character (whose case the full rules change).
bool asciiCased(QStringView text, char *out, bool upper) {
    // On false, `out` may be filled only in part or not at all, so callers read it only after
    // true. No terminating zero is written.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) return false;
        char a = char(c);
        if (upper && a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
        else if (!upper && a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        out[i] = a;
    }
    return true;
}

// Whether the text lower-cased is a generic placeholder (the longest has 15 characters; lower
// case never shortens). An ASCII text is lower-cased on the stack.
bool isGenericPlaceholder(const QString &value) {
    // This also keeps the copy below within its buffer.
    if (value.size() > 15) return false;
    char lower[15];
    // Text with an accent, such as "Image envoyée", takes this way through the full lower-case
    // rules and the set.
    if (!asciiCased(value, lower, false)) return genericPlaceholders().contains(value.toLower());
    const std::string_view text(lower, std::size_t(value.size()));
    static constexpr std::string_view asciiWords[] = {"client",   "contact support", "image envoyee", "messenger",
                                                      "nouveau message", "support", "whatsapp"};
    for (const std::string_view word : asciiWords)
        if (text == word) return true;
    return false;
}

bool isNullWord(const QString &trimmed) { return trimmed.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0; }

// Trims only when something was removed; text without a match comes back with its white space
// untouched.
QString removeFirstAndTrim(const QString &text, const QRegularExpression &re) {
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch()) return text;
    QString result = text;
    result.remove(match.capturedStart(), match.capturedLength());
    return result.trimmed();
}

// Despite the name, one call can remove more than one token: each pattern is tried once, on what
// the one before it left.
QString stripOneInvoiceCountryToken(const QString &text) {
    static const std::vector<QRegularExpression> patterns = [] {
        const QString D = kDash;
        const QString CC = kInvoiceCountry;
        const QString code = QStringLiteral("[A-Z]\\d[A-Z0-9]{1,8}");
        const QString digitsCode = QStringLiteral("\\d+[A-Z][A-Z0-9]{1,8}");
        const QString framedCountry = QStringLiteral("\\s*") + D + QStringLiteral("\\s*") + CC + QStringLiteral("\\s*") + D +
                                      QStringLiteral("\\s*");
        // The fourth pattern needs no closing dash: "12345 -CI Awa" fails the first pattern for
        // want of one, but the fourth takes "12345 -CI " away and leaves "Awa".
        const QStringList sources{
            QStringLiteral("^\\s*\\d{3,}") + framedCountry,
            QStringLiteral("^\\s*") + code + framedCountry,
            QStringLiteral("^\\s*") + digitsCode + framedCountry,
            QStringLiteral("^\\s*\\d{3,}\\s*(?:") + D + QStringLiteral("\\s*") + CC + QStringLiteral("\\s*") + D +
                QStringLiteral("?|") + D + QStringLiteral(")\\s*"),
            QStringLiteral("^\\s*") + code + QStringLiteral("\\s*") + D + QStringLiteral("\\s*"),
            QStringLiteral("^\\s*") + digitsCode + QStringLiteral("\\s*[-\\s]+"),
            QStringLiteral("^\\s*-?") + CC + QStringLiteral("(?:\\s*") + D + QStringLiteral("\\s*|\\s+)"),
        };
        std::vector<QRegularExpression> result;
        for (const QString &source : sources) result.push_back(kavelinEcmaPattern(source, true));
        return result;
    }();
    QString result = text.trimmed();
    // A text none of them matches goes through all of them unchanged.
    if (!name_tokens::mayStartWithInvoiceToken(result)) return result;
    for (const QRegularExpression &re : patterns) result = removeFirstAndTrim(result, re);
    return result;
}

} // namespace display_name_rules

// Gives the collapsed text, never empty, or none for blank text, the word null and text of symbols
// alone. Callers read none differently: isInvalidKavelinDisplayPlaceholder answers true,
// isCountryChannelOnlyName false.
std::optional<QString> kavelinPlaceholderValue(const QString &text) {
    const QString value = display_name_rules::collapsed(text);
    if (value.isEmpty() || display_name_rules::isNullWord(value)) return std::nullopt;
    // Letters and digits of every script count; emoji and punctuation do not.
    static const QRegularExpression noLetterOrDigit(QStringLiteral("^[^\\p{L}\\p{Nd}]+$"));
    // An ASCII letter or digit answers without the pattern.
    const bool asciiLetterOrDigit = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
    if (!asciiLetterOrDigit && noLetterOrDigit.match(value).hasMatch()) return std::nullopt;
    return value;
}

namespace {

// The rule for a placeholder value (kavelinPlaceholderValue's answer, which it gives back).
bool isCountryChannelOnlyValue(const QString &value) {
    // A code is two letters, a framed one at most five characters; upper case never shortens.
    if (value.size() > 5) return false;
    char ascii[5];
    // The value is not empty here, so ascii[0] is set once asciiCased has returned true; the order
    // of the two tests matters. A leading hyphen goes on to the framed pattern, where "-ci-"
    // becomes "-CI-" and its captured "CI" is looked up.
    if (display_name_rules::asciiCased(value, ascii, true) && ascii[0] != '-') {
        // An ASCII text keeps its length upper-cased: only two characters can be a code.
        if (value.size() != 2) return false;
        const QString upper = QString::fromLatin1(ascii, 2);
        return display_name_rules::channelCountryCodes().contains(upper);
    }
    const QString upper = value.toUpper();
    if (display_name_rules::channelCountryCodes().contains(upper)) return true;
    static const QRegularExpression framed = kavelinEcmaPattern(QStringLiteral("^-([A-Z]{2,3})-$"));
    // A framed code starts with its hyphen: without one the pattern need not look.
    if (!upper.startsWith(QLatin1Char('-'))) return false;
    const QRegularExpressionMatch match = framed.match(upper);
    return match.hasMatch() && display_name_rules::channelCountryCodes().contains(match.captured(1));
}

} // namespace

bool isCountryChannelOnlyName(const QString &text) {
    const std::optional<QString> value = kavelinPlaceholderValue(text);
    return value && isCountryChannelOnlyValue(*value);
}

// True means the text must not be shown as a name. Besides blank text this covers the placeholder
// words, an age such as "12 D" and a lone code such as "ci".
bool isInvalidKavelinDisplayPlaceholder(const QString &text) {
    const std::optional<QString> value = kavelinPlaceholderValue(text);
    if (!value) return true;
    if (display_name_rules::isGenericPlaceholder(*value)) return true;
    static const QRegularExpression ageCode = kavelinEcmaPattern(QStringLiteral("^\\d+\\s*[DWMY]$"), true);
    // An age code starts with a digit.
    if (value->front().isDigit() && ageCode.match(*value).hasMatch()) return true;
    // A country or channel code is at most five characters (the rule would find the same value).
    return value->size() <= 5 && isCountryChannelOnlyValue(*value);
}

// The order of the list is the order of preference. The winner is returned trimmed but otherwise
// as given: its inner spacing stays, although the test itself works on a collapsed copy.
std::optional<QString> firstValidDisplayCandidate(const QList<std::optional<QString>> &candidates) {
    for (const std::optional<QString> &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty() && !isInvalidKavelinDisplayPlaceholder(trimmed)) return trimmed;
    }
    return std::nullopt;
}

// Rewrites country names as codes and gives framed codes one form. "awa - cameroun - 12" becomes
// "awa -CM- 12", and "cameroun 12" becomes "CM 12".
QString normalizeKavelinCountryDisplayText(const QString &text) {
    QString value = display_name_rules::collapsed(text);
    if (value.isEmpty()) return value;
    // mayHoldCountryName has to admit any new name put in the table, or its rules are never
    // reached.
    if (name_tokens::mayHoldCountryName(value) && display_name_rules::anyCountryName().match(value).hasMatch()) {
        for (const display_name_rules::CountryRule &rule : display_name_rules::countryRules()) {
            value.replace(rule.framed, QStringLiteral("-") + rule.code + QStringLiteral("-"));
            value.replace(rule.leading, rule.code + QStringLiteral(" \\1"));
        }
    }
    // Any two letters between hyphens are taken for a code, known or not: "awa-de-12" becomes "awa
    // -DE- 12".
    static const QRegularExpression framedCode = kavelinEcmaPattern(QStringLiteral("\\s*-\\s*([A-Za-z]{2})\\s*-\\s*"));
    if (!value.contains(QLatin1Char('-'))) return display_name_rules::collapsed(value);
    QRegularExpressionMatchIterator codes = framedCode.globalMatch(value);
    if (codes.hasNext()) {
        QString upper;
        qsizetype last = 0;
        // The match offsets count in `value`, so it stays unchanged until the loop is done and the
        // new text is built beside it.
        while (codes.hasNext()) {
            const QRegularExpressionMatch match = codes.next();
            upper += QStringView(value).mid(last, match.capturedStart() - last);
            // The match took the white space around the code with it, so one space is put back on
            // each side. At the start or end of the text that space is surplus, and the last
            // collapse removes it.
            upper += QStringLiteral(" -") + match.captured(1).toUpper() + QStringLiteral("- ");
            last = match.capturedEnd();
        }
        upper += QStringView(value).mid(last);
        value = upper;
    }
    return display_name_rules::collapsed(value);
}

// Cuts an age of one to three digits and a unit: "Awa 12 d" gives "Awa". White space must stand
// before the digits, so a text that is only "12d" is kept whole.
QString stripContactAgeSuffix(const QString &text) {
    static const QRegularExpression suffix = kavelinEcmaPattern(QStringLiteral("\\s+\\d{1,3}\\s*[dDwWmMyY]$"));
    QString value = text.trimmed();
    // The suffix ends the text with its unit.
    if (value.isEmpty() || !QStringView(u"dDwWmMyY").contains(value.back())) return value;
    const QRegularExpressionMatch match = suffix.match(value);
    // The match starts at the white space before the digits, so none is left at the end.
    if (match.hasMatch()) value.truncate(match.capturedStart());
    return value;
}

// The country step comes first and hands on collapsed text. "awa - cameroun - 12 d" turns into
// "awa -CM- 12 d" and then "awa -CM-".
QString cleanKavelinDisplayName(const QString &text) {
    const QString country = normalizeKavelinCountryDisplayText(display_name_rules::collapsed(text));
    if (country.isEmpty()) return country;
    const QString stripped = stripContactAgeSuffix(country);
    return stripped.trimmed().isEmpty() ? country : stripped.trimmed();
}

// None for a missing or blank value and for the word null; other text is cleaned before its status
// wording is handled. Invoice prefixes are still in the result.
std::optional<QString> kavelinMemberIdentityText(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty() || display_name_rules::isNullWord(trimmed)) return std::nullopt;
    return utils::presentContactStatusIdentity(cleanKavelinDisplayName(trimmed));
}

// Also true when there is no usable name at all, so false means that something beyond an invoice
// number is there.
bool isInvoiceOnlyDisplayName(const QString &text) {
    const std::optional<QString> identity = kavelinMemberIdentityText(text);
    if (!identity || isInvalidKavelinDisplayPlaceholder(*identity)) return true;
    // Each pattern spans the whole text: "12345", "facture #123" and "A12B" match, while "12345
    // Awa" does not because a name follows.
    static const QRegularExpression patterns[] = {
        kavelinEcmaPattern(QStringLiteral("^\\d{3,}$")),
        kavelinEcmaPattern(QStringLiteral("^(facture|invoice)\\s*#?\\s*\\d{3,}$"), true),
        kavelinEcmaPattern(QStringLiteral("^[A-Z]\\d[A-Z0-9]{1,8}$")),
        kavelinEcmaPattern(QStringLiteral("^\\d{3,}\\s*-?[A-Z]{2}-?$"), true),
    };
    if (!name_tokens::mayBeInvoiceOnly(*identity)) return false;
    for (const QRegularExpression &re : patterns)
        if (re.match(*identity).hasMatch()) return true;
    return false;
}

QString stripInvoicePrefixFromMemberName(const QString &text) {
    QString value = display_name_rules::collapsed(utils::stripContactIdentityMarkers(
        utils::presentContactStatusIdentity(cleanKavelinDisplayName(text))));
    if (value.isEmpty()) return value;
    static const QRegularExpression invoiceWord =
        kavelinEcmaPattern(QStringLiteral("^\\s*(?:facture|invoice)\\s*(?:no\\.?|n[\\x{00b0}o]\\.?|#)?\\s*[:\\-]?\\s*"), true);
    // Removing one prefix can bring another to the front, so both steps repeat until a pass
    // changes nothing. "facture 12345 -CI- Awa" loses the word, then the number with its country,
    // and the next pass ends with "Awa". The steps only take characters away, so the loop comes to
    // an end.
    for (;;) {
        const QString before = value;
        if (name_tokens::mayStartWithInvoiceWord(value)) value = display_name_rules::removeFirstAndTrim(value, invoiceWord);
        value = display_name_rules::stripOneInvoiceCountryToken(value);
        if (value == before) return value;
    }
}

// The strictest form of a name: cleaned, without invoice prefix, and none rather than a
// placeholder.
std::optional<QString> canonicalKavelinMemberName(const std::optional<QString> &value) {
    const std::optional<QString> identity = kavelinMemberIdentityText(value);
    if (!identity) return std::nullopt;
    const QString stripped = stripInvoicePrefixFromMemberName(*identity);
    // A name that was nothing but a prefix is empty by now and is refused here as well, since text
    // without an identity counts as invoice only.
    if (isInvoiceOnlyDisplayName(stripped)) return std::nullopt;
    return firstValidDisplayCandidate({stripped});
}

// Keeps what the cleaned name loses: only the country step runs, so an age suffix or invoice
// number stays readable in the tooltip. With nothing to show the answer is an empty text, not
// none.
QString memberTooltipFromCanonicalIdentity(const std::optional<QString> &text) {
    if (!text) return {};
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || display_name_rules::isNullWord(trimmed)) return {};
    return utils::presentContactStatusIdentity(normalizeKavelinCountryDisplayText(trimmed));
}

} // namespace kavelin::message
