#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace json {

// FNV-1a for the short member names of a row: std::hash's byte hash costs more than the look-up
// itself in the small tables that recognise a row's columns.
struct ShortKeyHash {
    std::size_t operator()(std::string_view key) const {
        std::uint32_t hash = 2166136261u;
        for (const char c : key) hash = (hash ^ std::uint8_t(c)) * 16777619u;
        return hash;
    }
};

} // namespace json
