#pragma once

#include "chat_media/chat_media_kinds.h"

#include <optional>

namespace supabase {
class StorageClient;
class StorageException;
} // namespace supabase

namespace kavelin::message {

// How the media layer reaches storage: the backend client's storage API once the backend is
// ready and a user is signed in to it; otherwise the visitor client, which is never configured.
namespace chat_media_storage {

// The storage API, or nothing when the backend is not ready or nobody is signed in.
supabase::StorageClient *memberStorageOrNull();

// The storage API for the signed URLs of the chat bucket; throws when there is none (the visitor
// context always throws).
supabase::StorageClient &storageForSignedUrls(ChatMediaStorageContext context);

// The status of a storage refusal. The service names the kind of refusal in its body and answers
// most of them with HTTP 400; the client keeps the HTTP status and the error's name, so a 400
// that names a missing object counts as 404 and one that names a refused access as 403.
std::optional<int> statusCode(const supabase::StorageException &error);

// Per-request time-out of signings and probes.
constexpr qint64 requestTimeoutMicros = 8'000'000;

} // namespace chat_media_storage

} // namespace kavelin::message
