#include "ui/foreground_state.h"

#include "runtime/composition/composition_slot.h"

#include <QPointer>

namespace kavelin::ui {

ForegroundState::ForegroundState(std::shared_ptr<AppLifecycle> lifecycle, QObject *parent) : QObject(parent) {
    attach(std::move(lifecycle));
}

void ForegroundState::attach(std::shared_ptr<AppLifecycle> lifecycle) {
    _subscription.reset();
    _lifecycle = std::move(lifecycle);
    const bool before = _foreground;
    _foreground = _lifecycle ? ::isForeground(_lifecycle->state()) : true;
    if (_lifecycle) {
        QPointer self = this;
        _subscription = _lifecycle->onChanged([self](AppLifecycleState state) {
            if (!self) return;
            const bool now = ::isForeground(state);
            if (now == self->_foreground) return;
            self->_foreground = now;
            emit self->foregroundChanged(now);
        });
    }
    if (_foreground != before) emit foregroundChanged(_foreground);
}

ForegroundState &ForegroundState::shared() { return CompositionSlot<ForegroundState>::get(); }

AppLifecycleState ForegroundState::state() const {
    return _lifecycle ? _lifecycle->state() : AppLifecycleState::resumed;
}

} // namespace kavelin::ui
