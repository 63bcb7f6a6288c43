/*
 * Keeps the chat delivery settings fresh from a Supabase RPC. `get` hands the backend's readiness
 * and `load` to the reloading cache, and `load` returns either a newly parsed record or the one it
 * was given, so its callers see no load error.
 */
#include "outbox/kavelin_chat_runtime_settings_store.h"

#include "runtime/composition/composition_slot.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

using namespace kavelin::services;

KavelinChatRuntimeSettingsStore &KavelinChatRuntimeSettingsStore::instance() {
    return CompositionSlot<KavelinChatRuntimeSettingsStore>::get();
}

KavelinChatRuntimeSettingsStore::KavelinChatRuntimeSettingsStore(Clock &clock) : _settings(clock, seconds(45)) {}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::get() {
    return _settings.get(SupabaseReady::isReady(), &KavelinChatRuntimeSettingsStore::load);
}

Task<KavelinChatRuntimeSettings> KavelinChatRuntimeSettingsStore::load(KavelinChatRuntimeSettings inForce) {
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) co_return inForce;
    try {
        supabase::RpcOptions options;
        options.timeoutMicros = seconds(4);
        options.rows = supabase::RpcOptions::Rows::maybeSingle;
        const supabase::Answer answer = co_await client->rpcAnswer(QStringLiteral("kavelin_effective_settings_v1"), Json::object(), options);
        const json::View delivery = answer.value["delivery"];
        // An empty object would parse into plain defaults and wipe out the tuning in force.
        if (!delivery.isObject() || delivery.empty()) co_return inForce;
        // Parsing starts from the defaults, not from `inForce`: a key missing from this answer
        // goes back to its default.
        co_return KavelinChatRuntimeSettings::fromMap(delivery);
    } catch (...) {
        co_return inForce;
    }
}

} // namespace kavelin::message
