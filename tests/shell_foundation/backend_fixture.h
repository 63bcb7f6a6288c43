#pragma once

#include "services/supabase_ready.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>

// Process-wide backend state is reset around every test; the stand-in listens on a random
// loopback port.
inline void resetBackendState() {
    SupabaseReady::resetForTests();
    supabase::SupabaseClient::resetSharedForTests();
}

// The state a successful bootstrap leaves: the process-wide client on the stand-in, marked ready.
inline void makeClientReady(const standin::StandinServer &server, Clock *clock = nullptr) {
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = clock;
    supabase::SupabaseClient::initialize(options);
    SupabaseReady::markBootstrapStarted();
    SupabaseReady::setReady(true);
    SupabaseReady::markBootstrapFinished();
}
