#include "support/async_test.h"
#include "support/test_registry.h"

#include "cache/memory_cache_store.h"
#include "team_inbox_cache/team_inbox_message_cache_ops.h"
#include "team_inbox_cache/team_inbox_own_message_cache.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"
#include "support/loopback_wait.h"
#include "team_inbox_cache/pinned_time_zone.h"

#include <QTest>

using namespace kavelin::cache;
using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace msgopstest {

Instant at(const QString &iso) { return *Instant::parseIso8601(iso); }

// Hour `h` (0..) after 2025-03-03T00:00Z.
Instant hour(int h, int minute = 10) { return at(u"2025-03-03T00:00:00Z"_s).plusMicros(qint64(h) * 3600'000'000LL + minute * 60'000'000LL); }

ChatMessageLocal message(const QString &id, Instant created, const QString &text = {}) {
    ChatMessageLocal m;
    m.id = id;
    m.convId = u"c1"_s;
    m.channel = u"whatsapp"_s;
    m.text = text.isEmpty() ? id : text;
    m.createdAt = created;
    return m;
}

QStringList ids(const QList<ChatMessageLocal> &messages) {
    QStringList out;
    for (const ChatMessageLocal &m : messages) out.append(m.id);
    return out;
}

// The task's outcome, watched while the test moves the clock.
template<typename T>
SharedCompletion<T> watched(Task<T> task) {
    SharedCompletion<T> outcome;
    settle(std::move(task), outcome);
    return outcome;
}

// A fresh store per case, one signed-in actor, the clock at the 30th hour.
struct Fixture {
    FakeClock clock;
    SafeCacheChunkLoader loader{clock};
    QString actor = u"uid:u1|role:agent"_s;
    TeamInboxMessageCache cache{std::make_unique<MemoryCacheStore>(clock), loader, clock, [this] { return actor; }};
    TeamInboxMessageCachePublicOps ops{cache, loader, clock};
    Fixture() { clock.setNow(hour(30, 0)); }

    bool stored(const QString &key) {
        return await(cache.store().read(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key))).has_value();
    }
    QString bucket(int h, std::optional<TeamInboxMessageCacheScope> scope = TeamInboxMessageCacheScope::recent) {
        return cache.bucketKey(u"c1"_s, u"whatsapp"_s, TeamInboxHeldTime::utc(hour(h)), scope);
    }
    QStringList registry() { return await(cache.listManifestKeys(actor)); }
};

} // namespace msgopstest

// The message cache's persist and restore on one fresh store per case, time zone pinned.
class MessageCacheOpsTest final : public QObject {
    Q_OBJECT
private slots:
    void persistMergesAndReplaces() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        Fixture f;
        // Nothing to store: nothing written, not even the registry.
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {}));
        QVERIFY(!await(f.cache.readManifest(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent)));
        QVERIFY(f.registry().isEmpty());

        // Two hours; the same messages again change no bucket, only the manifest's times.
        const QList<ChatMessageLocal> first = {message(u"m2"_s, hour(9, 5)), message(u"m1"_s, hour(8)), message(u"m3"_s, hour(9, 30))};
        await(f.ops.persistMessages(u"WhatsApp"_s, u"c1"_s, first));
        auto manifest = await(f.cache.readManifest(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent));
        QVERIFY(manifest);
        QCOMPARE(manifest->bucketKeys, (QStringList{f.bucket(8), f.bucket(9)}));
        QCOMPARE(manifest->orderedMessageIds, (QStringList{"m1", "m2", "m3"}));
        QVERIFY(manifest->recentComplete && !manifest->historyComplete);
        QCOMPARE(manifest->maxMessageCreatedAt->instant, hour(9, 30));
        QCOMPARE(ids(await(f.cache.readBucket(f.bucket(9)))), (QStringList{"m2", "m3"}));
        f.clock.advance(5'000'000);
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, first));
        QCOMPARE(ids(await(f.cache.readBucket(f.bucket(9)))), (QStringList{"m2", "m3"}));
        const auto again = await(f.cache.readManifest(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent));
        QCOMPARE(again->bucketKeys, manifest->bucketKeys);
        QVERIFY(again->lastUpdatedAt.instant > manifest->lastUpdatedAt.instant);
        QCOMPARE(f.registry(), QStringList{f.cache.manifestKey(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent)});

        // Merging adds to a bucket; replacing deletes the listed buckets and keeps only the new.
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"m4"_s, hour(9, 45))}));
        QCOMPARE(ids(await(f.cache.readBucket(f.bucket(9)))), (QStringList{"m2", "m3", "m4"}));
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"m5"_s, hour(10))}, TeamInboxMessageCacheScope::recent, true));
        QVERIFY(!f.stored(f.bucket(8)));
        QVERIFY(!f.stored(f.bucket(9)));
        manifest = await(f.cache.readManifest(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent));
        QCOMPARE(manifest->bucketKeys, QStringList{f.bucket(10)});
        QCOMPARE(manifest->orderedMessageIds, QStringList{"m5"});

        // Replacing with no manifest deletes nothing and writes the buckets; the registry grows.
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"h1"_s, hour(2))}, TeamInboxMessageCacheScope::history, true));
        QVERIFY(f.stored(f.bucket(2, TeamInboxMessageCacheScope::history)));
        QVERIFY(f.stored(f.bucket(10)));
        QCOMPARE(f.registry().size(), 2);
    }

    void restorePasses() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        Fixture f;
        // 20 hourly buckets more than 24 h old: the first recent pass finds nothing, the second
        // the newest 8.
        QList<ChatMessageLocal> old;
        for (int h = 0; h < 20; ++h) old.append(message(u"m%1"_s.arg(h, 2, 10, QLatin1Char('0')), hour(h)));
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, old));
        f.clock.setNow(hour(60, 0));
        QVERIFY(await(f.ops.restoreMessages(u"whatsapp"_s, u"c1"_s, false, TeamInboxMessageCachePublicOps::kRecentHorizonMicros,
                                            TeamInboxMessageCacheScope::recent))
                    .isEmpty());
        auto pending = watched(f.ops.restoreViewport(u"whatsapp"_s, u"c1"_s));
        // Every third bucket read, the restore lets the event loop run.
        QVERIFY(!pending.isDone());
        QVERIFY(spinUntil([&]() { return pending.isDone(); }));
        const QList<ChatMessageLocal> restored = pending.value();
        QCOMPARE(ids(restored), (QStringList{"m12", "m13", "m14", "m15", "m16", "m17", "m18", "m19"}));

        // History first in the merge: the copy held there wins for the same id and time.
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"m19"_s, hour(19), u"from history"_s)},
                                    TeamInboxMessageCacheScope::history));
        auto both = watched(f.ops.restoreViewport(u"whatsapp"_s, u"c1"_s));
        QVERIFY(spinUntil([&]() { return both.isDone(); }));
        const QList<ChatMessageLocal> merged = both.value();
        QCOMPARE(merged.size(), 8);
        QCOMPARE(merged.last().text, std::optional<QString>(u"from history"_s));
    }

    void restoreStopsAtItsBudgetAndReadsOnlyTheActorsKeys() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        Fixture f;
        QList<ChatMessageLocal> recent;
        for (int h = 22; h < 30; ++h) recent.append(message(u"r%1"_s.arg(h), hour(h)));
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, recent));
        const qint64 skippedBefore = f.loader.metrics().snapshot().chunkReads;
        auto pending = watched(f.ops.restoreMessages(u"whatsapp"_s, u"c1"_s, false, std::nullopt, TeamInboxMessageCacheScope::recent));
        QVERIFY(!pending.isDone()); // three buckets read, then the yield
        f.clock.advance(261'000);   // the screen was busy past the 260 ms budget
        QVERIFY(spinUntil([&]() { return pending.isDone(); }));
        const QList<ChatMessageLocal> partial = pending.value();
        QCOMPARE(ids(partial), (QStringList{"r27", "r28", "r29"}));
        // The manifest, three buckets and the one skipped read.
        QCOMPARE(f.loader.metrics().snapshot().chunkReads, skippedBefore + 5);

        // Another account signs in: the manifest names buckets of the first, none is read.
        f.actor = u"uid:u2|role:agent"_s;
        QVERIFY(await(f.ops.restoreViewport(u"whatsapp"_s, u"c1"_s)).isEmpty());
    }

    void fewBucketsRestoreWithoutYielding() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        Fixture f;
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"a"_s, hour(28)), message(u"b"_s, hour(29))}));
        auto pending = watched(f.ops.restoreMessages(u"whatsapp"_s, u"c1"_s, false, std::nullopt, TeamInboxMessageCacheScope::recent));
        QVERIFY(pending.isDone()); // two buckets: no turn of the event loop needed
        QCOMPARE(ids(pending.value()), (QStringList{"a", "b"}));
    }

    void legacyKeysLast() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        Fixture f;
        // Only unscoped keys: recent and history find nothing, the legacy passes do.
        const QString legacyBucket = f.bucket(29, std::nullopt);
        await(f.cache.writeBucket(legacyBucket, {message(u"old"_s, hour(29))}));
        TeamInboxMessageManifest manifest;
        manifest.convId = u"c1"_s;
        manifest.channel = u"whatsapp"_s;
        manifest.bucketKeys = {legacyBucket};
        manifest.lastUpdatedAt = TeamInboxHeldTime::local(f.clock.now());
        await(f.cache.writeManifest(manifest));
        QCOMPARE(ids(await(f.ops.restoreViewport(u"whatsapp"_s, u"c1"_s))), QStringList{"old"});
        QCOMPARE(f.registry(), QStringList{f.cache.manifestKey(u"c1"_s, u"whatsapp"_s)});
    }
    // The newest buckets are found whatever the order of the manifest's keys, with keys the
    // cache never writes (no day or hour, a short date, an hour past 23) read as their fields
    // say, and the horizon compared with each key's hour read in the device's zone.
    void restoreFindsTheNewestKeysAsTheirHoursSay() {
        using namespace msgopstest;
        struct Row {
            const char *zone;
            QStringList extraKeys; // besides the cache's own keys of the hours in `hours`
            QList<int> hours;      // of 2025-03-03 (UTC), each bucket holding message "m<hour>"
            bool horizon;
            QStringList expected;
        };
        const QString prefix = u"actor:uid:u1|role:agent|conv:c1|channel:whatsapp|scope:recent"_s;
        const QList<Row> rows = {
            {"UTC", {}, {29, 3, 17, 28, 4, 27, 26, 25, 24, 23, 22, 21}, false,
             {"m22", "m23", "m24", "m25", "m26", "m27", "m28", "m29"}},
            // Written as 2025-03-3 and hour 7: read as 07:00 of the 3rd, the cache's own bucket.
            {"UTC", {prefix + u"|day:2025-03-3|hour:7"_s, prefix + u"|nohour"_s}, {1, 2}, false, {"m1", "m2", "m7"}},
            // Hour 30 of the 2nd rolls over to 06:00 of the 3rd.
            {"UTC", {prefix + u"|day:2025-03-02|hour:30"_s}, {1}, false, {"m1", "m6"}},
            // The last 24 h from hour 30: a bucket starting at the cutoff stays.
            {"UTC", {}, {4, 5, 6, 7}, true, {"m6", "m7"}},
            // Paris is an hour ahead: the key of 06:00 (UTC fields) starts at 05:00 UTC.
            {"Europe/Paris", {}, {4, 5, 6, 7}, true, {"m7"}},
        };
        for (const Row &row : rows) {
            teamcachetest::PinnedTimeZone pinned(row.zone);
            Fixture f;
            TeamInboxMessageManifest manifest;
            manifest.convId = u"c1"_s;
            manifest.channel = u"whatsapp"_s;
            manifest.scope = u"recent"_s;
            manifest.lastUpdatedAt = TeamInboxHeldTime::local(f.clock.now());
            for (int h : row.hours) {
                manifest.bucketKeys.append(f.bucket(h));
                await(f.cache.writeBucket(f.bucket(h), {message(u"m%1"_s.arg(h), hour(h))}));
            }
            // The buckets the odd keys name, under the cache's own keys.
            for (int h : {6, 7}) await(f.cache.writeBucket(f.bucket(h), {message(u"m%1"_s.arg(h), hour(h))}));
            manifest.bucketKeys.append(row.extraKeys);
            // Stored in the order given, not sorted as a persist writes them.
            Json value = manifest.toJson();
            Json keys = Json::array();
            for (const QString &key : manifest.bucketKeys) keys.push_back(key);
            value["bucketKeys"] = keys;
            CacheEntry entry;
            entry.payload = QString::fromUtf8(json::dump(value));
            entry.version = TeamInboxMessageCache::kEntryVersion;
            await(f.cache.store().write(CacheKey(TeamInboxMessageCache::kMetaNamespace,
                                                 f.cache.manifestKey(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent)),
                                        entry));
            const std::optional<qint64> horizon =
                row.horizon ? std::optional<qint64>(TeamInboxMessageCachePublicOps::kRecentHorizonMicros) : std::nullopt;
            auto pending = watched(f.ops.restoreMessages(u"whatsapp"_s, u"c1"_s, false, horizon, TeamInboxMessageCacheScope::recent));
            QVERIFY(spinUntil([&]() { return pending.isDone(); }));
            const QList<ChatMessageLocal> restored = pending.value();
            QCOMPARE(ids(restored), row.expected);
        }
    }

    // A restore reads a stored manifest as the manifest reader does: what it refuses restores
    // nothing, what it takes restores its buckets (fresh store per row: a refused manifest is
    // quarantined).
    void restoreRefusesTheManifestsTheReaderRefuses() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        struct Row {
            const char *name;
            std::function<void(Json &manifest, Fixture &f)> edit;
            bool restores;
        };
        const QList<Row> rows = {
            {"as written", [](Json &, Fixture &) {}, true},
            {"ordered ids null", [](Json &m, Fixture &) { m["orderedMessageIds"] = nullptr; }, true},
            {"ordered ids no list", [](Json &m, Fixture &) { m["orderedMessageIds"] = "m1"; }, false},
            {"bucket keys no list", [](Json &m, Fixture &) { m["bucketKeys"] = "k"; }, false},
            {"bucket keys null", [](Json &m, Fixture &) { m["bucketKeys"] = nullptr; }, false},
            {"conv id a number", [](Json &m, Fixture &) { m["convId"] = 12; }, false},
            {"channel absent", [](Json &m, Fixture &) { m.erase("channel"); }, true},
            {"scope a flag", [](Json &m, Fixture &) { m["scope"] = true; }, false},
            {"scope null", [](Json &m, Fixture &) { m["scope"] = nullptr; }, true},
            {"schema 5", [](Json &m, Fixture &) { m["schemaVersion"] = 5; }, false},
            {"schema a text", [](Json &m, Fixture &) { m["schemaVersion"] = "6"; }, false},
            {"schema a real", [](Json &m, Fixture &) { m["schemaVersion"] = 6.0; }, false},
            {"cache version a text", [](Json &m, Fixture &) { m["cacheVersion"] = "1"; }, false},
            {"cache version a real", [](Json &m, Fixture &) { m["cacheVersion"] = 1.5; }, true},
            {"time unreadable", [](Json &m, Fixture &) { m["lastUpdatedAt"] = 42; }, true},
            {"a list", [](Json &m, Fixture &) { m = Json::array(); }, false},
            {"keys as numbers and text",
             [](Json &m, Fixture &f) { m["bucketKeys"] = Json::array({f.bucket(29).toStdString(), 7}); },
             true},
        };
        for (const Row &row : rows) {
            Fixture f;
            await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"m1"_s, hour(29))}));
            const CacheKey key(TeamInboxMessageCache::kMetaNamespace,
                               f.cache.manifestKey(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent));
            Json manifest = json::readOrThrow(await(f.cache.store().read(key))->payload.toUtf8());
            row.edit(manifest, f);
            CacheEntry entry;
            entry.payload = QString::fromUtf8(json::dump(manifest));
            entry.version = TeamInboxMessageCache::kEntryVersion;
            await(f.cache.store().write(key, entry));
            auto pending = watched(f.ops.restoreMessages(u"whatsapp"_s, u"c1"_s, false, std::nullopt, TeamInboxMessageCacheScope::recent));
            QVERIFY(spinUntil([&]() { return pending.isDone(); }));
            const bool restored = !pending.value().isEmpty();
            QVERIFY2(restored == row.restores, row.name);
            // The manifest reader agrees (its empty key list aside).
            bool readerTakes = false;
            try {
                readerTakes = TeamInboxMessageManifest::fromJson(manifest, f.clock.now()).has_value();
            } catch (const std::exception &) {
            }
            if (json::member(manifest, "bucketKeys").is_array()) QVERIFY2(readerTakes == row.restores, row.name);
        }
    }

    // Buckets holding a message twice, or messages out of time order, merge as one copy per id
    // in time order, the later copy kept.
    void restoreMergesOverlappingBuckets() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        Fixture f;
        await(f.ops.persistMessages(u"whatsapp"_s, u"c1"_s, {message(u"a"_s, hour(28)), message(u"b"_s, hour(29))}));
        await(f.cache.writeBucket(f.bucket(28), {message(u"x"_s, hour(28, 50)), message(u"y"_s, hour(28, 10))}));
        await(f.cache.writeBucket(f.bucket(29), {message(u"x"_s, hour(29, 5), u"later copy"_s)}));
        const QList<ChatMessageLocal> merged =
            await(f.ops.restoreMessages(u"whatsapp"_s, u"c1"_s, false, std::nullopt, TeamInboxMessageCacheScope::recent));
        QCOMPARE(ids(merged), (QStringList{"y", "x"}));
        QCOMPARE(merged.last().text, std::optional<QString>(u"later copy"_s));
    }
    // The view model's own cache: what it stored comes back at the next open, and a restore
    // still yielding keeps the cache alive after its owner let it go.
    void ownCacheOutlivesItsOwnerWhileRestoring() {
        using namespace msgopstest;
        teamcachetest::PinnedTimeZone pinned("UTC");
        FakeClock clock;
        clock.setNow(hour(30, 0));
        auto own = std::make_shared<TeamInboxOwnMessageCache>(clock, [] { return u"uid:u1|role:agent"_s; });
        QList<ChatMessageLocal> rows;
        for (int h = 20; h < 30; ++h) rows.append(message(u"m%1"_s.arg(h), hour(h)));
        await(TeamInboxOwnMessageCache::persistRecent(own, u"whatsapp"_s, u"c1"_s, rows));
        const std::weak_ptr<TeamInboxOwnMessageCache> watch = own;
        auto pending = watched(TeamInboxOwnMessageCache::restoreViewport(std::move(own), u"whatsapp"_s, u"c1"_s));
        QVERIFY(!pending.isDone()); // the yield after the third bucket
        QVERIFY(!watch.expired());
        QVERIFY(spinUntil([&]() { return pending.isDone(); }));
        const QList<ChatMessageLocal> restored = pending.value();
        QCOMPARE(ids(restored), (QStringList{"m22", "m23", "m24", "m25", "m26", "m27", "m28", "m29"}));
    }
};

KAVELIN_TEST(MessageCacheOpsTest)
#include "message_cache_ops_test.moc"
