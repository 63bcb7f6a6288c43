#pragma once

#include <QRectF>
#include <functional>

class QBrush;
class QPainter;
class QPainterPath;

namespace kavelin::message {

// The raster engine hands translucent and gradient fills of more than a few dozen scanlines to
// its worker threads; on a busy machine waking them costs many times the fill itself. Drawn in
// bands a few device pixels tall (each clipped), the same shapes are filled on the calling
// thread, pixel for pixel alike.
//
// Runs `draw` once per band of the device rows that `bounds` (in the painter's coordinates)
// covers, or once unclipped when the shape is short or the painter is rotated or sheared.
void paintInRasterBands(QPainter &painter, const QRectF &bounds, const std::function<void()> &draw);
// Fills a path with a brush, or strokes and fills it with the painter's pen and brush.
void fillPathInRasterBands(QPainter &painter, const QPainterPath &path, const QBrush &brush);
void drawPathInRasterBands(QPainter &painter, const QPainterPath &path);

} // namespace kavelin::message
