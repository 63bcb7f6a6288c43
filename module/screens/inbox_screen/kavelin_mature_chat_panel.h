#pragma once

#include "inbox_screen/kavelin_mature_colors.h"

#include <QImage>

#include "inbox_screen/kavelin_mature_chat_panel_state.h"
#include "inbox_screen/kavelin_mature_chat_scroll.h"
#include "message_actions/kavelin_message_actions_controller.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::message_actions {
class KavelinMessageSelectionBar;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message_actions;

class KavelinMatureChatPanel;
class KavelinMatureConversationOverlay;
class KavelinMatureMessageArea;
class KavelinMatureMessageList;
class KavelinMatureReplySelection;

struct KavelinMatureChatPanelInputs {
    KavelinWorkspaceInboxItem row;
    KavelinMatureChatPanelServices services;
    bool canReply = false; // the conversation's reply capability; false until it answered
    // The chat header and the composer section, built by their owners for this panel; none: a
    // title bar alone, and no composer.
    std::function<QWidget *(KavelinMatureChatPanel &panel)> header;
    std::function<QWidget *(KavelinMatureChatPanel &panel)> composer;
    // The narrow layout's action strip under the header (none: no strip).
    std::function<QWidget *(KavelinMatureChatPanel &panel)> mobileActions;
    // The bubbles' message actions (marks, reactions, hide for me, selection and forward);
    // none: the bubbles offer only what needs no backend.
    std::optional<KavelinMessageActionsEnvironment> messageActions;
};

// The right pane while a conversation is selected: the header, the message area (loading,
// error, empty or the timeline) with the composer section over its bottom, on the chat
// background. It owns the
// panel state (the message window and its refresh) and the scroll guard of its timeline; the
// screen builds one per workspace and conversation.
class KavelinMatureChatPanel final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinMatureChatPanel(KavelinMatureChatPanelInputs inputs, QWidget *parent = nullptr);
    ~KavelinMatureChatPanel() override;

    KavelinMatureChatPanelState &state() const { return *_state; }
    KavelinMatureMessageArea *messageArea() const { return _area; }
    // The history and, over its bottom, the composer.
    KavelinMatureConversationOverlay *conversationOverlay() const { return _overlay; }
    KavelinMatureMessageList *messageList() const { return _list; }
    KavelinMatureChatScrollGuard *scrollGuard() const { return _guard; }
    // None without message actions.
    KavelinMatureMessageActionsController *messageActions() const { return _actions; }
    // The reply chosen from a bubble's menu (read by the composer's banner and send).
    KavelinMatureReplySelection *replySelection() const { return _replies; }
    KavelinMessageSelectionBar *selectionBar() const { return _selectionBar; }
    // The latest and history actions for what the content holds (the composer's "Voir le
    // dernier message", quote navigation).
    KavelinMatureChatScrollActions scrollActions() const;

    // New inputs from the screen (same panel): see KavelinMatureChatPanelState::update.
    void updateInputs(KavelinWorkspaceInboxItem row, KavelinMatureChatPanelServices services, bool canReply);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    std::unique_ptr<KavelinMatureChatPanelState> _state;
    KavelinMatureMessageArea *_area = nullptr;
    KavelinMatureConversationOverlay *_overlay = nullptr;
    KavelinMatureMessageList *_list = nullptr;
    KavelinMatureChatScrollGuard *_guard = nullptr;
    KavelinMatureMessageActionsController *_actions = nullptr;
    KavelinMatureReplySelection *_replies = nullptr;
    KavelinMessageSelectionBar *_selectionBar = nullptr;
    QMetaObject::Connection _latestRequests;
    // The window as the list last took it verbatim (none when it took another list).
    std::optional<KavelinMatureMessageWindow::Mark> _shownWindowMark;
    // The background as last drawn, for its size, pixel ratio and colours: every page of history
    // repaints the panel, and the gradient, marks and arcs cost more than the rows over them.
    QImage _background;
    QSize _backgroundSize;
    KavelinChatBackgroundPalette _backgroundPalette;
};

} // namespace kavelin::mature_workspace
