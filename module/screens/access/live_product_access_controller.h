#pragma once

#include "access/live_product_access_decision.h"
#include "runtime/async/abort_signal.h"
#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::access {

// What the live product-access boundary shows.
enum class LiveProductAccessState { visible, verifying, revoked, unavailable };

// Re-checks whether the signed-in member may still open the product: every 5 s (8 s per
// check) for members managed by an access rule, and while access is withdrawn. A withdrawn
// access hides the interface for every member; a failed check hides it only for a managed one.
// Answers for another user, session or after disposal are dropped.
class LiveProductAccessController final : public QObject {
    Q_OBJECT
public:
    using Identity = std::function<std::optional<QString>()>;
    using Fetch = std::function<Task<LiveProductAccessDecision>(AbortSignal abort)>;

    LiveProductAccessController(Identity identity, Fetch fetch, Clock &clock = Clock::shared(),
                                QObject *parent = nullptr);
    ~LiveProductAccessController() override;

    LiveProductAccessState value() const { return _value; }
    bool isManaged() const { return _managed; }
    bool isPolling() const { return _timer.isActive(); }
    bool isInFlight() const { return _inFlight; }
    // The identity of the last refresh (none before the first).
    std::optional<QString> lastIdentity() const { return _lastIdentity; }

    void start();
    void refresh(bool resumed = false, bool sessionChanged = false);
    void dispose();

    static constexpr qint64 pollIntervalMicros = 5LL * 1000 * 1000;
    static constexpr qint64 fetchTimeoutMicros = 8LL * 1000 * 1000;

signals:
    void valueChanged(LiveProductAccessState value);

private:
    Task<void> check(quint64 generation, std::optional<QString> identity);
    bool isCurrent(quint64 generation, const std::optional<QString> &identity) const;
    void startTimer();
    void setValue(LiveProductAccessState value);

    Identity _identity;
    Fetch _fetch;
    Clock &_clock;
    LiveProductAccessState _value = LiveProductAccessState::visible;
    Timer _timer;
    std::optional<QString> _lastIdentity;
    bool _identitySeen = false;
    bool _managed = false;
    bool _inFlight = false;
    bool _rerunRequested = false;
    bool _disposed = false;
    Generation _generation;
};

} // namespace kavelin::access
