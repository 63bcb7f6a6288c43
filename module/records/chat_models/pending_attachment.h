#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kavelin::message {

// The file behind a pending attachment: one on disk or dropped (known by its path), or a handle
// that only carries a name (a pasted image kept in memory).
struct PendingAttachmentFile {
    enum class Kind { disk, dropped, other };
    Kind kind = Kind::disk;
    QString path;        // for disk and dropped files
    QString handleName;  // the name an other handle carries
    QByteArray bytes;    // in-memory content of an other handle, when there is no file

    // The file's own name: the last part of the path after a backslash or a slash for files on
    // disk and dropped items, the carried name for other handles.
    QString ownName() const;
    bool operator==(const PendingAttachmentFile &) const = default;
};

// A file the user picked, dropped or pasted, waiting in the composer's tray until the message
// is sent. An immutable value.
class PendingAttachment final {
public:
    PendingAttachment(QString id, PendingAttachmentFile file, QString name, QString mimeType, qint64 sizeBytes,
                      std::optional<QByteArray> previewBytes, bool isVoice);

    const QString &id() const { return _id; }
    const PendingAttachmentFile &file() const { return _file; }
    const QString &name() const { return _name; }
    const QString &mimeType() const { return _mimeType; }
    qint64 sizeBytes() const { return _sizeBytes; }
    // The image itself when at most 350,000 bytes, or a video thumbnail.
    const std::optional<QByteArray> &previewBytes() const { return _previewBytes; }
    bool isVoice() const { return _isVoice; }

    QString displayName() const;
    bool isImage() const;
    bool isVideo() const;
    bool isPdf() const;
    bool isAudio() const;
    // "voice_<id>.webm" for a voice recording that is audio, else the display name.
    QString outboxFileName() const;

    static constexpr qint64 maxImagePreviewBytes = 350'000;

private:
    QString _id;
    PendingAttachmentFile _file;
    QString _name;
    QString _mimeType;
    qint64 _sizeBytes = 0;
    std::optional<QByteArray> _previewBytes;
    bool _isVoice = false;
};

} // namespace kavelin::message
