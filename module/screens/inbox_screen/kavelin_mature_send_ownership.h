#pragma once

#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "runtime/async/task.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QPointer>
#include <QString>
#include <functional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;

class KavelinMatureWorkspaceController;

// Who may send into a conversation of the screen. Before every send, `ensureCurrentActor`
// re-checks that the conversation is still loaded and of the screen's workspace (the reply
// permission itself is the backend's, for that conversation). The conversation is taken
// ("take_conversation") only when the backend answers that the reply needs it assigned
// (`takeWhenAsked`), when the workspace lets the agent assign; a conversation a colleague owns
// is taken only after the agent agreed to it.
class KavelinMatureSendOwnership final {
public:
    // The workspace action that takes the conversation and yields the agent who now owns it.
    using TakeConversation = std::function<Task<KavelinSupportAgent>(QString workspaceId, QString conversationId)>;

    // Asks the agent whether to take a colleague's conversation (the owner's name, maybe empty).
    using ConfirmTakeOver = std::function<Task<bool>(QString ownerName)>;

    // No `confirm`: a colleague's conversation is never taken.
    KavelinMatureSendOwnership(QPointer<KavelinMatureWorkspaceController> controller, TakeConversation take,
                               ConfirmTakeOver confirm = {});

    // Yes while the conversation is loaded, of the screen's workspace and in its scope.
    Task<bool> ensureCurrentActor(QString conversationId, QString workspaceId) const;
    // Makes the conversation the agent's: taken when the loaded row now says so, declined when
    // the agent would not take a colleague's.
    Task<KavelinMatureTakeOver> takeWhenAsked(QString conversationId, QString workspaceId) const;

private:
    QPointer<KavelinMatureWorkspaceController> _controller;
    TakeConversation _take;
    ConfirmTakeOver _confirm;
};

} // namespace kavelin::mature_workspace
