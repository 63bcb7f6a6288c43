/*
 * Frames a popup's content inside the window and lets a handle drag it about. layoutContent() puts
 * the content at its natural place plus the drag offset and sets the handle; a queued measure()
 * then finds the box of the visible surface, corrects the offset and lays out again if something
 * changed. Events of the content reach both through the event filter. _measured holds the surface
 * as it lies without the offset, so a drag needs no new measure; until the first measure there is
 * no handle and no dragging.
 */
#include "popups/kavelin_movable_popup.h"

#include "popups/kavelin_popup_drag_handle.h"
#include "popups/kavelin_popup_geometry.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

#include <QAbstractButton>
#include <algorithm>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMetaObject>
#include <QMouseEvent>

namespace kavelin::message {

using namespace kavelin::ui;

// A null child is replaced by an empty widget, so _child starts out non-null. The handle's
// callbacks go through a QPointer and do nothing once the frame is gone.
KavelinMovablePopup::KavelinMovablePopup(QWidget *child, KavelinMovablePopupOptions options, QWidget *parent)
    : QWidget(parent), _child(child ? child : new QWidget), _options(std::move(options)) {
    setObjectName(QStringLiteral("kavelin.popup.frame"));
    setAttribute(Qt::WA_TranslucentBackground);
    _child->setParent(this);
    _child->installEventFilter(this);
    QPointer self = this;
    _handle = new KavelinPopupDragHandle([self](QPointF delta) { if (self) self->dragBy(delta); },
                                         [self]() { if (self) self->resetPosition(); }, this);
    _handle->hide();
    requestMeasure();
}

KavelinMovablePopup::~KavelinMovablePopup() {
    // The QWidget base deletes the child after this body has run, so the filter comes off while
    // the frame is still whole.
    if (_child) _child->removeEventFilter(this);
}

const QWidget *KavelinMovablePopup::contextParent(const QWidget *widget) {
    if (!widget) return nullptr;
    if (auto *popup = qobject_cast<const KavelinMovablePopup *>(widget); popup && popup->_origin)
        return popup->_origin;
    return widget->parentWidget();
}

// The old scope is disconnected before anything else, so a popup follows one origin at a time. The
// look is copied at once and again on each themeChanged; a null origin keeps the look last copied.
void KavelinMovablePopup::setOrigin(QWidget *origin) {
    _origin = origin;
    disconnect(_originLook);
    if (!origin) return;
    carryOriginLook();
    if (auto *scope = kavelin::theme::KavelinThemeScope::scopeOf(origin))
        _originLook = connect(scope, &kavelin::theme::KavelinThemeScope::themeChanged, this, &KavelinMovablePopup::carryOriginLook);
}

void KavelinMovablePopup::carryOriginLook() {
    // Every step of a change of look: the scope has already given the page its new palette.
    if (_origin) kavelin::theme::local_theme::set(this, kavelin::theme::kavelinThemeOf(_origin));
}

// Asks relative to the frame, so the answer holds even while the frame itself is not on screen.
bool KavelinMovablePopup::isHandleShown() const {
    return _handle->isVisibleTo(this);
}

void KavelinMovablePopup::setRouteAnimating(bool animating) {
    if (_animating == animating) return;
    _animating = animating;
    // measure() drops a request that comes due during the animation, so the end has to ask afresh.
    if (!animating) requestMeasure();
}

// Merges requests into one queued run. measure() clears the flag before it works, so a request
// raised by its own layout is queued again instead of lost; the chain ends when a run finds
// nothing changed.
void KavelinMovablePopup::requestMeasure() {
    if (_measurePending) return;
    _measurePending = true;
    QPointer self = this;
    QMetaObject::invokeMethod(this, [self]() { if (self) self->measure(); }, Qt::QueuedConnection);
}

// With an area from y 36 to 591, a bar over y 0 to 55 and a top margin of 36, the room starts at
// 55 + 1 + 36 = 92. That leaves 500 px, more than the minimum, so the top moves to 92. Of several
// bars the lowest counts; a bar that starts below the area's top or does not meet the area is
// ignored.
QRect KavelinMovablePopup::belowTopBars(QRect area) const {
    QWidget *top = window();
    if (!top || top == this) return area;
    // The room a dialog needs below a bar before it may rather cover the bar.
    constexpr int minimumRoom = 240;
    int below = area.top();
    for (const QWidget *bar : top->findChildren<QWidget *>()) {
        if (!bar->property(kKeepBelowProperty).toBool() || !bar->isVisible() || bar->size().isEmpty()) continue;
        if (qobject_cast<const KavelinMovablePopup *>(bar->window()) || isAncestorOf(bar)) continue;
        const QRect at(mapFrom(top, bar->mapTo(top, QPoint(0, 0))), bar->size());
        if (at.top() > area.top() || !at.intersects(area)) continue;
        below = std::max(below, at.bottom() + 1 + _options.margin.top());
    }
    if (area.bottom() - below + 1 >= minimumRoom) area.setTop(below);
    return area;
}

QRect KavelinMovablePopup::naturalChildRect() const {
    if (_options.nativePositioning) return rect();
    const auto place = [this](const QRect &area) {
        const QSize hint =
            _child->sizeHint().expandedTo(_child->minimumSizeHint()).expandedTo(_child->minimumSize()).boundedTo(area.size());
        // The + 1 makes up for QRect::center() rounding down: an area from x 8 to 791 has its
        // centre at 399, and content 400 wide goes to 200, with 192 px free on both sides.
        if (_options.placement) return _options.placement(area, hint);
        return QRect(QPoint(area.center().x() - hint.width() / 2 + 1, area.center().y() - hint.height() / 2 + 1), hint);
    };
    const QRect area = rect().marginsRemoved(_options.margin);
    const QRect placed = place(area);
    if (_options.placement) return placed;
    // A dialog tall enough to reach a top bar takes the room below it instead.
    const QRect room = belowTopBars(area);
    // In the area from 36 to 591 with room from 92, content 300 high lands at 164 and stays;
    // content 500 high would land at 64 and is placed again, at 92.
    return placed.top() < room.top() ? place(room) : placed;
}

void KavelinMovablePopup::layoutContent() {
    const QRect natural = naturalChildRect();
    // The offset is added to a freshly computed place, so repeated layouts do not pile it up.
    _child->setGeometry(natural.translated(qRound(_offset.x()), qRound(_offset.y())));
    placeHandle();
}

namespace {

bool kmpIsControl(const QWidget *widget) {
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget) ||
           qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
           qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget);
}

bool kmpIsText(const QWidget *widget) {
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && (!label->text().trimmed().isEmpty() || !label->pixmap().isNull());
}

} // namespace

// Climbs to the window's direct child that holds this popup and skips that whole branch, so
// neither the popup's own content nor its neighbours in that layer count as page.
KavelinMovablePopup::PageBoxes KavelinMovablePopup::pageBoxesNear(const QRect &band) const {
    PageBoxes found;
    QWidget *top = window();
    if (!top || band.isEmpty()) return found;
    // The layer this popup lies in (and any popup above it) is not the page below.
    const QWidget *layer = this;
    while (layer->parentWidget() && layer->parentWidget() != top) layer = layer->parentWidget();
    const auto add = [&](QList<QRectF> &into, const QWidget *widget, const QRect &local) {
        const QRect at(mapFrom(top, widget->mapTo(top, local.topLeft())), local.size());
        if (at.intersects(band)) into.append(QRectF(at));
    };
    for (const QWidget *widget : top->findChildren<QWidget *>()) {
        if (widget == layer || layer->isAncestorOf(widget) || !widget->isVisible()) continue;
        if (qobject_cast<const KavelinMovablePopup *>(widget->window())) continue;
        if (kmpIsControl(widget) || kmpIsText(widget)) {
            add(found.controls, widget, widget->rect());
        } else if (auto *view = qobject_cast<const QAbstractItemView *>(widget);
                   view && view->model() && !view->property("kavelin.popupHandleMayCover").toBool()) {
            // A list's rows are what the agent clicks: each row in sight counts, the empty rest not
            // (a conversation's timeline is read, not clicked: it says so).
            const QRect viewport = view->viewport()->rect();
            const QModelIndex first = view->indexAt(viewport.topLeft() + QPoint(1, 1));
            const int rows = view->model()->rowCount(view->rootIndex());
            // Stops at the first row below the viewport, and after 200 rows at the latest, since
            // this runs on every step of a drag.
            for (int row = first.isValid() ? first.row() : 0, seen = 0; row < rows && seen < 200; ++row, ++seen) {
                const QRect at = view->visualRect(view->model()->index(row, 0, view->rootIndex()));
                if (at.top() > viewport.bottom()) break;
                if (at.intersects(viewport)) add(found.rows, view->viewport(), at.intersected(viewport));
            }
        }
    }
    return found;
}

void KavelinMovablePopup::placeHandle() {
    if (!_measured) {
        _handle->hide();
        return;
    }
    const QMarginsF insets; // a desktop window has no safe-area insets
    const QRectF surface = _measured->translated(_offset);
    // The handle never hides the page's own controls or texts (a toolbar above a dialog, an open
    // conversation's header beside an overlay): it takes the first clear place around the surface.
    const QRect band = surface.adjusted(-160, -34, 160, 0).toAlignedRect();
    const PageBoxes page = pageBoxesNear(band);
    const KavelinPopupHandlePlacement placement = kavelinPopupHandleClearOf(
        surface, QSizeF(size()), insets, _options.nativePositioning, page.controls, page.rows);
    if (placement.rect.width() <= 0 || placement.rect.height() <= 0) {
        _handle->hide();
        return;
    }
    _handle->setCompact(placement.compact);
    _handle->setShowReset(placement.showReset);
    _handle->setGeometry(placement.rect.toAlignedRect());
    _handle->show();
    _handle->raise();
}

// Takes the box of the named widget if that is visible and has a size, otherwise searches the
// content. When no surface is found, the last measure stays in force.
void KavelinMovablePopup::measure() {
    _measurePending = false;
    if (_animating || !isVisible()) return;
    ++_measureRuns;
    if (size().isEmpty() || !_child) return;
    QRectF surface;
    if (!_options.surfaceName.isEmpty()) {
        const QWidget *named = _child->objectName() == _options.surfaceName
                                   ? _child
                                   : _child->findChild<QWidget *>(_options.surfaceName);
        if (named && named->isVisible() && !named->size().isEmpty())
            surface = QRectF(QRect(named->mapTo(this, QPoint(0, 0)), named->size()));
    }
    if (surface.isNull()) surface = findKavelinPopupBounds(_child, this, _options.nativePositioning, _options.groupSurfaces);
    if (surface.isNull()) return;
    const QRectF natural = surface.translated(-_offset);
    const QPointF offset = clampKavelinPopupOffset(natural, QSizeF(size()), _offset, QMarginsF());
    // Ends the cycle of layout, resize event and new measure; without it each run could ask for
    // the next.
    if (_measured && *_measured == natural && offset == _offset) return;
    _measured = natural;
    _offset = offset;
    layoutContent();
}

void KavelinMovablePopup::dragBy(const QPointF &delta) {
    if (!_measured || size().isEmpty()) return;
    // Clamped from the natural box each time, so an excess past the window's edge is dropped and
    // not stored.
    _offset = clampKavelinPopupOffset(*_measured, QSizeF(size()), _offset + delta, QMarginsF());
    layoutContent();
}

void KavelinMovablePopup::resetPosition() {
    if (_offset.isNull()) return;
    _offset = QPointF();
    layoutContent();
    // Even at zero offset the clamp can shift a surface that sticks out of the window at its
    // natural place, so a measure follows.
    requestMeasure();
}

bool KavelinMovablePopup::event(QEvent *event) {
    // The content's size hint changed (its updateGeometry asks its parent, this frame, which has
    // no layout): the route places it again; a new size is measured on the content's resize.
    if (event->type() == QEvent::LayoutRequest) layoutContent();
    return QWidget::event(event);
}

void KavelinMovablePopup::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Places the content in this same event with the last measure; the queued one then corrects
    // the handle.
    layoutContent();
    requestMeasure();
}

bool KavelinMovablePopup::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _child) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
            // The content's size changed: the route places it again.
            layoutContent();
            requestMeasure();
            break;
        case QEvent::Resize:
        case QEvent::Show: requestMeasure(); break;
        case QEvent::Paint:
            // Content that places itself can move its surface without being resized, so each paint
            // asks too. An unchanged result ends there, without a layout.
            if (_options.nativePositioning) requestMeasure();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KavelinMovablePopup::mousePressEvent(QMouseEvent *event) {
    // Presses that the content ignores also arrive here, hence the test against its geometry.
    _pressedOutside = !_child->geometry().contains(event->position().toPoint());
    event->accept();
}

void KavelinMovablePopup::mouseDoubleClickEvent(QMouseEvent *event) {
    // The second press of a double click, most often on the button that opened this popup while
    // it slides in under the pointer: no tap on the barrier, so it dismisses nothing.
    _pressedOutside = false;
    event->accept();
}

void KavelinMovablePopup::mouseReleaseEvent(QMouseEvent *event) {
    const bool tap = _pressedOutside && !_child->geometry().contains(event->position().toPoint());
    _pressedOutside = false;
    event->accept();
    // Both press and release must lie outside the content. The close comes last, so nothing here
    // reads the frame after it.
    if (tap && _options.barrierDismissible)
        if (auto *host = OverlayHost::of(this)) host->close(this);
}

} // namespace kavelin::message
