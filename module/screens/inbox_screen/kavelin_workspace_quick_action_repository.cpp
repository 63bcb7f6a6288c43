/*
 * Fetches a workspace's quick actions through the injected RPC and turns the JSON answer into a
 * sorted list. load() sends the workspace id and hands the answer to parse(), which uses no
 * repository state and checks the scope before it reads an action.
 */
#include "inbox_screen/kavelin_workspace_quick_action_repository.h"

#include "inbox_screen/kavelin_mature_quick_action_error.h"
#include "runtime/json/json_lenient.h"

#include <algorithm>

namespace kavelin::mature_workspace {

KavelinWorkspaceQuickActionRepository::KavelinWorkspaceQuickActionRepository(KavelinWorkspaceSchemaRpc rpc)
    : _rpc(std::move(rpc)) {}

Task<QList<KavelinWorkspaceQuickAction>> KavelinWorkspaceQuickActionRepository::load(QString workspaceId) const {
    // The copy lives in the coroutine's frame, so the call does not depend on the member while it
    // is awaited.
    const KavelinWorkspaceSchemaRpc rpc = _rpc;
    if (!rpc) throw KavelinMatureQuickActionError(quick_action_codes::scopeInvalid);
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    auto call = rpc(QString::fromLatin1(kFunction), std::move(params));
    const Json answer = co_await std::move(call);
    co_return parse(answer, workspaceId);
}

QList<KavelinWorkspaceQuickAction> KavelinWorkspaceQuickActionRepository::parse(const Json &answer,
                                                                               const QString &workspaceId) {
    // An answer for another workspace never lands on this one, whatever it holds.
    if (!answer.is_object() || !json::member(answer, "workspace_id").is_string() ||
        json::string(json::member(answer, "workspace_id")) != workspaceId)
        throw KavelinMatureQuickActionError(quick_action_codes::scopeInvalid);
    const Json &elements = json::member(answer, "actions");
    QList<KavelinWorkspaceQuickAction> actions;
    // A missing or non-array list counts as no actions, not as an error.
    if (!elements.is_array()) return actions;
    for (const Json &element : elements) {
        if (!element.is_object()) continue;
        KavelinWorkspaceQuickAction action = KavelinWorkspaceQuickAction::fromMap(element);
        if (!action.code().isEmpty()) actions.append(std::move(action));
    }
    // Equal sort orders keep the server's order: a, b and c with orders 2, 1 and 1 come out as b,
    // c, a.
    std::stable_sort(actions.begin(), actions.end(), [](const KavelinWorkspaceQuickAction &a, const KavelinWorkspaceQuickAction &b) {
        return a.sortOrder() < b.sortOrder();
    });
    return actions;
}

} // namespace kavelin::mature_workspace
