#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

// Loose readers of values that arrive in message metadata and backend rows, where the same
// field may come as text, number or flag depending on who wrote it.
namespace jsonvalues {

// The value as text: a string as it is, a flag as "true"/"false", a number in its JSON
// spelling (so the real 1.0 stays "1.0"), other maps and lists as their JSON text, null as
// the empty text. Maps and lists nested deeper than 64 levels give "{…}" or "[…]" instead of
// text that could only be written by recursing that deep.
QString text(const Json &value);

// True only for the JSON flag false (the text "false" or the number 0 do not count).
inline bool isFalseFlag(const Json &value) { return value.is_boolean() && !value.get<bool>(); }
inline bool isTrueFlag(const Json &value) { return value.is_boolean() && value.get<bool>(); }

// A JSON whole number (integer, not real) that fits in 64 bits.
std::optional<qint64> wholeNumber(const Json &value);

// A map, or text holding one JSON object; anything else gives nothing.
std::optional<Json> objectOrObjectText(const Json &value);

} // namespace jsonvalues
