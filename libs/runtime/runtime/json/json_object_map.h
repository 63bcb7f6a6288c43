#pragma once

#include "runtime/json/json_fwd.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace json {

namespace object_map_detail {

// The index hashes keys with SipHash-1-3 under a key drawn once per process, so that a server
// cannot pick member names that all land in one slot and make the look-up linear again.
struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};
const HashKey &processHashKey();

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline std::uint32_t keyHash(std::string_view text) {
    const HashKey &key = processHashKey();
    std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const char *data = text.data();
    const std::size_t length = text.size();
    const std::size_t whole = length & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, data + i, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(length) << 56;
    for (std::size_t i = whole; i < length; ++i) last |= std::uint64_t(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    const std::uint64_t h = v0 ^ v1 ^ v2 ^ v3;
    return std::uint32_t(h ^ (h >> 32));
}

template<class K>
concept KeyLike = std::is_convertible_v<const K &, std::string_view>;

} // namespace object_map_detail

// The object type behind `Json`: the members in the order they came in (as nlohmann's
// ordered_map, which it replaces), plus an open-addressing index of the positions once there
// are kIndexedFrom members, so that finding or adding a member costs the same for 10 members
// or a million. Every change goes through the members below so that the index stays true.
template<class Key, class T, class IgnoredLess, class Allocator>
class ObjectMap : private std::vector<std::pair<const Key, T>, Allocator> {
    using Container = std::vector<std::pair<const Key, T>, Allocator>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = typename Container::value_type;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using allocator_type = typename Container::allocator_type;
    using reference = typename Container::reference;
    using const_reference = typename Container::const_reference;
    using pointer = typename Container::pointer;
    using const_pointer = typename Container::const_pointer;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using reverse_iterator = typename Container::reverse_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;
    using key_compare = std::equal_to<>;

    // Below this many members a scan of the (contiguous) keys is as fast as hashing.
    static constexpr size_type kIndexedFrom = 32;

    ObjectMap() noexcept(noexcept(Container())) = default;
    explicit ObjectMap(const Allocator &alloc) noexcept(noexcept(Container(alloc))) : Container(alloc) {}
    template<class It>
    ObjectMap(It first, It last, const Allocator &alloc = Allocator()) : Container(alloc) {
        insert(first, last);
    }
    ObjectMap(std::initializer_list<value_type> init, const Allocator &alloc = Allocator()) : Container(alloc) {
        reserve(init.size());
        insert(init.begin(), init.end());
    }
    ObjectMap(const ObjectMap &) = default;
    ObjectMap(ObjectMap &&) noexcept = default;
    ObjectMap &operator=(const ObjectMap &) = default;
    ObjectMap &operator=(ObjectMap &&) noexcept = default;
    ~ObjectMap() = default;

    using Container::back;
    using Container::begin;
    using Container::capacity;
    using Container::cbegin;
    using Container::cend;
    using Container::crbegin;
    using Container::crend;
    using Container::empty;
    using Container::end;
    using Container::front;
    using Container::get_allocator;
    using Container::max_size;
    using Container::rbegin;
    using Container::rend;
    using Container::size;

    // Room for `count` members, the index's included, so that filling it moves nothing.
    void reserve(size_type count) {
        Container::reserve(count);
        if (count >= kIndexedFrom && _slots.size() < slotsFor(count)) reindex(count);
    }
    void shrink_to_fit() { Container::shrink_to_fit(); }
    void clear() noexcept {
        Container::clear();
        _slots.clear();
    }
    void swap(ObjectMap &other) noexcept {
        Container::swap(other);
        _slots.swap(other._slots);
    }

    template<object_map_detail::KeyLike K>
    iterator find(const K &key) {
        const size_type at = locate(std::string_view(key)).position;
        return at == npos ? end() : begin() + difference_type(at);
    }
    template<object_map_detail::KeyLike K>
    const_iterator find(const K &key) const {
        const size_type at = locate(std::string_view(key)).position;
        return at == npos ? end() : begin() + difference_type(at);
    }
    template<object_map_detail::KeyLike K>
    size_type count(const K &key) const {
        return locate(std::string_view(key)).position == npos ? 0 : 1;
    }
    template<object_map_detail::KeyLike K>
    bool contains(const K &key) const {
        return count(key) != 0;
    }

    template<object_map_detail::KeyLike K>
    T &at(const K &key) {
        const size_type found = locate(std::string_view(key)).position;
        if (found == npos) throw std::out_of_range("key not found");
        return Container::operator[](found).second;
    }
    template<object_map_detail::KeyLike K>
    const T &at(const K &key) const {
        const size_type found = locate(std::string_view(key)).position;
        if (found == npos) throw std::out_of_range("key not found");
        return Container::operator[](found).second;
    }

    template<object_map_detail::KeyLike K>
    T &operator[](K &&key) {
        return emplace(std::forward<K>(key)).first->second;
    }
    template<object_map_detail::KeyLike K>
    const T &operator[](const K &key) const {
        return at(key);
    }

    // The member `key` made from `args` when it is absent; the present one untouched otherwise.
    template<object_map_detail::KeyLike K, class... Args>
    std::pair<iterator, bool> emplace(K &&key, Args &&...args) {
        const Located found = locate(std::string_view(key));
        if (found.position != npos) return {begin() + difference_type(found.position), false};
        Container::emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
        noteAppended(found.hash);
        return {std::prev(end()), true};
    }

    // The member `key` set to `value`, added at the end when absent: a repeated key keeps the
    // place of its first appearance and takes the last value, as a parser of text needs.
    template<object_map_detail::KeyLike K>
    T &insert_or_assign(K &&key, T &&value) {
        const Located found = locate(std::string_view(key));
        if (found.position != npos) {
            T &present = Container::operator[](found.position).second;
            present = std::move(value);
            return present;
        }
        Container::emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                std::forward_as_tuple(std::move(value)));
        noteAppended(found.hash);
        return Container::back().second;
    }

    std::pair<iterator, bool> insert(value_type &&value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type &value) { return emplace(value.first, value.second); }
    iterator insert(const_iterator /*hint*/, const value_type &value) { return insert(value).first; }
    template<class It, class = std::enable_if_t<std::is_convertible_v<typename std::iterator_traits<It>::iterator_category,
                                                                      std::input_iterator_tag>>>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace(first->first, first->second);
    }

    template<object_map_detail::KeyLike K>
    size_type erase(const K &key) {
        const size_type found = locate(std::string_view(key)).position;
        if (found == npos) return 0;
        erase(begin() + difference_type(found));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        const difference_type removed = std::distance(first, last);
        const difference_type offset = std::distance(begin(), first);
        // The keys are const: the members after the gap are rebuilt in place, as ordered_map does.
        for (auto it = first; std::next(it, removed) != end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        Container::resize(size() - size_type(removed));
        reindex();
        return begin() + offset;
    }

    friend bool operator==(const ObjectMap &a, const ObjectMap &b) {
        return static_cast<const Container &>(a) == static_cast<const Container &>(b);
    }
    friend auto operator<=>(const ObjectMap &a, const ObjectMap &b) {
        return static_cast<const Container &>(a) <=> static_cast<const Container &>(b);
    }

private:
    static constexpr size_type npos = size_type(-1);
    static constexpr std::uint64_t kEmpty = 0;

    struct Located {
        size_type position;
        std::uint32_t hash; // meaningful only while indexed
    };

    // A slot holds the key's hash in its high half and its position + 1 in its low half.
    static std::uint64_t slotOf(std::uint32_t hash, size_type position) {
        return (std::uint64_t(hash) << 32) | std::uint64_t(position + 1);
    }

    Located locate(std::string_view key) const {
        if (_slots.empty()) {
            const size_type n = size();
            const value_type *members = Container::data();
            for (size_type i = 0; i < n; ++i)
                if (std::string_view(members[i].first) == key) return {i, 0};
            return {npos, 0};
        }
        const std::uint32_t hash = object_map_detail::keyHash(key);
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = _slots[i];
            if (slot == kEmpty) return {npos, hash};
            if (std::uint32_t(slot >> 32) != hash) continue;
            const size_type position = size_type(std::uint32_t(slot)) - 1;
            if (std::string_view(Container::operator[](position).first) == key) return {position, hash};
        }
    }

    void placeSlot(std::uint64_t slot) {
        const std::size_t mask = _slots.size() - 1;
        std::size_t i = std::uint32_t(slot >> 32) & mask;
        while (_slots[i] != kEmpty) i = (i + 1) & mask;
        _slots[i] = slot;
    }

    // After one member was appended at the end; `hash` is its key's when the index was on.
    void noteAppended(std::uint32_t hash) {
        const size_type n = size();
        if (_slots.empty()) {
            if (n >= kIndexedFrom) reindex();
            return;
        }
        if (n * 2 > _slots.size()) {
            // Twice the slots, filled from the hashes the old ones hold: no key is hashed again.
            std::vector<std::uint64_t> old(_slots.size() * 2, kEmpty);
            old.swap(_slots);
            for (const std::uint64_t slot : old)
                if (slot != kEmpty) placeSlot(slot);
        }
        placeSlot(slotOf(hash, n - 1));
    }

    static std::size_t slotsFor(size_type members) {
        std::size_t room = 32;
        while (room < members * 2) room *= 2;
        return room;
    }

    // The index rebuilt for the members there are, with room for `room` of them.
    void reindex(size_type room = 0) {
        const size_type n = size();
        if (n < kIndexedFrom && room < kIndexedFrom) {
            _slots.clear();
            _slots.shrink_to_fit();
            return;
        }
        _slots.assign(slotsFor(std::max(n, room)), kEmpty);
        const value_type *members = Container::data();
        for (size_type i = 0; i < n; ++i) placeSlot(slotOf(object_map_detail::keyHash(members[i].first), i));
    }

    std::vector<std::uint64_t> _slots;
};

} // namespace json
