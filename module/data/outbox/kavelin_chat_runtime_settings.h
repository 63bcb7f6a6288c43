#pragma once

#include "runtime/json/json_document.h"

#include <QtGlobal>

namespace kavelin::message {

// The chat's delivery tuning kept by the server (the `delivery` object of the effective
// settings), with built-in defaults. Each integer is in its key's unit; a value outside the
// sane range of its key is not taken, and the key keeps its default.
struct KavelinChatRuntimeSettings {
    bool senderIdentityPrefetchEnabled = true;
    qint64 senderIdentityTimeoutMs = 1000;
    qint64 senderIdentityCacheMaxAgeSeconds = 86400;
    qint64 senderIdentityRetryLimit = 1;
    qint64 senderIdentityPrefetchTtlSeconds = 900;
    qint64 outboxSupportSendRetryLimit = 10;
    qint64 outboxReadyRetryDelayMs = 5000;
    qint64 outboxAutoRetryBaseDelayMs = 2000;
    qint64 outboxMaxAutoRetryDelayMs = 30000;
    qint64 outboxAmbiguousRetryFloorMs = 8000;
    qint64 outboxStuckTtlSeconds = 120;
    qint64 outboxStuckWarnQueuedSeconds = 15;
    qint64 outboxStuckWarnSendingSeconds = 30;
    qint64 outboxTextSendTimeoutSeconds = 25;
    qint64 outboxMediaSendTimeoutSeconds = 90;
    qint64 outboxMaxSendEntrySeconds = 120;
    qint64 memberSendTimeoutMs = 10000;
    qint64 visitorSendTimeoutMs = 10000; // kept with the record; visitor sends use their own settings
    qint64 whatsappSendTimeoutMs = 35000;

    // Keys outside the record are ignored; missing, unreadable or out-of-range values take
    // their defaults.
    static KavelinChatRuntimeSettings fromMap(json::View map);

    // Durations, in microseconds (the clock's unit).
    qint64 senderIdentityTimeout() const { return senderIdentityTimeoutMs * 1000; }
    qint64 senderIdentityCacheMaxAge() const { return senderIdentityCacheMaxAgeSeconds * 1'000'000; }
    qint64 senderIdentityPrefetchTtl() const { return senderIdentityPrefetchTtlSeconds * 1'000'000; }
    qint64 outboxReadyRetryDelay() const { return outboxReadyRetryDelayMs * 1000; }
    qint64 outboxAutoRetryBaseDelay() const { return outboxAutoRetryBaseDelayMs * 1000; }
    qint64 outboxMaxAutoRetryDelay() const { return outboxMaxAutoRetryDelayMs * 1000; }
    qint64 outboxAmbiguousRetryFloor() const { return outboxAmbiguousRetryFloorMs * 1000; }
    qint64 outboxStuckTtl() const { return outboxStuckTtlSeconds * 1'000'000; }
    qint64 outboxStuckWarnQueued() const { return outboxStuckWarnQueuedSeconds * 1'000'000; }
    qint64 outboxStuckWarnSending() const { return outboxStuckWarnSendingSeconds * 1'000'000; }
    qint64 outboxTextSendTimeout() const { return outboxTextSendTimeoutSeconds * 1'000'000; }
    qint64 outboxMediaSendTimeout() const { return outboxMediaSendTimeoutSeconds * 1'000'000; }
    qint64 outboxMaxSendEntryDuration() const { return outboxMaxSendEntrySeconds * 1'000'000; }
    qint64 memberSendTimeout() const { return memberSendTimeoutMs * 1000; }
    qint64 whatsappSendTimeout() const { return whatsappSendTimeoutMs * 1000; }

    bool operator==(const KavelinChatRuntimeSettings &) const = default;
};

namespace chat_outbox {

// Lenient flag: a flag as it is, a number true unless zero, the texts "true", "1", "t", "yes"
// (trimmed, any case) true, the empty text or nothing `fallback`, any other text false.
bool asBool(json::View value, bool fallback);

} // namespace chat_outbox

} // namespace kavelin::message
