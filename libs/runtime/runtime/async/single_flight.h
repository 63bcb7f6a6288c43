#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/async/timeout.h"

#include <functional>
#include <memory>
#include <optional>

// One attempt at a time: callers that arrive while it runs join it and get its outcome (value
// or exception); the first call after it settled starts a new one. The slot lives in shared
// state, so an attempt that outlives its owner still settles its joiners.
template<typename T>
class SingleFlight {
public:
    SingleFlight() : _slot(std::make_shared<std::optional<SharedCompletion<T>>>()) {}

    bool isRunning() const { return _slot->has_value() && !(*_slot)->isDone(); }

    // `start` is called only when nothing runs. Taken by value: the coroutine outlives the caller's temporaries.
    Task<T> join(std::function<Task<T>()> start) {
        auto slot = _slot;
        if (slot->has_value() && !(*slot)->isDone()) {
            SharedCompletion<T> running = **slot;
            if constexpr (std::is_void_v<T>) {
                co_await running;
                co_return;
            } else {
                co_return co_await running;
            }
        }
        SharedCompletion<T> completion;
        *slot = completion;
        settle<T>(start(), completion);
        // A settled attempt in the slot counts as none, so a joiner resumed by it may start the next.
        SharedCompletion<T> settled = completion;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await settled;
                forget(slot, completion);
                co_return;
            } else {
                T value = co_await settled;
                forget(slot, completion);
                co_return value;
            }
        } catch (...) {
            forget(slot, completion);
            throw;
        }
    }

private:
    static void forget(const std::shared_ptr<std::optional<SharedCompletion<T>>> &slot, const SharedCompletion<T> &) {
        if (slot->has_value() && (*slot)->isDone()) slot->reset();
    }

    std::shared_ptr<std::optional<SharedCompletion<T>>> _slot;
};
