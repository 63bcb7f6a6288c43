#pragma once

#include "runtime/json/json_document.h"

#include <QByteArray>
#include <QString>
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

// The records benches time their figure and its floor in the same iteration, one after the
// other, so that the ratio holds on a machine whose speed swings between runs.
namespace recordsbench {

// The thread's own CPU time: on a loaded machine, the time other processes take the core is
// not counted against either side.
inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs `floor` then `figure` once per iteration; the benchmark's own time is the figure's
// (thread CPU time). Counters: both times per item (ns) and figure / floor.
template<typename Floor, typename Figure>
void sideBySide(benchmark::State &state, double items, Floor &&floor, Figure &&figure) {
    double floorSeconds = 0, figureSeconds = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        floor();
        const double middle = threadSeconds();
        figure();
        const double end = threadSeconds();
        floorSeconds += middle - start;
        figureSeconds += end - middle;
        state.SetIterationTime(end - middle);
    }
    const double runs = double(state.iterations()) * items;
    state.counters["floor_ns"] = floorSeconds / runs * 1e9;
    state.counters["figure_ns"] = figureSeconds / runs * 1e9;
    state.counters["ratio"] = floorSeconds > 0 ? figureSeconds / floorSeconds : 0;
}

// The same with `prepare` run, untimed, before each iteration (fresh inputs a figure consumes).
template<typename Prepare, typename Floor, typename Figure>
void sideBySidePrepared(benchmark::State &state, double items, Prepare &&prepare, Floor &&floor, Figure &&figure) {
    double floorSeconds = 0, figureSeconds = 0;
    for (auto _ : state) {
        prepare();
        const double start = threadSeconds();
        floor();
        const double middle = threadSeconds();
        figure();
        const double end = threadSeconds();
        floorSeconds += middle - start;
        figureSeconds += end - middle;
        state.SetIterationTime(end - middle);
    }
    const double runs = double(state.iterations()) * items;
    state.counters["floor_ns"] = floorSeconds / runs * 1e9;
    state.counters["figure_ns"] = figureSeconds / runs * 1e9;
    state.counters["ratio"] = floorSeconds > 0 ? figureSeconds / floorSeconds : 0;
}

// A reference beside the floor: the answers read into documents and every string value in them
// made a QString once (what a record whose fields are QStrings cannot do without, for the texts
// it keeps). Per item, in ns of thread CPU time, set as "texts_ns" and "texts_ratio" (over the
// floor counter already set).
inline void reportTextsReference(benchmark::State &state, double items, const std::vector<QByteArray> &answers) {
    constexpr int kRuns = 5;
    double seconds = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double start = threadSeconds();
        for (const QByteArray &bytes : answers) {
            const json::DocumentResult read = json::readDocument(bytes);
            std::vector<json::View> pending{read.root()};
            while (!pending.empty()) {
                const json::View value = pending.back();
                pending.pop_back();
                if (value.isString()) benchmark::DoNotOptimize(value.string());
                else if (value.isArray())
                    for (const json::View item : value.items()) pending.push_back(item);
                else if (value.isObject())
                    for (const json::View::Member member : value.members()) pending.push_back(member.value);
            }
        }
        seconds += threadSeconds() - start;
    }
    const double textsNs = seconds / (kRuns * items) * 1e9;
    state.counters["texts_ns"] = textsNs;
    const double floorNs = state.counters["floor_ns"];
    state.counters["texts_ratio"] = floorNs > 0 ? textsNs / floorNs : 0;
}

} // namespace recordsbench
