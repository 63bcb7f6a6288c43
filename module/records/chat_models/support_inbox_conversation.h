#pragma once

#include "chat_models/inbox_delivery_receipt.h"
#include "chat_models/support_inbox_row.h"
#include "chat_models/support_inbox_row_read.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kavelin::message {

class InboxSenderIdentity;

// The values of one support-inbox row, in the record's order; made only by the row parser.
struct SupportInboxConversationParsedData {
    QString convId;
    QString channel;
    QString displayName;
    std::optional<QString> computedDisplayName;
    std::optional<QString> memberDisplayName;
    std::optional<QString> unknownContactDisplayName;
    std::optional<QString> rawWhatsappDisplayName;
    std::optional<QString> phone;
    std::optional<QString> phoneNorm;
    std::optional<QString> country;
    std::optional<QString> countryIso;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> profileKind;
    bool isMemberResolved = false;
    std::optional<QString> avatarUrl;
    std::optional<QString> lastText;
    std::optional<QString> lastType;
    std::optional<Instant> lastMessageAt;
    std::optional<Instant> lastCreatedAt;
    QString status;
    std::optional<Instant> createdAt;
    std::optional<Instant> updatedAt;
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<qint64> duration;
    QStringList labelIds;
    qsizetype labelCount = 0; // the labels that are objects: labelsJson lists them
    QString labelsJson;
    std::optional<QString> labelName;
    std::optional<QString> labelColor;
    std::optional<QString> assistantName;
    std::optional<QString> assignedToMemberId;
    std::optional<QString> assignedBadgeText;
    std::optional<QString> assignedColorHex;
    bool isAssignedToMe = false;
    bool isUnassigned = false;
    std::optional<QString> externalContactId;
    bool isBlocked = false;
    std::optional<Instant> blockedAt;
    std::optional<QString> blockedReason;
    qint64 unreadCount = 0;
    bool lastMessageFromCustomer = false;
    bool isBlacklisted = false;
    std::optional<Instant> blacklistedAt;
    std::optional<QString> blacklistedReason;
    std::optional<QString> storageBucket;
    std::optional<Instant> storageArchivedAt;
    bool hasArchivedMessages = false;
    std::optional<Instant> latestMessageUpdatedAt;
    std::optional<QString> senderProfileCode;
    std::optional<QString> senderDisplayNumber;
    std::optional<QString> senderDisplayName;
    std::optional<QString> senderPhoneNumberId;
    std::optional<QString> senderWabaId;

    bool operator==(const SupportInboxConversationParsedData &) const = default;
};

// Reads one row as the support-inbox RPCs return it (window pages, by-id and light rows, the
// updated-since delta). Tolerant: each field is looked up under its fixed alternative keys, in
// the row and in the conversation's metadata (a map or the text of a JSON object), and values
// are coerced, never trusted. A row is never rejected.
SupportInboxConversationParsedData parseSupportInboxConversation(const Json &row);
// The same read key by key from the row in place (the reader of rows as they are stored, the
// page's reads aside).
SupportInboxConversationParsedData parseSupportInboxConversation(const SupportInboxRow &row);
// The same of a row read in one pass, with what the identity hydrations wrote over it.
SupportInboxConversationParsedData parseSupportInboxRowRead(const SupportInboxRowRead &read);
// The first raw WhatsApp profile name of a row read, then of its metadata.
std::optional<QString> supportInboxRawWhatsappDisplayName(const SupportInboxRowRead &read, SupportInboxRowRead::Map metadata);
// The business sender identity of a row read (its sender keys, its metadata's, that metadata's
// sender-identity map), as InboxSenderIdentity::fromMembers reads it.
InboxSenderIdentity supportInboxSenderIdentity(const SupportInboxRowRead &read, const QString &channel);

// One support conversation as the backend sent it, immutable, with the values every screen needs
// settled once: the customer's visible name, the customer's phone (never the business's own
// number), the country, the last-message type and the business sender identity. Its delivery
// receipt rides beside it in the side table of InboxDeliveryReceiptProjection.
class SupportInboxConversation final {
public:
    static SupportInboxConversation fromMap(const Json &row);
    static SupportInboxConversation fromRow(const SupportInboxRow &row);
    static SupportInboxConversation fromRead(const SupportInboxRowRead &read);

    const SupportInboxConversationParsedData &fields() const { return *_d; }
    InboxDeliveryReceiptProjection::Identity identity() const { return _d; }
    std::optional<InboxDeliveryReceipt> inboxDeliveryReceipt() const {
        return InboxDeliveryReceiptProjection::inboxDeliveryReceipt(_d);
    }

    const QString &convId() const { return _d->convId; }
    const QString &channel() const { return _d->channel; }
    const QString &displayName() const { return _d->displayName; }
    const std::optional<QString> &computedDisplayName() const { return _d->computedDisplayName; }
    const std::optional<QString> &memberDisplayName() const { return _d->memberDisplayName; }
    const std::optional<QString> &unknownContactDisplayName() const { return _d->unknownContactDisplayName; }
    const std::optional<QString> &rawWhatsappDisplayName() const { return _d->rawWhatsappDisplayName; }
    const std::optional<QString> &phone() const { return _d->phone; }
    const std::optional<QString> &phoneNorm() const { return _d->phoneNorm; }
    const std::optional<QString> &country() const { return _d->country; }
    const std::optional<QString> &countryIso() const { return _d->countryIso; }
    const std::optional<QString> &contactAgeLabel() const { return _d->contactAgeLabel; }
    const std::optional<QString> &profileKind() const { return _d->profileKind; }
    bool isMemberResolved() const { return _d->isMemberResolved; }
    const std::optional<QString> &avatarUrl() const { return _d->avatarUrl; }
    const std::optional<QString> &lastText() const { return _d->lastText; }
    const std::optional<QString> &lastType() const { return _d->lastType; }
    const std::optional<Instant> &lastMessageAt() const { return _d->lastMessageAt; }
    const std::optional<Instant> &lastCreatedAt() const { return _d->lastCreatedAt; }
    const QString &status() const { return _d->status; }
    const std::optional<Instant> &createdAt() const { return _d->createdAt; }
    const std::optional<Instant> &updatedAt() const { return _d->updatedAt; }
    const std::optional<Instant> &deliveredAt() const { return _d->deliveredAt; }
    const std::optional<Instant> &readAt() const { return _d->readAt; }
    const std::optional<qint64> &duration() const { return _d->duration; }
    const QStringList &labelIds() const { return _d->labelIds; }
    qsizetype labelCount() const { return _d->labelCount; }
    const QString &labelsJson() const { return _d->labelsJson; }
    const std::optional<QString> &labelName() const { return _d->labelName; }
    const std::optional<QString> &labelColor() const { return _d->labelColor; }
    const std::optional<QString> &assistantName() const { return _d->assistantName; }
    const std::optional<QString> &assignedToMemberId() const { return _d->assignedToMemberId; }
    const std::optional<QString> &assignedBadgeText() const { return _d->assignedBadgeText; }
    const std::optional<QString> &assignedColorHex() const { return _d->assignedColorHex; }
    bool isAssignedToMe() const { return _d->isAssignedToMe; }
    bool isUnassigned() const { return _d->isUnassigned; }
    const std::optional<QString> &externalContactId() const { return _d->externalContactId; }
    bool isBlocked() const { return _d->isBlocked; }
    const std::optional<Instant> &blockedAt() const { return _d->blockedAt; }
    const std::optional<QString> &blockedReason() const { return _d->blockedReason; }
    qint64 unreadCount() const { return _d->unreadCount; }
    bool lastMessageFromCustomer() const { return _d->lastMessageFromCustomer; }
    bool isBlacklisted() const { return _d->isBlacklisted; }
    const std::optional<Instant> &blacklistedAt() const { return _d->blacklistedAt; }
    const std::optional<QString> &blacklistedReason() const { return _d->blacklistedReason; }
    const std::optional<QString> &storageBucket() const { return _d->storageBucket; }
    const std::optional<Instant> &storageArchivedAt() const { return _d->storageArchivedAt; }
    bool hasArchivedMessages() const { return _d->hasArchivedMessages; }
    const std::optional<Instant> &latestMessageUpdatedAt() const { return _d->latestMessageUpdatedAt; }
    const std::optional<QString> &senderProfileCode() const { return _d->senderProfileCode; }
    const std::optional<QString> &senderDisplayNumber() const { return _d->senderDisplayNumber; }
    const std::optional<QString> &senderDisplayName() const { return _d->senderDisplayName; }
    const std::optional<QString> &senderPhoneNumberId() const { return _d->senderPhoneNumberId; }
    const std::optional<QString> &senderWabaId() const { return _d->senderWabaId; }

private:
    explicit SupportInboxConversation(std::shared_ptr<const SupportInboxConversationParsedData> data)
        : _d(std::move(data)) {}
    std::shared_ptr<const SupportInboxConversationParsedData> _d;
};

// One row of the updated-since read: which conversation changed, when, whether it still matches
// the window's query and, when the row carried it, the whole conversation.
struct SupportInboxDeltaRow {
    QString convId;
    Instant updatedAt; // `now` when the row has no readable "updated_at"
    std::optional<Instant> lastMessageAt;
    bool matchesQuery = false;
    std::optional<SupportInboxConversation> conversation;
};

// The row's own fields, without the conversation of its payload.
SupportInboxDeltaRow supportInboxDeltaFieldsOf(json::View row, Instant now);
// The same, with the conversation of its payload (an object or the text of one) when it has one.
SupportInboxDeltaRow supportInboxDeltaFromMap(json::View row, Instant now);

} // namespace kavelin::message
