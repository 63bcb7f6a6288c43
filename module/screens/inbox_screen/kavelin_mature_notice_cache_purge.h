#pragma once

#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_cache_purger.h"

#include <QPointer>
#include <functional>

class QWidget;

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureWorkspaceController;

// The screen's "Vider le cache du site": the purge prompt over the controller's repository and
// workspace. Live only while the controller is not disposed and `isCurrent` holds for it (asked
// again after every wait, so a purge that ends after a workspace switch reloads nothing); after
// a purge the controller reloads with its refresh flag. True when the purge and the reload ran.
// Without a dialog of its own the screen asks with the purge dialog.
Task<bool> promptKavelinMatureCachePurge(QWidget *context, QPointer<KavelinMatureWorkspaceController> controller,
                                         std::function<bool(const KavelinMatureWorkspaceController &)> isCurrent,
                                         std::function<void(bool busy)> onBusyChanged = {},
                                         KavelinCachePurgeDialog dialog = {});

} // namespace kavelin::mature_workspace
