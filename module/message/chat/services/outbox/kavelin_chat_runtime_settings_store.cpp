/*
 * Serves the chat runtime settings from memory and fetches them again by RPC when they are 45
 * seconds old. While Supabase is not ready, get() answers with the settings it holds.
 * loadAndKeep() stores what load() returns, even if that is only the previous settings.
 */
#include "message/chat/services/outbox/kavelin_chat_runtime_settings_store.h"

#include "runtime/composition/composition_slot.h"
#include "services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

using namespace kavelin::services;

KavelinChatRuntimeSettingsStore &KavelinChatRuntimeSettingsStore::instance() {
    return CompositionSlot<KavelinChatRuntimeSettingsStore>::get();
}

KavelinChatRuntimeSettingsStore::KavelinChatRuntimeSettingsStore(Clock &clock) : _clock(clock) {}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::get() {
    if (!SupabaseReady::isReady()) {
        const KavelinChatRuntimeSettings cachedNow = _cached;
        co_return cachedNow;
    }
    // Taken before the request, so the age counts from the start of the load. One begun at second
    // 10 serves callers until just before second 55.
    const qint64 now = _clock.monotonicMicros();
    if (_loadedAt && now - *_loadedAt < seconds(45)) {
        const KavelinChatRuntimeSettings cachedNow = _cached;
        co_return cachedNow;
    }
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto start = [this, now]() { return loadAndKeep(now); };
    co_return co_await _load.join(start);
}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::loadAndKeep(qint64 startedAt) {
    const KavelinChatRuntimeSettings loaded = co_await load();
    _cached = loaded;
    _loadedAt = startedAt;
    co_return loaded;
}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::load() {
    // The answer whenever the fetch yields nothing usable: no client, an exception, or a delivery
    // member that is empty or not an object.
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

} // namespace kavelin::message
