#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>

namespace supabase {

// The presences of one channel: for each key the list of its metas, each meta carrying the
// server's "phx_ref". A full state replaces everything; a diff adds joins and removes leaves.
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
    void clear() { _state = Json::object(); }

    // {key: [meta, …]} without the server's refs.
    Json list() const;

private:
    Changes apply(const Json &joins, const Json &leaves);

    Json _state = Json::object(); // key -> array of metas with phx_ref
};

} // namespace supabase
