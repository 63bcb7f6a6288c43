#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

namespace supabase {
class SupabaseClient;
}

// Whether the backend client may be touched, and the client when it may. Never while no
// bootstrap has been attempted, never while one runs, freely after one has ended.
class SupabaseReady final {
public:
    static bool isReady();
    static void setReady(bool ready);

    // The bootstrap's own marks, at the start and end of every attempt.
    static void markBootstrapStarted();
    static void markBootstrapFinished();

    // The initialised client, or nullptr; never throws.
    static supabase::SupabaseClient *clientOrNull();
    static bool probe();
    // True as soon as the client is ready; false after about 10 s (polls every 200 ms).
    static Task<bool> waitForReady(Clock &clock = Clock::shared());

    static void resetForTests();

private:
    SupabaseReady() = delete;
};
