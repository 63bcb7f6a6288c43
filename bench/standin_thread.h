#pragma once

// The stand-in on a thread of its own, so that a bench can tell the client's CPU time from the
// backend's: process CPU minus this thread's.

#include "message/chat/services/inbox/sync_core/inbox_sync_service.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/async/task.h"
#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QObject>
#include <QThread>
#include <ctime>
#include <memory>
#include <pthread.h>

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
        run([this] { pthread_getcpuclockid(pthread_self(), &_cpuClock); });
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
    template <typename F> void run(F &&work) { QMetaObject::invokeMethod(_context, std::forward<F>(work), Qt::BlockingQueuedConnection); }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;

private:
    QThread _thread;
    QObject *_context = nullptr;
    clockid_t _cpuClock = CLOCK_THREAD_CPUTIME_ID;
};

} // namespace benchsupport
