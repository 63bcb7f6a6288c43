#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kavelin::message {

// One support-inbox row as the identity hydrations leave it: the backend's row read where it
// stands (a document's value or an ordered one, which must outlive this), and the members the
// hydrations wrote over it, kept apart in the order they were first written. Reading it answers
// what the row would hold had the writes been made into it, without copying the row.
class SupportInboxRow {
public:
    SupportInboxRow() = default;
    explicit SupportInboxRow(json::View base) : _base(base) {}

    // The written member, else the row's own; absent when neither has it.
    json::View member(std::string_view key) const;
    bool contains(std::string_view key) const { return member(key).exists(); }
    bool isObject() const { return _base.isObject() || _writes.is_object(); }

    // A member written over the row; a later write of the key replaces the value at its place.
    void set(std::string_view key, Json value);
    // The member taken out to be edited and set again: the written value moved out (its place
    // kept), else a copy of the row's own; nothing when the row has no such member.
    std::optional<Json> take(std::string_view key);

    json::View base() const { return _base; }
    // The written members (an object, or null when nothing was written).
    const Json &writes() const { return _writes; }

    // The row as one ordered value: its own members, then the writes made into it in order.
    Json toJson() const;
    // The writes made into `row`, in order (a key it has keeps its place, a new one comes last).
    void applyTo(Json &row) const;

private:
    static constexpr std::size_t kWritesAhead = 32;
    json::View _base;
    Json _writes;
};

// Rows read over ordered values, which must outlive them.
std::vector<SupportInboxRow> supportInboxRowsOver(const std::vector<Json> &rows);
// `rows`, each with the writes of its read (`read[i]` was made over `rows[i]`, or, for a row
// that became another's, over that one's value); rows without writes stay as they are.
std::vector<Json> supportInboxRowsWritten(std::vector<Json> rows, const std::vector<SupportInboxRow> &read);

} // namespace kavelin::message
