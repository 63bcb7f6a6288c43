#include "chat_media/chat_media_path_support.h"

#include "chat_media/chat_resolved_media.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

namespace chat_media_path_support {
namespace {

bool looksLikeStorageBucketSegment(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(' ')) || trimmed.contains(QLatin1Char('.')) ||
        ChatMediaUrlNormalizer::isUuid(trimmed))
        return false;
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{1,62}$"));
    if (!pattern.match(trimmed).hasMatch()) return false;
    const QString lower = trimmed.toLower();
    if (lower == QLatin1String("chat_media")) return true;
    for (const char *part : {"-", "_", "media", "asset", "quickrepl"})
        if (lower.contains(QLatin1String(part))) return true;
    return false;
}

bool looksLikeStorageObjectPath(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('/'))) return false;
    if (trimmed.contains(QLatin1Char('/'))) return true;
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]{2,8}$"));
    return extension.match(trimmed).hasMatch();
}

bool isVoiceCachePath(const QString &lower) {
    return lower.contains(QLatin1String("/wa/voice/")) || lower.contains(QLatin1String("wa/voice/")) ||
           lower.contains(QLatin1String("/voice-cache/"));
}

} // namespace
} // namespace chat_media_path_support

bool ChatMediaCanonicalIdentity::hasIdentity() const {
    return bucket && !bucket->trimmed().isEmpty() && path && !path->trimmed().isEmpty();
}

std::optional<QString> cleanChatMediaStorageToken(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QString stripChatMediaBucketPrefix(const QString &path, const std::optional<QString> &bucket) {
    const QString normalized = ChatMediaUrlNormalizer::normalizeRawPath(path);
    const auto cleaned = ChatMediaUrlNormalizer::cleanBucket(bucket);
    if (cleaned && normalized.toLower().startsWith(cleaned->toLower() + QLatin1Char('/')))
        return normalized.mid(cleaned->size() + 1);
    return normalized;
}

std::optional<QString> inferChatMediaFallbackBucket(const QString &reference) {
    const QString lower = ChatMediaUrlNormalizer::normalizeRawPath(reference).toLower();
    if (chat_media_path_support::isVoiceCachePath(lower) || lower.startsWith(QLatin1String("wa_media/")) ||
        lower.contains(QLatin1String("/wa_media/")))
        return QStringLiteral("wa_media");
    if (const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(reference))
        if (const auto bucket = ChatMediaUrlNormalizer::cleanBucket(ref->bucket)) return bucket;
    if (lower.startsWith(QLatin1String("chat_media/")) || lower.contains(QLatin1String("/chat_media/")))
        return QStringLiteral("chat_media");
    return std::nullopt;
}

bool shouldPreferChatMediaExplicitFallbackBucket(const QString &reference, const std::optional<QString> &bucket) {
    if (bucket != QStringLiteral("wa_media")) return false;
    QString lower = reference;
    lower.replace(QLatin1Char('\\'), QLatin1Char('/'));
    lower = lower.toLower();
    return chat_media_path_support::isVoiceCachePath(lower) || lower.contains(QLatin1String("/wa_media/"));
}

std::optional<ChatMediaStorageRef> splitChatMediaBucketPrefixedPath(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || ChatMediaUrlNormalizer::isDirectReference(trimmed)) return std::nullopt;
    const QStringList parts = trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    const QString bucket = parts.first().trimmed();
    const QString path = parts.mid(1).join(QLatin1Char('/'));
    if (!chat_media_path_support::looksLikeStorageBucketSegment(bucket) ||
        !chat_media_path_support::looksLikeStorageObjectPath(path))
        return std::nullopt;
    return ChatMediaStorageRef{bucket, path};
}

ChatMediaCanonicalIdentity canonicalizeChatMediaIdentity(const ChatResolvedMedia &d) {
    const auto firstToken = [](const std::optional<QString> &a, const std::optional<QString> &b) {
        return cleanChatMediaStorageToken(a ? a : b);
    };
    const auto displayBucket = firstToken(d.displayLabelBucket(), d.storageBucket());
    auto bucket = firstToken(d.storageBucketId(), d.storageBucket());
    const auto objectPath = firstToken(d.storageObjectPath(), d.storagePath());
    const QString normalizedRaw = ChatMediaUrlNormalizer::normalizeRawPath(d.rawReference());
    auto path = objectPath ? objectPath : cleanChatMediaStorageToken(normalizedRaw);

    if (ChatMediaUrlNormalizer::isDirectReference(d.rawReference()) ||
        d.rawReference().contains(QLatin1String("/storage/v1/object/"))) {
        if (const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(d.rawReference(), bucket))
            return {displayBucket, cleanChatMediaStorageToken(ref->bucket), cleanChatMediaStorageToken(ref->path)};
    }
    if (!bucket || !path) {
        if (const auto split = splitChatMediaBucketPrefixedPath(objectPath ? *objectPath : normalizedRaw)) {
            bucket = cleanChatMediaStorageToken(split->bucket);
            path = cleanChatMediaStorageToken(split->path);
        }
    }
    return {displayBucket, bucket, path};
}

} // namespace kavelin::message
