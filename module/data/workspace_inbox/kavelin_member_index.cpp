/*
 * Fills the bit marks behind KavelinMemberIndex: the constructor marks slots a row holds, keySet
 * those a reader asks for, and the shared numbering lets holdsAnyOf compare them with an AND.
 */
#include "workspace_inbox/kavelin_member_index.h"

#include <new>

namespace kavelin::workspace_inbox {

using namespace member_index_detail;

KavelinMemberIndex::KeySet KavelinMemberIndex::keySet(std::span<const std::string_view> keys) {
    KeySet set;
    for (const std::string_view key : keys) {
        const int slot = rowKeySlot(key);
        // Slot 70, for example, is bit 6 of the second word.
        if (slot < 0) set.complete = false;
        else set.bits[slot >> 6] |= std::uint64_t(1) << (slot & 63);
    }
    return set;
}

KavelinMemberIndex::KavelinMemberIndex(json::View map) : _map(map) {
    if (!map.isObject()) return;
    for (const json::View::Member &m : map.members()) {
        const int slot = rowKeySlot(m.key);
        if (slot < 0) continue;
        // Written again: the last value answers.
        new (_values + sizeof(json::View) * std::size_t(slot)) json::View(m.value);
        _held[slot >> 6] |= std::uint64_t(1) << (slot & 63);
    }
}

} // namespace kavelin::workspace_inbox
