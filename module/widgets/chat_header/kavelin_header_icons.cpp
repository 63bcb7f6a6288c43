/*
 * Draws a header icon as vector shapes, turning grid coordinates into painter coordinates so that
 * one description fits a box of any size. paint() turns away empty requests, saves the painter,
 * sets a stroke and picks the shape in one switch; helpers hold some of the outlines, a few of
 * them used by several icons. The grids work on the same painter, so a stroke or fill set through
 * one stays in force for the shapes that follow, and outlines therefore come before filled parts.
 * Nothing is kept between calls.
 */
#include "chat_header/kavelin_header_icons.h"

#include "chat_kit/icon_grid.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace header_icons {

using Grid = IconGrid;

// A funnel.
void funnel(const Grid &g) {
    g.polyline({{3.5, 5}, {20.5, 5}, {14, 12.5}, {14, 19}, {10, 21}, {10, 12.5}}, true);
}

// A person: head and shoulders, shifted by dx.
void person(const Grid &g, double dx = 0) {
    // With dx 0 the head and the shoulders are both centred on x = 9. Callers shift the figure: 3
    // centres it on x = 12 under a diagonal slash, while -1.5 makes the shoulders end at x = 14,
    // clear of a tick or minus at the right.
    g.p.drawEllipse(g.rect(5.5 + dx, 3, 7, 7));
    QPainterPath body;
    // The shoulders stay an open curve, so no base line is stroked. The control points at y = 15
    // pull the curve up to about y = 16.4, below the head, which ends at y = 10.
    body.moveTo(g.at(2.5 + dx, 20.5));
    body.cubicTo(g.at(2.5 + dx, 15), g.at(15.5 + dx, 15), g.at(15.5 + dx, 20.5));
    g.p.drawPath(body);
}

// Three stacked layers.
void layers(const Grid &g) {
    g.polyline({{12, 3}, {21, 8}, {12, 13}, {3, 8}}, true);
    // Only the top layer is a closed diamond. The lower two are open chevrons, as the layer above
    // hides their far edges.
    g.polyline({{3, 12.5}, {12, 17.5}, {21, 12.5}});
    g.polyline({{3, 16.5}, {12, 21.5}, {21, 16.5}});
}

// A label tag pointing right.
void tag(const Grid &g) {
    g.polyline({{3, 6}, {15, 6}, {21, 12}, {15, 18}, {3, 18}}, true);
}

// An inbox tray.
void tray(const Grid &g) {
    g.round(3, 4, 18, 16, 2);
    g.polyline({{3, 13.5}, {8, 13.5}, {9.5, 16}, {14.5, 16}, {16, 13.5}, {21, 13.5}});
}

// The head's barbs start 6 units behind the tip on either side. The two directions mirror each
// other about y = 12, so a change to one needs the same change in the other.
void arrow(const Grid &g, bool down) {
    if (down) {
        g.line(12, 4, 12, 20);
        g.polyline({{6, 14}, {12, 20}, {18, 14}});
    } else {
        g.line(12, 20, 12, 4);
        g.polyline({{6, 10}, {12, 4}, {18, 10}});
    }
}

} // namespace header_icons

namespace KavelinHeaderIcons {

void paint(QPainter &painter, KavelinHeaderIcon icon, const QRectF &box, const QColor &color) {
    // Returning before save() keeps the painter's state stack balanced. A box with no width or no
    // height counts as empty.
    if (icon == KavelinHeaderIcon::none || box.isEmpty()) return;
    using I = KavelinHeaderIcon;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const header_icons::Grid g{painter, box, color};
    g.stroke(2);
    // Each case has to leave with break, not return, so that restore() below is reached. There is
    // no default: an enum value without a case draws nothing.
    switch (icon) {
    case I::none:
        break;
    case I::search:
        painter.drawEllipse(g.rect(3.5, 3.5, 12, 12));
        g.line(14, 14, 20.5, 20.5);
        break;
    case I::close:
        g.line(6, 6, 18, 18);
        g.line(18, 6, 6, 18);
        break;
    case I::filter:
        header_icons::funnel(g);
        break;
    case I::filterOff:
        header_icons::funnel(g);
        g.line(3, 3, 21, 21);
        break;
    case I::allInbox:
        g.round(3, 3, 18, 8, 1.5);
        g.round(3, 13, 18, 8, 1.5);
        g.line(7, 7, 11, 7);
        g.line(7, 17, 11, 17);
        break;
    case I::unreadMail:
        g.round(2.5, 6, 15, 12, 1.5);
        g.polyline({{2.5, 7}, {10, 12.5}, {17.5, 7}});
        // The unread dot is filled last, since it covers the envelope's upper right corner: it
        // spans x 16 to 22, and the envelope ends at 17.5.
        g.fill();
        painter.drawEllipse(g.rect(16, 2, 6, 6));
        break;
    case I::personOff:
    case I::personCrossed:
        header_icons::person(g, 3);
        g.line(3, 3, 21, 21);
        break;
    case I::swapVertical:
        g.line(8, 4, 8, 19);
        g.polyline({{4, 8}, {8, 4}, {12, 8}});
        g.line(16, 20, 16, 5);
        g.polyline({{12, 16}, {16, 20}, {20, 16}});
        break;
    case I::toTop:
        // The bar at y = 4 is the edge to jump to; the arrow tip stops at y = 8 to leave a gap.
        // toBottom is this shape mirrored about y = 12.
        g.line(5, 4, 19, 4);
        g.line(12, 20, 12, 8.5);
        g.polyline({{7, 13}, {12, 8}, {17, 13}});
        break;
    case I::toBottom:
        g.line(5, 20, 19, 20);
        g.line(12, 4, 12, 15.5);
        g.polyline({{7, 11}, {12, 16}, {17, 11}});
        break;
    case I::layersPalette:
    case I::layersPerson:
    case I::layersOff: {
        // The mark at the lower right sits on a cut-out of the layers.
        const header_icons::Grid small{painter, QRectF(g.at(12, 12), QSizeF(12 * g.unit(), 12 * g.unit())), color};
        // The layers use a 19-unit box from the upper left and the mark a 12-unit box from (12,
        // 12), so the two overlap between 12 and 19.
        const header_icons::Grid big{painter, QRectF(g.at(0, 0), QSizeF(19 * g.unit(), 19 * g.unit())), color};
        big.stroke(2.4);
        header_icons::layers(big);
        if (icon == I::layersOff) {
            // The stroke is set again because the layers left their own width on the shared
            // painter. The slash crosses the full box, and this break skips the small mark.
            g.stroke(2);
            g.line(3, 3, 21, 21);
            break;
        }
        small.fill();
        if (icon == I::layersPalette) {
            painter.drawEllipse(small.rect(2, 2, 20, 20));
            // The paint dots are white whatever the icon colour is, so they show on the filled
            // disc. Each is given by its centre: (8, 8) becomes a 3.6-unit square from (6.2, 6.2).
            painter.setBrush(Qt::white);
            for (const QPointF &dot : {QPointF(8, 8), QPointF(14, 7), QPointF(7, 14)})
                painter.drawEllipse(small.rect(dot.x() - 1.8, dot.y() - 1.8, 3.6, 3.6));
        } else {
            painter.drawEllipse(small.rect(7, 2, 10, 10));
            QPainterPath body;
            body.moveTo(small.at(2, 23));
            body.cubicTo(small.at(2, 13), small.at(22, 13), small.at(22, 23));
            // Closed, unlike the outlined person, because this silhouette is filled.
            body.closeSubpath();
            painter.drawPath(body);
        }
        break;
    }
    case I::cleaning:
        g.line(16, 3, 12, 11);
        g.polyline({{6, 11}, {18, 11}, {19, 14}, {5, 14}}, true);
        g.polyline({{5, 14}, {4, 21}, {20, 21}, {19, 14}});
        g.line(10, 17, 9.5, 21);
        g.line(14, 17, 14.5, 21);
        break;
    case I::hourglass:
        g.line(6, 3, 18, 3);
        g.line(6, 21, 18, 21);
        g.polyline({{7, 3}, {7, 7}, {12, 12}, {7, 17}, {7, 21}});
        g.polyline({{17, 3}, {17, 7}, {12, 12}, {17, 17}, {17, 21}});
        break;
    case I::myLocation:
        painter.drawEllipse(g.rect(5, 5, 14, 14));
        g.line(12, 1.5, 12, 5);
        g.line(12, 19, 12, 22.5);
        g.line(1.5, 12, 5, 12);
        g.line(19, 12, 22.5, 12);
        g.fill();
        painter.drawEllipse(g.rect(9, 9, 6, 6));
        break;
    case I::bug:
        g.round(7, 8, 10, 13, 5);
        // drawArc counts in sixteenths of a degree, so 180 * 16 is the upper half circle, the
        // bug's head.
        painter.drawArc(g.rect(8.5, 3.5, 7, 7), 0, 180 * 16);
        g.line(12, 11, 12, 21);
        for (double y : {10.5, 14.5, 18.5}) {
            g.line(3, y, 7, y);
            g.line(17, y, 21, y);
        }
        break;
    case I::refresh: {
        QPainterPath arc;
        // arcMoveTo places the pen on the circle first; without it arcTo would add a line from the
        // path's origin. QPainterPath takes whole degrees: 300 counter-clockwise from 45 ends at
        // 345, leaving a 60-degree gap beside the arrowhead.
        arc.arcMoveTo(g.rect(4, 4, 16, 16), 45);
        arc.arcTo(g.rect(4, 4, 16, 16), 45, 300);
        painter.drawPath(arc);
        g.polyline({{18.5, 3}, {18.5, 7.5}, {14, 7.5}});
        break;
    }
    case I::clock:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        g.polyline({{12, 7}, {12, 12}, {15.5, 14}});
        break;
    case I::expandMore:
        g.polyline({{6, 9}, {12, 15}, {18, 9}});
        break;
    case I::label:
        header_icons::tag(g);
        break;
    case I::personTick:
        header_icons::person(g, -1.5);
        g.polyline({{15, 12}, {17.5, 14.5}, {22, 9.5}});
        break;
    case I::personMinus:
        header_icons::person(g, -1.5);
        g.line(16, 11.5, 22, 11.5);
        break;
    case I::assignedPerson:
        g.round(3, 3, 18, 18, 2);
        painter.drawEllipse(g.rect(9, 6.5, 6, 6));
        {
            // The enclosing braces keep this path out of the later cases, as a jump past its
            // initialisation would not compile.
            QPainterPath body;
            body.moveTo(g.at(6.5, 18.5));
            body.cubicTo(g.at(6.5, 13.5), g.at(17.5, 13.5), g.at(17.5, 18.5));
            painter.drawPath(body);
        }
        break;
    case I::inbox:
        header_icons::tray(g);
        break;
    case I::archive:
        g.round(3, 4, 18, 5, 1);
        g.polyline({{4.5, 9}, {4.5, 20}, {19.5, 20}, {19.5, 9}});
        g.line(10, 13, 14, 13);
        break;
    case I::shield:
        g.shield();
        break;
    case I::arrowDown:
        header_icons::arrow(g, true);
        break;
    case I::arrowUp:
        header_icons::arrow(g, false);
        break;
    }
    painter.restore();
}

} // namespace KavelinHeaderIcons

} // namespace kavelin::message
