#include "message/chat/models/message_status.h"

#include "message/chat/models/message.h"
#include "message/chat/utils/json_values.h"

#include <array>
#include <initializer_list>
#include <variant>

namespace {

// Functions rather than global QStrings: no order of static initialisation to depend on.
QString kQueued() { return QStringLiteral("queued"); }
QString kSending() { return QStringLiteral("sending"); }
QString kSent() { return QStringLiteral("sent"); }
QString kDelivered() { return QStringLiteral("delivered"); }
QString kRead() { return QStringLiteral("read"); }
QString kFailed() { return QStringLiteral("failed"); }

using PathStep = std::variant<std::string_view, int>;

// Walks maps by key and lists by index; nothing when a step does not fit.
const Json *walk(const Json &root, std::initializer_list<PathStep> path) {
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

QString nestedValue(const Json &root, std::initializer_list<PathStep> path) {
    const Json *value = walk(root, path);
    if (!value || value->is_null()) return {};
    return jsonvalues::text(*value).trimmed().toLower();
}

const Json *nestedList(const Json &root, std::initializer_list<PathStep> path) {
    const Json *value = walk(root, path);
    return value && value->is_array() ? value : nullptr;
}

// Ranks among metadata candidates; -1 is never chosen.
int metadataCandidateRank(const QString &status) {
    if (status == kRead()) return 4;
    if (status == kDelivered()) return 3;
    if (status == kSent()) return 2;
    if (status == kSending() || status == kQueued()) return 1;
    if (status == kFailed()) return 0;
    return -1;
}

bool isEmptyMetadata(const Json &metadata) {
    return metadata.is_null() || (metadata.is_object() && metadata.empty());
}

} // namespace

QString normalizeMessageStatus(const QString &value, const QString &fallback) {
    const QString status = value.trimmed().toLower();
    if (status == QLatin1String("submitted") || status == QLatin1String("accepted")) return kSent();
    if (status == kQueued() || status == kSending() || status == kSent() || status == kDelivered() || status == kRead()
        || status == kFailed())
        return status;
    return fallback;
}

QString normalizeMessageStatus(const Json &value, const QString &fallback) {
    return normalizeMessageStatus(jsonvalues::text(value), fallback);
}

bool hasIncompleteWhatsappBatch(const Json &metadata) {
    return jsonvalues::isFalseFlag(json::member(metadata, "wa_batch_complete"));
}

QString metadataMessageStatus(const Json &metadata) {
    if (hasIncompleteWhatsappBatch(metadata)) return kSending();
    if (isEmptyMetadata(metadata)) return {};
    const std::array<QString, 7> candidates{
        nestedValue(metadata, {"wa_last_status"}),
        nestedValue(metadata, {"wa_last_status_observed"}),
        nestedValue(metadata, {"wa_last_status_payload", "status"}),
        nestedValue(metadata, {"wa_last_status_observed_payload", "status"}),
        nestedValue(metadata, {"provider_acceptance_status"}),
        nestedValue(metadata, {"provider_status"}),
        nestedValue(metadata, {"status"}),
    };
    QString best;
    int bestRank = -1;
    for (const QString &candidate : candidates) {
        const QString status = normalizeMessageStatus(candidate, QString());
        const int rank = metadataCandidateRank(status);
        if (rank > bestRank) { // ties keep the earlier candidate
            best = status;
            bestRank = rank;
        }
    }
    return best;
}

bool hasProviderAcceptanceProof(const QString &externalMessageId, const Json &metadata, const QString &status) {
    const QString s = normalizeMessageStatus(status, QString());
    const QString m = metadataMessageStatus(metadata);
    if (s == kFailed() || m == kFailed()) return false;
    if (!externalMessageId.trimmed().isEmpty()) return true;
    if (s == kSent() || s == kDelivered() || s == kRead()) return true;
    if (m == kSent() || m == kDelivered() || m == kRead()) return true;
    if (isEmptyMetadata(metadata)) return false;
    if (!nestedValue(metadata, {"provider_message_id"}).isEmpty()) return true;
    if (!nestedValue(metadata, {"external_message_id"}).isEmpty()) return true;
    if (!nestedValue(metadata, {"wa_message_id"}).isEmpty()) return true;
    if (!nestedValue(metadata, {"wa_response", "messages", 0, "id"}).isEmpty()) return true;
    const Json *ids = nestedList(metadata, {"wa_message_ids"});
    return ids && !ids->empty();
}

QString effectiveMessageStatus(const std::optional<Instant> &deliveredAt, const QString &externalMessageId,
                               const Json &metadata, const std::optional<Instant> &readAt, const QString &status) {
    if (hasIncompleteWhatsappBatch(metadata)) return kSending();
    const QString s = normalizeMessageStatus(status, kQueued());
    const QString m = metadataMessageStatus(metadata);
    if (readAt || s == kRead() || m == kRead()) return kRead();
    if (deliveredAt || s == kDelivered() || m == kDelivered()) return kDelivered();
    if (s == kFailed() || m == kFailed()) return kFailed();
    if (hasProviderAcceptanceProof(externalMessageId, metadata, s)) return kSent();
    return s;
}

QString effectiveMessageStatus(const Message &message) {
    return effectiveMessageStatus(message.deliveredAt(), message.externalMessageId().value_or(QString()),
                                  message.metadata(), message.readAt(), message.status());
}

int effectiveStatusRank(const QString &effectiveStatus) {
    if (effectiveStatus == kRead()) return 40;
    if (effectiveStatus == kDelivered()) return 30;
    if (effectiveStatus == kSent()) return 20;
    if (effectiveStatus == kSending() || effectiveStatus == kQueued()) return 10;
    return 0;
}

int messageStatusRank(const std::optional<Instant> &deliveredAt, const QString &externalMessageId,
                      const std::optional<Instant> &readAt, const QString &status, const Json &metadata) {
    return effectiveStatusRank(effectiveMessageStatus(deliveredAt, externalMessageId, metadata, readAt, status));
}

int messageStatusRank(const Message &message) {
    return effectiveStatusRank(effectiveMessageStatus(message));
}

bool messageStatusAtLeastSent(const std::optional<Instant> &deliveredAt, const QString &externalMessageId,
                              const Json &metadata, const std::optional<Instant> &readAt, const QString &status) {
    return messageStatusRank(deliveredAt, externalMessageId, readAt, status, metadata) >= 20;
}

bool messageStatusAtLeastSent(const Message &message) {
    return messageStatusRank(message) >= 20;
}
