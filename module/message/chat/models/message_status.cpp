/*
 * Reduces the stored status, the delivery times, the provider ids and the metadata of a message to
 * one delivery status. The local helpers read paths in the metadata without copying it;
 * metadataDeliveryStatus picks the highest-ranked status found there, and
 * hasProviderAcceptanceProof looks for a sign that the provider took the message.
 * effectiveDeliveryStatus asks these in a fixed order, which decides what wins when the sources
 * disagree.
 */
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
    // The result points into `root`, so it holds only while `root` lives unchanged; an empty path
    // gives `root` itself.
    const Json *current = &root;
    for (const auto &step : path) {
        if (const auto *key = std::get_if<std::string_view>(&step)) {
            if (!current->is_object()) return nullptr;
            const auto it = current->find(std::string(*key));
            if (it == current->end()) return nullptr;
            current = &*it;
        } else {
            const int index = std::get<int>(step);
            if (!current->is_array() || index < 0 || std::size_t(index) >= current->size()) return nullptr;
            current = &(*current)[std::size_t(index)];
        }
    }
    return current;
}

// A missing, null or blank value comes out as an empty string, so one isEmpty() test covers them
// all. The text is lower-cased, hence good for tests but not as an id to pass on.
QString nestedValue(const Json &root, std::initializer_list<PathStep> path) {
    const Json *value = walk(root, path);
    if (!value || value->is_null()) return {};
    return json_values::text(*value).trimmed().toLower();
}

const Json *nestedList(const Json &root, std::initializer_list<PathStep> path) {
    const Json *value = walk(root, path);
    return value && value->is_array() ? value : nullptr;
}

// An empty list or an empty text does not count as empty metadata.
bool isEmptyMetadata(const Json &metadata) {
    return metadata.is_null() || (metadata.is_object() && metadata.empty());
}

// Gives callers something to bind a reference to when the facts carry a null metadata pointer;
// being static, it never dangles.
const Json &statusNoMetadata() {
    static const Json none;
    return none;
}

} // namespace

bool hasIncompleteWhatsappBatch(const Json &metadata) {
    return json_values::isFalseFlag(json::member(metadata, "wa_batch_complete"));
}

std::optional<DeliveryStatus> metadataDeliveryStatus(const Json &metadata) {
    // Tested ahead of the candidates, so an unfinished batch reads as sending even if one of its
    // units already reported a higher status.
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
    // The whole list is scanned, since a later key may hold a higher rank than an earlier one.
    for (const Json *candidate : candidates) {
        const auto status = candidate ? readDeliveryStatus(*candidate) : std::nullopt;
        // ties keep the earlier candidate
        if (status && (!best || deliveryStatusRank(*status) > deliveryStatusRank(*best))) best = status;
    }
    return best;
}

bool hasProviderAcceptanceProof(const MessageDeliveryFacts &facts) {
    const Json &metadata = facts.metadata ? *facts.metadata : statusNoMetadata();
    const auto s = facts.status;
    const auto m = metadataDeliveryStatus(metadata);
    // Failure overrules every proof below: a failed message that carries an external id is still
    // not accepted.
    if (s == DeliveryStatus::failed || m == DeliveryStatus::failed) return false;
    if (!facts.externalMessageId.trimmed().isEmpty()) return true;
    if (s && isAtLeastSent(*s)) return true;
    if (m && isAtLeastSent(*m)) return true;
    if (isEmptyMetadata(metadata)) return false;
    if (!nestedValue(metadata, {"provider_message_id"}).isEmpty()) return true;
    if (!nestedValue(metadata, {"external_message_id"}).isEmpty()) return true;
    if (!nestedValue(metadata, {"wa_message_id"}).isEmpty()) return true;
    // The 0 is a list index: this reads the id of the first entry of "messages".
    if (!nestedValue(metadata, {"wa_response", "messages", 0, "id"}).isEmpty()) return true;
    const Json *ids = nestedList(metadata, {"wa_message_ids"});
    // One entry is enough; the entries themselves are not read.
    return ids && !ids->empty();
}

DeliveryStatus effectiveDeliveryStatus(const MessageDeliveryFacts &facts) {
    const Json &metadata = facts.metadata ? *facts.metadata : statusNoMetadata();
    // Comes before the times and the stored status, so even a set readAt does not lift an
    // incomplete batch above sending.
    if (hasIncompleteWhatsappBatch(metadata)) return DeliveryStatus::sending;
    const DeliveryStatus s = facts.status.value_or(DeliveryStatus::queued);
    const auto m = metadataDeliveryStatus(metadata);
    if (facts.readAt || s == DeliveryStatus::read || m == DeliveryStatus::read) return DeliveryStatus::read;
    // Read and delivered are settled before failed: a stored failed with a deliveredAt gives
    // delivered.
    if (facts.deliveredAt || s == DeliveryStatus::delivered || m == DeliveryStatus::delivered)
        return DeliveryStatus::delivered;
    // Must come before the proof test. With a stored queued and a failed in the metadata, the
    // proof would be false and the last line would return queued, losing the failure.
    if (s == DeliveryStatus::failed || m == DeliveryStatus::failed) return DeliveryStatus::failed;
    MessageDeliveryFacts read = facts;
    read.status = s;
    // A stored queued with an external message id, for example, becomes sent here.
    if (hasProviderAcceptanceProof(read)) return DeliveryStatus::sent;
    // Without proof the stored status stands, whatever lesser status the metadata names.
    return s;
}

// The metadata is taken by address, not copied, so the message must stay alive and unchanged while
// the facts are in use.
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
    return effectiveDeliveryStatus(MessageDeliveryFacts::of(message));
}

} // namespace kavelin::message
