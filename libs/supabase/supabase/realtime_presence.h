#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace supabase {

// The presences of one channel: for each key the list of its metas, each meta carrying the
// server's "phx_ref". A full state replaces everything; a diff adds joins and removes leaves.
// Linear in the keys and metas of what comes: keys are looked up in a hash, never scanned.
class RealtimePresence final {
public:
    struct Change {
        QString key;
        Json current; // the key's metas after the change (without phx_ref)
        Json changed; // the metas that joined or left (without phx_ref)
    };
    struct Changes {
        QList<Change> joins;
        QList<Change> leaves;
    };

    // `state`: {key: {"metas": [...]}}.
    Changes applyState(const Json &state);
    // `diff`: {"joins": {key: {"metas": [...]}}, "leaves": {...}}.
    Changes applyDiff(const Json &diff);
    void clear() { _state.clear(); }

    // {key: [meta, …]} without the server's refs, keys in the order they first came.
    Json list() const;

private:
    using Entries = std::vector<std::pair<std::string, Json>>; // key -> metas, keys distinct
    struct Slot {
        Json metas; // array of metas with phx_ref
        quint64 order = 0;
    };
    Changes apply(const Entries &joins, const Entries &leaves);

    std::unordered_map<std::string, Slot> _state;
    quint64 _nextOrder = 0;
};

} // namespace supabase
