/*
 * Works out how an attachment waiting to be sent is named and which kind of media it is. The given
 * name comes first and the file's own name stands in when it is empty; the PDF and audio checks
 * use that same display name when the MIME type does not settle the matter.
 */
#include "chat_models/pending_attachment.h"

#include <QRegularExpression>

namespace kavelin::message {

QString PendingAttachmentFile::ownName() const {
    if (kind == Kind::other) return handleName;
    // A display name is the base name whichever separator the path uses.
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    // Splitting gives at least one part, so last() has an element even for an empty path.
    // "C:\tmp/a.png" gives "a.png".
    return path.split(separators).last();
}

PendingAttachment::PendingAttachment(QString id, PendingAttachmentFile file, QString name, QString mimeType,
                                     qint64 sizeBytes, std::optional<QByteArray> previewBytes, bool isVoice)
    : _id(std::move(id)), _file(std::move(file)), _name(std::move(name)), _mimeType(std::move(mimeType)),
      _sizeBytes(sizeBytes), _previewBytes(std::move(previewBytes)), _isVoice(isVoice) {}

QString PendingAttachment::displayName() const { return _name.isEmpty() ? _file.ownName() : _name; }

bool PendingAttachment::isImage() const { return _mimeType.toLower().startsWith(QLatin1String("image/")); }

bool PendingAttachment::isVideo() const { return _mimeType.toLower().startsWith(QLatin1String("video/")); }

bool PendingAttachment::isPdf() const {
    return _mimeType.toLower().contains(QLatin1String("pdf")) || displayName().toLower().endsWith(QLatin1String(".pdf"));
}

bool PendingAttachment::isAudio() const {
    const QString mime = _mimeType.toLower();
    if (mime.startsWith(QLatin1String("audio/"))) return true;
    // A video type ends the check before the extensions are tried: "clip.webm" sent as video/webm
    // is no audio, while with an empty type it is.
    if (mime.startsWith(QLatin1String("video/"))) return false;
    const QString name = displayName().toLower();
    for (const char *extension : {".mp3", ".ogg", ".wav", ".m4a", ".aac", ".webm"})
        if (name.endsWith(QLatin1String(extension))) return true;
    return false;
}

QString PendingAttachment::outboxFileName() const {
    if (_isVoice && isAudio()) return QStringLiteral("voice_") + _id + QStringLiteral(".webm");
    return displayName();
}

} // namespace kavelin::message
