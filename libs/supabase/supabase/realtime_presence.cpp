#include "supabase/realtime_presence.h"

#include <QSet>

namespace supabase {
namespace {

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

Json entry(Json metas) {
    return Json{{"metas", std::move(metas)}};
}

} // namespace

RealtimePresence::Changes RealtimePresence::applyState(const Json &state) {
    // Turn the new state into the joins and leaves against the current one, so listeners
    // hear the same join/leave callbacks whether the server sent a state or a diff.
    Json joins = Json::object();
    Json leaves = Json::object();
    const Json incoming = state.is_object() ? state : Json::object();
    for (auto it = _state.begin(); it != _state.end(); ++it) {
        if (!incoming.contains(it.key())) leaves[it.key()] = entry(it.value());
    }
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const Json newMetas = metasOf(it.value());
        const auto current = _state.find(it.key());
        if (current == _state.end()) {
            joins[it.key()] = entry(newMetas);
            continue;
        }
        const QSet<QString> newRefs = refsOf(newMetas);
        const QSet<QString> currentRefs = refsOf(*current);
        Json joined = Json::array();
        Json left = Json::array();
        for (const Json &meta : newMetas)
            if (!currentRefs.contains(refOf(meta))) joined.push_back(meta);
        for (const Json &meta : *current)
            if (!newRefs.contains(refOf(meta))) left.push_back(meta);
        if (!joined.empty()) joins[it.key()] = entry(std::move(joined));
        if (!left.empty()) leaves[it.key()] = entry(std::move(left));
    }
    return apply(joins, leaves);
}

RealtimePresence::Changes RealtimePresence::applyDiff(const Json &diff) {
    const Json &joins = json::member(diff, "joins");
    const Json &leaves = json::member(diff, "leaves");
    return apply(joins.is_object() ? joins : Json::object(), leaves.is_object() ? leaves : Json::object());
}

RealtimePresence::Changes RealtimePresence::apply(const Json &joins, const Json &leaves) {
    Changes changes;
    for (auto it = joins.begin(); it != joins.end(); ++it) {
        const Json newMetas = metasOf(it.value());
        const QSet<QString> newRefs = refsOf(newMetas);
        Json metas = Json::array();
        if (const auto current = _state.find(it.key()); current != _state.end()) {
            for (const Json &meta : *current)
                if (!newRefs.contains(refOf(meta))) metas.push_back(meta);
        }
        for (const Json &meta : newMetas) metas.push_back(meta);
        _state[it.key()] = metas;
        changes.joins.append({QString::fromStdString(it.key()), withoutRefs(metas), withoutRefs(newMetas)});
    }
    for (auto it = leaves.begin(); it != leaves.end(); ++it) {
        const auto current = _state.find(it.key());
        if (current == _state.end()) continue;
        const Json leftMetas = metasOf(it.value());
        const QSet<QString> leftRefs = refsOf(leftMetas);
        Json metas = Json::array();
        for (const Json &meta : *current)
            if (!leftRefs.contains(refOf(meta))) metas.push_back(meta);
        changes.leaves.append({QString::fromStdString(it.key()), withoutRefs(metas), withoutRefs(leftMetas)});
        if (metas.empty())
            _state.erase(it.key());
        else
            _state[it.key()] = metas;
    }
    return changes;
}

Json RealtimePresence::list() const {
    Json result = Json::object();
    for (auto it = _state.begin(); it != _state.end(); ++it) result[it.key()] = withoutRefs(it.value());
    return result;
}

} // namespace supabase
