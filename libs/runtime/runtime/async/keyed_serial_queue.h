#pragma once

#include "runtime/async/serial_queue.h"
#include "runtime/async/task.h"

#include <QHash>
#include <functional>
#include <memory>

// One `SerialQueue` per key: the jobs of a key run one at a time in the order queued, other keys
// run freely. A key is forgotten once its last job ended. Copies share the same queues, so a job
// that outlives its owner still hands the key on to the next one.
template<typename Key>
class KeyedSerialQueue {
public:
    KeyedSerialQueue() : _queues(std::make_shared<QHash<Key, SerialQueue>>()) {}

    // Parameters are taken by value: a coroutine outlives its caller's temporaries.
    template<typename T>
    Task<T> run(Key key, std::function<Task<T>()> job) {
        auto queues = _queues;
        auto found = queues->find(key);
        if (found == queues->end()) found = queues->insert(key, SerialQueue());
        SerialQueue queue = *found; // copies share the key's queue
        struct Forget {
            std::shared_ptr<QHash<Key, SerialQueue>> queues;
            Key key;
            ~Forget() {
                // Only an idle queue is forgotten: a job queued meanwhile keeps its key.
                auto it = queues->find(key);
                if (it != queues->end() && it->isIdle()) queues->erase(it);
            }
        } forget{queues, key};
        if constexpr (std::is_void_v<T>) {
            co_await queue.run<void>(std::move(job));
        } else {
            co_return co_await queue.run<T>(std::move(job));
        }
    }

    // Completes once no key has a job left, those queued while it waits included.
    Task<void> whenIdle() const {
        KeyedSerialQueue queue = *this; // copies share the queues
        while (queue.busyKeys() > 0) {
            // A job of nothing behind the key's jobs ends after them, and forgets the key.
            co_await queue.run<void>(queue._queues->cbegin().key(), []() -> Task<void> { co_return; });
        }
    }

    // Jobs of `key` queued or running.
    bool isBusy(const Key &key) const { return _queues->contains(key); }
    // Keys with jobs queued or running.
    int busyKeys() const { return int(_queues->size()); }

private:
    std::shared_ptr<QHash<Key, SerialQueue>> _queues;
};
