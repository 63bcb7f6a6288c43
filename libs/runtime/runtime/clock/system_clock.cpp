/*
 * Gives Qt-backed time and timers. Both timer kinds go through start(), where the timeout handler
 * and the returned handle share one flag, so whichever ends the timer first turns the other into a
 * no-op.
 */
#include "runtime/clock/system_clock.h"

#include <QDateTime>
#include <QTimer>

SystemClock::SystemClock() {
    _elapsed.start();
}

qint64 SystemClock::monotonicMicros() const {
    return _elapsed.nsecsElapsed() / 1000;
}

Instant SystemClock::now() const {
    return Instant::fromMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
}

Timer SystemClock::singleShot(qint64 micros, std::function<void()> callback) {
    return start(micros, false, std::move(callback));
}

Timer SystemClock::periodic(qint64 micros, std::function<void()> callback) {
    return start(micros, true, std::move(callback));
}

Timer SystemClock::start(qint64 micros, bool repeat, std::function<void()> callback) {
    auto active = std::make_shared<bool>(true);
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    // Rounds up so that a timer isn't set shorter than asked: 1 µs gives 1 ms, 1001 µs gives 2 ms,
    // and a negative delay gives 0.
    const qint64 ms = std::max<qint64>(0, (micros + 999) / 1000);
    timer->setInterval(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    auto fn = std::make_shared<std::function<void()>>(std::move(callback));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, active, fn, repeat]() {
        if (!*active) return;
        // Clearing the flag before the callback runs makes a cancel from inside it do nothing.
        if (!repeat) {
            *active = false;
            timer->deleteLater();
        }
        auto keep = fn; // the callback may cancel its own handle
        (*keep)();
    });
    timer->start();
    QPointer<QTimer> guard(timer);
    return Timer([guard, active]() {
        if (!*active) return;
        *active = false;
        // The guard turns null once Qt has deleted the timer.
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    }, active);
}
