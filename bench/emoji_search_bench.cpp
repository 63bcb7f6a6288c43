// The emoji picker's search per keystroke, on Qt and the picker's own files alone.
//   build-rel/bench/kavelin_emoji_bench
#include "composer/chat_emoji_catalog.h"
#include "composer/chat_emoji_grid.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace kavelin::message;

namespace emojisearchbench {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What a keystroke types: each prefix of the word, the last one a two-word query.
const QStringList &keystrokes() {
    static const QStringList typed{QStringLiteral("c"), QStringLiteral("cœ"), QStringLiteral("cœu"), QStringLiteral("cœur"),
                                   QStringLiteral("cœur r"), QStringLiteral("cœur rouge")};
    return typed;
}

} // namespace emojisearchbench

// A keystroke: the catalog search and the grid's new items and layout, beside the floor of one
// substring pass over the folded names (what the search cannot do without). Goal: the whole
// keystroke well inside a 16 ms frame; figure_ms per keystroke beside floor_ms.
static void emojiSearchKeystrokeBesideFloor(benchmark::State &state) {
    QStringList folded;
    for (const ChatEmojiEntry &e : ChatEmojiCatalog::all()) folded.append(ChatEmojiCatalog::normalize(e.name));
    ChatEmojiGrid grid;
    grid.resize(700, 400);
    grid.show();
    double floorSeconds = 0, figureSeconds = 0;
    qsizetype n = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (const QString &query : emojisearchbench::keystrokes()) {
            const QString word = ChatEmojiCatalog::normalize(query.section(QLatin1Char(' '), 0, 0));
            const double start = emojisearchbench::nowSeconds();
            int kept = 0;
            for (const QString &name : folded) kept += name.contains(word);
            benchmark::DoNotOptimize(kept);
            const double middle = emojisearchbench::nowSeconds();
            grid.setItems(ChatEmojiCatalog::search(query), {});
            grid.doItemsLayout();
            const double end = emojisearchbench::nowSeconds();
            floorSeconds += middle - start;
            figureSeconds += end - middle;
            iteration += end - middle;
            ++n;
        }
        state.SetIterationTime(iteration);
    }
    state.counters["entries"] = double(ChatEmojiCatalog::all().size());
    state.counters["floor_ms"] = floorSeconds / double(n) * 1e3;
    state.counters["figure_ms"] = figureSeconds / double(n) * 1e3;
    state.counters["frame_ms"] = 16;
    state.counters["ratio"] = floorSeconds > 0 ? figureSeconds / floorSeconds : 0;
}
BENCHMARK(emojiSearchKeystrokeBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole catalog in the grid (an empty search of a category tab, the largest one).
static void emojiLargestTabBesideFrame(benchmark::State &state) {
    ChatEmojiGrid grid;
    grid.resize(700, 400);
    grid.show();
    for (auto _ : state) {
        grid.setItems(ChatEmojiCatalog::inCategory(ChatEmojiCategory::smileys), {});
        grid.doItemsLayout();
    }
    state.counters["items"] = double(ChatEmojiCatalog::inCategory(ChatEmojiCategory::smileys).size());
    state.counters["frame_ms"] = 16;
}
BENCHMARK(emojiLargestTabBesideFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
