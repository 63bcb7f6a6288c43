/*
 * Ties a listener's lifetime to a move-only handle. `listen` stores the callback under an id and
 * returns a Subscription whose cancel function erases that id; `notify` calls whatever is
 * registered.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>

// A listener registration; dropping it unsubscribes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    // A moved-from std::function has an unspecified state, so it is cleared; otherwise both
    // handles might cancel.
    Subscription(Subscription &&other) noexcept : _cancel(std::move(other._cancel)) { other._cancel = nullptr; }
    Subscription &operator=(Subscription &&other) noexcept {
        if (this != &other) {
            // The registration held so far is cancelled before the new one is taken over.
            reset();
            _cancel = std::move(other._cancel);
            other._cancel = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (_cancel) {
            // Emptied before the call, so a reset from within `cancel` finds nothing and the
            // function runs once.
            auto cancel = std::move(_cancel);
            _cancel = nullptr;
            cancel();
        }
    }

private:
    std::function<void()> _cancel;
};

// The listeners of one event stream of a plug-in.
template<typename... Args>
class Listeners {
public:
    Listeners() : _state(std::make_shared<State>()) {}

    Subscription listen(std::function<void(Args...)> listener) {
        // Ids only grow, so the map calls listeners in order of registration.
        const int id = ++_state->nextId;
        _state->listeners.emplace(id, std::move(listener));
        // A weak reference lets a Subscription outlive its Listeners; cancelling then does
        // nothing.
        std::weak_ptr<State> weak = _state;
        return Subscription([weak, id]() {
            if (auto state = weak.lock()) state->listeners.erase(id);
        });
    }

    void notify(Args... args) const {
        // Erasing from the live map would break the loop. With the copy, a listener removed
        // mid-round is still called in that round, and one added waits for the next.
        const auto listeners = _state->listeners; // a listener may unsubscribe
        for (const auto &[id, listener] : listeners)
            listener(args...);
    }

    int count() const { return int(_state->listeners.size()); }

private:
    struct State {
        int nextId = 0;
        std::map<int, std::function<void(Args...)>> listeners;
    };
    std::shared_ptr<State> _state;
};
