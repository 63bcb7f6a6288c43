/*
 * Turns the observed call states into one start and one stop, and reads the talk time between
 * them.
 */
#include "calls/whatsapp_call_clock.h"

#include "calls/whatsapp_calling_records.h"

#include <algorithm>

namespace kavelin::message {

// connectedAt alone is enough to start the clock, so a call first seen when already ended still
// gets its talk time.
void WhatsAppCallClock::observe(const WhatsAppCallState &state, Instant now) {
    if (state.state == QLatin1StringView("connected") || state.connectedAt) {
        if (state.connectedAt) _startedAt = *state.connectedAt;
        else if (!_startedAt) _startedAt = now;
    }
    if (state.terminal()) stop(state.endedAt.value_or(now));
}

void WhatsAppCallClock::stop(Instant time) {
    if (!_stoppedAt || time < *_stoppedAt) _stoppedAt = time;
}

qint64 WhatsAppCallClock::elapsedMicros(Instant now) const {
    if (!_startedAt) return 0;
    // A stop before the start counts as 0: a local hang-up at 12:00:05 with a server start of
    // 12:00:06 would otherwise give -1 s.
    return std::max<qint64>(0, _stoppedAt.value_or(now).microsSince(*_startedAt));
}

QString WhatsAppCallClock::label(Instant now) const {
    const qint64 seconds = elapsedMicros(now) / 1'000'000;
    const qint64 minutes = seconds / 60;
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (minutes < 60) return two(minutes) + u':' + two(seconds % 60);
    return QString::number(minutes / 60) + u':' + two(minutes % 60) + u':' + two(seconds % 60);
}

} // namespace kavelin::message
