#pragma once

#include "chat_models/pending_attachment.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kavelin::message {

// A file on its way into a conversation: one on disk (picked or dropped, known by its path) or
// one held in memory (a pasted image), with the MIME type its source declared, if any. An
// immutable value; reading never throws.
struct ChatMediaFile {
    PendingAttachmentFile file;
    std::optional<QString> mimeType;

    static ChatMediaFile onDisk(const QString &path, std::optional<QString> mimeType = std::nullopt,
                                PendingAttachmentFile::Kind kind = PendingAttachmentFile::Kind::disk);
    static ChatMediaFile inMemory(const QByteArray &bytes, const QString &name, std::optional<QString> mimeType);

    bool isInMemory() const { return file.kind == PendingAttachmentFile::Kind::other; }
    // The base name of the path whichever separator it uses, or the in-memory file's own name.
    QString name() const { return file.ownName(); }
    const QString &path() const { return file.path; }
    // The byte count; nothing when the file cannot be read.
    std::optional<qint64> length() const;
    // At most the first `maxBytes` bytes; nothing on a read failure.
    std::optional<QByteArray> readHead(qint64 maxBytes) const;
    // The whole content when it has at most `maxBytes` bytes; nothing when larger or unreadable.
    std::optional<QByteArray> readAll(qint64 maxBytes) const;
};

} // namespace kavelin::message
