/*
 * Paints a bubble's rounded box, with its shadow, fill and border, and avoids repeating the path
 * work for boxes that differ only in place or in the length of their straight sides.
 * paintBubbleBoxPicture() renders a narrowed box once, keeps it in a store, and draws it in nine
 * pieces with the middle ones stretched. It returns false before drawing anything when the painter
 * or the shape does not suit this, and the caller then has to use paintBubbleBoxPaths(). The store
 * belongs to the calling thread, and so do the counts and the clearing at the end.
 */
#include "bubbles/bubble_box_picture.h"

#include "chat_kit/raster_bands.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

// Runs clockwise from the end of the top left corner. Qt counts angles counterclockwise, hence the
// sweeps of -90. Each arc lies in a square of twice its radius, 24 px for a radius of 12, and a
// radius of 0 leaves a square corner. Radii are not limited here, so the two on one side must fit
// its length.
QPainterPath bubbleSurfacePath(const QRectF &r, const BubbleCorners &c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight, 2 * c.bottomRight), 0, -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

void paintBubbleBoxPaths(QPainter &p, const BubbleBoxShape &box) {
    // Layers go from the widest to the narrowest and overlap, so a translucent shadow grows denser
    // towards the bubble. With four layers and a reach of 8 px the outlines stand 8, 6, 4 and 2 px
    // out.
    if (box.shadow)
        for (int i = box.layers; i >= 1; --i)
            fillPathInRasterBands(p, bubbleSurfacePath(box.bubble + box.reach * (double(i) / box.layers), box.corners), *box.shadow);
    if (!box.fill.isValid() && !box.border) return;
    const QPainterPath surface = bubbleSurfacePath(box.surface, box.corners);
    if (box.fill.isValid()) fillPathInRasterBands(p, surface, box.fill);
    // The pen is centred on the surface's edge, so half of the border lies outside it. The pen and
    // the brush stay set on the painter afterwards.
    if (box.border) {
        p.setPen(QPen(*box.border, box.borderWidth));
        p.setBrush(Qt::NoBrush);
        drawPathInRasterBands(p, surface);
    }
}

namespace bubble_box_picture {

// A few screens of distinct bubbles: the shapes repeat (sizes are whole pixels), so the
// pictures are few; past the bound they are all dropped and made again.
constexpr qint64 kMaxBytes = 2 * 1024 * 1024;

// The byte count is the sum over the stored pictures, so the two fields must change together.
struct Store {
    QHash<QByteArray, QImage> pictures;
    qint64 bytes = 0;
};

// One store per thread needs no lock, but the byte limit also applies to each thread separately.
Store &store() {
    thread_local Store kept;
    return kept;
}

// Appends the exact bytes of the number, so two keys match only when every value is identical. The
// fields have fixed sizes and a fixed order and need no separators.
void add(QByteArray &key, double value) { key.append(reinterpret_cast<const char *>(&value), sizeof value); }
void add(QByteArray &key, const QRectF &r) {
    add(key, r.left());
    add(key, r.top());
    add(key, r.width());
    add(key, r.height());
}
// The extra byte tells a missing or invalid colour from a valid, fully transparent black, whose 64
// bits are also zero.
void add(QByteArray &key, const std::optional<QColor> &color) {
    const quint64 rgba = color && color->isValid() ? quint64(color->rgba64()) : 0;
    key.append(reinterpret_cast<const char *>(&rgba), sizeof rgba);
    key.append(char(color && color->isValid() ? 1 : 0));
}

} // namespace bubble_box_picture

bool paintBubbleBoxPicture(QPainter &p, const BubbleBoxShape &box) {
    using namespace bubble_box_picture;
    // Opacity and blend modes would act once on the finished picture instead of on each shadow
    // layer, fill and border in turn, which gives other colours where they overlap.
    if (!p.paintEngine() || p.paintEngine()->type() != QPaintEngine::Raster || p.hasClipping() || p.opacity() < 1 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || !p.device())
        return false;
    const QTransform device = p.deviceTransform();
    const double scale = device.m11();
    // Rotation, shearing, unequal scales and fractional scales go back to the paths: 1 and 2 pass,
    // 1.5 does not.
    if (device.type() > QTransform::TxScale || scale != device.m22() || scale < 1 || scale != std::round(scale)) return false;
    const double deviceRatio = p.device()->devicePixelRatioF();
    const double tx = device.dx();
    const double ty = device.dy();
    const double pen = box.border ? box.borderWidth / 2 : 0;
    QRectF bounds;
    if (box.shadow) bounds = box.bubble + box.reach;
    if (box.fill.isValid() || box.border) bounds = bounds.united(box.surface.adjusted(-pen, -pen, pen, pen));
    if (bounds.isEmpty()) return false;
    const auto dx = [&](double x) { return x * scale + tx; };
    const auto dy = [&](double y) { return y * scale + ty; };
    // Rounds outwards and adds one device pixel for smoothed edges: a left side at 20.6 gives 20,
    // then 19.
    const int x0 = int(std::floor(dx(bounds.left()))) - 1;
    const int x1 = int(std::ceil(dx(bounds.right()))) + 1;
    const int y0 = int(std::floor(dy(bounds.top()))) - 1;
    const int y1 = int(std::ceil(dy(bounds.bottom()))) + 1;
    // Where the curves end: every layer's corner lies within the bubble's own radius of its
    // side, the surface's a little further in (and the border's half width, to be safe).
    const BubbleCorners &c = box.corners;
    const double inset = std::max({0.0, box.surface.left() - box.bubble.left(), box.surface.top() - box.bubble.top(),
                                   box.bubble.right() - box.surface.right(), box.bubble.bottom() - box.surface.bottom()}) +
                         pen;
    // The straight part is rounded inwards on all four sides, so a pixel that a curve touches only
    // partly stays in a corner piece.
    const int curveLeft = int(std::ceil(dx(box.bubble.left() + std::max(c.topLeft, c.bottomLeft) + inset)));
    const int curveRight = int(std::floor(dx(box.bubble.right() - std::max(c.topRight, c.bottomRight) - inset)));
    const int curveTop = int(std::ceil(dy(box.bubble.top() + std::max(c.topLeft, c.topRight) + inset)));
    const int curveBottom = int(std::floor(dy(box.bubble.bottom() - std::max(c.bottomLeft, c.bottomRight) - inset)));
    // Straight columns [curveLeft, curveRight) and rows [curveTop, curveBottom); none: no middle.
    if (curveLeft < x0 || curveRight > x1 || curveTop < y0 || curveBottom > y1 || curveRight - curveLeft < 1 ||
        curveBottom - curveTop < 1)
        return false;
    const int left = curveLeft - x0;
    const int right = x1 - curveRight;
    const int top = curveTop - y0;
    const int bottom = y1 - curveBottom;
    // The picture is the box narrowed by whole device pixels: its sides keep their phase.
    const double narrowX = (curveRight - curveLeft - 1) / scale;
    // Leaves exactly one middle row: 40 straight rows at scale 2 are shortened by 39 / 2 = 19.5
    // units.
    const double narrowY = (curveBottom - curveTop - 1) / scale;
    BubbleBoxShape small = box;
    small.bubble.adjust(0, 0, -narrowX, -narrowY);
    small.surface.adjust(0, 0, -narrowX, -narrowY);
    // Moves the box to the picture's corner by whole pixels, which keeps the fraction of the
    // position and thus the smoothing of the edges.
    const QTransform into(scale, 0, 0, scale, tx - x0, ty - y0);

    QByteArray key;
    key.reserve(192);
    // The key holds the narrowed box in picture pixels, so bubbles at other places or of other
    // lengths can share one entry. Whatever else changes a pixel must be added too, or a wrong
    // picture would be reused.
    add(key, into.mapRect(small.bubble));
    add(key, into.mapRect(small.surface));
    add(key, box.reach.left() * scale);
    add(key, box.reach.top() * scale);
    add(key, box.reach.right() * scale);
    add(key, box.reach.bottom() * scale);
    add(key, c.topLeft * scale);
    add(key, c.topRight * scale);
    add(key, c.bottomLeft * scale);
    add(key, c.bottomRight * scale);
    add(key, double(box.layers));
    add(key, box.borderWidth * scale);
    add(key, double(p.renderHints()));
    add(key, box.shadow);
    add(key, std::optional<QColor>(box.fill));
    add(key, box.border);

    Store &kept = store();
    auto found = kept.pictures.constFind(key);
    if (found == kept.pictures.constEnd()) {
        QImage picture(left + 1 + right, top + 1 + bottom, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it is cleared before anything is blended onto
        // it.
        picture.fill(Qt::transparent);
        {
            QPainter sp(&picture);
            sp.setRenderHints(p.renderHints());
            sp.setWorldTransform(into);
            paintBubbleBoxPaths(sp, small);
        }
        const qint64 bytes = picture.sizeInBytes();
        // Makes room before the insertion, because clearing afterwards would invalidate the
        // iterator used below. With 2,000,000 bytes kept, a picture of 150,000 passes the limit of
        // 2,097,152, so the store is emptied and then holds 150,000. A picture larger than the
        // limit is still stored.
        if (kept.bytes + bytes > kMaxBytes) {
            kept.pictures.clear();
            kept.bytes = 0;
        }
        kept.bytes += bytes;
        found = kept.pictures.insert(key, picture);
    }
    // This refers into the store, which must not change until the pieces are drawn.
    const QImage &picture = *found;
    p.save();
    // Device pixels: the pieces are copied (and the middles stretched) pixel for pixel.
    p.setWorldTransform(QTransform::fromScale(1 / deviceRatio, 1 / deviceRatio));
    // Smoothing would mix neighbouring pixels into the stretched single row and column.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Target starts and sizes, then source starts and sizes, first for columns and then for rows.
    // With sides of 20 px and a middle of 200 px, the picture is 41 px wide: columns 0 to 19 and
    // 21 to 40 are copied, and column 20 is stretched over 200.
    const int xs[3] = {x0, curveLeft, curveRight};
    const int ws[3] = {left, curveRight - curveLeft, right};
    const int sxs[3] = {0, left, left + 1};
    const int sws[3] = {left, 1, right};
    const int ys[3] = {y0, curveTop, curveBottom};
    const int hs[3] = {top, curveBottom - curveTop, bottom};
    const int sys[3] = {0, top, top + 1};
    const int shs[3] = {top, 1, bottom};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            p.drawImage(QRect(xs[column], ys[row], ws[column], hs[row]), picture,
                        QRect(sxs[column], sys[row], sws[column], shs[row]));
    p.restore();
    // The painter as the paths leave it.
    if (box.border) {
        p.setPen(QPen(*box.border, box.borderWidth));
        p.setBrush(Qt::NoBrush);
    }
    return true;
}

int bubbleBoxPictureCount() { return int(bubble_box_picture::store().pictures.size()); }

qint64 bubbleBoxPictureBytes() { return bubble_box_picture::store().bytes; }

void clearBubbleBoxPictures() {
    bubble_box_picture::store().pictures.clear();
    // A stale count would make the next insertions empty the store too early.
    bubble_box_picture::store().bytes = 0;
}

} // namespace kavelin::message
