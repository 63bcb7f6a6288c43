#pragma once

#include "chat_header/chat_header_labels.h"
#include "partner_loader/partner_data.h"
#include "inbox_rules/conversation_assignment.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "runtime/time/instant.h"

#include <QMetaType>
#include <QString>
#include <optional>

namespace kavelin::message {

// Where a chat page was opened from; its one value.
enum class ChatOrigin { inbox };

// What the opener of a chat page knows of the conversation's row.
struct ChatPageArguments {
    QString channel;
    QString conversationId;
    ChatOrigin origin = ChatOrigin::inbox;
    ConversationAssignment assignment;
    bool isBlocked = false;
    std::optional<QString> blockedReason;
    std::optional<Instant> blockedAt;
    PartnerData partner;
    // The row's labels and business number, for the header's chips (none: no row known).
    std::optional<ChatHeaderLabelRow> labelRow;
    // The conversation's kind ("support", "direct", "group"), as the row tells it.
    QString conversationType = QStringLiteral("support");

    // What the opener of the page (the support guard blocker) hands over.
    static ChatPageArguments fromRow(const SupportGuardConversationRow &row) {
        ChatPageArguments a;
        a.channel = row.channel;
        a.conversationId = row.id;
        a.assignment = row.assignment;
        a.isBlocked = row.isBlocked;
        a.blockedReason = row.blockedReason;
        a.blockedAt = row.blockedAt;
        a.partner = row.partner;
        a.labelRow = row.labels;
        a.conversationType = row.kind.trimmed().isEmpty() ? QStringLiteral("support") : row.kind.trimmed().toLower();
        return a;
    }
};

} // namespace kavelin::message
