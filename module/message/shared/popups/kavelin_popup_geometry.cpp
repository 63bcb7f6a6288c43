/*
 * Computes how far a popup may be moved, where its handle goes and which rectangle its visible
 * panel fills. The public functions share no state: findKavelinPopupBounds walks the widget tree
 * and returns a rectangle in the coordinates of `area`, a form that the clamp and the handle
 * placement can take as input.
 */
#include "message/shared/popups/kavelin_popup_geometry.h"

#include "widgets/qz_popup_surface.h"

#include <QWidget>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace {

// Limits the offset so that start + offset keeps the popup between the insets. With start 100,
// length 200, an area of 500 and insets of 10, low is -90 and high is 190, so an offset of 250
// becomes 190 and the popup spans 290 to 490.
double clampPopupAxis(double start, double length, double areaLength, double startInset, double endInset,
                      double offset) {
    const double available = std::max(0.0, areaLength - startInset - endInset);
    // A popup as long as the room or longer is pinned to the start inset; this also keeps low
    // below high, which std::clamp requires.
    if (length >= available) return startInset - start;
    const double low = startInset - start;
    const double high = startInset + available - length - start;
    return std::clamp(offset, low, high);
}

bool isSurfacePanel(const QWidget *widget) {
    return qobject_cast<const QzPopupSurface *>(widget) || widget->property("kavelin.popupSurface").toBool();
}

bool isDecoratedBox(const QWidget *widget) {
    return widget->property("kavelin.popupCard").toBool();
}

// The panel's own box: a popup surface keeps room for its shadow outside what it draws.
QRectF panelRect(const QWidget *widget, const QWidget *area) {
    QRect local = widget->rect();
    if (qobject_cast<const QzPopupSurface *>(widget)) local = local.marginsRemoved(QzPopupSurface::shadowMargins());
    return QRectF(QRect(widget->mapTo(area, local.topLeft()), local.size()));
}

// Depth-first search: single mode stops at the first fitting panel, group mode unites the matching
// panels and cards. A null result means that nothing was found yet.
struct PopupSurfaceSearch {
    const QWidget *area;
    QSizeF reference;
    bool native;
    bool group;
    QRectF result;
    QRectF fallback;

    void visit(const QWidget *element) {
        if (!group && !result.isNull()) return;
        const bool panel = isSurfacePanel(element) || (group && isDecoratedBox(element));
        const double minWidth = group ? 20 : 120;
        const double minHeight = group ? 20 : (native ? 1 : 56);
        if (panel && element->isVisible() && element->width() >= minWidth && element->height() >= minHeight) {
            const QRectF rect = panelRect(element, area);
            // A panel that covers the whole reference size, give or take one pixel, is kept only
            // as a fallback, and the search goes on inside it for a smaller one.
            if (rect.width() >= reference.width() - 1 && rect.height() >= reference.height() - 1) {
                if (fallback.isNull()) fallback = rect;
                visitChildren(element);
                return;
            }
            result = group && !result.isNull() ? result.united(rect) : rect;
        }
        if (group || result.isNull()) visitChildren(element);
    }

    void visitChildren(const QWidget *element) {
        for (QObject *child : element->children()) {
            if (!group && !result.isNull()) return;
            if (auto *widget = qobject_cast<const QWidget *>(child); widget && !widget->isWindow()) visit(widget);
        }
    }
};

} // namespace

QPointF clampKavelinPopupOffset(const QRectF &rect, const QSizeF &area, const QPointF &offset,
                                const QMarginsF &insets) {
    return {clampPopupAxis(rect.left(), rect.width(), area.width(), insets.left(), insets.right(), offset.x()),
            clampPopupAxis(rect.top(), rect.height(), area.height(), insets.top(), insets.bottom(), offset.y())};
}

KavelinPopupHandlePlacement kavelinPopupHandleRect(const QRectF &surface, const QSizeF &area, const QMarginsF &insets,
                                                   bool nativePositioning, bool roomAboveTaken) {
    const double l = insets.left();
    const double t = insets.top();
    const double r = std::max(l, area.width() - insets.right());
    const double b = std::max(t, area.height() - insets.bottom());
    double w = std::clamp(r - l, 0.0, 148.0);
    const double h = nativePositioning ? std::min(b - t, 30.0) : 30.0;
    double x = surface.center().x() - w / 2;
    double top = surface.top() - 32;
    bool beside = false;
    if ((nativePositioning && surface.top() - 32 < t) || roomAboveTaken) {
        const double roomLeft = surface.left() - l - 4;
        const double roomRight = r - surface.right() - 4;
        const double larger = std::max(roomLeft, roomRight);
        // Beside the surface the handle needs at least 30 of room; with less it stays centred on
        // the surface and the clamps below keep it in the insets. With l = 0, r = 400 and a
        // surface from 100 to 300, both sides have 96, so w becomes 96, x becomes 0 and the handle
        // is compact but still shows reset.
        if (larger >= 30) {
            w = std::min(w, larger);
            top = surface.top();
            x = roomLeft >= roomRight ? surface.left() - w - 4 : surface.right() + 4;
            beside = true;
        }
    }
    x = std::clamp(x, l, std::max(l, r - w));
    top = std::clamp(top, t, std::max(t, b - h));
    KavelinPopupHandlePlacement placement;
    placement.rect = QRectF(x, top, w, h);
    placement.compact = (nativePositioning || beside) && w < 128;
    placement.showReset = !((nativePositioning || beside) && w < 60);
    return placement;
}

QRectF findKavelinPopupBounds(const QWidget *content, const QWidget *area, bool nativePositioning,
                              bool groupSurfaces) {
    if (!content || !area) return {};
    PopupSurfaceSearch search{area, QSizeF(content->size()), nativePositioning, groupSurfaces, {}, {}};
    // With an empty reference size even a small panel could count as covering it, so the area's
    // size stands in.
    if (search.reference.isEmpty()) search.reference = QSizeF(area->size());
    search.visit(content);
    return !search.result.isNull() ? search.result : search.fallback;
}

} // namespace kavelin::message
