/*
 * Sends the workspace and conversation ids to the backend function and finishes normally only when
 * the answer confirms the record.
 */
#include "inbox_screen/kavelin_mature_call_handled.h"

#include "inbox_screen/kavelin_mature_quick_action_error.h"
#include "runtime/json/json_lenient.h"

namespace kavelin::mature_workspace {

Task<void> recordKavelinMatureCallHandled(KavelinWorkspaceSchemaRpc rpc, QString workspaceId, QString conversationId) {
    if (!rpc) throw KavelinMatureQuickActionError(quick_action_codes::callHandledAuditFailed);
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    params["p_conversation_id"] = conversationId.toStdString();
    auto call = rpc(QString::fromLatin1(mature_call_handled::kFunction), std::move(params));
    const Json answer = co_await std::move(call);
    // The type is tested before `ok` is read, so a null or a list counts as a failed record too.
    if (!answer.is_object() || !json::lenient::isTrueFlag(json::member(answer, "ok")))
        throw KavelinMatureQuickActionError(quick_action_codes::callHandledAuditFailed);
}

} // namespace kavelin::mature_workspace
