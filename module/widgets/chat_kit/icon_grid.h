#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <algorithm>
#include <initializer_list>

namespace kavelin::message {

// Draws a painted icon in a 24 × 24 grid mapped onto its box: the one drawing vocabulary of the
// header's and the conversation tile's icons.
struct IconGrid {
    QPainter &p;
    QRectF box;
    QColor color;
    double unit() const { return box.width() / 24.0; }
    QPointF at(double x, double y) const { return {box.left() + x * unit(), box.top() + y * unit()}; }
    QRectF rect(double x, double y, double w, double h) const { return {at(x, y), QSizeF(w * unit(), h * unit())}; }
    void stroke(double width = 2) const {
        QPen pen(color, std::max(1.0, width * unit()));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }
    void fill() const {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    }
    void line(double x1, double y1, double x2, double y2) const { p.drawLine(at(x1, y1), at(x2, y2)); }
    void polyline(std::initializer_list<QPointF> points, bool closed = false) const {
        QPainterPath path;
        bool first = true;
        for (const QPointF &pt : points) {
            if (first) path.moveTo(at(pt.x(), pt.y()));
            else path.lineTo(at(pt.x(), pt.y()));
            first = false;
        }
        if (closed) path.closeSubpath();
        p.drawPath(path);
    }
    void round(double x, double y, double w, double h, double r) const {
        p.drawRoundedRect(rect(x, y, w, h), r * unit(), r * unit());
    }
    // The shield outline of the security marks: a flat top, sides curving to the bottom point.
    void shield() const {
        QPainterPath path;
        path.moveTo(at(12, 2.5));
        path.lineTo(at(20, 5.5));
        path.cubicTo(at(20, 13), at(17, 19), at(12, 21.5));
        path.cubicTo(at(7, 19), at(4, 13), at(4, 5.5));
        path.closeSubpath();
        p.drawPath(path);
    }
};

} // namespace kavelin::message
