/*
 * Guards access to the backend client with the readiness record held in the composition slot. The
 * bootstrap stamps its start and end there; readClient() consults those marks before touching the
 * client and writes the outcome back into the ready flag. clientOrNull(), probe() and
 * waitForReady() all go through that one function.
 */
#include "app_services/supabase_ready.h"

#include "runtime/composition/composition_slot.h"
#include "supabase/supabase_client.h"

namespace kavelin::services {

namespace {

SupabaseReadiness &readiness() { return CompositionSlot<SupabaseReadiness>::get(); }

// The ready flag is enough by itself. Otherwise a finished attempt is needed with none in flight:
// during a retry the earlier finish time is still set, so bootstrapInFlight is what keeps the gate
// shut.
bool mayTouchClient() {
    const SupabaseReadiness &r = readiness();
    return r.ready || (r.bootstrapStartedAt && !r.bootstrapInFlight && r.bootstrapFinishedAt);
}

supabase::SupabaseClient *readClient() {
    if (!mayTouchClient()) return nullptr;
    supabase::SupabaseClient *client = supabase::SupabaseClient::shared();
    // Also clears the flag when no client came back, so the next call has to pass the bootstrap
    // marks again.
    readiness().ready = client != nullptr;
    return client;
}

} // namespace

bool SupabaseReady::isReady() { return readiness().ready; }
void SupabaseReady::setReady(bool ready) { readiness().ready = ready; }

void SupabaseReadiness::markBootstrapStarted(Clock &clock) {
    bootstrapInFlight = true;
    // Keeps the first start across retries, whereas the finish time is overwritten by each
    // attempt.
    if (!bootstrapStartedAt) bootstrapStartedAt = clock.now();
}

void SupabaseReadiness::markBootstrapFinished(Clock &clock) {
    bootstrapInFlight = false;
    bootstrapFinishedAt = clock.now();
}

void SupabaseReady::markBootstrapStarted(Clock &clock) { readiness().markBootstrapStarted(clock); }
void SupabaseReady::markBootstrapFinished(Clock &clock) { readiness().markBootstrapFinished(clock); }
void SupabaseReady::markBootstrapStarted() { readiness().markBootstrapStarted(readiness().clock()); }
void SupabaseReady::markBootstrapFinished() { readiness().markBootstrapFinished(readiness().clock()); }

supabase::SupabaseClient *SupabaseReady::clientOrNull() { return readClient(); }

bool SupabaseReady::probe() { return readClient() != nullptr; }

Task<bool> SupabaseReady::waitForReady(Clock &clock) {
    if (isReady() || probe()) co_return true;
    // Measured on the monotonic clock, so changing the system time does not alter the wait.
    const qint64 deadline = clock.monotonicMicros() + seconds(10);
    while (clock.monotonicMicros() < deadline) {
        if (isReady() || probe()) co_return true;
        co_await clock.sleep(millis(200));
    }
    // The last sleep can end past the deadline; this final check still catches a client that
    // became ready during it.
    co_return isReady() || probe();
}

} // namespace kavelin::services
