/*
 * Tells the server that a support conversation is done, and builds the button and reason menu that
 * start it. A default reason is worked out from the WhatsApp window and the age of the last
 * customer message, ticked in the menu and handed to the caller's callback on a click. Both
 * coroutines keep one order: the server first, then the read mark, and the local row turned closed
 * last, so a refused first call changes nothing locally. The page can go away during an await,
 * hence the support pointer and the mounted hook are tested again between steps.
 */
#include "chat_page/chat_done_actions.h"

#include "chat_models/message.h"
#include "chat_page/chat_header_conversation_mutations.h"
#include "chat_page/chat_header_support.h"
#include "popups/kavelin_popups.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "agents/support_agent_repository.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>

namespace kavelin::message {

QStringList ChatDoneReasons::all() { return {manualComplete, customerFinished, olderThan24h, whatsappWindowExpired}; }

// Everything but the three reasons tested here, manualComplete included, gets the manual label, so
// an unknown reason still yields a text to show.
QString ChatDoneReasons::label(const QString &reason) {
    if (reason == customerFinished) return QStringLiteral("Client terminé");
    if (reason == olderThan24h) return QStringLiteral("Plus de 24h sans réponse client");
    if (reason == whatsappWindowExpired) return QStringLiteral("Fenêtre WhatsApp 24 h expirée");
    return QStringLiteral("Terminer (manuel)");
}

bool ChatDoneReasons::olderThan24hAt(std::optional<Instant> lastCustomerMessageAt, Instant now) {
    // 24 × 3600 × 1,000,000 gives 86,400,000,000 microseconds, and exactly 24 h already counts: a
    // message from 10:00:00 is old at 10:00:00 the next day, not at 09:59:59. With no known
    // customer message the answer is false.
    return lastCustomerMessageAt && now.micros() - lastCustomerMessageAt->micros() >= 86'400'000'000LL;
}

QString ChatDoneReasons::defaultReason(bool whatsappExpired, std::optional<Instant> lastCustomerMessageAt, Instant now) {
    if (whatsappExpired) return whatsappWindowExpired;
    if (olderThan24hAt(lastCustomerMessageAt, now)) return olderThan24h;
    return manualComplete;
}

std::optional<Instant> ChatDoneReasons::lastCustomerMessageAt(bool whatsapp, std::optional<Instant> windowLastInboundAt,
                                                              const QList<Message> &messages) {
    if (whatsapp && windowLastInboundAt) return windowLastInboundAt;
    if (messages.isEmpty()) return std::nullopt;
    std::optional<Instant> newest;
    // The whole list is scanned for the largest timestamp, so the result does not depend on how
    // the list is sorted. With customer messages at 09:00 and 11:00 and an agent's own at 12:00,
    // the result is 11:00.
    for (const Message &message : messages)
        if (!message.fromUser() && (!newest || message.timestamp() > *newest)) newest = message.timestamp();
    // Reached without a newest time when the agent wrote every message in the list; the window's
    // time then stands in, and it may itself be empty.
    return newest ? newest : windowLastInboundAt;
}

QWidget *ChatUiDoneMenu::buildDoneActions(const QString &defaultReason, bool busy, bool olderThan24h,
                                          std::function<void(QString reason)> onSelected, bool whatsappExpired) {
    // The row is created without a parent, so the caller has to place it in a layout or own it.
    // Both buttons are children of the row and are destroyed with it.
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
    // A busy button gets no press handler at all, so pressing it cannot start a second marking.
    if (!busy)
        done.onPressed = [onSelected, defaultReason]() {
            // The callback and the reason are captured by value, because the press comes long
            // after the references passed to this method have ended.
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
        // The tick needs both tests: with "older_than_24h" as the default but olderThan24h false,
        // no entry is ticked, since the other entries do not match the default either.
        item.selected = reason == defaultReason && holds;
        if (item.selected) item.icon = ConversationTileIcon::singleTick;
        menu.items.append(item);
    }
    // The popup hands back item.value, the reason's code such as "customer_finished", and not the
    // French label. That code is what handleMarkDone passes to the server.
    menu.onSelected = [onSelected](const QVariant &value) {
        if (onSelected) onSelected(value.toString());
    };
    auto *reasons = new KavelinCompactHeaderPopupButton(menu, row);
    reasons->setObjectName(QStringLiteral("chat_done_reasons"));
    layout->addWidget(reasons);
    return row;
}

namespace chat_done_detail {

// A conversation marked done shows closed and read in the local lists at once.
void closeRowLocally(const QPointer<ChatHeaderSupport> &support, const QString &id, const QString &reason) {
    // Callers get here after awaiting the server, by which time the page's support object may have
    // been destroyed.
    if (!support) return;
    support->applySupportPatchByConversationId(support->pageChannel(), id,
                                               [](InboxConversationLocalFields &row, Instant now) {
                                                   row.conversationStatus = QStringLiteral("closed");
                                                   row.unreadCount = 0;
                                                   row.updateTime = now;
                                               },
                                               reason);
}

} // namespace chat_done_detail

Task<void> ChatUiDoneActionsController::handleMarkDone(std::shared_ptr<SupportAgentRepo> repo, QString conversationId,
                                                       bool busy, QPointer<ChatHeaderSupport> support, QString reason,
                                                       Hooks hooks) {
    // Arguments are taken by value so that they live in the coroutine's frame across the awaits.
    // The trimmed id is used for every call below, so the server and the local row are addressed
    // alike.
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || busy || !repo) co_return;
    if (hooks.setBusy) hooks.setBusy(true);
    try {
        Task<void> marking = repo->markSupportConversationDone(id, reason);
        co_await std::move(marking);
        // Tested after the await because the pointer clears itself when the object is destroyed
        // meanwhile. The server has already recorded the conversation as done, so only the local
        // steps are dropped.
        if (support) {
            Task<void> reading = support->markRead(id, support->pageChannel());
            co_await std::move(reading);
        }
        chat_done_detail::closeRowLocally(support, id, QStringLiteral("manual_done_local"));
    } catch (...) {
        if (hooks.notice)
            hooks.notice(QStringLiteral("Impossible de terminer : ") +
                         ChatHeaderConversationMutations::failureText(std::current_exception()));
    }
    // Placed after the try block so that success and failure both release the busy state set
    // above.
    if (hooks.setBusy) hooks.setBusy(false);
}

Task<void> ChatUiDoneActionsController::handleFinishExpiredConversation(std::shared_ptr<SupportAgentRepo> repo,
                                                                        QString conversationId, bool busy,
                                                                        QPointer<ChatHeaderSupport> support, FinishHooks hooks) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || busy || !repo) co_return;
    // Holding hooks by reference works because it is a parameter stored in this coroutine's frame,
    // which lasts as long as the lambda. A missing mounted hook counts as mounted.
    const auto mounted = [&hooks]() { return !hooks.mounted || hooks.mounted(); };
    // Without the settings hook this stays false: the confirmation then reads "Terminer" and the
    // offer of a next conversation is skipped.
    bool fifo = false;
    if (hooks.fifoHelperEnabled) {
        Task<bool> reading = hooks.fifoHelperEnabled();
        fifo = co_await std::move(reading);
    }
    if (!mounted()) co_return;
    // Confirmation is required: with no confirm hook this stays false and the conversation is not
    // touched.
    bool confirmed = false;
    if (hooks.confirm) {
        Task<bool> asking = hooks.confirm(fifo ? QStringLiteral("Terminer et ouvrir la suivante") : QStringLiteral("Terminer"));
        confirmed = co_await std::move(asking);
    }
    if (!confirmed || !mounted()) co_return;
    // Set only after the confirmation, so a cancelled dialog never shows the page as busy.
    if (hooks.setBusy) hooks.setBusy(true);
    try {
        Task<void> marking = repo->markSupportConversationDone(id, ChatDoneReasons::whatsappWindowExpired);
        co_await std::move(marking);
        if (support) {
            Task<void> reading = support->markRead(id, support->pageChannel());
            co_await std::move(reading);
        }
        if (mounted() && hooks.clearNext) hooks.clearNext();
        // Not tied to mounted(), unlike the hooks around it: the local lists should show the row
        // closed even when this page has gone, as long as support is alive.
        chat_done_detail::closeRowLocally(support, id, QStringLiteral("whatsapp_expired_done_local"));
        if (mounted() && hooks.refreshAvailability) {
            Task<void> refreshing = hooks.refreshAvailability();
            co_await std::move(refreshing);
        }
        // The offer comes after the row is closed and availability is refreshed, so the
        // conversation just finished is already out of the way. The value read before the
        // confirmation is used, so the button's wording and this step agree.
        if (fifo && mounted() && hooks.offerNext) {
            Task<bool> offering = hooks.offerNext();
            const bool next = co_await std::move(offering);
            if (next && mounted() && hooks.openNext) {
                Task<bool> opening = hooks.openNext();
                const bool opened = co_await std::move(opening);
                // A false answer from openNext means that nothing was opened; the agent is told
                // so, as the finishing itself succeeded.
                if (!opened && mounted() && hooks.info)
                    hooks.info(QStringLiteral("File d’attente vide"),
                               QStringLiteral("Terminée. Aucune autre conversation chaude en attente pour le moment."));
            }
        }
    } catch (...) {
        if (mounted() && hooks.notice)
            hooks.notice(QStringLiteral("Impossible de terminer la conversation : ") +
                         ChatHeaderConversationMutations::failureText(std::current_exception()));
    }
    if (mounted() && hooks.setBusy) hooks.setBusy(false);
}

Task<bool> ChatUiDoneActionsController::confirmFinishDialog(QPointer<QWidget> context, QString confirmLabel) {
    if (!context) co_return false;
    // The label is copied into the builder, which may run after this call has suspended.
    KavelinPopupBuilder builder = [confirmLabel](QWidget *host) -> QWidget * {
        return buildChatPageDialog(
            host, QStringLiteral("chat_page_finish_expired_dialog"), QStringLiteral("Terminer cette conversation ?"),
            QStringLiteral("La fenêtre WhatsApp 24h est expirée. Marquez cette conversation comme “terminée” pour la "
                           "retirer de la file d’attente chaude. Elle redeviendra actionable si le client réécrit."),
            {{QStringLiteral("Annuler"), false, false, QStringLiteral("chat_page_finish_expired_cancel")},
             {confirmLabel, true, true, QStringLiteral("chat_page_finish_expired_confirm")}});
    };
    Task<QVariant> showing = showKavelinDialog(context.data(), builder);
    const QVariant answer = co_await std::move(showing);
    // An answer that is not valid counts as a refusal, so only the confirming button, which
    // carries true, lets the caller go on.
    co_return answer.isValid() && answer.toBool();
}

Task<bool> ChatUiDoneActionsController::offerNextDialog(QPointer<QWidget> context) {
    if (!context) co_return false;
    KavelinPopupBuilder builder = [](QWidget *host) -> QWidget * {
        return buildChatPageDialog(
            host, QStringLiteral("chat_page_offer_next_dialog"), QStringLiteral("Conversation retirée de la file d’attente"),
            QStringLiteral("Cette conversation WhatsApp ne bloque plus votre file d’attente. Ouvrir la prochaine "
                           "conversation en attente ?"),
            {{QStringLiteral("Rester ici"), false, false, QStringLiteral("chat_page_offer_next_stay")},
             {QStringLiteral("Ouvrir la suivante"), true, true, QStringLiteral("chat_page_offer_next_open")}});
    };
    Task<QVariant> showing = showKavelinDialog(context.data(), builder);
    const QVariant answer = co_await std::move(showing);
    // As in confirmFinishDialog, anything but an explicit true means staying on the current
    // conversation.
    co_return answer.isValid() && answer.toBool();
}

} // namespace kavelin::message
