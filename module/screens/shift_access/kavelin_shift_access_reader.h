#pragma once

#include "shift_access/kavelin_shift_access_snapshot.h"

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <functional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::shift_access {

// Reads the signed-in user's shift access. Failures (no client, network, server, the 20 s
// time-out) reach the caller, which skips that check.
class KavelinShiftAccessReader {
public:
    using ClientSource = std::function<supabase::SupabaseClient *()>;
    // No source: the backend client's shared instance.
    explicit KavelinShiftAccessReader(ClientSource client = {});
    virtual ~KavelinShiftAccessReader() = default;

    // The composition root's reader.
    static KavelinShiftAccessReader &shared();

    virtual Task<KavelinShiftAccessSnapshot> read();

    static constexpr qint64 timeoutMicros = 20LL * 1000 * 1000;

private:
    ClientSource _client;
};

} // namespace kavelin::shift_access
