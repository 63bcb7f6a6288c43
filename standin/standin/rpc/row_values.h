#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin::rows {

// A column as the text PostgREST would filter on: strings as they are, integers and booleans
// spelled out, anything else empty.
QString textOf(const Json &value);

// The trimmed text of one column; empty when the row has none.
QString columnText(const Json &row, const char *key);

// A column's own text: a string as it is, an integer spelled out; anything else empty.
QString rawText(const Json &row, const char *key);

// A flag that holds unless the row turns it off: absent, null or true.
bool activeFlag(const Json &row, const char *key);

// A flag column as Postgres reads one: a boolean, or "true", "t" or "1" in any case.
bool truthy(const Json &row, const char *key);

} // namespace standin::rows
