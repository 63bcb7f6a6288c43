#pragma once

#include "runtime/json/json_document.h"

#include <QtGlobal>

namespace kavelin::access {

// Tuning values of web-visitor chats kept by the backend, with built-in defaults. Only the
// send time-out is read in this client; the others travel with the record.
struct WebVisitorChatRuntimeSettings {
    qint64 pollActiveSeconds = 5;
    qint64 pollIdleSeconds = 20;
    qint64 refreshDebounceMs = 320;
    qint64 recentWindowLimit = 60;
    qint64 openPrepareTimeoutMs = 8000;
    qint64 sendTimeoutMs = 10000;

    // The time-outs the server may set, in milliseconds; outside, the default stands.
    static constexpr qint64 kShortestTimeoutMs = 1;
    static constexpr qint64 kLongestTimeoutMs = 120'000;
    // The polls in [1 s, 1 h] and the debounce in [50 ms, 10 s] (a shorter one would re-read
    // the chat on every event of a burst); a value outside takes its default.
    static constexpr qint64 kShortestPollSeconds = 1;
    static constexpr qint64 kLongestPollSeconds = 3600;
    static constexpr qint64 kShortestDebounceMs = 50;
    static constexpr qint64 kLongestDebounceMs = 10'000;

    // Absent or unreadable members take the defaults above, and so do time-outs outside
    // [kShortestTimeoutMs, kLongestTimeoutMs].
    static WebVisitorChatRuntimeSettings fromMap(json::View map);
    qint64 sendTimeoutMicros() const { return sendTimeoutMs * 1000; }

    bool operator==(const WebVisitorChatRuntimeSettings &) const = default;
};

} // namespace kavelin::access
