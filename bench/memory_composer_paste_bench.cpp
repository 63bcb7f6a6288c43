// What a long paste into the composer costs in memory: 100 KB of text pasted into the program's
// own composer bar (shown offscreen, drawn), beside the text's own bytes. Arg 0: paragraphs of
// about 500 characters; arg 1: one paragraph. Run it alone so that nothing else is counted:
//   build-rel/bench/kavelin_bench --benchmark_filter=memoryComposerPaste
#include "bench_support.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_text_controller.h"
#include "composer/composer_text_field.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QElapsedTimer>
#include <QImage>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace composerpastebench {

// Counted in UTF-8 bytes, not in QString characters: an accented letter takes two bytes here but
// one QChar in the text.
constexpr qsizetype kPasteBytes = 100 * 1000;

// Appends whole sentences until the limit is reached, so the result can overshoot by part of one.
// At 106 characters and 112 bytes a sentence, the single paragraph ends after 893 sentences, at
// 100,016 bytes.
QString pastedText(bool paragraphs) {
    static const QString sentence = QStringLiteral("Bonjour, voici le détail de la commande n° 4521 : trois robes d'été, "
                                                   "livraison à Bonabéri avant vendredi. ");
    QString text;
    qsizetype paragraph = 0;
    while (text.toUtf8().size() < kPasteBytes) {
        text += sentence;
        paragraph += sentence.size();
        // Breaks fall only between sentences: four make 424 characters, the fifth reaches 530 and
        // ends the paragraph.
        if (paragraphs && paragraph >= 500) {
            text += QLatin1Char('\n');
            paragraph = 0;
        }
    }
    return text;
}

} // namespace composerpastebench

static void memoryComposerPaste(benchmark::State &state) {
    using namespace composerpastebench;
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    // Built once, before the loop, so its own heap stays out of the before and after difference.
    const QString text = pastedText(state.range(0) == 0);
    double heapAdded = 0, rssAdded = 0, millis = 0;
    for (auto _ : state) {
        // The clock and controller are declared before the window because the bar, which the
        // window owns through its layout, is given pointers to them; destruction runs in reverse,
        // so they outlive it.
        FakeClock clock;
        ComposerTextController controller;
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        auto *layout = new QVBoxLayout(&window);
        layout->addStretch(1);
        ChatInputBarConfig config;
        config.conversationId = QStringLiteral("conv-1");
        config.channel = QStringLiteral("whatsapp");
        config.controller = &controller;
        config.workspaceId = QStringLiteral("ws-1");
        config.clock = &clock;
        config.kavelinAccessGranted = true;
        auto *bar = new ChatInputBar(std::move(config));
        layout->addWidget(bar);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(900, 800);
        window.show();
        // Pending layout and a first full draw are done before the baseline, so the cost of
        // showing the empty composer and of the frame image is not charged to the paste.
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
        window.render(&frame);

        const double heapBefore = benchsupport::heapInUse();
        const double rssBefore = benchsupport::statusMiB("VmRSS:");
        QElapsedTimer elapsed;
        elapsed.start();
        bar->textField()->insertPlainText(text); // what a paste of plain text does
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        window.render(&frame);
        // The time covers the insertion, the events it queues and one full redraw.
        millis += double(elapsed.nsecsElapsed()) / 1e6;
        heapAdded += (benchsupport::heapInUse() - heapBefore) / 1e6;
        // The status reading is in MiB, so it is turned into bytes and then decimal MB to match
        // the heap figure: 10 MiB becomes about 10.49 MB.
        rssAdded += (benchsupport::statusMiB("VmRSS:") - rssBefore) * 1024.0 * 1024.0 / 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["paste_KB"] = double(text.toUtf8().size()) / 1000.0;
    // A QString holds two bytes per UTF-16 unit, so the single paragraph's 94,658 units give about
    // 0.19 MB.
    state.counters["text_MB"] = double(text.size()) * 2 / 1e6; // the pasted text as one QString
    state.counters["heap_added_MB"] = heapAdded / runs;
    state.counters["rss_added_MB"] = rssAdded / runs;
    state.counters["paste_ms"] = millis / runs;
}
BENCHMARK(memoryComposerPaste)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
