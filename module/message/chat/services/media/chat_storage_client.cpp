/*
 * Keeps one process-wide storage client, whose ensureSignedIn() throws std::logic_error with the
 * message asking for configuration during bootstrap.
 */
#include "message/chat/services/media/chat_storage_client.h"

#include <stdexcept>

ChatStorageClient &ChatStorageClient::instance() {
    static ChatStorageClient client;
    return client;
}

QString ChatStorageClient::notConfiguredMessage() {
    return QStringLiteral("ChatStorageClient not configured. Call configure(...) during bootstrap.");
}

void ChatStorageClient::ensureSignedIn() const { throw std::logic_error(notConfiguredMessage().toStdString()); }
