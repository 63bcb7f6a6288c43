#pragma once

#include "outbox_records/outbox_message_status.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <concepts>
#include <optional>

namespace kavelin::message {

// One queued outgoing message as the outbox stores it (box "chat_outbox_messages_v1", keyed by
// the local id). Times are milliseconds since the Unix epoch, 0 when not set.
struct OutboxMessage {
    QString localId; // also the client message id of the send
    QString conversationId;
    QString chatContext;   // "whatsapp", "messenger", "visitors", "members"…, compared ignoring case
    QString senderContext; // "visitor" or "member"
    qint64 enqueueOrder = 0;
    qint64 createdAtMs = 0;
    QString type = QStringLiteral("text");
    std::optional<QString> deliverySubtype; // always normalised
    std::optional<QString> bodyText;
    std::optional<QString> mediaJson;
    OutboxMessageStatus status = OutboxMessageStatus::queued;
    qint64 retryCount = 0;
    qint64 nextRetryAtMs = 0;
    std::optional<QString> lastError;
    std::optional<QString> lastErrorLabel;
    std::optional<QString> serverMessageId;
    std::optional<QString> visitorSessionToken;
    std::optional<QString> ownerMemberId;
    std::optional<QString> externalMessageId;
    std::optional<qint64> whatsappLastCustomerAtMs;
    std::optional<QString> senderProfileCode;
    std::optional<QString> senderPhoneNumberId;
    qint64 updatedAtMs = 0;

    // Every one of the 23 keys, nothing as null.
    Json toMap() const;
    // Nothing when `local_id` (else `localId`) holds no text, or a key holds a value of the wrong kind.
    static std::optional<OutboxMessage> fromMap(const Json &map);

    // A new message: a copy of this one as `edit` leaves it, then held to the rules of every copy
    // (`applyCopyRules`): the subtype is normalised; a held message moves only to `sent` or
    // `providerRejected`. The edit starts from a copy without the error fields: a copy carries
    // the errors its edit writes, and only a held message that does not move to `sent` gets back
    // the ones the edit leaves empty.
    //     message.copyWith([](OutboxMessage &m) { m.retryCount = 1; });
    template<typename Edit>
        requires std::invocable<Edit &, OutboxMessage &>
    OutboxMessage copyWith(Edit &&edit) const {
        OutboxMessage next = *this;
        next.lastError.reset();
        next.lastErrorLabel.reset();
        edit(next);
        return applyCopyRules(std::move(next), *this);
    }

    // The objects of `mediaJson`, when it holds a JSON array.
    std::optional<QList<Json>> parsedMedia() const;
    std::optional<QString> normalizedDeliverySubtype() const;
    bool hasExplicitVoiceIntent() const;

    bool operator==(const OutboxMessage &) const = default;

private:
    static OutboxMessage applyCopyRules(OutboxMessage next, const OutboxMessage &previous);
};

} // namespace kavelin::message
