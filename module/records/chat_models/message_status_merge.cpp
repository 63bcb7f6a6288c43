/*
 * Merges the delivery state of two versions of a message into one status, one pair of times, one
 * provider id and the WhatsApp batch keys to keep. A version with a batch status is chosen first
 * as the authority, and an incomplete batch ends the merge at once as sending. Otherwise each
 * version that counts is reduced to an effective status, the stronger one is preferred, and the
 * status is worked out again over the merged fields. The snapshots may carry facts already read,
 * which are used before any metadata is looked at.
 */
#include "chat_models/message_status_merge.h"

#include "chat_models/message.h"
#include "chat_models/message_status.h"

#include <array>
#include <string_view>

namespace kavelin::message {

namespace {

// The keys copied from the authority and laid over the preferred version's metadata; other keys
// come from the preferred version alone.
constexpr std::array<std::string_view, 9> kBatchKeys{
    "wa_batch_complete", "wa_payload_count",       "wa_accepted_unit_count",
    "wa_message_ids",    "wa_unit_statuses",       "wa_send_uncertain",
    "wa_send_uncertain_reason", "wa_last_status",  "wa_last_status_at",
};

bool isBatchKey(std::string_view key) {
    for (const auto batchKey : kBatchKeys)
        if (batchKey == key) return true;
    return false;
}

MetadataDeliveryFacts metadataFactsOf(const MessageStatusSnapshot &snapshot) {
    if (snapshot.packedMetadataFacts) return MetadataDeliveryFacts::fromPacked(*snapshot.packedMetadataFacts);
    return MetadataDeliveryFacts::of(snapshot.metadataMap());
}

// Only asked of a version with a batch status.
bool batchComplete(const MessageStatusSnapshot &snapshot) {
    if (snapshot.packedMetadataFacts) return !MetadataDeliveryFacts::fromPacked(*snapshot.packedMetadataFacts).incompleteBatch;
    // get<bool>() throws on a value that is no boolean, so hasWhatsappBatchStatus must have held
    // for this snapshot first.
    return json::member(snapshot.metadataMap(), "wa_batch_complete").get<bool>();
}

// Blank text counts as absent, and the result is trimmed: " a1 " gives "a1", while "  " falls
// through to the second id.
std::optional<QString> pickNonEmpty(const std::optional<QString> &first, const std::optional<QString> &second) {
    if (first) {
        const QString trimmed = first->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    if (second) {
        const QString trimmed = second->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

// The order of these tests is the rule. Read beats delivered, and both beat failed; failed beats
// the remaining states whatever the times say, so an incoming sent does not clear a current
// failed. Time decides only between equal ranks, and equal times keep current.
bool preferIncomingStatus(DeliveryStatus current, Instant currentTime, DeliveryStatus incoming, Instant incomingTime) {
    using S = DeliveryStatus;
    if (current == S::read) return false;
    if (incoming == S::read) return true;
    if (current == S::delivered) return false;
    if (incoming == S::delivered) return true;
    if (incoming == S::failed) return true;
    if (current == S::failed) return false;
    const int currentRank = deliveryStatusRank(current);
    const int incomingRank = deliveryStatusRank(incoming);
    if (incomingRank != currentRank) return incomingRank > currentRank;
    return incomingTime > currentTime;
}

// The facts take a view: the id stays with the snapshot while the status is worked out.
QStringView statusMergeIdView(const std::optional<QString> &id) {
    // The view points into the optional passed in, so that optional must outlive the use of the
    // facts.
    return id ? QStringView(*id) : QStringView();
}

DeliveryStatus versionStatus(const MessageStatusSnapshot &snapshot) {
    // A snapshot taken from a message already holds this result; a hand-filled one is worked out
    // here.
    if (snapshot.effectiveStatus) return *snapshot.effectiveStatus;
    return effectiveDeliveryStatus({.status = snapshot.status,
                                    .deliveredAt = snapshot.deliveredAt,
                                    .readAt = snapshot.readAt,
                                    .externalMessageId = statusMergeIdView(snapshot.externalMessageId),
                                    .metadata = &snapshot.metadataMap()});
}

} // namespace

// The snapshot points at the message's metadata instead of copying it, so the message must outlive
// the snapshot.
MessageStatusSnapshot MessageStatusSnapshot::of(const Message &message) {
    const quint16 packed = message.packedMetadataDeliveryFacts();
    return MessageStatusSnapshot{
        .status = packedStoredStatus(packed),
        .deliveredAt = message.deliveredAt(),
        .readAt = message.readAt(),
        .externalMessageId = message.externalMessageId(),
        .timestamp = message.timestamp(),
        .metadata = Json(), // not read: the message's own map is
        .messageMetadata = &message.metadata(),
        .effectiveStatus = message.effectiveDeliveryStatus(),
        .packedMetadataFacts = packed,
    };
}

Json MergedMessageStatusFields::preserveBatchMetadata(const Json &metadata) const {
    if (!batchMetadata) return metadata;
    // Metadata that is no object is replaced by an empty one, since keys can only be laid over a
    // map. A key the batch lacks keeps the value it had.
    Json merged = metadata.is_object() ? metadata : Json::object();
    for (const auto &[key, value] : batchMetadata->items()) merged[key] = value;
    return merged;
}

bool hasWhatsappBatchStatus(const MessageStatusSnapshot &snapshot) {
    if (snapshot.packedMetadataFacts) return MetadataDeliveryFacts::fromPacked(*snapshot.packedMetadataFacts).hasBatchStatus;
    return json::member(snapshot.metadataMap(), "wa_batch_complete").is_boolean();
}

const MessageStatusSnapshot *authoritativeWhatsappBatchStatus(const MessageStatusSnapshot &current,
                                                              const MessageStatusSnapshot &incoming) {
    const bool currentHas = hasWhatsappBatchStatus(current);
    const bool incomingHas = hasWhatsappBatchStatus(incoming);
    if (!currentHas && !incomingHas) return nullptr;
    if (!incomingHas) return &current;
    if (!currentHas) return &incoming;
    const bool currentComplete = batchComplete(current);
    const bool incomingComplete = batchComplete(incoming);
    // Equally complete batches are settled by time, and equal times go to incoming, unlike in
    // preferIncomingStatus.
    if (currentComplete == incomingComplete) return current.timestamp > incoming.timestamp ? &current : &incoming;
    // A complete batch wins even when it is older, so a late incomplete report cannot take the
    // message back to sending.
    return currentComplete ? &current : &incoming;
}

std::optional<Json> whatsappBatchStatusMetadata(const MessageStatusSnapshot *snapshot) {
    // No authority gives nothing, which callers tell apart from a batch map and which leaves the
    // metadata as it is.
    if (!snapshot) return std::nullopt;
    Json batch = Json::object();
    const Json &metadata = snapshot->metadataMap();
    if (metadata.is_object())
        for (const auto &[key, value] : metadata.items())
            if (isBatchKey(key)) batch[key] = value;
    return batch;
}

MergedMessageStatusFields mergeMessageStatusFields(const MessageStatusSnapshot &current,
                                                   const MessageStatusSnapshot &incoming) {
    // The incoming id wins when both have one. Either version may supply it, even one whose status
    // is not counted below.
    const auto externalMessageId = pickNonEmpty(incoming.externalMessageId, current.externalMessageId);
    const MessageStatusSnapshot *authority = authoritativeWhatsappBatchStatus(current, incoming);
    auto batchMetadata = whatsappBatchStatusMetadata(authority);

    // An incomplete batch overrides everything, even read and delivery evidence.
    if (authority && !batchComplete(*authority))
        return {DeliveryStatus::sending, std::nullopt, std::nullopt, externalMessageId, std::move(batchMetadata)};

    // From here on an authority, if there is one, is complete. A version without a batch status
    // then loses its say on times and status; without an authority both count.
    const bool currentCounts = !authority || hasWhatsappBatchStatus(current);
    const bool incomingCounts = !authority || hasWhatsappBatchStatus(incoming);

    std::optional<Instant> deliveredAt;
    // A time that current already has is kept, so a later report does not move it; incoming only
    // fills a gap.
    if (currentCounts && current.deliveredAt) deliveredAt = current.deliveredAt;
    else if (incomingCounts) deliveredAt = incoming.deliveredAt;
    std::optional<Instant> readAt;
    if (currentCounts && current.readAt) readAt = current.readAt;
    else if (incomingCounts) readAt = incoming.readAt;

    // A version that does not count stands in as sending, so a read or delivered mark it carries
    // cannot win.
    const DeliveryStatus currentEffective = currentCounts ? versionStatus(current) : DeliveryStatus::sending;
    const DeliveryStatus incomingEffective = incomingCounts ? versionStatus(incoming) : DeliveryStatus::sending;
    const bool preferIncoming =
        preferIncomingStatus(currentEffective, current.timestamp, incomingEffective, incoming.timestamp);
    const MessageStatusSnapshot &preferred = preferIncoming ? incoming : current;

    // The merged metadata is the preferred version's with the batch keys laid over it; without
    // batch keys it is the preferred version's own, whose facts are known already.
    MetadataDeliveryFacts mergedFacts;
    // The batch keys may come from the version that was not preferred, so facts read earlier may
    // not fit the combined map and are read afresh.
    if (batchMetadata) {
        const Json &preferredMetadata = preferred.metadataMap();
        Json mergedMetadata = preferredMetadata.is_object() ? preferredMetadata : Json::object();
        for (const auto &[key, value] : batchMetadata->items()) mergedMetadata[key] = value;
        mergedFacts = MetadataDeliveryFacts::of(mergedMetadata);
    } else {
        // A map that is no object reads as the empty map (the default facts).
        if (preferred.metadataMap().is_object()) mergedFacts = metadataFactsOf(preferred);
    }

    // Merged fields can lift the preferred status. If current is preferred as queued with a
    // complete batch, and incoming brings the only provider id, the result is sent.
    const DeliveryStatus status = effectiveDeliveryStatus({.status = preferIncoming ? incomingEffective : currentEffective,
                                                           .deliveredAt = deliveredAt,
                                                           .readAt = readAt,
                                                           .externalMessageId = statusMergeIdView(externalMessageId)},
                                                          mergedFacts);
    return {status, deliveredAt, readAt, externalMessageId, std::move(batchMetadata)};
}

} // namespace kavelin::message
