#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kavelin::message {

// Where a context menu of at most 248 px width opens from an anchor: below it, or moved up just
// enough to fit when it does not fit below, so that it always spans the anchor's height; clamped
// inside the insets.
QRectF positionKavelinContextMenu(const QPointF &anchor, const QMarginsF &insets, const QSizeF &screen,
                                  double estimatedHeight);

} // namespace kavelin::message
