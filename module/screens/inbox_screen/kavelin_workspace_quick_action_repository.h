#pragma once

#include "inbox_screen/kavelin_workspace_quick_action.h"
#include "inbox_screen/kavelin_workspace_schema_rpc.h"

#include <QList>

namespace kavelin::mature_workspace {

// Where a workspace's quick actions come from: the backend's list for that workspace.
class KavelinWorkspaceQuickActionRepository final {
public:
    static constexpr const char *kFunction = "kavelin_workspace_quick_actions_list_v1";

    explicit KavelinWorkspaceQuickActionRepository(KavelinWorkspaceSchemaRpc rpc);

    // The workspace's actions with a code, by ascending sort order. Fails with the call's error,
    // or with "KAVELIN_QUICK_ACTION_SCOPE_INVALID" when the answer is for another workspace.
    Task<QList<KavelinWorkspaceQuickAction>> load(QString workspaceId) const;

    // The reading of one answer (throws the scope error as `load` does).
    static QList<KavelinWorkspaceQuickAction> parse(const Json &answer, const QString &workspaceId);

private:
    KavelinWorkspaceSchemaRpc _rpc;
};

} // namespace kavelin::mature_workspace
