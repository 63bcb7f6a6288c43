#pragma once

#include "runtime/async/task.h"

#include <memory>

namespace kavelin::message {

// Bounds how many media requests (preview probes and signings) run at once. The network layer
// opens only a few connections per host and queues the rest; a request's time-out starts when
// it is sent, so without this bound a conversation of 200 images would spend its time-outs
// waiting in that queue. Waiters are served first come, first served.
class ChatMediaRequestGate final {
public:
    // The slot of one running request; released when destroyed.
    class Permit final {
    public:
        Permit() = default;
        Permit(Permit &&other) noexcept : _gate(std::move(other._gate)) {}
        Permit &operator=(Permit &&other) noexcept;
        Permit(const Permit &) = delete;
        Permit &operator=(const Permit &) = delete;
        ~Permit() { release(); }
        void release();

    private:
        friend class ChatMediaRequestGate;
        struct State;
        explicit Permit(std::shared_ptr<State> gate) : _gate(std::move(gate)) {}
        std::shared_ptr<State> _gate;
    };

    // Counters for diagnostics and the benchmark.
    struct Stats {
        int running = 0;
        int waiting = 0;
        int peakRunning = 0;
        qint64 started = 0;   // requests sent
        qint64 timeouts = 0;  // requests that hit their time-out
    };

    // The composition root's gate.
    static ChatMediaRequestGate &shared();

    explicit ChatMediaRequestGate(int limit);
    Task<Permit> acquire();
    Stats stats() const;
    void noteTimeout();
    int limit() const;
    // Gives the root's gate the given bound and zeroed counters (tests, the benchmark); permits
    // held until then release into the state they came from.
    static void resetShared(int limit = defaultLimit);

    // Leaves room below the network layer's six connections per host for the other calls of
    // the screen (inbox reads, sends).
    static constexpr int defaultLimit = 4;

private:
    std::shared_ptr<Permit::State> _state;
};

} // namespace kavelin::message
