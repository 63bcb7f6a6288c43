#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QString>
#include <functional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::mature_workspace {

// Calls a database function of schema "chat" with its parameter map and answers the decoded
// result; failures of the call are passed on.
using KavelinWorkspaceSchemaRpc = std::function<Task<Json>(QString function, Json params)>;

namespace workspace_schema_rpc {
inline constexpr qint64 kDefaultTimeoutMicros = seconds(15);
} // namespace workspace_schema_rpc

// The call on `client` (none: the process-wide one once ready), bounded by `timeoutMicros` on
// `clock` (none: the shared one): a call that runs out fails with TimeoutError and is aborted.
KavelinWorkspaceSchemaRpc kavelinBoundedSchemaRpc(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr,
                                                  qint64 timeoutMicros = workspace_schema_rpc::kDefaultTimeoutMicros);

} // namespace kavelin::mature_workspace
