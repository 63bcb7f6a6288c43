#pragma once

#include "runtime/clock/clock.h"

#include <QObject>
#include <functional>
#include <optional>

namespace kavelin::queue_forms {

// The Queue Form's periodic refresh: every 15 s while the application is active (or before any
// state was reported), skipped while a load runs; once the application is active again, one run
// at once. Its timer runs on the given clock.
class PendingPaymentRefresh final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMicros = 15'000'000;

    PendingPaymentRefresh(Clock &clock, std::function<void()> refresh, std::function<bool()> busy, QObject *parent = nullptr);
    ~PendingPaymentRefresh() override;

    // Follows the application's state from now on, and arms the timer.
    void start();
    // The application became active (`resumed`) or not.
    void lifecycleChanged(bool resumed);
    void dispose();
    bool armed() const { return _timer.isActive(); }

private:
    void arm();
    void tick();

    Clock &_clock;
    std::function<void()> _refresh;
    std::function<bool()> _busy;
    Timer _timer;
    std::optional<bool> _resumed; // none: no state reported yet
    bool _disposed = false;
    QMetaObject::Connection _lifecycle;
};

} // namespace kavelin::queue_forms
