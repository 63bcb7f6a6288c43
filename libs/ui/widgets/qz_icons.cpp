/*
 * Draws a handful of one-colour icons as vector shapes, with positions and sizes taken as
 * fractions of the box passed in, so the same code serves different icon sizes. Filled shapes use
 * a brush with no pen, stroked ones share linePen. Each painter function brackets its changes with
 * save and restore, so the caller's pen and brush survive. Antialiasing is not switched on here;
 * edges follow the render hints already set on the painter.
 */
#include "widgets/qz_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kavelin::widgets {

namespace qz_icons {

namespace {
QPen linePen(const QColor &color, const QRectF &box) {
    // The stroke is a twelfth of the box width but at least 1.5: a 24 wide box gives 2.0, a 12
    // wide one would give 1.0 and is raised to 1.5.
    QPen pen(color, std::max(1.5, box.width() / 12.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}
} // namespace

void paintMoon(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    QPainterPath outer;
    const QRectF r = box.adjusted(box.width() * 0.12, box.height() * 0.12, -box.width() * 0.12, -box.height() * 0.12);
    outer.addEllipse(r);
    QPainterPath cut;
    // An equal ellipse moved right and up is cut away, leaving a crescent at the lower left. In a
    // 100 wide square box the disc is 76 wide and the cut moves 28.88 right and 21.28 up.
    cut.addEllipse(r.translated(r.width() * 0.38, -r.height() * 0.28));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(outer.subtracted(cut));
    p.restore();
}

void paintSun(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    const QPointF c = box.center();
    const double r = box.width() * 0.2;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
    p.setPen(linePen(color, box));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        const QPointF d(std::cos(a), std::sin(a));
        // Rays are 45 degrees apart. In a 100 wide box the disc ends at 20 from the centre and a
        // ray runs from 30 to 46, which leaves a visible gap.
        p.drawLine(c + d * (r + box.width() * 0.1), c + d * (box.width() * 0.46));
    }
    p.restore();
}

void paintCloud(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    const double w = box.width();
    const double h = box.height();
    QPainterPath path;
    path.addEllipse(QRectF(box.left() + w * 0.08, box.top() + h * 0.42, w * 0.36, h * 0.36));
    path.addEllipse(QRectF(box.left() + w * 0.26, box.top() + h * 0.22, w * 0.44, h * 0.44));
    path.addEllipse(QRectF(box.left() + w * 0.54, box.top() + h * 0.40, w * 0.38, h * 0.38));
    path.addRoundedRect(QRectF(box.left() + w * 0.2, box.top() + h * 0.55, w * 0.6, h * 0.23), h * 0.1, h * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The four shapes overlap, and a path fills by the odd-even rule by default, which would leave
    // holes there; simplified() merges them into one outline first.
    p.drawPath(path.simplified());
    p.restore();
}

void paintClose(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(linePen(color, box));
    const QRectF r = box.adjusted(box.width() * 0.26, box.height() * 0.26, -box.width() * 0.26, -box.height() * 0.26);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    p.restore();
}

void paintEye(QPainter &p, const QRectF &box, const QColor &color, bool crossed) {
    p.save();
    p.setPen(linePen(color, box));
    p.setBrush(Qt::NoBrush);
    const double w = box.width();
    const double h = box.height();
    QPainterPath lid;
    lid.moveTo(box.left() + w * 0.06, box.center().y());
    // A quadratic curve goes only halfway to its control point: in a 100 high box the control sits
    // at 8 and the upper lid peaks at 29.
    lid.quadTo(box.center().x(), box.top() + h * 0.08, box.right() - w * 0.06, box.center().y());
    lid.quadTo(box.center().x(), box.bottom() - h * 0.08, box.left() + w * 0.06, box.center().y());
    p.drawPath(lid);
    p.drawEllipse(box.center(), w * 0.14, w * 0.14);
    if (crossed) p.drawLine(QPointF(box.left() + w * 0.14, box.top() + h * 0.14),
                            QPointF(box.right() - w * 0.14, box.bottom() - h * 0.14));
    p.restore();
}

void paintPerson(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Vertical offsets use the width too, so the figure keeps its proportions in a tall box; its
    // body ends 0.92 of the width below the top.
    const double w = box.width();
    p.drawEllipse(QPointF(box.center().x(), box.top() + w * 0.32), w * 0.2, w * 0.2);
    QPainterPath body;
    body.addRoundedRect(QRectF(box.left() + w * 0.16, box.top() + w * 0.58, w * 0.68, w * 0.34), w * 0.17, w * 0.17);
    p.drawPath(body);
    p.restore();
}

} // namespace qz_icons

} // namespace kavelin::widgets
