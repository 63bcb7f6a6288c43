#pragma once

#include <QString>

namespace kavelin::startup {

// How the one backend bootstrap of the process ended; every page route receives it.
struct KavelinBootstrapResult {
    bool ready = false;   // the backend client is initialised and usable
    bool blocked = false; // the configured backend address is not the approved one: no retry
    QString reason;       // supabase_ready, blocked_unapproved_supabase_url,
                          // publishable_key_not_configured, supabase_init_failed_sanitized

    static KavelinBootstrapResult supabaseReady() { return {true, false, QStringLiteral("supabase_ready")}; }
    static KavelinBootstrapResult blockedUnapprovedUrl() {
        return {false, true, QStringLiteral("blocked_unapproved_supabase_url")};
    }
    static KavelinBootstrapResult keyNotConfigured() {
        return {false, false, QStringLiteral("publishable_key_not_configured")};
    }
    static KavelinBootstrapResult initFailed() { return {false, false, QStringLiteral("supabase_init_failed_sanitized")}; }

    bool operator==(const KavelinBootstrapResult &) const = default;
};

} // namespace kavelin::startup
