/*
 * Runs the browser opening for the sign-on and settles each attempt as opened, failed or dropped.
 * An attempt gets a generation number, carried by both the watchdog and the coroutine; the first
 * failure or a disable invalidates it, so whichever of the two reports later is ignored.
 */
#include "sso/kavelin_central_sso_entry_controller.h"

#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"

#include <QPointer>

namespace kavelin::sso {

KavelinCentralSsoEntryController::KavelinCentralSsoEntryController(bool enabled, QString returnRoute,
                                                                   qint64 navigationTimeoutMicros, Clock *clock,
                                                                   QObject *parent)
    : QObject(parent), _enabled(enabled), _returnRoute(std::move(returnRoute)), _timeoutMicros(navigationTimeoutMicros),
      _clock(clock ? clock : &Clock::shared()) {}

KavelinCentralSsoEntryController::~KavelinCentralSsoEntryController() {
    _watchdog.cancel();
    _generation.invalidate();
}

void KavelinCentralSsoEntryController::openCentralLogin() {
    if (_opening || !_enabled) return;
    // Saved before the browser is asked to open, so the route is already stored when the redirect
    // starts.
    rememberSsoReturnRoute(_returnRoute);
    const quint64 attempt = _generation.next();
    _opening = true;
    _failed = false;
    emit changed();
    QPointer<KavelinCentralSsoEntryController> self = this;
    // Armed before open(), which may finish without suspending; its cancel must find the timer
    // already set.
    _watchdog = _clock->singleShot(_timeoutMicros, [self, attempt]() {
        if (self) self->navigationFailed(attempt);
    });
    open(attempt);
}

Task<void> KavelinCentralSsoEntryController::open(quint64 attempt) {
    QPointer<KavelinCentralSsoEntryController> self = this;
    try {
        co_await browser::redirectBrowserTo(KavelinSsoContract::startUri());
    } catch (...) {
        if (self) self->navigationFailed(attempt);
        co_return;
    }
    // A success that arrives after the timeout stops here, so the failure already shown stays.
    if (!self || !self->_generation.isCurrent(attempt)) co_return;
    self->_watchdog.cancel();
    self->_opening = false;
    emit self->changed();
}

void KavelinCentralSsoEntryController::navigationFailed(quint64 attempt) {
    if (!_generation.isCurrent(attempt)) return;
    _watchdog.cancel();
    // Without this, a timeout followed by an exception from the same attempt would report the
    // failure twice.
    _generation.invalidate();
    _opening = false;
    _failed = true;
    emit changed();
}

void KavelinCentralSsoEntryController::setEnabled(bool enabled) {
    if (_enabled == enabled) return;
    _enabled = enabled;
    // Disabling drops a running attempt without marking it failed, so no failure text appears for
    // it.
    if (!enabled) {
        _watchdog.cancel();
        _generation.invalidate();
        _opening = false;
    }
    emit changed();
}

} // namespace kavelin::sso
