#include "bench_support.h"
#include "records_bench_support.h"

#include "cache/memory_cache_store.h"
#include "team_inbox_cache/team_inbox_local_search.h"
#include "team_inbox_cache/team_inbox_message_cache_ops.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json_document.h"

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

// The same restore beside a stricter floor: the 8 newest buckets' bytes read and parsed by the
// project's fastest reader (the in-place document), each message's object visited once.
static void messageRestoreViewportBesideInPlaceFloor(benchmark::State &state) {
    using namespace msgrestorebench;
    benchsupport::application();
    Cached cached;
    QStringList newest;
    for (int b = kBuckets - 1; b >= kBuckets - 8; --b) newest << cached.bucketKey(b);
    recordsbench::sideBySide(
        state, 8.0 * kPerBucket,
        [&] {
            size_t items = 0;
            for (const QString &key : newest) {
                const std::optional<CacheEntry> entry = run(cached.cache.store().read(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key)));
                const json::DocumentResult parsed = json::readDocument(entry->payload.toUtf8());
                for (const json::View item : parsed.document->root().member("items").items()) items += item.size();
            }
            benchmark::DoNotOptimize(items);
        },
        [&] { benchmark::DoNotOptimize(run(cached.ops.restoreViewport(QStringLiteral("whatsapp"), QStringLiteral("c1"))).size()); });
}
BENCHMARK(messageRestoreViewportBesideInPlaceFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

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

namespace searchbench {

constexpr int kRows = 5000;

TeamInboxQueryState query() {
    TeamInboxQueryState::Fields f;
    f.actorKey = QStringLiteral("uid:u1|role:agent");
    f.status = QStringLiteral("open");
    f.datePreset = QStringLiteral("last_2h");
    f.anchor = msgrestorebench::start();
    return TeamInboxQueryState(f);
}

QList<InboxConversationLocal> rows(int count, int first = 0) {
    QList<InboxConversationLocal> list;
    list.reserve(count);
    for (int i = first; i < first + count; ++i) {
        InboxConversationLocalFields f;
        f.id = QStringLiteral("conv-%1").arg(i);
        f.source = QStringLiteral("teamSupport");
        f.channel = QStringLiteral("whatsapp");
        f.displayName = QStringLiteral("Client Ngono %1").arg(i);
        f.phone = QStringLiteral("+237 690 %1").arg(100000 + i);
        f.phoneNorm = QStringLiteral("+237690%1").arg(100000 + i);
        f.conversationStatus = QStringLiteral("open");
        f.lastText = QStringLiteral("Ma facture n° %1 pour la livraison à Bonabéri").arg(7000 + i);
        f.lastTime = msgrestorebench::start().plusMicros(qint64(i) * 60'000'000LL);
        f.updateTime = f.lastTime;
        list.append(InboxConversationLocal(f));
    }
    return list;
}

// The least any write of the list does: each row's entry built and the whole list encoded once.
Json entriesOf(const QList<InboxConversationLocal> &list) {
    Json items = Json::array();
    for (const InboxConversationLocal &row : list)
        if (auto entry = TeamInboxLocalSearch::toEntry(row)) items.push_back(std::move(*entry));
    Json payload = Json::object();
    payload["items"] = std::move(items);
    return payload;
}

void encode(const Json &payload) { benchmark::DoNotOptimize(QString::fromUtf8(json::dump(payload)).size()); }
void encodeEntries(const QList<InboxConversationLocal> &list) { encode(entriesOf(list)); }

} // namespace searchbench

// Search entries: index of 5,000 rows into an empty query's list, beside building their entries
// and encoding the list once. figure_ns is per row.
static void searchIndexFiveThousandBesideEncoding(benchmark::State &state) {
    using namespace searchbench;
    benchsupport::application();
    FakeClock clock;
    const QList<InboxConversationLocal> list = rows(kRows);
    const TeamInboxQueryState q = query();
    std::unique_ptr<MemoryCacheStore> store;
    std::unique_ptr<TeamInboxLocalSearch> search;
    recordsbench::sideBySidePrepared(
        state, double(kRows),
        [&] {
            search.reset();
            store = std::make_unique<MemoryCacheStore>(clock);
            search = std::make_unique<TeamInboxLocalSearch>(*store);
        },
        [&] { encodeEntries(list); }, [&] { msgrestorebench::run(search->index(q, list)); });
}
BENCHMARK(searchIndexFiveThousandBesideEncoding)->UseManualTime()->Unit(benchmark::kMillisecond);

// Search entries: upsert of one row into a 5,000-entry list (as a realtime patch does), beside
// encoding that list's built entries once (one write of the list). figure_ns is per listed row.
static void searchUpsertIntoFiveThousandBesideEncoding(benchmark::State &state) {
    using namespace searchbench;
    benchsupport::application();
    FakeClock clock;
    const QList<InboxConversationLocal> list = rows(kRows);
    const TeamInboxQueryState q = query();
    MemoryCacheStore store(clock);
    TeamInboxLocalSearch search(store);
    msgrestorebench::run(search.index(q, list));
    const Json built = entriesOf(list);
    int next = 0;
    recordsbench::sideBySide(
        state, double(kRows), [&] { encode(built); },
        [&] {
            const InboxConversationLocal row = list[(next++ * 977) % kRows];
            msgrestorebench::run(search.upsert(q, row));
        });
}
BENCHMARK(searchUpsertIntoFiveThousandBesideEncoding)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same upsert with the list written by another owner (a purge, a second writer): the stored
// list is decoded before the change.
static void searchUpsertFromStoreBesideEncoding(benchmark::State &state) {
    using namespace searchbench;
    benchsupport::application();
    FakeClock clock;
    const QList<InboxConversationLocal> list = rows(kRows);
    const TeamInboxQueryState q = query();
    MemoryCacheStore store(clock);
    {
        TeamInboxLocalSearch writer(store);
        msgrestorebench::run(writer.index(q, list));
    }
    const Json built = entriesOf(list);
    int next = 0;
    recordsbench::sideBySide(
        state, double(kRows), [&] { encode(built); },
        [&] {
            TeamInboxLocalSearch fresh(store);
            const InboxConversationLocal row = list[(next++ * 977) % kRows];
            msgrestorebench::run(fresh.upsert(q, row));
        });
}
BENCHMARK(searchUpsertFromStoreBesideEncoding)->UseManualTime()->Unit(benchmark::kMillisecond);
