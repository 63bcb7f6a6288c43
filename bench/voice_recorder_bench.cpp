// The recorder's own work, each figure beside its floor: the in-process AAC encoder against real
// time (a 60 s note), and the inline row's live waveform at its 160-sample cap against 160 plain
// rectangles.
#include "audio_checks/m4a_voice_encoder.h"
#include "audio_checks/voice_waveform.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

using namespace kavelin::utils;

namespace {

QGuiApplication &recorderBenchApp() {
    static int argc = 1;
    static char name[] = "voice_recorder_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// A 48 kHz mono tone whose loudness swells like speech, as the microphone hands it over.
std::vector<qint16> speechLikePcm(int seconds) {
    const int rate = 48000;
    std::vector<qint16> pcm(size_t(rate) * seconds);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = qint16(9000 * std::sin(2 * std::numbers::pi * 220 * double(i) / rate) *
                        (0.3 + 0.7 * std::abs(std::sin(5.0 * double(i) / rate))));
    return pcm;
}

// A 60 s note through the encoder in 90 ms blocks (the capture's own block), then its file
// closed. `x_real_time` is recorded seconds per second spent: the floor is 1 (real time).
void BM_RecorderEncodeSixtySeconds(benchmark::State &state) {
    const std::vector<qint16> pcm = speechLikePcm(60);
    const int block = 48000 * 90 / 1000;
    QTemporaryDir dir;
    int n = 0;
    double spent = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto encoder = M4aVoiceEncoder::create(dir.filePath(QStringLiteral("note-%1.m4a").arg(n++)), 48000, 1);
        if (!encoder) {
            state.SkipWithError("no AAC encoder");
            return;
        }
        for (size_t at = 0; at + size_t(block) <= pcm.size(); at += size_t(block)) encoder->write(pcm.data() + at, block);
        if (!encoder->finish()) {
            state.SkipWithError("the note was not finished");
            return;
        }
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["x_real_time"] = spent > 0 ? 60.0 * double(state.iterations()) / spent : 0;
    state.counters["floor_x"] = 1;
}
BENCHMARK(BM_RecorderEncodeSixtySeconds)->Unit(benchmark::kMillisecond)->Iterations(3);

QList<double> liveSamples() {
    QList<double> samples;
    for (int i = 0; i < 160; ++i) samples << 0.1 + 0.8 * std::abs(std::sin(i * 0.37));
    return samples;
}

// The inline row's live waveform at the cap: 160 samples drawn in the row's waveform lane.
void BM_RecorderLiveWaveformPaint160(benchmark::State &state) {
    recorderBenchApp();
    const QList<double> samples = liveSamples();
    QImage canvas(360, 28, QImage::Format_ARGB32_Premultiplied);
    const VoiceWaveformStyle style{1.12, 1.15, QColor(255, 255, 255, 224), QColor(255, 255, 255, 56)};
    for (auto _ : state) {
        QPainter p(&canvas);
        paintVoiceWaveform(p, QRectF(0, 0, 360, 28), samples, 1.0, style);
    }
}
BENCHMARK(BM_RecorderLiveWaveformPaint160);

// Its floor: 160 plain antialiased rectangles.
void BM_RecorderLiveWaveformPaintFloor(benchmark::State &state) {
    recorderBenchApp();
    QImage canvas(360, 28, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 160; ++i) p.fillRect(QRectF(i * 2.25, 4, 1.12, 20), QColor(255, 255, 255, 140));
    }
}
BENCHMARK(BM_RecorderLiveWaveformPaintFloor);

} // namespace
