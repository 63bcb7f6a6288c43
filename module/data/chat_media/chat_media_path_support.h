#pragma once

#include "chat_media/chat_media_url_normalizer.h"

#include <QString>
#include <optional>

namespace kavelin::message {

class ChatResolvedMedia;

// The object a descriptor stands for, as far as its fields and its reference tell.
struct ChatMediaCanonicalIdentity {
    std::optional<QString> displayBucket;
    std::optional<QString> bucket;
    std::optional<QString> path;
    // Bucket and path both non-empty once trimmed.
    bool hasIdentity() const;
};

// Path helpers of the media resolver; pure text rules.
QString stripChatMediaBucketPrefix(const QString &path, const std::optional<QString> &bucket);
bool shouldPreferChatMediaExplicitFallbackBucket(const QString &reference, const std::optional<QString> &bucket);
std::optional<QString> inferChatMediaFallbackBucket(const QString &reference);
// "bucket/object/path" where the first part looks like a bucket and the rest like an object.
std::optional<ChatMediaStorageRef> splitChatMediaBucketPrefixedPath(const QString &text);
// Trimmed; nothing when empty.
std::optional<QString> cleanChatMediaStorageToken(const std::optional<QString> &text);
ChatMediaCanonicalIdentity canonicalizeChatMediaIdentity(const ChatResolvedMedia &media);

} // namespace kavelin::message
