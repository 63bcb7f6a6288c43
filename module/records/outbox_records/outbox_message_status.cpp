/*
 * Maps the status of a queued message to its stored name, back from that name, and to the status
 * shown on screen. Names are written by one switch, and reading searches the same names, so the
 * two directions cannot drift apart.
 */
#include "outbox_records/outbox_message_status.h"

#include <array>

namespace kavelin::message {

namespace {

// A new status must be added here too: `outboxStatusFromName` searches only this list, and
// `OutboxMessage::fromMap` would read the missing one as `queued`.
constexpr std::array<OutboxMessageStatus, 6> kOutboxStatuses{
    OutboxMessageStatus::queued, OutboxMessageStatus::sending, OutboxMessageStatus::failed,
    OutboxMessageStatus::sent, OutboxMessageStatus::awaitingReceipt, OutboxMessageStatus::providerRejected};

} // namespace

QString outboxStatusName(OutboxMessageStatus status) {
    // Without a default case, a compiler can warn when a new status is not handled.
    switch (status) {
    case OutboxMessageStatus::queued: return QStringLiteral("queued");
    case OutboxMessageStatus::sending: return QStringLiteral("sending");
    case OutboxMessageStatus::failed: return QStringLiteral("failed");
    case OutboxMessageStatus::sent: return QStringLiteral("sent");
    case OutboxMessageStatus::awaitingReceipt: return QStringLiteral("awaitingReceipt");
    case OutboxMessageStatus::providerRejected: return QStringLiteral("providerRejected");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("queued");
}

QString outboxStatusDiagnostic(OutboxMessageStatus status) {
    return QStringLiteral("OutboxMessageStatus.") + outboxStatusName(status);
}

std::optional<OutboxMessageStatus> outboxStatusFromName(const QString &name) {
    for (OutboxMessageStatus status : kOutboxStatuses)
        if (outboxStatusName(status).compare(name, Qt::CaseInsensitive) == 0) return status;
    return std::nullopt;
}

bool preventsProviderRetry(OutboxMessageStatus status) {
    return status == OutboxMessageStatus::awaitingReceipt || status == OutboxMessageStatus::providerRejected;
}

DeliveryStatus outboxDisplayStatus(OutboxMessageStatus status) {
    switch (status) {
    case OutboxMessageStatus::queued: return DeliveryStatus::queued;
    case OutboxMessageStatus::sending:
    // Shown as still sending, though `preventsProviderRetry` holds the message back from another
    // send.
    case OutboxMessageStatus::awaitingReceipt: return DeliveryStatus::sending;
    case OutboxMessageStatus::failed:
    case OutboxMessageStatus::providerRejected: return DeliveryStatus::failed;
    case OutboxMessageStatus::sent: return DeliveryStatus::sent;
    }
    return DeliveryStatus::queued;
}

} // namespace kavelin::message
