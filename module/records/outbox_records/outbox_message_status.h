#pragma once

#include "chat_models/delivery_status.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// Where one queued message stands. A message handed to a provider whose receipt is not yet
// known (`awaitingReceipt`) or refused by the provider (`providerRejected`) is held: no automatic
// path sends it again.
enum class OutboxMessageStatus { queued, sending, failed, sent, awaitingReceipt, providerRejected };

// The stored name, exactly "queued" … "providerRejected".
QString outboxStatusName(OutboxMessageStatus status);
// "OutboxMessageStatus." followed by the name.
QString outboxStatusDiagnostic(OutboxMessageStatus status);
// The six names matched ignoring case; anything else gives nothing.
std::optional<OutboxMessageStatus> outboxStatusFromName(const QString &name);

// True for the held statuses.
bool preventsProviderRetry(OutboxMessageStatus status);
// What a bubble shows: sending while a receipt is awaited, failed once rejected, else the same.
DeliveryStatus outboxDisplayStatus(OutboxMessageStatus status);

} // namespace kavelin::message
