#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::services {

// Whether the backend answers at all, for the agent to see during an outage: one probe now,
// again every kCheckEveryMicros while it answers and every kRetryEveryMicros while it does not.
// The first failed probe marks it unreachable, the first answer clears that.
class BackendReachabilityWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCheckEveryMicros = 30'000'000;
    static constexpr qint64 kRetryEveryMicros = 5'000'000;
    static constexpr qint64 kProbeTimeoutMicros = 5'000'000;
    static inline const QString notice = QStringLiteral("Serveur injoignable : nouvel essai en cours.");

    // Yes when the backend answered.
    using Probe = std::function<Task<bool>()>;
    // The client's readiness, then its auth service's health read (any status below 500 is an
    // answer); `client` names the client at each probe; none, or none named (a screen over the
    // process-wide client): the process-wide ready one.
    static Probe clientProbe(Clock &clock, std::function<supabase::SupabaseClient *()> client = {});

    BackendReachabilityWatch(Probe probe, Clock &clock, QObject *parent = nullptr);
    ~BackendReachabilityWatch() override;

    void start();
    bool unreachable() const { return _unreachable; }

signals:
    void changed();

private:
    static Task<void> run(QPointer<BackendReachabilityWatch> self, quint64 generation);

    Probe _probe;
    Clock &_clock;
    bool _unreachable = false;
    bool _started = false;
    quint64 _generation = 0;
};

} // namespace kavelin::services
