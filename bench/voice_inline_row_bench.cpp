// The composer's inline recorder painted while it records, its live waveform at the 160-sample
// cap, beside the same row painted after its first block (one sample): the frame of a recording
// against its floor, the row's own shell, texts and controls:
//   build-rel/bench/kavelin_voice_inline_row_bench
#include "voice_recording/recording_test_support.h"

#include "voice_recorder/voice_recorder_inline_row.h"

#include "bench_support.h"

#include <QElapsedTimer>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

using namespace kavelin::message;
using namespace recordingtest;

namespace voiceinlinerowbench {

QApplication *const inlineRowBenchInstance = benchsupport::application();

// A recorder driven through its real flow, `blocks` of 90 ms spoken into its microphone.
std::unique_ptr<VoiceRecorderInlineRow> recordingRow(RecorderRig &rig, int blocks) {
    VoiceRecorderSession &recorder = rig.open();
    recorder.initialize();
    for (int i = 0; i < blocks; ++i) {
        rig.mic->speak(tonePcm(90, 48000, 0.05 + 0.45 * std::abs(std::sin(i / 5.0))));
        rig.clock.advance(90'000);
    }
    auto row = std::make_unique<VoiceRecorderInlineRow>(rig.session.release());
    row->resize(720, row->sizeHint().height());
    row->show();
    QCoreApplication::processEvents();
    return row;
}

double paintMs(QWidget &row, QImage &frame) {
    QElapsedTimer timer;
    timer.start();
    frame.fill(Qt::transparent);
    row.render(&frame);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace voiceinlinerowbench

static void voiceInlineRowPaint160(benchmark::State &state) {
    using namespace voiceinlinerowbench;
    RecorderRig full, first;
    std::unique_ptr<VoiceRecorderInlineRow> capped = recordingRow(full, 220);
    std::unique_ptr<VoiceRecorderInlineRow> single = recordingRow(first, 1);
    QImage frame(capped->size(), QImage::Format_ARGB32_Premultiplied);
    QImage floorFrame(single->size(), QImage::Format_ARGB32_Premultiplied);
    double figureMs = 0, floorMs = 0, worstMs = 0;
    for (auto _ : state) {
        floorMs += paintMs(*single, floorFrame);
        const double ms = paintMs(*capped, frame);
        figureMs += ms;
        worstMs = std::max(worstMs, ms);
    }
    const double runs = double(state.iterations());
    state.counters["row_160_ms"] = figureMs / runs;
    state.counters["floor_row_1_sample_ms"] = floorMs / runs;
    state.counters["worst_ms"] = worstMs;
    state.counters["frame_budget_ms"] = 16.7;
}
BENCHMARK(voiceInlineRowPaint160)->Unit(benchmark::kMicrosecond)->Iterations(500);
