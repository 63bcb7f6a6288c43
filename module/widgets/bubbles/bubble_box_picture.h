#pragma once

#include "chat_looks/chat_bubble_styles.h"

#include <QColor>
#include <QMarginsF>
#include <QRectF>
#include <optional>

class QPainter;
class QPainterPath;

namespace kavelin::message {

// A bubble's box: its shadow's soft layers, its surface filled with one colour and its border.
// `surface` is the filled rectangle; each of the `layers` shadow layers is the same shape grown
// by its share of `reach`. An invalid `fill` leaves the surface unfilled (a gradient is painted
// apart), no `border` leaves it unstroked, no `shadow` draws no layer.
struct BubbleBoxShape {
    QRectF bubble;           // the layers grow from this rectangle
    QRectF surface;          // the filled and stroked one (the bubble half a pixel in)
    BubbleCorners corners;
    std::optional<QColor> shadow; // the colour of each layer
    QMarginsF reach;
    int layers = 3;
    QColor fill;
    std::optional<QColor> border;
    double borderWidth = 1;
};

// The outline of a rectangle with its four corner radii.
QPainterPath bubbleSurfacePath(const QRectF &rect, const BubbleCorners &corners);

// Paints the box with paths, in that order.
void paintBubbleBoxPaths(QPainter &painter, const BubbleBoxShape &box);

// Paints the same pixels from a picture kept per shape, its corners as drawn and its straight
// middle stretched (every column of a straight edge is alike), when the painter draws into a
// raster image at a whole-number pixel ratio whose pixels under the box are all transparent
// (a fresh row picture): drawn over transparent pixels, the picture composed once gives what
// the layers composed one after another give. False when it cannot (nothing painted then).
bool paintBubbleBoxPicture(QPainter &painter, const BubbleBoxShape &box);

// What the kept pictures hold, for tests and the memory bound.
int bubbleBoxPictureCount();
qint64 bubbleBoxPictureBytes();
void clearBubbleBoxPictures();

} // namespace kavelin::message
