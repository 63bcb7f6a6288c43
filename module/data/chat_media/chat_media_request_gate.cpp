#include "chat_media/chat_media_request_gate.h"

#include "runtime/async/shared_completion.h"
#include "runtime/composition/composition_slot.h"

#include <deque>

namespace kavelin::message {

struct ChatMediaRequestGate::Permit::State {
    int limit = ChatMediaRequestGate::defaultLimit;
    int running = 0;
    int peakRunning = 0;
    qint64 started = 0;
    qint64 timeouts = 0;
    std::deque<SharedCompletion<void>> waiters;
};

ChatMediaRequestGate::Permit &ChatMediaRequestGate::Permit::operator=(Permit &&other) noexcept {
    if (this != &other) {
        release();
        _gate = std::move(other._gate);
    }
    return *this;
}

void ChatMediaRequestGate::Permit::release() {
    auto gate = std::move(_gate);
    _gate.reset();
    if (!gate) return;
    if (!gate->waiters.empty()) {
        // The slot passes straight to the oldest waiter; `running` stays the same.
        SharedCompletion<void> next = gate->waiters.front();
        gate->waiters.pop_front();
        ++gate->started;
        next.complete();
        return;
    }
    --gate->running;
}

ChatMediaRequestGate &ChatMediaRequestGate::shared() { return CompositionSlot<ChatMediaRequestGate>::get(); }

void ChatMediaRequestGate::resetShared(int limit) { shared() = ChatMediaRequestGate(limit); }

ChatMediaRequestGate::ChatMediaRequestGate(int limit) : _state(std::make_shared<Permit::State>()) {
    _state->limit = std::max(1, limit);
}

Task<ChatMediaRequestGate::Permit> ChatMediaRequestGate::acquire() {
    auto state = _state;
    if (state->running < state->limit) {
        ++state->running;
        ++state->started;
        state->peakRunning = std::max(state->peakRunning, state->running);
        co_return Permit(state);
    }
    SharedCompletion<void> turn;
    state->waiters.push_back(turn);
    co_await turn;
    co_return Permit(state);
}

ChatMediaRequestGate::Stats ChatMediaRequestGate::stats() const {
    return Stats{_state->running, int(_state->waiters.size()), _state->peakRunning, _state->started, _state->timeouts};
}

void ChatMediaRequestGate::noteTimeout() { ++_state->timeouts; }

int ChatMediaRequestGate::limit() const { return _state->limit; }

} // namespace kavelin::message
