#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_page/chat_header_support.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace kavelin::message {

// What the header's conversation actions tell the chat page; each hook does nothing once the
// page is gone.
struct ChatHeaderPageHooks {
    std::function<void(const QString &text)> notice;      // the chat notice above the composer
    std::function<void(bool blocked)> setScreenBlocked;     // the screen rebuilt with this blocked flag
    std::function<void()> rebuild;                          // the screen rebuilt as it is
    // Asks before the delete; nothing: the standard dialog.
    std::function<Task<bool>(QWidget *context)> confirmDelete;
};

// One button of a chat page dialog: its text, whether it is the primary one, the dialog's answer.
struct ChatPageDialogButton {
    QString label;
    bool primary = false;
    bool answer = false;
    QString objectName;
};

// The chat page's small dialogs: a bold title, a plain-text body and a row of buttons at the
// right, each closing the dialog with its answer.
QWidget *buildChatPageDialog(QWidget *host, const QString &objectName, const QString &title, const QString &body,
                             const QList<ChatPageDialogButton> &buttons);

// The backend mutations of the chat page header: archive, unarchive, blacklist, unblacklist,
// block and delete. Each calls the backend first, then patches the local row, then says how it
// went; the policy ones re-read the conversation's real state, which has the last word.
class ChatHeaderConversationMutations {
public:
    // The call wrapper's standard time-out; a time-out is a failure.
    static constexpr qint64 kCallTimeoutMicros = 15'000'000;

    ChatHeaderConversationMutations(ChatHeaderSupport &support, ChatHeaderPageHooks hooks,
                                    supabase::SupabaseClient *client = nullptr);

    Task<void> archiveConversation(QString conversationId);
    Task<void> unarchiveConversation(QString conversationId);
    Task<void> blacklistNumber(QString conversationId);
    Task<void> unblacklistNumber(QString conversationId);
    Task<void> blockNumber(QString conversationId);
    Task<void> deleteConversation(QPointer<QWidget> context, QString conversationId);
    // The follow-up queue's page.
    static constexpr const char *kQueueDelayRoute = "/support/relances";
    // The Queue Delay dialog of the conversation (what the held row knows of the customer as its
    // seed); once saved, the row carries the confirmed label and is read again, and the follow-up
    // queue's page opens when the agent asked for it.
    Task<void> openQueueDelay(QPointer<QWidget> context, QString conversationId);
    // Re-reads blocked, blacklisted, status and update time into the row and the screen.
    // Returns the meta read (none when neither read answered).
    Task<std::optional<Json>> refreshPolicyState(QString conversationId, QString reason);

    static Task<bool> confirmDeleteDialog(QPointer<QWidget> context);
    // The French text after a failure prefix: a guard's own text or the sanitised message.
    static QString failureText(std::exception_ptr error);

private:
    Task<void> callRpc(QString name, Json params);
    // Calls `rpc` on the conversation, then applies the local change to the page's support; on
    // a failure says "<failure> : <why>" and answers false.
    Task<bool> callThenApply(QString rpc, Json params, std::function<void(ChatHeaderSupport &)> applyLocally,
                             QString failure);
    Task<bool> runPolicyMutation(QString conversationId, QString failureText, ChatHeaderSupport::Patch patch,
                                 QString refreshReason, QString rpc, Json params, QString successText);

    QPointer<ChatHeaderSupport> _support;
    ChatHeaderPageHooks _hooks;
    supabase::SupabaseClient *_client;
};

} // namespace kavelin::message
