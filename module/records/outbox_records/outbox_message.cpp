/*
 * Turns a queued message into a stored map and back, and keeps its rules whenever a changed copy
 * is made. Reading goes through the strict readers, which share one flag, so a single value of the
 * wrong kind refuses the whole record. Copies pass from `copyWith` to `applyCopyRules`, which
 * compares the edited message with the one it came from. The voice questions are answered from the
 * delivery subtype and the message type together.
 */
#include "outbox_records/outbox_message.h"

#include "outbox_records/outbox_delivery_type.h"
#include "outbox_records/outbox_record_reading.h"

namespace kavelin::message {

Json OutboxMessage::toMap() const {
    using outbox_reading::orNull;
    // Absent optionals are written as null, which the readers of `fromMap` take as nothing, so
    // they come back as absent.
    return Json{{"local_id", localId},
                {"conversation_id", conversationId},
                {"chat_context", chatContext},
                {"sender_context", senderContext},
                {"enqueue_order", enqueueOrder},
                {"created_at", createdAtMs},
                {"type", type},
                {"delivery_subtype", orNull(deliverySubtype)},
                {"body_text", orNull(bodyText)},
                {"media_json", orNull(mediaJson)},
                {"status", outboxStatusName(status)},
                {"retry_count", retryCount},
                {"next_retry_at", nextRetryAtMs},
                {"last_error", orNull(lastError)},
                {"last_error_label", orNull(lastErrorLabel)},
                {"server_message_id", orNull(serverMessageId)},
                {"visitor_session_token", orNull(visitorSessionToken)},
                {"owner_member_id", orNull(ownerMemberId)},
                {"external_message_id", orNull(externalMessageId)},
                {"whatsapp_last_customer_at", orNull(whatsappLastCustomerAtMs)},
                {"sender_profile_code", orNull(senderProfileCode)},
                {"sender_phone_number_id", orNull(senderPhoneNumberId)},
                {"updated_at", updatedAtMs}};
}

std::optional<OutboxMessage> OutboxMessage::fromMap(const Json &map) {
    using namespace outbox_reading;
    if (!map.is_object()) return std::nullopt;
    // Readers only ever clear this flag, so it can be passed to every call and tested once at the
    // end.
    bool ok = true;
    OutboxMessage message;
    std::optional<QString> localId = text(map, "local_id", ok);
    if (!localId) localId = text(map, "localId", ok);
    if (!localId) return std::nullopt;
    message.localId = *localId;
    message.conversationId = text(map, "conversation_id", ok).value_or(QString());
    message.chatContext = text(map, "chat_context", ok).value_or(QString());
    message.senderContext = text(map, "sender_context", ok).value_or(QString());
    std::optional<qint64> order = number(map, "enqueue_order", ok);
    if (!order) order = number(map, "order", ok);
    // A record with neither order key takes its creation time as order, and 0 when that is absent
    // too.
    if (!order) order = number(map, "created_at", ok);
    message.enqueueOrder = order.value_or(0);
    message.createdAtMs = number(map, "created_at", ok).value_or(0);
    message.type = text(map, "type", ok).value_or(QStringLiteral("text"));
    std::optional<QString> subtype = text(map, "delivery_subtype", ok);
    if (!subtype) subtype = text(map, "deliverySubtype", ok);
    // Normalised here and again on each copy, which keeps the field's rule even when the stored
    // text has capitals or outer blanks.
    message.deliverySubtype = normalizeOutboxDeliverySubtype(subtype);
    message.bodyText = text(map, "body_text", ok);
    message.mediaJson = text(map, "media_json", ok);
    const std::optional<QString> status = text(map, "status", ok);
    // An unknown status name falls back to `queued`, whereas a status that is not a text has
    // already cleared `ok` and refuses the record.
    message.status = status ? outboxStatusFromName(*status).value_or(OutboxMessageStatus::queued)
                            : OutboxMessageStatus::queued;
    message.retryCount = number(map, "retry_count", ok).value_or(0);
    message.nextRetryAtMs = number(map, "next_retry_at", ok).value_or(0);
    message.lastError = text(map, "last_error", ok);
    message.lastErrorLabel = text(map, "last_error_label", ok);
    message.serverMessageId = text(map, "server_message_id", ok);
    message.visitorSessionToken = text(map, "visitor_session_token", ok);
    message.ownerMemberId = text(map, "owner_member_id", ok);
    message.externalMessageId = text(map, "external_message_id", ok);
    message.whatsappLastCustomerAtMs = number(map, "whatsapp_last_customer_at", ok);
    message.senderProfileCode = text(map, "sender_profile_code", ok);
    message.senderPhoneNumberId = text(map, "sender_phone_number_id", ok);
    message.updatedAtMs = number(map, "updated_at", ok).value_or(0);
    // Must come after the last read: until here a bad value has only left its field at a default.
    if (!ok) return std::nullopt;
    return message;
}

// `previous` still has its error fields, because `copyWith` clears them only in the copy; that is
// where a held message gets them back from.
OutboxMessage OutboxMessage::applyCopyRules(OutboxMessage next, const OutboxMessage &previous) {
    next.deliverySubtype = normalizeOutboxDeliverySubtype(next.deliverySubtype);
    const bool held = preventsProviderRetry(previous.status);
    // An edit that sets an `awaitingReceipt` message to `failed` or `queued` leaves it
    // `awaitingReceipt`, so a copy cannot put it back in line for sending. A `providerRejected`
    // one can still become `sent`.
    if (held && next.status != OutboxMessageStatus::sent && next.status != OutboxMessageStatus::providerRejected)
        next.status = previous.status;
    // Tests the status as corrected just above, so a refused move also keeps the old error unless
    // the edit wrote its own.
    if (held && next.status != OutboxMessageStatus::sent) {
        if (!next.lastError) next.lastError = previous.lastError;
        if (!next.lastErrorLabel) next.lastErrorLabel = previous.lastErrorLabel;
    }
    return next;
}

std::optional<QList<Json>> OutboxMessage::parsedMedia() const {
    // Nothing means no readable array, while "[]" gives an empty list. Elements that are no
    // objects are dropped: "[1, {}]" gives one object.
    if (!mediaJson || mediaJson->isEmpty()) return std::nullopt;
    const std::optional<Json> parsed = json::parse(mediaJson->toUtf8());
    if (!parsed || !parsed->is_array()) return std::nullopt;
    QList<Json> objects;
    for (const Json &element : *parsed)
        if (element.is_object()) objects.append(element);
    return objects;
}

std::optional<QString> OutboxMessage::normalizedDeliverySubtype() const {
    // The subtype wins; the type is consulted only when the subtype is absent or blank, and counts
    // only if it is one of the audio words.
    if (const auto normalized = normalizeOutboxDeliverySubtype(deliverySubtype)) return normalized;
    return inferOutboxDeliverySubtype(type);
}

bool OutboxMessage::hasExplicitVoiceIntent() const {
    // The type is tested separately because a subtype of "audio" would hide it: subtype "audio"
    // with type "voice" is still an explicit voice intent.
    return isExplicitOutboxVoiceSubtype(normalizedDeliverySubtype()) || isExplicitOutboxVoiceSubtype(type);
}

} // namespace kavelin::message
