/*
 * Draws the dialog's line icons as vector strokes and turns them into cached QIcons.
 * paintQueueDelayFormIcon fits a square into the given box, sets one round-capped pen and strokes
 * the shape of the chosen kind in fractions of that square, so a shape keeps its proportions at
 * any size. queueDelayFormIcon calls it on a transparent pixmap and keeps the result in a static
 * table keyed by kind, colour and size. The painter's own state is saved and restored around each
 * drawing.
 */
#include "queue_delay/queue_delay_form_icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kavelin::relance {

void paintQueueDelayFormIcon(QPainter &p, QueueDelayFormIcon icon, const QRectF &box, const QColor &color) {
    using I = QueueDelayFormIcon;
    // The pen, brush and antialiasing hint set below would otherwise leak into the caller's later
    // drawing. Each case leaves the switch by break, so the restore at the end is reached.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The largest centred square is used, so a wide box does not stretch the icon: a 30 by 18 box
    // at x 0 gives s = 18 and a left edge at 6.
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke is a twelfth of the side, 1.5 at 18 px, and stays at 1.2 for sides under 14.4 so
    // that small icons do not fade.
    QPen pen(color, std::max(1.2, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Both helpers map fractions of the square to painter coordinates, with y growing downwards:
    // at(0.5, 0.2) is the middle, near the top.
    const auto at = [&b, s](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    const auto rect = [&b, s](double x, double y, double w, double h) { return QRectF(b.left() + x * s, b.top() + y * s, w * s, h * s); };
    switch (icon) {
    case I::pending: // an hourglass
        p.drawLine(at(0.25, 0.15), at(0.75, 0.15));
        p.drawLine(at(0.25, 0.85), at(0.75, 0.85));
        p.drawPolyline(QPolygonF{at(0.3, 0.15), at(0.7, 0.85)});
        p.drawPolyline(QPolygonF{at(0.7, 0.15), at(0.3, 0.85)});
        break;
    case I::globe:
        p.drawEllipse(rect(0.12, 0.12, 0.76, 0.76));
        p.drawEllipse(rect(0.34, 0.12, 0.32, 0.76));
        p.drawLine(at(0.12, 0.5), at(0.88, 0.5));
        break;
    case I::phone:
        p.drawRoundedRect(rect(0.3, 0.1, 0.4, 0.8), s * 0.08, s * 0.08);
        p.drawLine(at(0.45, 0.78), at(0.55, 0.78));
        break;
    case I::calendar:
        p.drawRoundedRect(rect(0.15, 0.22, 0.7, 0.63), s * 0.06, s * 0.06);
        p.drawLine(at(0.15, 0.4), at(0.85, 0.4));
        p.drawLine(at(0.35, 0.12), at(0.35, 0.28));
        p.drawLine(at(0.65, 0.12), at(0.65, 0.28));
        break;
    case I::person:
        p.drawEllipse(rect(0.36, 0.14, 0.28, 0.28));
        // Angles are in sixteenths of a degree. Only the upper half of the ellipse is drawn, from
        // y 0.8 up to 0.5, so the shoulders stay inside the square although the rectangle reaches
        // 1.1.
        p.drawArc(rect(0.2, 0.5, 0.6, 0.6), 0, 180 * 16);
        break;
    case I::search:
        p.drawEllipse(rect(0.16, 0.16, 0.48, 0.48));
        // The handle starts on the lens's rim: centre 0.4 plus 0.24 times cos 45° is about 0.57.
        p.drawLine(at(0.57, 0.57), at(0.84, 0.84));
        break;
    case I::close:
        p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
        break;
    case I::refresh: {
        // The arc runs counter-clockwise from 40° to 320°, leaving an 80° gap on the right. The
        // arrowhead's corner at (0.76, 0.3) sits by the arc's start, so the two must move
        // together.
        p.drawArc(rect(0.18, 0.18, 0.64, 0.64), 40 * 16, 280 * 16);
        p.drawPolyline(QPolygonF{at(0.72, 0.12), at(0.76, 0.3), at(0.58, 0.32)});
        break;
    }
    case I::copy:
        p.drawRoundedRect(rect(0.32, 0.3, 0.48, 0.55), s * 0.05, s * 0.05);
        // Only the left and top edges of the back sheet are stroked, as the front sheet hides the
        // rest.
        p.drawPolyline(QPolygonF{at(0.2, 0.7), at(0.2, 0.15), at(0.62, 0.15)});
        break;
    case I::chevronLeft: p.drawPolyline(QPolygonF{at(0.6, 0.25), at(0.35, 0.5), at(0.6, 0.75)}); break;
    case I::chevronRight: p.drawPolyline(QPolygonF{at(0.4, 0.25), at(0.65, 0.5), at(0.4, 0.75)}); break;
    case I::arrowUp:
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawPolyline(QPolygonF{at(0.28, 0.42), at(0.5, 0.2), at(0.72, 0.42)});
        break;
    case I::arrowDown:
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawPolyline(QPolygonF{at(0.28, 0.58), at(0.5, 0.8), at(0.72, 0.58)});
        break;
    case I::clock:
        p.drawEllipse(rect(0.14, 0.14, 0.72, 0.72));
        p.drawPolyline(QPolygonF{at(0.5, 0.3), at(0.5, 0.5), at(0.65, 0.6)});
        break;
    case I::speech: {
        QPainterPath path;
        path.addRoundedRect(rect(0.14, 0.18, 0.72, 0.5), s * 0.1, s * 0.1);
        p.drawPath(path);
        // The tail begins and ends on the bubble's lower edge, 0.18 + 0.5 = 0.68.
        p.drawPolyline(QPolygonF{at(0.32, 0.68), at(0.28, 0.86), at(0.48, 0.68)});
        break;
    }
    case I::assignment:
        p.drawRoundedRect(rect(0.2, 0.16, 0.6, 0.7), s * 0.05, s * 0.05);
        p.drawPolyline(QPolygonF{at(0.34, 0.52), at(0.45, 0.63), at(0.66, 0.4)});
        break;
    case I::enlarge:
        p.drawPolyline(QPolygonF{at(0.2, 0.42), at(0.2, 0.2), at(0.42, 0.2)});
        p.drawPolyline(QPolygonF{at(0.58, 0.8), at(0.8, 0.8), at(0.8, 0.58)});
        break;
    case I::shrink:
        // Same end points as enlarge, with the corner moved from 0.2 to 0.42 so that the brackets
        // point inwards.
        p.drawPolyline(QPolygonF{at(0.2, 0.42), at(0.42, 0.42), at(0.42, 0.2)});
        p.drawPolyline(QPolygonF{at(0.58, 0.8), at(0.58, 0.58), at(0.8, 0.58)});
        break;
    case I::storefront:
        p.drawRect(rect(0.2, 0.45, 0.6, 0.4));
        p.drawPolyline(QPolygonF{at(0.14, 0.45), at(0.22, 0.18), at(0.78, 0.18), at(0.86, 0.45), at(0.14, 0.45)});
        break;
    case I::percent:
        p.drawLine(at(0.25, 0.78), at(0.75, 0.22));
        p.drawEllipse(rect(0.18, 0.18, 0.18, 0.18));
        p.drawEllipse(rect(0.64, 0.64, 0.18, 0.18));
        break;
    case I::payments:
        p.drawRoundedRect(rect(0.12, 0.28, 0.76, 0.44), s * 0.05, s * 0.05);
        p.drawEllipse(rect(0.42, 0.42, 0.16, 0.16));
        break;
    case I::forum:
        p.drawRoundedRect(rect(0.1, 0.16, 0.52, 0.38), s * 0.08, s * 0.08);
        p.drawRoundedRect(rect(0.38, 0.44, 0.52, 0.38), s * 0.08, s * 0.08);
        break;
    case I::sparkle: {
        QPainterPath star;
        star.moveTo(at(0.5, 0.12));
        star.quadTo(at(0.55, 0.45), at(0.88, 0.5));
        star.quadTo(at(0.55, 0.55), at(0.5, 0.88));
        star.quadTo(at(0.45, 0.55), at(0.12, 0.5));
        star.quadTo(at(0.45, 0.45), at(0.5, 0.12));
        // The one filled shape; the brush goes back to the caller's at the restore.
        p.setBrush(color);
        p.drawPath(star);
        break;
    }
    case I::subject:
        for (double y : {0.28, 0.44, 0.6}) p.drawLine(at(0.18, y), at(0.82, y));
        p.drawLine(at(0.18, 0.76), at(0.56, 0.76));
        break;
    case I::list:
        for (double y : {0.3, 0.5, 0.7}) {
            // The round cap turns the point into a dot as wide as the pen.
            p.drawPoint(at(0.2, y));
            p.drawLine(at(0.34, y), at(0.82, y));
        }
        break;
    case I::expandMore: p.drawPolyline(QPolygonF{at(0.28, 0.4), at(0.5, 0.62), at(0.72, 0.4)}); break;
    case I::inventory: // a box with its lid
        p.drawRect(rect(0.14, 0.18, 0.72, 0.18));
        // Open at the top, because the lid's lower edge at 0.36 closes it.
        p.drawPolyline(QPolygonF{at(0.2, 0.36), at(0.2, 0.84), at(0.8, 0.84), at(0.8, 0.36)});
        p.drawLine(at(0.4, 0.52), at(0.6, 0.52));
        break;
    case I::splitScreen:
        p.drawRoundedRect(rect(0.14, 0.16, 0.72, 0.68), s * 0.06, s * 0.06);
        p.drawLine(at(0.5, 0.16), at(0.5, 0.84));
        break;
    case I::weekView:
        p.drawRoundedRect(rect(0.12, 0.2, 0.76, 0.6), s * 0.06, s * 0.06);
        // The three lines cut the width from 0.12 to 0.88 into four columns of 0.19.
        for (double x : {0.31, 0.5, 0.69}) p.drawLine(at(x, 0.2), at(x, 0.8));
        break;
    case I::flag:
        p.drawLine(at(0.24, 0.12), at(0.24, 0.88));
        p.drawPolyline(QPolygonF{at(0.24, 0.16), at(0.78, 0.16), at(0.64, 0.34), at(0.78, 0.52), at(0.24, 0.52)});
        break;
    case I::update:
        p.drawArc(rect(0.16, 0.16, 0.68, 0.68), 100 * 16, 300 * 16);
        p.drawPolyline(QPolygonF{at(0.5, 0.5), at(0.5, 0.32)});
        p.drawPolyline(QPolygonF{at(0.5, 0.5), at(0.64, 0.6)});
        break;
    }
    p.restore();
}

QIcon queueDelayFormIcon(QueueDelayFormIcon icon, const QColor &color, int size) {
    // A dialog draws some forty of them, most alike: each kind, colour and size is drawn once.
    // Only the UI thread makes icons.
    static QHash<QString, QIcon> drawn;
    // The slashes keep the numbers apart, and rgba includes alpha, so two opacities of one colour
    // get separate entries. Kind 1 in opaque black at 18 px gives 1/ff000000/18.
    const QString key = QString::number(int(icon)) + QLatin1Char('/') + QString::number(color.rgba(), 16) + QLatin1Char('/') +
                        QString::number(size);
    if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
    const qreal ratio = 2.0; // sharp on high-density screens too
    QPixmap pixmap(QSize(size, size) * ratio);
    // At 18 px the pixmap holds 36 by 36 device pixels, yet the painter still works in 18 logical
    // units, which is why the box below uses plain size.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintQueueDelayFormIcon(painter, icon, QRectF(0, 0, size, size), color);
    // Painting has to finish before the icon shares the pixmap.
    painter.end();
    // Clearing comes before the insert, so the iterator dereferenced below stays valid. Icons
    // handed out earlier are implicitly shared copies and survive it.
    if (drawn.size() > 512) drawn.clear(); // looks and colours are few; never grows without bound
    return *drawn.insert(key, QIcon(pixmap));
}

} // namespace kavelin::relance
