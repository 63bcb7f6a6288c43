#pragma once

#include "chat_media/chat_media_kinds.h"
#include "runtime/async/task.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kavelin::cache {
class CacheStore;
}

namespace kavelin::message {

using namespace kavelin::cache;

// A stored path of the chat bucket and the object paths to try for it, in order.
struct ChatMediaResolutionPlan {
    QString rawPath;
    QString normalizedPath;
    QStringList candidates;
};

// One remembered answer for one object path: a signed URL (7 days), or a refusal (403: 10
// minutes; 404: 6 hours).
struct ChatMediaSignedUrlCache {
    explicit ChatMediaSignedUrlCache(QString signedUrl); // positive, created now
    static ChatMediaSignedUrlCache forbiddenEntry();
    static ChatMediaSignedUrlCache missingEntry();

    bool missing = false;
    bool forbidden = false;
    QString url;
    Instant createdAt;
    qint64 ttlMicros = 0;

    bool isExpired() const;

    static constexpr qint64 positiveTtlSeconds = 604'800;
    static constexpr qint64 forbiddenTtlSeconds = 600;
    static constexpr qint64 missingTtlSeconds = 21'600;
};

// Process-wide state of the chat bucket's signed URLs; never cleared in the product.
class ChatMediaSupport final {
public:
    static QHash<QString, ChatMediaSignedUrlCache> &signedCache();
    static CacheStore &signedUrlStore();
    static void logMissingOnce(const QString &rawPath, const QString &normalizedPath, const QStringList &candidates);
    static void logForbiddenOnce(const QString &rawPath, const QString &normalizedPath, const QStringList &candidates);

    // Empties every map and set and drops the stored cache.
    static void resetForTests();

private:
    ChatMediaSupport() = delete;
};

// A displayable URL of a chat-bucket object (signed, 7 days), a URL or local reference that
// needs no signing, or the empty text. Never throws.
Task<QString> resolveChatMediaUrl(QString path, ChatMediaStorageContext context);

ChatMediaResolutionPlan buildChatMediaResolutionPlan(const QString &path);
QString normalizeChatMediaPath(const QString &text);
QStringList buildChatMediaStoragePathCandidates(const QString &normalizedPath);
std::optional<QString> tryResolveImmediateChatMediaUrl(const QString &text);
std::optional<QString> readMemoryChatMediaSignedUrl(const QStringList &candidates);
Task<std::optional<QString>> readPersistedChatMediaSignedUrl(QStringList candidates);
Task<void> persistChatMediaSignedUrl(QStringList candidates, QString url);

} // namespace kavelin::message
