/*
 * Builds the messages and metadata the chat presentation tests share. customerFields gives a plain
 * delivered text message, and messageWith lays metadata, type, sender name and outbox flag over a
 * fresh copy, so cases cannot affect each other.
 */
#pragma once

#include "support/test_values.h"
#include "chat_models/message.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::message;

namespace presentation {

inline Json jsonOf(const QByteArray &text) { return testJson(text); }

inline Instant at(const char *iso) { return testInstant(iso); }

// A customer's WhatsApp message as the chat would hold it; cases override what they look at.
inline MessageFields customerFields() {
    return MessageFields{
        .id = QStringLiteral("5f0c2a61-7b1e-4d8e-9a43-2c6d7e8f9a01"),
        .convId = QStringLiteral("conv-237-699"),
        .channel = QStringLiteral("whatsapp"),
        .text = QStringLiteral("Bonsoir, je voudrais payer en deux fois"),
        .type = QStringLiteral("text"),
        .sender = QStringLiteral("visitor"),
        .senderRole = QStringLiteral("visitor"),
        .timestamp = at("2026-03-02T18:40:00Z"),
        .status = QStringLiteral("delivered"),
    };
}

// A message with the given metadata, type and sender name (a null sender name means none).
inline Message messageWith(const QByteArray &metadata, const QString &type = QStringLiteral("text"),
                           const QString &senderName = QString(), bool outbox = false) {
    MessageFields fields = customerFields();
    fields.metadata = jsonOf(metadata);
    fields.type = type;
    // Null and empty differ here: QStringLiteral("") is not null, so it would set an empty sender
    // name.
    if (!senderName.isNull()) fields.senderName = senderName;
    fields.isOutbox = outbox;
    return Message(fields);
}

inline QByteArray supportAiReplyMetadata() {
    return R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply"})";
}

// The line breaks are part of the raw string; JSON allows them between members.
inline QByteArray supportAiQueuePaymentMetadata() {
    return R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_queue_payment",
               "support_ai_receipt_kind":"provider_acceptance",
               "support_ai_queue_payment_attempt_id":"4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"})";
}

} // namespace presentation

// Lets an optional text be a QTest column and be read by QFETCH. The macro has to stay outside the
// namespace, as it specialises a global Qt template.
Q_DECLARE_METATYPE(std::optional<QString>)
