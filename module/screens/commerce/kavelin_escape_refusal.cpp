/*
 * Swallows an Escape key press before it reaches its target widget, as long as a callback refuses
 * and the watched content belongs to the top popup.
 */
#include "commerce/kavelin_escape_refusal.h"

#include "ui/overlay_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kavelin::commerce {

KavelinEscapeRefusal::KavelinEscapeRefusal(QWidget *content, std::function<bool()> refuses)
    : QObject(content), _content(content), _refuses(std::move(refuses)) {
    // On the content itself the filter serves to catch its Show event, which then puts it on the
    // application.
    content->installEventFilter(this);
}

bool KavelinEscapeRefusal::holdsTopPopup() const {
    QWidget *top = ui::OverlayHost::of(_content)->topContent();
    // The top popup may be the content or a widget around it.
    return top && (top == _content || top->isAncestorOf(_content));
}

bool KavelinEscapeRefusal::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _content && event->type() == QEvent::Show) {
        // The application's filters run newest first: installed again once the overlay holds the
        // content, this one sees Escape before the overlay's.
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape) return false;
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target || !_content->isVisible() || target->window() != _content->window()) return false;
    // An empty callback refuses nothing, and returning false lets Escape travel on.
    return _refuses && _refuses() && holdsTopPopup();
}

} // namespace kavelin::commerce
