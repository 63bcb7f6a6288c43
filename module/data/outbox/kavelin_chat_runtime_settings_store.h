#pragma once

#include "outbox/kavelin_chat_runtime_settings.h"
#include "runtime/async/reloaded_value.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

namespace kavelin::message {

// The delivery settings in force, the only reader of the server's effective settings. While
// the backend is not ready it answers the cached record without a call; otherwise it reloads
// when the last load started 45 s ago or more. Concurrent callers share one load; a load that
// fails or finds nothing keeps the cached record (and still counts as a load).
class KavelinChatRuntimeSettingsStore final {
public:
    // The composition root's store.
    static KavelinChatRuntimeSettingsStore &instance();
    explicit KavelinChatRuntimeSettingsStore(Clock &clock);

    Task<KavelinChatRuntimeSettings> get();
    const KavelinChatRuntimeSettings &cached() const { return _settings.value(); }

private:
    static Task<KavelinChatRuntimeSettings> load(KavelinChatRuntimeSettings inForce);

    ReloadedValue<KavelinChatRuntimeSettings> _settings;
};

} // namespace kavelin::message
