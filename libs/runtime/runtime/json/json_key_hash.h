#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// For tables looked up for every member of every row: the name's length and its first and last
// eight bytes mixed, a few cycles whatever the length (names that differ only in between cost
// their tables a probe more).
struct WordKeyHash {
    // The words the hash mixes: a name of up to 16 bytes is all in them (with its length), so
    // that a table can compare names by these words rather than byte by byte. A name shorter
    // than a word is read by loads of fixed sizes, not a copy of its length.
    struct Words {
        std::uint64_t head = 0, tail = 0;
        std::size_t size = 0;
        explicit Words(std::string_view key) : size(key.size()) {
            const char *const p = key.data();
            if (size >= 8) {
                std::memcpy(&head, p, 8);
                std::memcpy(&tail, p + size - 8, 8);
            } else if (size >= 4) {
                std::uint32_t first, last;
                std::memcpy(&first, p, 4);
                std::memcpy(&last, p + size - 4, 4);
                head = first | (std::uint64_t(last) << 32);
            } else if (size > 0) {
                head = (std::uint64_t(std::uint8_t(p[0])) << 16) | (std::uint64_t(std::uint8_t(p[size >> 1])) << 8)
                       | std::uint64_t(std::uint8_t(p[size - 1]));
            }
        }
        bool operator==(const Words &) const = default;
        std::size_t hash() const {
            std::uint64_t hash = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ size) * 0xFF51AFD7ED558CCDULL;
            return std::size_t(hash ^ (hash >> 32));
        }
    };
    std::size_t operator()(std::string_view key) const { return Words(key).hash(); }
};

} // namespace json
