#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "chat_header/chat_header_labels.h"
#include "partner_loader/partner_data.h"
#include "inbox_rules/conversation_assignment.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class QWidget;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The local row of a conversation as the opener of its chat page knows it.
struct SupportGuardConversationRow {
    QString id;
    QString workspaceId; // the conversation's own workspace, which the page opens under; empty: unknown
    QString channel;
    QString kind = QStringLiteral("support");
    ConversationAssignment assignment;
    bool isBlocked = false;
    std::optional<QString> blockedReason;
    std::optional<Instant> blockedAt;
    PartnerData partner;
    std::optional<ChatHeaderLabelRow> labels;
};

// What answers the "older pending conversation first" guard, and the one way the standalone
// chat page opens: under a navigation lock (one target), on the program's navigator, by the
// chat page's route. The dialog names the conversation to handle first and opens it.
class SupportGuardBlocker {
public:
    // The chat page's route and the arguments it is pushed with.
    static constexpr const char *chatPageRoute = "/support/chat_page";
    static constexpr const char *chatPageRowArgument = "support_guard_row";

    using ShowOlderPending = std::function<Task<void>(QWidget *context, std::optional<QString> blockerConversationId,
                                                      std::optional<QString> blockerLabel, QString conversationId)>;

    // The process's oldest-pending prompt (the chat outbox's), or `show` (a test's own).
    explicit SupportGuardBlocker(ShowOlderPending show = {});
    Task<void> showOlderPendingDialog(QWidget *context, std::optional<QString> blockerConversationId,
                                      std::optional<QString> blockerLabel, QString conversationId) const;

    // Opens the chat page of a conversation; `row` when the caller has its local row, else it
    // is read (the conversation and its support-inbox row). True when the page was shown (or is
    // already shown or being opened); false for a blank id, without a navigator or a row.
    // Completes when the page closes.
    static Task<bool> openConversation(QString conversationId, std::optional<SupportGuardConversationRow> row = std::nullopt,
                                       supabase::SupabaseClient *client = nullptr);
    static bool isNavigationInProgressFor(const QString &conversationId);
    static bool lockNavigation(const QString &conversationId);
    static void releaseNavigationLock();
    // The chat page's arguments of a row, and back.
    static QVariantMap chatPageArguments(const SupportGuardConversationRow &row);
    static std::optional<SupportGuardConversationRow> rowOfChatPageArguments(const QVariantMap &arguments);
    // The row of a conversation from the backend (conversation and support-inbox summary).
    static Task<std::optional<SupportGuardConversationRow>> fetchRow(QString conversationId,
                                                                     supabase::SupabaseClient *client = nullptr);

private:
    ShowOlderPending _show;
};

} // namespace kavelin::message

Q_DECLARE_METATYPE(kavelin::message::SupportGuardConversationRow)
