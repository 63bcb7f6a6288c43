/*
 * Runs the inbox window cache on an in-memory store and a fake clock, and checks which rows come
 * back, where they are said to come from and what is left stored. Cases that need data write it
 * with persistBatch, some then remove single records directly from the store, and a restore or
 * replay follows. The store, the chunk loader and the cache share one clock, so simulated slow
 * reads use up the loader's time budget. The zone is pinned to UTC around each test.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "cache/memory_cache_store.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "pinned_time_zone.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::cache;
using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace restoretest {

Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }
const QString kActor = u"uid:u1|role:agent"_s;
// The actor key with a session part added. The fixture gives it to the cache as the current
// session key, and legacyRestore keeps its rows under it.
const QString kSession = u"uid:u1|role:agent|sess:abc"_s;

// The range is the same 24 hours whatever the preset, so two presets built here differ in name but
// not in time.
TeamInboxQueryState query(const QString &actor = kActor, const QString &preset = u"last_24h"_s) {
    TeamInboxQueryState::Fields f;
    f.actorKey = actor;
    f.datePreset = preset;
    f.status = u"all"_s;
    f.anchor = at("2026-12-16T12:00:00Z");
    f.range = KavelinResolvedRange{at("2026-12-15T12:00:00Z"), at("2026-12-16T12:00:00Z")};
    return TeamInboxQueryState(f);
}

// Row i's last message is i minutes before noon, so rows sort by index.
InboxConversationLocal row(int i) {
    InboxConversationLocalFields f;
    // Padded to three digits, so c003 sorts before c010 as text too.
    f.id = u"c%1"_s.arg(i, 3, 10, QLatin1Char('0'));
    f.source = u"teamSupport"_s;
    f.channel = u"whatsapp"_s;
    f.displayName = u"Client"_s;
    f.conversationStatus = u"open"_s;
    f.lastText = u"Bonjour"_s;
    // The offset is i + 1 minutes: row 0 is at 11:59 and row 1 at 11:58, which keeps row 0 off the
    // range's exclusive end at noon. The widening to 64 bits matters, since 36 times 60,000,000
    // microseconds no longer fits an int.
    f.lastTime = at("2026-12-16T12:00:00Z").plusMicros(-qint64(i + 1) * 60'000'000);
    f.updateTime = f.lastTime;
    f.isUnassigned = true;
    return InboxConversationLocal(f);
}

// Takes a count and a first index: rows(2, 3) gives c003 and c004.
QList<InboxConversationLocal> rows(int count, int from = 0) {
    QList<InboxConversationLocal> out;
    for (int i = from; i < from + count; ++i) out.append(row(i));
    return out;
}

// A memory store whose every read takes `readMicros` of the fake clock.
class SlowStore final : public CacheStore {
public:
    // The clock is kept by reference and not owned, so it has to outlive the store.
    SlowStore(FakeClock &clock) : inner(clock), clock(clock) {}
    Task<std::optional<CacheEntry>> read(CacheKey key) override {
        // Time passes before the lookup, so a missing record costs as much as a found one. Writes
        // and removals cost nothing.
        clock.advance(readMicros);
        return inner.read(std::move(key));
    }
    Task<void> write(CacheKey key, CacheEntry entry) override { return inner.write(std::move(key), std::move(entry)); }
    Task<void> remove(CacheKey key) override { return inner.remove(std::move(key)); }
    MemoryCacheStore inner;
    FakeClock &clock;
    qint64 readMicros = 0;
};

// The member order matters: the loader is built from the clock, and destruction runs backwards, so
// the cache goes before the loader and the clock it was given.
struct Fixture {
    FakeClock clock;
    SafeCacheChunkLoader loader{clock};
    // Not owned: the cache owns the store, and this pointer is valid only as long as the cache
    // lives.
    SlowStore *store = nullptr;
    std::unique_ptr<TeamInboxWindowCache> cache;
    Fixture() {
        clock.setNow(at("2026-12-16T12:00:00Z"));
        auto owned = std::make_unique<SlowStore>(clock);
        // Taken before the move below, which leaves the unique_ptr empty.
        store = owned.get();
        cache = std::make_unique<TeamInboxWindowCache>(std::move(owned), loader, clock, [] { return kSession; });
    }
    void dropEntity(const TeamInboxQueryState &q, const QString &id) {
        // Goes straight to the inner store, so the manifest and the registries still list the id.
        // That leaves an id without a record, which is what the repair has to find.
        await(store->inner.remove(CacheKey(TeamInboxWindowCache::kListNamespace, TeamInboxWindowCache::entityKey(q, id))));
    }
};

} // namespace restoretest

class WindowRestoreTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { pinned = std::make_unique<teamcachetest::PinnedTimeZone>("UTC"); }
    void cleanup() { pinned.reset(); }

    void neverCached() {
        restoretest::Fixture f;
        const auto result = await(f.cache->restore(restoretest::query()));
        QVERIFY(result.rows.isEmpty());
        QCOMPARE(result.replayOrigin, u"aucune"_s);
        QCOMPARE(result.exactIndexedCount, 0);
        QVERIFY(result.exactReplayComplete);
        // Even a restore that finds nothing leaves the query's manifest key in the actor's list.
        QCOMPARE(await(f.cache->listManifestKeys(restoretest::kActor)), QStringList{restoretest::query().manifestKey()});
    }

    void initialTarget_data() {
        QTest::addColumn<int>("ids");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("expected");
        // Called with 240 as the wanted count: the larger of that and the cursor is used, and the
        // number of ids limits it. Here 120 is raised to 240, and in the next row 260 stays.
        QTest::newRow("cursor 120") << 300 << 120 << false << 240;
        QTest::newRow("cursor 260") << 300 << 260 << false << 260;
        QTest::newRow("complete") << 300 << 300 << true << 300;
        // With no ids the target is 0, although 240 was asked for.
        QTest::newRow("no ids") << 0 << 0 << false << 0;
    }
    void initialTarget() {
        QFETCH(int, ids);
        QFETCH(int, cursor);
        QFETCH(bool, complete);
        QFETCH(int, expected);
        TeamInboxWindowManifest::Changes c;
        // Puts an empty list into the optional first; the loop below appends through it.
        c.conversationIds = QStringList();
        for (int i = 0; i < ids; ++i) c.conversationIds->append(u"c%1"_s.arg(i));
        c.exactReplayCursorIndex = cursor;
        c.exactReplayRestoredCount = cursor;
        c.exactReplayComplete = complete;
        const auto m = TeamInboxWindowManifest::empty(restoretest::query(), restoretest::at("2026-12-16T12:00:00Z")).copyWith(c);
        QCOMPARE(TeamInboxWindowCache::initialExactReplayTarget(m, 240), expected);
        // Progress never moves backwards.
        const auto advanced = TeamInboxWindowCache::advanceExactReplayCheckpoint(m, std::nullopt, false, cursor - 10);
        // The checkpoint is offered 10 less than the cursor: with 120 it gets 110 and stays at
        // 120. Without ids it gets -10 and stays at 0.
        QCOMPARE(advanced.exactReplayCursorIndex(), ids ? cursor : 0);
    }

    // Rows of the own manifest come back in window order; ids without records leave the
    // manifest and the registries.
    void ownManifestAndRepair() {
        restoretest::Fixture f;
        const TeamInboxQueryState q = restoretest::query();
        await(f.cache->persistBatch(q, restoretest::rows(10)));
        f.dropEntity(q, u"c003"_s);
        const auto result = await(f.cache->restore(q));
        QCOMPARE(result.replayOrigin, u"manifeste exact"_s);
        QCOMPARE(result.rows.size(), 9);
        QCOMPARE(result.rows.first().fields().id, u"c000"_s);
        QVERIFY(!result.manifest.conversationIds().contains(u"c003"_s));
        // Reads the manifest again from the store, so the repair must have been saved and not only
        // applied to the returned copy.
        QVERIFY(!(*await(f.cache->readManifest(q))).conversationIds().contains(u"c003"_s));
        // The counts are taken after the repair, so the lost id does not keep the replay
        // incomplete: 9 of 9, not 9 of 10.
        QCOMPARE(result.exactIndexedCount, 9);
        QCOMPARE(result.exactRestoredCount, 9);
        QVERIFY(result.exactReplayComplete);
        QVERIFY(!await(f.cache->listConversationIdList(restoretest::kActor, u"teamSupport"_s)).contains(u"c003"_s));
    }

    void wallBudget() {
        restoretest::Fixture f;
        const TeamInboxQueryState q = restoretest::query();
        await(f.cache->persistBatch(q, restoretest::rows(100)));
        QStringList ids;
        for (const auto &r : restoretest::rows(100)) ids.append(r.fields().id);
        f.store->readMicros = 20'000; // 32 reads: 640 ms a chunk
        // The metric is a running total, so only the difference is compared.
        const qint64 skipped = f.loader.metrics().skippedReads();
        const auto load = await(f.cache->loadEntitiesWithRepair(ids, 100, q.range(), q));
        QCOMPARE(load.processedCount, 96); // the fourth chunk starts after 1.92 s: not read
        QCOMPARE(load.rows.size(), 96);
        // The last four ids count as one skipped read, because the chunk is skipped as a whole.
        QCOMPARE(f.loader.metrics().skippedReads() - skipped, 1);
        // Reads take no time again, so the next load is limited by its row count alone.
        f.store->readMicros = 0;
        const auto capped = await(f.cache->loadEntitiesWithRepair(ids.first(5), 3, q.range(), q));
        QCOMPARE(capped.rows.size(), 3);
        // Processing stops at the limit, and the two ids left are not counted as processed.
        QCOMPARE(capped.processedCount, 3);
        const auto outside = await(f.cache->loadEntitiesWithRepair(
            ids.first(2), 10, KavelinResolvedRange{restoretest::at("2026-12-16T11:59:00Z"), restoretest::at("2026-12-16T12:00:00Z")}, q));
        QCOMPARE(outside.filteredIds, QStringList{u"c001"_s}); // 11:58 is outside [11:59, 12:00)
        // Row 0 lies exactly on the start, 11:59, and is kept: the start is inclusive.
        QCOMPARE(outside.rows.size(), 1);
    }

    void widerManifestAndRegistry() {
        restoretest::Fixture f;
        const TeamInboxQueryState wide = restoretest::query(restoretest::kActor, u"last_24h"_s);
        // Built by hand because query() would give this preset the full 24 hours.
        TeamInboxQueryState::Fields narrowFields;
        narrowFields.actorKey = restoretest::kActor;
        narrowFields.datePreset = u"last_4h"_s;
        narrowFields.status = u"all"_s;
        narrowFields.anchor = restoretest::at("2026-12-16T12:00:00Z");
        narrowFields.range = KavelinResolvedRange{restoretest::at("2026-12-16T08:00:00Z"), restoretest::at("2026-12-16T12:00:00Z")};
        const TeamInboxQueryState narrow(narrowFields);
        await(f.cache->persistBatch(wide, restoretest::rows(3)));
        // The two windows share no ids: c000 to c002 are in the wide one, c003 and c004 in the
        // narrow one. All five rows fall within the narrow range, so none is filtered out.
        await(f.cache->persistBatch(narrow, restoretest::rows(2, 3)));
        const auto result = await(f.cache->restore(narrow));
        // The registry is asked too (the list is still short of its target); it brings nothing new.
        QCOMPARE(result.replayOrigin, u"manifeste exact + vue plus large + registre"_s);
        QCOMPARE(result.rows.size(), 5);
        QCOMPARE(result.siblingSeededCount, 3);
        // The narrow window's own rows begin at c003, so simply appending the others would fail
        // here.
        QCOMPARE(result.rows.first().fields().id, u"c000"_s); // merged rows newest first

        // Nothing compatible: the registry tops the list up.
        restoretest::Fixture g;
        const TeamInboxQueryState other = restoretest::query(restoretest::kActor, u"last_48h"_s);
        // Leaves c005 and c006, which the narrow window does not list; with its own c000 that
        // makes the three rows expected below.
        await(g.cache->persistBatch(other, restoretest::rows(2, 5)));
        await(g.cache->persistBatch(narrow, restoretest::rows(1)));
        const auto fromRegistry = await(g.cache->restore(narrow));
        QCOMPARE(fromRegistry.replayOrigin, u"manifeste exact + registre"_s);
        QCOMPARE(fromRegistry.rows.size(), 3);
    }

    // Rows kept under the older session-scoped key are restored under the stable one, then
    // copied over in the background.
    void legacyRestore() {
        restoretest::Fixture f;
        const TeamInboxQueryState stable = restoretest::query();
        const TeamInboxQueryState session = restoretest::query(restoretest::kSession);
        await(f.cache->persistBatch(session, restoretest::rows(3)));
        // Copied before the restore, to show below that the session's manifest is only read and
        // not changed.
        const auto sessionManifest = *await(f.cache->readManifest(session));
        const auto result = await(f.cache->restore(stable));
        QCOMPARE(result.rows.size(), 3);
        // The rows come from the session's entries, but the manifest handed back belongs to the
        // stable key.
        QCOMPARE(result.manifest.query().actorKey(), restoretest::kActor);
        QCOMPARE(*await(f.cache->readManifest(session)), sessionManifest);
        // Must hold before the task is taken out. The next line moves it away, so it can be
        // awaited only once, and the copy under the stable key is checked only after that.
        QVERIFY(f.cache->pendingBackfill());
        await(std::move(*f.cache->pendingBackfill()));
        const auto copied = *await(f.cache->readManifest(stable));
        QCOMPARE(copied.conversationIds().size(), 3);
        QVERIFY(copied.slices().first().loaded && copied.slices().first().complete);
        // The row records are copied as well, not just the manifest that lists them.
        QVERIFY(await(f.cache->readEntity(stable, u"c000"_s)));
    }

    void exactReplay() {
        restoretest::Fixture f;
        const TeamInboxQueryState q = restoretest::query();
        await(f.cache->persistBatch(q, restoretest::rows(100)));
        // One step takes 48 ids; the returned cursor is where the next call has to start.
        auto step = await(f.cache->continueExactReplay(q, 0, q.range()));
        QCOMPARE(step.rows.size(), 48);
        QCOMPARE(step.exactReplayCursor, 48);
        QCOMPARE(step.replayOrigin, u"reprise"_s);
        QVERIFY(!step.exactReplayComplete);
        // Five missing ids of the next step leave the window; the cursor moves over them.
        for (int i = 50; i < 55; ++i) f.dropEntity(q, restoretest::row(i).fields().id);
        step = await(f.cache->continueExactReplay(q, step.exactReplayCursor, q.range()));
        QCOMPARE(step.exactIndexedCount, 95);
        // The step takes the 48 ids from c048 to c095 and loses five, leaving 43. The cursor
        // counts places in the shortened list, so it is 91 and not 96; with 96 the remaining rows
        // would be passed over.
        QCOMPARE(step.exactReplayCursor, 48 + 43);
        QCOMPARE(step.rows.size(), 43);
        step = await(f.cache->continueExactReplay(q, step.exactReplayCursor, q.range()));
        // The shortened list has 95 ids and the cursor is at 91, so four are left.
        QCOMPARE(step.rows.size(), 4);
        QVERIFY(step.exactReplayComplete);
        QCOMPARE(step.exactPendingCount, 0);
        const TeamInboxHeldTime checkpoint = step.replayCheckpointAt;
        // Moves on by one minute, so that a checkpoint written again by the next call would differ
        // from the one kept above.
        f.clock.advance(60'000'000);
        // A cursor beyond the 95 ids is accepted: it gives no rows, counts as complete and leaves
        // the checkpoint time alone.
        const auto past = await(f.cache->continueExactReplay(q, 500, q.range()));
        QVERIFY(past.rows.isEmpty());
        QVERIFY(past.exactReplayComplete);
        QCOMPARE(past.replayCheckpointAt, checkpoint);
    }

private:
    // Held by pointer so that init() can create it and cleanup() release it around each test.
    std::unique_ptr<teamcachetest::PinnedTimeZone> pinned;
};

KAVELIN_TEST(WindowRestoreTest)

#include "window_restore_test.moc"
