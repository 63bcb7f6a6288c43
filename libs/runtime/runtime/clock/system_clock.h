/*
 * Offers two time readings and two kinds of timer: monotonicMicros() counts from construction,
 * while now() follows the system's wall clock, which can be set back.
 */
#pragma once

#include "runtime/clock/clock.h"

#include <QElapsedTimer>

// Real time on Qt's event loop.
class SystemClock final : public Clock {
public:
    SystemClock();
    qint64 monotonicMicros() const override;
    Instant now() const override;
    Timer singleShot(qint64 micros, std::function<void()> callback) override;
    Timer periodic(qint64 micros, std::function<void()> callback) override;

private:
    Timer start(qint64 micros, bool repeat, std::function<void()> callback);
    QElapsedTimer _elapsed;
};
