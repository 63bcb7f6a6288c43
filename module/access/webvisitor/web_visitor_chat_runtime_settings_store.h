#pragma once

#include "access/webvisitor/web_visitor_chat_runtime_settings.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <optional>

namespace kavelin::access {

// The web-visitor settings in force, reloaded from the backend when 45 s old; concurrent
// callers share one load, and a load that fails keeps the settings already in force.
class WebVisitorChatRuntimeSettingsStore final {
public:
    // The composition root's store.
    static WebVisitorChatRuntimeSettingsStore &instance();
    explicit WebVisitorChatRuntimeSettingsStore(Clock &clock);

    Task<WebVisitorChatRuntimeSettings> get();

private:
    Task<WebVisitorChatRuntimeSettings> load();
    Task<WebVisitorChatRuntimeSettings> loadAndKeep(qint64 startedAt);

    Clock &_clock;
    WebVisitorChatRuntimeSettings _current;
    std::optional<qint64> _fetchedAt; // monotonic start of the last load
    SingleFlight<WebVisitorChatRuntimeSettings> _load;
};

} // namespace kavelin::access
