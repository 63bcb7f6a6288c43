/*
 * Caches whether the application is in the foreground and signals foregroundChanged when that
 * answer flips, not at every lifecycle change.
 */
#include "ui/foreground_state.h"

#include "app/module_context.h"

#include <QPointer>

ForegroundState::ForegroundState(std::shared_ptr<AppLifecycle> lifecycle, QObject *parent)
    : QObject(parent), _lifecycle(std::move(lifecycle)) {
    if (!_lifecycle) return;
    _foreground = ::isForeground(_lifecycle->state());
    // The callback may outlive this object, so it holds a QPointer and does nothing once that is
    // null.
    QPointer self = this;
    _subscription = _lifecycle->onChanged([self](AppLifecycleState state) {
        if (!self) return;
        const bool now = ::isForeground(state);
        if (now == self->_foreground) return;
        self->_foreground = now;
        emit self->foregroundChanged(now);
    });
}

ForegroundState &ForegroundState::shared() {
    static ForegroundState *state = new ForegroundState(ModuleContext::plugin<AppLifecycle>());
    return *state;
}

AppLifecycleState ForegroundState::state() const {
    // Without a lifecycle the application counts as resumed.
    return _lifecycle ? _lifecycle->state() : AppLifecycleState::resumed;
}
