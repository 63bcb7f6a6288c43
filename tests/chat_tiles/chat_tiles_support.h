/*
 * Gives tests of the conversation list their common ground: a filled-in conversation to vary, a
 * way to let queued events run before asserting, and paths for rendered images.
 */
#pragma once

#include "conversation_list/conversation_tile.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

using namespace kavelin::message;

namespace chattilestest {

// Handling one event can post another, so several passes are made; timers not yet due are not
// waited for.
inline void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

inline QString renderPath(const QString &name) {
    // Taken from the executable's folder, so the result doesn't depend on the working directory.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-tiles-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// A WhatsApp row of a known customer, unassigned, read, with a text preview.
inline ConversationTile sampleTile(const QString &id = QStringLiteral("c-1")) {
    ConversationTile t;
    t.conversationId = id;
    t.channel = QStringLiteral("whatsapp");
    t.title = QStringLiteral("Awa Ngono");
    t.contactTitle = QStringLiteral("Awa Ngono");
    t.phone = QStringLiteral("+237 6 99 00 11 22");
    t.secondPhone = QStringLiteral("+237699001122");
    t.countryIso = QStringLiteral("CM");
    t.previewText = QStringLiteral("Bonjour, je voudrais des nouvelles de ma commande");
    t.lastMessageType = QStringLiteral("text");
    t.lastFromCustomer = true;
    return t;
}

} // namespace chattilestest
