#include "web_visitor/web_visitor_chat_runtime_settings.h"

#include "outbox/chat_runtime_int.h"

namespace kavelin::access {

using namespace kavelin::message;

WebVisitorChatRuntimeSettings WebVisitorChatRuntimeSettings::fromMap(json::View map) {
    const WebVisitorChatRuntimeSettings defaults;
    const auto read = [&map](std::string_view key, qint64 fallback) {
        return chat_outbox::asInt(json::member(map, key), fallback);
    };
    // A poll or a debounce outside its range (none at all, or one that would poll without end
    // or wait a day) takes its default, as the chat settings' values do.
    const auto readWithin = [&read](std::string_view key, qint64 fallback, qint64 min, qint64 max) {
        const qint64 value = read(key, fallback);
        return value >= min && value <= max ? value : fallback;
    };
    WebVisitorChatRuntimeSettings settings;
    settings.pollActiveSeconds = readWithin("visitor_chat_poll_active_seconds", defaults.pollActiveSeconds,
                                            kShortestPollSeconds, kLongestPollSeconds);
    settings.pollIdleSeconds = readWithin("visitor_chat_poll_idle_seconds", defaults.pollIdleSeconds,
                                          kShortestPollSeconds, kLongestPollSeconds);
    settings.refreshDebounceMs = readWithin("visitor_chat_refresh_debounce_ms", defaults.refreshDebounceMs,
                                            kShortestDebounceMs, kLongestDebounceMs);
    settings.recentWindowLimit = read("visitor_chat_recent_window_limit", defaults.recentWindowLimit);
    // A time-out of zero or less would end every call at once or never; one past the longest
    // a send may take would leave a call without one. Either takes the default.
    const auto readTimeout = [&read](std::string_view key, qint64 fallback) {
        const qint64 value = read(key, fallback);
        return value >= kShortestTimeoutMs && value <= kLongestTimeoutMs ? value : fallback;
    };
    settings.openPrepareTimeoutMs = readTimeout("visitor_chat_open_prepare_timeout_ms", defaults.openPrepareTimeoutMs);
    settings.sendTimeoutMs = readTimeout("visitor_chat_send_timeout_ms", defaults.sendTimeoutMs);
    return settings;
}

} // namespace kavelin::access
