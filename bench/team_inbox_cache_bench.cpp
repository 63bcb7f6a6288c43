#include "cache/memory_cache_store.h"
#include "message/team_inbox/cache/safe_cache_chunk_loader.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kavelin::cache;
using namespace kavelin::message;

namespace {

// A JSON array of row objects just under `maxBytes` UTF-8 bytes, with accented names.
QString entryOfSize(qint64 maxBytes) {
    QString text = QStringLiteral("[");
    int i = 0;
    for (;;) {
        const QString row = QStringLiteral("{\"conversation_id\":\"c%1\",\"display_name\":\"Crème Brûlée %1\",\"last_text\":"
                                           "\"Bonjour, ma commande est-elle partie ?\",\"unread_count\":%2},")
                                .arg(i)
                                .arg(i % 4);
        if (text.toUtf8().size() + row.toUtf8().size() + 1 > maxBytes) break;
        text += row;
        ++i;
    }
    if (text.endsWith(QLatin1Char(','))) text.chop(1);
    return text + QLatin1Char(']');
}

// The guarded read and decode of an entry at each budget's largest size, beside the bare parse
// of the same text (`parse_ms`); the goal: the guarded read within half the budget's decode time.
void BM_TeamInboxGuardedChunkRead(benchmark::State &state) {
    const CacheLoadBudget budgets[] = {CacheLoadBudget::restore(), CacheLoadBudget::manifest(), CacheLoadBudget::message()};
    const CacheLoadBudget budget = budgets[state.range(0)];
    Clock &clock = Clock::shared();
    MemoryCacheStore store(clock);
    SafeCacheChunkLoader loader(clock);
    const CacheKey key(QStringLiteral("team_inbox_list"), QStringLiteral("conv:bench"));
    const QString payload = entryOfSize(budget.maxBytes);
    store.write(key, CacheEntry{payload, std::nullopt, 6});
    const std::function<std::optional<Json>(const QString &)> decode = [](const QString &text) -> std::optional<Json> {
        return Json::parse(text.toStdString());
    };
    double guardedMs = 0;
    double parseMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::optional<Json> value;
        bool done = false;
        auto read = [&]() -> Task<void> {
            value = co_await loader.safeLoadCacheChunk<Json>(store, key, decode, QStringLiteral("bench"), budget);
            done = true;
        };
        Task<void> running = read();
        while (!done) QCoreApplication::processEvents();
        if (!value) {
            state.SkipWithError("the guarded read skipped the entry");
            return;
        }
        guardedMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        benchmark::DoNotOptimize(Json::parse(payload.toStdString()).size());
        parseMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["bytes"] = double(payload.toUtf8().size());
    state.counters["guarded_ms"] = guardedMs / n;
    state.counters["parse_ms"] = parseMs / n;
    state.counters["goal_ms"] = double(budget.decodeBudgetMicros) / 2000.0;
}
BENCHMARK(BM_TeamInboxGuardedChunkRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
