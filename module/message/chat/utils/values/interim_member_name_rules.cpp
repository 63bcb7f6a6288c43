/*
 * Cleans member names and decides whether what remains is a usable name. Cleaning collapses
 * blanks, turns dash-framed country names into codes and drops a trailing age.
 * cleanCanonicalMemberName starts from that result, strips leading invoice and country tokens,
 * then rejects what isInvoiceOnlyDisplayName matches, which in turn includes the placeholders.
 * Patterns and word lists are function-local statics, built on first use.
 */
#include "message/chat/utils/values/interim_member_name_rules.h"

#include "runtime/text/text.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace interim_member_detail {

QString collapsed(const QString &value) {
    static const QRegularExpression runs = text::unicodeRegex(QStringLiteral("\\s+"));
    QString result = value;
    result.replace(runs, QStringLiteral(" "));
    return result.trimmed();
}

const QRegularExpression &ageSuffix() {
    static const QRegularExpression re = text::asciiRegex(QStringLiteral("\\s+\\d{1,3} ?[dwmy]$"), true);
    return re;
}

const QRegularExpression &framedCode() {
    static const QRegularExpression re = text::asciiRegex(QStringLiteral("-\\s*([A-Za-z]{2})\\s*-"));
    return re;
}

struct CountryName {
    const char *name;
    const char *code;
};

// Spelled as agents write them in member labels (accents folded before comparing).
constexpr CountryName kCountryNames[] = {
    {"burkina faso", "BF"}, {"burkina", "BF"}, {"benin", "BJ"}, {"rdc", "CD"}, {"congo", "CG"},
    {"cote d'ivoire", "CI"}, {"cote divoire", "CI"}, {"cameroun", "CM"}, {"cameroon", "CM"},
    {"gabon", "GA"}, {"guinee", "GN"}, {"mali", "ML"}, {"niger", "NE"}, {"senegal", "SN"},
    {"tchad", "TD"}, {"togo", "TG"},
};

// The same codes as in kCountryNames; keep the two in step, so that a country name reduced to its
// code, such as "-Cameroun-" to "-CM-", is still recognised as a placeholder.
const QStringList &placeholderCountryCodes() {
    static const QStringList codes{QStringLiteral("BF"), QStringLiteral("BJ"), QStringLiteral("CD"), QStringLiteral("CG"),
                                   QStringLiteral("CI"), QStringLiteral("CM"), QStringLiteral("GA"), QStringLiteral("GN"),
                                   QStringLiteral("ML"), QStringLiteral("NE"), QStringLiteral("SN"), QStringLiteral("TD"),
                                   QStringLiteral("TG")};
    return codes;
}

// Form D splits "é" into "e" and a combining accent, and dropping the non-spacing marks leaves the
// plain letter: "Bénin" gives "Benin".
QString foldAccents(const QString &value) {
    QString decomposed = value.normalized(QString::NormalizationForm_D);
    QString result;
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) result.append(c);
    return result;
}

// Two passes: the first swaps listed country names for codes, the second upper-cases framed
// two-letter codes and drops blanks inside the dashes. "-Côte d'Ivoire-" becomes "-CI-" in the
// first, "- cm -" becomes "-CM-" in the second.
QString withCountryCodes(const QString &value) {
    static const QRegularExpression framed = text::unicodeRegex(QStringLiteral("-\\s*([^-]{2,40}?)\\s*-"));
    QString result;
    qsizetype last = 0;
    auto it = framed.globalMatch(value);
    while (it.hasNext()) {
        const auto match = it.next();
        // The table uses the straight apostrophe, so the typographic one is mapped to it before
        // comparing.
        const QString folded = foldAccents(match.captured(1)).toLower().replace(QChar(0x2019), QLatin1Char('\''));
        // Framed text that is not in the table stays as it was.
        QString replacement = match.captured(0);
        for (const auto &country : kCountryNames)
            if (folded == QLatin1String(country.name)) replacement = QStringLiteral("-%1-").arg(QLatin1String(country.code));
        result += value.mid(last, match.capturedStart() - last) + replacement;
        last = match.capturedEnd();
    }
    result += value.mid(last);
    QString upper;
    last = 0;
    auto codes = framedCode().globalMatch(result);
    while (codes.hasNext()) {
        const auto match = codes.next();
        upper += result.mid(last, match.capturedStart() - last) + QStringLiteral("-%1-").arg(match.captured(1).toUpper());
        last = match.capturedEnd();
    }
    return upper + result.mid(last);
}

} // namespace interim_member_detail

namespace interim {

QString cleanKavelinDisplayName(const QString &name) {
    // Blanks are collapsed first because the table names hold single blanks and the age suffix
    // must touch the end. "Awa  -cameroun- 3d" becomes "Awa -CM- 3d" here and "Awa -CM-" after the
    // suffix goes.
    const QString before = interim_member_detail::withCountryCodes(interim_member_detail::collapsed(name));
    QString without = before;
    without.remove(interim_member_detail::ageSuffix());
    without = without.trimmed();
    return without.isEmpty() ? before : without;
}

bool isInvalidKavelinDisplayPlaceholder(const QString &name) {
    const QString value = interim_member_detail::collapsed(name);
    if (value.isEmpty() || value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return true;
    static const QRegularExpression noWord = text::unicodeRegex(QStringLiteral("^[\\W_]+$"));
    if (noWord.match(value).hasMatch()) return true;
    // Compared in lower case but without folding accents, hence both spellings of "envoyée".
    static const QStringList words{QStringLiteral("client"), QStringLiteral("contact support"), QStringLiteral("image envoyee"),
                                   QStringLiteral("image envoyée"), QStringLiteral("messenger"), QStringLiteral("nouveau message"),
                                   QStringLiteral("support"), QStringLiteral("whatsapp")};
    if (words.contains(value.toLower())) return true;
    static const QRegularExpression ageCode = text::asciiRegex(QStringLiteral("^\\d+\\s*[dwmy]$"), true);
    if (ageCode.match(value).hasMatch()) return true;
    static const QRegularExpression code = text::asciiRegex(QStringLiteral("^-?\\s*([A-Za-z]{2})\\s*-?$"));
    const auto match = code.match(value);
    // Two letters alone are not enough: "cm" is a listed code and so a placeholder, while "Jo"
    // stays a usable name.
    return match.hasMatch() && interim_member_detail::placeholderCountryCodes().contains(match.captured(1).toUpper());
}

bool isInvoiceOnlyDisplayName(const QString &name) {
    const QString value = interim_member_detail::collapsed(name);
    if (value.isEmpty() || isInvalidKavelinDisplayPlaceholder(value)) return true;
    // Each pattern is anchored at both ends, so "4512 CM" matches the last one but "4512 Awa"
    // matches none.
    static const QRegularExpression patterns[] = {
        text::asciiRegex(QStringLiteral("^\\d{3,}$")),
        text::asciiRegex(QStringLiteral("^(?:facture|invoice)\\s*#?\\s*\\d{3,}$"), true),
        text::asciiRegex(QStringLiteral("^[A-Z]\\d[A-Z0-9]{1,8}$")),
        text::asciiRegex(QStringLiteral("^\\d{3,}\\s*-?\\s*[A-Za-z]{2}\\s*-?$")),
    };
    for (const auto &pattern : patterns)
        if (pattern.match(value).hasMatch()) return true;
    return false;
}

std::optional<QString> cleanCanonicalMemberName(const QString &name) {
    // A dash only separates when blanks follow it, so "004512 -CM- Awa" keeps its country token.
    static const QRegularExpression leading[] = {
        text::asciiRegex(QStringLiteral("^(?:facture|invoice)\\b\\s*#?\\s*\\d*(?:\\s*[-:]\\s+|\\s+)"), true),
        text::asciiRegex(QStringLiteral("^\\d{3,}(?:\\s*[-:]\\s+|\\s+)")),
        text::asciiRegex(QStringLiteral("^[A-Z]\\d[A-Z0-9]{1,8}(?:\\s*[-:]\\s+|\\s+)")),
        text::asciiRegex(QStringLiteral("^-[A-Z]{2}-\\s*")),
    };
    QString value = cleanKavelinDisplayName(name);
    // Repeats because removing one token can expose another that an earlier pattern handles: "-CM-
    // 004512 Awa" loses the country in the first round and the number in the second. Each removal
    // shortens the text, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &pattern : leading) {
            const auto match = pattern.match(value);
            // A match that covers the whole value is left in place, so a lone "-CM-" reaches the
            // check below and gives nothing.
            if (match.hasMatch() && match.capturedLength() > 0 && match.capturedLength() < value.size()) {
                value = value.mid(match.capturedLength()).trimmed();
                changed = true;
            }
        }
    }
    if (isInvoiceOnlyDisplayName(value)) return std::nullopt;
    return value;
}

} // namespace interim

} // namespace kavelin::message
