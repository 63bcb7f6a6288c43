#pragma once

#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <memory>

// What a test's client of the stand-in is built from: the stand-in's address and key, the
// test's clock, and a session kept in memory only.
inline supabase::ClientOptions standinClientOptions(const standin::StandinServer &server, Clock &clock) {
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    return options;
}
