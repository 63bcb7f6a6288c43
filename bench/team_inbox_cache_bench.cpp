/*
 * Measures what the team inbox cache costs over an in-memory store: guarded reads of entries and
 * message buckets, slice descriptors, window restore and replay, batch persisting and id listing.
 * Each benchmark prepares its data first, then in every pass times the cache call and, straight
 * after it, a floor of plainer work over matching data. Both go into counters as average
 * milliseconds a pass. The framework's own time covers both halves together, so the counters are
 * the figures to compare. Calls that return tasks are driven to their end before the next step, by
 * a flag and processEvents or through settle.
 */
#include "cache/memory_cache_store.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_manifest_slices.h"
#include "team_inbox_cache/team_inbox_message_cache.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "bench_tasks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kavelin::cache;
using namespace kavelin::message;

namespace {

// Fetches the text of an entry straight from the cache's store, past the guarded loader, by
// turning the event loop until the read has set `done`. A key with no entry gives an empty string.
QString storedPayload(TeamInboxMessageCache &cache, const QString &key) {
    std::optional<CacheEntry> entry;
    bool done = false;
    // The lambda needs a name of its own: a coroutine reaches its captures through the closure
    // object, so the closure must live until the task has finished. The flag and the result are
    // captured by reference and must outlive it too.
    auto read = [&]() -> Task<void> {
        entry = co_await cache.store().read(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key));
        done = true;
    };
    Task<void> running = read();
    while (!done) QCoreApplication::processEvents();
    return entry ? entry->payload : QString();
}

// A JSON array of row objects just under `maxBytes` UTF-8 bytes, with accented names.
QString entryOfSize(qint64 maxBytes) {
    // A limit too small for even one row gives "[]".
    QString text = QStringLiteral("[");
    int i = 0;
    for (;;) {
        // The first arg call fills both places marked %1 and the second fills %2, so row 5 has the
        // id c5, the name ending in 5 and an unread count of 1.
        const QString row = QStringLiteral("{\"conversation_id\":\"c%1\",\"display_name\":\"Crème Brûlée %1\",\"last_text\":"
                                           "\"Bonjour, ma commande est-elle partie ?\",\"unread_count\":%2},")
                                .arg(i)
                                .arg(i % 4);
        // Sizes are taken in UTF-8, not in QString units: each of the three accented letters of
        // the name is one unit but two bytes. The 1 is for the closing bracket. The last row's
        // comma is counted here and cut below, so the result ends at least one byte under the
        // limit.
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
    // The benchmark's argument picks the budget: 0 is restore, 1 is manifest, 2 is message. Keep
    // this order in step with the arguments registered below.
    const CacheLoadBudget budget = budgets[state.range(0)];
    Clock &clock = Clock::shared();
    MemoryCacheStore store(clock);
    SafeCacheChunkLoader loader(clock);
    const CacheKey key(QStringLiteral("team_inbox_list"), QStringLiteral("conv:bench"));
    const QString payload = entryOfSize(budget.maxBytes);
    store.write(key, CacheEntry{payload, std::nullopt, 6});
    // The same conversion and parser as the bare parse timed below, so the gap between guarded_ms
    // and parse_ms is what the store read, the guard and the task add.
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
        // No value means the loader gave the entry up instead of decoding it. The run then ends as
        // an error, since the time of a skipped read would look like a very fast one.
        if (!value) {
            state.SkipWithError("the guarded read skipped the entry");
            return;
        }
        guardedMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        benchmark::DoNotOptimize(Json::parse(payload.toStdString()).size());
        parseMs += double(timer.nsecsElapsed()) / 1e6;
    }
    // The sums are divided by the number of passes; the lower bound of 1 keeps the division
    // defined should there be none.
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["bytes"] = double(payload.toUtf8().size());
    state.counters["guarded_ms"] = guardedMs / n;
    state.counters["parse_ms"] = parseMs / n;
    // Half the budget, turned from microseconds to milliseconds in one step: a budget of 8,000 µs
    // would give a goal of 4 ms.
    state.counters["goal_ms"] = double(budget.decodeBudgetMicros) / 2000.0;
}
BENCHMARK(BM_TeamInboxGuardedChunkRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A message bucket just under the message budget's size, read through the guard and decoded
// into messages, beside the bare parse of the same text; the goal: within half the budget's
// decode time.
void BM_TeamInboxMessageBucketRead(benchmark::State &state) {
    Clock &clock = Clock::shared();
    SafeCacheChunkLoader loader(clock);
    TeamInboxMessageCache cache(std::make_unique<MemoryCacheStore>(clock), loader, clock,
                                [] { return QStringLiteral("uid:bench|role:agent"); });
    const CacheLoadBudget budget = CacheLoadBudget::message();
    QList<ChatMessageLocal> messages;
    qint64 bytes = 0;
    for (int i = 0;; ++i) {
        ChatMessageLocal m;
        m.id = QStringLiteral("m%1").arg(i);
        m.convId = QStringLiteral("c1");
        m.channel = QStringLiteral("whatsapp");
        m.text = QStringLiteral("Bonjour, la commande n°%1 est-elle partie ? Merci beaucoup, à très bientôt.").arg(i);
        // One message a second from 2025-12-06T05:46:40Z, which lies in the day and hour that the
        // bucket key below names.
        m.createdAt = Instant::fromMicros(1'765'000'000'000'000LL + qint64(i) * 1'000'000);
        // Each message is measured in its serialised form plus one byte for a separator, and 16
        // more bytes are held back from the budget. The message that would pass the limit is
        // dropped, so the bucket stays just below the size the guard is given.
        const qint64 size = json::dump(TeamInboxMessageCache::serializeMessage(m)).size() + 1;
        if (bytes + size + 16 > budget.maxBytes) break;
        bytes += size;
        messages.append(std::move(m));
    }
    const QString key = QStringLiteral("actor:uid:bench|role:agent|conv:c1|channel:whatsapp|scope:recent|day:2025-12-06|hour:05");
    bool written = false;
    auto write = [&]() -> Task<void> {
        co_await cache.writeBucket(key, messages);
        written = true;
    };
    Task<void> writing = write();
    while (!written) QCoreApplication::processEvents();
    // Taken from the store after the write, so that the bare parse works on the text the cache
    // really wrote and not on a copy built here.
    const QString payload = storedPayload(cache, key);
    double guardedMs = 0;
    double parseMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QList<ChatMessageLocal> read;
        bool done = false;
        auto run = [&]() -> Task<void> {
            read = co_await cache.readBucket(key);
            done = true;
        };
        Task<void> running = run();
        while (!done) QCoreApplication::processEvents();
        // readBucket hands back a plain list, with no separate sign of failure, so a bucket that
        // was skipped or partly read shows only as a different number of messages.
        if (read.size() != messages.size()) {
            state.SkipWithError("the guarded read skipped the bucket");
            return;
        }
        guardedMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        benchmark::DoNotOptimize(Json::parse(payload.toStdString()).size());
        parseMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["bytes"] = double(payload.toUtf8().size());
    state.counters["messages"] = double(messages.size());
    state.counters["guarded_ms"] = guardedMs / n;
    state.counters["parse_ms"] = parseMs / n;
    state.counters["goal_ms"] = double(budget.decodeBudgetMicros) / 2000.0;
}
BENCHMARK(BM_TeamInboxMessageBucketRead)->Unit(benchmark::kMillisecond);

// The slice descriptors of every date preset over its widest range (the range resolved now;
// "all" reaches back to 1970), beside the floor of formatting the same number of slice keys.
void BM_TeamInboxManifestSlices(benchmark::State &state) {
    const QList<SupportInboxDateFilter> &presets = SupportInboxDateFilter::all();
    // The argument is an index into the list of presets, so the list must hold an entry for each
    // number in the registered range.
    const SupportInboxDateFilter &preset = presets[state.range(0)];
    const TeamInboxQueryState query = TeamInboxQueryState::fromFilters(
        QStringLiteral("uid:bench|role:agent"), Clock::shared().now(), false, QStringLiteral("all"), QStringLiteral("all"),
        preset, std::nullopt, InboxSource::teamSupport, QStringLiteral("open"), std::nullopt);
    const TeamInboxWindowManifest manifest = TeamInboxWindowManifest::empty(query, Clock::shared().now());
    const TeamInboxHeldRange range = TeamInboxHeldRange::utc(query.range());
    double slicesMs = 0;
    double floorMs = 0;
    qsizetype count = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto slices = TeamInboxManifestSlices::descriptorsForRange(manifest, query, range);
        benchmark::DoNotOptimize(slices.size());
        slicesMs += double(timer.nsecsElapsed()) / 1e6;
        // The floor formats as many keys as this pass returned descriptors, so the two times stay
        // comparable whatever the preset yields. Moving the start by i microseconds makes each key
        // a different text.
        count = slices.size();
        timer.restart();
        const QString base = query.baseKey();
        for (qsizetype i = 0; i < count; ++i)
            benchmark::DoNotOptimize((base + QStringLiteral("|slice:") + range.start.instant.plusMicros(i).toIsoUtc() +
                                      QLatin1Char('|') + range.end.instant.toIsoUtc())
                                         .size());
        floorMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.SetLabel(preset.key.toStdString());
    state.counters["slices"] = double(count);
    state.counters["slices_ms"] = slicesMs / n;
    state.counters["keys_floor_ms"] = floorMs / n;
}
// DenseRange includes both ends: 25 runs, for presets 0 to 24. A preset added to the list is
// measured only once the upper end is raised.
BENCHMARK(BM_TeamInboxManifestSlices)->DenseRange(0, 24)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

using benchsupport::settle;
using benchsupport::settleVoid;

// The anchor is fixed, so keys and row times don't change from run to run. The preset only sets
// its name in the query: the range is the 24 hours before the anchor whichever one is passed.
TeamInboxQueryState benchQuery(const QString &preset = QStringLiteral("last_24h")) {
    TeamInboxQueryState::Fields f;
    f.actorKey = QStringLiteral("uid:bench|role:agent");
    f.datePreset = preset;
    f.status = QStringLiteral("all");
    f.anchor = Instant::fromMicros(1'765'886'400'000'000LL); // 2025-12-16T12:00:00Z
    f.range = KavelinResolvedRange{f.anchor.plusMicros(-24LL * 3600 * 1'000'000), f.anchor};
    return TeamInboxQueryState(f);
}

// Rows run from newest to oldest as i grows: row 0 is 8 seconds before `end` and row 9,999 is
// 80,000 seconds before it, inside the day's 86,400. More than 10,800 rows would reach past the
// start of benchQuery's range. The padded id keeps text order equal to index order.
InboxConversationLocal benchRow(int i, const Instant &end) {
    InboxConversationLocalFields f;
    f.id = QStringLiteral("conv-%1").arg(i, 5, 10, QLatin1Char('0'));
    f.source = QStringLiteral("teamSupport");
    f.channel = QStringLiteral("whatsapp");
    f.displayName = QStringLiteral("Client %1").arg(i);
    f.phone = QStringLiteral("+2376%1").arg(10000000 + i);
    f.conversationStatus = QStringLiteral("open");
    f.lastText = QStringLiteral("Bonjour, ma commande est-elle partie ?");
    f.lastTime = end.plusMicros(-qint64(i + 1) * 8'000'000); // 10,000 rows inside one day
    f.updateTime = f.lastTime;
    f.unreadCount = i % 3;
    f.isUnassigned = true;
    return InboxConversationLocal(f);
}

// A 10,000-conversation window (entity records and manifest in the memory store): the first
// restore of its default target and the whole exact replay after it, beside reading and parsing
// the same entity and manifest bytes straight from the store. Goal: at most twice the floor.
void BM_TeamInboxWindowRestoreAndReplay(benchmark::State &state) {
    Clock &clock = Clock::shared();
    SafeCacheChunkLoader loader(clock);
    auto owned = std::make_unique<MemoryCacheStore>(clock);
    // Taken before the move, which leaves `owned` empty. The cache owns the store from then on, so
    // this pointer is good only while the cache lives.
    MemoryCacheStore *store = owned.get();
    TeamInboxWindowCache cache(std::move(owned), loader, clock, [] { return QStringLiteral("uid:bench|role:agent"); });
    const TeamInboxQueryState query = benchQuery();
    QList<InboxConversationLocal> rows;
    for (int i = 0; i < 10'000; ++i) rows.append(benchRow(i, query.range().end));
    settle(cache.persistBatch(query, rows));
    // The keys are built ahead of the passes, so the floor below counts reading and parsing only.
    QStringList keys;
    for (const auto &row : rows) keys.append(TeamInboxWindowCache::entityKey(query, row.fields().id));
    double restoreMs = 0;
    double floorMs = 0;
    int restored = 0;
    for (auto _ : state) {
        // Every pass starts from the same unreplayed manifest.
        state.PauseTiming();
        TeamInboxWindowManifest::Changes reset;
        reset.exactReplayCursorIndex = 0;
        reset.exactReplayRestoredCount = 0;
        reset.exactReplayComplete = false;
        // Reading the manifest back relies on the persistBatch above having stored one. The copy
        // with its replay progress cleared is written directly to the store; with the progress
        // left in, a later pass could find the replay already complete and time almost nothing.
        const auto manifest = settle(cache.readManifest(query))->copyWith(reset);
        settleVoid(store->write(CacheKey(TeamInboxWindowCache::kMetaNamespace, query.manifestKey()),
                            CacheEntry{QString::fromUtf8(json::dump(manifest.toJson())), std::nullopt, 6}));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        auto result = settle(cache.restore(query));
        restored = int(result.rows.size());
        int cursor = result.exactReplayCursor;
        while (!result.exactReplayComplete) {
            result = settle(cache.continueExactReplay(query, cursor, query.range()));
            restored += int(result.rows.size());
            // Each step must move the cursor on. One that returns the cursor it was given ends the
            // loop, after its rows are counted, instead of being asked for again without end.
            if (result.exactReplayCursor == cursor) break;
            cursor = result.exactReplayCursor;
        }
        restoreMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const auto manifestEntry = settle(store->read(CacheKey(TeamInboxWindowCache::kMetaNamespace, query.manifestKey())));
        benchmark::DoNotOptimize(Json::parse(manifestEntry->payload.toStdString()).size());
        for (const QString &key : keys) {
            const auto entry = settle(store->read(CacheKey(TeamInboxWindowCache::kListNamespace, key)));
            benchmark::DoNotOptimize(Json::parse(entry->payload.toStdString()).size());
        }
        floorMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    // The count of the last pass, not an average. It shows how many of the 10,000 rows the restore
    // and the replay handed back together.
    state.counters["rows"] = restored;
    state.counters["restore_replay_ms"] = restoreMs / n;
    state.counters["read_parse_floor_ms"] = floorMs / n;
    state.counters["goal_ms"] = 2 * floorMs / n;
}
BENCHMARK(BM_TeamInboxWindowRestoreAndReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

// persistBatch of 240 new rows into a manifest of 2,000 ids, beside the floor of serialising the
// same 240 entity records and the manifest once.
void BM_TeamInboxPersistBatch(benchmark::State &state) {
    Clock &clock = Clock::shared();
    SafeCacheChunkLoader loader(clock);
    const TeamInboxQueryState query = benchQuery();
    QList<InboxConversationLocal> existing;
    // Rows 240 to 2,239 are the 2,000 already held, and rows 0 to 239 are the batch. No id is in
    // both, and the batch is newer than everything held.
    for (int i = 240; i < 2240; ++i) existing.append(benchRow(i, query.range().end));
    QList<InboxConversationLocal> batch;
    for (int i = 0; i < 240; ++i) batch.append(benchRow(i, query.range().end));
    double persistMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new cache and store for each pass: in a reused one the batch's ids would already be
        // held from the pass before, and the rows would no longer be new.
        TeamInboxWindowCache cache(std::make_unique<MemoryCacheStore>(clock), loader, clock,
                                   [] { return QStringLiteral("uid:bench|role:agent"); });
        settle(cache.persistBatch(query, existing));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const auto result = settle(cache.persistBatch(query, batch));
        persistMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        for (const auto &row : batch) benchmark::DoNotOptimize(json::dump(cache.serializeEntityRecord(query, row)).size());
        // The manifest comes from the persist just timed, so the floor serialises the one that
        // call returned, without writing anything to a store.
        benchmark::DoNotOptimize(json::dump(result.manifest.toJson()).size());
        floorMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["persist_ms"] = persistMs / n;
    state.counters["serialise_floor_ms"] = floorMs / n;
}
BENCHMARK(BM_TeamInboxPersistBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

// listConversationIdList over 2,000 registered conversations (one guarded entity read each),
// beside reading and parsing the same 2,000 records straight from the store.
void BM_TeamInboxListConversationIds(benchmark::State &state) {
    Clock &clock = Clock::shared();
    SafeCacheChunkLoader loader(clock);
    auto owned = std::make_unique<MemoryCacheStore>(clock);
    MemoryCacheStore *store = owned.get();
    TeamInboxWindowCache cache(std::move(owned), loader, clock, [] { return QStringLiteral("uid:bench|role:agent"); });
    const TeamInboxQueryState query = benchQuery();
    QList<InboxConversationLocal> rows;
    for (int i = 0; i < 2000; ++i) rows.append(benchRow(i, query.range().end));
    settle(cache.persistBatch(query, rows));
    double listMs = 0;
    double floorMs = 0;
    qsizetype count = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        count = settle(cache.listConversationIdList(query.actorKey(), query.source())).size();
        listMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        // Here the floor builds each entity key inside the timed loop, so its time holds key
        // formatting as well as the read and the parse.
        for (const auto &row : rows) {
            const auto entry = settle(store->read(CacheKey(TeamInboxWindowCache::kListNamespace, TeamInboxWindowCache::entityKey(query, row.fields().id))));
            benchmark::DoNotOptimize(Json::parse(entry->payload.toStdString()).size());
        }
        floorMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    // Read this beside the times: fewer than 2,000 ids would mean that the listing left records
    // out and that the two times cover different work.
    state.counters["ids"] = double(count);
    state.counters["list_ms"] = listMs / n;
    state.counters["read_parse_floor_ms"] = floorMs / n;
}
BENCHMARK(BM_TeamInboxListConversationIds)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
