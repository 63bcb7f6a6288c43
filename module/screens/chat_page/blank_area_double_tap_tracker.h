#pragma once

#include "runtime/clock/clock.h"

#include <QPointF>
#include <cmath>
#include <optional>

namespace kavelin::message {

// Two primary presses on the blank space between bubbles, close in time and place, make a
// double tap; a press on a bubble breaks the pair, and a fired double tap is followed by a
// cooldown so that a quick triple tap does not fire twice. Read on the screen's clock.
class BlankAreaDoubleTapTracker final {
public:
    static constexpr qint64 windowMicros = 360'000;
    static constexpr qint64 cooldownMicros = 450'000;
    static constexpr double slop = 28.0;

    explicit BlankAreaDoubleTapTracker(Clock &clock) : _clock(clock) {}

    // True when this press completes a double tap.
    bool registerPointerDown(QPointF position, bool isBlank) {
        if (!isBlank) {
            reset();
            return false;
        }
        const Instant now = _clock.now();
        const bool inCooldown = _lastFiredAt && now.microsSince(*_lastFiredAt) <= cooldownMicros;
        const bool inWindow = _lastDownAt && now.microsSince(*_lastDownAt) <= windowMicros;
        const bool inSlop = _lastDownPosition && std::hypot(position.x() - _lastDownPosition->x(),
                                                            position.y() - _lastDownPosition->y()) <= slop;
        _lastDownAt = now;
        _lastDownPosition = position;
        if (inCooldown || !inWindow || !inSlop) return false;
        _lastFiredAt = now;
        reset();
        return true;
    }
    // Forgets the last press (its time and place); the cooldown stays.
    void reset() {
        _lastDownAt.reset();
        _lastDownPosition.reset();
    }

private:
    Clock &_clock;
    std::optional<Instant> _lastDownAt;
    std::optional<QPointF> _lastDownPosition;
    std::optional<Instant> _lastFiredAt;
};

} // namespace kavelin::message
