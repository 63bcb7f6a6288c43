/*
 * Measures and paints a checkable pill without the style's own button drawing. sizeHint() and
 * paintEvent() share the same paddings and icon gap, so a change to one must be carried to the
 * other or the text gets cut. The theme is read at each paint, while the measured size is kept
 * until a font or style change.
 */
#include "queue_delay/queue_delay_choice_chip.h"

#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QPainter>

namespace kavelin::relance {

namespace choice_chip {

constexpr int kPadX = 12;
constexpr int kPadY = 6;
constexpr int kIconGap = 6;

} // namespace choice_chip

QueueDelayChoiceChip::QueueDelayChoiceChip(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    setCheckable(true);
    // Inside a dialog an auto-default button would take the Enter key once focused.
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize QueueDelayChoiceChip::sizeHint() const {
    if (_hint.isValid()) return _hint;
    const QFontMetrics metrics(font());
    const int mark = icon().isNull() ? 0 : iconSize().width() + choice_chip::kIconGap;
    const int height = std::max(iconSize().height(), metrics.height()) + 2 * choice_chip::kPadY + 4;
    // With an 18 px icon and 60 px of text: 24 of padding, 24 for the icon and its gap, 60 and 4
    // give 112. paintEvent() then starts the text at 14 + 24 = 38 and leaves it 112 - 38 - 12 = 62
    // px, enough to show it whole.
    _hint = {2 * choice_chip::kPadX + mark + metrics.horizontalAdvance(text()) + 4, height};
    return _hint;
}

QSize QueueDelayChoiceChip::minimumSizeHint() const { return sizeHint(); }

void QueueDelayChoiceChip::changeEvent(QEvent *event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // An invalid size makes the next sizeHint() measure again; updateGeometry() makes the
        // parent layout ask for it.
        _hint = QSize();
        updateGeometry();
    }
}

void QueueDelayChoiceChip::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool checked = isChecked();
    const double border = checked ? 2 : 1;
    // The pen is centred on the outline, so half its width plus 1 px is kept inside the widget: 2
    // px for the checked border, 1.5 px for the thin one. Either stroke then ends 1 px from the
    // edge.
    const QRectF pill = QRectF(rect()).adjusted(border / 2 + 1, border / 2 + 1, -border / 2 - 1, -border / 2 - 1);
    QColor rest = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : look.scheme.outline;
    QColor tint = look.scheme.primary;
    tint.setAlphaF(look.isDark() ? 0.32 : 0.16);
    QColor fill = checked ? tint : Qt::transparent;
    // The hover wash is left out for a checked chip, whose stronger tint it would replace.
    if (underMouse() && isEnabled() && !checked) {
        fill = look.scheme.primary;
        fill.setAlphaF(look.isDark() ? 0.12 : 0.06);
    }
    p.setPen(QPen(checked ? look.scheme.primary : rest, border));
    p.setBrush(fill);
    p.drawRoundedRect(pill, 15, 15);
    if (hasFocus()) {
        QColor ring = look.scheme.primary;
        ring.setAlphaF(0.45);
        p.setPen(QPen(ring, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(pill.adjusted(2, 2, -2, -2), 13, 13);
    }
    int x = choice_chip::kPadX + 2;
    if (!icon().isNull()) {
        const QSize side = iconSize();
        icon().paint(&p, QRect(x, (height() - side.height()) / 2, side.width(), side.height()), Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += side.width() + choice_chip::kIconGap;
    }
    p.setFont(font());
    p.setPen(isEnabled() ? look.scheme.onSurface : look.muted());
    const QRect line(x, 0, std::max(0, width() - x - choice_chip::kPadX), height());
    // The text is elided only when the chip is made narrower than its hint.
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, line.width()));
}

} // namespace kavelin::relance
