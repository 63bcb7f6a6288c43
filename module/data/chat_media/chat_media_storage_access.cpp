/*
 * Finds the storage API a media request may use and turns storage refusals into status codes the
 * callers can sort. The returned storage belongs to the backend client, so callers borrow it and
 * must not delete it.
 */
#include "chat_media/chat_media_storage_access.h"

#include "chat_media/chat_storage_client.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

using namespace kavelin::services;

namespace chat_media_storage {

supabase::StorageClient *memberStorageOrNull() {
    if (!SupabaseReady::isReady()) return nullptr;
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client || !client->auth().currentSession()) return nullptr;
    return &client->storage();
}

// A member without usable storage falls through to the visitor path, which ends in an exception,
// so callers never have to test for null.
supabase::StorageClient &storageForSignedUrls(ChatMediaStorageContext context) {
    if (context == ChatMediaStorageContext::member)
        if (supabase::StorageClient *storage = memberStorageOrNull()) return *storage;
    ChatStorageClient::instance().ensureSignedIn();
    throw std::logic_error(ChatStorageClient::notConfiguredMessage().toStdString());
}

std::optional<int> statusCode(const supabase::StorageException &error) {
    if (error.status <= 0) return std::nullopt;
    if (error.status == 400) {
        // Name and message are compared trimmed and in lower case: a 400 named "NoSuchKey" becomes
        // 404, while a 400 that matches neither list stays 400.
        const QString name = error.error.trimmed().toLower();
        const QString message = error.message.trimmed().toLower();
        if (name == QLatin1String("not_found") || name == QLatin1String("notfound") || name == QLatin1String("nosuchkey") ||
            message == QLatin1String("object not found"))
            return 404;
        if (name == QLatin1String("unauthorized") || name == QLatin1String("forbidden") ||
            name == QLatin1String("accessdenied") || message.contains(QLatin1String("row-level security")))
            return 403;
    }
    return error.status;
}

} // namespace chat_media_storage

} // namespace kavelin::message
