/*
 * Draws a small mark for a lead source: a vector logo for one, and shapes, strokes and letters for
 * the others. `paintQueueDelayLeadSourceMark` picks the side and colour, centres a square in the
 * caller's box and passes it to one helper, between a save and a restore because the helpers leave
 * their own pen, brush and font on the painter. The helpers place their parts by fractions of that
 * square, so a mark scales as a whole; several use the width for both directions and count on
 * equal sides.
 */
#include "queue_delay/queue_delay_source_marks.h"

#include "queue_delay/queue_delay_form_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

// Outside any namespace: the resource's initialiser is a global function.
static void initQueueDelayAssets() { Q_INIT_RESOURCE(queue_delay_assets); }

namespace kavelin::relance {

namespace source_marks {

// Loaded on first use and kept until the process ends, since the renderer is never deleted. The
// resource is registered first: when it is linked from a static library, its path may not be found
// without that call.
QSvgRenderer &logo() {
    static QSvgRenderer *renderer = []() {
        initQueueDelayAssets();
        return new QSvgRenderer(QStringLiteral(":/queue-delay/kavelin_logo.svg"));
    }();
    return *renderer;
}

// Keeps the centre and does not clamp: a 24 x 18 box at the origin with side 18 gives left 3, top
// 0.
QRectF square(const QRectF &box, double side) {
    return {box.center().x() - side / 2, box.center().y() - side / 2, side, side};
}

// A letter drawn to fill `box`'s height, in `color`.
void letter(QPainter &p, const QRectF &box, const QString &text, const QColor &color, double scale, int weight = QFont::Black) {
    QFont font = p.font();
    // The size is cut to whole pixels: a box 18 high at scale 0.62 gives 11. The floor of 1 is
    // there because Qt refuses a pixel size of zero or less.
    font.setPixelSize(std::max(1, int(box.height() * scale)));
    font.setWeight(QFont::Weight(weight));
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

void whatsApp(QPainter &p, const QRectF &b, const QColor &c) {
    // A round speech bubble with its tail at the bottom left, a handset inside.
    const double w = b.width();
    QPen ring(c, w * 0.1);
    ring.setJoinStyle(Qt::RoundJoin);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // The left and bottom insets are larger, which leaves room for the tail.
    const QRectF disc = b.adjusted(w * 0.1, w * 0.06, -w * 0.06, -w * 0.1);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The span is
    // 330 - 20 = 310 degrees from 240, so the ring stops at 190 and leaves a gap of 50 degrees at
    // the lower left, where the tail goes.
    p.drawArc(disc, 240 * 16, 330 * 16 - 16 * 20);
    QPainterPath tail;
    tail.moveTo(b.left() + w * 0.22, b.bottom() - w * 0.3);
    tail.lineTo(b.left() + w * 0.06, b.bottom() - w * 0.04);
    tail.lineTo(b.left() + w * 0.36, b.bottom() - w * 0.14);
    p.setBrush(c);
    // The path is left open: the brush fills it as if closed, while the side towards the ring gets
    // no stroke.
    p.drawPath(tail);
    QPen handset(c, w * 0.15, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handset);
    p.setBrush(Qt::NoBrush);
    const QRectF inner = square(disc, w * 0.42);
    // Half a circle from the upper left through the bottom to the lower right, so the handset
    // opens towards the upper right.
    p.drawArc(inner, 135 * 16, 180 * 16);
}

void youtube(QPainter &p, const QRectF &b, const QColor &c) {
    const QRectF plate(b.left(), b.top() + b.height() * 0.17, b.width(), b.height() * 0.66);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(plate, plate.height() * 0.3, plate.height() * 0.3);
    QPainterPath play;
    const QPointF m = plate.center();
    const double s = plate.height() * 0.24;
    // The triangle reaches 0.8 s to the left and 1.1 s to the right of the centre, which brings
    // its centre of mass closer to the plate's middle than an even split would.
    play.moveTo(m.x() - s * 0.8, m.y() - s);
    play.lineTo(m.x() + s * 1.1, m.y());
    play.lineTo(m.x() - s * 0.8, m.y() + s);
    play.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(play);
}

// A bag: a trapezoid body with a handle; `mark` is written on it in white.
void bag(QPainter &p, const QRectF &b, const QColor &c, const QString &mark) {
    const double w = b.width(), h = b.height();
    QPen handle(c, w * 0.1, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handle);
    p.setBrush(Qt::NoBrush);
    // The upper half of an ellipse, ending at 0.25 h. The round caps add half the pen, 0.05 w, and
    // so just reach the body's top edge at 0.3 h.
    p.drawArc(QRectF(b.left() + w * 0.3, b.top() + h * 0.04, w * 0.4, h * 0.42), 0, 180 * 16);
    QPainterPath body;
    body.moveTo(b.left() + w * 0.16, b.top() + h * 0.3);
    body.lineTo(b.right() - w * 0.16, b.top() + h * 0.3);
    body.lineTo(b.right() - w * 0.08, b.bottom() - h * 0.04);
    body.lineTo(b.left() + w * 0.08, b.bottom() - h * 0.04);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(body);
    // Written last, over the filled body; an empty `mark` leaves the bag plain.
    if (!mark.isEmpty()) letter(p, QRectF(b.left(), b.top() + h * 0.32, w, h * 0.62), mark, Qt::white, 0.8);
}

void wordpress(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(QPen(c, b.width() * 0.09));
    p.setBrush(Qt::NoBrush);
    // The inset of 0.06 exceeds half the pen's 0.09, so the ring stays inside the square.
    p.drawEllipse(b.adjusted(b.width() * 0.06, b.width() * 0.06, -b.width() * 0.06, -b.width() * 0.06));
    letter(p, b, QStringLiteral("W"), c, 0.62);
}

void nodes(QPainter &p, const QRectF &b, const QColor &c) {
    // Three boxes: one at the top left, linked to one at the top right and one at the bottom.
    const double s = b.width() * 0.34;
    const QRectF a(b.left(), b.top() + b.height() * 0.06, s, s * 0.8);
    const QRectF r(b.right() - s, b.top() + b.height() * 0.06, s, s * 0.8);
    const QRectF d(b.center().x() - s / 2, b.bottom() - s * 0.8 - b.height() * 0.06, s, s * 0.8);
    p.setPen(QPen(c, b.width() * 0.08));
    p.drawLine(a.center(), r.center());
    // The link to the bottom box is an elbow: down from the first box to the height of the bottom
    // box's centre, then across to it. Lines come before boxes, so that the filled boxes cover the
    // line ends.
    p.drawLine(QPointF(a.center().x(), a.bottom()), QPointF(a.center().x(), d.center().y()));
    p.drawLine(QPointF(a.center().x(), d.center().y()), d.center());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (const QRectF &box : {a, r, d}) p.drawRoundedRect(box, s * 0.15, s * 0.15);
}

} // namespace source_marks

QColor queueDelayLeadSourceColor(QueueDelayLeadSource source) {
    switch (source) {
    case QueueDelayLeadSource::kavelin: return QColor(0x14, 0xB8, 0xE6);
    case QueueDelayLeadSource::whatsApp: return QColor(0x25, 0xD3, 0x66);
    case QueueDelayLeadSource::facebook: return QColor(0x18, 0x77, 0xF2);
    case QueueDelayLeadSource::youtube: return QColor(0xFF, 0x00, 0x33);
    case QueueDelayLeadSource::shopify: return QColor(0x95, 0xBF, 0x47);
    case QueueDelayLeadSource::youCan: return QColor(0x8B, 0x5C, 0xF6);
    case QueueDelayLeadSource::wordpress: return QColor(0x21, 0x75, 0x9B);
    case QueueDelayLeadSource::webVisitor: return QColor(0x06, 0xB6, 0xD4);
    case QueueDelayLeadSource::other: return QColor(0xF5, 0x9E, 0x0B);
    }
    // Reached by a value that matches no case, which a cast from int can produce; it gets the
    // colour of `other`. Having no default above lets compilers that check enum switches report a
    // source added without a colour.
    return QColor(0xF5, 0x9E, 0x0B);
}

int queueDelayLeadSourceMarkSide(QueueDelayLeadSource source) { return source == QueueDelayLeadSource::kavelin ? 20 : 18; }

void paintQueueDelayLeadSourceMark(QPainter &painter, QueueDelayLeadSource source, const QRectF &box) {
    namespace m = source_marks;
    // A smaller box shrinks the mark and a larger one does not enlarge it: for a side of 18, a 24
    // x 16 box gives 16 and a 40 x 40 box gives 18.
    const QRectF b = m::square(box, std::min<double>(queueDelayLeadSourceMarkSide(source), std::min(box.width(), box.height())));
    const QColor c = queueDelayLeadSourceColor(source);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    switch (source) {
    // The logo is drawn in the image's own colours; `c` is not passed to it.
    case QueueDelayLeadSource::kavelin: m::logo().render(&painter, b); break;
    case QueueDelayLeadSource::whatsApp: m::whatsApp(painter, b, c); break;
    // At side 18 the box is 17.64 high, so the letter is int(17.64 * 1.15) = 20 px. The lowered
    // top edge moves its centre down by 0.18 px.
    case QueueDelayLeadSource::facebook: m::letter(painter, b.adjusted(0, b.height() * 0.02, 0, 0), QStringLiteral("f"), c, 1.15); break;
    case QueueDelayLeadSource::youtube: m::youtube(painter, b, c); break;
    case QueueDelayLeadSource::shopify: m::bag(painter, b, c, QStringLiteral("S")); break;
    case QueueDelayLeadSource::youCan: m::bag(painter, b, c, {}); break;
    case QueueDelayLeadSource::wordpress: m::wordpress(painter, b, c); break;
    case QueueDelayLeadSource::webVisitor: paintQueueDelayFormIcon(painter, QueueDelayFormIcon::globe, b, c); break;
    case QueueDelayLeadSource::other: m::nodes(painter, b, c); break;
    }
    painter.restore();
}

} // namespace kavelin::relance
