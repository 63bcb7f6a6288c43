#pragma once

// The stand-in on a thread of its own, so that a bench can tell the client's CPU time from the
// backend's: process CPU minus this thread's.

#include "inbox_sync/inbox_sync_service.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/async/task.h"
#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QThread>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace benchsupport {

inline qint64 cpuNanos(clockid_t clock) {
    timespec spent{};
    clock_gettime(clock, &spent);
    return qint64(spent.tv_sec) * 1'000'000'000 + spent.tv_nsec;
}

// The seeded workspace's agent signed in to the stand-in at `url`, on the bench's clock, its
// session kept in memory: the client a bench drives the engine with.
inline std::unique_ptr<supabase::SupabaseClient> signedInAgentClient(const QString &url, const QString &key, Clock &clock) {
    supabase::ClientOptions options;
    options.url = url;
    options.publishableKey = key;
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    auto client = std::make_unique<supabase::SupabaseClient>(options);
    QCoro::waitFor(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
    return client;
}

// The sync engine's options for that agent (user "u-agent", an agent's actor key) over `client`.
inline kavelin::message::InboxSyncService::Options agentEngineOptions(supabase::SupabaseClient &client, Clock &clock) {
    kavelin::message::InboxSyncService::Options options;
    options.client = &client;
    options.clock = &clock;
    options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
    options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
    return options;
}

// Everything the stand-in does runs on its thread, through `run`.
class StandinThread {
public:
    StandinThread() {
        _context = new QObject;
        _context->moveToThread(&_thread);
        QObject::connect(&_thread, &QThread::finished, _context, &QObject::deleteLater);
        _thread.start();
        run([this] {
            pthread_getcpuclockid(pthread_self(), &_cpuClock);
            _tid = qint64(syscall(SYS_gettid));
        });
    }
    StandinThread(const StandinThread &) = delete;
    StandinThread &operator=(const StandinThread &) = delete;
    ~StandinThread() { stop(); }

    // Ends the server on its thread, then the thread. A holder whose own members the server's
    // handlers touch calls it from its destructor, before those members go.
    void stop() {
        if (!_thread.isRunning()) return;
        run([this] {
            server.reset();
            clock.reset();
        });
        _thread.quit();
        _thread.wait();
    }
    // The CPU time the stand-in's thread has used so far.
    qint64 cpuNanos() const { return benchsupport::cpuNanos(_cpuClock); }
    qint64 threadId() const { return _tid; }
    template <typename F> void run(F &&work) { QMetaObject::invokeMethod(_context, std::forward<F>(work), Qt::BlockingQueuedConnection); }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;

private:
    QThread _thread;
    QObject *_context = nullptr;
    clockid_t _cpuClock = CLOCK_THREAD_CPUTIME_ID;
    qint64 _tid = 0;
};

// The CPU time each live thread of the process has used so far, by thread id, with its name:
// read through the thread's own CPU clock (Linux numbers it from the id), to the nanosecond.
struct ThreadCpu {
    QString name;
    qint64 nanos = 0;
};

inline QHash<qint64, ThreadCpu> threadCpuNow() {
    QHash<qint64, ThreadCpu> threads;
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &text : ids) {
        const qint64 tid = text.toLongLong();
        timespec spent{};
        // The kernel's per-thread scheduler clock: (~tid << 3) | CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED.
        const auto clock = clockid_t((~clockid_t(tid) << 3) | 6);
        if (tid <= 0 || clock_gettime(clock, &spent) != 0) continue; // ended meanwhile
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QString name;
        if (comm.open(QIODevice::ReadOnly)) name = QString::fromUtf8(comm.readAll()).trimmed();
        threads.insert(tid, ThreadCpu{name, qint64(spent.tv_sec) * 1'000'000'000 + spent.tv_nsec});
    }
    return threads;
}

// Where the client's CPU went over a measurement, by thread: the thread that runs the engine
// (the main thread), Qt's HTTP thread (the network access manager runs its protocol handler
// there), the pool that reads large answers and the rest (any other thread, ones that ended
// meanwhile included: the client's total less the three).
struct ThreadSplit {
    double engineMillis = 0;
    double networkMillis = 0;
    double poolMillis = 0;
    double otherMillis = 0;

    ThreadSplit &operator+=(const ThreadSplit &more) {
        engineMillis += more.engineMillis;
        networkMillis += more.networkMillis;
        poolMillis += more.poolMillis;
        otherMillis += more.otherMillis;
        return *this;
    }
    // Its counters, summed over `runs` of `calls` backend calls each (the client's total beside):
    // each thread's share a run, and the client's, the engine thread's and Qt's per call.
    template <typename Counters> void report(Counters &counters, double runs, double clientMillis, qsizetype calls) const {
        counters["engine_thread_ms"] = engineMillis / runs;
        counters["qt_network_thread_ms"] = networkMillis / runs;
        counters["reader_pool_ms"] = poolMillis / runs;
        counters["other_threads_ms"] = otherMillis / runs;
        const double perCall = calls > 0 ? 1000 / runs / double(calls) : 0;
        counters["client_us_per_call"] = clientMillis * perCall;
        counters["engine_us_per_call"] = engineMillis * perCall;
        counters["qt_network_us_per_call"] = networkMillis * perCall;
    }
};

// Qt names the thread of the network access manager "QNetworkAccessManager thread" (the
// kernel keeps 15 bytes of it); older versions "Qt HTTP thread".
inline bool isQtNetworkThread(const QString &name) {
    return name.startsWith(QLatin1String("QNetworkAccess")) || name.contains(QLatin1String("HTTP"));
}

inline ThreadSplit threadSplit(const QHash<qint64, ThreadCpu> &before, const QHash<qint64, ThreadCpu> &after,
                               qint64 standinThread, double clientMillis) {
    ThreadSplit split;
    const qint64 mainThread = qint64(getpid());
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key() == standinThread) continue;
        const auto was = before.constFind(it.key());
        const double spent = double(it->nanos - (was == before.cend() ? 0 : was->nanos)) / 1e6;
        if (it.key() == mainThread) split.engineMillis += spent;
        else if (isQtNetworkThread(it->name)) split.networkMillis += spent;
        else if (it->name.startsWith(QLatin1String("Thread (pooled)"))) split.poolMillis += spent;
    }
    split.otherMillis = clientMillis - split.engineMillis - split.networkMillis - split.poolMillis;
    return split;
}

} // namespace benchsupport
