/*
 * Checks that a conversation is loaded and in scope, and on request assigns it to the current
 * agent. The take-over runs in order: find the row, ask for consent if it has another owner, call
 * the backend, then patch the loaded rows and publish them. The controller is shared with the
 * screen and may vanish or change its rows during a wait, so it is tested and searched again after
 * a successful wait.
 */
#include "inbox_screen/kavelin_mature_send_ownership.h"

#include "inbox_screen/kavelin_mature_assignment_identity.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"

namespace kavelin::mature_workspace {

namespace {

// Expects an id already trimmed, since the row's id alone is trimmed here. A row that is not
// loaded counts as not assigned.
bool ksoAssignedToMe(const QPointer<KavelinMatureWorkspaceController> &controller, const QString &conversationId) {
    if (!controller) return false;
    for (const KavelinWorkspaceInboxItem &item : controller->items) {
        if (item.conversation->id.trimmed() == conversationId) return item.conversation->isAssignedToMe;
    }
    return false;
}

// The screen's loaded row of the conversation when it is of the screen's workspace and in scope.
const KavelinWorkspaceInboxItem *ksoInScope(const QPointer<KavelinMatureWorkspaceController> &controller,
                                            const QString &conversationId, const QString &workspaceId) {
    // Empty ids are refused first; otherwise an empty id could match a row whose own id is blank.
    if (conversationId.isEmpty() || workspaceId.isEmpty() || !controller) return nullptr;
    if (workspaceId != controller->workspaceId().trimmed()) return nullptr;
    const auto found = std::find_if(controller->items.cbegin(), controller->items.cend(), [&](const KavelinWorkspaceInboxItem &item) {
        return item.conversation->id.trimmed() == conversationId;
    });
    if (found == controller->items.cend()) return nullptr;
    // A row that turned out to belong to another workspace is out of scope.
    if (!found->conversation->confidentialProjection.workspaceMatches) return nullptr;
    // Points into the controller's list, so it must not be used after a wait or any change to that
    // list.
    return &*found;
}

} // namespace

KavelinMatureSendOwnership::KavelinMatureSendOwnership(QPointer<KavelinMatureWorkspaceController> controller,
                                                       TakeConversation take, ConfirmTakeOver confirm)
    : _controller(std::move(controller)), _take(std::move(take)), _confirm(std::move(confirm)) {}

Task<bool> KavelinMatureSendOwnership::ensureCurrentActor(QString conversationId, QString workspaceId) const {
    // Answers for scope alone: a conversation assigned to someone else still gives true.
    co_return ksoInScope(_controller, conversationId.trimmed(), workspaceId.trimmed()) != nullptr;
}

Task<KavelinMatureTakeOver> KavelinMatureSendOwnership::takeWhenAsked(QString conversationId, QString workspaceId) const {
    // Members are copied before the first wait, and the rest of the body uses the copies, so it
    // does not depend on this object still existing when it resumes.
    const QPointer<KavelinMatureWorkspaceController> controller = _controller;
    const TakeConversation take = _take;
    const ConfirmTakeOver confirm = _confirm;
    conversationId = conversationId.trimmed();
    workspaceId = workspaceId.trimmed();
    const KavelinWorkspaceInboxItem *found = ksoInScope(controller, conversationId, workspaceId);
    using Answer = KavelinMatureTakeOver;
    const auto outcome = [](bool taken) { return taken ? Answer::taken : Answer::failed; };
    if (!found) co_return Answer::failed;
    // Comes before the permission check, so an agent who already holds the conversation needs no
    // right to assign.
    if (found->conversation->isAssignedToMe) co_return Answer::taken;
    if (!controller->capabilities.canAssign || !take) co_return Answer::failed;
    // A missing or blank owner id means nobody holds it, and the confirmation is skipped.
    const QString owner = found->conversation->assignedAgentId.value_or(QString()).trimmed();
    if (!owner.isEmpty()) {
        // Someone else's conversation: never taken behind the agent's back.
        if (!confirm) co_return Answer::failed;
        // Rows often carry the owner's ids alone: the workspace's agents name them.
        const QString ownerName = resolveKavelinMatureAssignmentIdentity(found->conversation, controller->agents)
                                      ->assignedDisplayName.value_or(QString());
        bool agreed = false;
        try {
            agreed = co_await confirm(ownerName);
        } catch (...) {
            // A confirmation that throws counts as a refusal and ends as declined, not failed.
            agreed = false;
        }
        if (!agreed) co_return Answer::declined;
        if (!controller) co_return Answer::failed;
        // The assignment may have changed while the question was open; if it is already the
        // agent's, the backend is not called.
        if (ksoAssignedToMe(controller, conversationId)) co_return Answer::taken;
    }

    // Paired with endMutation on the failure and success paths below; the sole exit without it is
    // the one where the controller is gone.
    controller->beginMutation();
    std::optional<KavelinSupportAgent> agent;
    try {
        agent = co_await take(workspaceId, conversationId);
    } catch (...) {
        // An exception and an empty answer end alike: no row is touched and the result is failed.
        agent.reset();
    }
    if (!controller) co_return Answer::failed;
    if (!agent) {
        controller->endMutation();
        co_return Answer::failed;
    }
    // The optimistic assignment to the agent who took it; the selection stays.
    for (KavelinWorkspaceInboxItem &item : controller->items) {
        // The loop does not stop at the first match, so duplicate rows of the conversation are
        // patched alike.
        if (item.conversation->id.trimmed() != conversationId) continue;
        const auto assign = [&agent](KavelinWorkspaceConversationFields &patch) {
            patch.isAssignedToMe = true;
            patch.assignedAgentId = agent->agentId;
            patch.assignedDisplayName = agent->displayName;
            patch.assignedProfileId = agent->profileId;
            patch.assignedToMemberId = agent->memberId;
        };
        item = item.copyWith(item.conversation.copyWith(assign));
    }
    controller->endMutation();
    controller->publish();
    // Read back from the rows rather than assumed: if the conversation left the list during the
    // wait, nothing was patched and the result is failed.
    co_return outcome(ksoAssignedToMe(controller, conversationId));
}

} // namespace kavelin::mature_workspace
