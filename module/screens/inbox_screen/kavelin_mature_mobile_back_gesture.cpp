/*
 * Turns a rightward mouse drag across one widget into a call of the back action, while letting
 * every event through. The filter follows one press at a time and, once it is a horizontal drag,
 * feeds it to start(), update() and end(), which hold the distance and decide. Press state, last
 * position and speed carry over between events, and a new press resets them.
 */
#include "inbox_screen/kavelin_mature_mobile_back_gesture.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>

namespace kavelin::mature_workspace {

KavelinMatureMobileBackGesture::KavelinMatureMobileBackGesture(QWidget *target, std::function<void()> back,
                                                               std::function<bool()> active, Clock &clock)
    : QObject(target), _target(target), _back(std::move(back)), _active(std::move(active)), _clock(clock) {
    setObjectName(QStringLiteral("kavelin-mobile-chat-back-gesture"));
    // Presses land on the conversation's innermost widgets: the application's stream is watched
    // and only the target's own mouse events are looked at.
    qApp->installEventFilter(this);
}

KavelinMatureMobileBackGesture::~KavelinMatureMobileBackGesture() {
    if (qApp) qApp->removeEventFilter(this);
}

void KavelinMatureMobileBackGesture::start() { _distance = 0; }

// Clamped at each step, not at the end: 200 px right is kept as 160, and 100 px back left from
// there leaves 60, too little to go back.
void KavelinMatureMobileBackGesture::update(double dx) { _distance = std::clamp(_distance + dx, 0.0, kMaxDistance); }

// The distance is cleared before the action runs, so distance() already reads 0 inside it.
bool KavelinMatureMobileBackGesture::end(std::optional<double> velocity) {
    const bool back = _distance >= kBackDistance || velocity.value_or(0) >= kBackVelocity;
    _distance = 0;
    if (back && _back) _back();
    return back;
}

void KavelinMatureMobileBackGesture::cancel() { _distance = 0; }

// Walks up from the pressed widget, so a press on a text edit's inner viewport counts as the
// edit's. The target's own type is not looked at.
bool KavelinMatureMobileBackGesture::ownsDrag(QWidget *widget) const {
    for (QWidget *w = widget; w && w != _target; w = w->parentWidget())
        if (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
            qobject_cast<QAbstractSlider *>(w))
            return true;
    return false;
}

bool KavelinMatureMobileBackGesture::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !_target || !(widget == _target || _target->isAncestorOf(widget))) return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->globalPosition().toPoint();
    const qint64 now = _clock.monotonicMicros();
    if (type == QEvent::MouseButtonPress) {
        _pressed = mouse->button() == Qt::LeftButton && (!_active || _active()) && !ownsDrag(widget);
        _dragging = false;
        _pressAt = _lastAt = at;
        _lastMicros = now;
        _velocity = 0;
        return false;
    }
    if (!_pressed) return false;
    if (type == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton)) {
            if (_dragging) cancel();
            _pressed = _dragging = false;
            return false;
        }
        if (!_dragging) {
            const QPoint moved = at - _pressAt;
            // A move of (5, 3) waits for more, (9, 12) gives the press up, (10, 4) starts the
            // drag.
            if (std::abs(moved.x()) < kSlop || std::abs(moved.x()) <= std::abs(moved.y())) {
                if (std::abs(moved.y()) >= kSlop) _pressed = false; // a vertical drag: the list's
                return false;
            }
            _dragging = true;
            start();
            update(moved.x());
        } else {
            update(at.x() - _lastAt.x());
        }
        const qint64 elapsed = now - _lastMicros;
        // Only the last step sets the speed: 7 px in 10,000 µs is 700 px/s, and leftward is
        // negative. Two moves in the same microsecond keep the former speed, which avoids a
        // division by zero.
        if (elapsed > 0) _velocity = double(at.x() - _lastAt.x()) * 1e6 / double(elapsed);
        _lastAt = at;
        _lastMicros = now;
        return false;
    }
    // Release.
    const bool dragging = _dragging;
    // Cleared before end(), so mouse events handled during the back action find no drag.
    _pressed = _dragging = false;
    if (dragging) {
        // A pause before the release leaves no speed.
        const bool fresh = now - _lastMicros <= 100'000;
        end(fresh ? std::optional<double>(_velocity) : std::nullopt);
    }
    return false;
}

} // namespace kavelin::mature_workspace
