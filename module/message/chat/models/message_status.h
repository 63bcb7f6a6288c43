#pragma once

#include "message/chat/models/delivery_status.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace kavelin::message {

class Message;

// The delivery state of a message reduced from every source that speaks of it (stored status,
// provider id, delivery and read times, the WhatsApp sender's metadata keys). All functions are
// pure.

// What one version of a message says about its delivery. Filled with designated initialisers,
// so the two times cannot trade places unnoticed.
struct MessageDeliveryFacts {
    std::optional<DeliveryStatus> status; // the stored status as read; nothing counts as queued
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    // A view on the holder's text (the facts are read at once, never kept), so that working a
    // status out copies no string.
    QStringView externalMessageId;
    const Json *metadata = nullptr; // null: no metadata
    // What the metadata says, when already read (a message reads it once, when it is made):
    // `metadata` is then not looked at.
    std::optional<quint16> packedMetadataFacts; // MetadataDeliveryFacts::packed()

    static MessageDeliveryFacts of(const Message &message);
};

// The best status the metadata's seven candidate keys name, sending for an incomplete WhatsApp
// batch, or nothing.
std::optional<DeliveryStatus> metadataDeliveryStatus(const Json &metadata);

// What a metadata map says about delivery, read once so that the rules below work on flags.
struct MetadataDeliveryFacts {
    std::optional<DeliveryStatus> status; // metadataDeliveryStatus()
    bool empty = true;                    // null or the empty map
    bool incompleteBatch = false;         // "wa_batch_complete" is the flag false
    bool hasBatchStatus = false;          // "wa_batch_complete" is a flag
    bool providerId = false;              // a provider id key or a non-empty id list

    static MetadataDeliveryFacts of(const Json &metadata);
    // In 16 bits, for records that keep them beside their fields.
    quint16 packed() const;
    static MetadataDeliveryFacts fromPacked(quint16 bits);
};

// A message keeps its stored status text read once, in bits 8..11 of its packed facts (which
// MetadataDeliveryFacts::fromPacked leaves alone), so that the rules never read the text again.
quint16 withPackedStoredStatus(quint16 bits, std::optional<DeliveryStatus> stored);
std::optional<DeliveryStatus> packedStoredStatus(quint16 bits);

bool hasProviderAcceptanceProof(const MessageDeliveryFacts &facts);

DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts);
// The same with the metadata's facts already read (`facts.metadata` is not looked at).
DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts, const MetadataDeliveryFacts &metadata);
// Worked out once per message (Message::effectiveDeliveryStatus).
DeliveryStatus effectiveDeliveryStatus(const Message &message);

// "wa_batch_complete" is the flag false: a multi-unit WhatsApp send not yet accepted in full.
bool hasIncompleteWhatsappBatch(const Json &metadata);

} // namespace kavelin::message
