#pragma once

#include "runtime/async/task.h"
#include "runtime/time/instant.h"

#include <QtGlobal>
#include <functional>
#include <memory>

// A scheduled callback. Dropping the handle cancels it, so an owner that dies
// never gets called back; cancel() may be called from inside the callback.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::function<void()> cancel, std::shared_ptr<bool> active)
        : _cancel(std::move(cancel)), _active(std::move(active)) {}
    Timer(Timer &&other) noexcept { *this = std::move(other); }
    Timer &operator=(Timer &&other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::move(other._cancel);
            _active = std::move(other._active);
            other._cancel = nullptr;
            other._active.reset();
        }
        return *this;
    }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;
    ~Timer() { cancel(); }

    bool isActive() const { return _active && *_active; }
    void cancel() {
        if (_cancel) {
            auto cancel = std::move(_cancel);
            _cancel = nullptr;
            cancel();
        }
        _active.reset();
    }

private:
    std::function<void()> _cancel;
    std::shared_ptr<bool> _active;
};

// The one source of time and timers. Services take a Clock so that tests drive
// time by hand with FakeClock and never sleep for real.
class Clock {
public:
    Clock() = default;
    // A copy is another clock, with a lifetime of its own.
    Clock(const Clock &) : Clock() {}
    Clock &operator=(const Clock &) { return *this; }
    virtual ~Clock() = default;

    // Monotonic time in microseconds, for durations and deadlines.
    virtual qint64 monotonicMicros() const = 0;
    // Wall-clock time, for timestamps sent to the backend or shown.
    virtual Instant now() const = 0;

    virtual Timer singleShot(qint64 micros, std::function<void()> callback) = 0;
    virtual Timer periodic(qint64 micros, std::function<void()> callback) = 0;

    Task<void> sleep(qint64 micros);

    // The process-wide clock: the system clock unless a test installs another.
    static Clock &shared();
    static void setShared(Clock *clock);
    static Clock &system();

private:
    friend class ClockGuard;
    // Expires when the clock ends: what may outlive it watches this (see ClockGuard).
    std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

constexpr qint64 millis(qint64 ms) { return ms * 1000; }
constexpr qint64 seconds(qint64 s) { return s * 1000 * 1000; }
