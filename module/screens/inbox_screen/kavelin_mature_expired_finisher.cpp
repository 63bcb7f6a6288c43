/*
 * Finishes an expired WhatsApp conversation through the service, then reloads the open panel and
 * the list side by side. An error from the finish reaches the caller and stops both reloads, while
 * errors from the reloads end in quietly.
 */
#include "inbox_screen/kavelin_mature_expired_finisher.h"

#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

namespace kavelin::mature_workspace {

namespace expired_finisher {

// Taking the step by value keeps the callable in the coroutine frame while its task runs. An empty
// step ends at once.
Task<void> quietly(std::function<Task<void>()> step) {
    if (!step) co_return;
    try {
        Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
    }
}

} // namespace expired_finisher

Task<void> finishKavelinMatureExpiredWhatsappConversation(QPointer<KavelinMatureWorkspaceController> controller,
                                                          std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service,
                                                          QString conversationId, std::function<Task<void>()> reloadPanel) {
    if (!controller || controller->disposed)
        throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("KAVELIN_COMPLETION_SCOPE_INVALID"));
    if (!service) service = std::make_shared<workspace_actions::KavelinWorkspaceActionsService>();
    // Read before the first wait, while the controller is known to exist.
    const QString workspaceId = controller->workspaceId();
    Task<void> finishing = service->finishExpiredWhatsappConversation(conversationId, workspaceId);
    co_await std::move(finishing);
    // The controller may be destroyed or disposed while the backend finishes, so it is tested
    // again here.
    std::function<Task<void>()> list = [controller]() -> Task<void> {
        if (!controller || controller->disposed) return expired_finisher::quietly({});
        return controller->refreshAfterMutation();
    };
    // Both refreshes start before either is waited for.
    Task<void> panel = expired_finisher::quietly(std::move(reloadPanel));
    Task<void> rows = expired_finisher::quietly(std::move(list));
    co_await std::move(panel);
    co_await std::move(rows);
}

} // namespace kavelin::mature_workspace
