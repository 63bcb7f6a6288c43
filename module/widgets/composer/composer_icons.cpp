/*
 * Draws the composer's icons as vector strokes and fills, with no image files. Each icon is laid
 * out in fractions of the given box, which at() turns into painter coordinates, while linePen()
 * scales the stroke to match. Radii follow the box width alone, so the box should be square to
 * keep the proportions.
 */
#include "composer/composer_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

namespace composer_icons {

namespace {

// A 27.5 box gets a stroke of about 2.1; below a width of 18.2 the minimum of 1.4 takes over so
// small icons stay visible.
QPen linePen(const QRectF &box, const QColor &color) {
    QPen pen(color, qMax(1.4, box.width() / 13.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Fractions run from the top left corner: in a box starting at 8.25 and 27.5 wide, x = 0.5 gives
// 22.
QPointF at(const QRectF &box, double x, double y) { return {box.left() + box.width() * x, box.top() + box.height() * y}; }

} // namespace

void paint(QPainter &p, const QRectF &box, ComposerIcon icon, const QColor &color) {
    // Cases change the pen and brush freely, so each must break out to the restore at the end
    // rather than return, or the caller's painter would keep those changes.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(linePen(box, color));
    p.setBrush(Qt::NoBrush);
    const double w = box.width();
    // Every case starts with a line pen and no fill; those that need solid shapes switch this
    // themselves. A value without a case draws nothing.
    switch (icon) {
    case ComposerIcon::plus:
        p.drawLine(at(box, 0.5, 0.22), at(box, 0.5, 0.78));
        p.drawLine(at(box, 0.22, 0.5), at(box, 0.78, 0.5));
        break;
    case ComposerIcon::emoji: {
        const QRectF face = box.adjusted(w * 0.16, w * 0.16, -w * 0.16, -w * 0.16);
        p.drawEllipse(face);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(at(box, 0.39, 0.42), w * 0.045, w * 0.045);
        p.drawEllipse(at(box, 0.61, 0.42), w * 0.045, w * 0.045);
        // The eyes were filled without an outline, so the line pen has to come back before the
        // mouth.
        p.setPen(linePen(box, color));
        p.setBrush(Qt::NoBrush);
        // drawArc counts sixteenths of a degree, anticlockwise from three o'clock: from 200
        // degrees over 140 it passes the bottom at 270 and ends at 340, which makes a smile.
        p.drawArc(QRectF(at(box, 0.34, 0.42), at(box, 0.66, 0.68)), 200 * 16, 140 * 16);
        break;
    }
    case ComposerIcon::send: {
        QPainterPath path;
        path.moveTo(at(box, 0.2, 0.22));
        path.lineTo(at(box, 0.82, 0.5));
        path.lineTo(at(box, 0.2, 0.78));
        path.lineTo(at(box, 0.3, 0.5));
        path.closeSubpath();
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case ComposerIcon::mic:
        p.drawRoundedRect(QRectF(at(box, 0.38, 0.18), at(box, 0.62, 0.58)), w * 0.12, w * 0.12);
        // The same lower arc as the emoji's mouth, here forming the cradle under the capsule; its
        // lowest point, 0.68, is where the stem begins.
        p.drawArc(QRectF(at(box, 0.28, 0.3), at(box, 0.72, 0.68)), 200 * 16, 140 * 16);
        p.drawLine(at(box, 0.5, 0.68), at(box, 0.5, 0.8));
        p.drawLine(at(box, 0.4, 0.8), at(box, 0.6, 0.8));
        break;
    case ComposerIcon::paste:
        p.drawRoundedRect(QRectF(at(box, 0.26, 0.24), at(box, 0.74, 0.82)), w * 0.06, w * 0.06);
        p.drawRoundedRect(QRectF(at(box, 0.38, 0.16), at(box, 0.62, 0.3)), w * 0.04, w * 0.04);
        p.drawLine(at(box, 0.36, 0.5), at(box, 0.64, 0.5));
        p.drawLine(at(box, 0.36, 0.64), at(box, 0.56, 0.64));
        break;
    case ComposerIcon::doubleDown:
        p.drawPolyline(QList<QPointF>{at(box, 0.3, 0.28), at(box, 0.5, 0.46), at(box, 0.7, 0.28)});
        p.drawPolyline(QList<QPointF>{at(box, 0.3, 0.52), at(box, 0.5, 0.7), at(box, 0.7, 0.52)});
        break;
    case ComposerIcon::chevronDown:
        p.drawPolyline(QList<QPointF>{at(box, 0.3, 0.4), at(box, 0.5, 0.6), at(box, 0.7, 0.4)});
        break;
    case ComposerIcon::dots:
        p.setBrush(color);
        // Without a pen the dots keep their exact radius instead of growing by half a stroke.
        p.setPen(Qt::NoPen);
        for (double x : {0.3, 0.5, 0.7}) p.drawEllipse(at(box, x, 0.5), w * 0.055, w * 0.055);
        break;
    case ComposerIcon::apps:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        for (double x : {0.3, 0.5, 0.7})
            for (double y : {0.3, 0.5, 0.7}) p.drawEllipse(at(box, x, y), w * 0.05, w * 0.05);
        break;
    case ComposerIcon::image:
    case ComposerIcon::gallery:
        p.drawRoundedRect(QRectF(at(box, 0.2, 0.24), at(box, 0.8, 0.76)), w * 0.06, w * 0.06);
        p.drawPolyline(QList<QPointF>{at(box, 0.26, 0.7), at(box, 0.44, 0.5), at(box, 0.58, 0.62), at(box, 0.66, 0.54),
                                      at(box, 0.76, 0.66)});
        p.drawEllipse(at(box, 0.62, 0.38), w * 0.05, w * 0.05);
        // The gallery is the image icon plus an open corner above and to the right, suggesting a
        // second picture behind.
        if (icon == ComposerIcon::gallery) p.drawPolyline(QList<QPointF>{at(box, 0.28, 0.16), at(box, 0.88, 0.16), at(box, 0.88, 0.64)});
        break;
    case ComposerIcon::file: {
        QPainterPath path;
        path.moveTo(at(box, 0.3, 0.16));
        path.lineTo(at(box, 0.58, 0.16));
        path.lineTo(at(box, 0.72, 0.3));
        path.lineTo(at(box, 0.72, 0.84));
        path.lineTo(at(box, 0.3, 0.84));
        path.closeSubpath();
        p.drawPath(path);
        // Folds the corner: it joins both ends of the slanted edge, (0.58, 0.16) and (0.72, 0.3),
        // through the inner point.
        p.drawPolyline(QList<QPointF>{at(box, 0.58, 0.16), at(box, 0.58, 0.3), at(box, 0.72, 0.3)});
        break;
    }
    case ComposerIcon::shortcut:
        p.drawLine(at(box, 0.6, 0.2), at(box, 0.4, 0.8));
        p.drawPolyline(QList<QPointF>{at(box, 0.68, 0.5), at(box, 0.82, 0.5)});
        break;
    case ComposerIcon::tree:
        p.drawRect(QRectF(at(box, 0.4, 0.16), at(box, 0.6, 0.32)));
        p.drawRect(QRectF(at(box, 0.16, 0.66), at(box, 0.36, 0.82)));
        p.drawRect(QRectF(at(box, 0.64, 0.66), at(box, 0.84, 0.82)));
        p.drawPolyline(QList<QPointF>{at(box, 0.5, 0.32), at(box, 0.5, 0.5), at(box, 0.26, 0.5), at(box, 0.26, 0.66)});
        // Starts at the fork where the first branch turned, so the trunk is drawn once. Each
        // branch ends at the middle of its box, here 0.74 between 0.64 and 0.84.
        p.drawPolyline(QList<QPointF>{at(box, 0.5, 0.5), at(box, 0.74, 0.5), at(box, 0.74, 0.66)});
        break;
    case ComposerIcon::paperclip: {
        QPainterPath path;
        path.moveTo(at(box, 0.62, 0.3));
        path.lineTo(at(box, 0.62, 0.66));
        // arcTo takes whole degrees, unlike drawArc, and a negative sweep runs clockwise: from the
        // right side through the bottom to the left. The second arc goes from left over the top to
        // right, closing the inner loop.
        path.arcTo(QRectF(at(box, 0.38, 0.56), at(box, 0.62, 0.8)), 0, -180);
        path.lineTo(at(box, 0.38, 0.26));
        path.arcTo(QRectF(at(box, 0.38, 0.16), at(box, 0.54, 0.32)), 180, -180);
        path.lineTo(at(box, 0.54, 0.62));
        p.drawPath(path);
        break;
    }
    case ComposerIcon::close:
        p.drawLine(at(box, 0.3, 0.3), at(box, 0.7, 0.7));
        p.drawLine(at(box, 0.7, 0.3), at(box, 0.3, 0.7));
        break;
    }
    p.restore();
}

} // namespace composer_icons

} // namespace kavelin::message
