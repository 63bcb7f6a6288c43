#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/time/instant.h"

#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::services {

// The backend client's readiness as the composition root owns it: whether a bootstrap was
// attempted, whether one runs, whether the client is ready. Its marks are stamped on the clock
// of the flow that makes them (the bootstrap's), by default on the root's clock.
class SupabaseReadiness final {
public:
    explicit SupabaseReadiness(Clock &clock) : _clock(clock) {}

    bool ready = false;
    std::optional<Instant> bootstrapStartedAt;
    std::optional<Instant> bootstrapFinishedAt;
    bool bootstrapInFlight = false;

    void markBootstrapStarted(Clock &clock);
    void markBootstrapFinished(Clock &clock);
    Clock &clock() const { return _clock; }

private:
    Clock &_clock;
};

// Whether the backend client may be touched, and the client when it may. Never while no
// bootstrap has been attempted, never while one runs, freely after one has ended. Reads and
// writes the composition root's readiness.
class SupabaseReady final {
public:
    static bool isReady();
    static void setReady(bool ready);

    // The bootstrap's own marks, at the start and end of every attempt, on its clock.
    static void markBootstrapStarted(Clock &clock);
    static void markBootstrapFinished(Clock &clock);
    // The same on the root's clock.
    static void markBootstrapStarted();
    static void markBootstrapFinished();

    // The initialised client, or nullptr; never throws.
    static supabase::SupabaseClient *clientOrNull();
    static bool probe();
    // True as soon as the client is ready; false after about 10 s (polls every 200 ms).
    static Task<bool> waitForReady(Clock &clock = Clock::shared());

private:
    SupabaseReady() = delete;
};

} // namespace kavelin::services
