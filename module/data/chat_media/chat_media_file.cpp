/*
 * Builds file values for content on disk or in memory and reads both through the same calls. The
 * factories set file.kind, and isInMemory() uses it to choose between the held bytes and the path,
 * which is opened anew for each read. Problems come back as nullopt.
 */
#include "chat_media/chat_media_file.h"

#include <QFile>
#include <QFileInfo>

namespace kavelin::message {

ChatMediaFile ChatMediaFile::onDisk(const QString &path, std::optional<QString> mimeType, PendingAttachmentFile::Kind kind) {
    ChatMediaFile out;
    // Kind::other marks in-memory content; kept here, it would make reads use the empty byte array
    // instead of the path.
    out.file.kind = kind == PendingAttachmentFile::Kind::other ? PendingAttachmentFile::Kind::disk : kind;
    out.file.path = path;
    out.mimeType = std::move(mimeType);
    return out;
}

ChatMediaFile ChatMediaFile::inMemory(const QByteArray &bytes, const QString &name, std::optional<QString> mimeType) {
    ChatMediaFile out;
    out.file.kind = PendingAttachmentFile::Kind::other;
    out.file.handleName = name;
    out.file.bytes = bytes;
    out.mimeType = std::move(mimeType);
    return out;
}

std::optional<qint64> ChatMediaFile::length() const {
    if (isInMemory()) return file.bytes.size();
    if (file.path.isEmpty()) return std::nullopt;
    const QFileInfo info(file.path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return info.size();
}

std::optional<QByteArray> ChatMediaFile::readHead(qint64 maxBytes) const {
    if (maxBytes < 0) return std::nullopt;
    if (isInMemory()) return file.bytes.left(maxBytes);
    if (file.path.isEmpty()) return std::nullopt;
    QFile handle(file.path);
    if (!handle.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray out;
    // Stops as soon as enough is collected; a short read just ends early.
    while (out.size() < maxBytes) {
        // Chunks of at most 64 KiB: a limit of 100,000 bytes is read as 65,536 and then 34,464.
        const QByteArray chunk = handle.read(std::min<qint64>(maxBytes - out.size(), 64 * 1024));
        if (chunk.isEmpty()) break;
        out.append(chunk);
    }
    // An empty chunk means end of file or an error; this check keeps a partial read from passing
    // as the content.
    if (handle.error() != QFileDevice::NoError) return std::nullopt;
    return out;
}

std::optional<QByteArray> ChatMediaFile::readAll(qint64 maxBytes) const {
    const std::optional<qint64> size = length();
    if (!size || *size > maxBytes) return std::nullopt;
    // The extra byte reveals a file that grew after length() was taken.
    std::optional<QByteArray> bytes = readHead(maxBytes + 1);
    if (!bytes || bytes->size() > maxBytes) return std::nullopt;
    return bytes;
}

} // namespace kavelin::message
