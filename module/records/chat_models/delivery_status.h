#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <QStringView>
#include <cstddef>
#include <iterator>
#include <optional>

namespace kavelin::message {

// Where a message stands on its way to the customer. Records keep this value; the wire texts
// ("queued", "sending", "sent", "delivered", "read", "failed") exist only where a row is read
// or written. Listed in the order a message passes them; a failure is off that road.
enum class DeliveryStatus : quint8 { queued, sending, sent, delivered, read, failed };

// The one reader of a status text: trimmed, case ignored, "submitted" and "accepted" are "sent".
// Any other text, or a value that is no text, gives nothing (callers choose what that means).
std::optional<DeliveryStatus> readDeliveryStatus(QStringView text);
inline std::optional<DeliveryStatus> readDeliveryStatus(const QString &text) {
    return readDeliveryStatus(QStringView(text));
}
std::optional<DeliveryStatus> readDeliveryStatus(const Json &value);
// The same for a value read in place.
std::optional<DeliveryStatus> readDeliveryStatusOf(json::View value);

// The exact wire text, as rows, payloads and stored pages carry it.
QString deliveryStatusText(DeliveryStatus status);

// The one rank: read 40, delivered 30, sent 20, sending and queued 10, failed 0.
constexpr int deliveryStatusRank(DeliveryStatus status) {
    constexpr int kRanks[] = {10, 10, 20, 30, 40, 0}; // in the enum's order
    const auto index = std::size_t(status);
    return index < std::size(kRanks) ? kRanks[index] : 0;
}

// Sent, delivered or read: the provider has the message.
inline bool isAtLeastSent(DeliveryStatus status) {
    return deliveryStatusRank(status) >= deliveryStatusRank(DeliveryStatus::sent);
}

} // namespace kavelin::message
