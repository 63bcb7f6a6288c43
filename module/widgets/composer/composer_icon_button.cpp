/*
 * Draws a flat icon button from its shape, fill, hover and enabled state. The setters and hover
 * events only record state and ask for a repaint; paintEvent then takes colours from the theme
 * found for this widget, so none are cached here.
 */
#include "composer/composer_icon_button.h"

#include "theme/kavelin_theme_scope.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

using namespace kavelin::theme;

ComposerIconButton::ComposerIconButton(ComposerIcon icon, const QString &tooltip, Shape shape, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _shape(shape) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

void ComposerIconButton::setIcon(ComposerIcon icon) {
    if (_icon == icon) return;
    _icon = icon;
    update();
}

void ComposerIconButton::setFilled(bool filled) {
    if (_filled == filled) return;
    _filled = filled;
    update();
}

void ComposerIconButton::setSide(int side) {
    _side = side;
    setFixedSize(side, side);
    updateGeometry();
}

void ComposerIconButton::enterEvent(QEnterEvent *event) {
    _hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ComposerIconButton::leaveEvent(QEvent *event) {
    _hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Qt's default handling turns a double click into another press; accepting the event here stops
// that, and keeps it from reaching the parent.
void ComposerIconButton::mouseDoubleClickEvent(QMouseEvent *event) {
    if (!_doubleClickIgnored) {
        QAbstractButton::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
}

void ComposerIconButton::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    if (_shape == Shape::circle) shape.addEllipse(r);
    else shape.addRoundedRect(r, 12, 12);
    QColor foreground = theme.scheme.onSurfaceVariant;
    if (_filled) {
        if (isEnabled()) p.fillPath(shape.translated(0, 1.5), colors::withOpacity(theme.scheme.shadow, 0.25));
        p.fillPath(shape, isEnabled() ? theme.scheme.primary : colors::withOpacity(theme.scheme.primary, 0.45));
        foreground = theme.scheme.onPrimary;
    } else if (_hover && isEnabled()) {
        p.fillPath(shape, colors::withOpacity(theme.scheme.onSurface, 0.08));
    }
    // A disabled filled button already has a faded background, so only an unfilled one fades its
    // icon.
    if (!isEnabled() && !_filled) foreground = colors::withOpacity(foreground, 0.4);
    const QRectF box(QPointF(0, 0), QSizeF(_iconSize, _iconSize));
    // Centres the icon: a 44 button with a 27.5 icon shifts the box by 22 - 13.75 = 8.25.
    // Converting to QRectF first matters, as the integer QRect centre would be 21.
    composer_icons::paint(p, box.translated(QRectF(rect()).center() - box.center()), _icon, foreground);
}

} // namespace kavelin::message
