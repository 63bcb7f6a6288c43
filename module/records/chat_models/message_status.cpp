#include "chat_models/message_status.h"

#include "chat_models/message.h"
#include "chat_values/json_values.h"

#include <array>
#include <string_view>

namespace kavelin::message {

namespace {

bool isAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value's text form is empty once trimmed (so lower-casing it cannot make it non-empty).
bool blankText(json::View value) {
    if (!value.isString()) return false; // flags, numbers, maps and lists all have a text form
    const std::string_view text = value.text();
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        else if (!isAsciiBlank(c)) return false;
    }
    return ascii || json_values::text(value).trimmed().isEmpty();
}

// A present, non-null value whose text form is not blank.
bool hasText(json::View value) {
    return !value.isNull() && !blankText(value);
}

const Json &statusNoMetadata() {
    static const Json none;
    return none;
}

// The rules over what one version says, with its metadata read.
bool providerProof(std::optional<DeliveryStatus> s, bool externalId, const MetadataDeliveryFacts &metadata) {
    const auto m = metadata.status;
    if (s == DeliveryStatus::failed || m == DeliveryStatus::failed) return false;
    if (externalId) return true;
    if (s && isAtLeastSent(*s)) return true;
    if (m && isAtLeastSent(*m)) return true;
    if (metadata.empty) return false;
    return metadata.providerId;
}

bool hasExternalId(QStringView id) {
    return !id.trimmed().isEmpty();
}

} // namespace

bool hasIncompleteWhatsappBatch(const Json &metadata) {
    return json_values::isFalseFlag(json::member(metadata, "wa_batch_complete"));
}

namespace {

// The metadata keys the delivery rules read, each with its slot.
enum MetadataSlot : int {
    kSlotBatchComplete,
    // the seven status candidates, in the order ties are kept
    kSlotLastStatus,
    kSlotLastStatusObserved,
    kSlotLastStatusPayload,
    kSlotLastStatusObservedPayload,
    kSlotProviderAcceptanceStatus,
    kSlotProviderStatus,
    kSlotStatus,
    // the provider id keys
    kSlotProviderMessageId,
    kSlotExternalMessageId,
    kSlotWaMessageId,
    kSlotWaResponse,
    kSlotWaMessageIds,
    kSlotCount,
};

constexpr std::array<std::string_view, kSlotCount> kMetadataSlotKeys{
    "wa_batch_complete",   "wa_last_status",      "wa_last_status_observed", "wa_last_status_payload",
    "wa_last_status_observed_payload", "provider_acceptance_status", "provider_status", "status",
    "provider_message_id", "external_message_id", "wa_message_id", "wa_response", "wa_message_ids",
};

// A small map is read in one pass over its members; a large one by look-ups of the keys.
constexpr std::size_t kMetadataScanLimit = 16;

// The slots of each key length (at most two keys share one), -1 for none.
constexpr std::size_t kLongestSlotKey = 31;
constexpr auto kSlotsByLength = [] {
    std::array<std::array<int, 2>, kLongestSlotKey + 1> table{};
    for (auto &pair : table) pair = {-1, -1};
    for (int slot = 0; slot < kSlotCount; ++slot) {
        auto &pair = table[kMetadataSlotKeys[std::size_t(slot)].size()];
        (pair[0] < 0 ? pair[0] : pair[1]) = slot;
    }
    return table;
}();

int metadataSlotOf(std::string_view key) {
    if (key.size() > kLongestSlotKey) return -1;
    for (const int slot : kSlotsByLength[key.size()])
        if (slot >= 0 && kMetadataSlotKeys[std::size_t(slot)] == key) return slot;
    return -1;
}

// The values of the table's keys in `metadata` (an object); absent where a key is absent (a key
// written twice gives its last value).
std::array<json::View, kSlotCount> metadataSlots(json::View metadata, bool &anyKey) {
    std::array<json::View, kSlotCount> found{};
    if (metadata.size() <= kMetadataScanLimit) {
        for (const json::View::Member member : metadata.members())
            if (const int slot = metadataSlotOf(member.key); slot >= 0) {
                found[std::size_t(slot)] = member.value;
                anyKey = true;
            }
    } else {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const json::View value = metadata.member(kMetadataSlotKeys[std::size_t(slot)]);
            if (value.exists()) {
                found[std::size_t(slot)] = value;
                anyKey = true;
            }
        }
    }
    return found;
}

// The member `key` of a value that must be an object, or absent.
json::View objectMember(json::View value, std::string_view key) { return value.isObject() ? value.member(key) : json::View(); }

std::optional<DeliveryStatus> bestCandidateStatus(const std::array<json::View, kSlotCount> &found) {
    const std::array<json::View, 7> candidates{
        found[kSlotLastStatus],
        found[kSlotLastStatusObserved],
        objectMember(found[kSlotLastStatusPayload], "status"),
        objectMember(found[kSlotLastStatusObservedPayload], "status"),
        found[kSlotProviderAcceptanceStatus],
        found[kSlotProviderStatus],
        found[kSlotStatus],
    };
    std::optional<DeliveryStatus> best;
    for (const json::View candidate : candidates) {
        if (!candidate.isString()) continue;
        const auto status = readDeliveryStatusOf(candidate);
        // ties keep the earlier candidate
        if (status && (!best || deliveryStatusRank(*status) > deliveryStatusRank(*best))) best = status;
    }
    return best;
}

bool responseHasProviderId(json::View response) {
    const json::View messages = objectMember(response, "messages");
    if (!messages.isArray() || messages.empty()) return false;
    return hasText(objectMember(*messages.items().begin(), "id"));
}

} // namespace

std::optional<DeliveryStatus> metadataDeliveryStatus(const Json &metadata) {
    return MetadataDeliveryFacts::of(metadata).status;
}

MetadataDeliveryFacts MetadataDeliveryFacts::of(json::View metadata) {
    MetadataDeliveryFacts facts;
    if (!metadata.isObject()) {
        // Null (or none) is the empty map; any other kind holds no key (and is not empty).
        facts.empty = metadata.isNull();
        return facts;
    }
    facts.empty = metadata.empty();
    if (facts.empty) return facts;
    bool anyKey = false;
    const auto found = metadataSlots(metadata, anyKey);
    if (!anyKey) return facts; // no key the rules read: no status, no provider id
    if (const json::View batch = found[kSlotBatchComplete]; batch.isBool()) {
        facts.hasBatchStatus = true;
        facts.incompleteBatch = !batch.boolean();
    }
    facts.status = facts.incompleteBatch ? std::optional(DeliveryStatus::sending) : bestCandidateStatus(found);
    const json::View ids = found[kSlotWaMessageIds];
    facts.providerId = hasText(found[kSlotProviderMessageId]) || hasText(found[kSlotExternalMessageId])
                       || hasText(found[kSlotWaMessageId]) || responseHasProviderId(found[kSlotWaResponse])
                       || (ids.isArray() && !ids.empty());
    return facts;
}

// Bits 0..2 the status, 3 a status, 4 empty, 5 incomplete batch, 6 batch status, 7 provider id.
quint16 MetadataDeliveryFacts::packed() const {
    return quint16((status ? quint16(*status) : 0) | (status ? 1 << 3 : 0) | (empty ? 1 << 4 : 0)
                   | (incompleteBatch ? 1 << 5 : 0) | (hasBatchStatus ? 1 << 6 : 0) | (providerId ? 1 << 7 : 0));
}

MetadataDeliveryFacts MetadataDeliveryFacts::fromPacked(quint16 bits) {
    MetadataDeliveryFacts facts;
    if (bits & (1 << 3)) facts.status = DeliveryStatus(bits & 0x7);
    facts.empty = bits & (1 << 4);
    facts.incompleteBatch = bits & (1 << 5);
    facts.hasBatchStatus = bits & (1 << 6);
    facts.providerId = bits & (1 << 7);
    return facts;
}

// Bit 11: a status was read; bits 8..10: which.
quint16 withPackedStoredStatus(quint16 bits, std::optional<DeliveryStatus> stored) {
    bits &= quint16(~0x0f00);
    if (stored) bits |= quint16((1 << 11) | (quint16(*stored) << 8));
    return bits;
}

quint16 withPackedMessageFacts(quint16 bits, QStringView externalMessageId, bool deliveredAt, bool readAt) {
    bits &= quint16(~0xf000);
    return quint16(bits | kPackedMessageFacts | (hasExternalId(externalMessageId) ? 1u << 12 : 0)
                   | (deliveredAt ? 1u << 13 : 0) | (readAt ? 1u << 14 : 0));
}

bool hasProviderAcceptanceProof(const MessageDeliveryFacts &facts) {
    const Json &metadata = facts.metadata ? *facts.metadata : statusNoMetadata();
    const MetadataDeliveryFacts read = facts.packedMetadataFacts ? MetadataDeliveryFacts::fromPacked(*facts.packedMetadataFacts)
                                                                 : MetadataDeliveryFacts::of(metadata);
    const bool externalId = facts.packedMetadataFacts && (*facts.packedMetadataFacts & kPackedMessageFacts)
                                ? bool(*facts.packedMetadataFacts & (1u << 12))
                                : hasExternalId(facts.externalMessageId);
    return providerProof(facts.status, externalId, read);
}

DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts, const MetadataDeliveryFacts &metadata) {
    if (metadata.incompleteBatch) return DeliveryStatus::sending;
    const DeliveryStatus s = facts.status.value_or(DeliveryStatus::queued);
    const auto m = metadata.status;
    if (facts.readAt || s == DeliveryStatus::read || m == DeliveryStatus::read) return DeliveryStatus::read;
    if (facts.deliveredAt || s == DeliveryStatus::delivered || m == DeliveryStatus::delivered)
        return DeliveryStatus::delivered;
    if (s == DeliveryStatus::failed || m == DeliveryStatus::failed) return DeliveryStatus::failed;
    if (providerProof(s, hasExternalId(facts.externalMessageId), metadata)) return DeliveryStatus::sent;
    return s;
}

DeliveryStatus effectiveDeliveryStatusOfFields(const MessageDeliveryFacts &facts) {
    if (facts.packedMetadataFacts) return effectiveDeliveryStatus(facts, MetadataDeliveryFacts::fromPacked(*facts.packedMetadataFacts));
    const Json &metadata = facts.metadata ? *facts.metadata : statusNoMetadata();
    return effectiveDeliveryStatus(facts, MetadataDeliveryFacts::of(metadata));
}

DeliveryStatus effectiveDeliveryStatus(const Message &message) {
    return message.effectiveDeliveryStatus();
}

} // namespace kavelin::message
