/*
 * Draws a rounded pill holding an icon and a one-line label, and measures itself for the layouts.
 * The width is measured from the font once and kept until a font, style, palette or parent change
 * discards it. Measuring and painting share the same padding constants and font helper, so a
 * change to one must be matched in the other.
 */
#include "queue_delay/queue_delay_reference_chip.h"

#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::relance {

namespace reference_chip {

constexpr int kPadX = 10;
constexpr int kPadY = 5;
constexpr int kIconGap = 6;

QFont chipFont(const QWidget *widget) { return theme::kavelinThemeOf(widget).font(theme::KavelinTextRole::labelMedium, QFont::DemiBold); }

} // namespace reference_chip

bool queueDelayIsWhatsAppLabel(const QString &label) { return label.trimmed().toLower() == QStringLiteral("whatsapp"); }

void paintQueueDelayWhatsAppMark(QPainter &painter, const QRectF &box) {
    // Saving and restoring leaves the caller's pen, brush and render hints untouched, which
    // paintEvent relies on when it goes on to draw the label.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(0x25, 0xD3, 0x66));
    painter.drawEllipse(box);
    // A handset, drawn in a square of 62 % of the disc.
    const double side = box.width() * 0.62;
    // The square is centred on the disc: for an 18 px box, side is 11.16 and the margin around it
    // 3.42.
    const QRectF glyph(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    QPen pen(Qt::white, side * 0.22);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // starts at 135° and sweeps 180° to 315°. The inset of 0.12 side exceeds half the pen width,
    // 0.11 side, so the stroke stays inside the square.
    painter.drawArc(glyph.adjusted(side * 0.12, side * 0.12, -side * 0.12, -side * 0.12), 135 * 16, 180 * 16);
    painter.restore();
}

QueueDelayReferenceChip::QueueDelayReferenceChip(QueueDelayChipIcon icon, QString label, QWidget *parent)
    : QWidget(parent), _icon(std::move(icon)), _label(std::move(label)) {
    // Maximum makes sizeHint the upper limit in width but lets a layout shrink the chip, down to
    // minimumSizeHint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setToolTip(QString());
    setAccessibleName(_label);
}

QSize QueueDelayReferenceChip::sizeHint() const {
    if (_hint.isValid()) return _hint;
    const QFontMetrics metrics(reference_chip::chipFont(this));
    const int height = std::max(kMarkSize, metrics.height()) + reference_chip::kPadY * 2;
    // The fixed part is 10 * 2 + 18 + 6 + 1 = 45 px, so a label 60 px wide gives 105. The height
    // is at least 18 + 5 * 2 = 28.
    _hint = {reference_chip::kPadX * 2 + kMarkSize + reference_chip::kIconGap + metrics.horizontalAdvance(_label) + 1, height};
    return _hint;
}

void QueueDelayReferenceChip::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ParentChange: // another look above it
        // A default QSize is invalid, which makes the next sizeHint measure again. updateGeometry
        // is what gets the layout to ask for it.
        _hint = QSize();
        updateGeometry();
        break;
    default: break;
    }
}

QSize QueueDelayReferenceChip::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // Leaves 24 px for the shortened label: 20 + 18 + 6 + 24 = 68 px in all.
    return {reference_chip::kPadX * 2 + kMarkSize + reference_chip::kIconGap + 24, hint.height()};
}

void QueueDelayReferenceChip::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel on each side keeps the 1 px outline within the widget instead of being cut at
    // its edge.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(theme::colors::withOpacity(look.scheme.outlineVariant, 0.8), 1));
    painter.setBrush(look.scheme.surfaceContainerHigh);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

    const QRectF iconBox(reference_chip::kPadX, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
    // A WhatsApp label takes precedence over the icon passed in. An empty icon function is
    // skipped, though its space stays reserved.
    if (showsWhatsAppMark()) paintQueueDelayWhatsAppMark(painter, iconBox);
    else if (_icon) _icon(painter, iconBox.adjusted(1, 1, -1, -1), look.scheme.primary);

    const QFont font = reference_chip::chipFont(this);
    painter.setFont(font);
    painter.setPen(look.scheme.onSurface);
    const int left = reference_chip::kPadX + kMarkSize + reference_chip::kIconGap;
    // The label starts at 10 + 18 + 6 = 34, so a 68 px chip leaves 24 px for it. The floor of 0
    // avoids a negative width in a very narrow widget.
    const QRect text(left, 0, std::max(0, width() - left - reference_chip::kPadX), height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(_label, Qt::ElideRight, text.width()));
}

} // namespace kavelin::relance
