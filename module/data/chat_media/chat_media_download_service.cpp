/*
 * Saves the media of a chat message as files. The media list is first reduced to entries that
 * carry some reference; each entry then gets a clean file name, a source chosen from a ranked list
 * of candidates, and a save to the target folder. Entries are handled one after another, and a
 * failure is recorded for its entry without stopping the rest. The result carries the number
 * attempted with the saved files and the failures.
 */
#include "chat_media/chat_media_download_service.h"

#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_safe_source.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_media/chat_message_media_adapter.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace chat_media_download_service {
namespace {

bool hasText(const QString &value) { return !value.trimmed().isEmpty(); }
bool hasText(const std::optional<QString> &value) { return value && hasText(*value); }

// Generic names are refused only as whole words: "Document" is passed over, but "document.pdf" is
// kept.
bool isUsefulName(const std::optional<QString> &name) {
    if (!name) return false;
    const QString lower = name->trimmed().toLower();
    return !lower.isEmpty() && lower != QLatin1String("fichier") && lower != QLatin1String("file") &&
           lower != QLatin1String("media") && lower != QLatin1String("document");
}

// The dot must have text on both sides: ".env" and "photo." count as having no extension, "a.b"
// has one.
bool hasExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1;
}

// A list given by the caller wins even when it is empty; the message is resolved only when no list
// was given.
QList<ChatResolvedMedia> mediaOf(const Message &message, const std::optional<QList<ChatResolvedMedia>> &mediaList) {
    if (mediaList) return *mediaList;
    const ChatResolvedMediaList resolved = ChatMessageMediaAdapter::resolve(message);
    return resolved ? *resolved : QList<ChatResolvedMedia>();
}

// The first usable source; local references only when the message is this client's own.
Task<QString> bestSource(Message message, ChatResolvedMedia medium) {
    std::optional<ChatResolvedMedia> answer;
    try {
        answer = co_await ChatMediaResolver::resolveMediaUrl(message, medium, false,
                                                              ChatMediaResolutionIntent::explicitUserAction);
    } catch (...) {
        // A failed resolution is not fatal, since the references the medium already holds are
        // still tried below.
        answer.reset();
    }
    const auto fromAnswer = [&answer](auto read) -> std::optional<QString> {
        if (!answer) return std::nullopt;
        return read(*answer);
    };
    // The order is the preference: resolved URL, signed URL, raw reference, storage path,
    // normalized path. Within each pair the fresh answer comes before the medium's own value,
    // which may be older.
    QList<std::optional<QString>> candidates{
        fromAnswer([](const ChatResolvedMedia &m) { return std::optional<QString>(m.resolvedUrl()); }),
        fromAnswer([](const ChatResolvedMedia &m) { return m.signedUrl(); }),
        medium.resolvedUrl(),
        medium.signedUrl(),
        fromAnswer([](const ChatResolvedMedia &m) { return std::optional<QString>(m.rawReference()); }),
        medium.rawReference(),
        fromAnswer([](const ChatResolvedMedia &m) { return m.effectiveStoragePath(); }),
        medium.effectiveStoragePath(),
        fromAnswer([](const ChatResolvedMedia &m) { return std::optional<QString>(m.normalizedPath()); }),
        medium.normalizedPath(),
    };
    // A server row must not make this machine read its own files or reach another one.
    for (auto &candidate : candidates)
        if (candidate && !ChatMediaLocalReferencePolicy::accepts(message, candidate->trimmed())) candidate.reset();
    // Must come after the filter above, so that a refused candidate is already empty when the
    // source is chosen.
    const QString source = co_await resolveSafeChatMediaSource(candidates, resolveChatMediaStorageContextForChannel(message.channel()));
    co_return source;
}

} // namespace
} // namespace chat_media_download_service

const ChatMediaDownloadBatchResult &ChatMediaDownloadBatchResult::empty() {
    static const ChatMediaDownloadBatchResult value;
    return value;
}

// Reactions are left out whatever they carry. For the rest, one non-blank reference out of five is
// enough; nothing is fetched here, so a listed medium can still fail to download.
QList<ChatResolvedMedia> ChatMediaDownloadService::downloadableMediaFor(const Message &message,
                                                                        const std::optional<QList<ChatResolvedMedia>> &mediaList) {
    using chat_media_download_service::hasText;
    QList<ChatResolvedMedia> out;
    for (const ChatResolvedMedia &medium : chat_media_download_service::mediaOf(message, mediaList)) {
        if (medium.kind() == ChatResolvedMediaKind::reaction) continue;
        if (hasText(medium.resolvedUrl()) || hasText(medium.signedUrl()) || hasText(medium.rawReference()) ||
            hasText(medium.normalizedPath()) || hasText(medium.effectiveStoragePath()))
            out.append(medium);
    }
    return out;
}

bool ChatMediaDownloadService::hasDownloadableMedia(const Message &message,
                                                    const std::optional<QList<ChatResolvedMedia>> &mediaList) {
    return !downloadableMediaFor(message, mediaList).isEmpty();
}

// Case and outer spaces are ignored. The table goes first so that "text/csv" gives ".csv" before
// the general text rule; "text/plain; charset=utf-8" reaches that rule and gives ".txt". An
// unlisted type such as "image/gif" gives an empty string, and the caller then adds nothing.
QString ChatMediaDownloadService::extensionForMimeType(const QString &mimeType) {
    const QString mime = mimeType.trimmed().toLower();
    static const QList<std::pair<const char *, const char *>> table{
        {"application/pdf", ".pdf"},  {"application/zip", ".zip"},   {"application/x-zip-compressed", ".zip"},
        {"application/x-7z-compressed", ".7z"}, {"application/vnd.rar", ".rar"}, {"application/x-rar", ".rar"},
        {"audio/mpeg", ".mp3"},       {"audio/ogg", ".ogg"},         {"audio/opus", ".ogg"},
        {"audio/wav", ".wav"},        {"audio/x-wav", ".wav"},       {"audio/mp4", ".m4a"},
        {"audio/aac", ".m4a"},        {"video/mp4", ".mp4"},         {"video/webm", ".webm"},
        {"image/jpeg", ".jpg"},       {"image/png", ".png"},         {"image/webp", ".webp"},
        {"text/csv", ".csv"},
    };
    for (const auto &[type, extension] : table)
        if (mime == QLatin1String(type)) return QLatin1String(extension);
    if (mime.startsWith(QLatin1String("text/"))) return QStringLiteral(".txt");
    return {};
}

// The steps depend on their order. Forbidden characters go first, so a tab becomes "_" and not a
// space; trailing dots and spaces go after that, as Windows does not keep them at the end of a
// name. "Devis: mars?.pdf. " becomes "Devis_ mars_.pdf", and "..." becomes empty and so "fichier".
QString ChatMediaDownloadService::sanitizeDownloadFileName(const QString &name) {
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression trailing(QStringLiteral("[. ]+$"));
    QString out = name.trimmed();
    out.replace(forbidden, QStringLiteral("_"));
    out.replace(spaces, QStringLiteral(" "));
    out.remove(trailing);
    if (out.isEmpty()) return QStringLiteral("fichier");
    constexpr qsizetype maxLength = 180;
    if (out.size() > maxLength) {
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 ? out.mid(dot) : QString();
        // The stem is shortened and the extension kept: a 200-character name ending in ".pdf"
        // keeps its first 176 characters plus the 4 of the extension, 180 in all.
        const qsizetype keep = std::max<qsizetype>(1, maxLength - extension.size());
        out = out.left(keep) + extension;
    }
    // Checked on the shortened text, since cutting can change the stem.
    return avoidReservedDeviceFileName(out);
}

// Works on two separate choices: the name is the first useful one among the medium's, the
// message's and the raw reference, while the reference is the first non-blank address or path.
// Both go to inferFileName with a fallback, which is "fichier" for a single medium and, for index
// 1 of 3, "fichier_2".
QString ChatMediaDownloadService::downloadFileName(const Message &message, const ChatResolvedMedia &media, int index, int count) {
    const QString fallback = count == 1 ? QStringLiteral("fichier") : QStringLiteral("fichier_") + QString::number(index + 1);
    std::optional<QString> name;
    for (const std::optional<QString> &candidate :
         {std::optional<QString>(media.fileName()), message.fileName(), std::optional<QString>(media.rawReference())}) {
        if (chat_media_download_service::isUsefulName(candidate)) {
            name = candidate->trimmed();
            break;
        }
    }
    std::optional<QString> reference;
    for (const std::optional<QString> &candidate : {std::optional<QString>(media.rawReference()),
                                                    std::optional<QString>(media.resolvedUrl()), media.signedUrl(),
                                                    std::optional<QString>(media.normalizedPath())}) {
        if (candidate && !candidate->trimmed().isEmpty()) {
            reference = candidate->trimmed();
            break;
        }
    }
    QString out = sanitizeDownloadFileName(ChatMediaUrlNormalizer::inferFileName(name, fallback, reference));
    // Added after cleaning, which is fine for the name's characters because the suffix comes from
    // the fixed table. "fichier_2" with type "image/png" becomes "fichier_2.png".
    if (!chat_media_download_service::hasExtension(out)) out += extensionForMimeType(media.mimeType());
    return out;
}

// Takes its arguments by value because the coroutine still needs them after its waits.
Task<ChatMediaDownloadBatchResult> ChatMediaDownloadService::downloadMessageMedia(Message message,
                                                                                 std::optional<QList<ChatResolvedMedia>> mediaList,
                                                                                 std::optional<QString> folder) {
    const QList<ChatResolvedMedia> media = downloadableMediaFor(message, mediaList);
    if (media.isEmpty()) co_return ChatMediaDownloadBatchResult::empty();
    QList<ChatMediaDownloadSavedFile> saved;
    QList<ChatMediaDownloadFailure> failures;
    const int count = int(media.size());
    for (int i = 0; i < count; ++i) {
        // The reference stays valid across the waits below, as the list is a constant local of
        // this coroutine.
        const ChatResolvedMedia &medium = media.at(i);
        try {
            const QString fileName = downloadFileName(message, medium, i, count);
            const QString source = co_await chat_media_download_service::bestSource(message, medium);
            // Caught by the handler just below, so a missing source becomes this medium's failure
            // entry and the loop goes on.
            if (source.trimmed().isEmpty()) throw ChatMediaDownloadError(QStringLiteral("Source de téléchargement introuvable."));
            saved.append(co_await saveChatMediaDownloadTarget(source, fileName, medium.mimeType(), folder));
        } catch (const ChatMediaDownloadError &error) {
            // Only this error type carries text meant for the user; any other exception is
            // replaced by a general message.
            failures.append({error.message()});
        } catch (...) {
            failures.append({QStringLiteral("Téléchargement impossible.")});
        }
    }
    // The count is the number of media attempted, not saved: if the second of three fails, it is
    // 3, with two saved files and one failure.
    co_return ChatMediaDownloadBatchResult(count, saved, failures);
}

} // namespace kavelin::message
