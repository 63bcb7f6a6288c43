/*
 * Limits a layer's input to the popup content's rectangle plus its drag handle's, recomputed
 * whenever the frame, the content or the handle moves, resizes, shows or hides.
 */
#include "popups/kavelin_popup_input_region.h"

#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_drag_handle.h"

#include <QEvent>
#include <QRegion>
#include <QWidget>

namespace kavelin::message {

KavelinPopupInputRegion::KavelinPopupInputRegion(QWidget *layer, KavelinMovablePopup *frame)
    : QObject(layer), _layer(layer), _frame(frame) {
    frame->installEventFilter(this);
    frame->child()->installEventFilter(this);
    frame->handle()->installEventFilter(this);
    update();
}

void KavelinPopupInputRegion::update() {
    if (!_layer || !_frame) return;
    QWidget *box = _frame->child();
    // Visibility is asked relative to the layer, so the answer holds even while the layer itself
    // is not shown yet. With the content hidden the whole layer lets the mouse through, whatever
    // mask it still has.
    if (!box->isVisibleTo(_layer)) {
        _layer->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        return;
    }
    QRegion region(QRect(box->mapTo(_layer, QPoint(0, 0)), box->size()));
    KavelinPopupDragHandle *handle = _frame->handle();
    if (handle->isVisibleTo(_layer)) region += QRect(handle->mapTo(_layer, QPoint(0, 0)), handle->size());
    _layer->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    _layer->setMask(region);
}

bool KavelinPopupInputRegion::eventFilter(QObject *, QEvent *event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: update(); break;
    default: break;
    }
    // Never consumes the event: the watched widget still has to handle it.
    return false;
}

} // namespace kavelin::message
