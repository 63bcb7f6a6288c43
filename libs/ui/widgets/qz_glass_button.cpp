/*
 * Paints a text button as a translucent rounded box over a soft shadow, with colours worked out
 * from the theme again at each paint. Setters that change colours only repaint, while those that
 * change the padding or minimum size make the parent layout ask for the size again. sizeHint and
 * paintEvent take the same font, so the text measured is the text drawn.
 */
#include "widgets/qz_glass_button.h"

#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPainterPath>

namespace kavelin::widgets {

using namespace kavelin::theme;

QzGlassButton::QzGlassButton(const QString &text, QzGlassButtonTone tone, QWidget *parent)
    : QAbstractButton(parent), _tone(tone) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void QzGlassButton::setTone(QzGlassButtonTone tone) {
    _tone = tone;
    update();
}

void QzGlassButton::setBaseColor(std::optional<QColor> color) {
    _color = color;
    update();
}

void QzGlassButton::setForegroundColor(std::optional<QColor> color) {
    _foreground = color;
    update();
}

void QzGlassButton::setPadding(QMargins padding) {
    _padding = padding;
    updateGeometry();
}

void QzGlassButton::setMinimumButtonSize(QSize size) {
    _minimum = size;
    updateGeometry();
}

QzGlassButton::Colors QzGlassButton::resolvedColors() const {
    const KavelinTheme theme = kavelinThemeOf(this);
    const auto &s = theme.scheme;
    const bool enabled = isEnabled();
    const bool primary = _tone == QzGlassButtonTone::primary;
    const QColor base = _color.value_or(primary ? s.primary : s.surface);
    Colors c;
    c.foreground = _foreground.value_or(primary ? s.onPrimary : s.onSurface);
    if (primary) {
        c.border = enabled ? colors::withOpacity(s.onPrimary, 0.14) : colors::withOpacity(s.onSurface, 0.1);
    } else {
        const QColor outline = s.outline.isValid() ? s.outline : s.onSurface;
        c.border = colors::withOpacity(outline, enabled ? 0.32 : 0.2);
    }
    // The disabled fill is 0.45 of the enabled one: 0.75 × 0.45 = 0.3375.
    c.fill = colors::withOpacity(base, enabled ? 0.75 : 0.3375);
    c.shadow = colors::withOpacity(s.shadow.isValid() ? s.shadow : QColor(Qt::black), enabled ? 0.14 : 0.06);
    // A foreground set by the caller is kept when disabled; the theme's own gives way to a faint
    // onSurface for both tones.
    if (!enabled && !_foreground) c.foreground = colors::withOpacity(s.onSurface, 0.38);
    return c;
}

QSize QzGlassButton::sizeHint() const {
    QFont font = kavelinThemeOf(this).font(KavelinTextRole::labelLarge, 700);
    const QFontMetrics metrics(font);
    QSize size(metrics.horizontalAdvance(text()) + _padding.left() + _padding.right(),
               metrics.height() + _padding.top() + _padding.bottom());
    // Even an empty text leaves at least 40 by 40. An unset _minimum is (-1, -1) and so changes
    // nothing here.
    return size.expandedTo(_minimum).expandedTo(QSize(40, 40));
}

void QzGlassButton::paintEvent(QPaintEvent *) {
    const Colors c = resolvedColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on pixel centres, so its straight edges stay
    // sharp; the extra pixel at the bottom leaves room for the shadow, shifted down by 1.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    // Shadow: offset (0, 1), blur 2, approximated by two soft layers under the box.
    p.setPen(Qt::NoPen);
    // The second, fainter layer reaches half a pixel further on each side, so the edge fades out.
    for (int i = 0; i < 2; ++i) {
        QColor shadow = c.shadow;
        shadow.setAlphaF(shadow.alphaF() * (i == 0 ? 0.6f : 0.4f));
        p.setBrush(shadow);
        p.drawRoundedRect(box.translated(0, 1).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5 + 0.5), radius, radius);
    }
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    p.fillPath(shape, c.fill);
    if (isEnabled()) {
        // The order decides: a focused button under the mouse gets 0.12, not 0.08.
        const double overlay = isDown() ? 0.12 : (hasFocus() ? 0.12 : (underMouse() ? 0.08 : 0.0));
        if (overlay > 0) p.fillPath(shape, colors::withOpacity(c.foreground, overlay));
    }
    p.setPen(QPen(c.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.setPen(c.foreground);
    p.setFont(kavelinThemeOf(this).font(KavelinTextRole::labelLarge, 700));
    p.drawText(rect().marginsRemoved(QMargins(_padding.left(), 0, _padding.right(), 0)), Qt::AlignCenter, text());
}

} // namespace kavelin::widgets
