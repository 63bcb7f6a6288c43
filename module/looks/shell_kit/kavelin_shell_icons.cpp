/*
 * Draws the shell's icons as vector strokes and shows one of them as a widget. Shapes are written
 * in a grid of 24 by 24 units, and the small helpers at the top turn grid positions and sizes into
 * painter coordinates for whatever box is given, so one set of numbers serves any size. The paint
 * function sets up a shared pen and an empty brush, then picks the shape by icon value; cases that
 * need a solid shape change the brush or pen for themselves. The widget keeps an icon and a tone,
 * looks its colour up in the theme at paint time and hands both to that function.
 */
#include "shell_kit/kavelin_shell_icons.h"

#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kavelin::shell {

using namespace kavelin::theme;

namespace {

// Maps a grid position to painter coordinates, with x and y scaled apart. In a box 48 wide whose
// left edge is at 10, grid x 12 gives 10 + 48 * 12 / 24 = 34.
QPointF shellIconAt(const QRectF &box, double x, double y) {
    return {box.left() + box.width() * x / 24.0, box.top() + box.height() * y / 24.0};
}

// The corner is mapped as a position, but the size is only scaled: adding the box's offset to it
// would be wrong. In a 48 pixel box a width of 18 units becomes 36 pixels.
QRectF shellIconRect(const QRectF &box, double x, double y, double w, double h) {
    return {shellIconAt(box, x, y), QSizeF(box.width() * w / 24.0, box.height() * h / 24.0)};
}

// Takes grid points, not pixels, and joins them into one path so that the pen's round joins apply
// at the corners. The path is not closed: callers that want a closed outline repeat the first
// point at the end, where the round caps hide the seam.
void shellIconPolyline(QPainter &p, const QRectF &box, std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF &point : points) {
        const QPointF at = shellIconAt(box, point.x(), point.y());
        // The first point has to start the path with a move; a line from there would begin at the
        // path's default origin and draw a stray stroke from (0, 0).
        if (first) path.moveTo(at); else path.lineTo(at);
        first = false;
    }
    // drawPath also fills with the current brush, so an open line stays a line only while the
    // brush is empty, as paint() leaves it by default.
    p.drawPath(path);
}

// The outline is symmetric about x = 12: the right curve runs down from (20, 5.5) to the point at
// (12, 21.5), and the left one mirrors its control points on the way up to (4, 5.5). Closing the
// path draws the last edge back to the top.
void shellIconShield(QPainter &p, const QRectF &box) {
    QPainterPath shield;
    shield.moveTo(shellIconAt(box, 12, 2.5));
    shield.lineTo(shellIconAt(box, 20, 5.5));
    shield.cubicTo(shellIconAt(box, 20, 13), shellIconAt(box, 17, 18.5), shellIconAt(box, 12, 21.5));
    shield.cubicTo(shellIconAt(box, 7, 18.5), shellIconAt(box, 4, 13), shellIconAt(box, 4, 5.5));
    shield.closeSubpath();
    p.drawPath(shield);
}

} // namespace

namespace shell_icons {

void paint(QPainter &p, KavelinShellIcon icon, const QRectF &box, const QColor &color) {
    // Paired with the restore at the end, so the caller gets its pen, brush and hints back. Cases
    // must leave the switch with break, not return, or the painter's saved state would stay on the
    // stack.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the box but does not fall below 1.4: a 24 pixel box gets 2, while a 14
    // pixel box would get 1.17 and is raised to 1.4. The round cap also turns drawPoint into a
    // round dot as wide as the stroke, which several icons use.
    QPen pen(color, std::max(1.4, box.width() / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // There is no default branch: a value that matches no case draws nothing, and a new icon needs
    // a case here.
    switch (icon) {
    case KavelinShellIcon::clock:
        p.drawEllipse(shellIconRect(box, 3, 3, 18, 18));
        // One stroke makes both hands, with its corner at the circle's centre (12, 12).
        shellIconPolyline(p, box, {{12, 7}, {12, 12}, {15.5, 14}});
        break;
    case KavelinShellIcon::lock:
        p.drawRoundedRect(shellIconRect(box, 5, 10.5, 14, 10.5), box.width() / 12, box.width() / 12);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // 0 to 180 * 16 is the upper half. This ellipse has its middle at y = 4 + 10 / 2 = 9,
        // where the half arc ends at x 8 and 16; the two short lines below carry it on to the
        // body's top at 10.5.
        p.drawArc(shellIconRect(box, 8, 4, 8, 10), 0, 180 * 16);
        shellIconPolyline(p, box, {{8, 9}, {8, 10.5}});
        shellIconPolyline(p, box, {{16, 9}, {16, 10.5}});
        p.drawPoint(shellIconAt(box, 12, 15.5));
        break;
    case KavelinShellIcon::verifiedUser:
    case KavelinShellIcon::shieldCheck:
        shellIconShield(p, box);
        shellIconPolyline(p, box, {{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
        break;
    case KavelinShellIcon::construction:
        shellIconPolyline(p, box, {{3, 21}, {21, 21}});
        shellIconPolyline(p, box, {{6, 21}, {12, 4}, {18, 21}});
        // The crossbars end on the slanted legs. The left leg runs from (6, 21) to (12, 4), so at
        // y = 14.5 it is at x = 6 + 6 * 6.5 / 17, about 8.3, and the right leg mirrors it at 15.7.
        // Moving a leg means working these ends out again.
        shellIconPolyline(p, box, {{8.3, 14.5}, {15.7, 14.5}});
        shellIconPolyline(p, box, {{10, 9.5}, {14, 9.5}});
        break;
    case KavelinShellIcon::refresh:
    // The braces give the local point its own scope: C++ does not allow a jump to a later case
    // label past an initialised variable. Other cases with locals do the same.
    case KavelinShellIcon::sync: {
        // Starts at 40 degrees and sweeps 280 counter-clockwise, ending at 320, which leaves an 80
        // degree gap on the right side.
        p.drawArc(shellIconRect(box, 4.5, 4.5, 15, 15), 40 * 16, 280 * 16);
        // The arrowhead's corner lies just past the arc's start, which is at about (17.7, 7.2);
        // both barbs are drawn from this point.
        const QPointF tip = shellIconAt(box, 18.2, 6.4);
        p.drawLine(tip, shellIconAt(box, 18.6, 2.5));
        p.drawLine(tip, shellIconAt(box, 14.6, 6.8));
        // The centre dot is what tells the two icons of this case apart.
        if (icon == KavelinShellIcon::sync) p.drawPoint(shellIconAt(box, 12, 12));
        break;
    }
    case KavelinShellIcon::settings: {
        p.drawEllipse(shellIconRect(box, 9, 9, 6, 6));
        // Eight teeth, 45 degrees apart, run outwards from radius 6 to radius 9 around (12, 12).
        // For i = 1 that is from about (16.2, 16.2) to (18.4, 18.4). The inner ends meet the ring
        // of radius 6 drawn after the loop.
        for (int i = 0; i < 8; ++i) {
            const double a = qDegreesToRadians(45.0 * i);
            p.drawLine(shellIconAt(box, 12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                       shellIconAt(box, 12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
        }
        p.drawEllipse(shellIconRect(box, 6, 6, 12, 12));
        break;
    }
    case KavelinShellIcon::info:
        p.drawEllipse(shellIconRect(box, 3, 3, 18, 18));
        shellIconPolyline(p, box, {{12, 11}, {12, 16.5}});
        p.drawPoint(shellIconAt(box, 12, 7.8));
        break;
    case KavelinShellIcon::help:
        p.drawEllipse(shellIconRect(box, 3, 3, 18, 18));
        // The hook is part of a circle of radius 3 around (12, 9.5). It begins at -60 degrees, at
        // about (13.5, 12.1), and sweeps 240 degrees over the top to the left side. The next
        // stroke starts close to that lower end so the two read as one line.
        p.drawArc(shellIconRect(box, 9, 6.5, 6, 6), -60 * 16, 240 * 16);
        shellIconPolyline(p, box, {{13.5, 11.8}, {12, 13}, {12, 14}});
        p.drawPoint(shellIconAt(box, 12, 17));
        break;
    case KavelinShellIcon::openInNew:
        // The frame is left open at its upper right corner, between (11, 4) and (20, 13), to make
        // room for the arrow that points out through it.
        shellIconPolyline(p, box, {{11, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 13}});
        shellIconPolyline(p, box, {{14, 4}, {20, 4}, {20, 10}});
        shellIconPolyline(p, box, {{20, 4}, {11, 13}});
        break;
    case KavelinShellIcon::inbox:
        p.drawRoundedRect(shellIconRect(box, 3.5, 4, 17, 16), box.width() / 10, box.width() / 10);
        // The tray's edge begins and ends on the frame's sides, x = 3.5 and 3.5 + 17 = 20.5, and
        // dips in the middle.
        shellIconPolyline(p, box, {{3.5, 13}, {8.5, 13}, {10, 15.5}, {14, 15.5}, {15.5, 13}, {20.5, 13}});
        break;
    case KavelinShellIcon::arrowBack:
        shellIconPolyline(p, box, {{20, 12}, {4.5, 12}});
        shellIconPolyline(p, box, {{10.5, 6}, {4.5, 12}, {10.5, 18}});
        break;
    case KavelinShellIcon::menu:
        shellIconPolyline(p, box, {{4, 7}, {20, 7}});
        shellIconPolyline(p, box, {{4, 12}, {20, 12}});
        shellIconPolyline(p, box, {{4, 17}, {20, 17}});
        break;
    case KavelinShellIcon::fingerprint:
        for (int i = 0; i < 4; ++i) {
            // Four arcs share the centre (12, 13) with radii 2.5, 5, 7.5 and 10. The start angle
            // grows by 8 degrees while the sweep shrinks by 10, so the arcs run from 20 to 160
            // degrees on the inside and from 44 to 154 on the outside.
            const double r = 2.5 + i * 2.5;
            p.drawArc(shellIconRect(box, 12 - r, 13 - r, 2 * r, 2 * r), (20 + i * 8) * 16, (140 - i * 10) * 16);
        }
        shellIconPolyline(p, box, {{12, 13}, {12, 20}});
        break;
    case KavelinShellIcon::send:
        // Ends on its first point to close the outline; the point (6.5, 12) makes the notch at the
        // back, from which the next line starts.
        shellIconPolyline(p, box, {{3.5, 4}, {21, 12}, {3.5, 20}, {6.5, 12}, {3.5, 4}});
        shellIconPolyline(p, box, {{6.5, 12}, {12, 12}});
        break;
    case KavelinShellIcon::chevronRight:
        shellIconPolyline(p, box, {{9, 5.5}, {15.5, 12}, {9, 18.5}});
        break;
    case KavelinShellIcon::close:
        shellIconPolyline(p, box, {{6, 6}, {18, 18}});
        shellIconPolyline(p, box, {{18, 6}, {6, 18}});
        break;
    case KavelinShellIcon::person:
        p.drawEllipse(shellIconRect(box, 8, 3.5, 8, 8));
        // The ellipse behind the shoulders reaches down to 13 + 14 = 27, outside the grid, but the
        // upper half that is drawn stops at its middle, y = 20.
        p.drawArc(shellIconRect(box, 4, 13, 16, 14), 0, 180 * 16);
        break;
    case KavelinShellIcon::label:
        shellIconPolyline(p, box, {{3.5, 6}, {15, 6}, {20.5, 12}, {15, 18}, {3.5, 18}, {3.5, 6}});
        break;
    case KavelinShellIcon::bolt:
        shellIconPolyline(p, box, {{13.5, 2.5}, {5.5, 13.5}, {11.5, 13.5}, {10.5, 21.5}, {18.5, 10.5}, {12.5, 10.5}, {13.5, 2.5}});
        break;
    case KavelinShellIcon::inventory:
    case KavelinShellIcon::catalog:
        // The body's top edge at y = 8 is also the bottom edge of the lid drawn next, so the two
        // have to move together.
        p.drawRect(shellIconRect(box, 4, 8, 16, 12));
        shellIconPolyline(p, box, {{3, 4}, {21, 4}, {21, 8}, {3, 8}, {3, 4}});
        shellIconPolyline(p, box, {{10, 12}, {14, 12}});
        break;
    case KavelinShellIcon::chart:
        shellIconPolyline(p, box, {{4, 20}, {20, 20}});
        shellIconPolyline(p, box, {{7, 17}, {7, 12}});
        shellIconPolyline(p, box, {{12, 17}, {12, 6}});
        shellIconPolyline(p, box, {{17, 17}, {17, 9}});
        break;
    case KavelinShellIcon::phone:
        p.drawRoundedRect(shellIconRect(box, 7, 2.5, 10, 19), box.width() / 10, box.width() / 10);
        shellIconPolyline(p, box, {{11, 18.5}, {13, 18.5}});
        break;
    case KavelinShellIcon::workspace:
        p.drawRect(shellIconRect(box, 4, 4, 7, 7));
        p.drawRect(shellIconRect(box, 13, 4, 7, 7));
        p.drawRect(shellIconRect(box, 4, 13, 7, 7));
        p.drawRect(shellIconRect(box, 13, 13, 7, 7));
        break;
    case KavelinShellIcon::brochure:
        // The sheet's top and bottom edges zigzag in step, and the two folds below join the
        // matching corners at x = 9 and x = 15.
        shellIconPolyline(p, box, {{3, 5}, {9, 3.5}, {15, 5}, {21, 3.5}, {21, 19}, {15, 20.5}, {9, 19}, {3, 20.5}, {3, 5}});
        shellIconPolyline(p, box, {{9, 3.5}, {9, 19}});
        shellIconPolyline(p, box, {{15, 5}, {15, 20.5}});
        break;
    case KavelinShellIcon::offer:
        p.drawEllipse(shellIconRect(box, 3, 3, 18, 18));
        shellIconPolyline(p, box, {{15, 8.5}, {10.5, 8.5}, {9, 10}, {10.5, 11.8}, {13.5, 12.2}, {15, 14}, {13.5, 15.5}, {9, 15.5}});
        shellIconPolyline(p, box, {{12, 6.5}, {12, 17.5}});
        break;
    case KavelinShellIcon::bell: {
        QPainterPath bell;
        bell.moveTo(shellIconAt(box, 5, 17));
        bell.lineTo(shellIconAt(box, 6.5, 15));
        bell.lineTo(shellIconAt(box, 6.5, 10.5));
        // The two curves mirror each other about x = 12 and meet at the top of the dome, (12,
        // 4.5), where the short stem drawn last also ends.
        bell.cubicTo(shellIconAt(box, 6.5, 6.8), shellIconAt(box, 9, 4.5), shellIconAt(box, 12, 4.5));
        bell.cubicTo(shellIconAt(box, 15, 4.5), shellIconAt(box, 17.5, 6.8), shellIconAt(box, 17.5, 10.5));
        bell.lineTo(shellIconAt(box, 17.5, 15));
        bell.lineTo(shellIconAt(box, 19, 17));
        bell.closeSubpath();
        p.drawPath(bell);
        // A start of 180 degrees with a sweep of 180 gives the lower half of the ellipse, so the
        // clapper hangs below the rim.
        p.drawArc(shellIconRect(box, 10, 18, 4, 3.2), 180 * 16, 180 * 16);
        shellIconPolyline(p, box, {{12, 2.8}, {12, 4.5}});
        break;
    }
    case KavelinShellIcon::tune:
        shellIconPolyline(p, box, {{3, 6}, {21, 6}});
        shellIconPolyline(p, box, {{3, 12}, {21, 12}});
        shellIconPolyline(p, box, {{3, 18}, {21, 18}});
        // The knobs need a fill, or the slider lines would show through them. The brush is set
        // after the lines and emptied again afterwards.
        p.setBrush(color);
        // This overload takes a centre and two radii in painter units, not grid units, which is
        // why the radius comes from the box width: 24 / 11 is about 2.2 pixels. Each centre lies
        // on one of the lines above.
        p.drawEllipse(shellIconAt(box, 15, 6), box.width() / 11, box.width() / 11);
        p.drawEllipse(shellIconAt(box, 8, 12), box.width() / 11, box.width() / 11);
        p.drawEllipse(shellIconAt(box, 13, 18), box.width() / 11, box.width() / 11);
        p.setBrush(Qt::NoBrush);
        break;
    case KavelinShellIcon::cleaning:
        shellIconPolyline(p, box, {{15, 3}, {12.5, 10}});
        shellIconPolyline(p, box, {{7, 10}, {18, 13.5}, {16, 21}, {4, 17}, {7, 10}});
        shellIconPolyline(p, box, {{8, 18.3}, {9.5, 14}});
        shellIconPolyline(p, box, {{12, 19.6}, {13.3, 15.3}});
        break;
    case KavelinShellIcon::article:
        p.drawRoundedRect(shellIconRect(box, 4, 3, 16, 18), box.width() / 14, box.width() / 14);
        shellIconPolyline(p, box, {{7.5, 8}, {16.5, 8}});
        shellIconPolyline(p, box, {{7.5, 12}, {16.5, 12}});
        shellIconPolyline(p, box, {{7.5, 16}, {13, 16}});
        break;
    case KavelinShellIcon::volume: {
        QPainterPath speaker;
        speaker.moveTo(shellIconAt(box, 3.5, 9));
        speaker.lineTo(shellIconAt(box, 7.5, 9));
        speaker.lineTo(shellIconAt(box, 12.5, 4.5));
        speaker.lineTo(shellIconAt(box, 12.5, 19.5));
        speaker.lineTo(shellIconAt(box, 7.5, 15));
        speaker.lineTo(shellIconAt(box, 3.5, 15));
        speaker.closeSubpath();
        p.drawPath(speaker);
        // Both sound waves sweep from -60 to +60 degrees, the part of an ellipse that faces right.
        // Their outermost points are at x = 11 + 6 = 17 and x = 10.5 + 10 = 20.5.
        p.drawArc(shellIconRect(box, 11, 8, 6, 8), -60 * 16, 120 * 16);
        p.drawArc(shellIconRect(box, 10.5, 4.5, 10, 15), -60 * 16, 120 * 16);
        break;
    }
    case KavelinShellIcon::play: {
        QPainterPath triangle;
        triangle.moveTo(shellIconAt(box, 7.5, 4.5));
        triangle.lineTo(shellIconAt(box, 19, 12));
        triangle.lineTo(shellIconAt(box, 7.5, 19.5));
        triangle.closeSubpath();
        // The triangle is filled and stroked in the same colour, so the pen's round joins soften
        // its corners and half the stroke width is added on the outside.
        p.setBrush(color);
        p.drawPath(triangle);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case KavelinShellIcon::download:
        shellIconPolyline(p, box, {{12, 3.5}, {12, 15}});
        shellIconPolyline(p, box, {{7.5, 10.5}, {12, 15}, {16.5, 10.5}});
        shellIconPolyline(p, box, {{4.5, 16.5}, {4.5, 20}, {19.5, 20}, {19.5, 16.5}});
        break;
    case KavelinShellIcon::copy:
        p.drawRoundedRect(shellIconRect(box, 8.5, 8, 11.5, 13), box.width() / 16, box.width() / 16);
        // The rear sheet is drawn as an open line with its hidden part left out, since the front
        // sheet has no fill to cover it. The ends at (15.5, 5.5) and (6, 17) stop 2.5 units short
        // of the front sheet's edges at y = 8 and x = 8.5.
        shellIconPolyline(p, box, {{15.5, 5.5}, {15.5, 3.5}, {4, 3.5}, {4, 17}, {6, 17}});
        break;
    case KavelinShellIcon::update:
        // Sweeps 300 degrees from 60 round to three o'clock, leaving a gap of 60 degrees at the
        // upper right. The arrowhead in the last line of this case sits by the arc's start, near
        // (16.3, 4.6).
        p.drawArc(shellIconRect(box, 3.5, 3.5, 17, 17), 60 * 16, 300 * 16);
        shellIconPolyline(p, box, {{12, 7.5}, {12, 15.5}});
        shellIconPolyline(p, box, {{8.8, 12.5}, {12, 15.7}, {15.2, 12.5}});
        shellIconPolyline(p, box, {{16.2, 2.9}, {16.4, 5.2}, {14.1, 5.6}});
        break;
    case KavelinShellIcon::accountTree:
        p.drawRect(shellIconRect(box, 3, 3.5, 6, 5));
        p.drawRect(shellIconRect(box, 15, 9.5, 6, 5));
        p.drawRect(shellIconRect(box, 15, 16, 6, 5));
        // The trunk leaves the parent box at its bottom edge, 3.5 + 5 = 8.5, and turns into the
        // lower child at its middle, 16 + 5 / 2 = 18.5. The branch below meets the upper child at
        // 9.5 + 5 / 2 = 12.
        shellIconPolyline(p, box, {{6, 8.5}, {6, 18.5}, {15, 18.5}});
        shellIconPolyline(p, box, {{6, 12}, {15, 12}});
        break;
    case KavelinShellIcon::checkCircle:
        p.drawEllipse(shellIconRect(box, 3, 3, 18, 18));
        shellIconPolyline(p, box, {{8, 12.2}, {10.8, 15}, {16.2, 9.3}});
        break;
    case KavelinShellIcon::search:
        p.drawEllipse(shellIconRect(box, 4, 4, 12, 12));
        // The lens has radius 6 around (10, 10), so its edge on the diagonal is at about 14.2; the
        // handle starts just outside it.
        shellIconPolyline(p, box, {{14.5, 14.5}, {20, 20}});
        break;
    case KavelinShellIcon::swap:
        shellIconPolyline(p, box, {{4, 8}, {19, 8}});
        shellIconPolyline(p, box, {{15.5, 4.5}, {19, 8}, {15.5, 11.5}});
        shellIconPolyline(p, box, {{20, 16}, {5, 16}});
        shellIconPolyline(p, box, {{8.5, 12.5}, {5, 16}, {8.5, 19.5}});
        break;
    case KavelinShellIcon::arrowDropDown: {
        QPainterPath triangle;
        triangle.moveTo(shellIconAt(box, 7, 10));
        triangle.lineTo(shellIconAt(box, 17, 10));
        triangle.lineTo(shellIconAt(box, 12, 15));
        triangle.closeSubpath();
        // Solid like the play icon, and the brush is emptied again after the shape.
        p.setBrush(color);
        p.drawPath(triangle);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case KavelinShellIcon::storage:
        p.drawRoundedRect(shellIconRect(box, 3.5, 4, 17, 6.5), box.width() / 20, box.width() / 20);
        p.drawRoundedRect(shellIconRect(box, 3.5, 13.5, 17, 6.5), box.width() / 20, box.width() / 20);
        // The short marks lie on the middle line of each unit: 4 + 6.5 / 2 = 7.25 and 13.5 + 6.5 /
        // 2 = 16.75.
        shellIconPolyline(p, box, {{6.5, 7.25}, {8, 7.25}});
        shellIconPolyline(p, box, {{6.5, 16.75}, {8, 16.75}});
        break;
    case KavelinShellIcon::forum:
        shellIconPolyline(p, box, {{3, 3.5}, {15, 3.5}, {15, 12}, {7, 12}, {3, 15.5}, {3, 3.5}});
        // The second bubble is an open line that starts to the right of the first and ends below
        // it, so the two outlines do not cross.
        shellIconPolyline(p, box, {{18, 7.5}, {21, 7.5}, {21, 20.5}, {17.5, 17}, {9, 17}, {9, 15}});
        break;
    case KavelinShellIcon::archive:
        p.drawRoundedRect(shellIconRect(box, 3, 4, 18, 4.5), box.width() / 24, box.width() / 24);
        shellIconPolyline(p, box, {{4.5, 8.5}, {4.5, 20}, {19.5, 20}, {19.5, 8.5}});
        shellIconPolyline(p, box, {{10, 12.5}, {14, 12.5}});
        break;
    case KavelinShellIcon::playCircle:
    case KavelinShellIcon::pauseCircle: {
        p.drawEllipse(shellIconRect(box, 2.5, 2.5, 19, 19));
        // Pause leaves the switch here, after the shared circle; play goes on to the triangle.
        if (icon == KavelinShellIcon::pauseCircle) {
            shellIconPolyline(p, box, {{10, 8.5}, {10, 15.5}});
            shellIconPolyline(p, box, {{14, 8.5}, {14, 15.5}});
            break;
        }
        // The corners average to x = (10 + 16 + 10) / 3 = 12, which makes the triangle look
        // centred in the circle although its bounding box is not.
        QPainterPath triangle;
        triangle.moveTo(shellIconAt(box, 10, 8));
        triangle.lineTo(shellIconAt(box, 16, 12));
        triangle.lineTo(shellIconAt(box, 10, 16));
        triangle.closeSubpath();
        p.setBrush(color);
        p.drawPath(triangle);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case KavelinShellIcon::cloudOff: {
        QPainterPath cloud;
        cloud.moveTo(shellIconAt(box, 7, 18.5));
        cloud.cubicTo(shellIconAt(box, 2.5, 18.5), shellIconAt(box, 2.5, 12), shellIconAt(box, 6.5, 11.5));
        cloud.cubicTo(shellIconAt(box, 7.5, 5.5), shellIconAt(box, 16, 5), shellIconAt(box, 17.5, 10.5));
        cloud.cubicTo(shellIconAt(box, 22, 11), shellIconAt(box, 22, 18.5), shellIconAt(box, 17.5, 18.5));
        cloud.closeSubpath();
        p.drawPath(cloud);
        // The stroke across the cloud runs over it from corner to corner; nothing is cut out
        // beneath it.
        shellIconPolyline(p, box, {{3.5, 3.5}, {20.5, 20.5}});
        break;
    }
    case KavelinShellIcon::sparkle: {
        QPainterPath star;
        star.moveTo(shellIconAt(box, 11, 3));
        // Each control point is one unit off the star's centre (11, 11) in both directions, which
        // pulls the sides inwards and leaves four sharp points. The last curve returns to the
        // start, so no closing call is needed.
        star.quadTo(shellIconAt(box, 12, 10), shellIconAt(box, 19, 11));
        star.quadTo(shellIconAt(box, 12, 12), shellIconAt(box, 11, 19));
        star.quadTo(shellIconAt(box, 10, 12), shellIconAt(box, 3, 11));
        star.quadTo(shellIconAt(box, 10, 10), shellIconAt(box, 11, 3));
        p.drawPath(star);
        shellIconPolyline(p, box, {{18.5, 16.5}, {18.5, 21}});
        shellIconPolyline(p, box, {{16.25, 18.75}, {20.75, 18.75}});
        break;
    }
    case KavelinShellIcon::add:
        shellIconPolyline(p, box, {{12, 5}, {12, 19}});
        shellIconPolyline(p, box, {{5, 12}, {19, 12}});
        break;
    case KavelinShellIcon::addCircle:
        p.drawEllipse(shellIconRect(box, 2.5, 2.5, 19, 19));
        shellIconPolyline(p, box, {{12, 7.5}, {12, 16.5}});
        shellIconPolyline(p, box, {{7.5, 12}, {16.5, 12}});
        break;
    case KavelinShellIcon::image:
        p.drawRoundedRect(shellIconRect(box, 3, 4, 18, 16), box.width() / 12, box.width() / 12);
        shellIconPolyline(p, box, {{4, 18}, {9.5, 12}, {13, 15.5}, {15.5, 13}, {20, 17.5}});
        p.drawEllipse(shellIconRect(box, 14.5, 7, 3, 3));
        break;
    case KavelinShellIcon::videoFile:
    case KavelinShellIcon::audioFile:
    case KavelinShellIcon::pdf: {
        // One stroke draws the page and its folded corner: after coming back to (14, 3) it goes
        // down to (14, 8) and across to (19, 8). The mark inside then depends on the icon.
        shellIconPolyline(p, box, {{14, 3}, {6, 3}, {6, 21}, {19, 21}, {19, 8}, {14, 3}, {14, 8}, {19, 8}});
        if (icon == KavelinShellIcon::videoFile) {
            QPainterPath triangle;
            triangle.moveTo(shellIconAt(box, 10.5, 11.5));
            triangle.lineTo(shellIconAt(box, 15, 14.5));
            triangle.lineTo(shellIconAt(box, 10.5, 17.5));
            triangle.closeSubpath();
            p.drawPath(triangle);
        } else if (icon == KavelinShellIcon::audioFile) {
            // The stem starts at (13.5, 17), the rightmost point of the note head drawn next: 10 +
            // 3.5 across and 15.5 + 3 / 2 down.
            shellIconPolyline(p, box, {{13.5, 17}, {13.5, 11}, {16, 12}});
            p.drawEllipse(shellIconRect(box, 10, 15.5, 3.5, 3));
        } else {
            // Two strokes shaped like the letters P and D, drawn by hand so that no font is
            // needed.
            shellIconPolyline(p, box, {{9, 17.5}, {9, 12}, {11, 12}, {11, 14.5}, {9, 14.5}});
            shellIconPolyline(p, box, {{13, 12}, {13, 17.5}, {14.5, 17.5}, {15.5, 16}, {15.5, 13.5}, {14.5, 12}, {13, 12}});
        }
        break;
    }
    case KavelinShellIcon::textFields:
        shellIconPolyline(p, box, {{3, 5}, {14, 5}});
        shellIconPolyline(p, box, {{8.5, 5}, {8.5, 19}});
        shellIconPolyline(p, box, {{13, 11}, {21, 11}});
        shellIconPolyline(p, box, {{17, 11}, {17, 19}});
        break;
    case KavelinShellIcon::dragHandle:
        for (double y : {9.0, 15.0}) shellIconPolyline(p, box, {{4, y}, {20, y}});
        break;
    case KavelinShellIcon::trash:
        shellIconPolyline(p, box, {{4, 6.5}, {20, 6.5}});
        shellIconPolyline(p, box, {{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}});
        shellIconPolyline(p, box, {{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}});
        shellIconPolyline(p, box, {{10, 10}, {10, 17}});
        shellIconPolyline(p, box, {{14, 10}, {14, 17}});
        break;
    case KavelinShellIcon::smartButton:
        p.drawRoundedRect(shellIconRect(box, 2.5, 7, 19, 10), box.width() / 8, box.width() / 8);
        shellIconPolyline(p, box, {{12, 10.5}, {14.5, 19}, {15.5, 16}, {18.5, 15}, {12, 10.5}});
        break;
    case KavelinShellIcon::save:
        shellIconPolyline(p, box, {{4, 4}, {17, 4}, {20, 7}, {20, 20}, {4, 20}, {4, 4}});
        shellIconPolyline(p, box, {{8, 4}, {8, 9}, {15, 9}, {15, 4}});
        p.drawEllipse(shellIconRect(box, 9.5, 12.5, 5, 5));
        break;
    case KavelinShellIcon::moreVert:
        p.setBrush(color);
        // The list holds the dots' centres, and taking off 1.5 gives the top edge of a 3 unit
        // circle: 5.5 spans 4 to 7. The pen still strokes the rim, so in a 24 pixel box the dot
        // comes out about 5 pixels wide.
        for (double y : {5.5, 12.0, 18.5}) p.drawEllipse(shellIconRect(box, 10.5, y - 1.5, 3, 3));
        p.setBrush(Qt::NoBrush);
        break;
    case KavelinShellIcon::chatBubble:
        shellIconPolyline(p, box, {{3.5, 4}, {20.5, 4}, {20.5, 16.5}, {8, 16.5}, {3.5, 20.5}, {3.5, 4}});
        break;
    case KavelinShellIcon::updateFilled: {
        // A solid disc with the downward arrow cut out of it: the announced-update look.
        QPainterPath shape;
        // With the odd-even rule a spot inside both outlines counts as outside, so the arrow
        // becomes a hole whichever way the outlines run, and the background shows through it.
        shape.setFillRule(Qt::OddEvenFill);
        shape.addEllipse(shellIconRect(box, 2.5, 2.5, 19, 19));
        QPainterPath arrow;
        arrow.moveTo(shellIconAt(box, 10.7, 6.5));
        arrow.lineTo(shellIconAt(box, 13.3, 6.5));
        arrow.lineTo(shellIconAt(box, 13.3, 12.2));
        arrow.lineTo(shellIconAt(box, 16.2, 12.2));
        arrow.lineTo(shellIconAt(box, 12, 17.2));
        arrow.lineTo(shellIconAt(box, 7.8, 12.2));
        arrow.lineTo(shellIconAt(box, 10.7, 12.2));
        arrow.closeSubpath();
        shape.addPath(arrow);
        // Without this the pen would stroke the arrow's edge as well and narrow the hole, besides
        // making the disc larger.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(shape);
        p.setBrush(Qt::NoBrush);
        break;
    }
    }
    p.restore();
}

} // namespace shell_icons

KavelinIconView::KavelinIconView(KavelinShellIcon icon, int size, Tone tone, QWidget *parent)
    : QWidget(parent), _icon(icon), _size(size), _tone(tone) {
    // The fixed square keeps circles round, since the grid helpers scale width and height
    // separately while strokes and corner radii follow the width alone.
    setFixedSize(size, size);
    // What lies behind the widget shows between the strokes, so the icon can sit on a tinted box
    // or a bar.
    setAttribute(Qt::WA_TranslucentBackground);
}

// The theme is looked up on each call and not stored, so a repaint after a theme change picks up
// the new colour. The onSurface tone leaves the switch and takes the return at the end, which also
// gives the function a result for any other value.
QColor KavelinIconView::color() const {
    const KavelinTheme theme = kavelinThemeOf(this);
    switch (_tone) {
    case Tone::muted: return theme.muted();
    case Tone::primary: return theme.scheme.primary;
    case Tone::error: return theme.scheme.error;
    case Tone::accent: return theme.tokenSet().accent;
    case Tone::onSurface: break;
    }
    return theme.scheme.onSurface;
}

void KavelinIconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    shell_icons::paint(p, _icon, QRectF(rect()), color());
}

} // namespace kavelin::shell
