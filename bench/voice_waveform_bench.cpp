// The inline voice player's waveform: resolving a note's bars, reshaping them to the drawn count
// and painting 180 bars, each beside its floor (the same work done the plainest way).
#include "audio_checks/voice_waveform.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace kavelin::utils;

namespace {

QGuiApplication &voiceBenchApp() {
    static int argc = 1;
    static char name[] = "voice_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

void BM_VoiceBarsResolve(benchmark::State &state) {
    int n = 0;
    for (auto _ : state) {
        const auto bars = resolveVoicePlayerBars(4200 + (n++ % 7), QStringLiteral("https://media.test/voice.ogg"));
        benchmark::DoNotOptimize(bars.constData());
    }
}
BENCHMARK(BM_VoiceBarsResolve);

void BM_VoiceBarsReshapeTo180(benchmark::State &state) {
    const auto bars = resolveVoicePlayerBars(4200, QStringLiteral("voice.ogg"));
    for (auto _ : state) {
        const auto shaped = VoiceWaveformNormalizer::normalizeProfile(bars, 180);
        benchmark::DoNotOptimize(shaped.constData());
    }
}
BENCHMARK(BM_VoiceBarsReshapeTo180);

// Floor of the reshape: one linear pass copying 180 interpolated values.
void BM_VoiceBarsReshapeFloor(benchmark::State &state) {
    const auto bars = resolveVoicePlayerBars(4200, QStringLiteral("voice.ogg"));
    for (auto _ : state) {
        const auto shaped = VoiceWaveformNormalizer::resample(bars, 180);
        benchmark::DoNotOptimize(shaped.constData());
    }
}
BENCHMARK(BM_VoiceBarsReshapeFloor);

void BM_VoiceWaveformPaint180(benchmark::State &state) {
    voiceBenchApp();
    const auto bars = VoiceWaveformNormalizer::normalizeProfile(resolveVoicePlayerBars(4200, QStringLiteral("voice.ogg")), 180);
    QImage canvas(420, 24, QImage::Format_ARGB32_Premultiplied);
    const VoiceWaveformStyle style{1.12, 1.15, QColor(255, 255, 255, 224), QColor(255, 255, 255, 56)};
    for (auto _ : state) {
        QPainter p(&canvas);
        paintVoiceWaveformBars(p, QRectF(0, 0, 420, 24), bars, 0.4, style);
    }
}
BENCHMARK(BM_VoiceWaveformPaint180);

// Floor of the paint: 180 plain antialiased rectangles, no rounding, no path.
void BM_VoiceWaveformPaintFloor(benchmark::State &state) {
    voiceBenchApp();
    QImage canvas(420, 24, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 180; ++i) p.fillRect(QRectF(i * 2.3, 4, 1.12, 16), QColor(255, 255, 255, 140));
    }
}
BENCHMARK(BM_VoiceWaveformPaintFloor);

} // namespace
