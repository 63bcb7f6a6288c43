/*
 * Gives the access readers one place to turn loosely typed JSON values into text and flags, by
 * passing each value to the lenient JSON helpers.
 */
#include "access/access_values.h"

#include "runtime/json/json_lenient.h"

namespace accessvalues {

QString text(const Json &value, const QString &fallback) {
    return json::lenient::trimmedText(value, fallback);
}

std::optional<QString> nullableText(const Json &value) {
    return json::lenient::nullableText(value);
}

bool flag(const Json &value) {
    return json::lenient::flagOrFlagText(value);
}

} // namespace accessvalues
