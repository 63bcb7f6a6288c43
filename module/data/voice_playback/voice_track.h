#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// What the shared voice player plays: a stable identity, a way to a playable URL and the track
// that follows for continuous listening. An immutable value.
struct VoiceTrack {
    QString id;
    std::optional<QString> url; // direct URL or local path known when the track was built
    std::optional<QString> conversationId;
    std::optional<QString> storagePath;
    std::optional<QString> storageBucket;
    std::optional<QString> channel; // chooses the storage client
    std::optional<qint64> durationMs;
    std::optional<QString> title; // "Note vocale" when absent
    std::shared_ptr<const VoiceTrack> next;
    // Tried first by the resolver; the caller's own way to a fresh URL.
    std::function<Task<std::optional<QString>>()> resolveUrl;

    QString displayTitle() const { return title.value_or(QStringLiteral("Note vocale")); }
};

// The identity of a message's audio: the same across reloads and re-signed URLs, different
// between the workspace inbox and the legacy chat. Throws std::logic_error when the message has no
// stable identity (see the .cpp for the three texts).
QString buildVoiceTrackIdentity(const Message &message, const ChatResolvedMedia &resolvedMedia);

// The first non-empty, trimmed, of the medium's resolved URL, signed URL and raw reference.
std::optional<QString> bestVoiceAudioReference(const ChatResolvedMedia &media);

class VoiceTrackUrlResolver final {
public:
    // The track's own resolution, then its storage path, then its URL; nothing when none gives
    // one. Never throws.
    static Task<std::optional<QString>> resolve(VoiceTrack track);

private:
    VoiceTrackUrlResolver() = delete;
};

} // namespace kavelin::message
