#pragma once

#include "chat_models/inbox_delivery_receipt.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

// The values of the local row of one conversation, as the list, the inbox caches and the chat
// page hold it; each comment names the keys under which the caches write the field.
struct InboxConversationLocalFields {
    QString id; // conversation_id, conv_id
    QString source; // source
    QString channel; // channel
    QString conversationKind; // conversation_kind, channel_kind
    QString displayName; // display_name
    std::optional<QString> computedDisplayName; // computed_display_name
    std::optional<QString> memberDisplayName; // member_display_name
    std::optional<QString> unknownContactDisplayName; // unknown_contact_display_name
    std::optional<QString> rawDisplayName; // raw_display_name, raw_whatsapp_display_name
    std::optional<QString> phoneNorm; // phone_norm
    std::optional<QString> phone; // phone, phone_e164
    std::optional<QString> country; // country
    std::optional<QString> countryIso; // country_iso
    std::optional<QString> contactAgeLabel; // contact_age_label
    std::optional<QString> profileKind; // profile_kind
    bool isMemberResolved = false; // is_member_resolved
    std::optional<QString> avatarUrl; // avatar_url
    std::optional<QString> labelName; // label_name
    std::optional<QString> labelColor; // label_color
    std::optional<QString> assistantName; // assistant_name
    std::optional<QString> assignedToMemberId; // assigned_to_member_id
    std::optional<QString> assignedBadgeText; // assigned_badge_text
    std::optional<QString> assignedColorHex; // assigned_color_hex
    bool isAssignedToMe = false; // is_assigned_to_me
    bool isUnassigned = false; // is_unassigned
    QStringList labelIds; // label_ids
    QString labels; // labels
    std::optional<QString> externalContactId; // external_contact_id
    bool isBlocked = false; // is_blocked
    std::optional<Instant> blockedAt; // blocked_at
    std::optional<QString> blockedReason; // blocked_reason
    bool lastMessageFromCustomer = false; // last_message_from_customer
    std::optional<QString> lastType; // last_type
    std::optional<qint64> lastDurationMs; // last_duration_ms
    QString lastText; // last_text
    QString conversationStatus; // conversation_status
    std::optional<Instant> lastTime; // last_time, last_created_at, last_message_at
    std::optional<Instant> firstTime; // first_time, conversation_created_at
    std::optional<Instant> updateTime; // conversation_updated_at, updated_at
    std::optional<Instant> latestMessageUpdatedAt; // latest_message_updated_at
    qint64 unreadCount = 0; // unread_count
    bool isBlacklisted = false; // is_blacklisted
    std::optional<Instant> blacklistedAt; // blacklisted_at
    std::optional<QString> blacklistedReason; // blacklisted_reason
    std::optional<QString> storageBucket; // storage_bucket
    std::optional<Instant> storageArchivedAt; // storage_archived_at
    bool hasArchivedMessages = false; // has_archived_messages
    std::optional<QString> senderProfileCode; // sender_profile_code
    std::optional<QString> senderDisplayNumber; // sender_display_number
    std::optional<QString> senderDisplayName; // sender_display_name
    std::optional<QString> senderPhoneNumberId; // sender_phone_number_id
    std::optional<QString> senderWabaId; // sender_waba_id
    std::optional<QString> presenceMemberId; // presence_member_id

    bool operator==(const InboxConversationLocalFields &) const = default;
};

// A conversation row that names no conversation, or holds another kind of value where a text,
// a time or a list is read; the caller decides what becomes of that row.
class InboxConversationRowError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The local row of one conversation, immutable. It can carry the same delivery-receipt side
// value as a support-inbox record (see InboxDeliveryReceiptProjection).
class InboxConversationLocal final {
public:
    explicit InboxConversationLocal(InboxConversationLocalFields fields = {})
        : _d(std::make_shared<const InboxConversationLocalFields>(std::move(fields))) {}

    const InboxConversationLocalFields &fields() const { return *_d; }
    InboxDeliveryReceiptProjection::Identity identity() const { return _d; }
    std::optional<InboxDeliveryReceipt> inboxDeliveryReceipt() const {
        return InboxDeliveryReceiptProjection::inboxDeliveryReceipt(_d);
    }

    // From a backend row or a cached row map. `source` is "personal" or "teamSupport"; a support
    // row settles its name and phone through the support identity rules (the business's own
    // number never passes as the customer's). `now` stands for an update time the row lacks.
    // Throws InboxConversationRowError (see there).
    // Read in place: a document's map or an ordered one alike.
    static InboxConversationLocal fromMap(json::View row, const QString &source, Instant now);

    // Every field under each of its cache keys; absent values as null, times as UTC ISO texts.
    // The preview is marked as such ("last_text_is_preview"), so that reading the map back keeps
    // it as it is instead of deriving a preview of the preview.
    Json toCacheMap() const;

private:
    std::shared_ptr<const InboxConversationLocalFields> _d;
};

} // namespace kavelin::message
