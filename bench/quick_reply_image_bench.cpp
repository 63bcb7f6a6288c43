// A quick reply's 32 MP JPEG and PNG prepared as the editor prepares them (file read, decode,
// resize to 2048, re-encode on a pool thread) while the UI thread's event loop is watched for
// stalls, beside the same decode, resize and encode in a bare loop; the peak resident growth of
// each.
#include "bench_support.h"

#include "management/kavelin_quick_reply_image.h"
#include "runtime/async/off_thread.h"
#include "runtime/memory/allocator_settings.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <time.h>

using namespace kavelin::management;
using kavelin::workspace_automation::KavelinAutomationLocalFile;

namespace quickreplyimagebench {

// The program's heap settings (the module sets them as it starts), before anything is allocated.
[[maybe_unused]] const bool allocatorSettings = (kavelin::memory::applyProgramAllocatorSettings(), true);

// 8000 × 4000: exactly the 32,000,000 pixels a quick reply admits. Gradients and a checker keep
// the PNG under the 25 MiB file bound while both decoders have real work.
QImage picture() {
    QImage image(8000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), ((x / 80 + y / 80) % 2) ? 210 : 40);
    }
    return image;
}

// The picture stored once per format in a folder of the process.
struct Sources {
    QTemporaryDir dir;
    QString jpeg;
    QString png;
    Sources() {
        const QImage image = picture();
        jpeg = dir.filePath(QStringLiteral("rentree.photo.jpg"));
        png = dir.filePath(QStringLiteral("rentree.photo.png"));
        image.save(jpeg, "jpeg", 92);
        image.save(png, "png");
    }
    QString path(bool isPng) const { return isPng ? png : jpeg; }
};

const Sources &sources() {
    static const Sources stored;
    return stored;
}

// The CPU time of the calling thread, in ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the UI thread saw while a task ran: its worst gap between two ticks of a 1 ms timer, and
// the CPU time it spent itself (the event loop included).
struct Watched {
    double worstStallMs = 0;
    double uiCpuMs = 0;
    void keepWorst(const Watched &seen) {
        worstStallMs = std::max(worstStallMs, seen.worstStallMs);
        uiCpuMs = std::max(uiCpuMs, seen.uiCpuMs);
    }
    void report(benchmark::State &state) const {
        state.counters["ui_stall_max_ms"] = worstStallMs;
        state.counters["ui_cpu_max_ms"] = uiCpuMs;
    }
};

// Runs `task` on the UI thread's event loop (asleep between events) with a 1 ms timer beside it.
Watched runWatched(Task<KavelinAutomationLocalFile> task, qint64 *bytes) {
    bool done = false;
    QEventLoop loop;
    [](Task<KavelinAutomationLocalFile> task, bool *done, qint64 *bytes, QEventLoop *loop) -> Task<void> {
        const KavelinAutomationLocalFile file = co_await std::move(task);
        *bytes = file.length;
        *done = true;
        loop->quit();
    }(std::move(task), &done, bytes, &loop);
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 worstNs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        worstNs = std::max(worstNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    tick.start();
    const double cpuBefore = threadCpuMs();
    if (!done) loop.exec();
    worstNs = std::max(worstNs, sinceTick.nsecsElapsed());
    return {double(worstNs) / 1e6, threadCpuMs() - cpuBefore};
}

// A task that keeps a pool thread spinning for `ms` without touching the UI thread: the watched
// loop's own stalls on this machine, as loaded now, while the process runs a second busy thread.
Task<KavelinAutomationLocalFile> busyFor(int ms) {
    OffThread<KavelinAutomationLocalFile> work([ms]() {
        QElapsedTimer spent;
        spent.start();
        volatile quint64 turns = 0;
        while (spent.elapsed() < ms) turns = turns + 1;
        return KavelinAutomationLocalFile{};
    });
    co_return co_await std::move(work);
}

// The floor: the same file read, decode, resize to 2048 on the longer side and encode, in line
// (an opaque picture goes out as a JPEG of quality 85, whatever it came in as).
qint64 bareLoop(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAllocationLimit(KavelinQuickReplyImage::kAllocationLimitMb);
    const QImage decoded = reader.read();
    const QImage scaled = decoded.scaled(QSize(2048, 1024), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(85);
    writer.write(scaled.convertToFormat(QImage::Format_RGB888));
    return encoded.size();
}

// The resident peak's growth since `before` (MiB), the prepared size and the source's kind.
void reportOutput(benchmark::State &state, double before, qint64 bytes, bool isPng) {
    state.counters["peak_growth_MiB"] = benchsupport::statusMiB("VmHWM:") - before;
    state.counters["out_KiB"] = double(bytes) / 1024.0;
    state.SetLabel(isPng ? "png 8000x4000" : "jpeg 8000x4000");
}

} // namespace quickreplyimagebench

// What the editor runs for one picked image: the stall counter is the UI thread's worst gap.
static void BM_QuickReplyImagePrepared(benchmark::State &state) {
    namespace b = quickreplyimagebench;
    benchsupport::application();
    const bool isPng = state.range(0) == 1;
    const QString source = b::sources().path(isPng);
    QTemporaryDir out;
    b::Watched worst;
    qint64 bytes = 0;
    benchsupport::resetResidentPeak();
    const double before = benchsupport::statusMiB("VmRSS:");
    for (auto _ : state) {
        KavelinAutomationLocalFile file{source, QFileInfo(source).fileName(), QFileInfo(source).size(),
                                        isPng ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
        worst.keepWorst(b::runWatched(compressQuickReplyImage(file, out.path()), &bytes));
    }
    worst.report(state);
    state.counters["source_MiB"] = double(QFileInfo(source).size()) / 1048576.0;
    b::reportOutput(state, before, bytes, isPng);
}
BENCHMARK(BM_QuickReplyImagePrepared)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_QuickReplyImageBareLoop(benchmark::State &state) {
    namespace b = quickreplyimagebench;
    benchsupport::application();
    const bool isPng = state.range(0) == 1;
    const QString source = b::sources().path(isPng);
    qint64 bytes = 0;
    benchsupport::resetResidentPeak();
    const double before = benchsupport::statusMiB("VmRSS:");
    for (auto _ : state) {
        bytes = b::bareLoop(source);
        benchmark::DoNotOptimize(bytes);
    }
    b::reportOutput(state, before, bytes, isPng);
}
BENCHMARK(BM_QuickReplyImageBareLoop)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of the stall counter: the same watched loop while a pool thread only spins.
static void BM_QuickReplyImageWatchedBusyPool(benchmark::State &state) {
    namespace b = quickreplyimagebench;
    benchsupport::application();
    b::Watched worst;
    qint64 bytes = 0;
    for (auto _ : state) {
        worst.keepWorst(b::runWatched(b::busyFor(int(state.range(0))), &bytes));
    }
    worst.report(state);
}
BENCHMARK(BM_QuickReplyImageWatchedBusyPool)->Arg(900)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
