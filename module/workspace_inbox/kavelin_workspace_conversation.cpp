/*
 * Builds a conversation from one inbox row and keeps its fields in a shared constant object. The
 * confidential projection is read first, because it decides whether the client's name, number,
 * message preview and labels are taken from the row or replaced. The delivery receipt is not one
 * of the fields: it is held by a separate projection under the conversation's identity. It is
 * therefore attached after construction, and has to be carried over when a conversation is rebuilt
 * with other fields.
 */
#include "workspace_inbox/kavelin_workspace_conversation.h"

#include "workspace_inbox/kavelin_workspace_assignment_fields.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

KavelinWorkspaceConversation::KavelinWorkspaceConversation()
    : _d(std::make_shared<const KavelinWorkspaceConversationFields>()) {}

// The fields become constant once stored, so a change means building another conversation from a
// modified copy.
KavelinWorkspaceConversation::KavelinWorkspaceConversation(KavelinWorkspaceConversationFields fields)
    : _d(std::make_shared<const KavelinWorkspaceConversationFields>(std::move(fields))) {}

KavelinWorkspaceConversation KavelinWorkspaceConversation::fromMap(json::View row,
                                                                   const std::optional<QString> &workspaceId) {
    using namespace masks;
    KavelinWorkspaceConversationFields f;
    f.confidentialProjection = KavelinConfidentialClientProjection::fromPayload(row, workspaceId);
    // Has to be known before the fields below are filled, since each masked one chooses its source
    // by it.
    const bool masked = f.confidentialProjection.isProtected;
    const auto text = [&row](const char *key) { return kavelinNullableText(json::member(row, key)); };

    // Without any of the three ids this stays an empty text, which inbox parsing can use to drop
    // the row.
    f.id = kavelinFirstTextOf(row, {"id", "conv_id", "conversation_id"}).value_or(QString());
    f.kind = kavelinFirstTextOf(row, {"kind", "conversation_kind"});
    f.channel = kavelinText(json::member(row, "channel"), QStringLiteral("whatsapp"));
    f.status = kavelinFirstTextOf(row, {"conversation_status", "status"}).value_or(QStringLiteral("open"));
    // A protected row gets the fixed mask even if it carries a title, so the row's text never
    // enters the fields.
    f.title = masked ? confidentialClient : kavelinFirstTextOf(row, {"display_name", "title"});
    f.externalContactId = masked ? std::nullopt : text("external_contact_id");
    f.lastMessagePreview = masked ? confidentialMessage : kavelinFirstTextOf(row, {"last_message_preview", "last_text"});
    f.lastMessageAt = kavelinDate(kavelinCoalesce(row, "last_message_at", "last_created_at"));
    f.updatedAt = kavelinDate(kavelinCoalesce(row, "conversation_updated_at", "updated_at"));
    f.unreadCount = kavelinInt(json::member(row, "unread_count"));
    // For a protected row the labels stay empty rather than masked.
    if (!masked) f.labels = kavelinConversationLabels(json::member(row, "labels"));
    f.senderDisplayName = masked ? confidentialClient : text("sender_display_name");
    f.senderDisplayNumber = masked ? maskedNumber : text("sender_display_number");
    f.whatsappConnectionId = text("whatsapp_connection_id");
    f.senderProfileCode = text("sender_profile_code");
    f.senderPhoneNumberId = text("sender_phone_number_id");
    f.senderWabaId = text("sender_waba_id");
    f.firstMessageAt = kavelinDate(json::member(row, "first_message_at"));
    f.lastMessageType = kavelinFirstTextOf(row, {"last_message_type", "last_type"});
    f.lastMessageFromCustomer = kavelinFlag(json::member(row, "last_message_from_customer"));
    f.contactAgeLabel = masked ? std::nullopt : text("contact_age_label");
    f.assignedToMemberId = kavelinAssignedToMemberId(row);
    f.assignedAgentId = kavelinAssignedAgentId(row);
    f.assignedProfileId = kavelinAssignedProfileId(row);
    f.assignedDisplayName = kavelinAssignedDisplayName(row);
    f.assignedBadgeText = kavelinAssignedBadgeText(row);
    f.assignedColorHex = kavelinAssignedColorHex(row);
    f.assignedAt = kavelinDate(json::member(row, "assigned_at"));
    f.requesterAgentId = kavelinFirstTextOf(row, {"requester_agent_id", "requester_member_id"});
    f.isAssignedToMe = kavelinFlag(json::member(row, "is_assigned_to_me"));
    f.isArchived = kavelinFlag(json::member(row, "is_archived"));
    f.isBlacklisted = kavelinFlag(json::member(row, "is_blacklisted"));
    f.isBlocked = kavelinFlag(json::member(row, "is_blocked"));
    f.blockedReason = text("blocked_reason");

    KavelinWorkspaceConversation conversation(std::move(f));
    // The receipt needs the finished conversation's identity, so it cannot be set along with the
    // fields. A protected conversation gets none.
    if (!masked)
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(conversation.identity(),
                                                                InboxDeliveryReceipt::fromProjection(row));
    return conversation;
}

// The copy is a new conversation with its own fields object, so without this step the receipt
// recorded for this one would not be attached to it.
KavelinWorkspaceConversation KavelinWorkspaceConversation::withReceiptOfThis(KavelinWorkspaceConversationFields fields) const {
    KavelinWorkspaceConversation copy(std::move(fields));
    InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(copy.identity(), deliveryReceipt());
    return copy;
}

// Looks the receipt up on each call instead of storing it; the result is empty when none is
// recorded for this identity.
std::optional<InboxDeliveryReceipt> KavelinWorkspaceConversation::deliveryReceipt() const {
    return InboxDeliveryReceiptProjection::inboxDeliveryReceipt(identity());
}

} // namespace kavelin::workspace_inbox
