#pragma once

#include "inbox_screen/kavelin_workspace_schema_rpc.h"

namespace kavelin::mature_workspace {

// Records on the backend that the "call" quick action of a conversation was carried out. Fails
// with "KAVELIN_CALL_HANDLED_AUDIT_FAILED" unless the answer is a map whose `ok` is true; a
// failure of the call itself is passed on.
namespace mature_call_handled {
inline constexpr const char *kFunction = "kavelin_workspace_call_handled_v1";
} // namespace mature_call_handled

Task<void> recordKavelinMatureCallHandled(KavelinWorkspaceSchemaRpc rpc, QString workspaceId, QString conversationId);

} // namespace kavelin::mature_workspace
