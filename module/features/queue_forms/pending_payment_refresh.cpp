/*
 * Repeats a callback on a periodic timer that stops while the application is inactive. start()
 * hooks the state signal and arms the timer; each later state change passes through
 * lifecycleChanged(), and dispose() ends it for good.
 */
#include "queue_forms/pending_payment_refresh.h"

#include <QGuiApplication>

namespace kavelin::queue_forms {

PendingPaymentRefresh::PendingPaymentRefresh(Clock &clock, std::function<void()> refresh, std::function<bool()> busy, QObject *parent)
    : QObject(parent), _clock(clock), _refresh(std::move(refresh)), _busy(std::move(busy)) {}

PendingPaymentRefresh::~PendingPaymentRefresh() { dispose(); }

void PendingPaymentRefresh::start() {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        _lifecycle = connect(app, &QGuiApplication::applicationStateChanged, this,
                             [this](Qt::ApplicationState state) { lifecycleChanged(state == Qt::ApplicationActive); });
    arm();
}

void PendingPaymentRefresh::arm() {
    _timer.cancel();
    // An unreported state counts as active, so the timer runs before the first signal.
    if (_disposed || (_resumed && !*_resumed)) return;
    _timer = _clock.periodic(kIntervalMicros, [this]() { tick(); });
}

void PendingPaymentRefresh::tick() {
    if (_disposed || (_busy && _busy())) return;
    if (_refresh) _refresh();
}

void PendingPaymentRefresh::lifecycleChanged(bool resumed) {
    _timer.cancel();
    _resumed = resumed;
    if (!resumed || _disposed) return;
    tick();
    // Armed after the run, so a refresh callback that calls dispose() leaves no timer behind.
    arm();
}

void PendingPaymentRefresh::dispose() {
    _disposed = true;
    _timer.cancel();
    disconnect(_lifecycle);
}

} // namespace kavelin::queue_forms
