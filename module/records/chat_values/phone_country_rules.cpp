/*
 * Brings typed phone texts into one "+digits" form, puts a country's dial code before national
 * numbers, and finds the country a number belongs to. normalizePhone is the base:
 * phoneWithCountryCode decides from its result whether a code is still needed, and isoFromPhone
 * takes its digits apart again. Both directions read the same dial code table, one by country and
 * one by prefix. normalizePhone also remembers its last slower question and answer per thread.
 */
#include "chat_values/phone_country_rules.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>

namespace kavelin::message {

namespace {

// The code has no "+", and the country is in upper case because dialCodeOfCountry compares it with
// upper-cased input.
struct PhoneDialCode {
    const char *code;
    const char *iso;
};

// Longest codes are tried first; within a length no two codes can both match.
constexpr std::array<PhoneDialCode, 77> kDialCodes{{
    {"212", "MA"}, {"213", "DZ"}, {"216", "TN"}, {"220", "GM"}, {"221", "SN"}, {"223", "ML"}, {"224", "GN"},
    {"225", "CI"}, {"226", "BF"}, {"227", "NE"}, {"228", "TG"}, {"229", "BJ"}, {"231", "LR"}, {"232", "SL"},
    {"233", "GH"}, {"234", "NG"}, {"235", "TD"}, {"236", "CF"}, {"237", "CM"}, {"238", "CV"}, {"240", "GQ"},
    {"241", "GA"}, {"242", "CG"}, {"243", "CD"}, {"245", "GW"}, {"249", "SD"}, {"250", "RW"}, {"251", "ET"},
    {"252", "SO"}, {"253", "DJ"}, {"254", "KE"}, {"255", "TZ"}, {"256", "UG"}, {"257", "BI"}, {"258", "MZ"},
    {"260", "ZM"}, {"261", "MG"}, {"262", "RE"}, {"263", "ZW"}, {"264", "NA"}, {"265", "MW"}, {"266", "LS"},
    {"267", "BW"}, {"268", "SZ"}, {"269", "KM"}, {"27", "ZA"},  {"351", "PT"}, {"971", "AE"}, {"20", "EG"},
    {"90", "TR"},  {"91", "IN"},  {"86", "CN"},  {"84", "VN"},  {"82", "KR"},  {"81", "JP"},  {"31", "NL"},
    {"32", "BE"},  {"33", "FR"},  {"34", "ES"},  {"39", "IT"},  {"41", "CH"},  {"44", "GB"},  {"45", "DK"},
    {"46", "SE"},  {"47", "NO"},  {"49", "DE"},  {"51", "PE"},  {"52", "MX"},  {"54", "AR"},  {"55", "BR"},
    {"56", "CL"},  {"57", "CO"},  {"62", "ID"},  {"63", "PH"},  {"65", "SG"},  {"66", "TH"},  {"1", "US"},
}};

QString phoneDigitsOnly(const QString &text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits;
}

// One pair goes at most: "0000237" becomes "00237", which then matches no dial code, since none
// begins with 0.
QString withoutOneLeadingDoubleZero(const QString &digits) {
    return digits.startsWith(QLatin1String("00")) ? digits.mid(2) : digits;
}

// Dial code of a country, from the same table ("1" also serves Canada).
QString dialCodeOfCountry(const QString &iso2) {
    const QString iso = iso2.trimmed().toUpper();
    // Canada is answered here and not in the table, where "1" can lead back to one country alone,
    // "US".
    if (iso == QLatin1String("CA")) return QStringLiteral("1");
    for (const PhoneDialCode &entry : kDialCodes)
        if (iso == QLatin1String(entry.iso)) return QString::fromLatin1(entry.code);
    return {};
}

// Countries whose national numbers begin with a trunk "0" that the international form drops.
// Elsewhere (Côte d'Ivoire, Congo, Italy…) a leading 0 belongs to the number and is kept.
bool dropsTrunkZero(const QString &iso2) {
    static const QStringList countries{QStringLiteral("FR"), QStringLiteral("BE"), QStringLiteral("CH"),
                                       QStringLiteral("GB"), QStringLiteral("DE"), QStringLiteral("NL"),
                                       QStringLiteral("CD"), QStringLiteral("MG"), QStringLiteral("MA")};
    return countries.contains(iso2.trimmed().toUpper());
}

} // namespace

// The checks run from the surest sign of a country code to the weakest. With "CM" (code "237"),
// "237699001122" has 12 digits, at least 3 + 7, and is taken as international; "2376990" has 7 and
// gets the code in front, "+2372376990".
QString phoneWithCountryCode(const QString &text, const QString &iso2) {
    const QString trimmed = text.trimmed();
    const QString normal = normalizePhone(trimmed);
    if (normal.isEmpty() || normal.contains(QLatin1Char('*'))) return normal;
    QString digits = phoneDigitsOnly(normal);
    if (trimmed.startsWith(QLatin1Char('+'))) return normal;
    if (digits.startsWith(QLatin1String("00"))) return QStringLiteral("+") + digits.mid(2);
    const QString code = dialCodeOfCountry(iso2);
    if (code.isEmpty()) return normal;
    // Even the shortest national numbers of these countries hold seven digits or more.
    if (digits.startsWith(code) && digits.size() >= code.size() + 7 && !digits.startsWith(QLatin1Char('0'))) return normal;
    // One zero goes: "0612345678" in FR becomes "+33612345678", while "0712345678" in CI keeps it
    // and becomes "+2250712345678".
    if (digits.startsWith(QLatin1Char('0')) && dropsTrunkZero(iso2)) digits = digits.mid(1);
    return QStringLiteral("+") + code + digits;
}

bool isTwoAsciiLetters(QStringView text) {
    const auto letter = [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    };
    return text.size() == 2 && letter(text[0]) && letter(text[1]);
}

QString normalizePhone(const std::optional<QString> &text) {
    if (!text) return {};
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return {};
    // The usual forms ("+digits", bare digits) need neither the mask pattern nor a digit copy.
    const qsizetype firstDigit = trimmed.front() == QLatin1Char('+') ? 1 : 0;
    // A lone "+" fails here (size 1 is not above 1) and ends below with an empty answer.
    bool onlyDigits = trimmed.size() > firstDigit;
    for (qsizetype i = firstDigit; onlyDigits && i < trimmed.size(); ++i)
        onlyDigits = trimmed[i] >= QLatin1Char('0') && trimmed[i] <= QLatin1Char('9');
    if (onlyDigits) return firstDigit ? trimmed : QString(QLatin1Char('+') + trimmed);
    // A page asks the same spaced number (its business sender's) of every row: the last answer
    // is kept per thread.
    thread_local QString lastAsked, lastAnswer;
    // Both texts start empty, but trimmed is not empty at this point, so the first question cannot
    // match by accident.
    if (trimmed == lastAsked) return lastAnswer;
    static const QRegularExpression masked(QStringLiteral("^[+\\d\\s().*\\-]+$"));
    QString answer;
    // The mask is kept only when the whole text fits the pattern; "abc 6**1" has letters, so its
    // digits alone count and give "+61".
    if (trimmed.contains(QLatin1Char('*')) && masked.match(trimmed).hasMatch()) {
        answer = trimmed;
    } else {
        const QString digits = phoneDigitsOnly(trimmed);
        if (!digits.isEmpty()) answer = QStringLiteral("+") + digits;
    }
    lastAsked = trimmed;
    lastAnswer = answer;
    return answer;
}

std::optional<QString> isoFromPhone(const std::optional<QString> &phone, const std::optional<QString> &metadataIso) {
    if (metadataIso) {
        const QString hint = metadataIso->trimmed();
        // The hint is not looked up in the table: any two letters are accepted, and "zz" gives
        // "ZZ".
        if (isTwoAsciiLetters(hint)) return hint.toUpper();
    }
    if (!phone || phone->isEmpty()) return std::nullopt;
    const QString digits = withoutOneLeadingDoubleZero(phoneDigitsOnly(normalizePhone(phone)));
    if (digits.isEmpty()) return std::nullopt;
    // Three digits are tried before two and one: "2712…" finds no "271", then matches "27" and
    // gives "ZA". Any number starting with "1" gives "US".
    for (int length = 3; length >= 1; --length)
        for (const PhoneDialCode &entry : kDialCodes)
            if (qstrlen(entry.code) == uint(length) && digits.startsWith(QLatin1String(entry.code)))
                return QString::fromLatin1(entry.iso);
    return std::nullopt;
}

} // namespace kavelin::message
