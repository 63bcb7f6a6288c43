#include "bench_support.h"
#include "records_bench_support.h"

#include "cache/memory_cache_store.h"
#include "message/team_inbox/cache/team_inbox_message_cache_ops.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"

#include <QEventLoop>
#include <benchmark/benchmark.h>

using namespace kavelin::cache;
using namespace kavelin::message;

namespace msgrestorebench {

constexpr int kBuckets = 500;
constexpr int kPerBucket = 20;

Instant start() { return *Instant::parseIso8601(QStringLiteral("2025-03-01T00:00:00Z")); }

QList<ChatMessageLocal> messages(int buckets, int firstBucket = 0) {
    QList<ChatMessageLocal> list;
    for (int b = firstBucket; b < firstBucket + buckets; ++b)
        for (int i = 0; i < kPerBucket; ++i) {
            ChatMessageLocal m;
            m.id = QStringLiteral("m-%1-%2").arg(b).arg(i);
            m.convId = QStringLiteral("c1");
            m.channel = QStringLiteral("whatsapp");
            m.text = QStringLiteral("Bonjour, votre commande n° %1 part aujourd'hui vers Bonabéri.").arg(b * 100 + i);
            m.createdAt = start().plusMicros(qint64(b) * 3600'000'000LL + qint64(i) * 60'000'000LL);
            list.append(std::move(m));
        }
    return list;
}

template<typename T>
T run(Task<T> task) {
    SharedCompletion<T> outcome;
    settle(std::move(task), outcome);
    while (!outcome.isDone()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return outcome.value();
}

void run(Task<void> task) {
    SharedCompletion<void> outcome;
    settle(std::move(task), outcome);
    while (!outcome.isDone()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// A conversation of 500 hourly buckets of 20 messages in a fresh store, the clock an hour past
// the last one.
struct Cached {
    FakeClock clock;
    SafeCacheChunkLoader loader{clock};
    TeamInboxMessageCache cache{std::make_unique<MemoryCacheStore>(clock), loader, clock,
                                [] { return QStringLiteral("uid:u1|role:agent"); }};
    TeamInboxMessageCachePublicOps ops{cache, loader, clock};
    Cached() {
        clock.setNow(start().plusMicros(qint64(kBuckets) * 3600'000'000LL));
        run(ops.persistMessages(QStringLiteral("whatsapp"), QStringLiteral("c1"), messages(kBuckets)));
    }
    QString bucketKey(int b) {
        return cache.bucketKey(QStringLiteral("c1"), QStringLiteral("whatsapp"), TeamInboxHeldTime::utc(start().plusMicros(qint64(b) * 3600'000'000LL)),
                               TeamInboxMessageCacheScope::recent);
    }
};

} // namespace msgrestorebench

// Opening a chat: restoreViewport over 500 hourly buckets of 20 messages, beside the floor of
// reading and parsing the 8 newest buckets' bytes from the same store. Goal: at most twice the
// floor, and within 260 ms. figure_ns is per restored message.
static void messageRestoreViewportBesideFloor(benchmark::State &state) {
    using namespace msgrestorebench;
    benchsupport::application();
    Cached cached;
    QStringList newest;
    for (int b = kBuckets - 1; b >= kBuckets - 8; --b) newest << cached.bucketKey(b);
    qsizetype restored = 0;
    recordsbench::sideBySide(
        state, 8.0 * kPerBucket,
        [&] {
            size_t items = 0;
            for (const QString &key : newest) {
                const std::optional<CacheEntry> entry = run(cached.cache.store().read(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key)));
                const Json parsed = json::readOrThrow(entry->payload.toUtf8());
                items += parsed["items"].size();
            }
            benchmark::DoNotOptimize(items);
        },
        [&] { restored = run(cached.ops.restoreViewport(QStringLiteral("whatsapp"), QStringLiteral("c1"))).size(); });
    state.counters["restored"] = double(restored);
    state.counters["restore_ms"] = benchmark::Counter(state.counters["figure_ns"] * 8.0 * kPerBucket / 1e6);
}
BENCHMARK(messageRestoreViewportBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// persistMessages of one new hour of 20 messages into that scope (it rereads every bucket to
// rebuild the ordered ids), beside the floor of parsing the 500 buckets' bytes once.
// figure_ns is per stored message.
static void messagePersistIntoFiveHundredBucketsBesideFloor(benchmark::State &state) {
    using namespace msgrestorebench;
    benchsupport::application();
    Cached cached;
    const QList<ChatMessageLocal> fresh = messages(1, kBuckets - 1);
    QStringList all;
    for (int b = 0; b < kBuckets; ++b) all << cached.bucketKey(b);
    recordsbench::sideBySide(
        state, double(kBuckets * kPerBucket),
        [&] {
            size_t items = 0;
            for (const QString &key : all) {
                const std::optional<CacheEntry> entry = run(cached.cache.store().read(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key)));
                items += json::readOrThrow(entry->payload.toUtf8())["items"].size();
            }
            benchmark::DoNotOptimize(items);
        },
        [&] { run(cached.ops.persistMessages(QStringLiteral("whatsapp"), QStringLiteral("c1"), fresh)); });
}
BENCHMARK(messagePersistIntoFiveHundredBucketsBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
