#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "runtime/time/instant.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

class ChatHeaderSupport;
class Message;
class SupportAgentRepo;

// Why a support conversation is marked done, as the server and the reason menu know it.
struct ChatDoneReasons {
    static inline const QString manualComplete = QStringLiteral("manual_complete");
    static inline const QString customerFinished = QStringLiteral("customer_finished");
    static inline const QString olderThan24h = QStringLiteral("older_than_24h");
    static inline const QString whatsappWindowExpired = QStringLiteral("whatsapp_window_expired");
    // In menu order.
    static QStringList all();
    static QString label(const QString &reason);
    // The window expired wins, then a customer message at least 24 h old, else the manual one.
    static QString defaultReason(bool whatsappExpired, std::optional<Instant> lastCustomerMessageAt, Instant now);
    static bool olderThan24hAt(std::optional<Instant> lastCustomerMessageAt, Instant now);
    // The newest message not the agent's own (from newest to oldest), else the window's last
    // inbound time; a WhatsApp window's last inbound time first when there is one.
    static std::optional<Instant> lastCustomerMessageAt(bool whatsapp, std::optional<Instant> windowLastInboundAt,
                                                        const QList<Message> &messages);
};

// "Terminer" and its reason menu in the composer rail.
class ChatUiDoneMenu {
public:
    static QWidget *buildDoneActions(const QString &defaultReason, bool busy, bool olderThan24h,
                                     std::function<void(QString reason)> onSelected, bool whatsappExpired);
};

// Marking the conversation done: the server's hot queue first, then read, then the local row
// shown closed. Every failure ends in "Impossible de terminer : " and a French text.
class ChatUiDoneActionsController {
public:
    struct Hooks {
        std::function<void(const QString &text)> notice;
        std::function<void(bool busy)> setBusy;
    };
    static Task<void> handleMarkDone(std::shared_ptr<SupportAgentRepo> repo, QString conversationId, bool busy,
                                     QPointer<ChatHeaderSupport> support, QString reason, Hooks hooks);

    // Finishing a conversation whose WhatsApp window expired: confirmed (with "Terminer et ouvrir
    // la suivante" while FIFO assistance is on), marked done as "whatsapp_window_expired", read
    // and closed locally; then, with FIFO assistance, the offer to open the next pending one.
    struct FinishHooks {
        std::function<Task<bool>()> fifoHelperEnabled;           // the inbox settings, read afresh
        std::function<Task<bool>(QString confirmLabel)> confirm; // the confirmation
        std::function<Task<bool>()> offerNext;                   // true: "Ouvrir la suivante"
        std::function<Task<bool>()> openNext;                    // true when a conversation opened
        std::function<void(QString title, QString message)> info;
        std::function<void(const QString &text)> notice;
        std::function<void(bool busy)> setBusy;
        std::function<void()> clearNext;                         // the next-pending links emptied
        std::function<Task<void>()> refreshAvailability;
        std::function<bool()> mounted;
    };
    static Task<void> handleFinishExpiredConversation(std::shared_ptr<SupportAgentRepo> repo, QString conversationId,
                                                      bool busy, QPointer<ChatHeaderSupport> support, FinishHooks hooks);
    // The chat page's own forms of the two questions.
    static Task<bool> confirmFinishDialog(QPointer<QWidget> context, QString confirmLabel);
    static Task<bool> offerNextDialog(QPointer<QWidget> context);
};

} // namespace kavelin::message
