/*
 * Draws a download icon button for one attachment of a message and runs its download when clicked.
 * A click goes through start(), which locks the button and shows the spinner, then a coroutine
 * that awaits the download service, then finish(), which unlocks it. Privacy masking can change at
 * any point in between, so the button is enabled only when it is neither masked nor downloading.
 */
#include "bubbles/bubble_attachment_download_button.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "chat_media/chat_media_download_service.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/bubble_spinner.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPointer>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace {

// Takes the message and media by value so the coroutine frame holds its own copies across the
// await. An exception and a partly failed batch both reach `done` as false; if the button was
// destroyed meanwhile, `done` is not called.
Task<void> runBubbleAttachmentDownload(QPointer<BubbleAttachmentDownloadButton> self, Message message,
                                       ChatResolvedMedia media, std::function<void(bool)> done) {
    bool success = false;
    QList<ChatResolvedMedia> one;
    one.append(media); // no braced list inside the awaited call: g++ 12 mishandles it
    try {
        const ChatMediaDownloadBatchResult result = co_await ChatMediaDownloadService::downloadMessageMedia(message, one);
        success = result.isCompleteSuccess();
    } catch (...) {
        success = false;
    }
    if (self) done(success);
}

} // namespace

BubbleAttachmentDownloadButton::BubbleAttachmentDownloadButton(Message message, ChatResolvedMedia media,
                                                               std::optional<QColor> color, QWidget *parent)
    : QAbstractButton(parent), _message(std::move(message)), _media(std::move(media)), _color(color) {
    setObjectName(QStringLiteral("kavelin.media.download"));
    setToolTip(QStringLiteral("Télécharger le fichier"));
    setAccessibleName(QStringLiteral("Télécharger le fichier"));
    setCursor(Qt::PointingHandCursor);
    _spinner = new BubbleSpinner(16, 2, color.value_or(kavelinThemeOf(this).scheme.onSurface), this);
    _spinner->move(10, 10);
    _spinner->hide();
    connect(this, &QAbstractButton::clicked, this, &BubbleAttachmentDownloadButton::start);
    // Unmasking in mid-download must not re-enable the button, hence the check of both flags.
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        setEnabled(!masked && !_downloading);
    });
}

void BubbleAttachmentDownloadButton::start() {
    if (_downloading || _masked) return;
    _downloading = true;
    setEnabled(false);
    _spinner->show();
    update();
    QPointer self = this;
    const auto done = [self](bool success) {
        if (self) self->finish(success);
    };
    auto task = runBubbleAttachmentDownload(this, _message, _media, done);
}

// The counterpart of start(). Masking may have begun during the download, so the enabled state
// comes from `_masked` instead of simply returning to true.
void BubbleAttachmentDownloadButton::finish(bool success) {
    if (!success) showBubbleMediaFailureNotice(this, failureNotice());
    _downloading = false;
    _spinner->hide();
    setEnabled(!_masked);
    update();
}

void BubbleAttachmentDownloadButton::paintEvent(QPaintEvent *) {
    // The spinner child stands in for the icon while a download runs.
    if (_downloading) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = _color.value_or(kavelinThemeOf(this).scheme.onSurface);
    // Dimmed before the pen is built, so the whole icon fades when disabled.
    if (!isEnabled()) ink = colors::withOpacity(ink, 0.38);
    if (underMouse() && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(ink, 0.1));
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    QPen pen(ink, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    p.drawLine(c + QPointF(0, -7), c + QPointF(0, 4));
    // The arrowhead's tip, 4 below the centre, is also where the shaft ends; the tray line lies 4
    // lower, at 8.
    p.drawPolyline(QPolygonF({c + QPointF(-4.5, -0.5), c + QPointF(0, 4), c + QPointF(4.5, -0.5)}));
    p.drawLine(c + QPointF(-7, 8), c + QPointF(7, 8));
}

} // namespace kavelin::message
