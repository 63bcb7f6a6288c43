/*
 * Draws small line icons with QPainter and wraps them as QIcon. formReferenceIcon() renders a
 * glyph through paintFormReferenceGlyph() into transparent pixmaps at two pixel densities, then
 * makes a faded copy of each for the disabled state. The painting function takes a painter and a
 * box, so it can also draw straight onto another surface.
 */
#include "form_reference_dialog/form_reference_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QRectF>

namespace kavelin::message {

QColor formReferenceAccent(bool dark) {
    return dark ? QColor(0x80, 0xDE, 0xEA) : QColor(0x00, 0x69, 0x5C);
}

// The painter's pen, brush and hints are saved here and restored at the end, so a case must leave
// by break, not by return.
void paintFormReferenceGlyph(QPainter &p, const QRectF &box, FormReferenceGlyph glyph, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Only the width sets the scale, so a square box is expected; in a taller one the glyph sits
    // at the top. Width 36 gives u = 2, which puts at(9, 9) 18 units right of and below the
    // corner.
    const double u = box.width() / 18.0; // drawn on an 18-unit grid
    const auto at = [&](double x, double y) { return QPointF(box.left() + x * u, box.top() + y * u); };
    // The pen grows with the box but not below 1.2: width 18 gives 1.6, while width 9 would give
    // 0.8 and gets 1.2.
    QPen pen(color, std::max(1.2, 1.6 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case FormReferenceGlyph::personSearch:
        p.drawEllipse(QRectF(at(3, 1.5), at(9, 7.5)));
        // QPainter counts arc angles in sixteenths of a degree, anticlockwise from three o'clock:
        // this arc runs from 20° to 160°, the upper part of the ellipse, as shoulders.
        p.drawArc(QRectF(at(0.5, 9), at(11.5, 19)), 20 * 16, 140 * 16);
        p.drawEllipse(QRectF(at(9.5, 9), at(15, 14.5)));
        p.drawLine(at(14.2, 13.7), at(17, 16.5));
        break;
    case FormReferenceGlyph::close:
        p.drawLine(at(4, 4), at(14, 14));
        p.drawLine(at(14, 4), at(4, 14));
        break;
    case FormReferenceGlyph::collapse:
        p.drawPolyline(QPolygonF({at(4, 11), at(9, 6), at(14, 11)}));
        break;
    case FormReferenceGlyph::expand:
        p.drawPolyline(QPolygonF({at(4, 7), at(9, 12), at(14, 7)}));
        break;
    case FormReferenceGlyph::zoomOut:
    case FormReferenceGlyph::zoomIn:
        p.drawEllipse(QRectF(at(2, 2), at(13, 13)));
        p.drawLine(at(12, 12), at(16.5, 16.5));
        p.drawLine(at(5, 7.5), at(10, 7.5));
        // Both zoom glyphs share the lens and the minus; the upright stroke turns the minus into a
        // plus.
        if (glyph == FormReferenceGlyph::zoomIn) p.drawLine(at(7.5, 5), at(7.5, 10));
        break;
    case FormReferenceGlyph::fit:
        p.drawPolyline(QPolygonF({at(2, 6), at(2, 2), at(6, 2)}));
        p.drawPolyline(QPolygonF({at(12, 2), at(16, 2), at(16, 6)}));
        p.drawPolyline(QPolygonF({at(16, 12), at(16, 16), at(12, 16)}));
        p.drawPolyline(QPolygonF({at(6, 16), at(2, 16), at(2, 12)}));
        break;
    case FormReferenceGlyph::edit:
        p.drawLine(at(3, 15), at(14, 4));
        p.drawLine(at(3, 15), at(3, 11.5));
        p.drawLine(at(3, 15), at(6.5, 15));
        break;
    case FormReferenceGlyph::check:
        p.drawPolyline(QPolygonF({at(3, 9.5), at(7, 13.5), at(15, 4.5)}));
        break;
    case FormReferenceGlyph::copy:
        p.drawRoundedRect(QRectF(at(6, 5), at(15, 16)), 2 * u, 2 * u);
        p.drawPolyline(QPolygonF({at(3, 12), at(3, 2), at(11, 2)}));
        break;
    case FormReferenceGlyph::receipt: {
        QPolygonF outline({at(4, 2), at(14, 2), at(14, 16), at(12, 14.5), at(10, 16), at(8, 14.5), at(6, 16), at(4, 14.5)});
        p.drawPolygon(outline);
        p.drawLine(at(6.5, 6), at(11.5, 6));
        p.drawLine(at(6.5, 9.5), at(11.5, 9.5));
        break;
    }
    case FormReferenceGlyph::scanner:
        p.drawPolyline(QPolygonF({at(2, 6), at(2, 2), at(6, 2)}));
        p.drawPolyline(QPolygonF({at(12, 2), at(16, 2), at(16, 6)}));
        p.drawPolyline(QPolygonF({at(16, 12), at(16, 16), at(12, 16)}));
        p.drawPolyline(QPolygonF({at(6, 16), at(2, 16), at(2, 12)}));
        p.drawLine(at(4.5, 9), at(13.5, 9));
        break;
    case FormReferenceGlyph::search:
        p.drawEllipse(QRectF(at(2, 2), at(13, 13)));
        p.drawLine(at(12, 12), at(16.5, 16.5));
        break;
    }
    p.restore();
}

QIcon formReferenceIcon(FormReferenceGlyph glyph, const QColor &color, int size) {
    QIcon icon;
    // Size 18 makes pixmaps of 18 and 36 pixels. The device pixel ratio keeps the painter in
    // logical units, so the same 18 by 18 box fills both.
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pixmap(int(size * ratio), int(size * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintFormReferenceGlyph(painter, QRectF(0, 0, size, size), glyph, color);
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal);
        // Disabled controls show the glyph faded.
        QPixmap faded(pixmap.size());
        faded.setDevicePixelRatio(ratio);
        faded.fill(Qt::transparent);
        QPainter fade(&faded);
        fade.setOpacity(0.38);
        fade.drawPixmap(0, 0, pixmap);
        fade.end();
        icon.addPixmap(faded, QIcon::Disabled);
    }
    return icon;
}

} // namespace kavelin::message
