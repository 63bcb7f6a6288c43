/*
 * Carries an attachment from a picked file to the outbox. A platform file becomes a ChatMediaFile,
 * prepare() inspects it and adds a preview, and outboxDraft() later reduces the pending attachment
 * to the fields the outbox stores. Separately, the attachments of a send and its remote media maps
 * are boiled down to one message type. The work keeps no state between calls.
 */
#include "chat_media/pending_attachment_preparation.h"

#include "errors/error_sanitizer.h"
#include "chat_media/chat_media_file_identity.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_media/chat_media_video_thumbnail.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"

#include <exception>

namespace kavelin::message {

using namespace kavelin::core;

namespace pending_attachment_prep {
namespace {

// Rethrows the stored exception to learn its type. The pointer must not be null, which holds here
// because prepare() calls it from inside a catch block.
QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return ErrorSanitizer::sanitize(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The value of the first present key, as text; nothing when none is present.
std::optional<QString> firstPresent(const Json &map, std::initializer_list<const char *> keys) {
    if (!map.is_object()) return std::nullopt;
    for (const char *key : keys) {
        const auto found = map.find(key);
        if (found == map.end()) continue;
        if (found->is_string()) return QString::fromStdString(found->get<std::string>());
        // A key holding null still counts as present: {"mime": null, "type": "image"} gives empty
        // text and "type" is not looked at.
        if (found->is_null()) return QString();
        return QString::fromStdString(found->dump());
    }
    return std::nullopt;
}

struct MapLooks {
    bool video = false;
    bool image = false;
    bool audio = false;
};

// Prefixes are tested without a slash, so both a full MIME type and a bare "image" or "video"
// match.
MapLooks looksOfMap(const Json &map) {
    MapLooks looks;
    const QString mime = firstPresent(map, {"mime", "media_type", "type"}).value_or(QString()).toLower();
    looks.video = mime.startsWith(QLatin1String("video"));
    looks.image = mime.startsWith(QLatin1String("image"));
    // "kind" is consulted for audio only, and only when the three other keys are missing: {"kind":
    // "voice"} is audio, {"type": "file", "kind": "voice"} is not.
    const QString audio = firstPresent(map, {"mime", "media_type", "type", "kind"}).value_or(QString()).toLower();
    looks.audio = audio.startsWith(QLatin1String("audio")) || audio == QLatin1String("voice") ||
                  audio == QLatin1String("voice_note") || audio == QLatin1String("ptt");
    return looks;
}

} // namespace
} // namespace pending_attachment_prep

Task<std::optional<PendingAttachment>> PendingAttachmentPreparation::prepare(ChatMediaFile file) const {
    // Copied before the first co_await, so the rest of the coroutine does not touch this object
    // after a suspension.
    const qint64 maxPreview = _maxImagePreviewBytes;
    try {
        const ChatMediaFileIdentity identity = co_await inspectChatMediaFile(file);
        // A length that is not known is recorded as 0 and does not stop the preparation.
        const qint64 size = file.length().value_or(0);
        const QString lowerMime = identity.mimeType.toLower();
        std::optional<QByteArray> preview;
        if (lowerMime.startsWith(QLatin1String("image/"))) {
            preview = file.readAll(maxPreview);
        } else if (lowerMime.startsWith(QLatin1String("video/")) && !file.isInMemory()) {
            // The thumbnail is made from a path, so a video held in memory gets no preview. Other
            // file types get none either, and the attachment is still produced.
            preview = co_await makeChatMediaVideoThumbnail(file.path());
        }
        std::optional<PendingAttachment> out =
            PendingAttachment(uuid::v4(), file.file, file.name(), identity.mimeType, size, std::move(preview), identity.isVoiceNote);
        co_return out;
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatVM] attachment preparation failed: ") +
                            pending_attachment_prep::errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

std::optional<ChatMediaFile> PendingAttachmentPreparation::fromPlatformFile(const PlatformPickedFile &platformFile) {
    // Without a path there is no attachment, even when `bytes` is filled in.
    if (platformFile.path.isEmpty()) return std::nullopt;
    const QString mime = ChatMediaUrlNormalizer::inferMimeType(std::nullopt, platformFile.name, std::nullopt);
    return ChatMediaFile::onDisk(platformFile.path, mime);
}

OutboxAttachmentDraft PendingAttachmentPreparation::outboxDraft(const PendingAttachment &attachment) {
    OutboxAttachmentDraft draft;
    const PendingAttachmentFile &file = attachment.file();
    // A file without a path puts its own name in the path field, so a draft's path is not always a
    // location on disk.
    draft.path = file.path.isEmpty() ? file.ownName() : file.path;
    draft.mimeType = attachment.mimeType();
    draft.fileName = attachment.outboxFileName();
    const QString mime = attachment.mimeType().toLower();
    // The MIME type is tested before isAudio(), so an attachment with a "video/" type is a video
    // whatever isAudio() says.
    if (mime.startsWith(QLatin1String("image/"))) draft.kind = QStringLiteral("image");
    else if (mime.startsWith(QLatin1String("video/"))) draft.kind = QStringLiteral("video");
    else if (attachment.isAudio()) draft.kind = QStringLiteral("audio");
    else draft.kind = QStringLiteral("file");
    draft.bytesLength = attachment.sizeBytes();
    draft.uploadStatus = QStringLiteral("pending");
    return draft;
}

QString pendingAttachmentMessageType(const QList<PendingAttachment> &attachments, const QList<Json> &mediaMaps) {
    bool video = false, image = false, audio = false, other = false;
    int audioCount = 0;
    for (const PendingAttachment &attachment : attachments) {
        const QString mime = attachment.mimeType().toLower();
        const bool isVideo = mime.startsWith(QLatin1String("video/"));
        const bool isImage = mime.startsWith(QLatin1String("image/"));
        const bool isAudio = attachment.isAudio();
        video |= isVideo;
        image |= isImage;
        audio |= isAudio;
        // Anything that is neither video, image nor audio, such as a PDF, sets `other`, which
        // rules out both "image" and "voice" below.
        other |= !isVideo && !isImage && !isAudio;
        audioCount += isAudio ? 1 : 0;
    }
    for (const Json &map : mediaMaps) {
        const auto looks = pending_attachment_prep::looksOfMap(map);
        video |= looks.video;
        image |= looks.image;
        audio |= looks.audio;
        other |= !looks.video && !looks.image && !looks.audio;
        audioCount += looks.audio ? 1 : 0;
    }
    // One video decides the type for the whole send. Otherwise images must be alone to give
    // "image", and "voice" needs exactly one audio item and nothing else: two audio items, an
    // image with a PDF, or an empty send all give "file".
    if (video) return QStringLiteral("video");
    if (image && !other && !audio) return QStringLiteral("image");
    if (!image && !other && audio && audioCount == 1) return QStringLiteral("voice");
    return QStringLiteral("file");
}

} // namespace kavelin::message
