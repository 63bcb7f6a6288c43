#pragma once

#include <functional>
#include <memory>
#include <vector>

// Lets a caller stop work it no longer waits for: a network reply registers
// its abort() here, a time-out or a disposed screen fires it.
class AbortSignal {
public:
    AbortSignal() : _state(std::make_shared<State>()) {}

    bool isAborted() const { return _state->aborted; }

    // Runs `handler` on abort; at once when already aborted. Returns an id for remove().
    int onAbort(std::function<void()> handler) {
        if (_state->aborted) {
            handler();
            return -1;
        }
        _state->handlers.push_back({++_state->nextId, std::move(handler)});
        return _state->nextId;
    }

    void remove(int id) {
        auto &handlers = _state->handlers;
        std::erase_if(handlers, [id](const auto &entry) { return entry.first == id; });
    }

    void abort() {
        if (_state->aborted) return;
        _state->aborted = true;
        auto handlers = std::move(_state->handlers);
        _state->handlers.clear();
        for (auto &entry : handlers)
            entry.second();
    }

private:
    struct State {
        bool aborted = false;
        int nextId = 0;
        std::vector<std::pair<int, std::function<void()>>> handlers;
    };
    std::shared_ptr<State> _state;
};
