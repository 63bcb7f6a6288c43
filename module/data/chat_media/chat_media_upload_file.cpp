/*
 * Turns a picked file into a value ready for upload and describes an uploaded object as JSON. The
 * preparing coroutine settles the name first, builds a unique object path from its sanitised form,
 * then reads the bytes under a size cap and, for images, looks up the dimensions. The JSON
 * conversion is a separate step that works on a payload filled in elsewhere.
 */
#include "chat_media/chat_media_upload_file.h"

#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <stdexcept>

namespace kavelin::message {

namespace chat_media_upload_file {
namespace {

// Replacing comes before collapsing and trimming, as it creates the underscores those remove: "my
// photo (1)" becomes "my_photo__1_", then "my_photo_1_", then "my_photo_1". The result may be
// empty.
QString cleanPart(const QString &part) {
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9._-]"));
    static const QRegularExpression runs(QStringLiteral("_+"));
    QString out = part;
    out.replace(outside, QStringLiteral("_"));
    out.replace(runs, QStringLiteral("_"));
    while (out.startsWith(QLatin1Char('_'))) out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_'))) out.chop(1);
    return out;
}

} // namespace
} // namespace chat_media_upload_file

QString sanitizeChatMediaFilename(const QString &name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("file");
    const qsizetype dot = trimmed.lastIndexOf(QLatin1Char('.'));
    QString base = trimmed;
    QString extension;
    // A dot at either end splits nothing, so ".jpg" and "name." are cleaned whole as the base.
    // "a.b.png" splits at its last dot into "a.b" and "png".
    if (dot > 0 && dot < trimmed.size() - 1) {
        base = trimmed.left(dot);
        extension = trimmed.mid(dot + 1);
    }
    base = chat_media_upload_file::cleanPart(base);
    // A base without one allowed character cleans to nothing; "фото.jpg" therefore ends as
    // "file.jpg".
    if (base.isEmpty()) base = QStringLiteral("file");
    extension = chat_media_upload_file::cleanPart(extension);
    return extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
}

Json ChatMediaPayload::toJson() const {
    Json out = Json::object();
    out["bucket"] = "chat_media";
    out["path"] = path.toStdString();
    out["name"] = name.toStdString();
    out["mime"] = mime.toStdString();
    out["size"] = size;
    if (durationMs) {
        out["durationMs"] = *durationMs;
        out["duration_ms"] = *durationMs;
    }
    if (width) out["width"] = *width;
    if (height) out["height"] = *height;
    if (signedUrl) {
        out["signed_url"] = signedUrl->toStdString();
        out["signedUrl"] = signedUrl->toStdString();
    }
    if (publicUrl) {
        out["url"] = publicUrl->toStdString();
        out["public_url"] = publicUrl->toStdString();
        out["publicUrl"] = publicUrl->toStdString();
    }
    return out;
}

Task<ChatMediaPreparedFile> prepareChatMediaPickedFile(QString objectPrefix, QString mimeType, ChatMediaFile file,
                                                       bool isImage) {
    ChatMediaPreparedFile out;
    out.name = file.name();
    if (out.name.isEmpty()) out.name = QStringLiteral("file_") + QString::number(Clock::shared().now().millis());
    // The fresh UUID keeps two picks of the same name on different object paths.
    out.storagePath = objectPrefix + QLatin1Char('/') + uuid::v4() + QLatin1Char('_') + sanitizeChatMediaFilename(out.name);
    out.mimeType = mimeType;
    const std::optional<QByteArray> bytes = file.readAll(kChatMediaMaxPickedFileBytes);
    if (!bytes) throw std::runtime_error("picked file unreadable or too large");
    out.bytes = *bytes;
    out.size = out.bytes.size();
    if (isImage) {
        QBuffer buffer(&out.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // An invalid size is no error: width and height stay empty and the file is still returned.
        const QSize size = reader.size();
        if (size.isValid() && size.width() > 0 && size.height() > 0) {
            out.width = size.width();
            out.height = size.height();
        }
    }
    co_return out;
}

} // namespace kavelin::message
