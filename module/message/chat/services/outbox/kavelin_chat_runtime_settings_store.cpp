#include "message/chat/services/outbox/kavelin_chat_runtime_settings_store.h"

#include "runtime/composition/composition_slot.h"
#include "services/supabase_ready.h"
#include "supabase/supabase_client.h"

KavelinChatRuntimeSettingsStore &KavelinChatRuntimeSettingsStore::instance() {
    return CompositionSlot<KavelinChatRuntimeSettingsStore>::get();
}

KavelinChatRuntimeSettingsStore::KavelinChatRuntimeSettingsStore(Clock &clock) : _clock(clock) {}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::get() {
    if (!SupabaseReady::isReady()) {
        const KavelinChatRuntimeSettings cachedNow = _cached;
        co_return cachedNow;
    }
    const qint64 now = _clock.monotonicMicros();
    if (_loadedAt && now - *_loadedAt < seconds(45)) {
        const KavelinChatRuntimeSettings cachedNow = _cached;
        co_return cachedNow;
    }
    if (_inFlight) {
        SharedCompletion<KavelinChatRuntimeSettings> running = *_inFlight;
        co_return co_await running;
    }
    SharedCompletion<KavelinChatRuntimeSettings> running;
    _inFlight = running;
    const KavelinChatRuntimeSettings loaded = co_await load();
    _cached = loaded;
    _loadedAt = now;
    _inFlight.reset();
    running.complete(loaded);
    co_return loaded;
}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::load() {
    const KavelinChatRuntimeSettings inForce = _cached;
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) co_return inForce;
    try {
        supabase::RpcOptions options;
        options.timeoutMicros = seconds(4);
        options.rows = supabase::RpcOptions::Rows::maybeSingle;
        const Json answer = co_await client->rpc(QStringLiteral("kavelin_effective_settings_v1"), Json::object(), options);
        const Json &delivery = json::member(answer, "delivery");
        if (!delivery.is_object() || delivery.empty()) co_return inForce;
        co_return KavelinChatRuntimeSettings::fromMap(delivery);
    } catch (...) {
        co_return inForce;
    }
}
