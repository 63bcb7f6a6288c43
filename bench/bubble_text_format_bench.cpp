// How long the WhatsApp formatter and the link builder take on hostile 64 KB texts (unclosed
// markers, deep nesting, backtick runs): they run on every build of every visible bubble.
#include "bubbles/bubble_links.h"
#include "bubbles/whatsapp_text_formatter.h"

#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace {

QString bubbleAdversarialText(int kind) {
    constexpr int size = 64 * 1024;
    QString seed;
    switch (kind) {
    case 0: seed = QStringLiteral("*a "); break;          // openers that never close
    case 1: seed = QStringLiteral("_a"); break;           // word-bound underscores
    case 2: seed = QStringLiteral("*_~"); break;          // nesting as deep as it goes
    case 3: seed = QStringLiteral("~~x *"); break;        // doubled markers and stray stars
    case 4: seed = QStringLiteral("`a"); break;           // inline-code candidates
    default: seed = QStringLiteral("https://x.fr/*a* "); break; // links between markers
    }
    QString text;
    while (text.size() < size) text += seed;
    text.truncate(size);
    return text;
}

void BM_BubbleWhatsAppFormat64K(benchmark::State &state) {
    const QString text = bubbleAdversarialText(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(buildWhatsAppStyledTextSpans(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_BubbleWhatsAppFormat64K)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_BubbleLinkify64K(benchmark::State &state) {
    const QString text = bubbleAdversarialText(5);
    for (auto _ : state) benchmark::DoNotOptimize(buildLinkifiedText(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_BubbleLinkify64K)->Unit(benchmark::kMillisecond);

} // namespace
