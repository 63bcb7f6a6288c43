// A verified installer download of 500 MiB from the stand-in on loopback, beside its floor from
// the same run: the same transfer read and dropped unchecked, plus one SHA-256 of the same bytes
// in memory. The longest gap of a 1 ms timer on the event loop during the verified download
// says whether the loop ever stalls (the stand-in runs on its own thread):
//   build-rel/bench/kavelin_bench --benchmark_filter=nativeUpdate
#include "bench_support.h"

#include "updates/kavelin_installer_download.h"
#include "updates/kavelin_native_release.h"
#include "runtime/clock/clock.h"
#include "standin/rpc/update_rpcs.h"
#include "standin/standin_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ctime>

using namespace kavelin::native_updates;

namespace nativeupdatebench {

QApplication *const nativeUpdateBenchInstance = benchsupport::application();

constexpr qint64 installerBytes = 500LL * 1024 * 1024;

bool spinUntil(const std::function<bool()> &done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 600'000) return false;
        // The one-argument form sleeps until an event, as the program's own loop does; the form
        // with a time limit drops WaitForMoreEvents and would spin the UI thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The stand-in publishing one release of `installerBytes` pseudo-random bytes (so that nothing
// along the way can shortcut a run of equal bytes).
struct ReleaseShelf {
    standin::StandinServer server{Clock::shared()};
    std::shared_ptr<standin::UpdateRpcsState> state;
    KavelinNativeRelease release;
    std::optional<KavelinReleaseOrigin> origin;
    QByteArray bytes;

    ReleaseShelf() {
        server.listen(0);
        state = standin::installUpdateRpcs(server);
        bytes.resize(installerBytes);
        quint64 seed = 0x9e3779b97f4a7c15ULL;
        auto *words = reinterpret_cast<quint64 *>(bytes.data());
        for (qint64 i = 0; i < installerBytes / 8; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            words[i] = seed;
        }
        origin = KavelinReleaseOrigin::fromText(server.url());
        const Json entry = state->publish(QStringLiteral("0.99.0"), 99, bytes);
        release = KavelinNativeRelease::parse(entry, *origin);
    }
};

// The stand-in answers on a thread of its own, as the hosted service is another process: the
// loop's gaps are then the client's alone.
ReleaseShelf &shelf() {
    static QThread *thread = []() {
        auto *made = new QThread;
        made->start();
        return made;
    }();
    static ReleaseShelf *shelf = nullptr;
    if (!shelf) {
        auto *context = new QObject;
        context->moveToThread(thread);
        QMetaObject::invokeMethod(context, []() { shelf = new ReleaseShelf; }, Qt::BlockingQueuedConnection);
        context->deleteLater();
    }
    return *shelf;
}

// The longest wait of a 1 ms timer while the loop runs: what a user would feel as a stall.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestEndedAt = 0; // when the longest gap ended, from the watch's start
    // The UI thread's own CPU time between two ticks: unlike the wall gap it does not grow
    // when other processes take the core, so it says what the client itself held the loop for.
    const qint64 firstBusy = threadCpuNanos();
    qint64 lastBusy = firstBusy;
    qint64 longestBusy = 0;
    static qint64 threadCpuNanos() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    LoopWatch() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            const qint64 now = clock.nsecsElapsed();
            if (now - last > longest) {
                longest = now - last;
                longestEndedAt = now;
            }
            last = now;
            const qint64 busy = threadCpuNanos();
            longestBusy = std::max(longestBusy, busy - lastBusy);
            lastBusy = busy;
        });
        clock.start();
        timer.start();
    }
};

void nativeUpdateVerifiedDownload(benchmark::State &state) {
    ReleaseShelf &releases = shelf();
    QTemporaryDir folder;
    int round = 0;
    double longestGapMs = 0;
    double longestGapEndedAtMs = 0;
    double runMs = 0;
    double longestBusyMs = 0;
    double uiThreadCpuMs = 0;
    for (auto _ : state) {
        const QString chosen = QDir(folder.path()).filePath(QStringLiteral("Kavelin-%1.exe").arg(++round));
        LoopWatch watch;
        bool done = false;
        bool failed = false;
        auto runner = [](KavelinNativeRelease release, KavelinReleaseOrigin origin, QString chosen, bool &done,
                         bool &failed) -> Task<void> {
            try {
                Task<void> saving =
                    saveVerifiedKavelinInstaller(std::move(release), std::move(origin), std::move(chosen), nullptr);
                co_await std::move(saving);
            } catch (...) {
                failed = true;
            }
            done = true;
        }(releases.release, *releases.origin, chosen, done, failed);
        spinUntil([&]() { return done; });
        longestBusyMs = std::max(longestBusyMs, double(watch.longestBusy) / 1e6);
        uiThreadCpuMs += double(LoopWatch::threadCpuNanos() - watch.firstBusy) / 1e6;
        if (double(watch.longest) / 1e6 > longestGapMs) {
            longestGapMs = double(watch.longest) / 1e6;
            // Where in the run the stall fell (start, body or end) points at its cause.
            longestGapEndedAtMs = double(watch.longestEndedAt) / 1e6;
            runMs = double(watch.clock.nsecsElapsed()) / 1e6;
        }
        if (failed) state.SkipWithError("the verified download failed");
        QFile::remove(chosen);
    }
    state.counters["longest_loop_gap_ms"] = longestGapMs;
    state.counters["longest_gap_ended_at_ms"] = longestGapEndedAtMs;
    state.counters["run_ms"] = runMs;
    state.counters["longest_busy_between_ticks_ms"] = longestBusyMs;
    // The UI thread's whole CPU time per download: what it spent that the user could not use.
    state.counters["ui_thread_cpu_ms"] = uiThreadCpuMs / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * installerBytes);
}
BENCHMARK(nativeUpdateVerifiedDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: the same GET read and dropped, then one SHA-256 of the bytes already in memory.
void nativeUpdateUncheckedTransferPlusHash(benchmark::State &state) {
    ReleaseShelf &releases = shelf();
    QNetworkAccessManager network;
    for (auto _ : state) {
        QNetworkRequest request(releases.release.url);
        request.setRawHeader("Accept-Encoding", "identity");
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        reply->setReadBufferSize(256 * 1024);
        qint64 received = 0;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, [&]() { received += reply->readAll().size(); });
        spinUntil([&]() { return reply->isFinished(); });
        received += reply->readAll().size();
        if (received != installerBytes) state.SkipWithError("short transfer");
        benchmark::DoNotOptimize(QCryptographicHash::hash(releases.bytes, QCryptographicHash::Sha256));
    }
    state.SetBytesProcessed(state.iterations() * installerBytes);
}
BENCHMARK(nativeUpdateUncheckedTransferPlusHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace nativeupdatebench
