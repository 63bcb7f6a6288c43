/*
 * Works out which country a conversation belongs to from a detected code and a phone number, both
 * of which may be missing or malformed. Inputs are first reduced to plain digits or a strict
 * two-letter code, so the later comparisons need no further cleaning. The resolver then goes from
 * the strongest evidence to the weakest and returns at the first answer.
 */
#include "offers/ombrevo_conversation_country.h"

#include "chat_values/phone_country_rules.h"

namespace kavelin::ombrevo {

QString ombrevoDigits(const std::optional<QString> &text) {
    QString digits;
    if (!text) return digits;
    for (const QChar c : *text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits;
}

std::optional<QString> ombrevoIso(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString code = value->trimmed().toUpper();
    if (code.size() != 2) return std::nullopt;
    for (const QChar c : code)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return std::nullopt;
    return code;
}

QString OmbrevoConversationCountry::resolve(const QList<galbern::GalbernCountry> &countries, bool fallbackToCameroon) const {
    QList<galbern::GalbernCountry> active;
    for (const galbern::GalbernCountry &country : countries)
        if (country.isActive) active.append(country);
    const std::optional<QString> hint = ombrevoIso(detectedIso2);
    QString digits;
    // The raw phone is read only when the normalised one is missing or blank.
    for (const std::optional<QString> &candidate : {normalizedPhone, phone})
        if (candidate && !candidate->trimmed().isEmpty()) {
            digits = ombrevoDigits(candidate);
            break;
        }
    // An international 00 prefix would hide the dial code: "00237..." becomes "237...".
    if (digits.startsWith(QLatin1String("00"))) digits.remove(0, 2);
    QList<galbern::GalbernCountry> matches;
    qsizetype best = 0;
    for (const galbern::GalbernCountry &country : active) {
        const QString code = ombrevoDigits(country.phoneCode);
        if (code.isEmpty() || digits.isEmpty() || !digits.startsWith(code)) continue;
        // The longest code wins whatever the list order: for digits "1242..." a match on "1" is
        // replaced by one on "1242", while countries with equally long codes are collected
        // together.
        if (code.size() > best) {
            best = code.size();
            matches = {country};
        } else if (code.size() == best) {
            matches.append(country);
        }
    }
    const auto isActiveIso = [&active](const std::optional<QString> &iso) {
        // Without this return an absent code would equal the empty result of a malformed iso2, and
        // the caller would dereference nothing.
        if (!iso) return false;
        for (const galbern::GalbernCountry &country : active)
            if (ombrevoIso(country.iso2) == iso) return true;
        return false;
    };
    // The hint settles a shared dial code: with US and CA both matching "1", a hint of CA gives
    // CA.
    if (hint)
        for (const galbern::GalbernCountry &match : matches)
            if (ombrevoIso(match.iso2) == hint) return *hint;
    // Reached only when the hint names none of the matches, so a single dial-code match outranks a
    // differing hint.
    if (matches.size() == 1) return matches.first().iso2.toUpper();
    if (isActiveIso(hint)) return *hint;
    if (!fallbackToCameroon && matches.size() > 1) return {};
    if (!digits.isEmpty()) {
        const std::optional<QString> looked = ombrevoIso(message::isoFromPhone(QStringLiteral("+") + digits));
        if (isActiveIso(looked)) return *looked;
    }
    return fallbackToCameroon ? QStringLiteral("CM") : QString();
}

} // namespace kavelin::ombrevo
