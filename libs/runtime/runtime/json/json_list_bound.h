#pragma once

#include "runtime/json/json_document.h"

#include <QByteArray>
#include <cstddef>
#include <string>
#include <vector>

namespace json {

// A list of a text whose reader takes only its first items: the list at `path` (the member names
// from the root object down to it; empty: the root itself).
struct ListBound {
    std::vector<std::string> path;
    std::size_t maxItems = 0;
    // Filled by leaveItemsUnread: how many items the text's list held (0 without such a list).
    std::size_t sent = 0;

    bool cut() const { return sent > maxItems; }
};

// Removes in place the items past each bound's `maxItems` (and the comma before the first of
// them), so that a reader of the text never makes them into values; fills each bound's `sent`.
// Linear in the bytes and allocation-free but for the text's own detach. A text
// that is not of the bound's shape (no such list, unbalanced, deeper than `maxDepth`) keeps that
// list as it is: its reader then refuses or reads it.
void leaveItemsUnread(QByteArray &utf8, std::vector<ListBound> &bounds, int maxDepth = ParseLimits::kDefaultMaxDepth);

// A document read with its bounds applied, and the bounds with what the text held.
struct BoundedDocument {
    Document document;
    std::vector<ListBound> bounds;
};

} // namespace json
