/*
 * Builds a callable that runs functions of the "chat" schema under a time limit. Each call picks
 * its client, then hands callOnce to withTimeout, which supplies the abort signal; the same limit
 * also goes into the request's own options.
 */
#include "mature_workspace/kavelin_workspace_schema_rpc.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "services/safe_supabase_failure.h"
#include "services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::mature_workspace {

using namespace kavelin::services;

namespace workspace_schema_rpc {

Task<Json> callOnce(supabase::SupabaseClient *client, QString function, Json params, qint64 timeoutMicros,
                    AbortSignal signal) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeoutMicros;
    // The options hold the address of this coroutine's own signal copy, so the call is awaited
    // here to keep that copy alive until it ends.
    options.abort = &signal;
    co_return co_await client->rpc(function, params, options);
}

Task<Json> boundedCall(supabase::SupabaseClient *given, Clock *clock, qint64 timeoutMicros, QString function, Json params) {
    // Looked up on each call, so a callable built without a client can start working once one is
    // ready.
    supabase::SupabaseClient *client = given ? given : SupabaseReady::clientOrNull();
    if (!client) throw ServerUnavailableError();
    const auto work = [client, function, params, timeoutMicros](AbortSignal signal) {
        return callOnce(client, function, params, timeoutMicros, signal);
    };
    co_return co_await withTimeout<Json>(clock ? *clock : Clock::shared(), timeoutMicros, work, function);
}

} // namespace workspace_schema_rpc

KavelinWorkspaceSchemaRpc kavelinBoundedSchemaRpc(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros) {
    return [client, clock, timeoutMicros](QString function, Json params) -> Task<Json> {
        return workspace_schema_rpc::boundedCall(client, clock, timeoutMicros, std::move(function), std::move(params));
    };
}

} // namespace kavelin::mature_workspace
