#pragma once

#include "inbox_screen/kavelin_mature_chat_panel_state.h"
#include "inbox_screen/kavelin_mature_composer_state.h"
#include "chat_header_actions/messenger_protection_action.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::workspace_inbox {
class KavelinWorkspaceInboxRepository;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

class KavelinMatureActionCoordinator;
class KavelinMatureNoticeController;
class KavelinMatureOutboxController;
class KavelinMatureReplyCapability;
class KavelinWorkspaceComposerTransport;
class KavelinMatureWorkspaceController;

// The message operations of the data layer's repository, with the screen's transient rule.
KavelinMatureMessageSource kavelinMatureMessageSource(std::shared_ptr<KavelinWorkspaceInboxRepository> repository);

// The services of a chat panel for one screen controller: its workspace, the repository's
// message pages, the screen's fail-closed rule and publish, its capabilities. A fatal message
// failure also drops the repository's caches of the workspace.
// What the WhatsApp window gate is given of the timeline: one record at the customer's latest
// message time (none without such a message), never a share of the panel's list (which would
// make the window copy every message it holds at each older page put in front).
QList<KavelinWorkspaceMessage> kavelinMatureLatestInboundAnchor(const QList<KavelinWorkspaceMessage> &messages);

KavelinMatureChatPanelServices kavelinMatureChatPanelServices(KavelinMatureWorkspaceController &controller,
                                                              std::shared_ptr<KavelinWorkspaceInboxRepository> repository);

// What the inbox page shares with the chat panels of one workspace: its notice controller, its
// optimistic outbox (the composer's submission goes into it, the timeline shows its entries) and
// the outbox's ownership check before a send.
struct KavelinMatureChatScreen {
    QPointer<KavelinMatureNoticeController> notices;
    QPointer<KavelinMatureOutboxController> outbox; // none: the panel has no composer
    std::shared_ptr<const KavelinWorkspaceComposerTransport> transport; // none: the process-wide client
    std::function<Task<bool>(QString conversationId, QString workspaceId)> ensureCurrentActor;
    // Whether the agent may reply in the selected conversation; none: the workspace's capability.
    QPointer<KavelinMatureReplyCapability> replyCapability;
    // How the header's Messenger protection calls the backend; none: the process-wide client.
    MessengerProtectionClient::Rpc protectionRpc;
    // The screen's conversation actions (the header's menu and chip run them); none: no actions.
    std::shared_ptr<KavelinMatureActionCoordinator> actions;
    // Pushes "/workspace/automations"; none: the agent may not manage automation.
    std::function<void()> openAutomation;
};

// What the inbox page builds the right pane with: controller and selected row to a chat panel.
// The panels of one factory share one repository (so a reopened conversation answers from
// memory first); none given: the screen's own, so the list and the open history share caches.
using KavelinMatureChatPanelBuilder =
    std::function<QWidget *(KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item,
                            const KavelinMatureChatScreen &screen, QWidget *parent)>;
// The composer section at the bottom of `panel`, or none when the screen gives no outbox.
class KavelinMatureChatPanel;
QWidget *buildKavelinMatureComposerSection(KavelinMatureChatPanel &panel, KavelinMatureWorkspaceController &controller,
                                           const KavelinMatureChatScreen &screen, KavelinMatureNoticeController *notices,
                                           std::function<QString()> sessionKey);
// The open conversation's header of `panel`: its row, followed through the controller; a
// confirmed protection change reloads the list past its caches.
QWidget *buildKavelinMatureChatHeader(KavelinMatureChatPanel &panel, KavelinMatureWorkspaceController &controller,
                                      const KavelinMatureChatScreen &screen);
KavelinMatureChatPanelBuilder makeKavelinMatureChatPanelFactory(
    std::shared_ptr<KavelinWorkspaceInboxRepository> repository = nullptr);

} // namespace kavelin::mature_workspace
