#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace kavelin::message {

// One canonical form of a customer phone and the country of a phone by its dial code. Pure
// rules: nothing here keeps state or fails. They sit below the chat records, so the records and
// the loose-value rules read rows with the same phones the screens show.

// "+" followed by the digits of the text; a masked number ("+237 6** ** 12") comes back as
// trimmed; empty text when nothing is left. A leading "00" is kept ("00237…" gives "+00237…").
QString normalizePhone(const std::optional<QString> &text);

// The two-letter hint when it is one (upper-cased), else the country of the longest dial code
// the phone's digits begin with (one leading "00" dropped first); nothing when none matches.
// Exactly two ASCII letters (a country code's shape).
bool isTwoAsciiLetters(QStringView text);

// The phone as "+" and its digits, with the dial code of the country `iso2` (two letters) when it
// was typed in its national form: "6 99 00 11 22" in CM gives "+237699001122", "06 12 34 56 78"
// in FR "+33612345678" (the trunk "0" of the countries that dial it nationally dropped). A text
// that starts with "+" or "00", or whose digits already start with the country's code and are
// long enough to hold a number after it, keeps its own code. A masked text or a country without
// a known code gives `normalizePhone` of the text.
QString phoneWithCountryCode(const QString &text, const QString &iso2);

std::optional<QString> isoFromPhone(const std::optional<QString> &phone,
                                    const std::optional<QString> &metadataIso = std::nullopt);

} // namespace kavelin::message
