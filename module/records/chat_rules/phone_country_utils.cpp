/*
 * Compares phones written differently by reducing both to bare digits first.
 */
#include "chat_rules/phone_country_utils.h"

namespace kavelin::message {

QString comparablePhoneDigits(const std::optional<QString> &text) {
    const QString normalized = normalizePhone(text);
    if (normalized.isEmpty() || normalized.contains(QLatin1Char('*'))) return {}; // no digits, or masked
    // Drops the leading "+", so "+00237612" becomes "00237612" and then "237612".
    const QString digits = normalized.mid(1);
    return digits.startsWith(QLatin1String("00")) ? digits.mid(2) : digits;
}

bool isSamePhoneNumber(const std::optional<QString> &a, const std::optional<QString> &b) {
    const QString left = comparablePhoneDigits(a);
    // The emptiness check keeps two masked or digit-less phones from counting as equal.
    return !left.isEmpty() && left == comparablePhoneDigits(b);
}

} // namespace kavelin::message
