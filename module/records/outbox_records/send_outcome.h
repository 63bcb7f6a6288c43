#pragma once

#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// How a channel send ended at the provider: confirmed and stored, partly confirmed, confirmed
// while the server is still storing it, not known, or refused for good.
enum class OutboxProviderState { accepted, partial, synchronizing, uncertain, rejected };

// The result of one channel send; its state decides whether the entry is committed as sent,
// held until the provider's receipt is settled, or marked rejected.
struct SendOutcome {
    QString messageId; // the id the channel answered, else the entry's local id
    std::optional<QString> externalMessageId;
    std::optional<Json> messagePatch; // server row fields, only on an accepted WhatsApp send
    OutboxProviderState providerState = OutboxProviderState::uncertain;
    std::optional<QString> providerCode; // always sanitised

    // The held or rejected entry's last error and the French text under its bubble.
    QString receiptCode() const;
    QString receiptLabel() const;

    bool operator==(const SendOutcome &) const = default;
};

// The French label of a rejection code (Messenger's own codes get Messenger's labels).
QString providerRejectionLabel(const QString &code);
QString messengerProviderRejectionLabel(const QString &code);

// Trimmed, upper-cased and kept only when it reads as a machine code (a letter, then 1 to 79
// letters, digits or underscores); otherwise "KAVELIN_PROVIDER_REJECTED". No code from a reply
// reaches storage or the screen without passing here.
QString safeProviderRejectionCode(json::View value);
inline QString safeProviderRejectionCode(const Json &value) { return safeProviderRejectionCode(json::View(value)); }
QString safeProviderRejectionCode(const QString &value);

QString outboxProviderStateName(OutboxProviderState state);

} // namespace kavelin::message
