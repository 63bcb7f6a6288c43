/*
 * Builds the chat delivery settings from a loosely typed JSON object. The record starts from its
 * built-in defaults, the one flag is read through `asBool`, and each integer goes through a table
 * that ties its JSON key to a field and an inclusive range. Every key is judged alone, so a bad
 * value costs that key its server setting and leaves the others in force.
 */
#include "outbox/kavelin_chat_runtime_settings.h"

#include "outbox/chat_runtime_int.h"
#include "chat_values/json_values.h"

namespace kavelin::message {

namespace chat_outbox {

bool asBool(json::View value, bool fallback) {
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0.0;
    if (value.isNull()) return fallback;
    const QString text = json_values::text(value).trimmed().toLower();
    // Blank text counts as no answer, while unknown text is an answer of false: "on" gives false
    // even when the fallback is true, and " Yes " gives true.
    if (text.isEmpty()) return fallback;
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("t") ||
           text == QLatin1String("yes");
}

} // namespace chat_outbox

namespace {

// One integer key with the range the client accepts; a server value outside it (a zero
// time-out, a negative delay, a retry limit in the thousands) would stall or flood the outbox.
struct RuntimeIntKey {
    const char *key;
    // A pointer to member lets one loop read the default from a record and write the result back
    // into the same field.
    qint64 KavelinChatRuntimeSettings::*field;
    qint64 min;
    qint64 max;
};

constexpr qint64 kDaySeconds = 86400;

// Bounds are in the unit of the key's suffix, so the largest cache age is 30 * 86400 = 2,592,000
// seconds. An integer field without a row here keeps its default whatever the server sends.
const RuntimeIntKey kRuntimeIntKeys[] = {
    {"sender_identity_timeout_ms", &KavelinChatRuntimeSettings::senderIdentityTimeoutMs, 100, 30'000},
    {"sender_identity_cache_max_age_seconds", &KavelinChatRuntimeSettings::senderIdentityCacheMaxAgeSeconds, 60, 30 * kDaySeconds},
    {"sender_identity_retry_limit", &KavelinChatRuntimeSettings::senderIdentityRetryLimit, 0, 5},
    {"sender_identity_prefetch_ttl_seconds", &KavelinChatRuntimeSettings::senderIdentityPrefetchTtlSeconds, 0, kDaySeconds},
    {"outbox_support_send_retry_limit", &KavelinChatRuntimeSettings::outboxSupportSendRetryLimit, 0, 50},
    {"outbox_ready_retry_delay_ms", &KavelinChatRuntimeSettings::outboxReadyRetryDelayMs, 250, 60'000},
    {"outbox_auto_retry_base_delay_ms", &KavelinChatRuntimeSettings::outboxAutoRetryBaseDelayMs, 100, 60'000},
    {"outbox_max_auto_retry_delay_ms", &KavelinChatRuntimeSettings::outboxMaxAutoRetryDelayMs, 1000, 600'000},
    {"outbox_ambiguous_retry_floor_ms", &KavelinChatRuntimeSettings::outboxAmbiguousRetryFloorMs, 0, 120'000},
    {"outbox_stuck_ttl_seconds", &KavelinChatRuntimeSettings::outboxStuckTtlSeconds, 10, 3600},
    {"outbox_stuck_warn_queued_seconds", &KavelinChatRuntimeSettings::outboxStuckWarnQueuedSeconds, 1, 600},
    {"outbox_stuck_warn_sending_seconds", &KavelinChatRuntimeSettings::outboxStuckWarnSendingSeconds, 1, 600},
    {"outbox_text_send_timeout_seconds", &KavelinChatRuntimeSettings::outboxTextSendTimeoutSeconds, 5, 120},
    {"outbox_media_send_timeout_seconds", &KavelinChatRuntimeSettings::outboxMediaSendTimeoutSeconds, 10, 600},
    {"outbox_max_send_entry_seconds", &KavelinChatRuntimeSettings::outboxMaxSendEntrySeconds, 10, 600},
    {"member_send_timeout_ms", &KavelinChatRuntimeSettings::memberSendTimeoutMs, 1000, 120'000},
    {"visitor_send_timeout_ms", &KavelinChatRuntimeSettings::visitorSendTimeoutMs, 1000, 120'000},
    {"whatsapp_send_timeout_ms", &KavelinChatRuntimeSettings::whatsappSendTimeoutMs, 1000, 120'000},
};

} // namespace

KavelinChatRuntimeSettings KavelinChatRuntimeSettings::fromMap(json::View map) {
    KavelinChatRuntimeSettings settings;
    if (!map.isObject()) return settings;
    settings.senderIdentityPrefetchEnabled =
        chat_outbox::asBool(json::member(map, "sender_identity_prefetch_enabled"), settings.senderIdentityPrefetchEnabled);
    for (const RuntimeIntKey &key : kRuntimeIntKeys) {
        // The field has not been written yet, so it still holds the built-in default, which serves
        // both unreadable and out-of-range values.
        const qint64 fallback = settings.*key.field;
        const qint64 value = chat_outbox::asInt(json::member(map, key.key), fallback);
        // Out-of-range values are dropped, not clamped: 150000 for `member_send_timeout_ms` gives
        // the default 10000, not the maximum 120000.
        settings.*key.field = value >= key.min && value <= key.max ? value : fallback;
    }
    return settings;
}

} // namespace kavelin::message
