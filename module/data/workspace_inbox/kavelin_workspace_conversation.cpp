#include "workspace_inbox/kavelin_workspace_conversation.h"

#include "workspace_inbox/kavelin_inbox_page_reading.h"
#include "workspace_inbox/kavelin_workspace_assignment_fields.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

namespace {

using namespace masks;

// What a row is read with: its index, whether it is masked and the page it shares with.
struct RowReading {
    const KavelinMemberIndex &index;
    bool masked;
    KavelinInboxPageReading *page;
};

// The fields a list row and its title read: the id, channel, title and sender name.
void readHead(const RowReading &r, QString &id, QString &channel, std::optional<QString> &title,
              std::optional<QString> &senderDisplayName) {
    json::TextStore *const texts = r.page ? &r.page->texts : nullptr;
    const KavelinMapView row(r.index);
    id = kavelinFirstTextAt(row, {"id", "conv_id", "conversation_id"}, texts).value_or(QString());
    // Kinds, channels, statuses and message types are a handful of short texts: made once, shared.
    channel = kavelinSharedNullableText(row.at("channel")).value_or(QStringLiteral("whatsapp"));
    title = r.masked ? confidentialClient : kavelinFirstTextAt(row, {"display_name", "title"}, texts);
    senderDisplayName = r.masked ? confidentialClient : kavelinSharedNullableText(row.at("sender_display_name"));
}

// The other fields, and the receipt read with the row.
void readRest(const RowReading &r, KavelinWorkspaceConversationFields &f, std::optional<InboxDeliveryReceipt> &receipt) {
    json::TextStore *const texts = r.page ? &r.page->texts : nullptr;
    // Some sixty keys are asked of the row, most of them absent: each is found in its index.
    const KavelinMapView row(r.index);
    const bool masked = r.masked;
    // A text the page's rows do not repeat (an id, a name), and one they repeat (a sender, a line).
    const auto text = [&row, texts](KavelinRowKey key) { return kavelinNullableText(row.at(key), texts); };
    const auto shared = [&row](KavelinRowKey key) { return kavelinSharedNullableText(row.at(key)); };
    const auto coalesce = [&row](KavelinRowKey first, KavelinRowKey second) {
        const json::View value = row.at(first);
        return value.isNull() ? row.at(second) : value;
    };

    f.kind = kavelinFirstSharedTextAt(row, {"kind", "conversation_kind"});
    f.status = kavelinFirstSharedTextAt(row, {"conversation_status", "status"}).value_or(QStringLiteral("open"));
    f.externalContactId = masked ? std::nullopt : text("external_contact_id");
    f.lastMessagePreview = masked ? confidentialMessage : kavelinFirstTextAt(row, {"last_message_preview", "last_text"}, texts);
    f.lastMessageAt = kavelinDate(coalesce("last_message_at", "last_created_at"));
    f.updatedAt = kavelinDate(coalesce("conversation_updated_at", "updated_at"));
    f.unreadCount = kavelinInt(row.at("unread_count"));
    if (!masked) f.labels = r.page ? r.page->labels(row.at("labels")) : kavelinConversationLabels(row.at("labels"));
    f.senderDisplayNumber = masked ? maskedNumber : shared("sender_display_number");
    f.whatsappConnectionId = shared("whatsapp_connection_id");
    f.senderProfileCode = shared("sender_profile_code");
    f.senderPhoneNumberId = shared("sender_phone_number_id");
    f.senderWabaId = shared("sender_waba_id");
    f.firstMessageAt = kavelinDate(row.at("first_message_at"));
    f.lastMessageType = kavelinFirstSharedTextAt(row, {"last_message_type", "last_type"});
    f.lastMessageFromCustomer = kavelinFlag(row.at("last_message_from_customer"));
    f.contactAgeLabel = masked ? std::nullopt : shared("contact_age_label");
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

    if (!masked)
        receipt = InboxDeliveryReceipt::fromColumns(r.index.at("last_delivery_message_id"), r.index.at("last_message_id"),
                                                    r.index.at("last_delivery_status"));
}

} // namespace

KavelinWorkspaceConversation::KavelinWorkspaceConversation() : KavelinWorkspaceConversation(KavelinWorkspaceConversationFields()) {}

KavelinWorkspaceConversation::KavelinWorkspaceConversation(KavelinWorkspaceConversationFields fields) {
    auto data = std::make_shared<Data>();
    data->fields = std::make_unique<KavelinWorkspaceConversationFields>(std::move(fields));
    _d = std::move(data);
}

KavelinWorkspaceConversation::KavelinWorkspaceConversation(std::shared_ptr<const Data> data) : _d(std::move(data)) {}

KavelinWorkspaceConversation KavelinWorkspaceConversation::fromMap(json::View row,
                                                                   const std::optional<QString> &workspaceId) {
    const KavelinMemberIndex index(row);
    return fromIndexedRow(index, workspaceId);
}

KavelinWorkspaceConversation KavelinWorkspaceConversation::fromIndexedRow(const KavelinMemberIndex &index,
                                                                          const std::optional<QString> &workspaceId,
                                                                          KavelinInboxPageReading *page) {
    KavelinConfidentialClientProjection projection = KavelinConfidentialClientProjection::fromWorkspaceMembers(
        index.at("workspace_id"), index.at("kavelin_workspace_id"), index.at("confidential_client_workspace_id"),
        workspaceId);
    const RowReading reading{index, projection.isProtected, page};
    auto data = std::make_shared<Data>();
    if (page && page->kept) {
        Head &head = data->head.emplace();
        readHead(reading, head.id, head.channel, head.title, head.senderDisplayName);
        head.confidentialProjection = std::move(projection);
        data->row = index.map();
        data->page = page->kept->shared_from_this();
        data->readKeptRow = &KavelinWorkspaceConversation::readKeptRow;
    } else {
        KavelinWorkspaceConversationFields &f = *(data->fields = std::make_unique<KavelinWorkspaceConversationFields>());
        f.confidentialProjection = std::move(projection);
        readHead(reading, f.id, f.channel, f.title, f.senderDisplayName);
        readRest(reading, f, data->receipt);
    }
    return KavelinWorkspaceConversation(std::shared_ptr<const Data>(std::move(data)));
}

void KavelinWorkspaceConversation::readKeptRow(const Data &data) {
    // The page's rows take turns reading it; each lets it go once read (after its turn).
    const std::shared_ptr<KavelinKeptInboxPage> kept = data.page;
    const std::lock_guard<std::mutex> lock(kept->lock);
    const Head &head = *data.head;
    auto fields = std::make_unique<KavelinWorkspaceConversationFields>();
    KavelinWorkspaceConversationFields &f = *fields;
    f.id = head.id;
    f.channel = head.channel;
    f.title = head.title;
    f.senderDisplayName = head.senderDisplayName;
    f.confidentialProjection = head.confidentialProjection;
    const KavelinMemberIndex index(data.row);
    readRest(RowReading{index, head.confidentialProjection.isProtected, &kept->reading}, f, data.receipt);
    data.fields = std::move(fields);
    data.page.reset();
}

KavelinWorkspaceConversation KavelinWorkspaceConversation::withReceiptOfThis(KavelinWorkspaceConversationFields fields) const {
    const std::optional<InboxDeliveryReceipt> receipt = deliveryReceipt();
    auto data = std::make_shared<Data>();
    data->fields = std::make_unique<KavelinWorkspaceConversationFields>(std::move(fields));
    data->receipt = receipt;
    return KavelinWorkspaceConversation(std::shared_ptr<const Data>(std::move(data)));
}

std::optional<InboxDeliveryReceipt> KavelinWorkspaceConversation::deliveryReceipt() const {
    _d->filled(); // the receipt of a kept row is read with its fields
    if (_d->receipt) return _d->receipt;
    return InboxDeliveryReceiptProjection::inboxDeliveryReceipt(identity());
}

} // namespace kavelin::workspace_inbox
