#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QtGlobal>
#include <array>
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
    // One written member. Its key is a text that outlives the row (the hydrations write under
    // literal keys).
    struct Written {
        std::string_view key;
        quint32 hash = 0;
        Json value;
    };

    SupportInboxRow() = default;
    explicit SupportInboxRow(json::View base) : _base(base) {}

    // The written member, else the row's own; absent when neither has it.
    json::View member(std::string_view key) const;
    bool contains(std::string_view key) const { return member(key).exists(); }
    bool isObject() const { return _base.isObject() || !_writes.empty(); }

    // A member written over the row under a literal key; a later write of the key replaces the
    // value at its place.
    void set(const char *literalKey, Json value);
    // The member taken out to be edited and set again: the written value moved out (its place
    // kept), else a copy of the row's own; nothing when the row has no such member.
    std::optional<Json> take(std::string_view key);

    json::View base() const { return _base; }
    // The written members, in the order they were first written.
    const std::vector<Written> &writes() const { return _writes; }

    // The row as one ordered value: its own members, then the writes made into it in order.
    Json toJson() const;
    // The writes made into `row`, in order (a key it has keeps its place, a new one comes last).
    void applyTo(Json &row) const;

    // FNV-1a of a key (the keys are short and chosen by this program).
    static quint32 hashOf(std::string_view key) {
        quint32 hash = 2166136261u;
        for (const char c : key) hash = (hash ^ quint8(c)) * 16777619u;
        return hash;
    }

private:
    static constexpr std::size_t kWritesAhead = 32;

    // A row is asked some hundred keys after both hydrations wrote about thirty: the writes
    // are found through a small open table of their places (0: empty, else place + 1) while
    // they fit it, by a scan past that.
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kIndexedWrites = 48;

    const Written *find(std::string_view key, quint32 hash) const {
        if (_writes.size() <= kIndexedWrites) {
            for (std::size_t at = hash & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
                const quint8 slot = _slots[at];
                if (slot == 0) return nullptr;
                const Written &written = _writes[slot - 1];
                if (written.hash == hash && written.key == key) return &written;
            }
        }
        for (const Written &written : _writes)
            if (written.hash == hash && written.key == key) return &written;
        return nullptr;
    }

    json::View _base;
    std::vector<Written> _writes;
    std::array<quint8, kSlots> _slots{};
};

} // namespace kavelin::message
