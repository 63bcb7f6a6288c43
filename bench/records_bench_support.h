#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

// The records benches time their figure and its floor in the same iteration, one after the
// other, so that the ratio holds on a machine whose speed swings between runs.
namespace recordsbench {

// Runs `floor` then `figure` once per iteration; the benchmark's own time is the figure's.
// Counters: both times per item (ns) and figure / floor.
template<typename Floor, typename Figure>
void sideBySide(benchmark::State &state, double items, Floor &&floor, Figure &&figure) {
    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0, figureSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        floor();
        const auto middle = Clock::now();
        figure();
        const auto end = Clock::now();
        const double figureTime = std::chrono::duration<double>(end - middle).count();
        floorSeconds += std::chrono::duration<double>(middle - start).count();
        figureSeconds += figureTime;
        state.SetIterationTime(figureTime);
    }
    const double runs = double(state.iterations()) * items;
    state.counters["floor_ns"] = floorSeconds / runs * 1e9;
    state.counters["figure_ns"] = figureSeconds / runs * 1e9;
    state.counters["ratio"] = floorSeconds > 0 ? figureSeconds / floorSeconds : 0;
}

} // namespace recordsbench
