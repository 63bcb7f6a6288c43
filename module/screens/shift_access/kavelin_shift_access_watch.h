#pragma once

#include "runtime/clock/clock.h"

#include <QObject>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace kavelin::shift_access {

class KavelinShiftAccessReader;

struct KavelinShiftAccessWatchDependencies {
    Clock *clock = nullptr;                     // nullptr: Clock::shared()
    KavelinShiftAccessReader *reader = nullptr; // nullptr: the shared reader
};

// Re-reads the shift access every 60 s while a gated page is open and calls `onBlocked` as
// soon as one of `workspaceIds` is blocked; then it stops. One check at a time; a failed or
// timed-out read is skipped. The first check runs one interval after the start.
class KavelinShiftAccessWatchController final : public QObject {
    Q_OBJECT
public:
    using Dependencies = KavelinShiftAccessWatchDependencies;
    KavelinShiftAccessWatchController(QStringList workspaceIds, std::function<void()> onBlocked,
                                      Dependencies dependencies = {}, qint64 intervalMicros = defaultIntervalMicros,
                                      QObject *parent = nullptr);

    // A list that drops an id starts the timer again; otherwise the next check uses it.
    void setWorkspaceIds(const QStringList &workspaceIds);
    const QStringList &workspaceIds() const { return _workspaceIds; }
    bool isRunning() const { return _timer.isActive(); }
    bool isBusy() const { return _busy; }

    static constexpr qint64 defaultIntervalMicros = 60LL *1000 *1000;

private:
    void start();
    void check();

    Clock &_clock;
    KavelinShiftAccessReader &_reader;
    QStringList _workspaceIds;
    std::function<void()> _onBlocked;
    qint64 _interval;
    Timer _timer;
    bool _busy = false;
};

// Shows its page unchanged while the watch runs beside it.
class KavelinShiftAccessWatch final : public QWidget {
    Q_OBJECT
public:
    KavelinShiftAccessWatch(QStringList workspaceIds, std::function<void()> onBlocked, QWidget *child,
                            KavelinShiftAccessWatchController::Dependencies dependencies = {},
                            QWidget *parent = nullptr);
    QWidget *child() const { return _child; }
    KavelinShiftAccessWatchController *controller() const { return _controller; }

private:
    QWidget *_child;
    KavelinShiftAccessWatchController *_controller;
};

} // namespace kavelin::shift_access
