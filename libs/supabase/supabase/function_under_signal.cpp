/*
 * Forwards one function call to the client with a time-out and an abort signal.
 */
#include "supabase/function_under_signal.h"

#include "supabase/supabase_client.h"

namespace supabase {

Task<FunctionResponse> invokeUnderSignal(SupabaseClient *client, QString name, Json body, qint64 timeoutMicros,
                                         AbortSignal signal) {
    FunctionInvokeOptions options;
    options.body = std::move(body);
    options.timeoutMicros = timeoutMicros;
    options.abort = &signal;
    // Awaited here, not handed on: returning the inner task would destroy `signal` while the
    // options still point at it.
    co_return co_await client->functions().invoke(name, options);
}

} // namespace supabase
