#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "runtime/async/task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace supabase {
class StorageClient;
}

namespace kavelin::message {

// One (bucket, object path) to try, tagged with the rule that produced it.
struct ChatMediaStorageCandidate {
    QString bucket;
    QString path;
    QString strategy; // "metadata_explicit", "raw_bucket_prefix", "metadata_bucket_plus_split_path",
                      // "legacy_mapping", "channel_default" or "last_resort"
    QString key() const { return bucket.toLower() + QLatin1Char('|') + path; }
};

struct ChatMediaCandidateAttempt {
    ChatMediaPreviewValidationStatus status = ChatMediaPreviewValidationStatus::failed;
    QString resolvedUrl;
    std::optional<QString> signedUrl;
    std::optional<QString> reason;
    std::optional<int> httpCode;
};

// The resolution the media resolver runs when nothing usable is cached: the reference itself
// when it is a usable URL, then the storage candidates in order, asking for a public or signed
// URL; failed candidates are recorded in the resolution cache. Never throws.
class ChatMediaStorageResolution final {
public:
    static Task<ChatResolvedMedia> resolve(Message message, ChatResolvedMedia media, QString key, bool forceRefresh);
    static QList<ChatMediaStorageCandidate> buildCandidates(const Message &message, const ChatResolvedMedia &media);
    static QStringList legacyBucketAliases(const std::optional<QString> &displayBucket,
                                           const std::optional<QString> &splitBucket);
    static Task<ChatMediaCandidateAttempt> resolveCandidate(ChatMediaStorageCandidate candidate,
                                                            ChatMediaStorageContext context);
    static Task<ChatResolvedMedia> resolveDirectReference(ChatResolvedMedia media, QString url);
    static ChatResolvedMedia terminalFailure(const ChatResolvedMedia &media, const QString &reason,
                                             ChatMediaPreviewValidationStatus status);
    // fallbackReady for image-like media, failed for all others.
    static ChatMediaPreviewValidationStatus failureStatus(const ChatResolvedMedia &media);

    static constexpr qint64 signedUrlSeconds = 3600;
    static constexpr qint64 retryAfterSeconds = 30;

private:
    ChatMediaStorageResolution() = delete;
};

} // namespace kavelin::message
