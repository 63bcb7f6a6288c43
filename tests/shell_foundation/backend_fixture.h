#pragma once

#include "support/test_services.h"

#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>
#include <optional>

using namespace kavelin::services;

// Every test runs on a composition root of its own (fresh readiness, access memo and settings,
// no backend client; the system clock, as the program's), and its client ends with it; the
// stand-in listens on a random loopback port.
struct BackendTestRoot {
    std::optional<TestServices> root;

    void begin(Clock &clock = Clock::system()) {
        end();
        root.emplace(clock, TestServices::Plugins::none);
    }
    void end() { root.reset(); }
};

// The state a successful bootstrap leaves: the root's client on the stand-in, marked ready.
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
