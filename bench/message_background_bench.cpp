// The chat page's painted message background: one frame of it while a long list is flung (the
// offset moving 37 px a frame over 40,000 px), drawn whole and as the view draws it (from its
// kept pictures), beside its floor, the same frame painted as the page did before it (one flat
// fill of the surface).
#include "chat_page/chat_message_background_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace {

QGuiApplication &backgroundBenchApp() {
    static int argc = 1;
    static char name[] = "background_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

kavelin::theme::KavelinColorScheme benchScheme() {
    kavelin::theme::KavelinColorScheme scheme;
    scheme.dark = true;
    scheme.surface = QColor(0x12, 0x14, 0x16);
    scheme.primary = QColor(0x4f, 0xc3, 0xf7);
    scheme.secondary = QColor(0x8a, 0x9b, 0xa8);
    scheme.outline = QColor(0x6b, 0x74, 0x7c);
    scheme.outlineVariant = QColor(0x3a, 0x40, 0x46);
    return scheme;
}

constexpr int frameWidth = 900;
constexpr int frameHeight = 700;

void BM_MessageBackgroundFlingFrame(benchmark::State &state) {
    backgroundBenchApp();
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    const kavelin::theme::KavelinColorScheme scheme = benchScheme();
    double offset = 0;
    for (auto _ : state) {
        const ChatUiMessageBackgroundPainter painter = ChatUiMessageBackgroundPainter::fromScheme(scheme, offset);
        QPainter p(&frame);
        painter.paint(p, QSizeF(frameWidth, frameHeight));
        offset = offset > 40'000 ? 0 : offset + 37;
    }
    benchmark::DoNotOptimize(frame.constBits());
}
BENCHMARK(BM_MessageBackgroundFlingFrame)->Unit(benchmark::kMicrosecond);

// The view's way: the gradient and one period of the pattern kept, copied at each offset.
void BM_MessageBackgroundFlingFrameCached(benchmark::State &state) {
    backgroundBenchApp();
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    const kavelin::theme::KavelinColorScheme scheme = benchScheme();
    ChatUiMessageBackgroundCache cache;
    double offset = 0;
    for (auto _ : state) {
        const ChatUiMessageBackgroundPainter painter = ChatUiMessageBackgroundPainter::fromScheme(scheme, offset);
        QPainter p(&frame);
        cache.paint(p, painter, QSize(frameWidth, frameHeight), 1.0);
        offset = offset > 40'000 ? 0 : offset + 37;
    }
    benchmark::DoNotOptimize(frame.constBits());
    state.counters["builds"] = cache.builds();
}
BENCHMARK(BM_MessageBackgroundFlingFrameCached)->Unit(benchmark::kMicrosecond);

// Floor: the frame without the background.
void BM_MessageBackgroundFlatFloor(benchmark::State &state) {
    backgroundBenchApp();
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    const QColor surface = benchScheme().surface;
    for (auto _ : state) {
        QPainter p(&frame);
        p.fillRect(QRectF(0, 0, frameWidth, frameHeight), surface);
    }
    benchmark::DoNotOptimize(frame.constBits());
}
BENCHMARK(BM_MessageBackgroundFlatFloor)->Unit(benchmark::kMicrosecond);

} // namespace
