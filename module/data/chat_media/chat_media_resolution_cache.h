#pragma once

#include "chat_media/chat_resolved_media.h"
#include "runtime/async/task.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// A storage candidate that failed: skipped until `blockedUntil`, or for the entry's whole life
// when that is absent.
struct ChatMediaCandidateFailure {
    std::optional<int> httpCode;
    std::optional<Instant> blockedUntil;
};

struct ChatMediaResolutionCacheEntry {
    ChatResolvedMedia media;
    Instant expiresAt;
    QHash<QString, ChatMediaCandidateFailure> failures; // by candidate key "bucket|path"
    bool isExpired() const;
};

// Past answers of the media resolver, kept for a time that depends on how they ended (ready
// 30 min, failed 20 min, others 5 min), the failed storage candidates, and one shared run per
// key. Process-wide; entries go only when a lookup finds them expired.
class ChatMediaResolutionCache final {
public:
    static std::optional<ChatResolvedMedia> readResolved(const QString &key, bool forceRefresh);
    static std::optional<ChatMediaResolutionCacheEntry> entryFor(const QString &key);
    static void store(const QString &key, const ChatResolvedMedia &media);
    static void rememberCandidateFailure(const QString &key, const QString &candidateKey, bool retrying,
                                         std::optional<int> httpCode);
    // Joins the running resolution of the key, or starts one with `start`.
    static Task<ChatResolvedMedia> runInFlight(QString key, std::function<Task<ChatResolvedMedia>()> start);
    static bool isInFlight(const QString &key);

    static qint64 lifetimeSeconds(ChatMediaPreviewValidationStatus status);
    static constexpr qint64 failureOnlyEntrySeconds = 600;
    static constexpr qint64 passingFailureBlockSeconds = 30;

    static int size();
    static void resetForTests();

private:
    ChatMediaResolutionCache() = delete;
};

} // namespace kavelin::message
