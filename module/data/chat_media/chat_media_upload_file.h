#pragma once

#include "chat_media/chat_media_file.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kavelin::message {

// A picked file ready for upload to the bucket "chat_media". An immutable value.
struct ChatMediaPreparedFile {
    QString name;        // the picked file's name, or the generated "file_<ms>", not sanitised
    QString storagePath; // object path inside the bucket
    QString mimeType;    // as the caller gave it
    QByteArray bytes;
    qint64 size = 0;     // byte count of `bytes`
    std::optional<int> width;
    std::optional<int> height;
};

// The uploaded object as described in the media map of a send. An immutable value.
struct ChatMediaPayload {
    QString bucket = QStringLiteral("chat_media");
    QString path;
    QString name;
    QString mime;
    qint64 size = 0;
    std::optional<qint64> durationMs;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QString> signedUrl;
    std::optional<QString> publicUrl;

    // Keys in their fixed order; optional ones only when present, each under all its spellings.
    Json toJson() const;
};

// `<objectPrefix>/<uuid v4>_<sanitised name>`; the bytes read whole (a read failure is thrown as
// std::runtime_error); with `isImage`, the first frame's size when it decodes.
Task<ChatMediaPreparedFile> prepareChatMediaPickedFile(QString objectPrefix, QString mimeType, ChatMediaFile file,
                                                       bool isImage);

// A storage-safe name: A-Z, a-z, 0-9, ".", "_" and "-" only, runs of "_" collapsed, the
// extension kept apart; "file" when nothing is left.
QString sanitizeChatMediaFilename(const QString &name);

// The largest picked file read into memory for an upload.
inline constexpr qint64 kChatMediaMaxPickedFileBytes = 100LL * 1024 * 1024;

} // namespace kavelin::message
