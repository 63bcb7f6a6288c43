#pragma once

#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_conversation_tile.h"
#include "inbox_screen/kavelin_mature_send_ownership.h"
#include "workspace_actions/kavelin_action_capabilities.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
class QStackedLayout;

namespace kavelin::access {
struct KavelinAccessContext;
}

namespace kavelin::message {
class ChatOutboxService;
class KavelinConversationPopupHost;
}

namespace kavelin::reconciliation {
class BrisselGlobalMonitor;
}

namespace kavelin::whatsapp_numbers {
class KavelinWhatsappSenderProfileAdapter;
}

namespace kavelin::mature_workspace {

using namespace kavelin::access;
using namespace kavelin::workspace_actions;

class KavelinMatureActionCoordinator;
struct KavelinMatureActionPrompts;
class KavelinMatureEmptyChatPanel;
class KavelinWorkspaceListWidthStore;
class KavelinWorkspaceResizableSplit;
class KavelinMatureFilterState;
class KavelinMatureInboxData;
class KavelinMatureListPanel;
class KavelinMatureNoticeController;
class KavelinMatureOutboxController;
class KavelinMatureReplyCapability;
class KavelinMatureReplySelectionSync;

// The chat pane of a selected conversation, built for the screen's controller; the page keys it by
// workspace and conversation, so another conversation gets a fresh pane.
using KavelinMatureChatPanelFactory = KavelinMatureChatPanelBuilder;

struct KavelinMatureWorkspacePageInputs {
    std::shared_ptr<const KavelinAccessContext> accessContext;
    std::function<void(QString workspaceId)> onChangeWorkspace;
    std::function<void()> onRetry;
    std::optional<QString> initialConversationId;
};

// What the page builds its screen with; tests pass their own.
struct KavelinMatureWorkspaceServices {
    std::function<std::shared_ptr<KavelinMatureInboxData>()> makeRepository; // none: the backend's
    KavelinMatureMetaLoader meta;
    KavelinMatureLastConversationStore lastConversation;
    KavelinMatureConversationActions actions;
    KavelinMatureChatPanelFactory chatPanel; // none: the conversation's header alone
    // The capabilities of one conversation (its reply permission); none: the workspace action.
    std::function<Task<KavelinActionCapabilities>(QString workspaceId, QString conversationId)> conversationCapabilities;
    // Takes a conversation for the signed-in agent before a send; none: the workspace action.
    KavelinMatureSendOwnership::TakeConversation takeConversation;
    // Asks before a colleague's conversation is taken; none: the page's dialog.
    KavelinMatureSendOwnership::ConfirmTakeOver confirmTakeOver;
    // Adjusts what the chat panels share once the page filled it (tests give their transport).
    std::function<void(KavelinMatureWorkspaceController &controller, KavelinMatureChatScreen &screen)> chatScreen;
    Clock *clock = nullptr; // none: the root's clock
    // The backend of the conversation actions; none: the workspace actions over the root's client.
    std::shared_ptr<KavelinWorkspaceActionsService> actionsService;
    // What the conversation actions ask and tell (dialogs, picker, notices); parts left empty
    // take the screen's own.
    std::function<void(KavelinMatureActionPrompts &prompts)> actionPrompts;
    // Where the list filters are kept between starts; none: the host's preferences store.
    std::shared_ptr<PreferencesStore> preferences;
    // Colours the badges by the workspace's WhatsApp numbers; none: over the root's client.
    std::shared_ptr<whatsapp_numbers::KavelinWhatsappSenderProfileAdapter> senderProfiles;
    // Where the list width each user chose per workspace is kept; none: the preferences store.
    std::shared_ptr<KavelinWorkspaceListWidthStore> listWidths;
    // The chat outbox whose store keeps this screen's unsent messages and whose retry policy
    // they follow; none: the root's (and without a root, nothing is kept on disk).
    message::ChatOutboxService *chatOutbox = nullptr;
    // Asked before the window closes while messages are unsent (their number); none: the
    // screen's dialog. Yes closes.
    std::function<Task<bool>(QWidget *context, int unsent)> confirmCloseWithUnsent;
};

// The inbox screen: per workspace, the filters, the data, the controller and the list; the list on
// the left and the open conversation (or the empty chat panel) on the right from 820 px, one pane
// below. A workspace change replaces all of it; the two panes themselves survive.
class KavelinMatureWorkspacePage final : public QWidget {
    Q_OBJECT
public:
    // The bar above the list and the chat (workspace, settings, Déconnexion).
    QWidget *topBar() const { return _topBar; }
    static constexpr int kTwoPaneWidth = 820;

    KavelinMatureWorkspacePage(KavelinMatureWorkspacePageInputs inputs, KavelinMatureWorkspaceServices services = {},
                               QWidget *parent = nullptr);
    ~KavelinMatureWorkspacePage() override;

    // New inputs of the route: the same workspace only focuses the conversation; another
    // workspace rebuilds everything.
    void updateInputs(KavelinMatureWorkspacePageInputs inputs);

    const QString &workspaceId() const { return _workspaceId; }
    KavelinMatureWorkspaceController *controller() const { return _controller.get(); }
    KavelinMatureFilterState *filters() const { return _filters.get(); }
    KavelinMatureListPanel *listPanel() const { return _listPanel; }
    KavelinMatureEmptyChatPanel *emptyChatPanel() const { return _emptyChat; }
    QWidget *chatPanel() const { return _chatPanel; }
    reconciliation::BrisselGlobalMonitor *brisselMonitor() const { return _brissel; }
    // The screen's one notice, shown above the open conversation's composer.
    KavelinMatureNoticeController *notices() const { return _notices.get(); }
    // The screen's optimistic outbox, one per workspace.
    KavelinMatureOutboxController *outbox() const { return _outbox.get(); }
    KavelinMatureReplyCapability *replyCapability() const { return _replyCapability.get(); }
    // The single entry point of this screen's conversation actions.
    KavelinMatureActionCoordinator *actionCoordinator() const { return _actions.get(); }
    // Which body shows: no workspace ("closed"), one pane or two.
    bool isClosed() const { return _workspaceId.isEmpty(); }
    bool isTwoPane() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeTopBar();
    QWidget *_topBar = nullptr;
    void createController();
    void disposeController();
    void syncPanes();
    void createOutbox();
    QString workspaceIdOf(const KavelinMatureWorkspacePageInputs &inputs) const;

    KavelinMatureWorkspacePageInputs _inputs;
    KavelinMatureWorkspaceServices _services;
    QString _workspaceId;
    std::unique_ptr<KavelinMatureFilterState> _filters;
    std::shared_ptr<KavelinMatureInboxData> _repository;
    std::unique_ptr<KavelinMatureWorkspaceController> _controller;
    std::unique_ptr<KavelinMatureNoticeController> _notices;
    std::shared_ptr<KavelinMatureActionCoordinator> _actions;
    std::unique_ptr<KavelinMatureOutboxController> _outbox;
    std::shared_ptr<KavelinMatureSendOwnership> _ownership;
    std::unique_ptr<KavelinMatureReplyCapability> _replyCapability;
    std::unique_ptr<KavelinMatureReplySelectionSync> _replySync;
    KavelinMatureChatScreen _chatScreen;
    QStackedLayout *_body = nullptr;
    // The popups of this screen live while its workspace's page is in front.
    message::KavelinConversationPopupHost *_popupHost = nullptr;
    // The invoice-phone monitor around the body, inside the popup lease.
    reconciliation::BrisselGlobalMonitor *_brissel = nullptr;
    QWidget *_closedPage = nullptr;
    KavelinWorkspaceResizableSplit *_split = nullptr;
    KavelinMatureListPanel *_listPanel = nullptr;
    QWidget *_rightPane = nullptr;
    QStackedLayout *_rightStack = nullptr;
    KavelinMatureEmptyChatPanel *_emptyChat = nullptr;
    QPointer<QWidget> _chatPanel;
    QString _chatKey;
    QMetaObject::Connection _changed;
    QMetaObject::Connection _replySyncChanged;
    QMetaObject::Connection _fullRefresh;
};

} // namespace kavelin::mature_workspace
