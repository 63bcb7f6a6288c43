#pragma once

#include "chat_models/delivery_status.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QString>
#include <optional>

namespace kavelin::message {

class Message;

// The delivery side of the merge of two versions of one message (the optimistic outbox copy and
// the server row, or two rows of different age). Read and delivery evidence win, then a
// failure, then the higher rank, then the later version; a multi-unit WhatsApp send counts as
// sending until the authoritative version says the whole batch was accepted.

// The delivery-relevant fields of one version of a message.
struct MessageStatusSnapshot {
    std::optional<DeliveryStatus> status; // the stored status as read; nothing counts as queued
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<QString> externalMessageId;
    Instant timestamp;
    Json metadata = Json::object();
    // Set by of(): the message's own metadata (read in place, `metadata` stays empty) and the
    // message's worked-out delivery status and metadata facts.
    const Json *messageMetadata = nullptr;
    std::optional<DeliveryStatus> effectiveStatus;
    std::optional<quint16> packedMetadataFacts;

    // A view of the message: it must outlive the snapshot.
    static MessageStatusSnapshot of(const Message &message);
    const Json &metadataMap() const { return messageMetadata ? *messageMetadata : metadata; }
};

struct MergedMessageStatusFields {
    DeliveryStatus status = DeliveryStatus::queued; // effective
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<QString> externalMessageId; // trimmed
    // The WhatsApp batch keys of the authoritative version; none when neither version has a
    // batch status.
    std::optional<Json> batchMetadata;

    // The metadata the merged message carries: `metadata` with the batch keys laid over it.
    Json preserveBatchMetadata(const Json &metadata) const;

    bool operator==(const MergedMessageStatusFields &) const = default;
};

MergedMessageStatusFields mergeMessageStatusFields(const MessageStatusSnapshot &current,
                                                   const MessageStatusSnapshot &incoming);

// "wa_batch_complete" is a flag (true or false) in the version's metadata.
bool hasWhatsappBatchStatus(const MessageStatusSnapshot &snapshot);
// The version whose batch status counts (one of the two arguments), or null.
const MessageStatusSnapshot *authoritativeWhatsappBatchStatus(const MessageStatusSnapshot &current,
                                                              const MessageStatusSnapshot &incoming);
// The nine WhatsApp batch keys of the snapshot's metadata, in the metadata's order; none for null.
std::optional<Json> whatsappBatchStatusMetadata(const MessageStatusSnapshot *snapshot);

} // namespace kavelin::message
