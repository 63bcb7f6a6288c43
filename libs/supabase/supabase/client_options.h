#pragma once

#include "runtime/clock/clock.h"

#include <QString>
#include <memory>

class SecureStorage;

namespace supabase {

struct ClientOptions {
    QString url;            // "http://127.0.0.1:54321" or "https://<project>.example"
    QString publishableKey; // sent as `apikey`, and as the bearer without a session
    bool autoRefreshToken = true;
    bool pkceFlow = true;   // sign-on uses PKCE
    bool detectSessionInUrl = false;
    qint64 defaultTimeoutMicros = seconds(30);
    // Caps on what the server may send, enforced while reading: REST, RPC, function and storage
    // JSON answers (a storage download takes its own cap), and one realtime message.
    qint64 maxResponseBytes = 16 * 1024 * 1024;
    qint64 maxRealtimeFrameBytes = 4 * 1024 * 1024;
    Clock *clock = nullptr; // nullptr: Clock::shared()
    std::shared_ptr<SecureStorage> sessionStorage; // where the session persists; nullptr: memory only
    QString sessionStorageKey = QStringLiteral("auth.session"); // the application names its own
};

} // namespace supabase
