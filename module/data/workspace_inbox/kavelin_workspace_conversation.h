#pragma once

#include "chat_models/inbox_delivery_receipt.h"
#include "privacy/kavelin_confidential_client_projection.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_conversation_label.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QList>
#include <QString>
#include <concepts>
#include <memory>
#include <optional>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;
using namespace kavelin::privacy;

class KavelinInboxPageReading;

// Every field of a workspace conversation, in the order the list reads them.
struct KavelinWorkspaceConversationFields {
    QString id;
    std::optional<QString> kind;
    QString channel = QStringLiteral("whatsapp");
    QString status = QStringLiteral("open");
    std::optional<QString> title;
    std::optional<QString> externalContactId;
    std::optional<QString> lastMessagePreview;
    std::optional<Instant> lastMessageAt;
    std::optional<Instant> updatedAt;
    qint64 unreadCount = 0;
    QList<KavelinConversationLabel> labels;
    std::optional<QString> senderDisplayName;
    std::optional<QString> senderDisplayNumber;
    std::optional<QString> whatsappConnectionId;
    std::optional<QString> senderProfileCode;
    std::optional<QString> senderPhoneNumberId;
    std::optional<QString> senderWabaId;
    std::optional<Instant> firstMessageAt;
    std::optional<QString> lastMessageType;
    bool lastMessageFromCustomer = false;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> assignedToMemberId;
    std::optional<QString> assignedAgentId;
    std::optional<QString> assignedProfileId;
    std::optional<QString> assignedDisplayName;
    std::optional<QString> assignedBadgeText;
    std::optional<QString> assignedColorHex;
    std::optional<Instant> assignedAt;
    std::optional<QString> requesterAgentId;
    bool isAssignedToMe = false;
    bool isArchived = false;
    bool isBlacklisted = false;
    bool isBlocked = false;
    std::optional<QString> blockedReason;
    KavelinConfidentialClientProjection confidentialProjection;

    bool operator==(const KavelinWorkspaceConversationFields &) const = default;
};

// One conversation of the workspace inbox, immutable. A confidential conversation (its row names
// another workspace than the one read) is masked when read: "Client confidentiel", "Message
// confidentiel", "••••", no labels, no contact ids. Its delivery receipt travels beside the
// object (by identity), not as a field: kept in the object's own block when it is read with the
// row (no entry in the side table for every row of a page), else the side table's; copying the
// handle keeps the same object.
class KavelinWorkspaceConversation final {
public:
    KavelinWorkspaceConversation();
    explicit KavelinWorkspaceConversation(KavelinWorkspaceConversationFields fields);

    // `workspaceId` is the workspace the row was read for.
    static KavelinWorkspaceConversation fromMap(json::View row, const std::optional<QString> &workspaceId);
    // The same from a row whose members are already indexed, sharing with the other rows of
    // `page` (its texts' store, its label lists), when given.
    static KavelinWorkspaceConversation fromIndexedRow(const KavelinMemberIndex &row, const std::optional<QString> &workspaceId,
                                                       KavelinInboxPageReading *page = nullptr);

    // A new conversation: a copy of the fields as `edit` leaves them (a field may be cleared),
    // carrying this object's delivery receipt.
    //     conversation.copyWith([](KavelinWorkspaceConversationFields &f) { f.unreadCount = 0; });
    template<typename Edit>
        requires std::invocable<Edit &, KavelinWorkspaceConversationFields &>
    KavelinWorkspaceConversation copyWith(Edit &&edit) const {
        KavelinWorkspaceConversationFields next = _d->fields;
        edit(next);
        return withReceiptOfThis(std::move(next));
    }

    const KavelinWorkspaceConversationFields &fields() const { return _d->fields; }
    const KavelinWorkspaceConversationFields *operator->() const { return &_d->fields; }
    bool isConfidential() const { return _d->fields.confidentialProjection.isProtected; }

    std::optional<InboxDeliveryReceipt> deliveryReceipt() const;
    InboxDeliveryReceiptProjection::Identity identity() const { return _d; }

    bool operator==(const KavelinWorkspaceConversation &other) const { return _d->fields == other._d->fields; }

private:
    struct Data {
        KavelinWorkspaceConversationFields fields;
        std::optional<InboxDeliveryReceipt> receipt; // the one read with the row; not a field
    };
    KavelinWorkspaceConversation(KavelinWorkspaceConversationFields fields, std::optional<InboxDeliveryReceipt> receipt);
    explicit KavelinWorkspaceConversation(std::shared_ptr<const Data> data);
    KavelinWorkspaceConversation withReceiptOfThis(KavelinWorkspaceConversationFields fields) const;

    std::shared_ptr<const Data> _d;
};

namespace masks {
inline const QString confidentialClient = QStringLiteral("Client confidentiel");
inline const QString confidentialMessage = QStringLiteral("Message confidentiel");
inline const QString maskedNumber = QStringLiteral("\u2022\u2022\u2022\u2022");
} // namespace masks

} // namespace kavelin::workspace_inbox
