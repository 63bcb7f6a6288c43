#pragma once

#include "runtime/json/json_key_hash.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace json {

// A fixed set of member names, each with a small value, looked up by a row reader for every
// member of every row: open addressing in a power-of-two table under a quarter full, so that a
// name that is not there (most of them) costs one hash and one probe or two. The names must
// outlive the table (string literals).
class KeyTable {
public:
    static constexpr std::int32_t kAbsent = -1;

    // Room for `capacity` names.
    explicit KeyTable(std::size_t capacity) {
        std::size_t size = 16;
        while (size < capacity * 4) size *= 2;
        _slots.resize(size);
        _mask = size - 1;
    }
    KeyTable(std::initializer_list<std::pair<std::string_view, std::int32_t>> entries) : KeyTable(entries.size()) {
        for (const auto &[key, value] : entries) set(key, value);
    }
    // Adds or replaces `key` (within the capacity).
    void set(std::string_view key, std::int32_t value) {
        const WordKeyHash::Words words(key);
        std::size_t at = words.hash() & _mask;
        while (_slots[at].data && !_slots[at].holds(words, key.data())) at = (at + 1) & _mask;
        _slots[at] = {words.head, words.tail, key.data() ? key.data() : "", std::uint32_t(words.size), value};
    }
    std::int32_t find(std::string_view key) const {
        const WordKeyHash::Words words(key);
        std::size_t at = words.hash() & _mask;
        while (_slots[at].data) {
            if (_slots[at].holds(words, key.data())) return _slots[at].value;
            at = (at + 1) & _mask;
        }
        return kAbsent;
    }

private:
    struct Slot {
        std::uint64_t head = 0, tail = 0;
        const char *data = nullptr; // null: the slot is free
        std::uint32_t size = 0;
        std::int32_t value = kAbsent;
        // Compared by the words the hash read; a name longer than 16 bytes by its middle too.
        bool holds(const WordKeyHash::Words &words, const char *bytes) const {
            return head == words.head && tail == words.tail && size == words.size
                   && (size <= 16 || std::memcmp(data + 8, bytes + 8, size - 16) == 0);
        }
    };
    std::vector<Slot> _slots;
    std::size_t _mask = 0;
};

} // namespace json
