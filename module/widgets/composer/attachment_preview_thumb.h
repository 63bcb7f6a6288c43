#pragma once

#include "chat_models/pending_attachment.h"

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace kavelin::message {

class PdfInlinePreview;

// How a pending attachment is pictured, first match wins: a PDF preview, the video
// placeholder, the image from its preview bytes, the image made from its path (or name), the
// sound-wave icon, the document icon.
enum class AttachmentThumbKind { pdf, video, imageBytes, imagePath, audio, document };
AttachmentThumbKind attachmentThumbKind(const PendingAttachment &attachment);
// 14 in the large preview, 10 on a card.
inline double attachmentThumbRadius(bool large) { return large ? 14 : 10; }

// Paints the picture of every kind but the large PDF preview (a card's PDF shows the PDF icon:
// its 60 px are below the preview's 100 px). `image` is the decoded picture, when the kind has one.
void paintAttachmentThumb(QPainter &p, const QRectF &box, const PendingAttachment &attachment, bool large,
                          const QWidget *themed, const QImage *image);
// The decoded picture of an image attachment (preview bytes, else a data or web address of its
// path or name: a local file gives none).
std::optional<QImage> attachmentThumbImage(const PendingAttachment &attachment);

// The PDF as a data address ("data:application/pdf;base64,..."): none above 25 MiB (the
// attachment's size), for an empty file or one that cannot be read. Blocking: runs on a worker.
std::optional<QString> readPdfAttachmentSource(const PendingAttachment &attachment);
inline constexpr qint64 kPdfAttachmentSourceMaxBytes = 26'214'400;

// The large preview of a pending PDF: reads it off the UI thread, then shows the inline preview
// under a cover until it reports being shown. A read or settle report for an attachment no
// longer shown changes nothing.
class PdfAttachmentPreview final : public QWidget {
    Q_OBJECT
public:
    enum class Phase { reading, unavailable, icon, preview, failed };
    static inline const QString kUnavailable = QStringLiteral("Aperçu PDF indisponible");

    explicit PdfAttachmentPreview(PendingAttachment attachment, QWidget *parent = nullptr);
    // Another attachment restarts the read (and forgets loaded and failed); the same id keeps all.
    void setAttachment(PendingAttachment attachment);
    const PendingAttachment &attachment() const { return _attachment; }
    Phase phase() const;
    bool loaded() const { return _loaded; }
    bool readDone() const { return _source.has_value(); }
    PdfInlinePreview *inlinePreview() const { return _inline; }
    // The inline preview's report for `attachmentId`: ignored unless it is still the one shown and
    // nothing settled before.
    void settle(const QString &attachmentId, bool failed = false);

signals:
    void readFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void startRead();
    void sync();

    PendingAttachment _attachment;
    std::optional<std::optional<QString>> _source; // outer: read done; inner: none when unavailable
    quint64 _readGeneration = 0;
    bool _loaded = false;
    bool _failed = false;
    PdfInlinePreview *_inline = nullptr;
};

// The picture of one pending attachment, filling the space its parent gives it.
class AttachmentPreviewThumb final : public QWidget {
    Q_OBJECT
public:
    AttachmentPreviewThumb(PendingAttachment attachment, bool large, QWidget *parent = nullptr);
    void setAttachment(PendingAttachment attachment);
    const PendingAttachment &attachment() const { return _attachment; }
    AttachmentThumbKind kind() const { return attachmentThumbKind(_attachment); }
    PdfAttachmentPreview *pdfPreview() const { return _pdf; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();

    PendingAttachment _attachment;
    bool _large;
    std::optional<QImage> _image;
    PdfAttachmentPreview *_pdf = nullptr;
};

} // namespace kavelin::message
