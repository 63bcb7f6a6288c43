/*
 * Tracks whether the backend client may be used, in one process-wide state. The bootstrap marks
 * its start and finish, and readClient asks for the shared client only when those marks or the
 * ready flag allow it.
 */
#include "services/supabase_ready.h"

#include "supabase/supabase_client.h"

#include <optional>

namespace {

struct Readiness {
    bool ready = false;
    std::optional<Instant> bootstrapStartedAt;
    std::optional<Instant> bootstrapFinishedAt;
    bool bootstrapInFlight = false;
};

Readiness &readiness() {
    static Readiness state;
    return state;
}

// A finish time alone is not enough: during a repeated bootstrap it still holds the earlier run's
// time, so the in-flight flag must be clear too. A failed run also permits the look.
bool mayTouchClient() {
    const Readiness &r = readiness();
    return r.ready || (r.bootstrapStartedAt && !r.bootstrapInFlight && r.bootstrapFinishedAt);
}

supabase::SupabaseClient *readClient() {
    if (!mayTouchClient()) return nullptr;
    supabase::SupabaseClient *client = supabase::SupabaseClient::shared();
    // The flag follows what was found, so a ready state set by hand falls back to false when there
    // is no client.
    readiness().ready = client != nullptr;
    return client;
}

} // namespace

bool SupabaseReady::isReady() { return readiness().ready; }
void SupabaseReady::setReady(bool ready) { readiness().ready = ready; }

void SupabaseReady::markBootstrapStarted() {
    Readiness &r = readiness();
    r.bootstrapInFlight = true;
    // Repeated starts keep the first start time, while the finish time below is overwritten by
    // each run.
    if (!r.bootstrapStartedAt) r.bootstrapStartedAt = Clock::shared().now();
}

void SupabaseReady::markBootstrapFinished() {
    Readiness &r = readiness();
    r.bootstrapInFlight = false;
    r.bootstrapFinishedAt = Clock::shared().now();
}

supabase::SupabaseClient *SupabaseReady::clientOrNull() { return readClient(); }

bool SupabaseReady::probe() { return readClient() != nullptr; }

// Polls every 200 ms for up to 10 seconds and returns false on time-out. The clock is held by
// reference across the sleeps and must outlive the task.
Task<bool> SupabaseReady::waitForReady(Clock &clock) {
    if (isReady() || probe()) co_return true;
    const qint64 deadline = clock.monotonicMicros() + seconds(10);
    while (clock.monotonicMicros() < deadline) {
        if (isReady() || probe()) co_return true;
        co_await clock.sleep(millis(200));
    }
    // One last look, for a client that became ready during the final sleep.
    co_return isReady() || probe();
}

void SupabaseReady::resetForTests() { readiness() = Readiness{}; }
