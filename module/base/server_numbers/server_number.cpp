/*
 * Turns numbers from outside into bounded integers or amounts, with nothing as the refusal. JSON
 * integers share one range check, whose result the int form narrows afterwards. Doubles are tested
 * for finiteness and size first, because converting an oversized double to an integer is
 * undefined.
 */
#include "server_numbers/server_number.h"

#include "runtime/json/json_lenient.h"

#include <cmath>

namespace kavelin::utils {

std::optional<qint64> checkedInteger(json::View value, qint64 minimum, qint64 maximum) {
    const std::optional<qint64> number = json::lenient::truncatedNumber(value);
    if (!number || *number < minimum || *number > maximum) return std::nullopt;
    return number;
}

std::optional<int> checkedInt(json::View value, int minimum, int maximum) {
    const std::optional<qint64> number = checkedInteger(value, minimum, maximum);
    // Both bounds are ints, so the cast loses nothing.
    return number ? std::optional<int>(int(*number)) : std::nullopt;
}

std::optional<qint64> checkedIntegerOfReal(double value, qint64 minimum, qint64 maximum) {
    if (!std::isfinite(value)) return std::nullopt;
    // The range applies after truncation: with a minimum of 0, -0.5 becomes 0 and is accepted.
    const double whole = std::trunc(value);
    // Past this bound (just below 2^63) a double has no 64-bit integer to convert to.
    if (std::abs(whole) >= 9.2e18) return std::nullopt;
    const qint64 number = qint64(whole);
    if (number < minimum || number > maximum) return std::nullopt;
    return number;
}

bool isPossibleAmount(double fcfa) { return std::isfinite(fcfa) && fcfa >= 0 && fcfa <= kMaxAmountFcfa; }

std::optional<double> checkedAmount(json::View value) {
    if (!value.isNumber()) return std::nullopt;
    const double fcfa = value.number();
    return isPossibleAmount(fcfa) ? std::optional<double>(fcfa) : std::nullopt;
}

} // namespace kavelin::utils
