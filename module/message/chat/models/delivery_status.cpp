/*
 * Translates delivery statuses between wire text and enum through one shared table, and gives them
 * a numeric rank for comparison. The JSON reader filters out values that have no plain text and
 * hands the rest to the text reader.
 */
#include "message/chat/models/delivery_status.h"

#include "message/chat/utils/values/json_values.h"

#include <array>

namespace kavelin::message {

namespace {

struct DeliveryStatusWord {
    DeliveryStatus status;
    QLatin1String text;
};

// Wire texts, in the enum's order.
constexpr std::array<DeliveryStatusWord, 6> kDeliveryStatusWords{{
    {DeliveryStatus::queued, QLatin1String("queued")},
    {DeliveryStatus::sending, QLatin1String("sending")},
    {DeliveryStatus::sent, QLatin1String("sent")},
    {DeliveryStatus::delivered, QLatin1String("delivered")},
    {DeliveryStatus::read, QLatin1String("read")},
    {DeliveryStatus::failed, QLatin1String("failed")},
}};

} // namespace

std::optional<DeliveryStatus> readDeliveryStatus(QStringView text) {
    const QStringView word = text.trimmed();
    for (const auto &entry : kDeliveryStatusWords)
        if (word.compare(entry.text, Qt::CaseInsensitive) == 0) return entry.status;
    // Both words read as sent but are not in the table, so writing the status back gives "sent"
    // rather than the original word.
    if (word.compare(QLatin1String("submitted"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("accepted"), Qt::CaseInsensitive) == 0)
        return DeliveryStatus::sent;
    return std::nullopt;
}

std::optional<DeliveryStatus> readDeliveryStatus(const Json &value) {
    if (value.is_null() || value.is_object() || value.is_array()) return std::nullopt;
    return readDeliveryStatus(json_values::text(value));
}

QString deliveryStatusText(DeliveryStatus status) {
    for (const auto &entry : kDeliveryStatusWords)
        if (entry.status == status) return QString(entry.text);
    // Reached only for a value outside the six table entries.
    return QStringLiteral("queued");
}

// Ranks rise with delivery progress. Queued and sending tie at 10, so rank alone cannot order
// them, and failed at 0 lies below both.
int deliveryStatusRank(DeliveryStatus status) {
    switch (status) {
    case DeliveryStatus::read: return 40;
    case DeliveryStatus::delivered: return 30;
    case DeliveryStatus::sent: return 20;
    case DeliveryStatus::sending:
    case DeliveryStatus::queued: return 10;
    case DeliveryStatus::failed: return 0;
    }
    return 0;
}

} // namespace kavelin::message
