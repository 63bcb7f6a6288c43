/*
 * Covers a page with a large view of the files waiting to be sent and keeps track of which one is
 * selected. A new config and a selection by card or arrow both end in rebuild, which refreshes
 * texts, icons and strip from _config and then has placePreview size and fill the preview.
 * Removing and clearing leave the list alone here: they call the owner's callbacks, and the view
 * follows when setConfig brings a new list. Event filters keep the overlay as large as its parent
 * and the preview centred in its slot.
 */
#include "composer/pending_attachments_overlay.h"

#include "composer/composer_icons.h"
#include "composer/pending_attachments_tray.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::theme;

namespace attachments_overlay {

// A 16 px progress ring turning while the attachments are being sent.
class SendingRing final : public QWidget {
public:
    explicit SendingRing(QWidget *parent) : QWidget(parent) {
        setFixedSize(16, 16);
        _turn = new QTimer(this);
        _turn->setInterval(50);
        connect(_turn, &QTimer::timeout, this, [this]() {
            // 30 degrees every 50 ms makes a full turn in 600 ms; the modulo keeps the angle
            // within 0 to 359.
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { _turn->start(); }
    void hideEvent(QHideEvent *) override { _turn->stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kavelinThemeOf(this).scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
        // makes the 270 degree arc turn clockwise. The 1.5 px inset keeps the 2 px stroke inside
        // the widget.
        p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -_angle * 16, 270 * 16);
    }

private:
    QTimer *_turn = nullptr;
    int _angle = 0;
};

} // namespace attachments_overlay

// Heights of 800, 400 and 300 give 462, 180 (62 raised to the floor) and 270 (the 0.9 share). The
// 180 inside the ceiling matters for small heights: 150 stays 150 instead of dropping to 135.
double pendingOverlayPreviewMaxHeight(double height) {
    const double ceiling = std::max(0.9 * height, 180.0);
    if (height > 338) return std::clamp(height - 338, 180.0, ceiling);
    return std::min(height, ceiling);
}

// A slot of 600 gives 576, one of 230 gives 220, and one of 200 stays 200, since the result never
// exceeds the slot.
double pendingOverlayPreviewWidth(double width) { return std::min(width, std::max(width - 24, 220.0)); }

PendingAttachmentsOverlay::PendingAttachmentsOverlay(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_attachments_overlay"));
    setAttribute(Qt::WA_NoMousePropagation);
    // It covers the whole page, whatever its size.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *headerRow = new QWidget(this);
    auto *row = new QHBoxLayout(headerRow);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    _header = new QLabel(headerRow);
    _header->setObjectName(QStringLiteral("chat_attachments_overlay_header"));
    row->addWidget(_header);
    row->addStretch(1);
    _ring = new attachments_overlay::SendingRing(headerRow);
    row->addWidget(_ring);
    row->addSpacing(8);
    _clear = new QToolButton(headerRow);
    _clear->setObjectName(QStringLiteral("chat_attachments_overlay_clear"));
    _clear->setToolTip(QStringLiteral("Vider la selection"));
    _clear->setAccessibleName(QStringLiteral("Vider la selection"));
    _clear->setAutoRaise(true);
    _clear->setFixedSize(36, 36);
    _clear->setIconSize(QSize(20, 20));
    connect(_clear, &QToolButton::clicked, this, [this]() {
        if (_config.onClear) _config.onClear();
    });
    row->addWidget(_clear);
    column->addWidget(headerRow);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("chat_attachments_overlay_status"));
    _status->setContentsMargins(16, 0, 0, 6);
    column->addWidget(_status);

    _previewSlot = new QWidget(this);
    _previewSlot->installEventFilter(this);
    _preview = new AttachmentPreview(_previewSlot);
    column->addWidget(_previewSlot, 1);

    column->addSpacing(12);
    auto *stripRow = new QWidget(this);
    auto *stripLayout = new QHBoxLayout(stripRow);
    stripLayout->setContentsMargins(12, 0, 12, 0);
    _strip = new AttachmentCardStrip(140, 10, stripRow);
    stripLayout->addWidget(_strip);
    column->addWidget(stripRow);
    connect(_strip, &AttachmentCardStrip::cardTapped, this, &PendingAttachmentsOverlay::select);
    connect(_strip, &AttachmentCardStrip::removeTapped, this, [this](const QString &id) {
        // A removal is passed on only while nothing is being sent; rebuild also disables the
        // cards' remove buttons then.
        if (!_config.sending && _config.onRemove) _config.onRemove(id);
    });

    _bottom = new QWidget(this);
    _bottomLayout = new QVBoxLayout(_bottom);
    _bottomLayout->setContentsMargins(8, 6, 8, 8);
    _bottomLayout->setSpacing(0);
    column->addWidget(_bottom);
    rebuild();
}

// A child that is replaced is deleted later, one passed again is kept. Adding a widget already in
// the layout moves it to the end, so adding the notice first and the composer second keeps the
// notice on top even when only the notice is new.
void PendingAttachmentsOverlay::setBottom(QWidget *notice, QWidget *composer) {
    if (_notice && _notice != notice) _notice->deleteLater();
    if (_composer && _composer != composer) _composer->deleteLater();
    _notice = notice;
    _composer = composer;
    if (notice) _bottomLayout->addWidget(notice);
    if (composer) _bottomLayout->addWidget(composer);
}

void PendingAttachmentsOverlay::setConfig(PendingAttachmentsOverlayConfig config) {
    _config = std::move(config);
    const int count = int(_config.attachments.size());
    // The index is kept, not the file: with B selected in A, B, C, removing A leaves index 1,
    // which is now C. Index 2 in a list cut to two files becomes 1, and an empty list gives 0.
    if (_selected >= count) _selected = std::max(0, count - 1);
    rebuild();
}

void PendingAttachmentsOverlay::select(int index) {
    const int count = int(_config.attachments.size());
    _selected = count == 0 ? 0 : std::clamp(index, 0, count - 1);
    rebuild();
}

// select clamps the index, so a step past either end stays on that end and does not wrap.
void PendingAttachmentsOverlay::step(int delta) { select(_selected + delta); }

bool PendingAttachmentsOverlay::ringShown() const { return _config.sending; }

void PendingAttachmentsOverlay::rebuild() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const int count = int(_config.attachments.size());
    QFont headerFont = theme.font(KavelinTextRole::titleMedium, QFont::Bold);
    headerFont.setPixelSize(16);
    _header->setFont(headerFont);
    _header->setText(pendingAttachmentsHeaderText(count));
    QPalette palette = _header->palette();
    palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
    _header->setPalette(palette);
    _ring->setVisible(_config.sending);
    // 40 x 40 device pixels at ratio 2 are painted as 20 x 20 logical ones, which keeps the cross
    // sharp on dense screens. It is redrawn on each rebuild to take the current theme's colour.
    QPixmap cross(QSize(20, 20) * 2);
    cross.setDevicePixelRatio(2);
    cross.fill(Qt::transparent);
    {
        QPainter p(&cross);
        p.setRenderHint(QPainter::Antialiasing);
        composer_icons::paint(p, QRectF(0, 0, 20, 20), ComposerIcon::close, theme.scheme.onSurface);
    }
    _clear->setIcon(QIcon(cross));
    _status->setVisible(_config.statusText.has_value());
    if (_config.statusText) {
        _status->setText(*_config.statusText);
        _status->setFont(theme.font(KavelinTextRole::bodyMedium, QFont::Medium));
        QPalette muted = _status->palette();
        muted.setColor(QPalette::WindowText, theme.muted());
        _status->setPalette(muted);
    }
    _strip->cards()->setAttachments(_config.attachments,
                                    count ? std::optional<QString>(_config.attachments[_selected].id()) : std::nullopt,
                                    !_config.sending);
    _preview->setVisible(count > 0);
    placePreview();
    update();
}

void PendingAttachmentsOverlay::resizeEvent(QResizeEvent *) { placePreview(); }

bool PendingAttachmentsOverlay::eventFilter(QObject *watched, QEvent *event) {
    // The slot has no layout, so its resizes have to recentre the preview through this filter.
    if (watched == _previewSlot && event->type() == QEvent::Resize) placePreview();
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void PendingAttachmentsOverlay::placePreview() {
    // The preview in the slot left between the header and the strip, centred.
    const int count = int(_config.attachments.size());
    if (count == 0) return;
    std::function<void()> previous;
    std::function<void()> next;
    if (count >= 2) {
        previous = [this]() { step(-1); };
        next = [this]() { step(1); };
    }
    const double available = height();
    // The height limit comes from the whole overlay, the width from the slot alone: a 600 px slot
    // gives a 576 px preview placed at x 12.
    const double maxHeight = pendingOverlayPreviewMaxHeight(available);
    const double width = pendingOverlayPreviewWidth(_previewSlot->width());
    _preview->setAttachment(_config.attachments[_selected], previous, next, maxHeight, width);
    const QSize hint = _preview->sizeHint();
    const int w = int(std::min<double>(width, _previewSlot->width()));
    const int h = std::min(hint.height(), _previewSlot->height());
    _preview->setGeometry((_previewSlot->width() - w) / 2, (_previewSlot->height() - h) / 2, w, h);
}

void PendingAttachmentsOverlay::paintEvent(QPaintEvent *) {
    if (_config.attachments.isEmpty()) return;
    // The page shows faintly through; its header and messages take no input meanwhile.
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.fillRect(rect(), colors::withOpacity(theme.scheme.surface, 0.94));
}

// Accepting stops a press, release or wheel turn that no child handled from reaching the page
// behind.
void PendingAttachmentsOverlay::mousePressEvent(QMouseEvent *event) { event->accept(); }
void PendingAttachmentsOverlay::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void PendingAttachmentsOverlay::wheelEvent(QWheelEvent *event) { event->accept(); }

} // namespace kavelin::message
