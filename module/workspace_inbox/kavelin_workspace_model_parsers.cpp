/*
 * Reads loosely typed JSON rows into Qt values, handing the conversion rules to the lenient JSON
 * helpers and adding what happens when nothing usable is found. A row can be wrapped in a map view
 * that lays extra members over it, and key lookups through that view see the laid-over values
 * first.
 */
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::workspace_inbox {

std::optional<QString> kavelinNullableText(json::View value) {
    return json::lenient::nullableText(value);
}

QString kavelinText(json::View value, const QString &fallback) {
    return json::lenient::trimmedText(value, fallback);
}

std::optional<QString> kavelinFirstText(std::initializer_list<std::optional<QString>> candidates) {
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

// Same rule as the initializer-list overload, for candidates gathered at run time: blank text
// counts as missing, so "  " then " Awa " gives "Awa".
std::optional<QString> kavelinFirstText(const QList<std::optional<QString>> &candidates) {
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> kavelinFirstTextOf(const KavelinMapView &row, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys)
        if (auto text = kavelinNullableText(row.member(key))) return text;
    return std::nullopt;
}

// Unreadable input and a real 0 both come back as 0, so callers cannot tell them apart.
qint64 kavelinInt(json::View value) {
    return json::lenient::wholeNumberOrIntegerText(value).value_or(0);
}

std::optional<Instant> kavelinDate(json::View value) {
    const auto text = kavelinNullableText(value);
    if (!text) return std::nullopt;
    return Instant::parseIso8601(*text, Instant::MissingOffset::local);
}

json::View kavelinAsMap(json::View value) {
    // Static because the returned view refers to this object after the function has ended.
    static const Json empty = Json::object();
    return value.isObject() ? value : json::View(empty);
}

KavelinMapView::KavelinMapView(json::View map, std::initializer_list<Member> laidOver) : _map(map) {
    Q_ASSERT(laidOver.size() <= std::size(_laidOver));
    for (const Member &member : laidOver)
        if (_laidOverCount < int(std::size(_laidOver))) _laidOver[_laidOverCount++] = member;
}

json::View KavelinMapView::member(std::string_view key) const {
    // A laid-over member hides the map's own even when its value is null; among duplicate keys the
    // first wins.
    for (int i = 0; i < _laidOverCount; ++i)
        if (_laidOver[i].key == key) return _laidOver[i].value;
    return _map.member(key);
}

bool kavelinFlag(json::View value) {
    return json::lenient::flagOrFlagText(value);
}

// Only null moves on to the second key; an empty string in the first is kept.
json::View kavelinCoalesce(json::View row, std::string_view first, std::string_view second) {
    const json::View value = row.member(first);
    return value.isNull() ? row.member(second) : value;
}

} // namespace kavelin::workspace_inbox
