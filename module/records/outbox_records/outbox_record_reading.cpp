/*
 * Reads optional texts and whole numbers from a stored map, reporting a value of the wrong kind
 * through a flag the caller shares between calls.
 */
#include "outbox_records/outbox_record_reading.h"

#include <cmath>
#include <limits>

namespace kavelin::message {

namespace outbox_reading {

std::optional<QString> text(const Json &map, const char *key, bool &ok) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) {
        ok = false;
        return std::nullopt;
    }
    return json::string(value);
}

std::optional<qint64> number(const Json &map, const char *key, bool &ok) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return std::nullopt;
    // Tested before the signed case, which also accepts unsigned values: one above the signed
    // maximum must be refused, not wrapped to a negative.
    if (value.is_number_unsigned()) {
        const quint64 unsignedValue = value.get<quint64>();
        if (unsignedValue <= quint64(std::numeric_limits<qint64>::max())) return qint64(unsignedValue);
    } else if (value.is_number_integer()) {
        return value.get<qint64>();
    } else if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // The bound lies just under 2^63, so the cast stays in range; 2.9 gives 2 and -2.9 gives
        // -2.
        if (std::isfinite(truncated) && std::abs(truncated) < 9.2e18) return qint64(truncated);
    }
    ok = false;
    return std::nullopt;
}

} // namespace outbox_reading

} // namespace kavelin::message
