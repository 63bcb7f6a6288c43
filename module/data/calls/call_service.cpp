/*
 * Picks the call service the chat uses and tracks which screens keep the machine awake. An
 * installed service wins at each lookup; otherwise a fallback is built on first demand and kept.
 */
#include "calls/call_service.h"

#include "calls/member_call_service.h"
#include "plugin_api/member_call_media.h"
#include "app_services/host_plugins.h"
#include "app_services/supabase_ready.h"

namespace kavelin::message {

namespace call_service {
namespace {

CallService *&installed() {
    static CallService *service = nullptr;
    return service;
}

} // namespace
} // namespace call_service

CallService *CallService::instance() {
    if (CallService *service = call_service::installed()) return service;
    // The settings hold functions, so the client and the engine are looked up when a call needs
    // them, not when this service is built.
    static MemberCallService *program = []() {
        MemberCallSettings settings;
        settings.client = []() { return services::SupabaseReady::clientOrNull(); };
        settings.engine = []() { return services::host_plugins::get<MemberCallEngine>(); };
        return new MemberCallService(std::move(settings));
    }();
    return program;
}

void CallService::setInstance(CallService *service) { call_service::installed() = service; }

int CallService::retainSleepBlocker() {
    // Tokens start at 1 and grow, so releasing one twice removes nothing.
    const int token = ++_nextToken;
    _sleepBlockers.insert(token);
    return token;
}

void CallService::releaseSleepBlocker(int token) { _sleepBlockers.remove(token); }

} // namespace kavelin::message
