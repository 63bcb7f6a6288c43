// A 30-minute voice note (~29 MB of M4A at 128 kbit/s) kept as a local draft in the program's box store
// on disk, beside its floor, the same bytes written and read back through the same store
// as one text value (Base64):
//   build-rel/bench/kavelin_voice_draft_bench
// Reported: save, restore (latest of its scope), their floors and the ratio of the pair (goal
// ≤ 2), and the peak growth of the resident size of each.
#include "voice_playback/voice_draft_store.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/fake_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace voicedraftbench {

QCoreApplication &draftBenchApp() {
    static int argc = 1;
    static char name[] = "voice_draft_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

constexpr qint64 kNoteBytes = 30LL * 60 * 128'000 / 8; // 28.8 MB

QByteArray noteBytes() {
    QByteArray bytes(kNoteBytes, Qt::Uninitialized);
    QRandomGenerator random(5);
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        const quint32 word = random.generate();
        memcpy(bytes.data() + i, &word, 4);
    }
    return bytes;
}

// The resident size now and its peak since the last reset, in MiB (Linux: "5" written to
// clear_refs resets the peak to the current size).
double rssMiB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}
double peakGrowthMiB(double before) { return rssMiB("VmHWM:") - before; }

double ms(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Runs a task that finishes without waiting (the store is synchronous) and hands back its value.
template<typename T>
T now(Task<T> task) {
    std::optional<T> value;
    [](Task<T> task, std::optional<T> *value) -> Task<void> { *value = co_await std::move(task); }(std::move(task), &value);
    while (!value) QCoreApplication::processEvents();
    return std::move(*value);
}

void now(Task<void> task) {
    bool done = false;
    [](Task<void> task, bool *done) -> Task<void> {
        co_await std::move(task);
        *done = true;
    }(std::move(task), &done);
    while (!done) QCoreApplication::processEvents();
}

} // namespace voicedraftbench

static void voiceDraftThirtyMinutes(benchmark::State &state) {
    using namespace voicedraftbench;
    draftBenchApp();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no folder");
        return;
    }
    // The program's own store: one SQLite file of boxes.
    auto store = std::make_shared<SqliteBoxStore>(dir.filePath(QStringLiteral("boxes.sqlite")));
    if (!store->isOpen()) {
        state.SkipWithError("the box store did not open");
        return;
    }
    FakeClock clock;
    VoiceDraftStore drafts([store]() { return store; }, clock);
    const QString scope = QStringLiteral("user-1/kavelin/c0a80001-0000-4000-8000-000000000001");
    const QString id = QStringLiteral("3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b");
    const QByteArray bytes = noteBytes();
    const VoiceDraft draft(id, QStringLiteral("audio/m4a"), QStringLiteral("ready"), bytes, 30 * 60 * 1000, 1'767'225'600'000);
    const std::shared_ptr<Box> floorBox = store->open(QStringLiteral("voice_draft_bench_floor"));
    double saveMs = 0, restoreMs = 0, floorWriteMs = 0, floorReadMs = 0, peakMiB = 0, floorPeakMiB = 0;
    bool same = false;
    double restoredBytes = 0;
    for (auto _ : state) {
        // The floor: the bytes as one value through the same store.
        resetPeak();
        double base = rssMiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        floorBox->put(QStringLiteral("note"), Json{{"bytes", bytes.toBase64().toStdString()}});
        floorWriteMs += ms(timer);
        timer.restart();
        const std::optional<Json> back = floorBox->get(QStringLiteral("note"));
        const QByteArray floorBytes =
            back ? QByteArray::fromBase64(QByteArray::fromStdString(json::member(*back, "bytes").get<std::string>())) : QByteArray();
        floorReadMs += ms(timer);
        floorPeakMiB = std::max(floorPeakMiB, peakGrowthMiB(base));
        benchmark::DoNotOptimize(floorBytes);

        // The draft: saved, then restored as the recorder does at its next opening.
        resetPeak();
        base = rssMiB("VmRSS:");
        timer.restart();
        now(drafts.save(scope, draft));
        saveMs += ms(timer);
        timer.restart();
        const std::optional<VoiceDraft> restored = now(drafts.latest(scope));
        restoreMs += ms(timer);
        peakMiB = std::max(peakMiB, peakGrowthMiB(base));
        same = restored && restored->bytes() == bytes;
        restoredBytes = restored ? double(restored->bytes().size()) : -1;
        now(drafts.remove(scope, id));
    }
    const double runs = double(state.iterations());
    state.counters["save_ms"] = saveMs / runs;
    state.counters["restore_ms"] = restoreMs / runs;
    state.counters["floor_write_ms"] = floorWriteMs / runs;
    state.counters["floor_read_ms"] = floorReadMs / runs;
    state.counters["ratio"] = (saveMs + restoreMs) / std::max(1e-9, floorWriteMs + floorReadMs);
    state.counters["peak_rss_growth_MiB"] = peakMiB;
    state.counters["floor_peak_rss_growth_MiB"] = floorPeakMiB;
    state.counters["restored_same_bytes"] = same ? 1 : 0;
    state.counters["restored_bytes"] = restoredBytes;
}
BENCHMARK(voiceDraftThirtyMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);
