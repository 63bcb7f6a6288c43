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
    Clock *clock = nullptr; // nullptr: Clock::shared()
    std::shared_ptr<SecureStorage> sessionStorage; // where the session persists; nullptr: memory only
    QString sessionStorageKey = QStringLiteral("kavelin.auth.session");
};

} // namespace supabase
