/*
 * Hands out the client held by its composition slot and answers each sign-in with a
 * std::logic_error carrying the fixed text, so nothing after ensureSignedIn() runs.
 */
#include "chat_media/chat_storage_client.h"

#include "runtime/composition/composition_slot.h"

#include <stdexcept>

namespace kavelin::message {

ChatStorageClient &ChatStorageClient::instance() { return CompositionSlot<ChatStorageClient>::get(); }

QString ChatStorageClient::notConfiguredMessage() {
    return QStringLiteral("ChatStorageClient not configured. Call configure(...) during bootstrap.");
}

void ChatStorageClient::ensureSignedIn() const { throw std::logic_error(notConfiguredMessage().toStdString()); }

} // namespace kavelin::message
