/*
 * Fills in the behaviour of the media descriptor and of the message that carries a list of them.
 * Edited copies pass through applyCopyRules, which puts back what the message itself gave. The
 * storage location can sit in two pairs of fields; the effective getters choose between them, and
 * the fingerprint uses their answer rather than the raw fields. Whether a retry is blocked depends
 * on the shared clock, so that answer can change while the descriptor does not.
 */
#include "chat_media/chat_resolved_media.h"

#include "runtime/clock/clock.h"

namespace kavelin::message {

namespace {

// Blank text counts as absent, so a value such as "  " lets the effective getters move on to their
// second field.
std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace

ChatResolvedMedia ChatResolvedMedia::placeholder() {
    ChatResolvedMediaFields f;
    f.fileName.clear();
    return ChatResolvedMedia(std::move(f));
}

ChatResolvedMediaFields ChatResolvedMedia::applyCopyRules(ChatResolvedMediaFields next,
                                                          const ChatResolvedMediaFields &previous) {
    // What the message gives stays as it was read.
    next.mimeType = previous.mimeType;
    next.rawReference = previous.rawReference;
    next.normalizedPath = previous.normalizedPath;
    next.fileName = previous.fileName;
    next.durationMs = previous.durationMs;
    next.canPreviewInline = previous.canPreviewInline;
    next.sourceLabel = previous.sourceLabel;
    next.sourceIndex = previous.sourceIndex;
    // A storage reference once known is never lost by a copy.
    if (!next.storagePath) next.storagePath = previous.storagePath;
    // Only a cleared optional is restored; an empty string written by the edit counts as a value
    // and stays.
    if (!next.storageBucket) next.storageBucket = previous.storageBucket;
    return next;
}

bool ChatResolvedMedia::isRetryBlocked() const {
    // The comparison is strict: at exactly retryAfter the block is already over.
    return _f.retryAfter && Clock::shared().now() < *_f.retryAfter;
}

bool ChatResolvedMedia::isImageLike() const {
    return _f.kind == ChatResolvedMediaKind::image || _f.kind == ChatResolvedMediaKind::sticker ||
           _f.mimeType.toLower().startsWith(QLatin1String("image/"));
}

std::optional<QString> ChatResolvedMedia::effectiveStoragePath() const {
    // Path and bucket are each chosen on their own, so one may come from the
    // storageObjectPath/storageBucketId pair and the other from the older-value pair.
    if (auto path = trimmedNonEmpty(_f.storageObjectPath)) return path;
    return trimmedNonEmpty(_f.storagePath);
}

std::optional<QString> ChatResolvedMedia::effectiveStorageBucket() const {
    if (auto bucket = trimmedNonEmpty(_f.storageBucketId)) return bucket;
    return trimmedNonEmpty(_f.storageBucket);
}

QString ChatResolvedMedia::fingerprint() const {
    // Absent parts stay as empty strings, so each part keeps its position. URLs, preview status
    // and retry fields are left out, so a newly signed URL alone leaves the fingerprint equal.
    return QStringList{_f.id.trimmed(),
                       _f.sourceChannel.trimmed().toLower(),
                       chatResolvedMediaKindName(_f.kind),
                       _f.mimeType.trimmed().toLower(),
                       _f.rawReference.trimmed(),
                       _f.normalizedPath.trimmed(),
                       effectiveStorageBucket().value_or(QString()),
                       effectiveStoragePath().value_or(QString()),
                       _f.sourceLabel.trimmed(),
                       QString::number(_f.sourceIndex)}
        .join(QLatin1Char('|'));
}

bool chatMediaKindCanPreviewInline(ChatResolvedMediaKind kind) {
    switch (kind) {
    case ChatResolvedMediaKind::image:
    case ChatResolvedMediaKind::sticker:
    case ChatResolvedMediaKind::video:
    case ChatResolvedMediaKind::audio:
    case ChatResolvedMediaKind::pdf: return true;
    default: return false;
    }
}

std::optional<ChatResolvedMedia> ChatResolvedMessage::firstByKinds(const QSet<ChatResolvedMediaKind> &kinds) const {
    // The order of the list decides, not the set: the first medium whose kind is in the set wins.
    for (const ChatResolvedMedia &media : _media)
        if (kinds.contains(media.kind())) return media;
    return std::nullopt;
}

} // namespace kavelin::message
