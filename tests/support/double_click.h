#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

// The second half of a left double click at `at`, as a window hands it to the widget under the
// pointer: the double click's press, then its release (the first click went to another widget).
inline void sendSecondClickOfDoubleClick(QWidget *widget, QPoint at) {
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}
