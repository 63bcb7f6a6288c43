#include "inbox_sync/inbox_sync_rows.h"
#include "inbox_sync/support_sync_status_controller.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "runtime/clock/fake_clock.h"

#include <QHash>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <time.h>

using namespace kavelin::message;

namespace {

// The thread's own CPU time: the figures leave out the time other processes of a loaded
// machine take.
qint64 syncBenchThreadNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

const Instant kSyncBenchNow = Instant::fromMicros(1'780'000'000'000'000LL);

// A window row `i`: a minute apart, every third with a message update time, identities filled
// as a hydrated page leaves them.
InboxConversationLocal syncBenchRow(int i, qint64 offsetMicros = 0) {
    InboxConversationLocalFields f;
    f.id = QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    f.source = QStringLiteral("teamSupport");
    f.channel = i % 7 == 0 ? QStringLiteral("messenger") : QStringLiteral("whatsapp");
    f.displayName = QStringLiteral("Client %1").arg(i);
    f.phone = QStringLiteral("+2376%1").arg(70000000 + i);
    f.countryIso = QStringLiteral("CM");
    f.lastText = QStringLiteral("Bonjour, ma commande numéro %1 est-elle bien partie ?").arg(i);
    f.lastType = QStringLiteral("text");
    f.conversationStatus = QStringLiteral("open");
    f.isUnassigned = i % 3 != 0;
    f.unreadCount = i % 4;
    f.senderDisplayName = QStringLiteral("Boutique Douala");
    f.senderDisplayNumber = QStringLiteral("+237 699 00 00 00");
    f.lastTime = kSyncBenchNow.plusMicros(-qint64(i) * 60'000'000LL + offsetMicros);
    if (i % 3 == 0) f.latestMessageUpdatedAt = f.lastTime;
    f.updateTime = f.lastTime;
    return InboxConversationLocal(std::move(f));
}

QList<InboxConversationLocal> syncBenchWindow(int count) {
    QList<InboxConversationLocal> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) rows << syncBenchRow(i * 2); // even slots: the odd ones are free
    return rows;
}

// A keyset page as the drain brings it: half rows the window lacks (odd slots spread over its
// whole span), half newer copies of rows it holds (a new last message half a minute later).
QList<InboxConversationLocal> syncBenchPage(int windowRows, int pageRows, int round) {
    QList<InboxConversationLocal> page;
    page.reserve(pageRows);
    const int stride = std::max(1, windowRows / std::max(1, pageRows));
    for (int j = 0; j < pageRows; ++j) {
        const int slot = (j * stride + round * 13) % windowRows;
        if (j % 2 == 0) page << syncBenchRow(slot * 2 + 1);
        else page << syncBenchRow(slot * 2, 30'000'000LL);
    }
    std::sort(page.begin(), page.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
        return compareInboxConversationStableDesc(a, b) < 0;
    });
    return page;
}

// One page merged into a window and published as the engine does it: the merge in visible order,
// the snapshot test against the held list, the window map's insert and a listener that keeps the
// list. Beside it, in the same run: one sort of the shuffled window in the list's order (the floor,
// `sort_us`), and the status commit that follows the page (`status_us`, its goal ≤ 5 % of
// `merge_emit_us`). Goal: `merge_emit_us` ≤ 2 × `sort_us`.
void BM_SyncMergeAndEmit(benchmark::State &state) {
    const int windowRows = int(state.range(0));
    const int pageRows = int(state.range(1));
    const QList<InboxConversationLocal> window = syncBenchWindow(windowRows);
    QList<QList<InboxConversationLocal>> pages;
    for (int round = 0; round < 8; ++round) pages << syncBenchPage(windowRows, pageRows, round);

    FakeClock clock;
    clock.setNow(kSyncBenchNow);
    SupportSyncStatusBoard board(clock);
    int heard = 0;
    board.setListener([&heard](const QString &, const SupportSyncStatus &) { ++heard; });
    const QString key = QStringLiteral("viewer:uid:U::teamSupport::whatsapp::all::label:none::status:open::date:last_3m");
    QHash<QString, QList<InboxConversationLocal>> webCache;
    QList<InboxConversationLocal> heardRows;
    InboxSyncStatusController::Context context;
    context.board = &board;
    context.clock = &clock;
    context.visibleRows = [&heardRows](const QString &) -> std::optional<int> { return int(heardRows.size()); };
    InboxSyncStatusController status(context);

    double mergeNs = 0;
    double sortNs = 0;
    double statusNs = 0;
    qint64 round = 0;
    std::mt19937 shuffler(7);
    for (auto _ : state) {
        const QList<InboxConversationLocal> &page = pages[int(round % pages.size())];
        webCache.insert(key, window);
        qint64 mark = syncBenchThreadNanos();
        const QList<InboxConversationLocal> base = webCache.value(key);
        QList<InboxConversationLocal> merged = inboxSyncMergePage(base, page);
        if (!inboxSyncSameSnapshot(merged, base)) {
            webCache.insert(key, merged);
            heardRows = std::move(merged);
        }
        mergeNs += double(syncBenchThreadNanos() - mark);
        benchmark::DoNotOptimize(heardRows.constData());

        mark = syncBenchThreadNanos();
        // A page's reports: its start, then what it brought.
        InboxSyncStatusController::Progress progress;
        progress.generation = 1;
        progress.runId = QStringLiteral("run-1");
        progress.candidateProcessedDelta = progress.transportedDelta = progress.appliedDelta = pageRows;
        progress.batchSize = pageRows;
        status.markSupportBatchStarted(key, 1, progress.runId, pageRows);
        status.trackSupportHydrationProgress(key, progress);
        statusNs += double(syncBenchThreadNanos() - mark);
        clock.advance(millis(40)); // pages 40 ms apart: some commits fall in the throttle

        QList<InboxConversationLocal> sorted = heardRows;
        std::shuffle(sorted.begin(), sorted.end(), shuffler);
        mark = syncBenchThreadNanos();
        std::sort(sorted.begin(), sorted.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
            return compareInboxConversationStableDesc(a, b) < 0;
        });
        sortNs += double(syncBenchThreadNanos() - mark);
        benchmark::DoNotOptimize(sorted.constData());
        ++round;
    }
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations())) * 1000.0;
    state.counters["merge_emit_us"] = mergeNs / runs;
    state.counters["sort_us"] = sortNs / runs;
    state.counters["merge_over_sort"] = sortNs > 0 ? mergeNs / sortNs : 0;
    state.counters["status_us"] = statusNs / runs;
    state.counters["status_over_merge_pct"] = mergeNs > 0 ? 100.0 * statusNs / mergeNs : 0;
    benchmark::DoNotOptimize(heard);
}
BENCHMARK(BM_SyncMergeAndEmit)
    ->ArgsProduct({{2000, 10000}, {2, 32, 256, 1024}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
