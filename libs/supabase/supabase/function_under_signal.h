#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/functions_client.h"

#include <QString>

namespace supabase {

class SupabaseClient;

// One call of an edge function under the caller's abort signal, held by the call itself so that
// it outlives the caller's frame (the options only point at it).
Task<FunctionResponse> invokeUnderSignal(SupabaseClient *client, QString name, Json body, qint64 timeoutMicros,
                                         AbortSignal signal);

} // namespace supabase
