#pragma once

#include "shift_access/kavelin_shift_access_snapshot.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace kavelin::shift_access {

class KavelinShiftAccessReader;

struct KavelinShiftClosedDependencies {
    Clock *clock = nullptr;                     // nullptr: Clock::shared()
    KavelinShiftAccessReader *reader = nullptr; // nullptr: the shared reader
};

// The state of the shift-closed page: reads the shift access once at start and then every
// 60 s; a timer read that finds any open workspace stops and hands back with `onRetry`.
// A failed read keeps the previous snapshot.
class KavelinShiftClosedController final : public QObject {
    Q_OBJECT
public:
    using Dependencies = KavelinShiftClosedDependencies;
    KavelinShiftClosedController(std::function<void()> onRetry, Dependencies dependencies = {},
                                 qint64 intervalMicros = defaultIntervalMicros, QObject *parent = nullptr);

    const KavelinShiftAccessSnapshot &snapshot() const { return _snapshot; }
    bool isRunning() const { return _timer.isActive(); }
    // The button: hands back at once.
    void retry();

    static constexpr qint64 defaultIntervalMicros = 60LL *1000 *1000;

signals:
    void snapshotChanged();

private:
    void refresh(bool fromTimer);

    Clock &_clock;
    KavelinShiftAccessReader &_reader;
    std::function<void()> _onRetry;
    KavelinShiftAccessSnapshot _snapshot;
    Timer _timer;
};

// The page shown instead of any route while the user is outside their work shift.
class KavelinShiftClosedPage final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinShiftClosedPage(std::function<void()> onRetry, KavelinShiftClosedController::Dependencies dependencies = {},
                                    QWidget *parent = nullptr);
    KavelinShiftClosedController *controller() const { return _controller; }

    static QString stateText(KavelinShiftAccessState state);

private:
    void rebuildCards();

    KavelinShiftClosedController *_controller;
    QVBoxLayout *_cards = nullptr;
};

} // namespace kavelin::shift_access
