#pragma once

#include "runtime/async/task.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::mature_workspace {

class KavelinMatureWorkspaceController;

// "Terminer" of a WhatsApp conversation whose 24-hour window expired: the backend finishes it,
// then the open panel and the list are read again together. Only the finish can fail; a refresh
// that fails is left to the pollers and the realtime changes.
Task<void> finishKavelinMatureExpiredWhatsappConversation(QPointer<KavelinMatureWorkspaceController> controller,
                                                          std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service,
                                                          QString conversationId, std::function<Task<void>()> reloadPanel);

} // namespace kavelin::mature_workspace
