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
// A conversation a colleague owns is taken only after the agent agreed to it.
class KavelinMatureSendOwnership final {
public:
    // The workspace action that takes the conversation and yields the agent who now owns it.
    using TakeConversation = std::function<Task<KavelinSupportAgent>(QString workspaceId, QString conversationId)>;

    // Asks the agent whether to take a colleague's conversation (the owner's name, maybe empty).
    using ConfirmTakeOver = std::function<Task<bool>(QString ownerName)>;

    // No `confirm`: a colleague's conversation is never taken.
    KavelinMatureSendOwnership(QPointer<KavelinMatureWorkspaceController> controller, TakeConversation take,
                               ConfirmTakeOver confirm = {});

    Task<bool> ensureCurrentActor(QString conversationId, QString workspaceId) const;

private:
    QPointer<KavelinMatureWorkspaceController> _controller;
    TakeConversation _take;
    ConfirmTakeOver _confirm;
};
