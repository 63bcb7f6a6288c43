/*
 * Draws the quick action icons and the busy ring with plain QPainter calls. paint maps a 24 by 24
 * grid onto the caller's box and hands over to drawIcon, whose switch holds the drawing for each
 * icon value; coordinates and pen widths there are grid units and scale with the box.
 * paintProgressRing works in the caller's own coordinates instead. Both save and restore the
 * painter, so a drawing may change pen and brush, but within one drawing such a change carries
 * over to the calls after it.
 */
#include "inbox_screen/kavelin_mature_quick_action_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kavelin::mature_workspace {

namespace quick_action_icons {
namespace {

// Drawn on a 24 by 24 grid.
constexpr double kGrid = 24.0;

// A four-pointed star with its tips r away from the centre. The curves' control points lie only
// 0.12 r off the centre, which pulls the sides inwards. For (10, 14, 7.5) the tips are (10, 6.5),
// (17.5, 14), (10, 21.5) and (2.5, 14), and the first control point is (10.9, 13.1).
QPainterPath sparkle(double cx, double cy, double r) {
    QPainterPath path;
    path.moveTo(cx, cy - r);
    path.quadTo(cx + r * 0.12, cy - r * 0.12, cx + r, cy);
    path.quadTo(cx + r * 0.12, cy + r * 0.12, cx, cy + r);
    path.quadTo(cx - r * 0.12, cy + r * 0.12, cx - r, cy);
    path.quadTo(cx - r * 0.12, cy - r * 0.12, cx, cy - r);
    path.closeSubpath();
    return path;
}

// The sign of dy sets the direction, as y grows downwards: a positive dy puts both strokes below
// the tip, so the arrow points up, and a negative one makes it point down.
void arrowHead(QPainter &p, QPointF tip, double dy) {
    p.drawLine(tip, QPointF(tip.x() - 2, tip.y() + dy));
    p.drawLine(tip, QPointF(tip.x() + 2, tip.y() + dy));
}

void drawIcon(QPainter &p, KavelinQuickActionIcon icon, const QColor &color) {
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case KavelinQuickActionIcon::call: {
        QPainterPath handset;
        handset.moveTo(6.5, 3.5);
        handset.lineTo(8.8, 3.5);
        handset.lineTo(10.4, 7.6);
        handset.lineTo(8.5, 9.2);
        handset.cubicTo(9.6, 11.6, 12.4, 14.4, 14.8, 15.5);
        handset.lineTo(16.4, 13.6);
        handset.lineTo(20.5, 15.2);
        handset.lineTo(20.5, 17.5);
        handset.cubicTo(20.5, 19.2, 19.2, 20.5, 17.5, 20.5);
        handset.cubicTo(10.0, 20.0, 4.0, 14.0, 3.5, 6.5);
        handset.cubicTo(3.5, 4.8, 4.8, 3.5, 6.5, 3.5);
        handset.closeSubpath();
        p.fillPath(handset, color);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // both arcs cover the upper right quarter. Their boxes share the centre (14.5, 6.5), with
        // radii 4 and 6.5; moving one means moving the other.
        p.drawArc(QRectF(10.5, 2.5, 8.0, 8.0), 0, 90 * 16);
        p.drawArc(QRectF(8.0, 0.0, 13.0, 13.0), 0, 90 * 16);
        break;
    }
    case KavelinQuickActionIcon::country:
        p.drawEllipse(QPointF(10, 10), 7, 7);
        p.drawEllipse(QRectF(7, 3, 6, 14));
        p.drawLine(QPointF(3, 10), QPointF(17, 10));
        p.drawEllipse(QPointF(17, 17), 3.2, 3.2);
        // The painter keeps its own copy of the pen, so the new width takes effect only through
        // setPen. The lens above keeps the thinner stroke.
        pen.setWidthF(2.4);
        p.setPen(pen);
        p.drawLine(QPointF(19.4, 19.4), QPointF(21.8, 21.8));
        break;
    case KavelinQuickActionIcon::payment:
        p.drawRoundedRect(QRectF(2.5, 7.5, 16.5, 11), 1.6, 1.6);
        p.drawEllipse(QPointF(10.75, 13), 2.6, 2.6);
        // An open line, so that only the top and right edges of the second sheet show behind the
        // front one.
        p.drawPolyline(QPolygonF({QPointF(5.5, 4.5), QPointF(21.5, 4.5), QPointF(21.5, 15.0)}));
        // With the round cap a point comes out as a dot as wide as the pen.
        p.drawPoint(QPointF(5.5, 13));
        p.drawPoint(QPointF(16, 13));
        break;
    case KavelinQuickActionIcon::next: {
        p.drawLine(QPointF(3, 6), QPointF(15, 6));
        p.drawLine(QPointF(3, 11), QPointF(15, 11));
        p.drawLine(QPointF(3, 16), QPointF(10, 16));
        QPainterPath play;
        play.addPolygon(QPolygonF({QPointF(14, 13.5), QPointF(14, 21.5), QPointF(21, 17.5)}));
        play.closeSubpath();
        p.fillPath(play, color);
        break;
    }
    case KavelinQuickActionIcon::support: {
        p.drawEllipse(QPointF(12, 10.5), 4.2, 4.2);
        // From 20 degrees over a span of 140, so the band ends at 160 and is symmetric above the
        // head.
        p.drawArc(QRectF(5.0, 3.0, 14.0, 14.0), 20 * 16, 140 * 16);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(4.2, 9.0, 2.6, 4.6), 1.2, 1.2);
        p.drawRoundedRect(QRectF(17.2, 9.0, 2.6, 4.6), 1.2, 1.2);
        // The brush has to go before the paths below: drawPath also fills an open path, as if it
        // were closed, and both curves would turn into solid shapes.
        p.setBrush(Qt::NoBrush);
        QPainterPath mic;
        mic.moveTo(18.5, 13.6);
        mic.quadTo(18.5, 16.5, 14.5, 16.5);
        p.drawPath(mic);
        QPainterPath body;
        body.moveTo(5, 21.5);
        body.cubicTo(5.5, 18.5, 8.5, 17.2, 12, 17.2);
        body.cubicTo(15.5, 17.2, 18.5, 18.5, 19, 21.5);
        p.drawPath(body);
        break;
    }
    case KavelinQuickActionIcon::web:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawLine(QPointF(4.6, 7.5), QPointF(19.4, 7.5));
        p.drawLine(QPointF(4.6, 16.5), QPointF(19.4, 16.5));
        break;
    case KavelinQuickActionIcon::done:
        p.drawRoundedRect(QRectF(4.5, 4.5, 15, 17), 2, 2);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(8.5, 2.5, 7, 3.5), 1, 1);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(8, 13.5), QPointF(11, 16.5), QPointF(16.5, 10.5)}));
        break;
    case KavelinQuickActionIcon::automation:
        p.fillPath(sparkle(10, 14, 7.5), color);
        p.fillPath(sparkle(18.5, 5.5, 3.5), color);
        p.fillPath(sparkle(19, 18.5, 2.2), color);
        break;
    case KavelinQuickActionIcon::ombrevo: {
        QPainterPath tag;
        tag.addPolygon(QPolygonF({QPointF(12.5, 3), QPointF(21, 3), QPointF(21, 11.5), QPointF(11.5, 21), QPointF(3, 12.5)}));
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QPointF(16.8, 7.2), 1.4, 1.4);
        // A thinner pen for the two arrows, set after the tag and its hole are drawn.
        pen.setWidthF(1.5);
        p.setPen(pen);
        p.drawLine(QPointF(10, 9.5), QPointF(10, 16));
        arrowHead(p, QPointF(10, 9.5), 2.2);
        p.drawLine(QPointF(13.5, 9), QPointF(13.5, 15.5));
        arrowHead(p, QPointF(13.5, 15.5), -2.2);
        break;
    }
    case KavelinQuickActionIcon::pendingPayments: {
        QPainterPath receipt;
        receipt.moveTo(5.5, 2.5);
        receipt.lineTo(18.5, 2.5);
        receipt.lineTo(18.5, 21.5);
        // The torn lower edge, drawn from right to left in four teeth 3.25 wide. The first goes up
        // to (16.875, 19.8) and back down to (15.25, 21.5); the last ends at 18.5 - 13 = 5.5,
        // exactly under the left edge, so closeSubpath adds a vertical side. Another count or
        // width must still multiply to 13.
        for (int i = 0; i < 4; ++i) {
            const double x = 18.5 - (i + 1) * 3.25;
            receipt.lineTo(x + 1.625, 19.8);
            receipt.lineTo(x, 21.5);
        }
        receipt.closeSubpath();
        p.drawPath(receipt);
        p.drawLine(QPointF(9, 7), QPointF(15, 7));
        p.drawLine(QPointF(9, 11), QPointF(15, 11));
        p.drawLine(QPointF(9, 15), QPointF(12.5, 15));
        break;
    }
    case KavelinQuickActionIcon::mirlak: {
        QPainterPath cone;
        cone.addPolygon(QPolygonF({QPointF(3.5, 9.5), QPointF(8, 9.5), QPointF(16.5, 4.5), QPointF(16.5, 19.5),
                                   QPointF(8, 14.5), QPointF(3.5, 14.5)}));
        cone.closeSubpath();
        p.fillPath(cone, color);
        p.drawPolyline(QPolygonF({QPointF(7, 14.5), QPointF(8.6, 20), QPointF(10.6, 20), QPointF(9.8, 15.2)}));
        p.drawLine(QPointF(19.5, 8.5), QPointF(21.5, 7.2));
        p.drawLine(QPointF(19.5, 12), QPointF(22, 12));
        p.drawLine(QPointF(19.5, 15.5), QPointF(21.5, 16.8));
        break;
    }
    case KavelinQuickActionIcon::bolt: {
        QPainterPath bolt;
        bolt.addPolygon(QPolygonF({QPointF(13.5, 2), QPointF(5, 13.5), QPointF(11.5, 13.5), QPointF(10.5, 22),
                                   QPointF(19, 10), QPointF(12.5, 10)}));
        bolt.closeSubpath();
        p.fillPath(bolt, color);
        break;
    }
    }
}

} // namespace

// The move comes before the scaling; the other way round the box's offset would be scaled as well.
// For the box (9, 9, 22, 22) the grid point (12, 12) lands on 9 + 12 * 22 / 24 = 20, the box's
// centre. Width and height scale separately, so a box that is not square stretches the icon.
void paint(QPainter &p, KavelinQuickActionIcon icon, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / kGrid, box.height() / kGrid);
    drawIcon(p, icon, color);
    p.restore();
}

void paintProgressRing(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A ninth of the width, but at least 1.5, which applies below a width of 13.5. A box 16 wide
    // gets a stroke of about 1.78.
    const double stroke = qMax(1.5, box.width() / 9.0);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Inset by a whole stroke, although half of it would already keep the line inside the box.
    const QRectF ring = box.adjusted(stroke, stroke, -stroke, -stroke);
    // Starts at twelve o'clock; the negative span runs clockwise for 270 degrees to nine o'clock
    // and leaves the upper left quarter open.
    p.drawArc(ring, 90 * 16, -270 * 16);
    p.restore();
}

} // namespace quick_action_icons

} // namespace kavelin::mature_workspace
