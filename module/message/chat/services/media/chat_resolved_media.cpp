/*
 * Implements the resolved media record: patched copies, storage lookups and an identity text.
 * copyWith() changes a copy of the fields and leaves the original as it is. The effective storage
 * getters choose between two sources for bucket and path, and fingerprint() builds on their
 * choice.
 */
#include "message/chat/services/media/chat_resolved_media.h"

#include "runtime/clock/clock.h"

namespace {

template<typename T>
void replaceKept(T &field, std::optional<T> &replacement) {
    if (replacement) field = std::move(*replacement);
}

// The outer optional says whether to touch the field, the inner one what to store. An empty outer
// value keeps a sizeBytes of 500, an inner nullopt clears it, and an inner 700 replaces it.
template<typename T>
void replaceClearable(std::optional<T> &field, std::optional<std::optional<T>> &replacement) {
    if (replacement) field = std::move(*replacement);
}

// Blank text counts as missing, which lets the effective getters fall through to their second
// source.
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

// Fields without a line here, such as mimeType, rawReference and sourceIndex, cannot be patched
// and carry over unchanged.
ChatResolvedMedia ChatResolvedMedia::copyWith(ChatResolvedMediaPatch patch) const {
    ChatResolvedMediaFields f = _f;
    replaceKept(f.id, patch.id);
    replaceKept(f.kind, patch.kind);
    replaceKept(f.resolvedUrl, patch.resolvedUrl);
    if (patch.storagePath) f.storagePath = std::move(*patch.storagePath);
    if (patch.storageBucket) f.storageBucket = std::move(*patch.storageBucket);
    replaceKept(f.isDirect, patch.isDirect);
    replaceKept(f.sourceChannel, patch.sourceChannel);
    replaceKept(f.previewValidationStatus, patch.previewValidationStatus);
    replaceClearable(f.previewError, patch.previewError);
    replaceClearable(f.sizeBytes, patch.sizeBytes);
    replaceClearable(f.thumbnailUrl, patch.thumbnailUrl);
    replaceClearable(f.displayLabelBucket, patch.displayLabelBucket);
    replaceClearable(f.storageBucketId, patch.storageBucketId);
    replaceClearable(f.storageObjectPath, patch.storageObjectPath);
    replaceClearable(f.signedUrl, patch.signedUrl);
    replaceClearable(f.candidateStrategy, patch.candidateStrategy);
    replaceClearable(f.retryAfter, patch.retryAfter);
    replaceClearable(f.lastValidationHttpCode, patch.lastValidationHttpCode);
    return ChatResolvedMedia(std::move(f));
}

// The comparison is strict, so a retry is allowed from the very moment of retryAfter.
bool ChatResolvedMedia::isRetryBlocked() const {
    return _f.retryAfter && Clock::shared().now() < *_f.retryAfter;
}

// The MIME type can qualify a medium whose kind is neither image nor sticker.
bool ChatResolvedMedia::isImageLike() const {
    return _f.kind == ChatResolvedMediaKind::image || _f.kind == ChatResolvedMediaKind::sticker ||
           _f.mimeType.toLower().startsWith(QLatin1String("image/"));
}

// The object path wins over the plain storage path unless it is missing or blank.
std::optional<QString> ChatResolvedMedia::effectiveStoragePath() const {
    if (auto path = trimmedNonEmpty(_f.storageObjectPath)) return path;
    return trimmedNonEmpty(_f.storagePath);
}

std::optional<QString> ChatResolvedMedia::effectiveStorageBucket() const {
    if (auto bucket = trimmedNonEmpty(_f.storageBucketId)) return bucket;
    return trimmedNonEmpty(_f.storageBucket);
}

// Leaves out the resolved and signed URLs and the retry state, so a medium keeps its fingerprint
// when it gets a new link. Trimming and lower-casing make " Image/PNG" and "image/png" equal.
QString ChatResolvedMedia::fingerprint() const {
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

// The order of the message's media decides which one is returned, not the set of kinds.
std::optional<ChatResolvedMedia> ChatResolvedMessage::firstByKinds(const QSet<ChatResolvedMediaKind> &kinds) const {
    for (const ChatResolvedMedia &media : _media)
        if (kinds.contains(media.kind())) return media;
    return std::nullopt;
}
