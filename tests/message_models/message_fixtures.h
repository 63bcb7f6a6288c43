/*
 * Gives the message tests short names for parsing JSON and instants, and one basic message to
 * start from.
 */
#pragma once

#include "support/test_values.h"
#include "chat_models/message.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::message;

inline Json jsonOf(const QByteArray &text) { return testJson(text); }

inline Instant at(const char *iso) { return testInstant(iso); }

// A WhatsApp message as the chat page would hold it; tests override what they look at.
inline MessageFields whatsappFields() {
    // Designated initialisers must follow the declaration order of MessageFields. Fields not named
    // here, such as the optional ids, media and metadata, keep their defaults, which several tests
    // rely on.
    return MessageFields{
        .id = QStringLiteral("b6a1c1de-5a35-4c7e-9d0e-1f2a3b4c5d6e"),
        .convId = QStringLiteral("conv-237-677"),
        .channel = QStringLiteral("whatsapp"),
        .text = QStringLiteral("Bonjour, ma commande est-elle partie ?"),
        .type = QStringLiteral("text"),
        .sender = QStringLiteral("visitor"),
        .senderRole = QStringLiteral("visitor"),
        .timestamp = at("2026-03-01T10:00:00.123456Z"),
        .status = QStringLiteral("sent"),
    };
}
