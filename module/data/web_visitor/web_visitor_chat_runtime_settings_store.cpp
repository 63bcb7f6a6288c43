/*
 * Hands out the settings through a reloaded value that runs load when it needs a fresh copy,
 * passing in the settings in force. load asks the backend for one row and builds a record from it.
 * With no client, no usable row or any exception it returns what it was given, so callers get a
 * usable record instead of an error.
 */
#include "web_visitor/web_visitor_chat_runtime_settings_store.h"

#include "runtime/composition/composition_slot.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::access {

using namespace kavelin::services;

WebVisitorChatRuntimeSettingsStore &WebVisitorChatRuntimeSettingsStore::instance() {
    return CompositionSlot<WebVisitorChatRuntimeSettingsStore>::get();
}

WebVisitorChatRuntimeSettingsStore::WebVisitorChatRuntimeSettingsStore(Clock &clock) : _settings(clock, seconds(45)) {}

Task<WebVisitorChatRuntimeSettings> WebVisitorChatRuntimeSettingsStore::get() {
    return _settings.get(SupabaseReady::isReady(), &WebVisitorChatRuntimeSettingsStore::load);
}

Task<WebVisitorChatRuntimeSettings> WebVisitorChatRuntimeSettingsStore::load(WebVisitorChatRuntimeSettings inForce) {
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) co_return inForce;
    try {
        supabase::RpcOptions options;
        options.schema = QStringLiteral("webvisitor");
        options.timeoutMicros = seconds(4);
        options.rows = supabase::RpcOptions::Rows::maybeSingle;
        const supabase::Answer answer = co_await client->rpcAnswer(QStringLiteral("chat_runtime_settings_v1"), Json::object(), options);
        const json::View row = answer.value;
        // fromMap turns an empty object into pure defaults, so without this test an answer with no
        // members would overwrite the settings in force.
        if (!row.isObject() || row.empty()) co_return inForce;
        co_return WebVisitorChatRuntimeSettings::fromMap(row);
    } catch (...) {
        co_return inForce;
    }
}

} // namespace kavelin::access
