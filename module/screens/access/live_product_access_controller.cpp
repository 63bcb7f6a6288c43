/*
 * Decides whether a product may be shown by asking a fetch function at intervals and on request.
 * refresh() notes the current identity and starts check() unless one is running, in which case a
 * single rerun follows. A generation number outdates answers that belong to an earlier session.
 * Failures count only for an identity already known as managed.
 */
#include "access/live_product_access_controller.h"

#include "runtime/async/timeout.h"

#include <QPointer>

namespace kavelin::access {

LiveProductAccessController::LiveProductAccessController(Identity identity, Fetch fetch, Clock &clock, QObject *parent)
    : QObject(parent), _identity(std::move(identity)), _fetch(std::move(fetch)), _clock(clock) {}

LiveProductAccessController::~LiveProductAccessController() {
    dispose();
}

void LiveProductAccessController::setValue(LiveProductAccessState value) {
    if (_value == value) return;
    // Stored before the signal, so listeners that read the value see the new one.
    _value = value;
    emit valueChanged(value);
}

void LiveProductAccessController::startTimer() {
    if (_timer.isActive()) return;
    QPointer self = this;
    _timer = _clock.periodic(pollIntervalMicros, [self]() {
        if (self) self->refresh();
    });
}

void LiveProductAccessController::start() {
    // The timer comes first because a check that finishes at once may cancel it; started
    // afterwards, it would undo that.
    startTimer();
    refresh();
}

void LiveProductAccessController::dispose() {
    if (_disposed) return;
    _disposed = true;
    _generation.invalidate();
    _timer.cancel();
}

// Tests _disposed before calling _identity(), whose owner may be going away. The identity is read
// again because it can change before an event reports it.
bool LiveProductAccessController::isCurrent(quint64 generation, const std::optional<QString> &identity) const {
    if (_disposed || !_generation.isCurrent(generation)) return false;
    return _identity() == identity;
}

void LiveProductAccessController::refresh(bool resumed, bool sessionChanged) {
    if (_disposed) return;
    const std::optional<QString> identity = _identity();
    // The first call counts as a change even when nobody is signed in, since _lastIdentity is
    // empty then too.
    const bool identityChanged = !_identitySeen || identity != _lastIdentity;
    if (sessionChanged || identityChanged) {
        _generation.invalidate();
        // Being managed belongs to the user, so a new session for the same user keeps it.
        if (identityChanged) _managed = false;
        _lastIdentity = identity;
        _identitySeen = true;
    }
    if (!identity) {
        setValue(LiveProductAccessState::visible);
        return;
    }
    // Only managed users see the cover on return to the foreground; others keep the interface
    // during the check.
    if (resumed && _managed) setValue(LiveProductAccessState::verifying);
    if (_inFlight) {
        // Three requests during one check still lead to one rerun.
        _rerunRequested = true;
        return;
    }
    _inFlight = true;
    check(_generation.current(), identity);
}

Task<void> LiveProductAccessController::check(quint64 generation, std::optional<QString> identity) {
    QPointer self = this;
    Fetch fetch = _fetch;
    // Not a coroutine itself: the fetch may outlive this frame after a time-out.
    auto work = [fetch](AbortSignal abort) { return fetch(abort); };
    std::optional<LiveProductAccessDecision> decision;
    try {
        decision = co_await withTimeout<LiveProductAccessDecision>(_clock, fetchTimeoutMicros, work,
                                                                   QStringLiteral("product_access"));
    } catch (...) {
        decision.reset();
    }
    if (!self) co_return;
    if (isCurrent(generation, identity)) {
        if (decision) {
            // Once managed, an identity stays so, even if a later answer says otherwise. Not
            // managed and refused keeps the timer running; not managed and allowed cancels it.
            _managed = _managed || decision->managed;
            // A withdrawn access counts for every member, and is watched until it comes back.
            if (_managed || !decision->allowed) startTimer();
            else _timer.cancel();
            setValue(decision->allowed ? LiveProductAccessState::visible : LiveProductAccessState::revoked);
        } else if (_managed) {
            // Without an answer, an identity not known as managed keeps its present value.
            setValue(LiveProductAccessState::unavailable);
        }
    }
    if (!self) co_return;
    // Cleared after the value is set, so a refresh made by a listener becomes a rerun and not a
    // second parallel check. Outdated answers reach this point too, which lets the new session's
    // check start.
    _inFlight = false;
    if (_rerunRequested && !_disposed) {
        _rerunRequested = false;
        refresh();
    }
}

} // namespace kavelin::access
