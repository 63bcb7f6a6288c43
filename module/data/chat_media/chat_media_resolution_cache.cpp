#include "chat_media/chat_media_resolution_cache.h"

#include "runtime/async/in_flight_map.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"

namespace kavelin::message {

namespace chat_media_resolution_cache {
namespace {

struct CacheState {
    QHash<QString, ChatMediaResolutionCacheEntry> entries;
    InFlightMap<QString, ChatResolvedMedia> inFlight;
};

CacheState &state() { return compositionScoped<CacheState>(); }

Instant now() { return Clock::shared().now(); }

} // namespace
} // namespace chat_media_resolution_cache

bool ChatMediaResolutionCacheEntry::isExpired() const { return Clock::shared().now() > expiresAt; }

qint64 ChatMediaResolutionCache::lifetimeSeconds(ChatMediaPreviewValidationStatus status) {
    switch (status) {
    case ChatMediaPreviewValidationStatus::ready: return 1800;
    case ChatMediaPreviewValidationStatus::failed:
    case ChatMediaPreviewValidationStatus::fallbackReady: return 1200;
    default: return 300;
    }
}

std::optional<ChatMediaResolutionCacheEntry> ChatMediaResolutionCache::entryFor(const QString &key) {
    auto &entries = chat_media_resolution_cache::state().entries;
    const auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    if (found->isExpired()) {
        entries.erase(found);
        return std::nullopt;
    }
    return *found;
}

std::optional<ChatResolvedMedia> ChatMediaResolutionCache::readResolved(const QString &key, bool forceRefresh) {
    if (forceRefresh) return std::nullopt;
    const auto entry = entryFor(key);
    if (!entry) return std::nullopt;
    const auto status = entry->media.previewValidationStatus();
    using Status = ChatMediaPreviewValidationStatus;
    if (status == Status::ready || status == Status::failed || status == Status::fallbackReady ||
        entry->media.isRetryBlocked())
        return entry->media;
    return std::nullopt;
}

void ChatMediaResolutionCache::store(const QString &key, const ChatResolvedMedia &media) {
    const auto live = entryFor(key);
    ChatMediaResolutionCacheEntry entry{media,
                                        chat_media_resolution_cache::now().plusMicros(
                                            seconds(lifetimeSeconds(media.previewValidationStatus()))),
                                        live ? live->failures : QHash<QString, ChatMediaCandidateFailure>{}};
    chat_media_resolution_cache::state().entries.insert(key, std::move(entry));
}

void ChatMediaResolutionCache::rememberCandidateFailure(const QString &key, const QString &candidateKey, bool retrying,
                                                        std::optional<int> httpCode) {
    const auto live = entryFor(key);
    const Instant now = chat_media_resolution_cache::now();
    auto failures = live ? live->failures : QHash<QString, ChatMediaCandidateFailure>{};
    failures.insert(candidateKey,
                    ChatMediaCandidateFailure{httpCode, retrying ? std::optional<Instant>(now.plusMicros(seconds(
                                                                       passingFailureBlockSeconds)))
                                                                 : std::nullopt});
    ChatMediaResolutionCacheEntry entry{
        live ? live->media : ChatResolvedMedia::placeholder(),
        now.plusMicros(seconds(live ? lifetimeSeconds(live->media.previewValidationStatus()) : failureOnlyEntrySeconds)),
        std::move(failures)};
    chat_media_resolution_cache::state().entries.insert(key, std::move(entry));
}

Task<ChatResolvedMedia> ChatMediaResolutionCache::runInFlight(QString key, std::function<Task<ChatResolvedMedia>()> start) {
    return chat_media_resolution_cache::state().inFlight.join(std::move(key), std::move(start));
}

bool ChatMediaResolutionCache::isInFlight(const QString &key) { return chat_media_resolution_cache::state().inFlight.isRunning(key); }

int ChatMediaResolutionCache::size() { return int(chat_media_resolution_cache::state().entries.size()); }

void ChatMediaResolutionCache::resetForTests() {
    auto &s = chat_media_resolution_cache::state();
    s.entries.clear();
    s.inFlight = InFlightMap<QString, ChatResolvedMedia>();
}

} // namespace kavelin::message
