/*
 * Watches the target through an event filter and runs the action when a left press outlasts the
 * hold timer. A press records its origin and starts the timer; moving beyond the slop, releasing,
 * hiding or a change of the enabled state cancels it. The filter returns false for each event, so
 * the target still handles its own input.
 */
#include "composer/composer_long_press.h"

#include <QAbstractButton>
#include <QLineF>
#include <QMouseEvent>

namespace kavelin::message {

ComposerLongPress::ComposerLongPress(QWidget *target, std::function<Clock &()> clock, std::function<bool()> enabled,
                                     std::function<void(QPointF)> action)
    : QObject(target), _target(target), _clock(std::move(clock)), _enabled(std::move(enabled)), _action(std::move(action)) {
    target->installEventFilter(this);
}

bool ComposerLongPress::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _target) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Cancelling comes before the button test, so pressing a second button also ends a hold in
        // progress.
        _timer.cancel();
        if (mouse->button() != Qt::LeftButton || (_enabled && !_enabled())) break;
        _origin = mouse->position();
        QPointer<ComposerLongPress> self = this;
        _timer = _clock().singleShot(holdMicros, [self]() {
            if (self) self->fire();
        });
        break;
    }
    case QEvent::MouseMove:
        if (_timer.isActive() && QLineF(_origin, static_cast<QMouseEvent *>(event)->position()).length() > slop)
            _timer.cancel();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Hide:
    case QEvent::EnabledChange: _timer.cancel(); break;
    default: break;
    }
    return false;
}

void ComposerLongPress::fire() {
    _timer = Timer();
    if (!_target) return;
    if (auto *button = qobject_cast<QAbstractButton *>(_target.data())) button->setDown(false);
    if (_action) _action(_origin);
}

} // namespace kavelin::message
