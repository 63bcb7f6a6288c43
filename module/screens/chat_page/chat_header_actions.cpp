/*
 * Builds the header's options button and prepares the conversation menu it opens. A press goes
 * through showContextMenu, which has menuInputs turn the locally held row into menu state and wrap
 * each action in a callback, then shows the menu. Most of those callbacks run on one shared
 * ChatHeaderConversationMutations object, while read marks go straight to the support object.
 * Since the header can be rebuilt while a menu or an action is still going, closures hold copies,
 * shared pointers or QPointers instead of referring to this object.
 */
#include "chat_page/chat_header_actions.h"

#include "chat_header/kavelin_compact_header_controls.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::message {

namespace header_actions_detail {

// Runs a task whose result nobody awaits, so an exception has to end here and is only logged. The
// function is taken by value: its captures stay in this frame until the task has finished.
Task<void> detached(std::function<Task<void>()> run) {
    try {
        Task<void> running = run();
        co_await std::move(running);
    } catch (...) {
        debuglog::write(QStringLiteral("ChatHeaderMenuActions"), QStringLiteral("action failed"));
    }
}

} // namespace header_actions_detail

ChatHeaderMenuActions::ChatHeaderMenuActions(Inputs inputs) : _inputs(std::move(inputs)) {}

QWidget *ChatHeaderMenuActions::buildMenuAction(QWidget *context, int size) {
    KavelinCompactHeaderActionButton::Options options;
    options.tooltip = optionsTooltip;
    options.icon = ConversationTileIcon::moreVertical;
    options.controlId = QStringLiteral("chat_page_header_options");
    // The press handler works on a copy of this object, so the button keeps working after the
    // original is gone.
    ChatHeaderMenuActions actions = *this;
    // Created with empty options first, because the press handler needs a pointer to the finished
    // button; the real options follow through setOptions.
    auto *button = new KavelinCompactHeaderActionButton({}, context);
    QPointer<QWidget> header(context);
    QPointer<QWidget> pressed(button);
    options.onPressed = [actions, header, pressed]() mutable {
        // The menu is anchored to the button, or to the header when the button no longer exists.
        QWidget *where = pressed ? pressed.data() : header.data();
        if (!where) return;
        // Global coordinates: a 43 × 43 button whose corner is at (900, 40) on screen gives that
        // corner as the menu position and the full square as the anchor.
        const QRect rect(where->mapToGlobal(QPoint(0, 0)), where->size());
        // showContextMenu is a member coroutine that reads _inputs, so the object it runs on must
        // outlast it. This copy lives in the closure that detached keeps in its frame.
        ChatHeaderMenuActions copy = actions;
        header_actions_detail::detached([copy, where = QPointer<QWidget>(where), rect]() mutable {
            return copy.showContextMenu(where, rect.topLeft(), rect);
        });
    };
    button->setOptions(options);
    button->setObjectName(QStringLiteral("chat_page_header_options"));
    // A size of 40 gives qRound(35.2) + 8 = 43 pixels per side.
    button->setFixedSize(qRound(size * 0.88) + 8, qRound(size * 0.88) + 8);
    return button;
}

Task<void> ChatHeaderMenuActions::protectionChanged() const {
    const QPointer<ChatHeaderSupport> support = _inputs.support;
    const QString id = _inputs.conversationId.trimmed();
    if (!support || id.isEmpty()) co_return;
    // Held in this frame so the object exists until its coroutine has ended. The returned data is
    // not needed, as refreshPolicyState itself updates the row and calls the page hooks.
    auto mutations = std::make_shared<ChatHeaderConversationMutations>(*support, _inputs.hooks, _inputs.client);
    Task<std::optional<Json>> reading = mutations->refreshPolicyState(id, QStringLiteral("messenger_protection_changed"));
    co_await std::move(reading);
}

ConversationContextMenuInputs ChatHeaderMenuActions::menuInputs(QPointer<QWidget> context, QPoint position,
                                                            std::optional<QRect> anchorRect) const {
    const Inputs &in = _inputs;
    const QString id = in.conversationId.trimmed();
    ConversationContextMenuInputs menu;
    menu.canMarkUnread = true;
    menu.showScrollbar = false;
    // The local row decides the menu's state. When it is not held, the page's channel, an open
    // status and the screen's own blocked flag stand in.
    const std::optional<InboxConversationLocal> row = in.support ? in.support->peekConversationById(id) : std::nullopt;
    const QString pageChannel = in.support ? in.support->pageChannel() : QString();
    if (row) {
        const InboxConversationLocalFields &f = row->fields();
        menu.channel = (f.channel.trimmed().isEmpty() ? pageChannel : f.channel).trimmed();
        menu.unreadCount = f.unreadCount;
        // Blank becomes "open", and the rest is trimmed and lowercased, so " Closed " reaches the
        // menu as "closed".
        menu.status = (f.conversationStatus.trimmed().isEmpty() ? QStringLiteral("open") : f.conversationStatus).trimmed().toLower();
        menu.blocked = f.isBlocked;
        menu.blacklisted = f.isBlacklisted;
    } else {
        menu.channel = pageChannel.trimmed();
        menu.unreadCount = 0;
        menu.status = QStringLiteral("open");
        menu.blocked = in.screenBlocked && in.screenBlocked();
        menu.blacklisted = false;
    }
    // Each callback holds what it needs: the header that opened the menu may be rebuilt before
    // the action ends.
    auto mutations = std::make_shared<ChatHeaderConversationMutations>(*in.support, in.hooks, in.client);
    QPointer<ChatHeaderSupport> support = in.support;
    // Wraps an action so that its closure shares ownership of the mutations object for as long as
    // the menu keeps the callback. An action chosen after the support object has died does
    // nothing.
    const auto run = [mutations, support](auto member) {
        return [mutations, support, member]() -> Task<void> {
            if (!support) co_return;
            Task<void> running = member(*mutations);
            co_await std::move(running);
        };
    };
    menu.archive = run([id](ChatHeaderConversationMutations &m) { return m.archiveConversation(id); });
    menu.unarchive = run([id](ChatHeaderConversationMutations &m) { return m.unarchiveConversation(id); });
    menu.blockNumber = run([id](ChatHeaderConversationMutations &m) { return m.blockNumber(id); });
    menu.blacklistNumber = run([id](ChatHeaderConversationMutations &m) { return m.blacklistNumber(id); });
    menu.unblacklistNumber = run([id](ChatHeaderConversationMutations &m) { return m.unblacklistNumber(id); });
    menu.deleteConversation =
        run([id, context](ChatHeaderConversationMutations &m) { return m.deleteConversation(context, id); });
    menu.markRead = [support, id]() -> Task<void> {
        if (!support) co_return;
        Task<void> running = support->markRead(id, support->pageChannel());
        co_await std::move(running);
    };
    menu.markUnread = [support, id]() -> Task<void> {
        if (!support) co_return;
        Task<void> running = support->markUnread(id, support->pageChannel());
        co_await std::move(running);
    };
    menu.queueDelay = run([id, context](ChatHeaderConversationMutations &m) { return m.openQueueDelay(context, id); });
    if (in.openAssignPicker) menu.assign = in.openAssignPicker;
    if (in.releaseAssignment) menu.unassign = in.releaseAssignment;
    if (in.openLabels) {
        // Copied out because in refers to this object's inputs, which may be gone when the entry
        // is chosen. The picker opens at the place where the menu was opened, and the point passed
        // by the menu is ignored.
        const auto open = in.openLabels;
        menu.setLabels = [open, anchorRect, position](QPoint) { return open(anchorRect, position); };
    }
    return menu;
}

Task<void> ChatHeaderMenuActions::showContextMenu(QPointer<QWidget> context, QPoint position, std::optional<QRect> anchorRect) {
    // Tested before menuInputs, which dereferences the support pointer to create the mutations
    // object.
    if (_inputs.conversationId.trimmed().isEmpty() || !_inputs.support || !context) co_return;
    ConversationContextMenuInputs inputs = menuInputs(context, position, anchorRect);
    if (_inputs.showMenu) {
        Task<void> showing = _inputs.showMenu(context.data(), position, std::move(inputs));
        co_await std::move(showing);
        co_return;
    }
    Task<void> showing = showConversationContextMenu(context.data(), position, std::move(inputs));
    co_await std::move(showing);
}

} // namespace kavelin::message
