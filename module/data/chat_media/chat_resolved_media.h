#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_media_kinds.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QSet>
#include <QString>
#include <concepts>
#include <optional>

namespace kavelin::message {

// Everything a resolved media descriptor carries, in declaration order.
struct ChatResolvedMediaFields {
    QString id;
    ChatResolvedMediaKind kind = ChatResolvedMediaKind::unknown;
    QString mimeType = QStringLiteral("application/octet-stream");
    QString rawReference; // as the message gives it, trimmed
    QString normalizedPath;
    QString resolvedUrl; // empty until resolved and after a failure
    std::optional<QString> storagePath;
    std::optional<QString> storageBucket;
    QString fileName = QStringLiteral("Fichier");
    std::optional<qint64> durationMs;
    bool isDirect = false;
    bool canPreviewInline = false;
    QString sourceLabel; // "media[i]", "message.fileUrl", "message.localPath" or "message.type"
    int sourceIndex = 0;
    std::optional<QString> previewError; // a machine reason, never an error's own text
    std::optional<qint64> sizeBytes;
    std::optional<QString> thumbnailUrl;
    QString sourceChannel = QStringLiteral("support");
    std::optional<QString> displayLabelBucket;
    std::optional<QString> storageBucketId;
    std::optional<QString> storageObjectPath;
    std::optional<QString> signedUrl;
    ChatMediaPreviewValidationStatus previewValidationStatus = ChatMediaPreviewValidationStatus::unresolved;
    std::optional<QString> candidateStrategy;
    std::optional<Instant> retryAfter;
    std::optional<int> lastValidationHttpCode;

    bool operator==(const ChatResolvedMediaFields &) const = default;
};

// One medium of a message as a chat view shows it: an immutable value, shared freely between
// caches and screens; every change is a new copy.
class ChatResolvedMedia final {
public:
    ChatResolvedMedia() = default; // default fields; see placeholder()
    explicit ChatResolvedMedia(ChatResolvedMediaFields fields) : _f(std::move(fields)) {}

    // Used where a cache entry must exist before any descriptor does.
    static ChatResolvedMedia placeholder();

    // A new descriptor: a copy of the fields as `edit` leaves them, then held to the rules of
    // every copy (`applyCopyRules`): what the message itself gives (mimeType, rawReference,
    // normalizedPath, fileName, durationMs, canPreviewInline, sourceLabel, sourceIndex) never
    // changes, and an emptied storagePath or storageBucket keeps its old value; every other
    // field takes what the edit wrote, cleared optionals included.
    //     media.copyWith([](ChatResolvedMediaFields &f) { f.signedUrl.reset(); });
    template<typename Edit>
        requires std::invocable<Edit &, ChatResolvedMediaFields &>
    ChatResolvedMedia copyWith(Edit &&edit) const {
        ChatResolvedMediaFields next = _f;
        edit(next);
        return ChatResolvedMedia(applyCopyRules(std::move(next), _f));
    }

    const ChatResolvedMediaFields &fields() const { return _f; }
    const QString &id() const { return _f.id; }
    ChatResolvedMediaKind kind() const { return _f.kind; }
    const QString &mimeType() const { return _f.mimeType; }
    const QString &rawReference() const { return _f.rawReference; }
    const QString &normalizedPath() const { return _f.normalizedPath; }
    const QString &resolvedUrl() const { return _f.resolvedUrl; }
    const std::optional<QString> &storagePath() const { return _f.storagePath; }
    const std::optional<QString> &storageBucket() const { return _f.storageBucket; }
    const QString &fileName() const { return _f.fileName; }
    std::optional<qint64> durationMs() const { return _f.durationMs; }
    bool isDirect() const { return _f.isDirect; }
    bool canPreviewInline() const { return _f.canPreviewInline; }
    const QString &sourceLabel() const { return _f.sourceLabel; }
    int sourceIndex() const { return _f.sourceIndex; }
    const std::optional<QString> &previewError() const { return _f.previewError; }
    std::optional<qint64> sizeBytes() const { return _f.sizeBytes; }
    const std::optional<QString> &thumbnailUrl() const { return _f.thumbnailUrl; }
    const QString &sourceChannel() const { return _f.sourceChannel; }
    const std::optional<QString> &displayLabelBucket() const { return _f.displayLabelBucket; }
    const std::optional<QString> &storageBucketId() const { return _f.storageBucketId; }
    const std::optional<QString> &storageObjectPath() const { return _f.storageObjectPath; }
    const std::optional<QString> &signedUrl() const { return _f.signedUrl; }
    ChatMediaPreviewValidationStatus previewValidationStatus() const { return _f.previewValidationStatus; }
    const std::optional<QString> &candidateStrategy() const { return _f.candidateStrategy; }
    std::optional<Instant> retryAfter() const { return _f.retryAfter; }
    std::optional<int> lastValidationHttpCode() const { return _f.lastValidationHttpCode; }

    // `retryAfter` is set and the shared clock's time is before it.
    bool isRetryBlocked() const;
    // Kind image or sticker, or a MIME type beginning with "image/".
    bool isImageLike() const;
    std::optional<QString> effectiveStoragePath() const;
    std::optional<QString> effectiveStorageBucket() const;
    // Ten parts joined with "|"; screens compare it to tell whether a descriptor still
    // describes the medium they show.
    QString fingerprint() const;

    bool operator==(const ChatResolvedMedia &other) const { return _f == other._f; }

private:
    static ChatResolvedMediaFields applyCopyRules(ChatResolvedMediaFields next, const ChatResolvedMediaFields &previous);

    ChatResolvedMediaFields _f;
};

// True for image, sticker, video, audio and pdf.
bool chatMediaKindCanPreviewInline(ChatResolvedMediaKind kind);

// A message with its descriptors, in the resolver's order.
class ChatResolvedMessage final {
public:
    ChatResolvedMessage(Message message, QList<ChatResolvedMedia> media)
        : _message(std::move(message)), _media(std::move(media)) {}

    const Message &message() const { return _message; }
    const QList<ChatResolvedMedia> &media() const { return _media; }

    std::optional<ChatResolvedMedia> firstByKinds(const QSet<ChatResolvedMediaKind> &kinds) const;

private:
    Message _message;
    QList<ChatResolvedMedia> _media;
};

} // namespace kavelin::message
