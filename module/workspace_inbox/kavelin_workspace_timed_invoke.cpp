#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

namespace kavelin::workspace_inbox {

namespace {

// Its own frame holds what the call needs, so a time-out that returns early leaves nothing dangling.
Task<Json> invokeUntilAborted(KavelinWorkspaceScopedRead read, QString rpcName, Json params, qint64 micros,
                              AbortSignal signal) {
    supabase::RpcOptions options;
    options.abort = &signal;
    options.timeoutMicros = micros + seconds(5); // the client's own limit only backs ours up
    Json answer = co_await read.invoke(rpcName, params, options);
    co_return answer;
}

} // namespace

Task<Json> kavelinTimedInvoke(KavelinWorkspaceScopedRead read, QString rpcName, Json params, qint64 micros,
                              Clock *clock) {
    auto work = [read, rpcName, params, micros](AbortSignal signal) {
        return invokeUntilAborted(read, rpcName, params, micros, signal);
    };
    Json answer = co_await withTimeout<Json>(clock ? *clock : Clock::shared(), micros, work, rpcName);
    co_return answer;
}

} // namespace kavelin::workspace_inbox
