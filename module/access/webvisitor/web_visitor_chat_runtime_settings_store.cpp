/*
 * Serves the web-visitor settings from memory and reloads them through a backend call once they
 * are too old. get checks readiness and age, loadAndKeep stores the result, and load turns every
 * failure into the settings already held.
 */
#include "access/webvisitor/web_visitor_chat_runtime_settings_store.h"

#include "runtime/composition/composition_slot.h"
#include "services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::access {

using namespace kavelin::services;

WebVisitorChatRuntimeSettingsStore &WebVisitorChatRuntimeSettingsStore::instance() {
    return CompositionSlot<WebVisitorChatRuntimeSettingsStore>::get();
}

WebVisitorChatRuntimeSettingsStore::WebVisitorChatRuntimeSettingsStore(Clock &clock) : _clock(clock) {}

Task<WebVisitorChatRuntimeSettings> WebVisitorChatRuntimeSettingsStore::get() {
    // No fetch time is recorded here, so the first call after the backend becomes ready still
    // loads.
    if (!SupabaseReady::isReady()) co_return _current;
    const qint64 now = _clock.monotonicMicros();
    // Settings whose load began at 10 s are served until just before 55 s; the call at 55 s
    // reloads.
    if (_fetchedAt && now - *_fetchedAt < seconds(45)) co_return _current;
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto start = [this, now]() { return loadAndKeep(now); };
    co_return co_await _load.join(start);
}

Task<WebVisitorChatRuntimeSettings> WebVisitorChatRuntimeSettingsStore::loadAndKeep(qint64 startedAt) {
    const WebVisitorChatRuntimeSettings loaded = co_await load();
    _current = loaded;
    // Failed loads come through here too, so a failing backend is asked again only after the full
    // interval, not on each call.
    _fetchedAt = startedAt;
    co_return loaded;
}

Task<WebVisitorChatRuntimeSettings> WebVisitorChatRuntimeSettingsStore::load() {
    const WebVisitorChatRuntimeSettings inForce = _current;
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) co_return inForce;
    try {
        supabase::RpcOptions options;
        options.schema = QStringLiteral("webvisitor");
        options.timeoutMicros = seconds(4);
        options.rows = supabase::RpcOptions::Rows::maybeSingle;
        const Json row = co_await client->rpc(QStringLiteral("chat_runtime_settings_v1"), Json::object(), options);
        if (!row.is_object() || row.empty()) co_return inForce;
        co_return WebVisitorChatRuntimeSettings::fromMap(row);
    } catch (...) {
        co_return inForce;
    }
}

} // namespace kavelin::access
