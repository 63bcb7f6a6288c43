#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_member_index.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace kavelin::workspace_inbox {

// The shared reading rules of the workspace inbox records. None of them fails: a missing key,
// a wrong type or an unparsable text gives the rule's empty value. They read views: a
// document's values (an answer read in place) and ordered values (stored files) alike.

// Nothing for a missing or null value; else its text form (numbers and flags too), trimmed;
// an empty result is nothing.
std::optional<QString> kavelinNullableText(json::View value);
// The same, a text that needs no trimming made in `texts` (the page's, for a text it does not
// repeat: an id, a name, a phone); without a store, as above.
std::optional<QString> kavelinNullableText(json::View value, json::TextStore *texts);
QString kavelinText(json::View value, const QString &fallback = QString());
// The first candidate not empty after trimming, trimmed.
std::optional<QString> kavelinFirstText(std::initializer_list<std::optional<QString>> candidates);
std::optional<QString> kavelinFirstText(const QList<std::optional<QString>> &candidates);
// The same over the nullable texts of `row`'s keys, in order.
// A JSON integer unchanged; else the text form parsed as an integer (blanks around ignored);
// 0 otherwise, so 3.5, 7.0 and "3.0" all give 0.
qint64 kavelinInt(json::View value);
// ISO-8601 date and time; an offset or "Z" is honoured, a time without one is local.
std::optional<Instant> kavelinDate(json::View value);
// The value itself when it is a map; the empty map for anything else. Readers read rows in
// place: how deep a row may nest is the JSON reader's bound, not theirs.
json::View kavelinAsMap(json::View value);
// A short text that reads as itself trimmed (a status, a kind, a page's conversation id), made
// once per thread and shared by every record that holds it; nothing for any other value (a text
// longer than `max` units included), which its reader then reads as it always does.
std::optional<QString> kavelinSharedShortText(json::View value, int max = 64);
// kavelinNullableText(), a short text shared as kavelinSharedShortText shares it: for the texts
// many rows of a page repeat (a sender, an agent's id, a line's code).
std::optional<QString> kavelinSharedNullableText(json::View value);

// A map read in place, with up to four members laid over it (a flat conversation row read as
// its contact): the readers look members up through it, so that no row is copied.
class KavelinMapView {
public:
    struct Member {
        std::string_view key;
        json::View value;
    };

    KavelinMapView(json::View map) : _map(map) {} // NOLINT: a map is a view of itself
    KavelinMapView(const Json &map) : _map(map) {} // NOLINT: as is an ordered one
    KavelinMapView(json::View map, std::initializer_list<Member> laidOver);
    // The indexed map (which must outlive the view), with the same members laid over.
    explicit KavelinMapView(const KavelinMemberIndex &index, std::initializer_list<Member> laidOver = {});

    // The member laid over `key`, else the map's (absent when not there or no map).
    json::View member(std::string_view key) const;
    // The same, `key`'s slot in an index being `slot`.
    json::View member(int slot, std::string_view key) const;
    json::View at(KavelinRowKey key) const { return member(key.slot, key.name); }
    // The map read; when nothing is laid over it nor indexed, member() answers as its own look-up.
    json::View map() const { return _map; }
    bool readsAsItsMap() const { return !_index && _laidOverCount == 0; }
    // Whether one of `keys` is laid over the map.
    template<std::size_t N>
    bool laysOverAnyOf(const std::string_view (&keys)[N]) const {
        for (int i = 0; i < _laidOverCount; ++i)
            for (const std::string_view key : keys)
                if (_laidOver[i].key == key) return true;
        return false;
    }

private:
    json::View _map;
    const KavelinMemberIndex *_index = nullptr;
    Member _laidOver[4];
    int _laidOverCount = 0;
};

// The members of `map` under `keys`, each found once (absent when not there): a map read as it
// is walked once (a repeated key answers its last value, as its look-up does), an indexed or
// laid-over one asked key by key.
template<std::size_t N>
void kavelinFindMembers(const KavelinMapView &map, const std::string_view (&keys)[N], json::View (&found)[N]) {
    static constexpr std::array<int, N> noSlots = [] {
        std::array<int, N> keySlots{};
        keySlots.fill(-1);
        return keySlots;
    }();
    kavelinFindMembers(map, keys, noSlots, found);
}

// The same, the keys' slots in an index given (made when compiling: member_index_detail::rowKeySlots).
template<std::size_t N>
void kavelinFindMembers(const KavelinMapView &map, const std::string_view (&keys)[N], const std::array<int, N> &keySlots,
                        json::View (&found)[N]) {
    if (!map.readsAsItsMap()) {
        for (std::size_t key = 0; key < N; ++key) found[key] = map.member(keySlots[key], keys[key]);
        return;
    }
    for (const json::View::Member member : map.map().members())
        for (std::size_t key = 0; key < N; ++key)
            if (member.key == keys[key]) {
                found[key] = member.value;
                break;
            }
}

// The first of `row`'s keys whose nullable text is not empty, that text (made in `texts`, when
// given, as kavelinNullableText makes it); a key's slot in an index is found when compiling.
std::optional<QString> kavelinFirstTextAt(const KavelinMapView &row, std::initializer_list<KavelinRowKey> keys,
                                          json::TextStore *texts = nullptr);
// The same, each text read as kavelinSharedNullableText reads it (the short texts many rows
// repeat: a kind, a status, an agent's id).
std::optional<QString> kavelinFirstSharedTextAt(const KavelinMapView &row, std::initializer_list<KavelinRowKey> keys);
// The flag true, or a text form "true", "t" or "1" (trimmed, any case).
bool kavelinFlag(json::View value);
// `row[first]` unless it is missing or null, then `row[second]` (the "a ?? b" rule).
json::View kavelinCoalesce(json::View row, std::string_view first, std::string_view second);

} // namespace kavelin::workspace_inbox
