#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_page/chat_header_conversation_mutations.h"
#include "conversation_list/conversation_context_menu.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

// The conversation options of the chat page header: the options button and the shared
// conversation menu it opens (also on a right click or a long press of the header), with one
// callback per action this page can run.
class ChatHeaderMenuActions {
public:
    struct Inputs {
        QString conversationId;
        QPointer<ChatHeaderSupport> support;
        ChatHeaderPageHooks hooks;
        supabase::SupabaseClient *client = nullptr;
        std::function<bool()> screenBlocked;                 // the chat screen's own blocked flag
        std::function<Task<void>()> openAssignPicker;        // none: no "assign" entry
        std::function<Task<void>()> releaseAssignment;       // none: no "unassign" entry
        // The labels picker at the anchor; none: no labels entry.
        std::function<Task<void>(std::optional<QRect> anchor, QPoint position)> openLabels;
        // Tests choose an entry instead of the agent; none: the menu on screen.
        std::function<Task<void>(QWidget *context, QPoint position, ConversationContextMenuInputs inputs)> showMenu;
    };

    explicit ChatHeaderMenuActions(Inputs inputs);

    // The vertical-dots button "Options de conversation".
    QWidget *buildMenuAction(QWidget *context, int size);
    // Opens the menu at a global position; ends when the chosen action has been started.
    Task<void> showContextMenu(QPointer<QWidget> context, QPoint position, std::optional<QRect> anchorRect = std::nullopt);
    // What the menu is handed for the conversation's state.
    ConversationContextMenuInputs menuInputs(QPointer<QWidget> context, QPoint position,
                                             std::optional<QRect> anchorRect) const;

    // After the Messenger protection changed: the conversation's policy state read again
    // ("messenger_protection_changed"), which the header follows.
    Task<void> protectionChanged() const;

    static inline const QString optionsTooltip = QStringLiteral("Options de conversation");

private:
    Inputs _inputs;
};

} // namespace kavelin::message
