/*
 * Pictures an attachment that is still waiting in the composer. One classification,
 * attachmentThumbKind, decides both what is decoded and what is painted, so the two cannot
 * disagree about the kind. Cards and most large previews are painted directly by
 * AttachmentPreviewThumb from an image decoded beforehand. A large PDF goes to a child
 * PdfAttachmentPreview instead, which encodes the file as a data address on a worker, takes the
 * answer back on the application's thread and then creates the inline preview. There, phase()
 * derives the state from the stored fields, and sync() makes the child widget match it after each
 * change.
 */
#include "composer/attachment_preview_thumb.h"

#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_pdf.h"
#include "composer/composer_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/app_asset_storage.h"
#include "runtime/async/work_pool.h"

#include <QCoreApplication>
#include <QFile>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

namespace kavelin::message {

using namespace kavelin::theme;

namespace attachment_thumb {
namespace {

QColor highestSurface(const KavelinTheme &theme) {
    return theme.scheme.surfaceContainerHighest.isValid() ? theme.scheme.surfaceContainerHighest : theme.scheme.surface;
}

QPainterPath rounded(const QRectF &box, double radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

void paintSoundWave(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, qMax(1.6, box.width() / 11.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const double heights[] = {0.3, 0.6, 0.9, 0.55, 0.75, 0.35};
    const int bars = 6;
    for (int i = 0; i < bars; ++i) {
        const double x = box.left() + box.width() * (i + 0.5) / bars;
        const double h = box.height() * heights[i] / 2;
        p.drawLine(QPointF(x, box.center().y() - h), QPointF(x, box.center().y() + h));
    }
    p.restore();
}

// Meant for a square box: the vertical offsets are fractions of the width as well.
void paintVideoCamera(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double w = box.width();
    const QRectF body(box.left() + w * 0.08, box.top() + w * 0.28, w * 0.58, w * 0.44);
    p.drawRoundedRect(body, w * 0.08, w * 0.08);
    QPolygonF lens;
    lens << QPointF(body.right() + w * 0.04, box.center().y()) << QPointF(box.right() - w * 0.06, box.top() + w * 0.3)
         << QPointF(box.right() - w * 0.06, box.bottom() - w * 0.3);
    p.drawPolygon(lens);
    p.restore();
}

// The play badge over the video placeholder: a dark circle with a thin white ring and a
// white triangle.
void paintPlayBadge(QPainter &p, const QPointF &centre) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = 14 + 8; // 28 px icon, 8 px inner margin
    p.setBrush(QColor(0, 0, 0, int(255 * 0.35)));
    p.setPen(QPen(QColor(255, 255, 255, int(255 * 0.72)), 1.1));
    p.drawEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPolygonF play;
    play << QPointF(centre.x() - 7, centre.y() - 10) << QPointF(centre.x() + 11, centre.y())
         << QPointF(centre.x() - 7, centre.y() + 10);
    p.drawPolygon(play);
    p.restore();
}

void paintRing(QPainter &p, const QPointF &centre, double size, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(centre.x() - size / 2, centre.y() - size / 2, size, size);
    // Qt counts arcs in 16ths of a degree, counter-clockwise when positive. This one starts at
    // twelve o'clock and runs clockwise to nine, leaving the upper left quarter open.
    p.drawArc(r, 90 * 16, -270 * 16);
    p.restore();
}

} // namespace
} // namespace attachment_thumb

using namespace attachment_thumb;

AttachmentThumbKind attachmentThumbKind(const PendingAttachment &attachment) {
    if (attachment.isPdf()) return AttachmentThumbKind::pdf;
    if (attachment.isVideo()) return AttachmentThumbKind::video;
    // Preview bytes count only with an image type, compared in lower case. An image without them
    // falls to the next test for images and is looked up by path or name.
    if (attachment.previewBytes() && attachment.mimeType().toLower().startsWith(QLatin1String("image/")))
        return AttachmentThumbKind::imageBytes;
    if (attachment.isImage()) return AttachmentThumbKind::imagePath;
    if (attachment.isAudio()) return AttachmentThumbKind::audio;
    return AttachmentThumbKind::document;
}

// Decodes on the calling thread. Kinds without a picture and pictures that fail to decode both
// give nullopt, which the painter shows as an empty area.
std::optional<QImage> attachmentThumbImage(const PendingAttachment &attachment) {
    QImage image;
    switch (attachmentThumbKind(attachment)) {
    case AttachmentThumbKind::imageBytes:
        if (!image.loadFromData(*attachment.previewBytes())) return std::nullopt;
        return image;
    case AttachmentThumbKind::imagePath: {
        const QString where = attachment.file().path.isEmpty() ? attachment.file().ownName() : attachment.file().path;
        // Any exception from resolving the address ends as "no picture", so a malformed path does
        // not reach the widget that asked.
        try {
            const widgets::ImageSource source = widgets::imageProviderFromPathOrUrl(where);
            // A web address is not fetched for a pending file: only bytes already at hand draw.
            if (source.kind != widgets::ImageSource::Kind::memory || !image.loadFromData(source.bytes)) return std::nullopt;
            return image;
        } catch (...) {
            return std::nullopt;
        }
    }
    default:
        return std::nullopt;
    }
}

// Each case leaves through break, not return, so that the painter's saved state is restored at the
// end.
void paintAttachmentThumb(QPainter &p, const QRectF &box, const PendingAttachment &attachment, bool large,
                          const QWidget *themed, const QImage *image) {
    const KavelinTheme theme = kavelinThemeOf(themed);
    const double radius = attachmentThumbRadius(large);
    const QPainterPath clip = rounded(box, radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    switch (attachmentThumbKind(attachment)) {
    case AttachmentThumbKind::pdf: {
        // Cards (and any box below 100 px) show the PDF icon.
        p.fillPath(clip, colors::withOpacity(highestSurface(theme), 0.25));
        const double icon = large ? 42 : 30;
        paintBubbleMediaIcon(p, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                             BubbleMediaIcon::pdf, theme.scheme.primary);
        break;
    }
    case AttachmentThumbKind::video: {
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, colors::withOpacity(highestSurface(theme), 0.30));
        gradient.setColorAt(1, colors::withOpacity(theme.scheme.surface, 0.18));
        p.fillPath(clip, gradient);
        // The camera has the same 42 px on a card as in the large preview. The badge's circle, 44
        // px across, lies over it and lets it show through at 35 % black.
        paintVideoCamera(p, QRectF(box.center().x() - 21, box.center().y() - 21, 42, 42), theme.scheme.primary);
        paintPlayBadge(p, box.center());
        break;
    }
    case AttachmentThumbKind::imageBytes:
    case AttachmentThumbKind::imagePath: {
        // A picture that cannot be made leaves an empty rounded area.
        if (!image || image->isNull()) break;
        p.setClipPath(clip);
        const QSizeF size = image->size();
        // A card is filled and cropped, the large preview shows the whole picture. An image of 400
        // x 200 becomes 120 x 60 in a 60 px card, losing 30 px on each side to the clip; in a
        // large box of 300 x 300 it becomes 300 x 150 with 75 px free above and below.
        QSizeF scaled = size.scaled(box.size(), large ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.drawImage(target, *image);
        break;
    }
    case AttachmentThumbKind::audio:
    case AttachmentThumbKind::document: {
        p.fillPath(clip, colors::withOpacity(highestSurface(theme), 0.25));
        const double icon = large ? 42 : 30;
        const QRectF iconBox(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon);
        if (attachmentThumbKind(attachment) == AttachmentThumbKind::audio)
            paintSoundWave(p, iconBox, theme.scheme.primary);
        else
            composer_icons::paint(p, iconBox, ComposerIcon::file, theme.scheme.primary);
        break;
    }
    }
    p.restore();
}

namespace {

// Base64 of `bytes` (a multiple of 3 long unless it is the last part) written after what `out`
// holds, straight into its UTF-16 storage.
void appendBase64(QString &out, const char *bytes, qsizetype size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype start = out.size();
    // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8. The
    // write pointer is taken after the resize, which may move the storage.
    out.resize(start + (size + 2) / 3 * 4);
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + start;
    const auto *from = reinterpret_cast<const uchar *>(bytes);
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form one 24-bit number, which is cut into four 6-bit indexes, the highest
        // first.
        const quint32 v = quint32(from[i]) << 16 | quint32(from[i + 1]) << 8 | from[i + 2];
        *to++ = char16_t(alphabet[v >> 18]);
        *to++ = char16_t(alphabet[(v >> 12) & 63]);
        *to++ = char16_t(alphabet[(v >> 6) & 63]);
        *to++ = char16_t(alphabet[v & 63]);
    }
    // One byte left over gives two characters and "==", two give three and "=". The single byte 77
    // becomes indexes 19 and 16, so "TQ==". Padding is valid only at the end of the text, which is
    // why earlier parts must be multiples of 3.
    if (i < size) {
        const bool two = i + 1 < size;
        const quint32 v = quint32(from[i]) << 16 | (two ? quint32(from[i + 1]) << 8 : 0);
        *to++ = char16_t(alphabet[v >> 18]);
        *to++ = char16_t(alphabet[(v >> 12) & 63]);
        *to++ = two ? char16_t(alphabet[(v >> 6) & 63]) : u'=';
        *to++ = u'=';
    }
}

} // namespace

std::optional<QString> readPdfAttachmentSource(const PendingAttachment &attachment) {
    // The recorded size is tested first, so an attachment known to be too large is turned away
    // before anything is opened or allocated.
    if (attachment.sizeBytes() > kPdfAttachmentSourceMaxBytes) return std::nullopt;
    const QLatin1String prefix("data:application/pdf;base64,");
    QString source;
    const PendingAttachmentFile &file = attachment.file();
    // An attachment without a path may carry its content in memory; this branch encodes it in one
    // go.
    if (file.kind == PendingAttachmentFile::Kind::other && file.path.isEmpty()) {
        if (file.bytes.isEmpty()) return std::nullopt;
        source.reserve(prefix.size() + (file.bytes.size() + 2) / 3 * 4);
        source.append(prefix);
        appendBase64(source, file.bytes.constData(), file.bytes.size());
        return source;
    }
    QFile in(file.path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    // The attachment's size was taken when it was added: the file may have grown since.
    if (in.size() > kPdfAttachmentSourceMaxBytes) return std::nullopt;
    // Read and encoded a part at a time into one text of the final size: neither the whole file
    // nor its encoding is ever held beside it.
    source.reserve(prefix.size() + (in.size() + 2) / 3 * 4);
    source.append(prefix);
    constexpr qint64 kPart = 3 * 1024 * 1024; // a multiple of 3: the parts' encodings join up
    QByteArray part(kPart, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        qint64 filled = 0;
        // A single read may return less than was asked for. The part is filled up before encoding,
        // because a short part in the middle would put padding inside the text.
        while (filled < kPart) {
            const qint64 got = in.read(part.data() + filled, kPart - filled);
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            filled += got;
        }
        total += filled;
        // Counted again while reading, as the file can still grow after the size check above.
        if (total > kPdfAttachmentSourceMaxBytes) return std::nullopt;
        appendBase64(source, part.constData(), filled);
        // A part that is not full marks the end of the file. If the size is an exact multiple of
        // the part, one more pass reads nothing, appends nothing and stops here.
        if (filled < kPart) break;
    }
    // Some text may already be built at this point; it is dropped if the device reports an error,
    // and an empty file counts as unavailable.
    if (in.error() != QFileDevice::NoError || total == 0) return std::nullopt;
    return source;
}

PdfAttachmentPreview::PdfAttachmentPreview(PendingAttachment attachment, QWidget *parent)
    : QWidget(parent), _attachment(std::move(attachment)) {
    setObjectName(QStringLiteral("chat_attachment_pdf_preview"));
    startRead();
}

// The id alone decides. With the same id the stored attachment is replaced, but the text already
// read, the flags and the inline preview stay.
void PdfAttachmentPreview::setAttachment(PendingAttachment attachment) {
    const bool other = attachment.id() != _attachment.id();
    _attachment = std::move(attachment);
    if (!other) return;
    _loaded = false;
    _failed = false;
    startRead();
}

// Brings the widget back to the reading phase. Clearing _source does that at once, and raising the
// generation makes the answer of any earlier read stale; both must happen before the new job
// starts.
void PdfAttachmentPreview::startRead() {
    _source.reset();
    const quint64 generation = ++_readGeneration;
    if (_inline) {
        // deleteLater leaves the object alive until control is back in the event loop; clearing
        // the pointer right away keeps the other methods from using it meanwhile.
        _inline->deleteLater();
        _inline = nullptr;
    }
    // Reading and encoding up to 25 MiB runs on a worker; only the answer for the attachment
    // still shown is kept.
    QPointer<PdfAttachmentPreview> self = this;
    // The job works on its own copy of the attachment and only carries the guarded pointer along.
    // That pointer is looked into on the application's thread, where the queued call below runs,
    // since a widget must not be touched from a worker.
    workPool().start([self, generation, attachment = _attachment]() {
        std::optional<QString> source = readPdfAttachmentSource(attachment);
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [self, generation, source = std::move(source)]() mutable {
                // If read 1 is still running when another attachment starts read 2, the answer of
                // read 1 finds 1 != 2 and is dropped. The pointer is null when the widget has gone
                // in the meantime.
                if (!self || generation != self->_readGeneration) return;
                // The order matters: sync() reads the phase from _source, and listeners of
                // readFinished should find the new phase already in place.
                self->_source = std::move(source);
                self->sync();
                emit self->readFinished();
            },
            Qt::QueuedConnection);
    });
    sync();
}

// The tests go from the earliest obstacle to the last. An unset outer optional means the read is
// still running, an unset inner one that it gave nothing. Below 100 px the icon wins even over a
// failure, which shows again once the widget is taller.
PdfAttachmentPreview::Phase PdfAttachmentPreview::phase() const {
    if (!_source) return Phase::reading;
    if (!*_source) return Phase::unavailable;
    if (height() < 100) return Phase::icon;
    return _failed ? Phase::failed : Phase::preview;
}

void PdfAttachmentPreview::settle(const QString &attachmentId, bool failed) {
    // Only the first report counts: after success or failure, later ones for the same attachment
    // change nothing.
    if (attachmentId != _attachment.id() || _loaded || _failed) return;
    _loaded = !failed;
    _failed = failed;
    sync();
}

void PdfAttachmentPreview::sync() {
    const bool preview = phase() == Phase::preview;
    if (preview && !_inline) {
        QPointer<PdfAttachmentPreview> self = this;
        const QString id = _attachment.id();
        // The phase guarantees that both optionals hold a value here. The id is captured now, so a
        // late report from this preview still names the attachment it was made for, and settle()
        // can reject it after a switch.
        _inline = new PdfInlinePreview(**_source, qMax(1, height()), 16, [self, id](const QString &) {
            if (self) self->settle(id);
        }, this);
        _inline->setGeometry(rect());
        _inline->show();
    } else if (!preview && _inline) {
        // Reached for example when the widget shrinks below 100 px. The text stays in _source, so
        // growing again creates a new inline preview without another read.
        _inline->deleteLater();
        _inline = nullptr;
    }
    update();
}

void PdfAttachmentPreview::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_inline) {
        // The fixed height is changed first because setGeometry is bounded by a widget's minimum
        // and maximum size. The sync() that follows handles a resize that crosses 100 px.
        _inline->setFixedHeight(qMax(1, height()));
        _inline->setGeometry(rect());
    }
    sync();
}

void PdfAttachmentPreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme theme = kavelinThemeOf(this);
    const QRectF r = QRectF(rect());
    switch (phase()) {
    case Phase::reading:
        paintRing(p, r.center(), 24, theme.scheme.primary);
        break;
    case Phase::unavailable:
    case Phase::failed: {
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(theme.muted());
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, kUnavailable);
        break;
    }
    case Phase::icon:
        paintBubbleMediaIcon(p, QRectF(r.center().x() - 15, r.center().y() - 15, 30, 30), BubbleMediaIcon::pdf,
                             theme.scheme.primary);
        break;
    // Nothing to paint: the inline child covers the whole widget.
    case Phase::preview:
        break;
    }
}

AttachmentPreviewThumb::AttachmentPreviewThumb(PendingAttachment attachment, bool large, QWidget *parent)
    : QWidget(parent), _attachment(std::move(attachment)), _large(large) {
    setObjectName(large ? QStringLiteral("chat_attachment_thumb_large") : QStringLiteral("chat_attachment_thumb"));
    sync();
}

void AttachmentPreviewThumb::setAttachment(PendingAttachment attachment) {
    const bool same = attachment.id() == _attachment.id();
    _attachment = std::move(attachment);
    // A picture already decoded for the same id is kept. Without one the attempt is repeated,
    // since the new value may bring bytes the old one lacked; for a large PDF this passes through
    // to the child, which does not read the same id twice.
    if (!same || !_image) sync();
}

// Decodes once here, so that paintEvent only draws. The PDF child exists exactly while the kind is
// a PDF in large form, and is reused when one PDF follows another.
void AttachmentPreviewThumb::sync() {
    const bool pdf = kind() == AttachmentThumbKind::pdf && _large;
    _image = attachmentThumbImage(_attachment);
    if (pdf) {
        if (!_pdf) {
            _pdf = new PdfAttachmentPreview(_attachment, this);
            _pdf->setGeometry(rect());
            _pdf->show();
        } else {
            _pdf->setAttachment(_attachment);
        }
    } else if (_pdf) {
        delete _pdf;
        _pdf = nullptr;
    }
    update();
}

void AttachmentPreviewThumb::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_pdf) _pdf->setGeometry(rect());
}

void AttachmentPreviewThumb::paintEvent(QPaintEvent *) {
    if (_pdf) return;
    QPainter p(this);
    paintAttachmentThumb(p, QRectF(rect()), _attachment, _large, this, _image ? &*_image : nullptr);
}

} // namespace kavelin::message
