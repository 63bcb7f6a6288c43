/*
 * Passes one outcome from whoever settles it to the coroutines that await it. Awaiting an
 * unsettled object stores the coroutine's handle in the shared state; complete() or fail() records
 * the outcome, marks it done and resumes those handles before returning, while a later await goes
 * on without suspending. Nothing is locked, so copies that share a state belong on one thread.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace detail {

template<typename T>
struct CompletionState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

// std::optional<void> is not a valid type, so the void case has its own state, where `done`
// without an error means success.
template<>
struct CompletionState<void> {
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

template<typename State>
void resumeAll(const std::shared_ptr<State> &state) {
    // The loop walks a local list because a resumed coroutine may destroy the SharedCompletion
    // that `state` refers to; nothing after the first resume reads the state.
    auto waiters = std::move(state->waiters);
    state->waiters.clear();
    for (auto handle : waiters)
        handle.resume();
}

} // namespace detail

// One result that any number of callers can await: joined attempts, in-flight maps.
// Copies share the same state. The first complete()/fail() wins; later ones are ignored.
template<typename T>
class SharedCompletion {
public:
    SharedCompletion() : _state(std::make_shared<detail::CompletionState<T>>()) {}

    bool isDone() const { return _state->done; }

    bool complete(T value) {
        if (_state->done) return false;
        // Stored before resumeAll(), since the waiters read it in await_resume() while that call
        // runs.
        _state->value = std::move(value);
        _state->done = true;
        detail::resumeAll(_state);
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (_state->done) return false;
        _state->error = std::move(error);
        _state->done = true;
        detail::resumeAll(_state);
        return true;
    }

    // The settled value; only valid once isDone() and not failed.
    const T &value() const { return *_state->value; }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<detail::CompletionState<T>> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const {
                if (state->error) std::rethrow_exception(state->error);
                // Each waiter gets a copy, so the value stays in place for the others.
                return *state->value;
            }
        };
        return Awaiter{_state};
    }

private:
    std::shared_ptr<detail::CompletionState<T>> _state;
};

template<>
class SharedCompletion<void> {
public:
    SharedCompletion() : _state(std::make_shared<detail::CompletionState<void>>()) {}

    bool isDone() const { return _state->done; }

    bool complete() {
        if (_state->done) return false;
        _state->done = true;
        detail::resumeAll(_state);
        return true;
    }

    // `error` must not be null: await_resume() knows a failure by this pointer alone.
    bool fail(std::exception_ptr error) {
        if (_state->done) return false;
        _state->error = std::move(error);
        _state->done = true;
        detail::resumeAll(_state);
        return true;
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            // Its own reference keeps the state alive for as long as the coroutine is suspended.
            std::shared_ptr<detail::CompletionState<void>> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            void await_resume() const {
                if (state->error) std::rethrow_exception(state->error);
            }
        };
        return Awaiter{_state};
    }

private:
    std::shared_ptr<detail::CompletionState<void>> _state;
};
