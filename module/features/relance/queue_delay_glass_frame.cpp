/*
 * Paints a rounded glass panel in the colours of the widget's theme, from the shadow rings up to
 * the translucent fill and outline, and leaves the painter's state as it found it.
 */
#include "features/relance/queue_delay_glass_frame.h"

#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QWidget>

namespace kavelin::relance {

void paintQueueDelayGlassFrame(QPainter &p, const QWidget *widget, int radius) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(widget);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The widest shadow pen is 6 wide and reaches 3 beyond the path, so this inset keeps it inside
    // the widget.
    const QRectF box = QRectF(widget->rect()).adjusted(3, 3, -3, -3);
    for (int i = 3; i >= 1; --i) {
        QColor shade = look.scheme.shadow.isValid() ? look.scheme.shadow : QColor(Qt::black);
        shade.setAlphaF(0.05 * i);
        p.setPen(QPen(shade, i * 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, radius, radius);
    }
    QColor surface = look.scheme.surface;
    surface.setAlphaF(0.94);
    QColor outline = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : look.scheme.outline;
    outline.setAlphaF(0.6);
    p.setPen(QPen(outline, 1));
    p.setBrush(surface);
    p.drawRoundedRect(box, radius, radius);
    p.restore();
}

void applyQueueDelayLookPalette(QWidget *widget) { widget->setPalette(theme::kavelinThemeOf(widget).palette()); }

} // namespace kavelin::relance
