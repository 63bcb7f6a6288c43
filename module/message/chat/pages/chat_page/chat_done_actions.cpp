/*
 * Works out the reason proposed for closing a conversation, builds the header controls that offer
 * it, and carries the closing out. The time from lastCustomerMessageAt feeds defaultReason, whose
 * result is what the done button sends and the menu marks. The controls only report the chosen
 * reason through a callback; handleMarkDone does the work, first in the repository, then on the
 * local row.
 */
#include "message/chat/pages/chat_page/chat_done_actions.h"

#include "message/chat/models/message.h"
#include "message/chat/pages/chat_page/chat_header_conversation_mutations.h"
#include "message/chat/pages/chat_page/chat_header_support.h"
#include "message/chat/widgets/header/kavelin_compact_header_controls.h"
#include "message/team_inbox/agents/support_agent_repository.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>

namespace kavelin::message {

// This order is also the order of the menu entries.
QStringList ChatDoneReasons::all() { return {manualComplete, customerFinished, olderThan24h, whatsappWindowExpired}; }

// An unknown reason gets the manual label.
QString ChatDoneReasons::label(const QString &reason) {
    if (reason == customerFinished) return QStringLiteral("Client terminé");
    if (reason == olderThan24h) return QStringLiteral("Plus de 24h sans réponse client");
    if (reason == whatsappWindowExpired) return QStringLiteral("Fenêtre WhatsApp 24 h expirée");
    return QStringLiteral("Terminer (manuel)");
}

bool ChatDoneReasons::olderThan24hAt(std::optional<Instant> lastCustomerMessageAt, Instant now) {
    // 86,400,000,000 microseconds are 24 hours, and exactly 24 hours already counts. Without a
    // known customer message the answer is false.
    return lastCustomerMessageAt && now.micros() - lastCustomerMessageAt->micros() >= 86'400'000'000LL;
}

QString ChatDoneReasons::defaultReason(bool whatsappExpired, std::optional<Instant> lastCustomerMessageAt, Instant now) {
    // Tested first because both conditions can hold at once; the expired window is then the reason
    // given.
    if (whatsappExpired) return whatsappWindowExpired;
    if (olderThan24hAt(lastCustomerMessageAt, now)) return olderThan24h;
    return manualComplete;
}

std::optional<Instant> ChatDoneReasons::lastCustomerMessageAt(bool whatsapp, std::optional<Instant> windowLastInboundAt,
                                                              const QList<Message> &messages) {
    // For WhatsApp the window's own time wins over the loaded messages, which are then not looked
    // at.
    if (whatsapp && windowLastInboundAt) return windowLastInboundAt;
    if (messages.isEmpty()) return std::nullopt;
    // Takes the maximum, so the messages need not be sorted by time.
    std::optional<Instant> newest;
    for (const Message &message : messages)
        if (!message.fromUser() && (!newest || message.timestamp() > *newest)) newest = message.timestamp();
    // Messages are loaded but none comes from the customer: the window's time is the last resort,
    // and may itself be nothing.
    return newest ? newest : windowLastInboundAt;
}

QWidget *ChatUiDoneMenu::buildDoneActions(const QString &defaultReason, bool busy, bool olderThan24h,
                                          std::function<void(QString reason)> onSelected, bool whatsappExpired) {
    // Created without a parent, so the caller must place or delete it; the layout and both buttons
    // belong to the row and go with it.
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("chat_done_actions"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    KavelinCompactHeaderActionButton::Options done;
    done.tooltip = QStringLiteral("Terminer");
    done.icon = ConversationTileIcon::taskDone;
    done.busy = busy;
    done.framed = true;
    done.controlId = QStringLiteral("chat_done_button");
    // While busy the button gets no handler at all, so a press cannot start a second closing. The
    // reason menu keeps its handler, and there the busy test of handleMarkDone does the stopping.
    if (!busy)
        done.onPressed = [onSelected, defaultReason]() {
            if (onSelected) onSelected(defaultReason);
        };
    auto *button = new KavelinCompactHeaderActionButton(done, row);
    button->setObjectName(QStringLiteral("chat_done_button"));
    button->setAccessibleName(QStringLiteral("Terminer"));
    layout->addWidget(button);
    KavelinCompactHeaderPopupButton::Options menu;
    menu.tooltip = QStringLiteral("Choisir une raison");
    menu.icon = ConversationTileIcon::pendingActions;
    menu.controlId = QStringLiteral("chat_done_reasons");
    for (const QString &reason : ChatDoneReasons::all()) {
        KavelinHeaderPopupItem item;
        item.value = reason;
        item.label = ChatDoneReasons::label(reason);
        // The time-bound reasons are marked only while they hold.
        const bool holds = (reason != ChatDoneReasons::olderThan24h || olderThan24h) &&
                           (reason != ChatDoneReasons::whatsappWindowExpired || whatsappExpired);
        // If the default is olderThan24h but that flag is false, no entry is marked; the entry
        // itself stays in the menu and can be chosen.
        item.selected = reason == defaultReason && holds;
        if (item.selected) item.icon = ConversationTileIcon::singleTick;
        menu.items.append(item);
    }
    // The callback is captured by value, since the button outlives this call.
    menu.onSelected = [onSelected](const QVariant &value) {
        if (onSelected) onSelected(value.toString());
    };
    auto *reasons = new KavelinCompactHeaderPopupButton(menu, row);
    reasons->setObjectName(QStringLiteral("chat_done_reasons"));
    layout->addWidget(reasons);
    return row;
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// and references could dangle across the awaits.
Task<void> ChatUiDoneActionsController::handleMarkDone(std::shared_ptr<SupportAgentRepo> repo, QString conversationId,
                                                       bool busy, QPointer<ChatHeaderSupport> support, QString reason,
                                                       Hooks hooks) {
    const QString id = conversationId.trimmed();
    // Leaves before the busy flag is raised, so a rejected call never clears the flag of one still
    // running.
    if (id.isEmpty() || busy || !repo) co_return;
    if (hooks.setBusy) hooks.setBusy(true);
    try {
        // The repository goes first: if it throws, the conversation is neither marked read nor
        // shown as closed.
        Task<void> marking = repo->markSupportConversationDone(id, reason);
        co_await std::move(marking);
        if (support) {
            Task<void> reading = support->markRead(id, support->pageChannel());
            co_await std::move(reading);
        }
        // Tested again because the support object may have been destroyed during the await; the
        // QPointer is then null and the local change is skipped.
        if (support)
            support->applySupportPatchByConversationId(support->pageChannel(), id,
                                                       [](InboxConversationLocalFields &row, Instant now) {
                                                           // Changes the local row to match the closing:
                                                           // closed, nothing unread, and stamped with the time
                                                           // the patch passes in.
                                                           row.conversationStatus = QStringLiteral("closed");
                                                           row.unreadCount = 0;
                                                           row.updateTime = now;
                                                       },
                                                       QStringLiteral("manual_done_local"));
    } catch (...) {
        // A failure of any step above ends up here as a notice instead of reaching the awaiting
        // caller.
        if (hooks.notice)
            hooks.notice(QStringLiteral("Impossible de terminer : ") +
                         ChatHeaderConversationMutations::failureText(std::current_exception()));
    }
    // Reached after success and after a caught failure alike, which pairs it with the
    // setBusy(true) above.
    if (hooks.setBusy) hooks.setBusy(false);
}

} // namespace kavelin::message
