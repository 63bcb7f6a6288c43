/*
 * Repeats an asynchronous callback while the application is in the foreground. A one-shot timer
 * leads into run, and run either arms the next timer or goes straight into another run, so waits
 * are counted from the end of a run and not from its start. The disposed, running, in-flight and
 * rerun flags are shared by all steps and are checked again after each wait, since stop, dispose
 * or a change to the background can come in between.
 */
#include "inbox_screen/kavelin_mature_lifecycle_poller.h"

#include "runtime/diagnostics/debug_log.h"
#include "app_services/host_plugins.h"
#include "ui/foreground_state.h"

#include <QPointer>
#include <exception>

namespace kavelin::mature_workspace {

using namespace kavelin::services;

KavelinMatureLifecyclePoller::KavelinMatureLifecyclePoller(Callback callback, std::shared_ptr<AppLifecycle> lifecycle,
                                                           Clock &clock, QObject *parent)
    : QObject(parent), _callback(std::move(callback)), _clock(clock),
      _lifecycle(std::make_unique<ForegroundState>(std::move(lifecycle))) {
    connect(_lifecycle.get(), &ForegroundState::foregroundChanged, this,
            &KavelinMatureLifecyclePoller::onForegroundChanged);
}

KavelinMatureLifecyclePoller::~KavelinMatureLifecyclePoller() { dispose(); }

std::shared_ptr<AppLifecycle> KavelinMatureLifecyclePoller::hostLifecycle() {
    return host_plugins::get<AppLifecycle>();
}

bool KavelinMatureLifecyclePoller::isForeground() const { return _lifecycle && _lifecycle->isForeground(); }

void KavelinMatureLifecyclePoller::start() {
    if (_disposed) return;
    _running = true;
    schedule();
}

void KavelinMatureLifecyclePoller::restart() {
    if (_disposed) return;
    _running = true;
    // schedule does nothing while a timer is active, so the old wait has to go first. During a run
    // nothing is armed here; the wait begins when that run ends.
    _timer.cancel();
    schedule();
}

void KavelinMatureLifecyclePoller::stop() {
    _running = false;
    _timer.cancel();
}

void KavelinMatureLifecyclePoller::dispose() {
    if (_disposed) return;
    _disposed = true;
    _running = false;
    _timer.cancel();
    if (_lifecycle) {
        _lifecycle->disconnect(this);
        _lifecycle.reset();
    }
}

void KavelinMatureLifecyclePoller::schedule() {
    if (_disposed || !_running || !isForeground() || _timer.isActive() || _inFlight) return;
    QPointer self = this;
    _timer = _clock.singleShot(kIntervalMicros, [self]() {
        if (!self) return;
        // Drops the fired timer, so that schedule does not take it for a wait still pending.
        self->_timer = Timer();
        self->run();
    });
}

Task<void> KavelinMatureLifecyclePoller::run() {
    if (_disposed || !isForeground()) co_return;
    if (_inFlight) {
        _rerunPending = true;
        co_return;
    }
    _inFlight = true;
    // Cleared before the callback starts, so a request made during this run is kept for the check
    // at the end.
    _rerunPending = false;
    QPointer self = this;
    try {
        Task<void> pass = _callback();
        co_await std::move(pass);
    } catch (const std::exception &error) {
        // A failing run never stops the repetition; its owner records its own failures.
        debuglog::write(QStringLiteral("[Poller]"), QStringLiteral("run failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what()).left(120)}});
    } catch (...) {
        debuglog::write(QStringLiteral("[Poller]"), QStringLiteral("run failed"));
    }
    // The poller may have been deleted while the callback was suspended; no member may be touched
    // before this check.
    if (!self) co_return;
    _inFlight = false;
    if (_disposed || !_running || !isForeground()) co_return;
    if (_rerunPending)
        run();
    else
        schedule();
}

void KavelinMatureLifecyclePoller::onForegroundChanged(bool foreground) {
    if (_disposed || !_running) return;
    if (foreground) {
        // With a run in flight the flag makes another follow it; otherwise run clears it and
        // starts at once.
        _rerunPending = true;
        run();
    } else {
        _timer.cancel();
    }
}

Task<void> pollKavelinMatureAfterRetry(std::optional<Instant> retryAfter, std::function<Task<void>()> callback,
                                       Clock &clock) {
    // The comparison is strict: at exactly `retryAfter` the callback runs.
    if (retryAfter && clock.now() < *retryAfter) co_return;
    Task<void> pass = callback();
    co_await std::move(pass);
}

} // namespace kavelin::mature_workspace
