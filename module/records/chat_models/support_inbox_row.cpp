/*
 * Lays written values over a base row that stays unchanged: look-ups ask the writes first, then
 * the base. Writes are appended to a list, the early ones also indexed by hash. Serialising copies
 * the base and applies the writes over it.
 */
#include "chat_models/support_inbox_row.h"

namespace kavelin::message {

json::View SupportInboxRow::member(std::string_view key) const {
    if (!_writes.empty())
        if (const Written *written = find(key, hashOf(key))) return json::View(written->value);
    return _base.member(key);
}

// The entry keeps only a view of the key, so its characters must outlive this row, as a literal's
// do.
void SupportInboxRow::set(const char *literalKey, Json value) {
    const std::string_view key(literalKey);
    const quint32 hash = hashOf(key);
    if (const Written *written = find(key, hash)) {
        const_cast<Written *>(written)->value = std::move(value);
        return;
    }
    // Both hydrations write some 25 members: room for them at once.
    if (_writes.empty()) _writes.reserve(kWritesAhead);
    _writes.push_back(Written{key, hash, std::move(value)});
    if (_writes.size() <= kIndexedWrites) {
        std::size_t at = hash & (kSlots - 1);
        while (_slots[at] != 0) at = (at + 1) & (kSlots - 1);
        // Holds the position plus one, as 0 marks a free slot: the first write stores 1.
        _slots[at] = quint8(_writes.size());
    }
}

std::optional<Json> SupportInboxRow::take(std::string_view key) {
    if (const Written *written = find(key, hashOf(key))) return std::move(const_cast<Written *>(written)->value);
    const json::View own = _base.member(key);
    if (!own.exists()) return std::nullopt;
    return own.toJson();
}

Json SupportInboxRow::toJson() const {
    Json row = _base.ordered() ? *_base.ordered() : _base.toJson();
    applyTo(row);
    return row;
}

void SupportInboxRow::applyTo(Json &row) const {
    // With no writes, even a non-object row is left as it is.
    if (_writes.empty()) return;
    if (!row.is_object()) row = Json::object();
    for (const Written &written : _writes) row[std::string(written.key)] = written.value;
}

} // namespace kavelin::message
