#pragma once

#include "plugin_api/app_lifecycle.h"
#include "runtime/async/generation.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::mature_workspace {

using namespace kavelin::ui;

class KavelinMatureWorkspaceController;

// Re-reads the conversation list every 6 s while the application is in the foreground: one
// tick at a time, skipped while the list is busy, every eighth asking for the counters, only
// every eighth while a search is shown. After transient failures the wait doubles up to 60 s;
// after a fatal one it keeps ticking but loads nothing until something clears the failure.
// Going to the background pauses it; coming back restarts it and refreshes the screen once.
class KavelinMatureInboxPoller final : public QObject {
    Q_OBJECT
public:
    using Tick = std::function<Task<void>(bool refreshCounts)>;
    using Resume = std::function<Task<void>()>;
    static constexpr qint64 kBaseIntervalMicros = seconds(6);
    static constexpr qint64 kMaxIntervalMicros = seconds(60);
    static constexpr int kCountTickEvery = 8;

    KavelinMatureInboxPoller(KavelinMatureWorkspaceController &controller, Tick tick, Resume resume,
                             std::shared_ptr<AppLifecycle> lifecycle, Clock &clock, QObject *parent = nullptr);
    ~KavelinMatureInboxPoller() override;

    // Arms the next tick (nothing when stopped, already armed or a tick is in flight).
    void schedule();
    // A fresh count and a 6 s interval.
    void restart();
    void dispose();

    bool isForeground() const;
    bool isInFlight() const { return _inFlight; }
    bool isResumeInFlight() const { return _resumeInFlight; }
    bool isPaused() const { return _paused; }
    bool hasPendingTimer() const { return _timer.isActive(); }
    qint64 interval() const { return _interval; }
    int tickCount() const { return _tickCount; }

private:
    bool stopped() const;
    Task<void> run();
    void onForegroundChanged(bool foreground);
    static Task<void> runResume(QPointer<KavelinMatureInboxPoller> self);

    QPointer<KavelinMatureWorkspaceController> _controller;
    Tick _tick;
    Resume _resume;
    Clock &_clock;
    std::unique_ptr<ForegroundState> _lifecycle;
    Timer _timer;
    qint64 _interval = kBaseIntervalMicros;
    int _tickCount = 0;
    Generation _generation;
    bool _inFlight = false;
    bool _disposed = false;
    bool _paused = false;
    bool _resumeInFlight = false;
};

} // namespace kavelin::mature_workspace
