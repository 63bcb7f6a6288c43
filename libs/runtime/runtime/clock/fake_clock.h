#pragma once

#include "runtime/clock/clock.h"

#include <map>
#include <optional>

// Time that moves only when a test says so. advance() fires every timer that
// falls due, in order, with the clock set to each one's due time.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Instant wallStart = Instant::fromMicros(1'767'225'600'000'000)); // 2026-01-01T00:00:00Z

    qint64 monotonicMicros() const override { return _monotonic; }
    Instant now() const override { return Instant::fromMicros(_wallStart.micros() + _monotonic); }
    Timer singleShot(qint64 micros, std::function<void()> callback) override;
    Timer periodic(qint64 micros, std::function<void()> callback) override;

    void advance(qint64 micros);
    void setNow(Instant wall);
    int pendingTimers() const;
    // How long until the earliest active timer falls due; nothing when none is set.
    std::optional<qint64> nextDueInMicros() const;

private:
    struct Entry {
        qint64 period = 0;
        std::shared_ptr<bool> active;
        std::function<void()> callback;
    };
    Timer schedule(qint64 micros, qint64 period, std::function<void()> callback);
    void dropCancelled();

    qint64 _monotonic = 0;
    Instant _wallStart;
    quint64 _sequence = 0;
    std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>> _queue;
    // Cancelled timers wait in the queue until their due time; past this size they are swept out,
    // so a clock that is rarely advanced does not keep every cancelled time-out.
    std::size_t _sweepAt = 64;
};
