#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

#include <memory>

namespace kavelin::workspace_inbox {

namespace {

supabase::RpcOptions abortableOptions(qint64 micros, AbortSignal &signal) {
    supabase::RpcOptions options;
    options.abort = &signal;
    options.timeoutMicros = micros + seconds(5); // the client's own limit only backs ours up
    return options;
}

// Its own frame holds what the call needs, so a time-out that returns early leaves nothing dangling.
Task<supabase::Answer> invokeUntilAborted(KavelinWorkspaceScopedRead read, QString rpcName, Json params, qint64 micros,
                                          AbortSignal signal) {
    supabase::Answer answer = co_await read.invoke(rpcName, params, abortableOptions(micros, signal));
    co_return answer;
}

// The same for a document, handed on shared: the completion a time-out races with copies what it
// holds.
Task<std::shared_ptr<json::Document>> invokeDocumentUntilAborted(KavelinWorkspaceScopedRead read, QString rpcName,
                                                                 Json params, qint64 micros, AbortSignal signal) {
    json::Document answer = co_await read.invokeDocument(rpcName, params, abortableOptions(micros, signal));
    co_return std::make_shared<json::Document>(std::move(answer));
}

} // namespace

Task<supabase::Answer> kavelinTimedInvoke(KavelinWorkspaceScopedRead read, QString rpcName, Json params, qint64 micros,
                                          Clock *clock) {
    auto work = [read, rpcName, params, micros](AbortSignal signal) {
        return invokeUntilAborted(read, rpcName, params, micros, signal);
    };
    supabase::Answer answer = co_await withTimeout<supabase::Answer>(clock ? *clock : Clock::shared(), micros, work, rpcName);
    co_return answer;
}

Task<json::Document> kavelinTimedInvokeDocument(KavelinWorkspaceScopedRead read, QString rpcName, Json params,
                                                qint64 micros, Clock *clock) {
    auto work = [read, rpcName, params, micros](AbortSignal signal) {
        return invokeDocumentUntilAborted(read, rpcName, params, micros, signal);
    };
    std::shared_ptr<json::Document> answer =
        co_await withTimeout<std::shared_ptr<json::Document>>(clock ? *clock : Clock::shared(), micros, work, rpcName);
    json::Document document = std::move(*answer);
    co_return document;
}

} // namespace kavelin::workspace_inbox
