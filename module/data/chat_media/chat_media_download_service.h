#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_media_download_target.h"
#include "chat_media/chat_resolved_media.h"
#include "runtime/async/task.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// One medium that could not be saved: the French text of why.
struct ChatMediaDownloadFailure {
    QString message;
    bool operator==(const ChatMediaDownloadFailure &) const = default;
};

// What a download of a message's media did, in media order. An immutable value.
class ChatMediaDownloadBatchResult final {
public:
    ChatMediaDownloadBatchResult() = default;
    ChatMediaDownloadBatchResult(int requested, QList<ChatMediaDownloadSavedFile> saved, QList<ChatMediaDownloadFailure> failures)
        : _requested(requested), _saved(std::move(saved)), _failures(std::move(failures)) {}

    static const ChatMediaDownloadBatchResult &empty();

    int requested() const { return _requested; }
    const QList<ChatMediaDownloadSavedFile> &savedFiles() const { return _saved; }
    const QList<ChatMediaDownloadFailure> &failures() const { return _failures; }
    bool isCompleteSuccess() const { return _requested > 0 && _failures.isEmpty(); }

private:
    int _requested = 0;
    QList<ChatMediaDownloadSavedFile> _saved;
    QList<ChatMediaDownloadFailure> _failures;
};

// Saves the media of a message as files in the Downloads folder, one after the other, each with
// a fresh source asked of the media resolver as an explicit user action.
class ChatMediaDownloadService final {
public:
    // `mediaList` (else the message's own media) without reactions and without media that have
    // no source at all.
    static QList<ChatResolvedMedia> downloadableMediaFor(const Message &message,
                                                         const std::optional<QList<ChatResolvedMedia>> &mediaList = std::nullopt);
    static bool hasDownloadableMedia(const Message &message,
                                     const std::optional<QList<ChatResolvedMedia>> &mediaList = std::nullopt);
    // Never fails: every problem becomes a failure entry.
    // `folder`: another folder than the Downloads one.
    static Task<ChatMediaDownloadBatchResult> downloadMessageMedia(Message message,
                                                                   std::optional<QList<ChatResolvedMedia>> mediaList = std::nullopt,
                                                                   std::optional<QString> folder = std::nullopt);

    // The name medium `index` of `count` is saved under (before the collision rule).
    static QString downloadFileName(const Message &message, const ChatResolvedMedia &media, int index, int count);
    // The sanitised form of a name: no < > : " / \ | ? * or control characters, one space per
    // run of white space, no trailing dots or spaces, at most 180 characters with the extension
    // kept, never a Windows device name; "fichier" when nothing is left.
    static QString sanitizeDownloadFileName(const QString &name);
    // ".pdf", ".jpg", … for a MIME type; empty for unknown ones.
    static QString extensionForMimeType(const QString &mimeType);

private:
    ChatMediaDownloadService() = delete;
};

} // namespace kavelin::message
