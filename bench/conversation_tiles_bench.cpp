#include "bench_support.h"
#include "conversation_list/conversation_tile_delegate.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <ctime>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

// Rows of every kind: texts, media, labels, assignees, badges, unread counts, a selected one.
QList<ConversationTileRow> tileBenchRows(int count, const Instant &now) {
    QList<ConversationTileRow> rows;
    rows.reserve(count);
    static const char *types[] = {"text", "image", "voice", "video", "document", "sticker", "reaction", "application/pdf"};
    for (int i = 0; i < count; ++i) {
        ConversationTile t;
        t.conversationId = QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        t.channel = i % 5 == 0 ? QStringLiteral("messenger") : (i % 7 == 0 ? QStringLiteral("webvisitor") : QStringLiteral("whatsapp"));
        t.title = t.contactTitle = QStringLiteral("Client %1 de la boutique du centre-ville").arg(i);
        t.phone = QStringLiteral("+2376%1").arg(70000000 + i);
        t.pageName = QStringLiteral("Boutique Douala");
        t.countryIso = QStringLiteral("CM");
        t.previewText = i % 3 ? QStringLiteral("Bonjour, ma commande numéro %1 est-elle bien partie ce matin ?").arg(i) : QString();
        t.lastMessageType = QString::fromLatin1(types[i % 8]);
        t.lastFromCustomer = i % 2;
        t.deliveryStatus = i % 2 ? QString() : QStringLiteral("delivered");
        t.lastMessageTime = now.plusMicros(-qint64(i) * 3'600'000'000LL);
        t.unreadCount = i % 4;
        if (i % 3 == 0) {
            t.unassigned = false;
            t.agentLabel = QStringLiteral("Mme Carine");
            t.agentColorHex = QStringLiteral("#7C3AED");
            t.tintMode = TeamInboxAssignmentTintMode::all;
        }
        if (i % 4 == 0) t.senderBadgeCode = QStringLiteral("QZ%1").arg(i % 9);
        for (int l = 0; l < i % 4; ++l)
            t.labels << LabelChipData{QStringLiteral("l%1").arg(l), QStringLiteral("Etiquette %1").arg(l), QStringLiteral("#22C55E"), {}};
        t.blacklisted = i % 41 == 0;
        t.selected = i == 3;
        ConversationTileRow row;
        row.tile = std::move(t);
        rows << std::move(row);
    }
    return rows;
}

struct TileBenchList {
    QWidget window;
    KavelinThemeController controller;
    FakeClock clock{*Instant::parseIso8601(QStringLiteral("2026-03-11T09:30:00Z"))};
    ConversationTileListModel model;
    ConversationTileListView *view;
    TileBenchList() {
        KavelinThemeScope::install(&window, &controller);
        view = new ConversationTileListView(&window, &clock);
        view->setTileModel(&model);
        view->setWindowWidth(1280);
        view->setGeometry(0, 0, 480, 900);
        window.resize(480, 900);
        window.show();
    }
    // The view lays its rows out once the event loop runs (those near the viewport exactly).
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // One frame: the viewport painted into an image, as the screen would draw it.
    void frame(QImage &target) {
        target.fill(Qt::transparent);
        view->viewport()->render(&target);
    }
};

// The CPU time of this thread: on a shared, loaded machine the wall time also counts the turns
// other processes take.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Building the list: the rows handed over, laid out (the rows near the viewport exactly, the
// others estimated) and the first screen painted; beside it, in the same run, the floor: making
// the same rows' records (`records_ms`). Both in this thread's CPU time; the goal is `ratio` ≤ 2.
// `built_ms` and `built_ratio` stop at the first screen, before the list and its rows are torn
// down.
void BM_ConversationTilesBuild(benchmark::State &state) {
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    const int count = int(state.range(0));
    const Instant now = *Instant::parseIso8601(QStringLiteral("2026-03-11T09:30:00Z"));
    { // fonts, glyph caches and styles made on first use are not counted
        TileBenchList warmUp;
        warmUp.model.setRows(tileBenchRows(64, now));
        warmUp.settle();
    }
    // Each round lets go of its list's deferred deletions; those earlier benchmarks of the process
    // left pending go first, so that the first round does not count them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    double recordsMs = 0;
    double tilesMs = 0;
    double builtMs = 0; // the same up to the first screen, without the list's teardown
    int laidOut = 0;
    for (auto _ : state) {
        double start = threadCpuMs();
        QList<ConversationTileRow> rows = tileBenchRows(count, now);
        recordsMs += threadCpuMs() - start;
        start = threadCpuMs();
        {
            TileBenchList list;
            list.model.setRows(std::move(rows));
            list.settle();
            QImage target(list.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            list.frame(target); // the first screen
            benchmark::DoNotOptimize(list.view->tileDelegate()->cachedLayouts());
            laidOut = list.view->tileDelegate()->layoutsBuilt();
            builtMs += threadCpuMs() - start;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tilesMs += threadCpuMs() - start;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["records_ms"] = recordsMs / n;
    state.counters["tiles_ms"] = tilesMs / n;
    state.counters["ratio"] = tilesMs / std::max(1e-9, recordsMs);
    state.counters["built_ms"] = builtMs / n;
    state.counters["built_ratio"] = builtMs / std::max(1e-9, recordsMs);
    state.counters["ratio_goal"] = 2;
    state.counters["rows_laid_out"] = laidOut;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ConversationTilesBuild)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The CPU time of this thread: on a shared machine the wall time also counts other processes'
// turns on the bench's core.
double tileBenchCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_ConversationTilesScroll(benchmark::State &state) {
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    const int count = int(state.range(0));
    // Memory: the heap the list adds once built and drawn (the model's own state, the cached row
    // heights and layouts, painted pictures, the view's per-row state), per 1,000 rows. The row
    // data is made before and handed over, and a small list is built first, so that neither the
    // rows nor fonts, glyph caches and styles made on first use are counted.
    const Instant now = *Instant::parseIso8601(QStringLiteral("2026-03-11T09:30:00Z"));
    QList<ConversationTileRow> rows = tileBenchRows(count, now);
    {
        TileBenchList warmUp;
        warmUp.model.setRows(tileBenchRows(64, now));
        warmUp.settle();
        QImage first(warmUp.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        warmUp.frame(first);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double before = benchsupport::heapInUse();
    auto list = std::make_unique<TileBenchList>();
    list->model.setRows(std::move(rows));
    list->settle();
    QImage target(list->view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    list->frame(target);
    const double after = benchsupport::heapInUse() - double(target.sizeInBytes());
    state.counters["cached_layouts"] = list->view->tileDelegate()->cachedLayouts();
    QScrollBar *bar = list->view->verticalScrollBar();
    // The window's own paints of the viewport: with the event loop's turn, one a frame is what
    // shows that the frame measured is the one the screen gets.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } windowPaints;
    list->view->viewport()->installEventFilter(&windowPaints);
    std::vector<double> frames, cpu;
    int position = 0;
    for (auto _ : state) {
        position = (position + 137) % std::max(1, bar->maximum());
        const double cpuStart = tileBenchCpuMs();
        QElapsedTimer timer;
        timer.start();
        bar->setValue(position);
        // With the second argument, the frame as the program makes it: the event loop's turn, with
        // what the list does between frames (late layouts, rows ahead) and the window's own paint
        // of the viewport (painting it into an image as well would count the frame twice); without,
        // the viewport's paint alone, into an image, as this bench measured before.
        if (state.range(1)) QCoreApplication::processEvents();
        else list->frame(target);
        frames.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back(tileBenchCpuMs() - cpuStart);
    }
    std::sort(frames.begin(), frames.end());
    std::sort(cpu.begin(), cpu.end());
    if (!frames.empty()) {
        state.counters["p50_ms"] = frames[frames.size() / 2];
        state.counters["p99_ms"] = frames[std::min(frames.size() - 1, size_t(frames.size() * 0.99))];
        // The same frames in this thread's CPU time (the machine is shared).
        state.counters["cpu_p50_ms"] = cpu[cpu.size() / 2];
        state.counters["cpu_p99_ms"] = cpu[std::min(cpu.size() - 1, size_t(cpu.size() * 0.99))];
        state.counters["frame_budget_ms"] = 16.7;
        state.counters["p99_goal_ms"] = 4;
    }
    list->view->viewport()->removeEventFilter(&windowPaints);
    if (!frames.empty()) state.counters["window_paints_per_frame"] = double(windowPaints.paints) / double(frames.size());
    state.counters["heap_KiB_per_1000_rows"] = (after - before) / 1024.0 * 1000.0 / count;
}
BENCHMARK(BM_ConversationTilesScroll)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// One row's layout on its own: what the first display of a row costs.
void BM_ConversationTileLayout(benchmark::State &state) {
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    ConversationTileLayoutContext context;
    context.theme = kavelinTheme(KavelinThemeMode::dark);
    context.now = *Instant::parseIso8601(QStringLiteral("2026-03-11T09:30:00Z"));
    context.zone = workspaceTimeZone();
    const QList<ConversationTileRow> rows = tileBenchRows(256, context.now);
    int i = 0;
    for (auto _ : state) {
        const auto layout = ConversationTileContentLayout::compute(rows[i++ % rows.size()].tile, false, 480, context);
        benchmark::DoNotOptimize(layout.height);
    }
}
BENCHMARK(BM_ConversationTileLayout)->Unit(benchmark::kMicrosecond);

} // namespace
