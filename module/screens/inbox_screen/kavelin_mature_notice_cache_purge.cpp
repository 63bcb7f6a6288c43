/*
 * Runs the cache purge prompt for one workspace controller, which may be disposed or deleted while
 * the prompt waits. It hands the shared prompt a check that the controller still counts and a
 * reload to run, both holding the controller through a QPointer.
 */
#include "inbox_screen/kavelin_mature_notice_cache_purge.h"

#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "inbox_list_actions/kavelin_cache_purge_dialog.h"

namespace kavelin::mature_workspace {

namespace {

// The coroutine keeps its own QPointer in its frame, so it does not depend on the lambda that
// started it.
Task<void> kmncpReload(QPointer<KavelinMatureWorkspaceController> controller) {
    if (!controller || controller->disposed) co_return;
    co_await controller->load(true);
}

} // namespace

Task<bool> promptKavelinMatureCachePurge(QWidget *context, QPointer<KavelinMatureWorkspaceController> controller,
                                         std::function<bool(const KavelinMatureWorkspaceController &)> isCurrent,
                                         std::function<void(bool busy)> onBusyChanged, KavelinCachePurgeDialog dialog) {
    if (!controller || controller->disposed) co_return false;
    const std::function<bool()> live = [controller, isCurrent]() {
        return controller && !controller->disposed && (!isCurrent || isCurrent(*controller));
    };
    // Asked before the first await, so a controller that is already not current gets false and no
    // dialog.
    if (!live()) co_return false;
    if (!dialog) dialog = [](QWidget *parent) { return showKavelinCachePurgeDialog(parent); };
    const std::function<Task<void>()> reload = [controller]() { return kmncpReload(controller); };
    const bool purged = co_await promptKavelinWorkspaceCachePurge(context, live, reload, controller->repository().repository(),
                                                                  controller->workspaceId(), std::move(onBusyChanged),
                                                                  std::move(dialog));
    co_return purged;
}

} // namespace kavelin::mature_workspace
