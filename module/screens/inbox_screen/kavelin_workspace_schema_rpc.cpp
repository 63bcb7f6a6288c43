#include "inbox_screen/kavelin_workspace_schema_rpc.h"

#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <memory>

namespace kavelin::mature_workspace {

namespace {

// The quick actions still take the answer as a value.
Task<Json> schemaCall(std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport, QString function,
                      Json params) {
    const supabase::Answer answer = co_await transport->invokeSchemaRpc(std::move(function), std::move(params));
    co_return answer.value.toJson();
}

} // namespace

// The workspace action transport's schema call is the one bounded call of schema "chat".
KavelinWorkspaceSchemaRpc kavelinBoundedSchemaRpc(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros) {
    const auto transport =
        std::make_shared<const workspace_actions::KavelinWorkspaceActionTransport>(client, clock, timeoutMicros);
    return [transport](QString function, Json params) -> Task<Json> {
        return schemaCall(transport, std::move(function), std::move(params));
    };
}

} // namespace kavelin::mature_workspace
