#pragma once

#include "chat_models/delivery_status.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <memory>
#include <optional>

namespace kavelin::message {

// The delivery status of a conversation's last message, read from the conversation row's
// projection columns. It travels beside a conversation object (see InboxDeliveryReceiptProjection),
// not inside it, so the conversation records of the other areas need no field for it.
struct InboxDeliveryReceipt {
    QString messageId; // never empty
    DeliveryStatus status = DeliveryStatus::queued;

    // A receipt only when "last_delivery_message_id" names the last message and
    // "last_delivery_status" is one of the six wire texts (any letter case, no aliases).
    static std::optional<InboxDeliveryReceipt> fromProjection(json::View row);
    // The same from the row's three columns, found by the caller.
    static std::optional<InboxDeliveryReceipt> fromColumns(json::View lastDeliveryMessageId, json::View lastMessageId,
                                                           json::View lastDeliveryStatus);
    Json toProjection() const;

    bool operator==(const InboxDeliveryReceipt &) const = default;
};

// The side table "inbox-delivery-receipt", one per composition root (ended with it): at most one
// receipt per conversation object, keyed by the object's identity and held weakly, so an entry
// goes when its object does.
// A copy of a conversation has a new identity and carries no receipt until one is attached.
// Conversation records expose their identity as a shared pointer to their shared data.
class InboxDeliveryReceiptProjection final {
public:
    using Identity = std::shared_ptr<const void>;

    static std::optional<InboxDeliveryReceipt> inboxDeliveryReceipt(const Identity &object);
    // Attaching nothing removes the entry.
    static void setInboxDeliveryReceipt(const Identity &object, std::optional<InboxDeliveryReceipt> receipt);
    // Entries still held (their objects alive); for tests and diagnostics.
    static int liveEntryCount();
};

// Whether the receipts attached to two conversation objects differ (by message id, then status).
bool inboxDeliveryReceiptChanged(const InboxDeliveryReceiptProjection::Identity &a,
                                 const InboxDeliveryReceiptProjection::Identity &b);

} // namespace kavelin::message
