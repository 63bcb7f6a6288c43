#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::mature_workspace {

// Where the inbox composer gets its quick replies: the catalogue of its own workspace, read
// through the workspace actions, filtered by what was typed and the conversation's channel and
// handed over as the maps the input bar reads. Holds nothing between calls.
class KavelinMatureQuickReplySource final {
public:
    KavelinMatureQuickReplySource(QString workspaceId, std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> actions);

    // The active replies of the workspace whose title (else shortcut) starts with `query` and
    // whose audience fits `channel`. Failures of the actions reach the caller.
    Task<QList<Json>> search(QString query, std::optional<QString> channel) const;

    const QString &workspaceId() const { return _workspaceId; }

private:
    QString _workspaceId;
    std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> _actions;
};

} // namespace kavelin::mature_workspace
