#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The strict readers of the outbox's stored maps: a key that is absent or null gives nothing,
// a value of another kind clears `ok` (the whole record is then refused).
namespace outbox_reading {

std::optional<QString> text(const Json &map, const char *key, bool &ok);
// Any number, truncated toward zero.
std::optional<qint64> number(const Json &map, const char *key, bool &ok);

inline Json orNull(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }
inline Json orNull(const std::optional<qint64> &value) { return value ? Json(*value) : Json(); }

} // namespace outbox_reading

} // namespace kavelin::message
