#pragma once

#include "chat_models/delivery_status.h"
#include "chat_models/message.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace kavelin::message {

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
    // `metadata` is then not looked at. The facts of a message also carry what its fields say
    // (withPackedMessageFacts): the rules then read the bits alone, no field and no text.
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

    // A view, so that an ordered map and a document's map read alike.
    static MetadataDeliveryFacts of(json::View metadata);
    // In 16 bits, for records that keep them beside their fields.
    quint16 packed() const;
    static MetadataDeliveryFacts fromPacked(quint16 bits);
};

// A message keeps its stored status text read once, in bits 8..11 of its packed facts (which
// MetadataDeliveryFacts::fromPacked leaves alone), so that the rules never read the text again.
quint16 withPackedStoredStatus(quint16 bits, std::optional<DeliveryStatus> stored);
inline std::optional<DeliveryStatus> packedStoredStatus(quint16 bits) {
    if (!(bits & (1u << 11))) return std::nullopt;
    return DeliveryStatus((bits >> 8) & 0x7);
}

// Bits 12..14: the message's provider id is not blank, it has a delivery time, a read time;
// bit 15: these bits are there (a message's own facts, never a hand-made version's).
constexpr quint16 kPackedMessageFacts = 1u << 15;
quint16 withPackedMessageFacts(quint16 bits, QStringView externalMessageId, bool deliveredAt, bool readAt);

// The rules below over packed facts that carry the message's own bits: flags and enums only.
inline DeliveryStatus effectiveDeliveryStatusOfPacked(quint16 bits) {
    using S = DeliveryStatus;
    if (bits & (1u << 5)) return S::sending; // an incomplete batch
    const S s = (bits & (1u << 11)) ? S((bits >> 8) & 0x7) : S::queued;
    const bool hasM = bits & (1u << 3);
    const S m = S(bits & 0x7);
    if ((bits & (1u << 14)) || s == S::read || (hasM && m == S::read)) return S::read;
    if ((bits & (1u << 13)) || s == S::delivered || (hasM && m == S::delivered)) return S::delivered;
    if (s == S::failed || (hasM && m == S::failed)) return S::failed;
    const bool proof = (bits & (1u << 12)) || isAtLeastSent(s) || (hasM && isAtLeastSent(m))
                       || (!(bits & (1u << 4)) && (bits & (1u << 7)));
    return proof ? S::sent : s;
}

bool hasProviderAcceptanceProof(const MessageDeliveryFacts &facts);

// The rules over the facts' fields (the metadata's packed facts when given).
DeliveryStatus effectiveDeliveryStatusOfFields(const MessageDeliveryFacts &facts);
inline DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts) {
    if (facts.packedMetadataFacts && (*facts.packedMetadataFacts & kPackedMessageFacts))
        return effectiveDeliveryStatusOfPacked(*facts.packedMetadataFacts);
    return effectiveDeliveryStatusOfFields(facts);
}
// The same with the metadata's facts already read (`facts.metadata` is not looked at).
DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts, const MetadataDeliveryFacts &metadata);
// Worked out once per message (Message::effectiveDeliveryStatus).
DeliveryStatus effectiveDeliveryStatus(const Message &message);

// Inline, so that a caller of the rules alone reads only the message's packed facts.
inline MessageDeliveryFacts MessageDeliveryFacts::of(const Message &message) {
    const quint16 packed = message.packedMetadataDeliveryFacts();
    return {
        .status = packedStoredStatus(packed),
        .deliveredAt = message.deliveredAt(),
        .readAt = message.readAt(),
        .externalMessageId = message.externalMessageId() ? QStringView(*message.externalMessageId()) : QStringView(),
        .metadata = &message.metadata(),
        .packedMetadataFacts = packed,
    };
}

// "wa_batch_complete" is the flag false: a multi-unit WhatsApp send not yet accepted in full.
bool hasIncompleteWhatsappBatch(const Json &metadata);

} // namespace kavelin::message
