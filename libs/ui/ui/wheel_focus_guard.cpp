#include "ui/wheel_focus_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace kavelin::ui {

namespace {

// The value control the wheel is over (the widget itself or the control it is part of, such as
// a spin box's text field), within its window and short of any scroll area.
QWidget *wheelValueControl(QWidget *widget) {
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<QScrollBar *>(w)) return nullptr;
        if (qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QAbstractSlider *>(w)) return w;
        if (w->isWindow() || qobject_cast<QAbstractScrollArea *>(w)) return nullptr;
    }
    return nullptr;
}

QAbstractScrollArea *wheelScrollAreaAbove(QWidget *control) {
    for (QWidget *w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) return area;
    return nullptr;
}

} // namespace

WheelFocusGuard *WheelFocusGuard::install() {
    static QPointer<WheelFocusGuard> guard;
    if (!guard && qApp) {
        guard = new WheelFocusGuard(qApp);
        qApp->installEventFilter(guard);
    }
    return guard;
}

bool WheelFocusGuard::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    QWidget *control = wheelValueControl(static_cast<QWidget *>(watched));
    if (!control || control->hasFocus()) return false;
    // The area scrolls by the wheel's steps alone; where the wheel was does not matter to it.
    if (QAbstractScrollArea *area = wheelScrollAreaAbove(control)) QCoreApplication::sendEvent(area->viewport(), event);
    return true;
}

} // namespace kavelin::ui
