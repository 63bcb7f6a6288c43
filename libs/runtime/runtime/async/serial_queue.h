#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"

#include <functional>
#include <memory>

// Runs jobs one at a time, in the order they were queued (one send chain per
// conversation, one refresh at a time). A failed job does not stop the next.
class SerialQueue {
public:
    SerialQueue() : _state(std::make_shared<State>()) { _state->tail.complete(); }

    template<typename T>
    Task<T> run(std::function<Task<T>()> job) {
        auto state = _state;
        auto previous = state->tail;
        SharedCompletion<void> mine;
        state->tail = mine;
        ++state->pending;
        try {
            co_await previous;
        } catch (...) {
        }
        struct Release {
            std::shared_ptr<State> state;
            SharedCompletion<void> done;
            ~Release() {
                --state->pending;
                done.complete();
            }
        } release{state, mine};
        if constexpr (std::is_void_v<T>) {
            co_await job();
        } else {
            co_return co_await job();
        }
    }

    // Jobs queued or running.
    int pending() const { return _state->pending; }
    bool isIdle() const { return _state->pending == 0; }

private:
    struct State {
        SharedCompletion<void> tail;
        int pending = 0;
    };
    std::shared_ptr<State> _state;
};
