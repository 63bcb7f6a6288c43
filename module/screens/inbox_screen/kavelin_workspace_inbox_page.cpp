#include "inbox_screen/kavelin_workspace_inbox_page.h"

#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_workspace_page.h"
#include "chat_services/active_chat_tracker.h"
#include "notifications/kavelin_in_app_notification_presenter.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;

namespace {

// While a conversation's panel lives, its conversation counts as open on screen: no
// notification is shown for it.
KavelinMatureChatPanelBuilder trackedChatPanels(KavelinMatureChatPanelBuilder builder) {
    return [builder = std::move(builder)](KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item,
                                          const KavelinMatureChatScreen &screen, QWidget *parent) -> QWidget * {
        QWidget *panel = builder(controller, item, screen, parent);
        if (!panel) return panel;
        const void *token = panel;
        message::ActiveChatTracker::instance().setActive(token, item.conversation->id);
        QObject::connect(panel, &QObject::destroyed, [token]() { message::ActiveChatTracker::instance().clear(token); });
        return panel;
    };
}

} // namespace

KavelinWorkspaceInboxPage::KavelinWorkspaceInboxPage(const KavelinGatedPageInputs &inputs,
                                                     std::optional<QString> initialConversationId, QWidget *parent)
    : QWidget(parent), _initialConversationId(std::move(initialConversationId)) {
    setObjectName(QStringLiteral("kavelin_workspace_inbox_page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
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
    services.chatPanel = trackedChatPanels(makeKavelinMatureChatPanelFactory());
    services.meta = kavelinMatureActionsMeta(std::make_shared<KavelinWorkspaceActionsService>(
        std::make_shared<KavelinWorkspaceActionTransport>(nullptr, services.clock)));
    _screen = new KavelinMatureWorkspacePage(std::move(screenInputs), std::move(services), this);
    column->addWidget(_screen, 1);
    // New-message banners take their place below the inbox's top bar: the bar's controls and
    // the list's stay within reach.
    new notifications::KavelinNotificationBannerSlot(this, _screen->topBar());
}

} // namespace kavelin::mature_workspace
