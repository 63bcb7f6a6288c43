#include "message/chat/models/support_inbox_row.h"

namespace kavelin::message {

json::View SupportInboxRow::member(std::string_view key) const {
    if (_writes.is_object()) {
        const auto &written = _writes.get_ref<const Json::object_t &>();
        if (const auto found = written.find(key); found != written.end()) return json::View(found->second);
    }
    return _base.member(key);
}

void SupportInboxRow::set(std::string_view key, Json value) {
    if (!_writes.is_object()) _writes = Json::object();
    auto &written = _writes.get_ref<Json::object_t &>();
    // Both hydrations write some 25 members: room for them at once, since a full object that grows
    // copies every member it holds (its keys are const, so the members cannot move).
    if (written.empty()) written.reserve(kWritesAhead);
    if (const auto found = written.find(key); found != written.end()) found->second = std::move(value);
    else written.emplace(std::string(key), std::move(value));
}

std::optional<Json> SupportInboxRow::take(std::string_view key) {
    if (_writes.is_object()) {
        auto &written = _writes.get_ref<Json::object_t &>();
        if (const auto found = written.find(key); found != written.end()) return std::move(found->second);
    }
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
    if (!_writes.is_object()) return;
    if (!row.is_object()) row = Json::object();
    for (const auto &[key, value] : _writes.get_ref<const Json::object_t &>()) row[key] = value;
}

std::vector<SupportInboxRow> supportInboxRowsOver(const std::vector<Json> &rows) {
    std::vector<SupportInboxRow> read;
    read.reserve(rows.size());
    for (const Json &row : rows) read.emplace_back(json::View(row));
    return read;
}

std::vector<Json> supportInboxRowsWritten(std::vector<Json> rows, const std::vector<SupportInboxRow> &read) {
    // Rows that became another's are made first, from the values as they came; then the others
    // take their own writes in place.
    std::vector<std::pair<std::size_t, Json>> replaced;
    for (std::size_t i = 0; i < rows.size() && i < read.size(); ++i)
        if (read[i].base().ordered() != &rows[i]) replaced.emplace_back(i, read[i].toJson());
    for (std::size_t i = 0; i < rows.size() && i < read.size(); ++i)
        if (read[i].base().ordered() == &rows[i]) read[i].applyTo(rows[i]);
    for (auto &[index, row] : replaced) rows[index] = std::move(row);
    return rows;
}

} // namespace kavelin::message
