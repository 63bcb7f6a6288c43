/*
 * Draws line icons and a direction arrow from coordinates within 0 to 24, which the grid maps onto
 * the given box, so one drawing serves every size. Each call saves the painter, prepares the
 * grid's stroke, draws, and restores. Shapes drawn straight on the painter and those drawn through
 * the grid share its pen and brush, so order matters within an icon: outlines come first, and
 * solid parts follow a switch to filling. The helpers leave that state to their caller.
 */
#include "conversation_list/conversation_tile_icons.h"

#include "chat_kit/icon_grid.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace tile_icons {

using Grid = IconGrid;

// `dx` shifts the whole tick sideways: 2 starts it at x = 5 for the single tick, -1 at x = 2 to
// leave room for a second one.
void tick(const Grid &g, double dx) {
    g.polyline({{3 + dx, 12.5}, {7.5 + dx, 17}, {17 + dx, 7}});
}

void lockBody(const Grid &g, bool open) {
    g.p.drawRoundedRect(g.rect(5, 10.5, 14, 10.5), 2 * g.unit(), 2 * g.unit());
    QPainterPath shackle;
    shackle.moveTo(g.at(8, 10.5));
    shackle.lineTo(g.at(8, 7.5));
    // Starts at the left end (8, 7.5) and runs clockwise over the top to (16, 7.5). The closed
    // lock continues down to the body at y = 10.5; the open one stops 3 units above it.
    shackle.arcTo(g.rect(8, 3.5, 8, 8), 180, -180);
    if (!open) shackle.lineTo(g.at(16, 10.5));
    g.p.drawPath(shackle);
}

// A handset, earpiece top right and mouthpiece bottom left.
void handset(const Grid &g) {
    QPainterPath path;
    path.moveTo(g.at(6.5, 3));
    path.lineTo(g.at(9.5, 3.5));
    path.lineTo(g.at(10.5, 8));
    path.lineTo(g.at(8.5, 10));
    path.cubicTo(g.at(9.5, 12.5), g.at(11.5, 14.5), g.at(14, 15.5));
    path.lineTo(g.at(16, 13.5));
    path.lineTo(g.at(20.5, 14.5));
    path.lineTo(g.at(21, 17.5));
    path.cubicTo(g.at(21, 19.5), g.at(19.5, 21), g.at(17.5, 21));
    path.cubicTo(g.at(9, 20.5), g.at(3.5, 15), g.at(3, 6.5));
    path.cubicTo(g.at(3, 4.5), g.at(4.5, 3), g.at(6.5, 3));
    path.closeSubpath();
    g.p.drawPath(path);
}

void bubble(const Grid &g) {
    QPainterPath path;
    path.addRoundedRect(g.rect(3, 4, 18, 13), 3 * g.unit(), 3 * g.unit());
    // The tail is a separate open line whose ends lie on the body's lower edge, y = 4 + 13 = 17.
    path.moveTo(g.at(7, 17));
    path.lineTo(g.at(6, 21));
    path.lineTo(g.at(11, 17));
    g.p.drawPath(path);
}

} // namespace tile_icons

namespace ConversationTileIcons {

void paint(QPainter &painter, ConversationTileIcon icon, const QRectF &box, const QColor &color) {
    using I = ConversationTileIcon;
    // Returns before `save`, so no `restore` is owed.
    if (icon == I::none || box.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const tile_icons::Grid g{painter, box, color};
    g.stroke();
    // There is no default case: a value without a case of its own draws nothing and still reaches
    // `restore`.
    switch (icon) {
    case I::none: break;
    case I::microphone:
        painter.drawRoundedRect(g.rect(9, 3, 6, 11), 3 * g.unit(), 3 * g.unit());
        // `drawArc` counts in sixteenths of a degree, unlike `QPainterPath::arcTo`, which takes
        // whole degrees. From 180° a positive span of 180° runs through the bottom, giving the
        // cradle under the capsule; its lowest point, y = 18, is where the stem begins.
        painter.drawArc(g.rect(5.5, 6, 13, 12), 180 * 16, 180 * 16);
        g.line(12, 18, 12, 21);
        g.line(8.5, 21, 15.5, 21);
        break;
    case I::image:
        painter.drawRoundedRect(g.rect(3, 4, 18, 16), 2 * g.unit(), 2 * g.unit());
        g.polyline({{5, 18}, {10, 12}, {13.5, 15.5}, {16, 13}, {19, 17}});
        painter.drawEllipse(g.rect(14.5, 6.5, 3, 3));
        break;
    case I::videoCamera:
        painter.drawRoundedRect(g.rect(2.5, 6, 13.5, 12), 2 * g.unit(), 2 * g.unit());
        // The lens begins and ends on the body's right edge, x = 2.5 + 13.5 = 16.
        g.polyline({{16, 10.5}, {21.5, 7}, {21.5, 17}, {16, 13.5}});
        break;
    case I::stickyNote: {
        QPainterPath path;
        path.moveTo(g.at(4, 4));
        path.lineTo(g.at(20, 4));
        path.lineTo(g.at(20, 14));
        path.lineTo(g.at(14, 20));
        path.lineTo(g.at(4, 20));
        path.closeSubpath();
        painter.drawPath(path);
        // The flap of the folded corner; it joins both ends of the slanted cut.
        g.polyline({{20, 14}, {14, 14}, {14, 20}});
        break;
    }
    case I::smilingFace:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        // From 200° through 270°, the bottom, to 340°: a smile.
        painter.drawArc(g.rect(7.5, 8, 9, 8), 200 * 16, 140 * 16);
        // Switched after the outlines, so that only the eyes are solid.
        g.fill();
        painter.drawEllipse(g.rect(8, 8.5, 2.4, 2.4));
        painter.drawEllipse(g.rect(13.6, 8.5, 2.4, 2.4));
        break;
    case I::pdfDocument: {
        QPainterPath page;
        page.moveTo(g.at(6, 2.5));
        page.lineTo(g.at(14.5, 2.5));
        page.lineTo(g.at(19, 7));
        page.lineTo(g.at(19, 21.5));
        page.lineTo(g.at(6, 21.5));
        page.closeSubpath();
        painter.drawPath(page);
        QFont font = painter.font();
        // Truncated to whole pixels, 6.5 giving 6 at one pixel per unit; at least 1, because Qt
        // rejects a pixel size of 0.
        font.setPixelSize(std::max(1, int(6.5 * g.unit())));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(g.rect(5, 11, 15, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    }
    case I::paperClip: {
        QPainterPath clip;
        clip.moveTo(g.at(16, 7));
        clip.lineTo(g.at(16, 16));
        // One continuous wire: negative sweeps run clockwise, so this arc turns through the bottom
        // from x = 16 to x = 8, the next over the top to x = 14, and the last through the bottom
        // to x = 10.
        clip.arcTo(g.rect(8, 12, 8, 8), 0, -180);
        clip.lineTo(g.at(8, 6));
        clip.arcTo(g.rect(8, 2.5, 6, 6), 180, -180);
        clip.lineTo(g.at(14, 15.5));
        clip.arcTo(g.rect(10, 13.5, 4, 4), 0, -180);
        clip.lineTo(g.at(10, 7));
        painter.drawPath(clip);
        break;
    }
    case I::clock:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        g.polyline({{12, 7}, {12, 12}, {15.5, 14}});
        break;
    case I::singleTick: tile_icons::tick(g, 2); break;
    case I::doubleTick:
        tile_icons::tick(g, -1);
        // Parallel to the first tick and 6 units to its right. Its short arm is cut to a stub,
        // since a full one would cross the first tick's long arm.
        g.polyline({{11.5, 16}, {12.5, 17}, {22, 7}});
        break;
    case I::errorOutline:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        g.line(12, 7.5, 12, 13);
        g.fill();
        painter.drawEllipse(g.rect(10.8, 15.2, 2.4, 2.4));
        break;
    case I::taskDone:
        painter.drawRoundedRect(g.rect(4, 4, 16, 16), 3 * g.unit(), 3 * g.unit());
        g.polyline({{8, 12.5}, {11, 15.5}, {16.5, 9}});
        break;
    case I::markRead:
        tile_icons::bubble(g);
        g.polyline({{8, 10.5}, {11, 13.5}, {16, 8}});
        break;
    case I::markUnread:
        tile_icons::bubble(g);
        g.fill();
        painter.drawEllipse(g.rect(16, 1.5, 6.5, 6.5));
        break;
    case I::labelOutline: {
        QPainterPath tag;
        tag.moveTo(g.at(3, 6));
        tag.lineTo(g.at(15, 6));
        tag.lineTo(g.at(21, 12));
        tag.lineTo(g.at(15, 18));
        tag.lineTo(g.at(3, 18));
        tag.closeSubpath();
        painter.drawPath(tag);
        break;
    }
    case I::pendingActions:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        g.fill();
        // 4 units apart and 2.2 wide, which leaves gaps of 1.8 between the dots.
        for (double x : {7.0, 11.0, 15.0}) painter.drawEllipse(g.rect(x, 11, 2.2, 2.2));
        break;
    case I::badge:
        painter.drawRoundedRect(g.rect(3, 6, 18, 14), 2 * g.unit(), 2 * g.unit());
        painter.drawEllipse(g.rect(6, 9.5, 5, 5));
        g.line(13.5, 11, 18, 11);
        g.line(13.5, 15, 17, 15);
        g.line(10, 3, 14, 3);
        break;
    case I::removeCircle:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        g.line(8, 12, 16, 12);
        break;
    case I::archive:
    case I::unarchive:
        // Both icons share the lid and the box below it, which meet at y = 8; only the arrow's
        // direction differs.
        painter.drawRect(g.rect(3, 4, 18, 4));
        painter.drawRect(g.rect(4.5, 8, 15, 12));
        if (icon == I::archive) g.polyline({{9, 12.5}, {12, 15.5}, {15, 12.5}});
        else g.polyline({{9, 15}, {12, 12}, {15, 15}});
        break;
    case I::block:
        painter.drawEllipse(g.rect(3, 3, 18, 18));
        g.line(6.5, 17.5, 17.5, 6.5);
        break;
    case I::shieldCross:
        g.shield();
        g.line(9.5, 9.5, 14.5, 14.5);
        g.line(14.5, 9.5, 9.5, 14.5);
        break;
    case I::shieldTick:
        g.shield();
        g.polyline({{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
        break;
    case I::shieldOutline: g.shield(); break;
    case I::openLock: tile_icons::lockBody(g, true); break;
    case I::lockRounded: tile_icons::lockBody(g, false); break;
    case I::cleaning:
        g.line(15, 3, 11, 11);
        painter.drawRoundedRect(g.rect(5, 11, 12, 4), 1.5 * g.unit(), 1.5 * g.unit());
        // The three bristles start on the lower edge of the head, y = 11 + 4 = 15.
        g.polyline({{6, 15}, {5, 21}});
        g.polyline({{10, 15}, {10, 21}});
        g.polyline({{14, 15}, {15, 21}});
        break;
    case I::deleteForever:
        g.line(4, 6, 20, 6);
        g.line(9.5, 3, 14.5, 3);
        painter.drawRoundedRect(g.rect(6, 6, 12, 15), 1.5 * g.unit(), 1.5 * g.unit());
        g.line(10, 11, 14, 16);
        g.line(14, 11, 10, 16);
        break;
    case I::arrowBack:
        g.line(20, 12, 4.5, 12);
        g.polyline({{11, 5}, {4, 12}, {11, 19}});
        break;
    case I::moreVertical:
        g.fill();
        // With a size of 3 the centres fall at y = 5.5, 12 and 18.5, evenly around the middle.
        for (double y : {4.0, 10.5, 17.0}) painter.drawEllipse(g.rect(10.5, y, 3, 3));
        break;
    case I::close:
        g.line(6, 6, 18, 18);
        g.line(18, 6, 6, 18);
        break;
    case I::playNext:
        // The first point is repeated to close the triangle, as a polyline stays open.
        g.polyline({{6, 5}, {16, 12}, {6, 19}, {6, 5}});
        g.line(18.5, 5, 18.5, 19);
        break;
    case I::copy:
        painter.drawRoundedRect(g.rect(8, 8, 12, 13), 2 * g.unit(), 2 * g.unit());
        // Only the visible part of the rear sheet: it starts on the front sheet's top edge and
        // ends on its left edge, so no line runs through the front.
        g.polyline({{16, 8}, {16, 4}, {4, 4}, {4, 17}, {8, 17}});
        break;
    case I::verified: {
        g.fill();
        QPainterPath star;
        const QPointF c = g.at(12, 12);
        // Sixteen points, 22.5° apart, alternate between radius 10.5 and 8.6, which gives a star
        // of eight blunt tips.
        for (int i = 0; i < 16; ++i) {
            const double angle = i * M_PI / 8;
            const double radius = (i % 2 ? 8.6 : 10.5) * g.unit();
            const QPointF pt(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
            if (i == 0) star.moveTo(pt);
            else star.lineTo(pt);
        }
        star.closeSubpath();
        painter.drawPath(star);
        // The tick must contrast with the filled star, so it gets its own white pen, never thinner
        // than 1 px in small boxes.
        QPen pen(Qt::white, std::max(1.0, 2 * g.unit()));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        g.polyline({{8, 12}, {11, 15}, {16, 9}});
        break;
    }
    case I::phone: tile_icons::handset(g); break;
    case I::phonePaused:
        tile_icons::handset(g);
        g.line(15, 3, 15, 9);
        g.line(19, 3, 19, 9);
        break;
    case I::callEnd: {
        // The handset laid down: a bar with its two ends turned down.
        QPainterPath path;
        path.moveTo(g.at(3, 14.5));
        path.cubicTo(g.at(3, 9), g.at(21, 9), g.at(21, 14.5));
        path.lineTo(g.at(17, 15.5));
        path.lineTo(g.at(16.5, 12.5));
        path.cubicTo(g.at(13.5, 11.5), g.at(10.5, 11.5), g.at(7.5, 12.5));
        path.lineTo(g.at(7, 15.5));
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case I::facebook:
        g.fill();
        painter.drawEllipse(g.rect(2, 2, 20, 20));
        // Flat caps end the stem exactly at y = 22, the lowest point of the disc; round caps would
        // stick out below it.
        painter.setPen(QPen(Qt::white, std::max(1.0, 2.2 * g.unit()), Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        {
            QPainterPath f;
            f.moveTo(g.at(12.8, 22));
            f.lineTo(g.at(12.8, 10));
            // `arcTo` first draws a line from (12.8, 10) up to the arc's start at (12.8, 8.5),
            // then curves clockwise to the top at (15.3, 6).
            f.arcTo(g.rect(12.8, 6, 5, 5), 180, -90);
            painter.drawPath(f);
            g.line(9.5, 13, 16.5, 13);
        }
        break;
    }
    // Also undoes the font and pens that single icons set.
    painter.restore();
}

void paintArrow(QPainter &painter, const QRectF &box, bool received, const QColor &color) {
    if (box.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const tile_icons::Grid g{painter, box, color};
    g.stroke(2.2);
    // A received arrow points down and left with its head at (6, 18), a sent one up and right with
    // its head at (18, 6); both heads have arms of 9 units.
    if (received) {
        g.line(18, 6, 6, 18);
        g.polyline({{6, 9}, {6, 18}, {15, 18}});
    } else {
        g.line(6, 18, 18, 6);
        g.polyline({{9, 6}, {18, 6}, {18, 15}});
    }
    painter.restore();
}

} // namespace ConversationTileIcons

} // namespace kavelin::message
