#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// One canonical form of a customer phone and the country of a phone by its dial code. Pure
// rules: nothing here keeps state or fails.

// "+" followed by the digits of the text; a masked number ("+237 6** ** 12") comes back as
// trimmed; empty text when nothing is left. A leading "00" is kept ("00237…" gives "+00237…").
QString normalizePhone(const std::optional<QString> &text);

// The two-letter hint when it is one (upper-cased), else the country of the longest dial code
// the phone's digits begin with (one leading "00" dropped first); nothing when none matches.
std::optional<QString> isoFromPhone(const std::optional<QString> &phone,
                                    const std::optional<QString> &metadataIso = std::nullopt);

// The digits by which two phones are compared: those of `normalizePhone` without one leading
// "00", so "00237…" and "+237…" are the same number. Empty for a masked or digit-less text.
QString comparablePhoneDigits(const std::optional<QString> &text);

// Whether two phones are the same number (both must have digits); used to keep the business's
// own number from being taken for the customer's.
bool isSamePhoneNumber(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace kavelin::message
