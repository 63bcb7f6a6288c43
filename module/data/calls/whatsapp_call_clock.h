#pragma once

#include "runtime/time/instant.h"

#include <QString>
#include <optional>

namespace kavelin::message {

struct WhatsAppCallState;

// The talk time of one call: from the server's connection time (or the first connected state
// seen) to the earliest end known.
class WhatsAppCallClock final {
public:
    const std::optional<Instant> &startedAt() const { return _startedAt; }
    const std::optional<Instant> &stoppedAt() const { return _stoppedAt; }

    // A connected state starts the clock (a server time given later replaces a local start); a
    // terminal one stops it.
    void observe(const WhatsAppCallState &state, Instant now);
    // The earliest stop wins.
    void stop(Instant time);
    qint64 elapsedMicros(Instant now) const;
    // "07:05" below an hour, "1:02:03" from an hour on.
    QString label(Instant now) const;

private:
    std::optional<Instant> _startedAt;
    std::optional<Instant> _stoppedAt;
};

} // namespace kavelin::message
