#pragma once

#include "runtime/async/task.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QPointer>
#include <QString>
#include <functional>

class KavelinMatureWorkspaceController;

// Takes the conversation ("take_conversation") for the current agent before the first send,
// when the workspace lets the agent assign; the answer says whether the conversation is now
// the agent's. Another workspace than the screen's, or a conversation not loaded, gives no.
class KavelinMatureSendOwnership final {
public:
    // The workspace action that takes the conversation and yields the agent who now owns it.
    using TakeConversation = std::function<Task<KavelinSupportAgent>(QString workspaceId, QString conversationId)>;

    KavelinMatureSendOwnership(QPointer<KavelinMatureWorkspaceController> controller, TakeConversation take);

    Task<bool> ensureCurrentActor(QString conversationId, QString workspaceId) const;

private:
    QPointer<KavelinMatureWorkspaceController> _controller;
    TakeConversation _take;
};
