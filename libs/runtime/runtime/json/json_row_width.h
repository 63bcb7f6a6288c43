#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <cstddef>

namespace json {

// The most members one row of a table's answer holds: the root object's, or the most of those of
// the objects the root list holds. One linear pass without allocating, which stops as soon as a
// row passes `limit` (then answers limit + 1); what a row's members hold is skipped, not counted.
// A text of another shape, or one that ends early, answers what it counted so far: its reader
// refuses or reads it.
std::size_t widestRow(const QByteArray &utf8, std::size_t limit, int maxDepth = ParseLimits::kDefaultMaxDepth);

} // namespace json
