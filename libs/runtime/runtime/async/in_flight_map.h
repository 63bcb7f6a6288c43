#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/async/timeout.h"

#include <QHash>
#include <functional>
#include <memory>

// One request per key: later callers for the same key join the running attempt.
template<typename Key, typename Value>
class InFlightMap {
public:
    InFlightMap() : _entries(std::make_shared<QHash<Key, SharedCompletion<Value>>>()) {}

    // Parameters are taken by value: a coroutine outlives its caller's temporaries.
    Task<Value> join(Key key, std::function<Task<Value>()> start) {
        auto entries = _entries;
        auto found = entries->constFind(key);
        if (found != entries->constEnd()) {
            auto running = *found;
            co_return co_await running;
        }
        SharedCompletion<Value> completion;
        entries->insert(key, completion);
        detail::settleInto<Value>(start(), completion);
        try {
            Value value = co_await completion;
            forget(entries, key, completion);
            co_return value;
        } catch (...) {
            forget(entries, key, completion);
            throw;
        }
    }

    bool isRunning(const Key &key) const { return _entries->contains(key); }
    int size() const { return int(_entries->size()); }

private:
    static void forget(const std::shared_ptr<QHash<Key, SharedCompletion<Value>>> &entries, const Key &key,
                       const SharedCompletion<Value> &) {
        // Only a settled attempt is forgotten, never a newer one that took its place.
        auto it = entries->find(key);
        if (it != entries->end() && it->isDone()) entries->erase(it);
    }

    std::shared_ptr<QHash<Key, SharedCompletion<Value>>> _entries;
};
