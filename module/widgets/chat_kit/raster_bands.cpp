#include "chat_kit/raster_bands.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kavelin::message {

namespace raster_bands {

// Rows per band: below the engine's threshold even where the curve of a corner breaks every
// row into several spans.
constexpr int kBandRows = 16;

} // namespace raster_bands

void paintInRasterBands(QPainter &painter, const QRectF &bounds, const std::function<void()> &draw) {
    const QTransform transform = painter.deviceTransform();
    const bool plain = transform.type() <= QTransform::TxScale;
    const QRectF device = transform.mapRect(bounds);
    if (!plain || !device.isValid() || device.height() <= raster_bands::kBandRows) {
        draw();
        return;
    }
    const QTransform back = transform.inverted();
    const int bottom = int(std::ceil(device.bottom())) + 1;
    for (int y = int(std::floor(device.top())) - 1; y < bottom; y += raster_bands::kBandRows) {
        painter.save();
        painter.setClipRect(back.mapRect(QRectF(device.left() - 2, y, device.width() + 4, raster_bands::kBandRows)),
                            Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

void fillPathInRasterBands(QPainter &painter, const QPainterPath &path, const QBrush &brush) {
    // An opaque colour is filled on the calling thread anyway, faster in one piece.
    if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 && painter.opacity() >= 1 &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
        painter.fillPath(path, brush);
        return;
    }
    paintInRasterBands(painter, path.boundingRect(), [&painter, &path, &brush]() { painter.fillPath(path, brush); });
}

void drawPathInRasterBands(QPainter &painter, const QPainterPath &path) {
    const double pen = painter.pen().style() == Qt::NoPen ? 0 : std::max(1.0, painter.pen().widthF());
    paintInRasterBands(painter, path.boundingRect().adjusted(-pen, -pen, pen, pen),
                       [&painter, &path]() { painter.drawPath(path); });
}

} // namespace kavelin::message
