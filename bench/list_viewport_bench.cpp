// The inbox list's place memory: one evaluation per frame with 12,000 loaded rows (goal
// ≤ 0.5 ms), beside its floor, the digest of the ordered ids alone (one pass over their
// characters). A frame of the same rows reuses the digest (the list's ids stay one shared list
// until they change); a frame after the rows changed (`changed`: a new list each frame) works it
// out once:
//   build-rel/bench/kavelin_list_viewport_bench
#include "inbox_screen/kavelin_mature_list_viewport.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kavelin::mature_workspace;

static void listViewportFrame(benchmark::State &state) {
    const int count = int(state.range(0));
    KavelinMatureListViewportFrame frame;
    frame.listKey = QStringLiteral("workspace=5b0c3f4e|channel=all|local=all|assignment=all|status=open");
    frame.orderedIds.reserve(count);
    for (int i = 0; i < count; ++i)
        frame.orderedIds << QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    frame.pixels = 40'000;
    frame.viewportDimension = 800;
    frame.maxScrollExtent = count * 86.0 - 800;
    frame.hasLayout = true;
    frame.committed = true;
    for (int i = 460; i < 480; ++i) frame.rows.append({frame.orderedIds[i], i * 86.0, 86});
    KavelinMatureListViewportCoordinator coordinator;
    qint64 now = 0;
    double frameMs = 0, floorMs = 0;
    int digestLength = 0;
    const bool changed = state.range(1) != 0;
    for (auto _ : state) {
        frame.capturedAtMicros = now += 16'000;
        if (changed) {
            state.PauseTiming();
            frame.orderedIds = QStringList(frame.orderedIds.cbegin(), frame.orderedIds.cend()); // new storage, same ids
            state.ResumeTiming();
        }
        QElapsedTimer elapsed;
        elapsed.start();
        benchmark::DoNotOptimize(coordinator.evaluate(frame, std::nullopt));
        frameMs += double(elapsed.nsecsElapsed()) / 1e6;
        elapsed.restart();
        digestLength += int(kavelinMatureOrderedConversationDigest(frame.orderedIds).size());
        floorMs += double(elapsed.nsecsElapsed()) / 1e6;
    }
    benchmark::DoNotOptimize(digestLength);
    const double runs = double(state.iterations());
    state.counters["evaluation_ms"] = frameMs / runs;
    state.counters["floor_digest_ms"] = floorMs / runs;
    state.counters["goal_ms"] = 0.5;
}
BENCHMARK(listViewportFrame)->Args({12'000, 0})->Args({12'000, 1})->Unit(benchmark::kMicrosecond)->Iterations(300);
