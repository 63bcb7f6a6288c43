#pragma once

#include "runtime/clock/clock.h"

#include <memory>

// A clock as seen by work that may outlive it (a read still under way when the owner that handed
// its clock down ended): while the clock lives, every call goes to it; once it ended, time stands
// at the last instant read through this guard (or the guard it was made from) and new timers
// never fire, so nothing touches the freed clock. The guard is held by value where the work
// keeps its state.
class ClockGuard final : public Clock {
public:
    explicit ClockGuard(Clock &clock);

    // Whether the guarded clock still lives.
    bool alive() const { return !_watch.expired(); }

    qint64 monotonicMicros() const override;
    Instant now() const override;
    Timer singleShot(qint64 micros, std::function<void()> callback) override;
    Timer periodic(qint64 micros, std::function<void()> callback) override;

private:
    Clock *_clock;
    std::weak_ptr<const bool> _watch;
    mutable qint64 _lastMonotonic = 0;
    mutable Instant _lastNow;
};
