/*
 * Forwards each call to the guarded clock while its life token is unexpired, and otherwise answers
 * with the last readings kept here or with an inactive timer.
 */
#include "runtime/clock/clock_guard.h"

// A guard of a guard watches the first clock itself: its lifetime is the one that matters.
ClockGuard::ClockGuard(Clock &clock) {
    auto *inner = dynamic_cast<ClockGuard *>(&clock);
    // May already dangle when copied from a guard whose clock ended, so it is dereferenced only
    // after alive().
    _clock = inner ? inner->_clock : &clock;
    _watch = inner ? inner->_watch : std::weak_ptr<const bool>(clock._alive);
    if (inner) {
        _lastMonotonic = inner->_lastMonotonic;
        _lastNow = inner->_lastNow;
    }
}

qint64 ClockGuard::monotonicMicros() const {
    // Each live read refreshes the kept value; with no read before the clock ended, the starting
    // value is returned.
    if (alive()) _lastMonotonic = _clock->monotonicMicros();
    return _lastMonotonic;
}

Instant ClockGuard::now() const {
    if (alive()) _lastNow = _clock->now();
    return _lastNow;
}

Timer ClockGuard::singleShot(qint64 micros, std::function<void()> callback) {
    if (!alive()) return Timer();
    return _clock->singleShot(micros, std::move(callback));
}

Timer ClockGuard::periodic(qint64 micros, std::function<void()> callback) {
    if (!alive()) return Timer();
    return _clock->periodic(micros, std::move(callback));
}
