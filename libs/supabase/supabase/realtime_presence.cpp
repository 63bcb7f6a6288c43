/*
 * Keeps the presence state of one channel in step with the server's messages and reports what
 * changed. A full state is first reduced to joins and leaves against the stored slots, a diff
 * brings them ready made, and both go through `apply`, which updates the slots and builds the
 * change lists. Metas are matched by their "phx_ref", so the refs stay in the stored state and are
 * stripped only from what callers receive. Each slot's order number gives the unordered hash map a
 * stable listing order.
 */
#include "supabase/realtime_presence.h"

#include <QSet>
#include <algorithm>
#include <unordered_set>

namespace supabase {
namespace {

// An entry whose "metas" is not an array counts as having none, so the loops over metas always get
// an array.
Json metasOf(const Json &entry) {
    const Json &metas = json::member(entry, "metas");
    return metas.is_array() ? metas : Json::array();
}

QString refOf(const Json &meta) {
    return json::string(json::member(meta, "phx_ref"));
}

QSet<QString> refsOf(const Json &metas) {
    QSet<QString> refs;
    for (const Json &meta : metas) refs.insert(refOf(meta));
    return refs;
}

// Works on copies: the stored metas must keep their refs, or a later leave could not be matched to
// them.
Json withoutRefs(const Json &metas) {
    Json clean = Json::array();
    for (const Json &meta : metas) {
        Json copy = meta;
        if (copy.is_object()) {
            copy.erase("phx_ref");
            copy.erase("phx_ref_prev");
        }
        clean.push_back(std::move(copy));
    }
    return clean;
}

// The members of an object as they came, each key once (an object's keys are distinct).
std::vector<std::pair<std::string, Json>> entriesOf(const Json &object) {
    std::vector<std::pair<std::string, Json>> entries;
    if (!object.is_object()) return entries;
    entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) entries.emplace_back(it.key(), metasOf(it.value()));
    return entries;
}

} // namespace

RealtimePresence::Changes RealtimePresence::applyState(const Json &state) {
    // Turn the new state into the joins and leaves against the current one, so listeners
    // hear the same join/leave callbacks whether the server sent a state or a diff.
    const Entries incoming = entriesOf(state);
    std::unordered_set<std::string> incomingKeys;
    incomingKeys.reserve(incoming.size());
    for (const auto &[key, metas] : incoming) incomingKeys.insert(key);

    // The key pointers lead into `_state`, which stays unchanged until `apply` runs; `leaves` gets
    // copies of the keys before that.
    std::vector<std::pair<quint64, const std::string *>> gone;
    for (const auto &[key, slot] : _state)
        if (!incomingKeys.contains(key)) gone.emplace_back(slot.order, &key);
    // Order numbers differ between slots, so the sort is settled by them and never by the
    // pointers. Leaves are then reported in the order the keys first came.
    std::sort(gone.begin(), gone.end());
    Entries leaves;
    leaves.reserve(gone.size());
    for (const auto &[order, key] : gone) leaves.emplace_back(*key, _state.at(*key).metas);

    Entries joins;
    for (const auto &[key, newMetas] : incoming) {
        const auto current = _state.find(key);
        if (current == _state.end()) {
            joins.emplace_back(key, newMetas);
            continue;
        }
        // With stored refs {a, b} and incoming refs {b, c}, c joins, a leaves and b appears in
        // neither list.
        const QSet<QString> newRefs = refsOf(newMetas);
        const QSet<QString> currentRefs = refsOf(current->second.metas);
        Json joined = Json::array();
        Json left = Json::array();
        for (const Json &meta : newMetas)
            if (!currentRefs.contains(refOf(meta))) joined.push_back(meta);
        for (const Json &meta : current->second.metas)
            if (!newRefs.contains(refOf(meta))) left.push_back(meta);
        if (!joined.empty()) joins.emplace_back(key, std::move(joined));
        if (!left.empty()) leaves.emplace_back(key, std::move(left));
    }
    // `apply` handles joins before leaves, so a key whose metas were all replaced is never empty
    // in between and keeps its slot and its place in the order.
    return apply(joins, leaves);
}

RealtimePresence::Changes RealtimePresence::applyDiff(const Json &diff) {
    return apply(entriesOf(json::member(diff, "joins")), entriesOf(json::member(diff, "leaves")));
}

RealtimePresence::Changes RealtimePresence::apply(const Entries &joins, const Entries &leaves) {
    Changes changes;
    changes.joins.reserve(qsizetype(joins.size()));
    for (const auto &[key, newMetas] : joins) {
        const QSet<QString> newRefs = refsOf(newMetas);
        Json metas = Json::array();
        // One lookup finds or creates the slot. Only a new slot takes an order number; a known key
        // keeps its own.
        auto [slot, added] = _state.try_emplace(key);
        if (added) {
            slot->second.order = _nextOrder++;
        } else {
            // A ref that joins again replaces its stored meta instead of doubling it: stored [1,
            // 2] joined by [2, 3] becomes [1, 2, 3].
            for (const Json &meta : slot->second.metas)
                if (!newRefs.contains(refOf(meta))) metas.push_back(meta);
        }
        for (const Json &meta : newMetas) metas.push_back(meta);
        slot->second.metas = metas;
        changes.joins.append({QString::fromStdString(key), withoutRefs(metas), withoutRefs(newMetas)});
    }
    for (const auto &[key, leftMetas] : leaves) {
        const auto current = _state.find(key);
        // A leave for an unknown key changes nothing and is not reported.
        if (current == _state.end()) continue;
        const QSet<QString> leftRefs = refsOf(leftMetas);
        Json metas = Json::array();
        for (const Json &meta : current->second.metas)
            if (!leftRefs.contains(refOf(meta))) metas.push_back(meta);
        // Must come before the move below, which empties `metas`.
        changes.leaves.append({QString::fromStdString(key), withoutRefs(metas), withoutRefs(leftMetas)});
        // A key without metas is dropped, so if it joins again it gets a new order number and is
        // listed last.
        if (metas.empty())
            _state.erase(current);
        else
            current->second.metas = std::move(metas);
    }
    return changes;
}

Json RealtimePresence::list() const {
    // Sorts pointers to the map's entries, so no metas are copied until the result is built.
    std::vector<std::pair<quint64, const std::pair<const std::string, Slot> *>> byOrder;
    byOrder.reserve(_state.size());
    for (const auto &entry : _state) byOrder.emplace_back(entry.second.order, &entry);
    std::sort(byOrder.begin(), byOrder.end());
    Json result = Json::object();
    // Appended as they are: the keys are distinct, and the object's own insert would look each up.
    auto &members = result.get_ref<Json::object_t &>();
    members.reserve(byOrder.size());
    for (const auto &[order, entry] : byOrder) members.emplace_back(entry->first, withoutRefs(entry->second.metas));
    return result;
}

} // namespace supabase
