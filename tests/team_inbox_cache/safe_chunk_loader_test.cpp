/*
 * Checks a guarded cache read that gives back a decoded value or nothing, and records why a read
 * was skipped. The tests put entries into an in-memory store, load them with a decoder and a
 * budget, then look at the skip reason, the counters and what is left in the store. Store, decoder
 * and loader share one fake clock, so time limits are reached to the microsecond without waiting.
 * A loader keeps its counters and quarantined keys between reads, so in tests with several steps
 * the expected numbers build on the earlier reads.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "cache/memory_cache_store.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::cache;
using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace chunktest {

// A memory store whose reads can be made to hang or fail, as a slow or broken store would.
class ScriptedStore final : public CacheStore {
public:
    enum class Reads { answer, hang, fail };
    // The memory store uses the clock to judge expiry, so it must be the same one the test moves.
    explicit ScriptedStore(Clock &clock) : inner(clock) {}

    // The mode is looked at once, when the read starts; setting it back to answer later doesn't
    // release a read already waiting on the gate.
    Task<std::optional<CacheEntry>> read(CacheKey key) override {
        if (reads == Reads::fail) throw std::runtime_error("disk gone");
        if (reads == Reads::hang) co_await gate;
        co_return co_await inner.read(std::move(key));
    }
    // Writes and removals ignore the mode, so entries can be placed, and removed by the loader,
    // whatever reads do.
    Task<void> write(CacheKey key, CacheEntry entry) override { return inner.write(std::move(key), std::move(entry)); }
    Task<void> remove(CacheKey key) override { return inner.remove(std::move(key)); }

    // Public so that a test can look at the contents without going through the scripted read.
    MemoryCacheStore inner;
    Reads reads = Reads::answer;
    SharedCompletion<void> gate; // never completed: a read that hangs
};

// The quarantine record's key is derived from this key's stable id, see skipReasons().
const CacheKey kKey(u"team_inbox_meta"_s, u"actor:anon|source:teamSupport|manifest"_s);

// Version 6 is the one the loader accepts; 5 is a schema mismatch. The parameters are in a
// different order from the members of CacheEntry, where the expiry comes before the version.
CacheEntry entry(const QString &payload, int version = 6, std::optional<Instant> expiresAt = std::nullopt) {
    return CacheEntry{payload, expiresAt, version};
}

// The payload's JSON; it advances the fake clock by `decodeMicros` as a slow decode would.
std::function<std::optional<Json>(const QString &)> jsonDecoder(FakeClock &clock, qint64 decodeMicros = 0) {
    // The clock is captured by reference and must outlive the decoder.
    return [&clock, decodeMicros](const QString &payload) -> std::optional<Json> {
        // The clock moves inside the decode call, so the loader measures this time as decoding and
        // not as reading.
        clock.advance(decodeMicros);
        // This parse throws on malformed text, which the loader reports as format_exception. A
        // decoder that returns nothing is the separate decode_null case.
        return Json::parse(payload.toStdString());
    };
}

// The tests fill this by position, so {1, 1, 1, 0, 0, 0} means one read, skipped, not found.
// Reordering the members would silently change the meaning of each literal.
struct Counters {
    qint64 reads, skipped, notFound, corrupt, mismatches, bytes;
    bool operator==(const Counters &) const = default;
};

// The order must follow the members of Counters.
Counters countersOf(const TeamInboxCacheMetrics &m) {
    return {m.chunkReads(), m.skippedReads(), m.notFoundReads(), m.corruptReads(), m.schemaMismatches(), m.bytesRead()};
}

} // namespace chunktest

// Lets Counters be used as a test data column. The macro has to stand outside any namespace and
// before the first use of the type there.
Q_DECLARE_METATYPE(chunktest::Counters)

class SafeChunkLoaderTest final : public QObject {
    Q_OBJECT
private slots:
    // Every reason a read is skipped, with what it leaves behind: the counters, the entry and a
    // quarantine record.
    void skipReasons_data() {
        // Two outcomes recur in the rows. Entries judged unusable are removed and quarantined; the
        // other skips leave the entry where it is, so a later read can try again.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("reason");
        QTest::addColumn<chunktest::Counters>("counters");
        QTest::addColumn<bool>("entryKept");
        QTest::addColumn<QString>("quarantineReason"); // empty: no quarantine
        using R = SafeCacheChunkSkipReason;
        QTest::newRow("missing") << u"missing"_s << int(R::notFound) << chunktest::Counters{1, 1, 1, 0, 0, 0} << false << QString();
        // Counted like a missing entry, yet the loader doesn't delete it from the store.
        QTest::newRow("expired is not found") << u"expired"_s << int(R::notFound) << chunktest::Counters{1, 1, 1, 0, 0, 0}
                                              << true << QString();
        // A mismatch has its own counter and isn't counted as corrupt.
        QTest::newRow("version 5") << u"version 5"_s << int(R::schemaMismatch) << chunktest::Counters{1, 1, 0, 0, 1, 0}
                                   << false << u"schema_mismatch"_s;
        QTest::newRow("empty payload") << u"empty"_s << int(R::empty) << chunktest::Counters{1, 1, 0, 0, 0, 0} << true
                                       << QString();
        // The reason carries the measured size: 65 bytes against a limit of 64.
        QTest::newRow("one byte too large") << u"too large"_s << int(R::tooLarge) << chunktest::Counters{1, 1, 0, 0, 0, 0}
                                            << false << u"too_large_65"_s;
        QTest::newRow("decoded none") << u"none"_s << int(R::corrupt) << chunktest::Counters{1, 1, 0, 1, 0, 0} << false
                                      << u"decode_null"_s;
        QTest::newRow("malformed json") << u"malformed"_s << int(R::corrupt) << chunktest::Counters{1, 1, 0, 1, 0, 0} << false
                                        << u"format_exception"_s;
        // Counted as corrupt, but unlike malformed JSON it neither removes the entry nor
        // quarantines the key.
        QTest::newRow("other decoder error") << u"throws"_s << int(R::corrupt) << chunktest::Counters{1, 1, 0, 1, 0, 0}
                                             << true << QString();
        QTest::newRow("decode one microsecond too slow") << u"slow decode"_s << int(R::decodeTooSlow)
                                                         << chunktest::Counters{1, 1, 0, 0, 0, 0} << true << QString();
        QTest::newRow("store fails") << u"store fails"_s << int(R::readError) << chunktest::Counters{1, 1, 0, 0, 0, 0} << true
                                     << QString();
        QTest::newRow("store hangs") << u"store hangs"_s << int(R::timeout) << chunktest::Counters{1, 1, 0, 0, 0, 0} << true
                                     << QString();
    }
    void skipReasons() {
        QFETCH(QString, script);
        QFETCH(int, reason);
        QFETCH(chunktest::Counters, counters);
        QFETCH(bool, entryKept);
        QFETCH(QString, quarantineReason);
        FakeClock clock;
        chunktest::ScriptedStore store(clock);
        SafeCacheChunkLoader loader(clock);
        // A small byte limit keeps the oversized payload short. The valid payload has 14 bytes and
        // passes.
        CacheLoadBudget budget = CacheLoadBudget::manifest();
        budget.maxBytes = 64;
        const QString valid = uR"({"ids":["c1"]})"_s;
        // One microsecond in the past is enough to be expired.
        if (script == u"expired") await(store.write(chunktest::kKey, chunktest::entry(valid, 6, clock.now().plusMicros(-1))));
        else if (script == u"version 5") await(store.write(chunktest::kKey, chunktest::entry(valid, 5)));
        else if (script == u"empty") await(store.write(chunktest::kKey, chunktest::entry(QString())));
        else if (script == u"too large") await(store.write(chunktest::kKey, chunktest::entry(u"\""_s + QString(63, u'a') + u"\""_s)));
        else if (script == u"malformed") await(store.write(chunktest::kKey, chunktest::entry(u"{\"ids\":["_s)));
        else if (script != u"missing") await(store.write(chunktest::kKey, chunktest::entry(valid)));
        if (script == u"store fails") store.reads = chunktest::ScriptedStore::Reads::fail;
        if (script == u"store hangs") store.reads = chunktest::ScriptedStore::Reads::hang;

        std::function<std::optional<Json>(const QString &)> decode = chunktest::jsonDecoder(clock);
        if (script == u"none") decode = [](const QString &) -> std::optional<Json> { return std::nullopt; };
        if (script == u"throws") decode = [](const QString &) -> std::optional<Json> { throw std::logic_error("bug"); };
        // One microsecond over the budget; boundsAreInclusive() shows that the budget itself
        // passes.
        if (script == u"slow decode") decode = chunktest::jsonDecoder(clock, budget.decodeBudgetMicros + 1);

        // The task is kept and not awaited at once, because the hanging read needs the clock moved
        // while it is pending.
        Task<std::optional<Json>> read = loader.safeLoadCacheChunk<Json>(store, chunktest::kKey, decode, u"manifest"_s, budget);
        if (script == u"store hangs") {
            // One microsecond before the limit there is no skip reason yet; the next one brings
            // the timeout. Without these steps the await below would never finish, since the gate
            // stays closed.
            clock.advance(budget.readTimeoutMicros - 1);
            QVERIFY(!loader.lastSkipReason());
            clock.advance(1);
        }
        // A failing store or decoder also ends in an empty result and not in an exception for the
        // caller.
        QCOMPARE(await(std::move(read)), std::optional<Json>());
        QCOMPARE(loader.lastSkipReason(), std::optional<SafeCacheChunkSkipReason>(SafeCacheChunkSkipReason(reason)));
        QCOMPARE(chunktest::countersOf(loader.metrics()), counters);

        store.reads = chunktest::ScriptedStore::Reads::answer;
        // A read hides an expired entry, so for that script the size of the store shows whether it
        // is still held. Size 1 also means that no quarantine record was added.
        const bool kept = await(store.inner.read(chunktest::kKey)).has_value() ||
                          (script == u"expired" && store.inner.size() == 1);
        QCOMPARE(kept, entryKept);
        QCOMPARE(loader.isQuarantined(chunktest::kKey), !quarantineReason.isEmpty());
        // The record lies in the same store, under an id made of "quarantine:", the chunk's
        // namespace and its stable id.
        const CacheKey recordKey(u"team_inbox_meta"_s, u"quarantine:team_inbox_meta:"_s + chunktest::kKey.stableId());
        const std::optional<CacheEntry> record = await(store.inner.read(recordKey));
        QCOMPARE(record.has_value(), !quarantineReason.isEmpty());
        if (record) {
            const Json payload = Json::parse(record->payload.toStdString());
            QCOMPARE(json::string(json::member(payload, "reason")), quarantineReason);
            QCOMPARE(json::string(json::member(payload, "namespace")), u"team_inbox_meta"_s);
            QCOMPARE(record->version, 6);
            // The record lives for 12 hours. No script that quarantines moves the clock, so now is
            // still the time the record was written. The LL suffix matters: 43,200,000,000
            // microseconds don't fit in 32 bits.
            QCOMPARE(record->expiresAt, std::optional<Instant>(clock.now().plusMicros(12LL * 3600 * 1'000'000)));
        }
    }

    // The bounds are inclusive: exactly the largest payload and exactly the decode budget pass.
    void boundsAreInclusive() {
        FakeClock clock;
        MemoryCacheStore store(clock);
        SafeCacheChunkLoader loader(clock);
        CacheLoadBudget budget = CacheLoadBudget::message();
        budget.maxBytes = 64;
        // 62 characters, 64 UTF-8 bytes: the two "é" take two bytes each.
        const QString payload = u"\"é"_s + QString(58, u'a') + u"é\""_s;
        // Guards the test data: with fewer characters than bytes, a limit that counted characters
        // would give itself away below.
        QCOMPARE(payload.size(), 62);
        await(store.write(chunktest::kKey, chunktest::entry(payload)));
        // The decoder uses up the whole decode budget and the value is still returned.
        const auto read = await(loader.safeLoadCacheChunk<Json>(store, chunktest::kKey,
                                                                chunktest::jsonDecoder(clock, budget.decodeBudgetMicros),
                                                                u"bucket"_s, budget));
        QVERIFY(read);
        // The metric counts UTF-8 bytes, not characters.
        QCOMPARE(loader.metrics().bytesRead(), 64);
        QVERIFY(!loader.lastSkipReason());

        // One more two-byte character is over the bound, though 63 characters would not be.
        await(store.write(chunktest::kKey, chunktest::entry(u"\"é"_s + QString(58, u'a') + u"éé\""_s)));
        // The payload now has 63 characters but 66 bytes: two quotes, 58 letters and three "é" of
        // two bytes each.
        QVERIFY(!await(loader.safeLoadCacheChunk<Json>(store, chunktest::kKey, chunktest::jsonDecoder(clock), u"bucket"_s,
                                                       budget)));
        QCOMPARE(loader.lastSkipReason(), std::optional(SafeCacheChunkSkipReason::tooLarge));
    }

    // A slow decode leaves the entry for the next read; a quarantined key is never read again,
    // even after a fresh entry is written under it.
    void slowDecodeRetriesQuarantineStays() {
        FakeClock clock;
        MemoryCacheStore store(clock);
        SafeCacheChunkLoader loader(clock);
        const CacheLoadBudget budget = CacheLoadBudget::restore();
        await(store.write(chunktest::kKey, chunktest::entry(u"[1]"_s)));
        QVERIFY(!await(loader.safeLoadCacheChunk<Json>(store, chunktest::kKey,
                                                       chunktest::jsonDecoder(clock, budget.decodeBudgetMicros + 1),
                                                       u"entity"_s, budget)));
        // The same entry under the same key now decodes in time, so the slow read neither removed
        // nor quarantined it.
        QCOMPARE(await(loader.safeLoadCacheChunk<Json>(store, chunktest::kKey, chunktest::jsonDecoder(clock), u"entity"_s,
                                                       budget)),
                 std::optional<Json>(Json::array({1})));

        // The old version puts the key in quarantine for the rest of this loader's reads in the
        // test.
        await(store.write(chunktest::kKey, chunktest::entry(u"[1]"_s, 5)));
        QVERIFY(!await(loader.safeLoadCacheChunk<Json>(store, chunktest::kKey, chunktest::jsonDecoder(clock), u"entity"_s,
                                                       budget)));
        await(store.write(chunktest::kKey, chunktest::entry(u"[2]"_s)));
        const qint64 readsBefore = loader.metrics().chunkReads();
        QVERIFY(!await(loader.safeLoadCacheChunk<Json>(store, chunktest::kKey, chunktest::jsonDecoder(clock), u"entity"_s,
                                                       budget)));
        // A read refused by the quarantine still counts as a chunk read.
        QCOMPARE(loader.metrics().chunkReads(), readsBefore + 1);
        // The slow decode, the old version and the quarantined read; the second read succeeded.
        QCOMPARE(loader.metrics().skippedReads(), 3);
        // The fresh entry is still there: the quarantine skipped the store altogether.
        QCOMPARE(await(store.read(chunktest::kKey))->payload, u"[2]"_s);
    }

    void snapshotDifferences() {
        FakeClock clock;
        MemoryCacheStore store(clock);
        SafeCacheChunkLoader loader(clock);
        // A snapshot keeps its values while the live metrics go on counting, so two of them can be
        // subtracted.
        const TeamInboxCacheMetricsSnapshot before = loader.metrics().snapshot();
        // 998 letters and two quotes make exactly 1000 bytes per entry.
        const QString thousand = u"\""_s + QString(998, u'x') + u"\""_s;
        for (int i = 0; i < 3; ++i) {
            const CacheKey key(u"team_inbox_list"_s, u"conv:c%1"_s.arg(i));
            await(store.write(key, chunktest::entry(thousand)));
            QVERIFY(await(loader.safeLoadCacheChunk<Json>(store, key, chunktest::jsonDecoder(clock), u"entity"_s,
                                                          CacheLoadBudget::restore())));
        }
        // The keys c3 and c4 were never written, so these reads add to the count but not to the
        // bytes.
        for (int i = 3; i < 5; ++i)
            QVERIFY(!await(loader.safeLoadCacheChunk<Json>(store, CacheKey(u"team_inbox_list"_s, u"conv:c%1"_s.arg(i)),
                                                           chunktest::jsonDecoder(clock), u"entity"_s,
                                                           CacheLoadBudget::restore())));
        const TeamInboxCacheMetricsSnapshot after = loader.metrics().snapshot();
        QCOMPARE(after.bytesRead - before.bytesRead, 3000);
        QCOMPARE(after.chunkReads - before.chunkReads, 5);
        QCOMPARE(after.notFoundReads - before.notFoundReads, 2);

        // Reads counted outside the guard.
        loader.metrics().recordChunkRead(0, true, false, u"restore_wall_time_budget"_s);
        // The arguments are the bytes, whether the read was skipped, whether it was corrupt, and
        // the reason. This one is a successful read of 500 bytes.
        loader.metrics().recordChunkRead(500, false);
        loader.metrics().recordChunkRead(0, true, true, u"notFound"_s);
        // Reads 5 + 3, skipped 2 + 2, not found 2 + 1, bytes 3000 + 500. The last call raises both
        // the corrupt and the not-found count: the flag drives the first, the reason text the
        // second.
        QCOMPARE(chunktest::countersOf(loader.metrics()), (chunktest::Counters{8, 4, 3, 1, 0, 3500}));
    }

    // Pins the numbers of each preset by position. The tests above take their time limits from the
    // budget itself, so a changed limit would show up here and not there.
    void budgets() {
        QCOMPARE(CacheLoadBudget::restore(), (CacheLoadBudget{450'000, 524'288, 160'000, 1'800'000, 240}));
        QCOMPARE(CacheLoadBudget::manifest(), (CacheLoadBudget{600'000, 786'432, 240'000, 2'400'000, 480}));
        QCOMPARE(CacheLoadBudget::message(), (CacheLoadBudget{120'000, 430'080, 35'000, 260'000, 8}));
    }
};

// As a Q_OBJECT class in a .cpp file, it needs the moc include below, placed after the class.
KAVELIN_TEST(SafeChunkLoaderTest)

#include "safe_chunk_loader_test.moc"
