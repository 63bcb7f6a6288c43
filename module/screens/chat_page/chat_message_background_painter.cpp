/*
 * Paints a diagonal gradient and, over it, a repeating pattern of translucent bubbles and curves
 * built from fixed seed tables. Seeds give x as a share of the width and y in pixels, so a wider
 * page stretches the curves sideways and leaves the vertical period alone. shiftFor reduces the
 * scroll offset to a shift within one tile, and both drawing routes start from it. The painter
 * draws the curves directly; the cache renders the gradient and one period into images and copies
 * them while the shift falls on a device pixel. Tiles spill past their own height, so neighbours
 * must be drawn together.
 */
#include "chat_page/chat_message_background_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

namespace kavelin::message {

// Named, not anonymous: the unity batches put this file beside others of the page.
namespace message_background_detail {

// x: fraction of the paint width; y: pixels from the top of a tile.
struct BackdropBubbleSeed {
    // `size` is in pixels and is not scaled by the page width, so a bubble keeps its shape and
    // only its x position moves.
    double x, y, size;
};
// Start, two control points and end of a cubic curve; `width` is the stroke width in pixels.
struct BackdropFiberSeed {
    double x0, y0, x1, y1, x2, y2, x3, y3, width;
};
// Start, one control point and end of a quadratic curve, hence one point fewer than a fiber.
struct BackdropMicroFiberSeed {
    double x0, y0, x1, y1, x2, y2, width;
};

constexpr std::array<BackdropBubbleSeed, 6> bubbleSeeds{{
    {0.18, 86, 54}, {0.72, 154, 62}, {0.34, 388, 44}, {0.84, 512, 40}, {0.21, 668, 58}, {0.67, 780, 50},
}};

// An x below 0 or above 1 lets a curve run off the page edge instead of stopping in view: the last
// one ends at 1.04 of the width.
constexpr std::array<BackdropFiberSeed, 6> fiberSeeds{{
    {-0.06, 182, 0.16, 112, 0.34, 352, 0.42, 744, 1.55},
    {0.24, 104, 0.42, 216, 0.34, 526, 0.52, 908, 1.15},
    {0.58, 86, 0.76, 164, 0.66, 414, 0.82, 704, 1.32},
    {0.82, 220, 0.96, 312, 0.72, 572, 0.92, 904, 1.08},
    {-0.02, 522, 0.18, 426, 0.48, 604, 0.72, 946, 1.24},
    {0.46, 498, 0.62, 442, 0.76, 606, 1.04, 820, 1.18},
}};

constexpr std::array<BackdropMicroFiberSeed, 12> microFiberSeeds{{
    {0.1, 286, 0.2, 242, 0.28, 344, 0.84},   {0.16, 340, 0.26, 306, 0.24, 426, 0.74},
    {0.3, 214, 0.38, 184, 0.44, 306, 0.78},  {0.38, 560, 0.46, 512, 0.52, 632, 0.82},
    {0.46, 186, 0.56, 136, 0.62, 258, 0.7},  {0.54, 330, 0.64, 288, 0.72, 412, 0.76},
    {0.62, 644, 0.72, 594, 0.82, 736, 0.82}, {0.74, 486, 0.82, 452, 0.9, 574, 0.72},
    {0.78, 244, 0.88, 210, 0.94, 334, 0.76}, {0.18, 720, 0.28, 672, 0.34, 804, 0.78},
    {0.48, 760, 0.58, 712, 0.66, 848, 0.8},  {0.84, 612, 0.92, 566, 0.98, 704, 0.74},
}};

// Everything a tile paints lies within these pixels of its top (the lowest echo ends at 968).
constexpr double tileExtentAbove = 0;
// Larger than tileHeight because the fifth fiber ends at y 946 and its echo 22 px lower. A seed
// reaching further down needs this raised, or paintPattern skips a tile whose lower end still
// shows.
constexpr double tileExtentBelow = 1000;

// The colour with its opacity set to `alpha` (not multiplied).
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// `top` composed over an opaque `base`.
QColor blendOver(const QColor &top, const QColor &base) {
    // A red of 0.2 at alpha 0.04 over a base red of 1.0 gives 0.2 * 0.04 + 1.0 * 0.96 = 0.968. The
    // base's own alpha is ignored and the result is opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + base.redF() * (1 - a)), float(top.greenF() * a + base.greenF() * (1 - a)),
                            float(top.blueF() * a + base.blueF() * (1 - a)), 1.0f);
}

// The colour moved towards `target` by `t` (a linear interpolation of the two).
QColor towards(const QColor &color, const QColor &target, double t) {
    // The alpha stays that of `color`, so callers set the final opacity afterwards.
    return QColor::fromRgbF(float(color.redF() + (target.redF() - color.redF()) * t),
                            float(color.greenF() + (target.greenF() - color.greenF()) * t),
                            float(color.blueF() + (target.blueF() - color.blueF()) * t), color.alphaF());
}

QPen strokePen(const QColor &color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// For s = 54 the body is 83.7 by 118.8 px. The corner radius of 54 exceeds half the width, so Qt
// limits it to 41.85 horizontally and both ends become full arcs. Each shape is filled and stroked
// on its own, so the translucent fill builds up where the tail overlaps the body.
void paintBubbleCluster(QPainter &painter, QPointF centre, double s, const QColor &fill, const QColor &stroke) {
    const QPen pen(stroke, 1.15);
    const auto shape = [&](const QPainterPath &path) {
        painter.fillPath(path, fill);
        painter.strokePath(path, pen);
    };
    QPainterPath body;
    body.addRoundedRect(QRectF(centre.x() - s * 1.55 / 2, centre.y() - s * 2.2 / 2, s * 1.55, s * 2.2), s, s);
    shape(body);
    QPainterPath tail;
    tail.addEllipse(QPointF(centre.x() - s * 0.54, centre.y() + s * 0.62), s * 0.22, s * 0.22);
    shape(tail);
    QPainterPath dot;
    dot.addEllipse(QPointF(centre.x() - s * 0.78, centre.y() + s * 0.93), s * 0.11, s * 0.11);
    shape(dot);
}

} // namespace message_background_detail

ChatUiMessageBackgroundPainter ChatUiMessageBackgroundPainter::fromScheme(const theme::KavelinColorScheme &scheme,
                                                                         double scrollOffset) {
    ChatUiMessageBackgroundPainter p;
    p.scrollOffset = scrollOffset;
    p.surface = scheme.surface;
    p.primary = scheme.primary;
    p.secondary = scheme.secondary;
    p.tertiary = scheme.secondary;
    p.outlineVariant = scheme.outlineVariant.isValid() ? scheme.outlineVariant : scheme.outline;
    p.dark = scheme.dark;
    return p;
}

double ChatUiMessageBackgroundPainter::shiftFor(double scrollOffset) {
    // fmod of an infinity is NaN, which would carry on into the painter's translation.
    if (!std::isfinite(scrollOffset)) return 0;
    // fmod keeps the sign of the offset, so a negative remainder needs one period added: 2000
    // gives 160, while -100 gives -100 + 920 = 820.
    double shift = std::fmod(scrollOffset, tileHeight);
    if (shift < 0) shift += tileHeight;
    return shift >= tileHeight ? 0 : shift; // a tiny negative remainder rounds up to the period
}

void ChatUiMessageBackgroundPainter::paint(QPainter &painter, const QSizeF &size) const {
    // The gradient goes first because it fills the whole area and would cover the pattern.
    paintGradient(painter, size);
    paintPattern(painter, size);
}

void ChatUiMessageBackgroundPainter::paintGradient(QPainter &painter, const QSizeF &size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient gradient(QPointF(0, 0), QPointF(size.width(), size.height()));
    // The tint is composed with the surface beforehand, so the two end stops are opaque and what
    // lies beneath does not show through them.
    gradient.setColorAt(0, message_background_detail::blendOver(message_background_detail::withAlpha(primary, 0.04), surface));
    gradient.setColorAt(0.5, surface);
    gradient.setColorAt(1, message_background_detail::blendOver(message_background_detail::withAlpha(tertiary, 0.03), surface));
    painter.fillRect(QRectF(QPointF(0, 0), size), gradient);
    painter.restore();
}

void ChatUiMessageBackgroundPainter::paintPattern(QPainter &painter, const QSizeF &size) const {
    const double shift = shiftFor(scrollOffset);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(0, -shift);
    for (const double top : {-tileHeight, 0.0, tileHeight, 2 * tileHeight}) {
        // The painter is already moved by -shift, so paintTile gets the unshifted top and shownTop
        // serves only this test. With shift 900 and height 800 the tiles show at -1820, -900, 20
        // and 940; the first and last miss the page, so two are painted.
        const double shownTop = top - shift;
        if (shownTop - message_background_detail::tileExtentAbove > size.height() || shownTop + message_background_detail::tileExtentBelow < 0) continue;
        paintTile(painter, size.width(), top);
    }
    painter.restore();
}

// Leaves antialiasing to the caller and does not restore the brush it sets, so callers set the
// hint first and save the painter if its state matters to them.
void ChatUiMessageBackgroundPainter::paintTile(QPainter &painter, double width, double top) const {
    const std::array<QColor, 3> fills{message_background_detail::withAlpha(primary, 0.035), message_background_detail::withAlpha(secondary, 0.032), message_background_detail::withAlpha(tertiary, 0.03)};
    const std::array<QColor, 3> strokes{message_background_detail::withAlpha(primary, 0.09), message_background_detail::withAlpha(secondary, 0.082), message_background_detail::withAlpha(tertiary, 0.078)};
    for (std::size_t i = 0; i < message_background_detail::bubbleSeeds.size(); ++i) {
        const message_background_detail::BackdropBubbleSeed &seed = message_background_detail::bubbleSeeds[i];
        // The colours cycle by index: seeds 0 and 3 take primary, 1 and 4 secondary, 2 and 5
        // tertiary.
        message_background_detail::paintBubbleCluster(painter, QPointF(seed.x * width, seed.y + top), seed.size, fills[i % 3], strokes[i % 3]);
    }

    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    const QColor &pole = dark ? white : black;
    // Lines move towards white in a dark scheme and black in a light one, which sets them off from
    // the surface. In a light scheme a red of 0.8 becomes 0.8 - 0.8 * 0.78 = 0.176.
    const QColor fiber = message_background_detail::withAlpha(message_background_detail::towards(outlineVariant, pole, dark ? 0.32 : 0.78), dark ? 0.12 : 0.088);
    const QColor microFiber = message_background_detail::withAlpha(message_background_detail::towards(outlineVariant, pole, dark ? 0.22 : 0.72), dark ? 0.082 : 0.068);
    const QColor echo = message_background_detail::withAlpha(message_background_detail::towards(tertiary, pole, dark ? 0.18 : 0.58), dark ? 0.042 : 0.036);
    painter.setBrush(Qt::NoBrush);
    for (const message_background_detail::BackdropFiberSeed &seed : message_background_detail::fiberSeeds) {
        QPainterPath curve(QPointF(seed.x0 * width, seed.y0 + top));
        curve.cubicTo(QPointF(seed.x1 * width, seed.y1 + top), QPointF(seed.x2 * width, seed.y2 + top),
                      QPointF(seed.x3 * width, seed.y3 + top));
        painter.strokePath(curve, message_background_detail::strokePen(fiber, seed.width));
        // The echo is a fainter copy that sits 14 px lower at the start and 22 px lower at the
        // end, with both ends pulled inwards by 1.4 % of the width.
        QPainterPath echoCurve(QPointF((seed.x0 + 0.014) * width, seed.y0 + top + 14));
        echoCurve.cubicTo(QPointF((seed.x1 + 0.012) * width, seed.y1 + top + 10),
                          QPointF((seed.x2 - 0.012) * width, seed.y2 + top + 18),
                          QPointF((seed.x3 - 0.014) * width, seed.y3 + top + 22));
        // A fiber of 1.55 gets an echo of 0.99; one of 1.15 would get 0.59 and is held at 0.66.
        painter.strokePath(echoCurve, message_background_detail::strokePen(echo, std::max(seed.width - 0.56, 0.66)));
    }
    for (const message_background_detail::BackdropMicroFiberSeed &seed : message_background_detail::microFiberSeeds) {
        QPainterPath curve(QPointF(seed.x0 * width, seed.y0 + top));
        curve.quadTo(QPointF(seed.x1 * width, seed.y1 + top), QPointF(seed.x2 * width, seed.y2 + top));
        painter.strokePath(curve, message_background_detail::strokePen(microFiber, seed.width));
    }
}

bool ChatUiMessageBackgroundPainter::shouldRepaint(const ChatUiMessageBackgroundPainter &old) const {
    // An infinite offset equals itself, so the comparison alone would miss it; non-finite offsets
    // count as changed.
    if (!std::isfinite(scrollOffset) || !std::isfinite(old.scrollOffset) || scrollOffset != old.scrollOffset) return true;
    return surface != old.surface || primary != old.primary || secondary != old.secondary || tertiary != old.tertiary ||
           outlineVariant != old.outlineVariant || dark != old.dark;
}

bool ChatUiMessageBackgroundCache::matches(const ChatUiMessageBackgroundPainter &background, const QSize &size,
                                           qreal devicePixelRatio) const {
    ChatUiMessageBackgroundPainter key = background;
    key.scrollOffset = _key.scrollOffset; // the pictures do not depend on it
    // The null test makes a new cache miss, since it has no picture yet.
    return !_gradient.isNull() && size == _size && devicePixelRatio == _ratio && !key.shouldRepaint(_key);
}

void ChatUiMessageBackgroundCache::paint(QPainter &painter, const ChatUiMessageBackgroundPainter &background,
                                         const QSize &size, qreal devicePixelRatio) {
    const double shift = ChatUiMessageBackgroundPainter::shiftFor(background.scrollOffset);
    const double deviceShift = shift * devicePixelRatio;
    // At ratio 1.25 a shift of 8 is 10 device pixels and can be copied, but a shift of 10 is 12.5,
    // where a copied picture would not line up with the pixel grid. An empty size has no image to
    // hold it.
    if (size.isEmpty() || devicePixelRatio <= 0 || deviceShift != std::floor(deviceShift)) {
        background.paint(painter, QSizeF(size));
        return;
    }
    if (!matches(background, size, devicePixelRatio)) {
        _key = background;
        _size = size;
        _ratio = devicePixelRatio;
        _gradient = QImage(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        // Set before a QPainter opens on the image, so that painting uses the same logical
        // coordinates as the direct route.
        _gradient.setDevicePixelRatio(devicePixelRatio);
        {
            QPainter p(&_gradient);
            background.paintGradient(p, QSizeF(size));
        }
        // One period: every tile that reaches into [0, 920), as the shifted pattern adds them.
        const double period = ChatUiMessageBackgroundPainter::tileHeight;
        _period = QImage(QSize(size.width(), int(period)) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        _period.setDevicePixelRatio(devicePixelRatio);
        // A new QImage holds uninitialised pixels, and the translucent pattern would blend with
        // them.
        _period.fill(Qt::transparent);
        {
            QPainter p(&_period);
            p.setRenderHint(QPainter::Antialiasing, true);
            // The tile at -920 adds its rows from 920 to 968 at the top of the picture, and the
            // image edge cuts the same rows off the tile at 0. Stacked copies therefore meet
            // without overlapping, and no spill is blended twice.
            for (const double top : {-period, 0.0}) background.paintTile(p, size.width(), top);
        }
        ++_builds;
    }
    painter.drawImage(QPointF(0, 0), _gradient);
    // Starts at or above the page top and steps by one period: shift 160 and height 1000 give
    // copies at -160 and 760.
    for (double top = -shift; top < size.height(); top += ChatUiMessageBackgroundPainter::tileHeight)
        painter.drawImage(QPointF(0, top), _period);
}

} // namespace kavelin::message
