#pragma once

#include "runtime/json/json_document.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace kavelin::workspace_inbox {

namespace member_index_detail {

// Every key the list's row readers ask of a row map (the conversation, its contact, the
// identity hints, the hidden-row test): a row's members are sorted into these slots in one walk.
// Any other key is looked up in the map itself.
inline constexpr std::string_view kRowKeys[] = {
    // how a row nests
    "conversation", "contact", "connection", "row", "payload", "metadata", "last_message", "last_message_metadata",
    // the conversation
    "workspace_id", "kavelin_workspace_id", "confidential_client_workspace_id", "id", "conv_id", "conversation_id", "kind",
    "conversation_kind", "channel", "conversation_status", "status", "display_name", "title", "external_contact_id",
    "last_message_preview", "last_text", "last_message_at", "last_created_at", "conversation_updated_at", "updated_at",
    "unread_count", "labels", "sender_display_name", "sender_display_number", "whatsapp_connection_id",
    "sender_profile_code", "sender_phone_number_id", "sender_waba_id", "first_message_at", "last_message_type", "last_type",
    "last_message_from_customer", "contact_age_label", "assigned_at", "requester_agent_id", "requester_member_id",
    "is_assigned_to_me", "is_archived", "is_blacklisted", "is_blocked", "blocked_reason", "last_delivery_message_id",
    "last_message_id", "last_delivery_status",
    // its assignment
    "assigned_profile_id", "assigned_agent_id", "agent_id", "assigned_to_member_id", "assigned_to_uuid", "assigned_to",
    "assigned_display_name", "assistant_name", "assigned_to_name", "assigned_badge_text", "badge_text",
    "assigned_color_hex", "color_hex",
    // the identity hints
    "preferred_display_name", "workspace_display_name", "unknown_contact_display_name", "whatsapp_profile_name",
    "raw_whatsapp_display_name", "computed_display_name", "synchronized_display_name", "synced_contact_name",
    "contact_display_name", "synchronized_contact_name", "member_display_name", "is_member_resolved", "profile_kind",
    "linked_member_id",
    // the contact
    "provider", "phone_e164", "avatar_url", "country_iso", "countryIso", "iso_country_code", "country", "phone",
    "external_id",
    // what may hide a row
    "visibility_status", "last_message_visibility_status", "confidential_client_message_hidden", "source_kind",
    "message_origin", "automation_kind", "source_module", "kavelin_visibility_mode", "kavelin_delivery_scope"};
inline constexpr int kRowKeyCount = int(std::size(kRowKeys));
static_assert(kRowKeyCount <= 128, "a row's slots are marked in two words");

// A member name's hash: its length, first and last eight bytes (the bytes loaded one by one, so
// that the table below is made when compiling; the compiler loads each eight as one word).
constexpr std::uint64_t eightBytes(const char *at, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t(std::uint8_t(at[i])) << (8 * i);
    return word;
}

// A key's length and its first and last eight bytes (zeros past a shorter key's end): a key of up
// to sixteen bytes is told apart by these alone.
struct KeyWords {
    std::uint64_t head = 0, tail = 0;
    std::size_t size = 0;
};

constexpr KeyWords keyWords(std::string_view key) {
    const std::size_t n = key.size();
    return {eightBytes(key.data(), n < 8 ? n : 8), n >= 8 ? eightBytes(key.data() + n - 8, 8) : 0, n};
}

constexpr std::uint32_t keyHash(const KeyWords &key) {
    std::uint64_t h = (key.head ^ std::uint64_t(key.size)) * 0x9E3779B97F4A7C15ull;
    h ^= (key.tail + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
    return std::uint32_t(h >> 32);
}

inline constexpr std::uint32_t kTableSize = 512; // a power of two, under a fifth full

// Open addressing: 0 empty, else the key's index + 1.
constexpr std::array<std::uint8_t, kTableSize> makeTable() {
    std::array<std::uint8_t, kTableSize> table{};
    for (int key = 0; key < kRowKeyCount; ++key)
        for (std::uint32_t at = keyHash(keyWords(kRowKeys[key])) & (kTableSize - 1);; at = (at + 1) & (kTableSize - 1))
            if (table[at] == 0) {
                table[at] = std::uint8_t(key + 1);
                break;
            }
    return table;
}
inline constexpr std::array<std::uint8_t, kTableSize> kTable = makeTable();

constexpr std::array<KeyWords, kRowKeyCount> makeWords() {
    std::array<KeyWords, kRowKeyCount> words{};
    for (int key = 0; key < kRowKeyCount; ++key) words[key] = keyWords(kRowKeys[key]);
    return words;
}
inline constexpr std::array<KeyWords, kRowKeyCount> kWords = makeWords();

// The slot of `key`, or -1 when no row reader asks for it. The members of every row are sorted
// with it: a candidate is compared by its words, its middle bytes only past sixteen.
constexpr int rowKeySlot(std::string_view key) {
    const KeyWords words = keyWords(key);
    for (std::uint32_t at = keyHash(words) & (kTableSize - 1);; at = (at + 1) & (kTableSize - 1)) {
        const std::uint8_t entry = kTable[at];
        if (entry == 0) return -1;
        const KeyWords &candidate = kWords[entry - 1];
        if (candidate.size == words.size && candidate.head == words.head && candidate.tail == words.tail
            && (words.size <= 16 || kRowKeys[entry - 1].substr(8, words.size - 16) == key.substr(8, words.size - 16)))
            return entry - 1;
    }
}

// The slots of `keys` (-1 for a key without one), for a reader that asks the same keys of every
// row: made when compiling.
template<std::size_t N>
constexpr std::array<int, N> rowKeySlots(const std::string_view (&keys)[N]) {
    std::array<int, N> keySlots{};
    for (std::size_t key = 0; key < N; ++key) keySlots[key] = rowKeySlot(keys[key]);
    return keySlots;
}

constexpr bool everyKeyOnce() {
    for (int a = 0; a < kRowKeyCount; ++a)
        for (int b = a + 1; b < kRowKeyCount; ++b)
            if (kRowKeys[a] == kRowKeys[b]) return false;
    for (int key = 0; key < kRowKeyCount; ++key)
        if (rowKeySlot(kRowKeys[key]) != key) return false;
    return true;
}
static_assert(everyKeyOnce());

} // namespace member_index_detail

// A key written in the code, its slot found when compiling: `index.at("display_name")`.
struct KavelinRowKey {
    consteval KavelinRowKey(const char *key) // NOLINT(google-explicit-constructor): written as the key
        : name(key), slot(member_index_detail::rowKeySlot(name)) {}
    std::string_view name;
    int slot;
};

// The members of one map sorted into slots in one walk over them, for the readers that ask a
// row for many keys, most of them absent (the conversation, its contact and hints, the hidden-row
// test): a key they ask is then read from its slot, never looked for again. A repeated key
// answers its last value, as the map's own look-up does; a key no row reader asks for is looked
// up in the map.
class KavelinMemberIndex {
public:
    // Which slots some keys have: whether a row holds any of them is then read off its marks.
    struct KeySet {
        std::uint64_t bits[2] = {0, 0};
        bool complete = true; // false when a key has no slot (the set then cannot answer)
    };
    static KeySet keySet(std::span<const std::string_view> keys);

    explicit KavelinMemberIndex(json::View map);
    KavelinMemberIndex(const KavelinMemberIndex &) = delete;
    KavelinMemberIndex &operator=(const KavelinMemberIndex &) = delete;

    json::View map() const { return _map; }
    json::View member(std::string_view key) const {
        const int slot = member_index_detail::rowKeySlot(key);
        if (slot < 0) return _map.member(key);
        return holds(slot) ? valueAt(slot) : json::View();
    }
    // The member under `key`, whose slot (from rowKeySlot) is `slot`.
    json::View member(int slot, std::string_view key) const {
        if (slot < 0) return _map.member(key);
        return holds(slot) ? valueAt(slot) : json::View();
    }
    json::View at(KavelinRowKey key) const { return member(key.slot, key.name); }
    // Whether the map holds a member under any of `keys`; true when the set cannot answer.
    bool holdsAnyOf(const KeySet &keys) const {
        return !keys.complete || (keys.bits[0] & _held[0]) != 0 || (keys.bits[1] & _held[1]) != 0;
    }

private:
    bool holds(int slot) const { return (_held[slot >> 6] >> (slot & 63)) & 1; }
    json::View valueAt(int slot) const { return reinterpret_cast<const json::View *>(_values)[slot]; }

    json::View _map;
    std::uint64_t _held[2] = {0, 0};
    // Raw room for the values: only the slots a row holds are ever written or read (a view is
    // trivially destructible), so an index costs no clearing beyond its two marks.
    alignas(json::View) unsigned char _values[sizeof(json::View) * member_index_detail::kRowKeyCount];
};

static_assert(std::is_trivially_destructible_v<json::View> && std::is_trivially_copyable_v<json::View>);

} // namespace kavelin::workspace_inbox
