#include "inbox_screen/kavelin_workspace_schema_rpc.h"

#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <memory>

namespace kavelin::mature_workspace {

// The workspace action transport's schema call is the one bounded call of schema "chat".
KavelinWorkspaceSchemaRpc kavelinBoundedSchemaRpc(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros) {
    const auto transport =
        std::make_shared<const workspace_actions::KavelinWorkspaceActionTransport>(client, clock, timeoutMicros);
    return [transport](QString function, Json params) -> Task<Json> {
        return transport->invokeSchemaRpc(std::move(function), std::move(params));
    };
}

} // namespace kavelin::mature_workspace
