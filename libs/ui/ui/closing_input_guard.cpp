/*
 * Keeps the rest of a gesture that closed a popup, dialog or overlay entry from acting on what
 * lies beneath. An application-wide event filter tracks presses and keys; a closing surface calls
 * arm, which marks the input still in progress as held. Held events are then swallowed until the
 * button or key is released or a new press begins.
 */
#include "ui/closing_input_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace kavelin::ui {

ClosingInputGuard *ClosingInputGuard::install() {
    // The QPointer clears itself when the application deletes the guard, so a later application
    // gets a new one.
    static QPointer<ClosingInputGuard> guard;
    if (!guard && qApp) {
        guard = new ClosingInputGuard(qApp);
        qApp->installEventFilter(guard);
    }
    return guard;
}

ClosingInputGuard::ClosingInputGuard(QObject *parent) : QObject(parent) {}

// Must be called while the entry is still visible and focused, since a non-modal entry counts only
// if it holds the focus or the last press fell inside it.
void ClosingInputGuard::entryClosing(QWidget *entry, bool modal) {
    if (!entry) return;
    bool tookInput = modal;
    if (QWidget *focus = QApplication::focusWidget(); !tookInput && focus)
        tookInput = focus == entry || entry->isAncestorOf(focus);
    if (!tookInput && _pressSeen && entry->isVisible())
        tookInput = entry->rect().contains(entry->mapFromGlobal(_lastPress).toPoint());
    if (tookInput) arm();
}

void ClosingInputGuard::arm() {
    // Set even with no button down: a dialog closed by the first click's release still has the
    // second press of a double click to come.
    _doubleClickHeld = true;
    _buttonsHeld |= QGuiApplication::mouseButtons();
    _keysHeld.unite(_keysDown);
}

namespace {

// Tooltips, tool windows and plain windows are left out, so their hiding holds nothing.
bool isClosingWindow(const QWidget *widget) {
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Popup || type == Qt::Dialog || type == Qt::Sheet;
}

} // namespace

bool ClosingInputGuard::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Hide) {
        if (watched->isWidgetType() && isClosingWindow(static_cast<QWidget *>(watched))) arm();
        return false;
    }
    if (type == QEvent::ShortcutOverride) {
        // Sent to the focus widget before a key reaches its window: a held repeat starts no shortcut.
        auto *key = static_cast<QKeyEvent *>(event);
        if (!key->isAutoRepeat() || !_keysHeld.contains(key->key())) return false;
        event->accept();
        return true;
    }
    // Input from the window system reaches its window before any widget (and is then handed on
    // to widgets and their parents): it is judged there, once.
    if (!watched->isWindowType()) return false;
    switch (type) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (_doubleClickHeld && (mouse->flags() & Qt::MouseEventCreatedDoubleClick)) {
            _buttonsHeld |= mouse->button();
            return true;
        }
        // A press of its own: the user's new gesture, whatever closed before.
        _doubleClickHeld = false;
        // Its release must get through as well, so the button is no longer held.
        _buttonsHeld &= ~mouse->button();
        _lastPress = mouse->globalPosition();
        _pressSeen = true;
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        if (!_doubleClickHeld) return false;
        _buttonsHeld |= static_cast<QMouseEvent *>(event)->button();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(_buttonsHeld & mouse->button())) return false;
        _buttonsHeld &= ~mouse->button();
        // The double click ends with its last held button.
        if (!_buttonsHeld) _doubleClickHeld = false;
        return true;
    }
    case QEvent::MouseMove: {
        if (!_buttonsHeld) return false;
        _buttonsHeld &= static_cast<QMouseEvent *>(event)->buttons(); // a release seen by no window
        return bool(_buttonsHeld);
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->isAutoRepeat()) return _keysHeld.contains(key->key());
        // Recorded before the key is delivered, so that if Escape closes a dialog, arm finds it
        // down and its repeats are swallowed.
        _keysDown.insert(key->key());
        return false;
    }
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool held = _keysHeld.contains(key->key());
        // Auto-repeat can send releases while the key is still down; only the real one ends the
        // hold, and it is swallowed too.
        if (!key->isAutoRepeat()) {
            _keysDown.remove(key->key());
            _keysHeld.remove(key->key());
        }
        return held;
    }
    default: return false;
    }
}

} // namespace kavelin::ui
