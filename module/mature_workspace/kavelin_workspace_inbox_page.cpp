#include "mature_workspace/kavelin_workspace_inbox_page.h"

#include "mature_workspace/kavelin_mature_chat_panel_factory.h"
#include "mature_workspace/kavelin_mature_workspace_page.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;

KavelinWorkspaceInboxPage::KavelinWorkspaceInboxPage(const KavelinGatedPageInputs &inputs,
                                                     std::optional<QString> initialConversationId, QWidget *parent)
    : QWidget(parent), _initialConversationId(std::move(initialConversationId)) {
    setObjectName(QStringLiteral("kavelin_workspace_inbox_page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    KavelinMatureWorkspacePageInputs screenInputs;
    screenInputs.accessContext = inputs.context;
    screenInputs.onChangeWorkspace = inputs.changeWorkspace;
    screenInputs.onRetry = inputs.retry;
    screenInputs.initialConversationId = _initialConversationId;
    KavelinMatureWorkspaceServices services;
    // One clock for the whole screen, its workspace actions included: the root's.
    services.clock = &Clock::shared();
    // The open conversation's history and refresh over the screen's own repository; what the
    // agent may do, the agents and the labels through the workspace actions.
    services.chatPanel = makeKavelinMatureChatPanelFactory();
    services.meta = kavelinMatureActionsMeta(std::make_shared<KavelinWorkspaceActionsService>(
        std::make_shared<KavelinWorkspaceActionTransport>(nullptr, services.clock)));
    _screen = new KavelinMatureWorkspacePage(std::move(screenInputs), std::move(services), this);
    column->addWidget(_screen);
}

} // namespace kavelin::mature_workspace
