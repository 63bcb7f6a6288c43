/*
 * Computes where a popup's surface lies, how far it may be dragged and where its handle goes. The
 * search walks the widget tree for a panel and returns its box in the area's coordinates; the
 * clamp keeps that box inside the area; the handle functions try the usual place above the
 * surface, then places beside it, against boxes that should stay uncovered. Apart from the tree
 * search all of it is plain arithmetic on rectangles, which must share one coordinate system.
 */
#include "popups/kavelin_popup_geometry.h"

#include "widgets/qz_popup_surface.h"

#include <QWidget>
#include <algorithm>
#include <optional>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace {

// Limits the offset so that start + offset keeps the whole length between the insets. With start
// 100, length 400 and an area of 1000 without insets the range is -100 to 500, so 700 becomes 500.
double clampPopupAxis(double start, double length, double areaLength, double startInset, double endInset,
                      double offset) {
    const double available = std::max(0.0, areaLength - startInset - endInset);
    // A box that fills the axis or more is pinned to the start inset and cannot be dragged along
    // it. This also ensures low is not above high, which std::clamp requires.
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

// Depth-first search over visible panels. Without group the first fitting panel ends it; with
// group, cards count as well and the boxes found are united.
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
        // Both limits must be met, so small marked widgets are passed over; the cards of a group
        // may be much smaller than a single panel.
        const double minHeight = group ? 20 : (native ? 1 : 56);
        if (panel && element->isVisible() && element->width() >= minWidth && element->height() >= minHeight) {
            const QRectF rect = panelRect(element, area);
            // A panel as large as the whole content, within 1 px, may be a mere backdrop: the
            // first such box is kept as fallback while the search goes on inside it. In content of
            // 480 x 320, a panel of 200 x 100 inside a full-size one wins.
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
            // Child windows are left out: they lie on the screen by themselves, not within the
            // area.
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

namespace {

struct HandleLimits {
    double left, top, right, bottom;
    double width, height;
};

// The handle is at most 148 wide and normally 30 high; with native positioning it shrinks to a
// lower area. The max calls keep the limits in order when the insets exceed the area.
HandleLimits handleLimits(const QSizeF &area, const QMarginsF &insets, bool nativePositioning) {
    HandleLimits limits;
    limits.left = insets.left();
    limits.top = insets.top();
    limits.right = std::max(limits.left, area.width() - insets.right());
    limits.bottom = std::max(limits.top, area.height() - insets.bottom());
    limits.width = std::clamp(limits.right - limits.left, 0.0, 148.0);
    limits.height = nativePositioning ? std::min(limits.bottom - limits.top, 30.0) : 30.0;
    return limits;
}

// Pushes the handle inside the limits. If narrowed, a width of 90 gives the compact form with the
// reset button and 45 the compact form without it; otherwise the full form is kept at any width.
KavelinPopupHandlePlacement finishedPlacement(const HandleLimits &limits, double x, double top, double w,
                                              bool narrowed) {
    x = std::clamp(x, limits.left, std::max(limits.left, limits.right - w));
    top = std::clamp(top, limits.top, std::max(limits.top, limits.bottom - limits.height));
    KavelinPopupHandlePlacement placement;
    placement.rect = QRectF(x, top, w, limits.height);
    placement.compact = narrowed && w < 128;
    placement.showReset = !(narrowed && w < 60);
    return placement;
}

enum class HandleSide { left, right };

double roomOn(HandleSide side, const QRectF &surface, const HandleLimits &limits) {
    return side == HandleSide::left ? surface.left() - limits.left - 4 : limits.right - surface.right() - 4;
}

// Beside the surface's edge on `side` at `top`; none when that side has less than 30 of room.
std::optional<KavelinPopupHandlePlacement> besidePlacement(const QRectF &surface, const HandleLimits &limits,
                                                           HandleSide side, double top) {
    // A surface starting at x 100 in an area without insets leaves 96 on the left after the gap of
    // 4, so the handle is 96 wide and starts at 0.
    const double room = roomOn(side, surface, limits);
    if (room < 30) return std::nullopt;
    const double w = std::min(limits.width, room);
    const double x = side == HandleSide::left ? surface.left() - w - 4 : surface.right() + 4;
    return finishedPlacement(limits, x, top, w, true);
}

HandleSide largerSide(const QRectF &surface, const HandleLimits &limits) {
    return roomOn(HandleSide::left, surface, limits) >= roomOn(HandleSide::right, surface, limits) ? HandleSide::left
                                                                                                   : HandleSide::right;
}

// QRectF::intersects() is false for boxes that merely touch, so a handle set exactly at a box's
// bottom edge counts as clear.
bool coversAny(const QRectF &rect, const QList<QRectF> &occupied) {
    return std::any_of(occupied.cbegin(), occupied.cend(),
                       [&rect](const QRectF &taken) { return taken.intersects(rect); });
}

} // namespace

// The usual place is centred, 32 above the surface: 30 of height and a gap of 2. With a surface
// top of 20 that would be -12: native positioning then tries the larger side, while otherwise, or
// when neither side has room, the handle is clamped to 0 and overlaps the surface.
KavelinPopupHandlePlacement kavelinPopupHandleRect(const QRectF &surface, const QSizeF &area, const QMarginsF &insets,
                                                   bool nativePositioning, bool roomAboveTaken) {
    const HandleLimits limits = handleLimits(area, insets, nativePositioning);
    if ((nativePositioning && surface.top() - 32 < limits.top) || roomAboveTaken) {
        if (auto beside = besidePlacement(surface, limits, largerSide(surface, limits), surface.top())) return *beside;
    }
    return finishedPlacement(limits, surface.center().x() - limits.width / 2, surface.top() - 32, limits.width,
                             nativePositioning);
}

namespace {

std::optional<KavelinPopupHandlePlacement> firstClearPlace(const QRectF &surface, const QSizeF &area,
                                                           const QMarginsF &insets, bool nativePositioning,
                                                           const QList<QRectF> &occupied) {
    const KavelinPopupHandlePlacement usual = kavelinPopupHandleRect(surface, area, insets, nativePositioning);
    if (!coversAny(usual.rect, occupied)) return usual;
    const HandleLimits limits = handleLimits(area, insets, nativePositioning);
    const HandleSide first = largerSide(surface, limits);
    const HandleSide second = first == HandleSide::left ? HandleSide::right : HandleSide::left;
    // Beside the top edge (the side with more room first), then lower along the sides: just under
    // each box that is in the way, never below the surface's bottom edge.
    QList<double> tops{surface.top()};
    // For a surface from 100 to 500 and a handle 30 high, a box ending at 140 adds a candidate at
    // 140; one ending at 480 adds none, as 510 is past the bottom.
    for (const QRectF &taken : occupied)
        if (taken.bottom() > surface.top() && taken.bottom() + limits.height <= surface.bottom())
            tops.append(taken.bottom());
    std::sort(tops.begin(), tops.end());
    for (const double top : tops) {
        for (const HandleSide side : {first, second}) {
            const std::optional<KavelinPopupHandlePlacement> beside = besidePlacement(surface, limits, side, top);
            // Tests the finished rectangle, since the limits may have moved it away from the
            // requested top.
            if (beside && !coversAny(beside->rect, occupied)) return *beside;
        }
    }
    return std::nullopt;
}

} // namespace

// Gives way in steps: clear of controls and rows, then of controls alone, and at last the usual
// place whatever it covers, so a caller gets a placement in every case.
KavelinPopupHandlePlacement kavelinPopupHandleClearOf(const QRectF &surface, const QSizeF &area,
                                                      const QMarginsF &insets, bool nativePositioning,
                                                      const QList<QRectF> &controls, const QList<QRectF> &rows) {
    if (auto clear = firstClearPlace(surface, area, insets, nativePositioning, controls + rows)) return *clear;
    if (auto clear = firstClearPlace(surface, area, insets, nativePositioning, controls)) return *clear;
    return kavelinPopupHandleRect(surface, area, insets, nativePositioning);
}

QRectF findKavelinPopupBounds(const QWidget *content, const QWidget *area, bool nativePositioning,
                              bool groupSurfaces) {
    if (!content || !area) return {};
    PopupSurfaceSearch search{area, QSizeF(content->size()), nativePositioning, groupSurfaces, {}, {}};
    // Content without a size yet would make every panel look full-size, so the area's size stands
    // in.
    if (search.reference.isEmpty()) search.reference = QSizeF(area->size());
    search.visit(content);
    return !search.result.isNull() ? search.result : search.fallback;
}

} // namespace kavelin::message
