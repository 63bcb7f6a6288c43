/*
 * Reads loosely typed JSON values into texts, whole numbers, dates and flags, leaving most
 * conversions to `json::lenient`. Lookups by key go through `KavelinMapView`, which asks its
 * laid-over members first, then its index if it has one, then the map itself. Short texts may come
 * from a per-thread table, so equal values can share one `QString`; that table and a constant
 * empty map are the state kept between calls.
 */
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include "runtime/json/json_key_hash.h"
#include "runtime/json/json_lenient.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <new>
#include <type_traits>

namespace kavelin::workspace_inbox {

std::optional<QString> kavelinNullableText(json::View value) {
    return json::lenient::nullableText(value);
}

std::optional<QString> kavelinNullableText(json::View value, json::TextStore *texts) {
    return texts ? json::lenient::nullableText(value, *texts) : json::lenient::nullableText(value);
}

// A miss in the shared path says only that the value does not qualify (too long, not ASCII, blanks
// around it, not a text), so the general reader still has to decide.
std::optional<QString> kavelinSharedNullableText(json::View value) {
    if (auto shared = kavelinSharedShortText(value)) return shared;
    return json::lenient::nullableText(value);
}

QString kavelinText(json::View value, const QString &fallback) {
    return json::lenient::trimmedText(value, fallback);
}

// Absent and blank candidates are passed over alike: nothing, "  ", " Ana " gives "Ana".
std::optional<QString> kavelinFirstText(std::initializer_list<std::optional<QString>> candidates) {
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> kavelinFirstText(const QList<std::optional<QString>> &candidates) {
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

// Keys are read one at a time and the search stops at the first text, so later keys cost nothing;
// `kavelinFirstText` gets its candidates already made.
std::optional<QString> kavelinFirstTextAt(const KavelinMapView &row, std::initializer_list<KavelinRowKey> keys,
                                          json::TextStore *texts) {
    for (const KavelinRowKey key : keys)
        if (auto text = kavelinNullableText(row.at(key), texts)) return text;
    return std::nullopt;
}

std::optional<QString> kavelinFirstSharedTextAt(const KavelinMapView &row, std::initializer_list<KavelinRowKey> keys) {
    for (const KavelinRowKey key : keys)
        if (auto text = kavelinSharedNullableText(row.at(key))) return text;
    return std::nullopt;
}

// A real 0 and an unreadable value look the same to the caller.
qint64 kavelinInt(json::View value) {
    return json::lenient::wholeNumberOrIntegerText(value).value_or(0);
}

std::optional<Instant> kavelinDate(json::View value) {
    // An ASCII text (every time the backend writes) is read in place, no text made for it.
    if (value.isString()) {
        const std::string_view bytes = value.text();
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return std::uint8_t(c) < 0x80; }))
            return Instant::parseIso8601Latin1(bytes, Instant::MissingOffset::local);
    }
    // Reached by non-ASCII texts, whose UTF-8 bytes would be misread as Latin-1, and by values
    // that are not strings.
    const auto text = kavelinNullableText(value);
    if (!text) return std::nullopt;
    return Instant::parseIso8601(*text, Instant::MissingOffset::local);
}

json::View kavelinAsMap(json::View value) {
    // Static because the returned view refers to it after the call ends.
    static const Json empty = Json::object();
    return value.isObject() ? value : json::View(empty);
}

std::optional<QString> kavelinSharedShortText(json::View value, int max) {
    // `kLongest` binds whatever `max` says: with the default of 64, a text of 49 bytes still gives
    // nothing.
    constexpr std::size_t kLongest = 48, kTexts = 512; // a power of two
    if (!value.isString()) return std::nullopt;
    const std::string_view bytes = value.text();
    // Printable ASCII at both ends: nothing to trim; ASCII only, so bytes are UTF-16 units.
    const auto printable = [](char c) { return c > 0x20 && c < 0x7f; };
    if (bytes.empty() || bytes.size() > kLongest || qsizetype(bytes.size()) > max || !printable(bytes.front())
        || !printable(bytes.back()))
        return std::nullopt;
    for (const char c : bytes)
        if (std::uint8_t(c) >= 0x80) return std::nullopt;
    // Direct-mapped: a text whose place another took is made again, so the table stays bounded.
    struct Entry {
        // Size 0 marks an unused entry. Empty texts were refused above, so it never matches and
        // its unset bytes are never compared.
        std::uint8_t size = 0;
        char bytes[kLongest];
        QString text;
    };
    // One table per thread, so no lock is needed.
    thread_local std::vector<Entry> texts(kTexts);
    // The mask keeps the low nine bits: hashes 488 and 1000 both land in place 488, hence the full
    // comparison next.
    Entry &entry = texts[json::WordKeyHash()(bytes) & (kTexts - 1)];
    if (entry.size != bytes.size() || std::memcmp(entry.bytes, bytes.data(), bytes.size()) != 0) {
        entry.size = std::uint8_t(bytes.size());
        std::memcpy(entry.bytes, bytes.data(), bytes.size());
        entry.text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    // The copy shares the entry's buffer by Qt's implicit sharing, and stays intact when another
    // text later takes the place.
    return entry.text;
}

// Keys are kept as views, so their characters must outlive this object. Where the assert is
// compiled out, the loop's bound still protects the array, and members past the fourth are left
// out.
KavelinMapView::KavelinMapView(json::View map, std::initializer_list<Member> laidOver) : _map(map) {
    Q_ASSERT(laidOver.size() <= std::size(_laidOver));
    for (const Member &member : laidOver)
        if (_laidOverCount < int(std::size(_laidOver))) _laidOver[_laidOverCount++] = member;
}

KavelinMapView::KavelinMapView(const KavelinMemberIndex &index, std::initializer_list<Member> laidOver)
    : KavelinMapView(index.map(), laidOver) {
    _index = &index;
}

// A laid-over member hides the map's even when its value is null; of two with the same key, the
// first wins.
json::View KavelinMapView::member(std::string_view key) const {
    for (int i = 0; i < _laidOverCount; ++i)
        if (_laidOver[i].key == key) return _laidOver[i].value;
    return _index ? _index->member(key) : _map.member(key);
}

// Laid-over members are matched by name, as slots have meaning only inside an index.
json::View KavelinMapView::member(int slot, std::string_view key) const {
    for (int i = 0; i < _laidOverCount; ++i)
        if (_laidOver[i].key == key) return _laidOver[i].value;
    // A slot of -1 is a key the index does not sort: looked up as member(key) does.
    if (slot < 0) return member(key);
    return _index ? _index->member(slot, key) : _map.member(key);
}

bool kavelinFlag(json::View value) {
    return json::lenient::flagOrFlagText(value);
}

// Only null gives way: an empty text, 0 or false under `first` is returned as it is.
json::View kavelinCoalesce(json::View row, std::string_view first, std::string_view second) {
    const json::View value = row.member(first);
    return value.isNull() ? row.member(second) : value;
}

} // namespace kavelin::workspace_inbox
