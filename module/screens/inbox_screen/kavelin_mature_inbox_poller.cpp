/*
 * Drives the periodic list reload with a chain of one-shot timers: schedule() arms one, its
 * callback starts run(), and run() arms the next when it ends. The controller's error, read before
 * and after each tick, sets the length of the next wait. Restarting, pausing and disposing advance
 * a generation, so a tick still in flight cannot change the interval afterwards. The constructor
 * arms nothing; the chain starts with schedule(), restart() or a return to the foreground.
 */
#include "inbox_screen/kavelin_mature_inbox_poller.h"

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "ui/foreground_state.h"

#include <exception>

namespace kavelin::mature_workspace {

namespace mature_inbox_poller {

// No error counts as not transient, which lets schedule() drop a longer wait after a success.
bool transientError(const std::optional<KavelinMatureInboxError> &error) {
    return error && isKavelinMatureTransientInboxFailure(*error);
}

void logFailure(const char *what) {
    debuglog::write(QStringLiteral("[InboxPoller]"), QString::fromLatin1(what));
}

} // namespace mature_inbox_poller

KavelinMatureInboxPoller::KavelinMatureInboxPoller(KavelinMatureWorkspaceController &controller, Tick tick,
                                                   Resume resume, std::shared_ptr<AppLifecycle> lifecycle,
                                                   Clock &clock, QObject *parent)
    : QObject(parent), _controller(&controller), _tick(std::move(tick)), _resume(std::move(resume)), _clock(clock),
      _lifecycle(std::make_unique<ForegroundState>(std::move(lifecycle))) {
    // Created in the background, the poller starts paused, and schedule() does nothing until the
    // application comes to the front.
    _paused = !_lifecycle->isForeground();
    connect(_lifecycle.get(), &ForegroundState::foregroundChanged, this, &KavelinMatureInboxPoller::onForegroundChanged);
}

KavelinMatureInboxPoller::~KavelinMatureInboxPoller() { dispose(); }

bool KavelinMatureInboxPoller::isForeground() const { return _lifecycle && _lifecycle->isForeground(); }

// The controller pointer turns null when the controller is deleted, so it is tested before its
// flag is read.
bool KavelinMatureInboxPoller::stopped() const {
    return _disposed || _paused || !_controller || _controller->disposed;
}

void KavelinMatureInboxPoller::schedule() {
    if (stopped() || _timer.isActive() || _inFlight) return;
    const std::optional<KavelinMatureInboxError> &error = _controller->inboxError;
    // A longer wait survives only while the current error is transient; a fatal error or none
    // returns to 6 s.
    if (!mature_inbox_poller::transientError(error)) _interval = kBaseIntervalMicros;
    QPointer self = this;
    _timer = _clock.singleShot(_interval, [self]() {
        if (!self) return;
        // Dropped before run(), so the schedule() at its end does not take the fired timer for an
        // armed one.
        self->_timer = Timer();
        Task<void> tick = self->run();
        Q_UNUSED(tick);
    });
}

// Leaves _inFlight alone: with a tick still running, schedule() returns early and the end of run()
// arms the timer, so two ticks never overlap.
void KavelinMatureInboxPoller::restart() {
    if (_disposed) return;
    _generation.invalidate();
    _tickCount = 0;
    _interval = kBaseIntervalMicros;
    _timer.cancel();
    schedule();
}

// Can be called repeatedly; the destructor calls it again after an owner has.
void KavelinMatureInboxPoller::dispose() {
    if (_disposed) return;
    _disposed = true;
    _generation.invalidate();
    _timer.cancel();
    if (_lifecycle) {
        _lifecycle->disconnect(this);
        _lifecycle.reset();
    }
}

Task<void> KavelinMatureInboxPoller::run() {
    if (stopped()) co_return;
    QPointer self = this;
    KavelinMatureWorkspaceController &controller = *_controller;
    const bool busy = _inFlight || controller.loading || controller.refreshing || controller.loadingMore;
    // A copy, since the tick may replace the controller's error while it is awaited.
    const std::optional<KavelinMatureInboxError> before = controller.inboxError;
    const bool transientBefore = mature_inbox_poller::transientError(before);
    // After a fatal failure the timer keeps running but nothing reloads until a retry clears it.
    if (!busy && (!before || transientBefore)) {
        const quint64 generation = _generation.current();
        _inFlight = true;
        ++_tickCount;
        const bool countTick = _tickCount % kCountTickEvery == 0;
        const bool searching = !controller.filters().search().trimmed().isEmpty();
        // During a search, ticks 1 to 7 make no call and tick 8 does, without counters. After a
        // transient failure each tick calls, so recovery does not wait for the eighth.
        const bool call = transientBefore || !searching || countTick;
        bool refreshCounts = false;
        if (!searching) refreshCounts = countTick || (transientBefore && controller.items.isEmpty());
        if (call) {
            try {
                // The copy lives in the coroutine frame, so the callable survives if the poller is
                // destroyed during the wait.
                Tick tick = _tick;
                co_await tick(refreshCounts);
            } catch (...) {
                mature_inbox_poller::logFailure("tick failed");
            }
        }
        if (!self) co_return;
        // Cleared before the generation check: a stale tick must release it too, or no further
        // tick could be armed.
        _inFlight = false;
        if (!stopped() && _generation.isCurrent(generation)) {
            // Back-off: a transient failure that follows one doubles the wait, up to 60 s.
            const bool transientAfter = mature_inbox_poller::transientError(_controller->inboxError);
            // With repeated transient failures the waits run 6, 12, 24, 48 and then 60 s, as 96 is
            // capped. The first failure keeps 6 s because no error preceded it.
            _interval = transientAfter && transientBefore ? std::min(_interval * 2, kMaxIntervalMicros)
                                                          : kBaseIntervalMicros;
        }
    }
    // Reached after busy and fatal rounds too, which keeps the chain going.
    schedule();
}

void KavelinMatureInboxPoller::onForegroundChanged(bool foreground) {
    if (_disposed || !_controller || _controller->disposed) return;
    if (foreground) {
        _paused = false;
        restart();
        // A quick switch away and back restarts the timer but does not start a second refresh
        // beside the running one.
        if (_resumeInFlight) return;
        Task<void> resume = runResume(QPointer<KavelinMatureInboxPoller>(this));
        Q_UNUSED(resume);
    } else {
        _paused = true;
        _generation.invalidate();
        _timer.cancel();
    }
}

// Static with a guarded pointer, because the poller may be destroyed while the refresh is awaited.
// Failures are logged and end here, so the flag is cleared after them as well.
Task<void> KavelinMatureInboxPoller::runResume(QPointer<KavelinMatureInboxPoller> self) {
    if (!self || !self->_resume) co_return;
    self->_resumeInFlight = true;
    try {
        Resume resume = self->_resume;
        co_await resume();
    } catch (...) {
        mature_inbox_poller::logFailure("resume refresh failed");
    }
    if (self) self->_resumeInFlight = false;
}

} // namespace kavelin::mature_workspace
