/*
 * Turns an inbox row into an immutable conversation held in a shared block. Reading goes from the
 * row to a member index, then to the confidentiality projection, and only then to the fields,
 * because that projection decides whether the client's texts are read or replaced by masks. The
 * delivery receipt is kept beside the fields: in the block when the conversation was built with
 * one, otherwise looked up by identity. A copy with edited fields gets a new block and takes the
 * receipt along.
 */
#include "workspace_inbox/kavelin_workspace_conversation.h"

#include "workspace_inbox/kavelin_inbox_page_reading.h"
#include "workspace_inbox/kavelin_workspace_assignment_fields.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

// Even an empty conversation gets a block, because the accessors dereference _d without a check.
KavelinWorkspaceConversation::KavelinWorkspaceConversation() : _d(std::make_shared<const Data>()) {}

// The block holds no receipt here, so deliveryReceipt() asks the side table under the identity of
// this new block.
KavelinWorkspaceConversation::KavelinWorkspaceConversation(KavelinWorkspaceConversationFields fields)
    : _d(std::make_shared<const Data>(Data{std::move(fields), std::nullopt})) {}

KavelinWorkspaceConversation::KavelinWorkspaceConversation(KavelinWorkspaceConversationFields fields,
                                                           std::optional<InboxDeliveryReceipt> receipt)
    : _d(std::make_shared<const Data>(Data{std::move(fields), std::move(receipt)})) {}

KavelinWorkspaceConversation::KavelinWorkspaceConversation(std::shared_ptr<const Data> data) : _d(std::move(data)) {}

KavelinWorkspaceConversation KavelinWorkspaceConversation::fromMap(json::View row,
                                                                   const std::optional<QString> &workspaceId) {
    // The index lives only for this call, and no page is passed on, so the row is read without a
    // shared text store or shared label lists.
    const KavelinMemberIndex index(row);
    return fromIndexedRow(index, workspaceId);
}

KavelinWorkspaceConversation KavelinWorkspaceConversation::fromIndexedRow(const KavelinMemberIndex &index,
                                                                          const std::optional<QString> &workspaceId,
                                                                          KavelinInboxPageReading *page) {
    using namespace masks;
    json::TextStore *const texts = page ? &page->texts : nullptr;
    // Some sixty keys are asked of the row, most of them absent: each is found in its index.
    const KavelinMapView row(index);
    // The fields are read into their block in place, not moved there.
    auto data = std::make_shared<Data>();
    KavelinWorkspaceConversationFields &f = data->fields;
    f.confidentialProjection = KavelinConfidentialClientProjection::fromWorkspaceMembers(
        index.at("workspace_id"), index.at("kavelin_workspace_id"), index.at("confidential_client_workspace_id"),
        workspaceId);
    const bool masked = f.confidentialProjection.isProtected;
    // A text the page's rows do not repeat (an id, a name), and one they repeat (a sender, a line).
    const auto text = [&row, texts](KavelinRowKey key) { return kavelinNullableText(row.at(key), texts); };
    const auto shared = [&row](KavelinRowKey key) { return kavelinSharedNullableText(row.at(key)); };
    // Chooses by null alone, before any parsing: a last_message_at that is not null is used
    // whatever it holds, and last_created_at counts only when the first is null.
    const auto coalesce = [&row](KavelinRowKey first, KavelinRowKey second) {
        const json::View value = row.at(first);
        return value.isNull() ? row.at(second) : value;
    };

    f.id = kavelinFirstTextAt(row, {"id", "conv_id", "conversation_id"}, texts).value_or(QString());
    // Kinds, channels, statuses and message types are a handful of short texts: made once, shared.
    f.kind = kavelinFirstSharedTextAt(row, {"kind", "conversation_kind"});
    f.channel = shared("channel").value_or(QStringLiteral("whatsapp"));
    f.status = kavelinFirstSharedTextAt(row, {"conversation_status", "status"}).value_or(QStringLiteral("open"));
    // When masked, the row's value is not looked up at all, so the name, contact id and preview of
    // a confidential client do not enter the block through these fields.
    f.title = masked ? confidentialClient : kavelinFirstTextAt(row, {"display_name", "title"}, texts);
    f.externalContactId = masked ? std::nullopt : text("external_contact_id");
    f.lastMessagePreview = masked ? confidentialMessage : kavelinFirstTextAt(row, {"last_message_preview", "last_text"}, texts);
    f.lastMessageAt = kavelinDate(coalesce("last_message_at", "last_created_at"));
    f.updatedAt = kavelinDate(coalesce("conversation_updated_at", "updated_at"));
    f.unreadCount = kavelinInt(row.at("unread_count"));
    // A masked conversation keeps the empty default list. With a page, the labels are read through
    // it so that its rows can share them.
    if (!masked) f.labels = page ? page->labels(row.at("labels")) : kavelinConversationLabels(row.at("labels"));
    f.senderDisplayName = masked ? confidentialClient : shared("sender_display_name");
    f.senderDisplayNumber = masked ? maskedNumber : shared("sender_display_number");
    f.whatsappConnectionId = shared("whatsapp_connection_id");
    f.senderProfileCode = shared("sender_profile_code");
    f.senderPhoneNumberId = shared("sender_phone_number_id");
    f.senderWabaId = shared("sender_waba_id");
    f.firstMessageAt = kavelinDate(row.at("first_message_at"));
    f.lastMessageType = kavelinFirstSharedTextAt(row, {"last_message_type", "last_type"});
    f.lastMessageFromCustomer = kavelinFlag(row.at("last_message_from_customer"));
    f.contactAgeLabel = masked ? std::nullopt : shared("contact_age_label");
    // The assignment helpers get the whole row and pick their keys themselves. These fields are
    // read the same way whether or not the conversation is masked.
    f.assignedToMemberId = kavelinAssignedToMemberId(row);
    f.assignedAgentId = kavelinAssignedAgentId(row);
    f.assignedProfileId = kavelinAssignedProfileId(row);
    f.assignedDisplayName = kavelinAssignedDisplayName(row);
    f.assignedBadgeText = kavelinAssignedBadgeText(row);
    f.assignedColorHex = kavelinAssignedColorHex(row);
    f.assignedAt = kavelinDate(row.at("assigned_at"));
    f.requesterAgentId = kavelinFirstTextAt(row, {"requester_agent_id", "requester_member_id"});
    f.isAssignedToMe = kavelinFlag(row.at("is_assigned_to_me"));
    f.isArchived = kavelinFlag(row.at("is_archived"));
    f.isBlacklisted = kavelinFlag(row.at("is_blacklisted"));
    f.isBlocked = kavelinFlag(row.at("is_blocked"));
    f.blockedReason = text("blocked_reason");

    // A masked row gets no receipt in its block, so deliveryReceipt() goes to the side table for
    // it.
    if (!masked)
        data->receipt = InboxDeliveryReceipt::fromColumns(index.at("last_delivery_message_id"), index.at("last_message_id"),
                                                          index.at("last_delivery_status"));
    // The move hands over the only reference to the writable block. From here it is reached
    // through a pointer to const, so the fields can no longer change.
    return KavelinWorkspaceConversation(std::shared_ptr<const Data>(std::move(data)));
}

// The new conversation has a new block and so a new identity, under which a side table entry of
// the old one would not be found. The receipt is therefore resolved now and stored in the new
// block.
KavelinWorkspaceConversation KavelinWorkspaceConversation::withReceiptOfThis(KavelinWorkspaceConversationFields fields) const {
    return KavelinWorkspaceConversation(std::move(fields), deliveryReceipt());
}

std::optional<InboxDeliveryReceipt> KavelinWorkspaceConversation::deliveryReceipt() const {
    // A receipt in the block wins over the side table, which is not asked then.
    if (_d->receipt) return _d->receipt;
    return InboxDeliveryReceiptProjection::inboxDeliveryReceipt(identity());
}

} // namespace kavelin::workspace_inbox
