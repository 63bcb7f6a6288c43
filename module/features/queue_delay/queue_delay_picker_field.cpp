/*
 * Paints a push button as a form field: box first, then the mark at the right edge, then the text
 * in the space that remains. Clicks, focus and the enabled state still come from QPushButton.
 */
#include "queue_delay/queue_delay_picker_field.h"

#include "theme/kavelin_theme_scope.h"

#include <QPainter>

namespace kavelin::relance {

namespace picker_field {

constexpr int kPadX = 12;
constexpr int kMark = 16;
constexpr int kHeight = 42; // the drop-downs' own

} // namespace picker_field

QueueDelayPickerField::QueueDelayPickerField(QIcon mark, QWidget *parent) : QPushButton(parent), _mark(std::move(mark)) {
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then open the picker.
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize QueueDelayPickerField::sizeHint() const { return {220, picker_field::kHeight}; }
QSize QueueDelayPickerField::minimumSizeHint() const { return {120, picker_field::kHeight}; }

void QueueDelayPickerField::paintEvent(QPaintEvent *) {
    namespace f = picker_field;
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = look.scheme.surfaceContainerHigh.isValid() ? look.scheme.surfaceContainerHigh : look.scheme.surface;
    if (underMouse() && isEnabled()) fill = fill.lighter(look.isDark() ? 115 : 103);
    const QColor outline = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : look.scheme.outline;
    p.setPen(hasFocus() ? QPen(look.scheme.primary, look.fieldFocusBorderWidth + 0.2) : QPen(outline, 1));
    p.setBrush(fill);
    // The half-pixel inset centres a one-pixel outline on whole pixels, so it stays sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look.fieldRadius, look.fieldRadius);
    const int markLeft = width() - f::kPadX - f::kMark;
    _mark.paint(&p, QRect(markLeft, (height() - f::kMark) / 2, f::kMark, f::kMark), Qt::AlignCenter,
                isEnabled() ? QIcon::Normal : QIcon::Disabled);
    p.setFont(font());
    p.setPen(isEnabled() ? look.scheme.onSurface : look.muted());
    // At the hinted width of 220 the mark starts at 192 and the text gets 172 pixels. The floor of
    // 0 keeps a very narrow field from giving a negative width.
    const QRect line(f::kPadX, 0, std::max(0, markLeft - 8 - f::kPadX), height());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, line.width()));
}

} // namespace kavelin::relance
