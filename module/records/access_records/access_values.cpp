#include "access_records/access_values.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::access {

namespace access_values {

QString text(json::View value, const QString &fallback) {
    return json::lenient::trimmedText(value, fallback);
}

std::optional<QString> nullableText(json::View value) {
    return json::lenient::nullableText(value);
}

bool flag(json::View value) {
    return json::lenient::flagOrFlagText(value);
}

} // namespace access_values

} // namespace kavelin::access
