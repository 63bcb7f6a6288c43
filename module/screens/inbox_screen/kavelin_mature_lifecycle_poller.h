#pragma once

#include "plugin_api/app_lifecycle.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/time/instant.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::mature_workspace {

using namespace kavelin::ui;

// A 6 s repeater that runs only in the foreground, one run at a time: a run asked for while
// one is in flight runs once right after it, never beside it. Coming back to the foreground
// runs the callback at once. It watches the lifecycle through an observer of its own.
class KavelinMatureLifecyclePoller final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<Task<void>()>;
    static constexpr qint64 kIntervalMicros = seconds(6);

    // Without a lifecycle the host's plug-in is watched (none: always in the foreground).
    explicit KavelinMatureLifecyclePoller(Callback callback, std::shared_ptr<AppLifecycle> lifecycle = hostLifecycle(),
                                          Clock &clock = Clock::shared(), QObject *parent = nullptr);
    ~KavelinMatureLifecyclePoller() override;

    void start();
    // A fresh 6 s wait.
    void restart();
    // A run in flight finishes and is followed by nothing.
    void stop();
    void dispose();

    bool isForeground() const;
    bool isRunning() const { return _running; }
    bool isInFlight() const { return _inFlight; }
    bool isDisposed() const { return _disposed; }
    bool hasPendingTimer() const { return _timer.isActive(); }

    static std::shared_ptr<AppLifecycle> hostLifecycle();

private:
    void schedule();
    Task<void> run();
    void onForegroundChanged(bool foreground);

    Callback _callback;
    Clock &_clock;
    std::unique_ptr<ForegroundState> _lifecycle;
    Timer _timer;
    bool _disposed = false;
    bool _running = false;
    bool _inFlight = false;
    bool _rerunPending = false;
};

// Runs `callback` unless a server-given retry time lies ahead: before `retryAfter` it
// completes at once without calling.
Task<void> pollKavelinMatureAfterRetry(std::optional<Instant> retryAfter, std::function<Task<void>()> callback,
                                       Clock &clock = Clock::shared());

} // namespace kavelin::mature_workspace
