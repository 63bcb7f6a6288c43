#pragma once

#include "web_visitor/web_visitor_chat_runtime_settings.h"
#include "runtime/async/reloaded_value.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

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
    static Task<WebVisitorChatRuntimeSettings> load(WebVisitorChatRuntimeSettings inForce);

    ReloadedValue<WebVisitorChatRuntimeSettings> _settings;
};

} // namespace kavelin::access
