#pragma once

#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_actions/kavelin_quick_reply.h"
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_actions/kavelin_workspace_label.h"

#include <QList>
#include <memory>
#include <optional>

namespace kavelin::workspace_actions {

// The typed workspace actions the inbox screen reads: what the agent may do, the workspace's
// agents, its labels and its quick replies. Failures of the transport reach the caller unchanged.
class KavelinWorkspaceActionsService final {
public:
    explicit KavelinWorkspaceActionsService(std::shared_ptr<KavelinWorkspaceActionTransport> transport =
                                                std::make_shared<KavelinWorkspaceActionTransport>());

    Task<KavelinActionCapabilities> capabilities(QString workspaceId, std::optional<QString> conversationId = std::nullopt);
    Task<QList<KavelinSupportAgent>> agentsList(QString workspaceId);
    Task<QList<KavelinWorkspaceLabel>> labelsList(QString workspaceId);
    // The workspace's quick replies for `query`: those with an id, the workspace's own winning
    // over others with the same shortcut or title.
    Task<QList<KavelinQuickReply>> quickRepliesList(QString workspaceId, QString query);
    // Makes the signed-in agent the conversation's owner; the agent who now owns it. Fails with
    // "Current workspace agent unavailable" when the answer names no agent that may own it.
    Task<KavelinSupportAgent> takeConversation(QString workspaceId, QString conversationId);

    KavelinWorkspaceActionTransport &transport() const { return *_transport; }

private:
    std::shared_ptr<KavelinWorkspaceActionTransport> _transport;
};

// Where both a workspace label and another of the same name (accents, case and spacing aside)
// exist, the workspace's wins.
QList<KavelinWorkspaceLabel> kavelinPreferWorkspaceLabels(const QList<KavelinWorkspaceLabel> &labels);

} // namespace kavelin::workspace_actions
