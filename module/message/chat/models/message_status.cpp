#include "message/chat/models/message_status.h"

#include "message/chat/models/message.h"
#include "message/chat/utils/values/json_values.h"

#include <array>
#include <initializer_list>
#include <variant>

namespace kavelin::message {

namespace {

using PathStep = std::variant<std::string_view, int>;

// Walks maps by key and lists by index; nothing when a step does not fit.
const Json *walk(const Json &root, std::initializer_list<PathStep> path) {
    const Json *current = &root;
    for (const auto &step : path) {
        if (const auto *key = std::get_if<std::string_view>(&step)) {
            if (!current->is_object()) return nullptr;
            const Json &next = json::member(*current, *key);
            if (next.is_null() && !current->contains(*key)) return nullptr;
            current = &next;
        } else {
            const int index = std::get<int>(step);
            if (!current->is_array() || index < 0 || std::size_t(index) >= current->size()) return nullptr;
            current = &(*current)[std::size_t(index)];
        }
    }
    return current;
}

bool isAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value's text form is empty once trimmed (so lower-casing it cannot make it non-empty).
bool blankText(const Json &value) {
    if (!value.is_string()) return false; // flags, numbers, maps and lists all have a text form
    const auto &text = value.get_ref<const std::string &>();
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        else if (!isAsciiBlank(c)) return false;
    }
    return ascii || json_values::text(value).trimmed().isEmpty();
}

// A present, non-null value whose text form is not blank.
bool hasText(const Json *value) {
    return value && !value->is_null() && !blankText(*value);
}

bool isEmptyMetadata(const Json &metadata) {
    return metadata.is_null() || (metadata.is_object() && metadata.empty());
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

bool hasExternalId(const QString &id) {
    return !QStringView(id).trimmed().isEmpty();
}

} // namespace

bool hasIncompleteWhatsappBatch(const Json &metadata) {
    return json_values::isFalseFlag(json::member(metadata, "wa_batch_complete"));
}

std::optional<DeliveryStatus> metadataDeliveryStatus(const Json &metadata) {
    if (hasIncompleteWhatsappBatch(metadata)) return DeliveryStatus::sending;
    if (isEmptyMetadata(metadata)) return std::nullopt;
    const std::array<const Json *, 7> candidates{
        walk(metadata, {"wa_last_status"}),
        walk(metadata, {"wa_last_status_observed"}),
        walk(metadata, {"wa_last_status_payload", "status"}),
        walk(metadata, {"wa_last_status_observed_payload", "status"}),
        walk(metadata, {"provider_acceptance_status"}),
        walk(metadata, {"provider_status"}),
        walk(metadata, {"status"}),
    };
    std::optional<DeliveryStatus> best;
    for (const Json *candidate : candidates) {
        const auto status = candidate ? readDeliveryStatus(*candidate) : std::nullopt;
        // ties keep the earlier candidate
        if (status && (!best || deliveryStatusRank(*status) > deliveryStatusRank(*best))) best = status;
    }
    return best;
}

MetadataDeliveryFacts MetadataDeliveryFacts::of(const Json &metadata) {
    MetadataDeliveryFacts facts;
    const Json &batch = json::member(metadata, "wa_batch_complete");
    facts.hasBatchStatus = batch.is_boolean();
    facts.incompleteBatch = json_values::isFalseFlag(batch);
    facts.empty = isEmptyMetadata(metadata);
    facts.status = metadataDeliveryStatus(metadata);
    if (!facts.empty) {
        const Json *ids = walk(metadata, {"wa_message_ids"});
        facts.providerId = hasText(walk(metadata, {"provider_message_id"}))
                           || hasText(walk(metadata, {"external_message_id"}))
                           || hasText(walk(metadata, {"wa_message_id"}))
                           || hasText(walk(metadata, {"wa_response", "messages", 0, "id"}))
                           || (ids && ids->is_array() && !ids->empty());
    }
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

bool hasProviderAcceptanceProof(const MessageDeliveryFacts &facts) {
    const Json &metadata = facts.metadata ? *facts.metadata : statusNoMetadata();
    return providerProof(facts.status, hasExternalId(facts.externalMessageId), MetadataDeliveryFacts::of(metadata));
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

DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts) {
    const Json &metadata = facts.metadata ? *facts.metadata : statusNoMetadata();
    return effectiveDeliveryStatus(facts, MetadataDeliveryFacts::of(metadata));
}

MessageDeliveryFacts MessageDeliveryFacts::of(const Message &message) {
    return {
        .status = readDeliveryStatus(message.status()),
        .deliveredAt = message.deliveredAt(),
        .readAt = message.readAt(),
        .externalMessageId = message.externalMessageId().value_or(QString()),
        .metadata = &message.metadata(),
    };
}

DeliveryStatus effectiveDeliveryStatus(const Message &message) {
    return message.effectiveDeliveryStatus();
}

} // namespace kavelin::message
