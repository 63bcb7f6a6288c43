#pragma once

#include "message/chat/outbox/outbox_message_status.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

// The changes `OutboxMessage::copyWith` can make. An absent field keeps the old value, except
// as the rules of copyWith say for the subtype, the status and the error fields.
struct OutboxMessagePatch {
    std::optional<std::optional<QString>> deliverySubtype; // given, even as nothing, replaces
    std::optional<qint64> enqueueOrder;
    std::optional<QString> externalMessageId;
    std::optional<QString> lastError;
    std::optional<QString> lastErrorLabel;
    std::optional<QString> mediaJson;
    std::optional<qint64> nextRetryAtMs;
    std::optional<qint64> retryCount;
    std::optional<QString> senderPhoneNumberId;
    std::optional<QString> senderProfileCode;
    std::optional<QString> serverMessageId;
    std::optional<OutboxMessageStatus> status;
    std::optional<QString> type;
    std::optional<qint64> updatedAtMs;
    std::optional<QString> visitorSessionToken;
};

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

    // A held message moves only to `sent` or `providerRejected`, and keeps its error fields
    // unless it moves to `sent`; any other change clears the error fields it does not set.
    OutboxMessage copyWith(const OutboxMessagePatch &patch) const;

    // The objects of `mediaJson`, when it holds a JSON array.
    std::optional<QList<Json>> parsedMedia() const;
    std::optional<QString> normalizedDeliverySubtype() const;
    bool hasExplicitVoiceIntent() const;

    bool operator==(const OutboxMessage &) const = default;
};
