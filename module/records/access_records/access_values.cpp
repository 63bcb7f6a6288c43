#include "access_records/access_values.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::access {

namespace access_values {

QString text(const Json &value, const QString &fallback) {
    return json::lenient::trimmedText(value, fallback);
}

std::optional<QString> nullableText(const Json &value) {
    return json::lenient::nullableText(value);
}

bool flag(const Json &value) {
    return json::lenient::flagOrFlagText(value);
}

} // namespace access_values

} // namespace kavelin::access
