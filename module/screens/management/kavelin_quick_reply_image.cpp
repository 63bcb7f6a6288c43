/*
 * Turns a local image file into a bounded PNG or JPEG file. The coroutine checks the length and
 * hands only the path to a worker, which reads the bytes and runs prepare() on them; the coroutine
 * then writes the result under the name from preparedName(). Failures detected along the way leave
 * as a KavelinAutomationStateError carrying a code.
 */
#include "management/kavelin_quick_reply_image.h"

#include "runtime/async/off_thread.h"
#include "automation/kavelin_workspace_automation_errors.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>

namespace kavelin::management {

using namespace kavelin::workspace_automation;

namespace quick_reply_image {

[[noreturn]] void refuse(const char *code) { throw KavelinAutomationStateError(QString::fromLatin1(code)); }

// Expects four bytes per pixel with alpha last, as in Format_RGBA8888. It stops at the first alpha
// below 255, so an opaque image is scanned in full.
bool hasTranslucentPixel(const QImage &rgba) {
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (line[x * 4 + 3] < 255) return true;
    }
    return false;
}

} // namespace quick_reply_image

KavelinQuickReplyImage KavelinQuickReplyImage::prepare(const QByteArray &bytes) {
    namespace q = quick_reply_image;
    if (bytes.size() < 12) q::refuse("MEDIA_IMAGE_INVALID");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kAllocationLimitMb);
    if (!reader.canRead()) q::refuse("MEDIA_IMAGE_INVALID");
    const QSize header = reader.size();
    if (!header.isValid() || header.width() <= 0 || header.height() <= 0) q::refuse("MEDIA_IMAGE_INVALID");
    // The product is taken in 64 bits because two int sides could overflow. 8000 x 4000 is exactly
    // 32000000 and passes; 8001 x 4000 is refused.
    if (qint64(header.width()) * header.height() > kMaxPixels) q::refuse("MEDIA_IMAGE_DIMENSIONS_TOO_LARGE");
    reader.setAutoTransform(true); // the orientation of the metadata, applied to the pixels
    QImage image = reader.read();  // the first frame only
    if (image.isNull()) q::refuse("MEDIA_IMAGE_INVALID");
    // Measured after read(), so these are the sides after rotation. 4000 x 3000 gives ratio 0.512
    // and 2048 x 1536; 10000 x 2 would round to height 0, hence the floor of 1. Smaller images are
    // not enlarged.
    const int longer = std::max(image.width(), image.height());
    if (longer > kMaxSide) {
        const double ratio = double(kMaxSide) / longer;
        const QSize target = image.width() >= image.height() ? QSize(kMaxSide, std::max(1, int(std::lround(image.height() * ratio))))
                                                              : QSize(std::max(1, int(std::lround(image.width() * ratio))), kMaxSide);
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    KavelinQuickReplyImage prepared;
    // The alpha question goes to `image`, since `rgba` has an alpha channel by its format. An
    // alpha channel whose pixels are all 255 still ends as a JPEG.
    prepared.transparent = image.hasAlphaChannel() && q::hasTranslucentPixel(rgba);
    // Only the pixels go on: a fresh image carries none of the source's texts.
    QImage clean(rgba.size(), QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) memcpy(clean.scanLine(y), rgba.constScanLine(y), size_t(rgba.width()) * 4);
    QBuffer out(&prepared.bytes);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, prepared.transparent ? "png" : "jpeg");
    if (prepared.transparent) writer.setCompression(9);
    else writer.setQuality(85);
    if (!writer.write(prepared.transparent ? clean : clean.convertToFormat(QImage::Format_RGB888))) q::refuse("MEDIA_IMAGE_INVALID");
    return prepared;
}

// "photo.old.png" becomes "photo.old.jpg" when opaque; a name without a dot just gains the new
// extension.
QString KavelinQuickReplyImage::preparedName(const QString &name, bool transparent) {
    static const QRegularExpression extension(QStringLiteral("\\.[^.]+$"));
    QString base = name;
    base.remove(extension);
    return base + (transparent ? QStringLiteral(".png") : QStringLiteral(".jpg"));
}

Task<KavelinAutomationLocalFile> compressQuickReplyImage(KavelinAutomationLocalFile file, QString folder) {
    namespace q = quick_reply_image;
    const qint64 length = QFileInfo(file.path).exists() ? QFileInfo(file.path).size() : file.length;
    if (length > KavelinQuickReplyImage::kMaxBytes) q::refuse("MEDIA_FILE_TOO_LARGE");
    const QString path = file.path;
    OffThread<KavelinQuickReplyImage> work([path]() {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly)) q::refuse("MEDIA_FILE_UNREADABLE");
        // Asking for one byte beyond the limit reveals a file that grew after the length check,
        // without reading all of it.
        const QByteArray bytes = source.read(KavelinQuickReplyImage::kMaxBytes + 1);
        if (bytes.size() > KavelinQuickReplyImage::kMaxBytes) q::refuse("MEDIA_FILE_TOO_LARGE");
        return KavelinQuickReplyImage::prepare(bytes);
    });
    const KavelinQuickReplyImage prepared = co_await std::move(work);
    const QString name = KavelinQuickReplyImage::preparedName(file.name, prepared.transparent);
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(name);
    QFile out(target);
    // A folder that could not be created shows up here as a failed open, and a short write is
    // refused too.
    if (!out.open(QIODevice::WriteOnly) || out.write(prepared.bytes) != prepared.bytes.size()) q::refuse("MEDIA_FILE_UNREADABLE");
    out.close();
    co_return KavelinAutomationLocalFile{target, name, prepared.bytes.size(),
                                         prepared.transparent ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
}

} // namespace kavelin::management
