// A quick reply's 32 MP JPEG and PNG prepared as the editor prepares them (file read, decode,
// resize to 2048, re-encode on a pool thread) while the UI thread's event loop is watched for
// stalls, beside the same decode, resize and encode in a bare loop; the peak resident growth of
// each.
#include "bench_support.h"

#include "management/kavelin_quick_reply_image.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace kavelin::management;
using kavelin::workspace_automation::KavelinAutomationLocalFile;

namespace quickreplyimagebench {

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

// Runs `task` on the UI thread's event loop with a 1 ms timer beside it; the longest gap between
// two ticks is the worst stall the UI would have seen.
double runWatched(Task<KavelinAutomationLocalFile> task, qint64 *bytes) {
    bool done = false;
    [](Task<KavelinAutomationLocalFile> task, bool *done, qint64 *bytes) -> Task<void> {
        const KavelinAutomationLocalFile file = co_await std::move(task);
        *bytes = file.length;
        *done = true;
    }(std::move(task), &done, bytes);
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
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    worstNs = std::max(worstNs, sinceTick.nsecsElapsed());
    return double(worstNs) / 1e6;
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

} // namespace quickreplyimagebench

// What the editor runs for one picked image: the stall counter is the UI thread's worst gap.
static void BM_QuickReplyImagePrepared(benchmark::State &state) {
    namespace b = quickreplyimagebench;
    benchsupport::application();
    const bool isPng = state.range(0) == 1;
    const QString source = b::sources().path(isPng);
    QTemporaryDir out;
    double worstStall = 0;
    qint64 bytes = 0;
    benchsupport::resetResidentPeak();
    const double before = benchsupport::statusMiB("VmRSS:");
    for (auto _ : state) {
        KavelinAutomationLocalFile file{source, QFileInfo(source).fileName(), QFileInfo(source).size(),
                                        isPng ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
        worstStall = std::max(worstStall, b::runWatched(compressQuickReplyImage(file, out.path()), &bytes));
    }
    state.counters["ui_stall_max_ms"] = worstStall;
    state.counters["peak_growth_MiB"] = benchsupport::statusMiB("VmHWM:") - before;
    state.counters["source_MiB"] = double(QFileInfo(source).size()) / 1048576.0;
    state.counters["out_KiB"] = double(bytes) / 1024.0;
    state.SetLabel(isPng ? "png 8000x4000" : "jpeg 8000x4000");
}
BENCHMARK(BM_QuickReplyImagePrepared)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    state.counters["peak_growth_MiB"] = benchsupport::statusMiB("VmHWM:") - before;
    state.counters["out_KiB"] = double(bytes) / 1024.0;
    state.SetLabel(isPng ? "png 8000x4000" : "jpeg 8000x4000");
}
BENCHMARK(BM_QuickReplyImageBareLoop)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
