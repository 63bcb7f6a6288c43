#pragma once

#include "runtime/async/task.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

namespace kavelin::workspace_inbox {

// The time-out failure of an inbox read: a TimeoutError whose message is the read's code
// ("KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT", …).
class KavelinWorkspaceTimeoutError final : public TimeoutError {
public:
    KavelinWorkspaceTimeoutError(const char *code, qint64 micros)
        : TimeoutError(QString::fromLatin1(code), micros), _code(code) {}
    const char *what() const noexcept override { return _code; }

private:
    const char *_code;
};

// One RPC of the read under a time-out that really aborts the request; throws TimeoutError on
// expiry (callers turn it into their coded error after settling the read).
Task<supabase::Answer> kavelinTimedInvoke(KavelinWorkspaceScopedRead read, QString rpcName, Json params, qint64 micros,
                                          Clock *clock);
// The same, the answer read in place into a document.
Task<json::Document> kavelinTimedInvokeDocument(KavelinWorkspaceScopedRead read, QString rpcName, Json params,
                                                qint64 micros, Clock *clock);

} // namespace kavelin::workspace_inbox
