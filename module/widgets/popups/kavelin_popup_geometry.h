#pragma once

#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QWidget;

namespace kavelin::message {

// The geometry rules of the movable popup frame, pure so that they can be checked alone.

// The drag offset that keeps `rect` moved by `offset` wholly inside `area` less `insets`; on an
// axis where the rectangle is too large, its start edge is pinned to the start inset.
QPointF clampKavelinPopupOffset(const QRectF &rect, const QSizeF &area, const QPointF &offset,
                                const QMarginsF &insets);

struct KavelinPopupHandlePlacement {
    QRectF rect;
    bool compact = false;
    bool showReset = true;
};

// Where the drag handle goes for a surface (already moved by the drag offset). `roomAboveTaken`:
// the place above the surface lies over controls of the page below (a toolbar), so the handle
// goes beside the surface as a native-positioned menu's does at the top of the screen.
KavelinPopupHandlePlacement kavelinPopupHandleRect(const QRectF &surface, const QSizeF &area, const QMarginsF &insets,
                                                   bool nativePositioning, bool roomAboveTaken = false);

// The handle's place that covers none of the page's `controls` (its buttons, fields and texts
// under the popup) nor its list `rows` (area coordinates): the usual place when it is clear, else
// beside the surface's top edge (the side with more room first, then the other), else lower along
// the sides just under what is in the way, down to the surface's bottom edge. When every such
// place covers something, the first that covers no control (a row may be covered, its text is
// drawn, not a control's); the usual place when none does.
KavelinPopupHandlePlacement kavelinPopupHandleClearOf(const QRectF &surface, const QSizeF &area,
                                                      const QMarginsF &insets, bool nativePositioning,
                                                      const QList<QRectF> &controls, const QList<QRectF> &rows = {});

// The popup's surface inside `content`, in `area` coordinates: the first declared surface panel
// (a QzPopupSurface, or a widget with the property "kavelin.popupSurface" set), skipping
// backdrops as large as the content; with `groupSurfaces` the bounding box of every panel (also
// "kavelin.popupCard" boxes). A null rectangle when there is none.
QRectF findKavelinPopupBounds(const QWidget *content, const QWidget *area, bool nativePositioning,
                              bool groupSurfaces);

} // namespace kavelin::message
