#pragma once

#include "runtime/json/json.h"

namespace standin {

// A stored row has every column of its table, a missing value being null: a column "has a
// value" when it is not null.
inline bool hasValue(const Json &row, const char *column) {
    return row.is_object() && !json::member(row, column).is_null();
}

} // namespace standin
