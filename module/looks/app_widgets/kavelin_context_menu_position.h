#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kavelin::message {

// Where a context menu of at most 248 px width opens from an anchor: its top at the anchor, or
// ending at the anchor when it does not fit below and there is more room above; clamped inside
// the insets. The row it belongs to shows that its menu is open (the list marks it).
QRectF positionKavelinContextMenu(const QPointF &anchor, const QMarginsF &insets, const QSizeF &screen,
                                  double estimatedHeight);

} // namespace kavelin::message
