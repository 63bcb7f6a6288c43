/*
 * Checks the window cache of the inbox: its manifests, entity records, registries and local search
 * entries, and the choice of a stored manifest for another query. A fixture puts the cache over a
 * memory store that counts writes, and the tests reach past the cache into the inner store to read
 * raw texts or act as another writer. Several tests compare a fast path with a plain one, such as
 * batches with single rows or direct texts with dumped trees, over random data from fixed seeds.
 * Tests that cut or print local times pin the time zone before they build anything.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "cache/memory_cache_store.h"
#include "counting_cache_store.h"
#include "team_inbox_cache/team_inbox_local_search.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "pinned_time_zone.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include "inbox_filters/kavelin_conversation_order.h"

#include <QTest>
#include <random>

using namespace kavelin::cache;
using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace wincachetest {

// The parsed result is dereferenced unchecked, so the literal has to be a valid ISO time.
Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

// The same string is the actor of the default query, the start of the fixture's session and the
// viewer written into entity records. Changing one of these apart from the others would turn the
// records into those of another user.
const QString kActor = u"uid:u1|role:agent"_s;

// The range stays the 24 hours before noon whatever the preset, so "last_24h" and "last_48h" give
// different manifest keys over one and the same range. Tests that need other bounds build their
// own fields or pass a window.
TeamInboxQueryState query(const QString &preset = u"last_24h"_s, const QString &assignment = u"all"_s,
                          const QString &actor = kActor) {
    TeamInboxQueryState::Fields f;
    f.actorKey = actor;
    f.datePreset = preset;
    f.assignment = assignment;
    f.status = u"all"_s;
    f.anchor = at("2026-12-16T12:00:00Z");
    f.range = KavelinResolvedRange{at("2026-12-15T12:00:00Z"), at("2026-12-16T12:00:00Z")};
    return TeamInboxQueryState(f);
}

// Message time and update time are equal, so the freshness of a row is the time passed in unless a
// test changes one of them. The row is unassigned and comes from "teamSupport", the source under
// which the registry tests look for it.
InboxConversationLocal row(const QString &id, const char *last, qint64 unread = 0) {
    InboxConversationLocalFields f;
    f.id = id;
    f.source = u"teamSupport"_s;
    f.channel = u"whatsapp"_s;
    f.displayName = u"Client "_s + id;
    f.conversationStatus = u"open"_s;
    f.lastText = u"Bonjour"_s;
    f.lastTime = at(last);
    f.updateTime = at(last);
    f.unreadCount = unread;
    f.isUnassigned = true;
    return InboxConversationLocal(f);
}

// Copies the fields, applies the change and builds a new row, so the base can be reused for
// several variants in one test.
InboxConversationLocal with(const InboxConversationLocal &base, const std::function<void(InboxConversationLocalFields &)> &change) {
    InboxConversationLocalFields f = base.fields();
    change(f);
    return InboxConversationLocal(f);
}

using teamcachetest::CountingStore;

// A fresh window cache over a fresh memory store; writes are counted.
struct Fixture {
    // The clock is declared first because the loader and the cache are built on it. Members are
    // destroyed in reverse order, so it also outlives both.
    FakeClock clock;
    SafeCacheChunkLoader loader{clock};
    // A borrowed pointer: the cache owns the store, and the pointer is good for as long as the
    // cache lives.
    CountingStore *store = nullptr;
    std::unique_ptr<TeamInboxWindowCache> cache;
    // The session holds more than the actor, namely a "|sess:abc" suffix. Records of this session
    // still carry the bare actor as their viewer, which the entity record test checks.
    QString session = kActor + u"|sess:abc"_s;

    Fixture() {
        clock.setNow(at("2026-12-16T12:00:00Z"));
        auto owned = std::make_unique<CountingStore>(clock);
        store = owned.get();
        // The raw pointer has to be taken before this move. The callback captures the fixture
        // itself and reads the session at the moment of the call, so the fixture must stay where
        // it was built.
        cache = std::make_unique<TeamInboxWindowCache>(std::move(owned), loader, clock, [this] { return session; });
    }
    // Reads the inner store directly, past the cache and anything it remembers. A missing record
    // gives an empty string, which the manifest and registry decoders used below take as nothing
    // stored.
    QString payload(const QString &nameSpace, const QString &key) {
        const auto entry = await(store->inner.read(CacheKey(nameSpace, key)));
        return entry ? entry->payload : QString();
    }
    // Writes past the counter, so a put does not show in the write counts. The default version is
    // the one the cache accepts; 5 stands for a record of another version.
    void put(const QString &nameSpace, const QString &key, const QString &payload, int version = 6) {
        await(store->inner.write(CacheKey(nameSpace, key), CacheEntry{payload, std::nullopt, version}));
    }
};

QStringList ids(const QList<ConversationRegistryEntry> &entries) {
    QStringList out;
    for (const auto &e : entries) out.append(e.id);
    return out;
}

} // namespace wincachetest

class WindowCacheTest final : public QObject {
    Q_OBJECT
private slots:
    // Counts the writes to show that a write depends on both the text and the version of what is
    // stored, so repeated saves of the same manifest cost nothing.
    void writeIfChangedAndEnsure() {
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query();
        const TeamInboxWindowManifest created = await(f.cache->ensureManifest(q));
        QCOMPARE(f.store->writes, 2); // the manifest and the registry
        QCOMPARE(await(f.cache->listManifestKeys(wincachetest::kActor)), QStringList{q.manifestKey()});
        await(f.cache->writeManifest(created));
        QCOMPARE(f.store->writes, 2); // same text: nothing written
        // Another version under the key is overwritten even with the same text.
        f.put(TeamInboxWindowCache::kMetaNamespace, q.manifestKey(), f.payload(TeamInboxWindowCache::kMetaNamespace, q.manifestKey()), 5);
        await(f.cache->writeManifest(created));
        // The put went to the inner store and was not counted, so the step from 2 to 3 is the
        // rewritten manifest alone. The key was already listed, and the registry needed no write.
        QCOMPARE(f.store->writes, 3);
    }

    // At most 96 listed keys survive a new one: 97 after a write, the oldest falls off next.
    void manifestRegistryCap() {
        wincachetest::Fixture f;
        Json keys = Json::array();
        for (int i = 0; i < 96; ++i) keys.push_back(u"k%1"_s.arg(i));
        const QString registry = TeamInboxWindowCache::manifestRegistryKey(wincachetest::kActor);
        // The stored list starts with the 96 keys k0 to k95, which is the number that may survive
        // the arrival of a new one.
        f.put(TeamInboxWindowCache::kMetaNamespace, registry, QString::fromUtf8(json::dump(keys)));
        const int before = f.store->writes;
        await(f.cache->trackRegistry(wincachetest::query(u"last_24h"_s, u"all"_s)));
        QStringList listed = await(f.cache->listManifestKeys(wincachetest::kActor));
        QCOMPARE(listed.size(), 97);
        QCOMPARE(listed.first(), wincachetest::query().manifestKey());
        await(f.cache->trackRegistry(wincachetest::query(u"last_48h"_s)));
        listed = await(f.cache->listManifestKeys(wincachetest::kActor));
        QCOMPARE(listed.size(), 97);
        // The second new key keeps the first 96 of the 97 listed, that is the last_24h key and k0
        // to k94. With itself in front that makes 97 again, and k95 is gone.
        QCOMPARE(listed.last(), u"k94"_s);
        const int afterTwo = f.store->writes;
        QCOMPARE(afterTwo - before, 2);
        await(f.cache->trackRegistry(wincachetest::query(u"last_24h"_s))); // listed: no write, no move
        QCOMPARE(f.store->writes, afterTwo);
        // Tracking a listed key leaves it at index 1. The list is ordered by first arrival and not
        // by latest use, so a manifest in constant use can still fall off the end.
        QCOMPARE(await(f.cache->listManifestKeys(wincachetest::kActor))[1], wincachetest::query().manifestKey());

        // A registry that is JSON but no list reads as empty. The next tracked key then starts a
        // fresh list instead of failing on the damaged one.
        f.put(TeamInboxWindowCache::kMetaNamespace, registry, uR"({"not":"a list"})"_s);
        QVERIFY(await(f.cache->listManifestKeys(wincachetest::kActor)).isEmpty());
        await(f.cache->trackRegistry(wincachetest::query()));
        QCOMPARE(await(f.cache->listManifestKeys(wincachetest::kActor)), QStringList{wincachetest::query().manifestKey()});
    }

    // Follows one conversation through four writes. Each row is passed by reference and may be
    // changed by the write, so the checks look at the caller's row as well as at the stored
    // record.
    void entityRecordAndPreservation() {
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query();
        InboxConversationLocal first = wincachetest::with(wincachetest::row(u"c1"_s, "2026-12-16T11:00:00Z", 2), [](auto &r) {
            r.assignedToMemberId = u"m1"_s;
            r.isUnassigned = false;
            r.assignedBadgeText = u"AB"_s;
            r.assignedColorHex = u"#112233"_s;
            r.isBlocked = true;
            r.blockedReason = u"spam"_s;
        });
        QVERIFY(await(f.cache->writeEntity(q, first)));
        const Json record = *json::parse(f.payload(TeamInboxWindowCache::kListNamespace, TeamInboxWindowCache::entityKey(q, u"c1"_s)).toUtf8());
        QStringList keys;
        for (auto it = record.begin(); it != record.end(); ++it) keys.append(QString::fromStdString(it.key()));
        // The key order is part of the stored text. Since unchanged records are recognised by
        // comparison and other tests compare whole texts, a new or moved key has to be a
        // deliberate change here.
        QCOMPARE(keys.join(u','), u"cache_version,viewer_member_id,conv_id,channel,conversation_updated_at,latest_message_updated_at,"
                                  "last_server_synced_at,last_local_hydrated_at,cached_membership_windows,cached_date_buckets,current_row_payload"_s);
        QCOMPARE(json::string(json::member(record, "viewer_member_id")), wincachetest::kActor);

        // The same row again: nothing worth keeping changed, nothing written.
        InboxConversationLocal again = first;
        QVERIFY(!await(f.cache->writeEntity(q, again)));

        // Same assignee with a blank badge keeps the cached badge and colour.
        InboxConversationLocal blankBadge = wincachetest::with(first, [](auto &r) {
            // A blank badge counts as missing. The assignee is still "m1", so the cached badge and
            // colour stay valid; the new unread count is what makes the record worth writing.
            r.assignedBadgeText = u" "_s;
            r.assignedColorHex.reset();
            r.unreadCount = 3;
        });
        QVERIFY(await(f.cache->writeEntity(q, blankBadge)));
        QCOMPARE(blankBadge.fields().assignedBadgeText, u"AB"_s);
        QCOMPARE(blankBadge.fields().assignedColorHex, u"#112233"_s);

        // An older snapshot keeps the cached last message, unread count and blocked flag.
        InboxConversationLocal older = wincachetest::with(wincachetest::row(u"c1"_s, "2026-12-16T09:00:00Z", 0), [](auto &r) {
            r.lastText = u"Ancien"_s;
            // The text "NULL" is taken as no assignee. The snapshot's own badge "XY" is therefore
            // dropped, and so is the cached "AB", since a badge without an assignee would describe
            // nobody.
            r.assignedToMemberId = u"NULL"_s;
            r.assignedBadgeText = u"XY"_s;
        });
        // The snapshot is from 09:00 and the cached row from 11:00, so the text, time and unread
        // count of the cache win over "Ancien" and 0. The assignment still follows the incoming
        // row, and that change is why a write happens.
        QVERIFY(await(f.cache->writeEntity(q, older)));
        QCOMPARE(older.fields().lastText, u"Bonjour"_s);
        QCOMPARE(older.fields().unreadCount, 3);
        QCOMPARE(older.fields().lastTime, wincachetest::at("2026-12-16T11:00:00Z"));
        QVERIFY(older.fields().isBlocked);
        QCOMPARE(older.fields().blockedReason, u"spam"_s);
        QCOMPARE(older.fields().assignedBadgeText, std::nullopt); // no assignee: decorators cleared

        // Reading back shows that the merged row went into the store, and not just into the
        // caller's copy.
        const auto back = await(f.cache->readEntity(q, u"c1"_s));
        QVERIFY(back);
        QCOMPARE(back->fields().lastText, u"Bonjour"_s);
        QCOMPARE(back->fields().assignedBadgeText, std::nullopt);
    }

    void viewerCheck() {
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query();
        const QString key = TeamInboxWindowCache::entityKey(q, u"c1"_s);
        // A record of another user under this user's key must not be shown. It reads as nothing,
        // and the key is put in quarantine with the loader that the fixture shares with the cache.
        f.put(TeamInboxWindowCache::kListNamespace, key, uR"({"viewer_member_id":"uid:u2|role:agent","conv_id":"c1"})"_s);
        QCOMPARE(await(f.cache->readEntity(q, u"c1"_s)), std::nullopt);
        QVERIFY(f.loader.isQuarantined(CacheKey(TeamInboxWindowCache::kListNamespace, key)));

        const QString other = TeamInboxWindowCache::entityKey(q, u"c2"_s);
        // An empty viewer is no mismatch, unlike the foreign one above. The record has no
        // current_row_payload, so the row is read from the top-level keys.
        f.put(TeamInboxWindowCache::kListNamespace, other, uR"({"viewer_member_id":"","conv_id":"c2","display_name":"Awa"})"_s);
        const auto flat = await(f.cache->readEntity(q, u"c2"_s));
        QVERIFY(flat); // an empty viewer is accepted; the record is its own payload
        QCOMPARE(flat->fields().displayName, u"Awa"_s);

        // An older record keeps its payload as text: the row and its receipt are read from it.
        const QString text = TeamInboxWindowCache::entityKey(q, u"c3"_s);
        // The delivery message id equals the last message id, so the receipt belongs to the
        // message that the row shows.
        const Json payload{{"conv_id", "c3"}, {"display_name", "Binta Diallo"}, {"last_message_id", "m-7"},
                           {"last_delivery_message_id", "m-7"}, {"last_delivery_status", "read"}};
        // Here the payload is a string that holds JSON, not an object, and has to be parsed a
        // second time. The outer record has no display name, so the name found below can only come
        // from the inner text.
        const Json record{{"viewer_member_id", ""}, {"conv_id", "c3"}, {"current_row_payload", json::dump(payload).toStdString()}};
        f.put(TeamInboxWindowCache::kListNamespace, text, QString::fromUtf8(json::dump(record)));
        const auto held = await(f.cache->readEntity(q, u"c3"_s));
        QVERIFY(held);
        QCOMPARE(held->fields().displayName, u"Binta Diallo"_s);
        QVERIFY(held->inboxDeliveryReceipt());
        QCOMPARE(held->inboxDeliveryReceipt()->messageId, u"m-7"_s);
    }

    void dedupeRows() {
        const auto a = wincachetest::row(u"c1"_s, "2026-12-16T10:00:00Z");
        const auto same = wincachetest::with(a, [](auto &r) { r.displayName = u"Autre"_s; });
        const auto fresher = wincachetest::row(u"c1"_s, "2026-12-16T11:00:00Z");
        const auto b = wincachetest::row(u"c2"_s, "2026-12-16T10:30:00Z");
        // Three rows share the id c1, and the one from 11:00 replaces those from 10:00. It stands
        // before c2 from 10:30; the batch tests further down rely on this newest-first order when
        // they reverse the result.
        const auto out = TeamInboxWindowCache::dedupe({a, b, same, fresher});
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].fields().lastTime, wincachetest::at("2026-12-16T11:00:00Z"));
        QCOMPARE(out[1].fields().id, u"c2"_s);
        // At equal freshness the row seen first stays, so the name is "Client c1" and not "Autre".
        QCOMPARE(TeamInboxWindowCache::dedupe({a, same}).first().fields().displayName, u"Client c1"_s);
    }

    void registries() {
        using E = ConversationRegistryEntry;
        const auto t = [](const char *iso) { return std::optional(TeamInboxHeldTime::utc(wincachetest::at(iso))); };
        // Ids are trimmed, blank ones dropped, and the first entry for an id wins: b keeps 10:00
        // although a later entry says 12:00. The order is newest first, so c at 11:00 leads; a and
        // b tie at 10:00 and go by id. Entries without a time come last, y before z.
        const auto normalized = TeamInboxWindowCache::normalizeConversationRegistryEntries(
            {E{u" b "_s, t("2026-12-16T10:00:00Z")}, E{u"z"_s, std::nullopt}, E{u"a"_s, t("2026-12-16T10:00:00Z")},
             E{u"c"_s, t("2026-12-16T11:00:00Z")}, E{u"b"_s, t("2026-12-16T12:00:00Z")}, E{u" "_s, std::nullopt}, E{u"y"_s, std::nullopt}});
        QCOMPARE(wincachetest::ids(normalized), (QStringList{u"c"_s, u"a"_s, u"b"_s, u"y"_s, u"z"_s}));

        // Merging keeps the later time per id, whichever list it comes from. The value a takes
        // 12:00 from the second list, while b keeps 11:00 against 09:00 and against an entry
        // without a time.
        const auto merged = TeamInboxWindowCache::mergeConversationRegistryEntries(
            {E{u"a"_s, t("2026-12-16T10:00:00Z")}, E{u"b"_s, t("2026-12-16T11:00:00Z")}},
            {E{u"a"_s, t("2026-12-16T12:00:00Z")}, E{u"b"_s, t("2026-12-16T09:00:00Z")}, E{u"b"_s, std::nullopt}});
        QCOMPARE(wincachetest::ids(merged), (QStringList{u"a"_s, u"b"_s})); // a moved up, b kept its later time
        QCOMPARE(merged[1].activityAt, t("2026-12-16T11:00:00Z"));

        Json many = Json::array();
        // The older list form holds plain ids without times. Untimed entries are ordered by id,
        // and the padding to four digits makes that the same as number order, so the cut at 2000
        // ends with c1999.
        for (int i = 0; i < 2500; ++i) many.push_back(u"c%1"_s.arg(i, 4, 10, QLatin1Char('0')));
        const auto capped = TeamInboxWindowCache::decodeConversationRegistryEntries(QString::fromUtf8(json::dump(many)));
        QCOMPARE(capped.size(), 2000);
        QCOMPARE(capped.last().id, u"c1999"_s);
        QCOMPARE(capped.first().activityAt, std::nullopt);
    }

    // After every batch both registries hold the text of the stored lists merged with the batch
    // and cut to the cap, whatever came between: batches past the cap (nothing to write),
    // newer rows, the lists rewritten or removed by another writer.
    void registriesFollowEveryBatch() {
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"last_7d"_s);
        const QString registryKey = TeamInboxWindowCache::conversationRegistryKey(wincachetest::kActor, u"teamSupport"_s);
        const QString directoryKey = TeamInboxWindowCache::sourceEntityDirectoryKey(wincachetest::kActor, u"teamSupport"_s);
        const Instant newest = wincachetest::at("2026-12-16T11:00:00Z");
        // Row i is i minutes older than the newest one: 60,000,000 microseconds a step. Ids are
        // padded to five digits, so a higher number means an older row, and the cap of 2000 keeps
        // the rows 0 to 1999.
        const auto batch = [&](int from, int count) {
            QList<InboxConversationLocal> rows;
            for (int i = from; i < from + count; ++i) {
                InboxConversationLocalFields fields = wincachetest::row(u"c%1"_s.arg(i, 5, 10, QLatin1Char('0')), "2026-12-16T10:00:00Z").fields();
                fields.lastTime = newest.plusMicros(-qint64(i) * 60'000'000);
                fields.updateTime = fields.lastTime;
                rows.append(InboxConversationLocal(fields));
            }
            return rows;
        };
        // The reference text is dumped from a JSON tree. The cache has to store the same
        // characters, not just an equivalent list.
        const auto textOf = [](const QList<ConversationRegistryEntry> &entries) {
            Json list = Json::array();
            for (const ConversationRegistryEntry &entry : TeamInboxWindowCache::normalizeConversationRegistryEntries(entries))
                list.push_back(entry.toJson());
            return QString::fromUtf8(json::dump(list));
        };
        // The expected list is worked out from what the store holds before the batch, so both
        // registries must be read ahead of persistBatch. Read afterwards, they would already
        // contain the answer.
        const auto expectAfter = [&](const QList<InboxConversationLocal> &rows, const QString &what) {
            const auto registry = TeamInboxWindowCache::decodeConversationRegistryEntries(f.payload(TeamInboxWindowCache::kMetaNamespace, registryKey));
            const auto directory = TeamInboxWindowCache::decodeConversationRegistryEntries(f.payload(TeamInboxWindowCache::kMetaNamespace, directoryKey));
            QList<ConversationRegistryEntry> added;
            for (const InboxConversationLocal &row : TeamInboxWindowCache::dedupe(rows))
                added.append({row.fields().id, TeamInboxManifestEdits::activityOf(row)});
            // The two stored lists are merged with each other before the batch is added. Both keys
            // must then hold this one text, so a list that was damaged or removed is restored from
            // its twin.
            const auto merged = TeamInboxWindowCache::mergeConversationRegistryEntries(
                TeamInboxWindowCache::mergeConversationRegistryEntries(directory, registry), added);
            await(f.cache->persistBatch(q, rows));
            QVERIFY2(f.payload(TeamInboxWindowCache::kMetaNamespace, registryKey) == textOf(merged), qPrintable(what));
            QVERIFY2(f.payload(TeamInboxWindowCache::kMetaNamespace, directoryKey) == textOf(merged), qPrintable(what));
        };
        expectAfter(batch(0, 1200), u"first"_s);
        // Together the two batches have 2400 rows, of which the newest 2000 stay listed. The rows
        // 2000 to 2399 are stored as records but fall past the cap.
        expectAfter(batch(1200, 1200), u"past the cap"_s);
        QCOMPARE(TeamInboxWindowCache::decodeConversationRegistryEntries(f.payload(TeamInboxWindowCache::kMetaNamespace, registryKey)).size(), 2000);
        int writes = f.store->writes;
        expectAfter(batch(2400, 300), u"older than the whole list"_s);
        // The rows 2400 to 2699 are older than row 1999, the last one listed, so neither registry
        // changes. What is left is 300 entity records and one manifest, 301 writes in total.
        QCOMPARE(f.store->writes, writes + 300 + 1); // the records and the manifest only
        // Another writer puts a list of its own: the next batch starts from it.
        f.put(TeamInboxWindowCache::kMetaNamespace, registryKey, uR"(["x1",{"id":"x2","activityAt":null}])"_s);
        // The directory still lists the rows 0 to 1999 with their times. In the merge x1 and x2
        // have no time and sort behind them, past the cap, so both keys end up with the old list
        // again.
        expectAfter(batch(2700, 10), u"rewritten registry"_s);
        // With the directory gone, the registry repaired in the step before is the sole source of
        // the merge. The step after that checks that the two run on together.
        await(f.store->inner.remove(CacheKey(TeamInboxWindowCache::kMetaNamespace, directoryKey)));
        expectAfter(batch(2710, 10), u"removed directory"_s);
        expectAfter(batch(2720, 10), u"after the repair"_s);
        // A newer row moves to the front of both.
        QList<InboxConversationLocal> newer = batch(5, 1);
        // Row 5 was at 10:55. At 11:30 it is newer than the newest row at 11:00, so it must lead
        // both lists and leave its old place instead of appearing twice.
        newer[0] = wincachetest::with(newer[0], [](auto &r) {
            r.lastTime = wincachetest::at("2026-12-16T11:30:00Z");
            r.updateTime = r.lastTime;
        });
        expectAfter(newer, u"newer row"_s);
        QCOMPARE(TeamInboxWindowCache::decodeConversationRegistryEntries(f.payload(TeamInboxWindowCache::kMetaNamespace, directoryKey)).first().id,
                 u"c00005"_s);
    }

    // Listing is more than a read: ids whose record can no longer be read are taken out of the
    // stored lists on the way. Writing single entities is enough to get them listed, without a
    // manifest.
    void listConversationIdList() {
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query();
        InboxConversationLocal c1 = wincachetest::row(u"c1"_s, "2026-12-16T10:00:00Z");
        InboxConversationLocal c2 = wincachetest::row(u"c2"_s, "2026-12-16T11:00:00Z");
        await(f.cache->writeEntity(q, c1));
        await(f.cache->writeEntity(q, c2));
        QCOMPARE(await(f.cache->listConversationIdList(wincachetest::kActor, u"teamSupport"_s)), (QStringList{u"c2"_s, u"c1"_s}));
        // A record gone (quarantined) leaves both lists.
        f.put(TeamInboxWindowCache::kListNamespace, TeamInboxWindowCache::entityKey(q, u"c2"_s), u"[]"_s);
        // An array in place of the record is not a usable entity, so c2 is left out of the answer.
        // The check after this one shows that the directory was pruned as well.
        QCOMPARE(await(f.cache->listConversationIdList(wincachetest::kActor, u"teamSupport"_s)), QStringList{u"c1"_s});
        QCOMPARE(wincachetest::ids(await(f.cache->readSourceEntityDirectoryEntries(wincachetest::kActor, u"teamSupport"_s))),
                 QStringList{u"c1"_s});
        // Another user sees none of them.
        QVERIFY(await(f.cache->listConversationIdList(u"uid:u2|role:agent"_s, u"teamSupport"_s)).isEmpty());
    }

    // The registries can be rebuilt, because the manifest written by the batch still names its
    // conversations. The last check reads the registry itself and shows that the rebuilt list was
    // stored and not just returned.
    void listRebuiltFromManifests() {
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query();
        await(f.cache->persistBatch(q, {wincachetest::row(u"c1"_s, "2026-12-16T10:00:00Z"), wincachetest::row(u"c2"_s, "2026-12-16T11:00:00Z")}));
        await(f.store->inner.remove(CacheKey(TeamInboxWindowCache::kMetaNamespace, TeamInboxWindowCache::conversationRegistryKey(wincachetest::kActor, u"teamSupport"_s))));
        await(f.store->inner.remove(CacheKey(TeamInboxWindowCache::kMetaNamespace, TeamInboxWindowCache::sourceEntityDirectoryKey(wincachetest::kActor, u"teamSupport"_s))));
        QCOMPARE(await(f.cache->listConversationIdList(wincachetest::kActor, u"teamSupport"_s)), (QStringList{u"c2"_s, u"c1"_s}));
        QCOMPARE(wincachetest::ids(await(f.cache->readConversationRegistryEntries(wincachetest::kActor, u"teamSupport"_s))),
                 (QStringList{u"c2"_s, u"c1"_s}));
    }

    // Each row varies scope, assignment and channel against one fixed query shape. The unassigned
    // flag is true throughout, so the rows show what an unassigned conversation does under each
    // assignment filter.
    void membership_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("unassigned");
        QTest::addColumn<bool>("member");
        QTest::newRow("whatsapp in all") << u"all"_s << u"all"_s << u"whatsapp"_s << true << true;
        // The scope "all" does not take in every channel: a messenger row stays out even with no
        // other filter set.
        QTest::newRow("messenger never in all") << u"all"_s << u"all"_s << u"messenger"_s << true << false;
        // The channel of the row is normalised before it is compared, so the capital letter and
        // the trailing space of "Visitor " do not matter.
        QTest::newRow("visitor channel in visitors") << u"visitors"_s << u"all"_s << u"Visitor "_s << true << true;
        QTest::newRow("unassigned out of assigned") << u"all"_s << u"assigned"_s << u"whatsapp"_s << true << false;
        QTest::newRow("unassigned in unassigned") << u"all"_s << u"unassigned"_s << u"whatsapp"_s << true << true;
        QTest::newRow("scope whatsapp, members row") << u"whatsapp"_s << u"all"_s << u"members"_s << true << false;
    }
    void membership() {
        QFETCH(QString, scope);
        QFETCH(QString, assignment);
        QFETCH(QString, channel);
        QFETCH(bool, unassigned);
        QFETCH(bool, member);
        TeamInboxQueryState::Fields qf;
        // The scope is normalised before it goes into the fields, so the query holds the spelling
        // that the membership test compares with.
        qf.scope = TeamInboxQueryStateSupport::normalizeScope(scope);
        qf.assignment = assignment;
        qf.status = u"all"_s;
        qf.anchor = wincachetest::at("2026-12-16T12:00:00Z");
        const auto row = wincachetest::with(wincachetest::row(u"c"_s, "2026-12-16T11:00:00Z"), [&](auto &r) {
            r.channel = channel;
            r.isUnassigned = unassigned;
        });
        QCOMPARE(TeamInboxManifestEdits::matchesManifestMembership(TeamInboxQueryState(qf), row), member);
    }

    // Starts from a row that passes the filters and breaks one condition at a time, so a failing
    // line names the filter at fault.
    void membershipFilters() {
        TeamInboxQueryState::Fields qf;
        qf.status = u"all"_s;
        qf.unreadOnly = true;
        qf.labelIds = {u"l2"_s};
        qf.anchor = wincachetest::at("2026-12-16T12:00:00Z");
        const TeamInboxQueryState q(qf);
        const auto base = wincachetest::with(wincachetest::row(u"c"_s, "2026-12-16T11:00:00Z", 1), [](auto &r) { r.labelIds = {u"l1"_s, u"l2"_s}; });
        // The query asks for l2 and the row carries l1 and l2. One shared label is enough, and
        // further labels do no harm.
        QVERIFY(TeamInboxManifestEdits::matchesManifestMembership(q, base));
        QVERIFY(!TeamInboxManifestEdits::matchesManifestMembership(q, wincachetest::with(base, [](auto &r) { r.unreadCount = 0; })));
        QVERIFY(!TeamInboxManifestEdits::matchesManifestMembership(q, wincachetest::with(base, [](auto &r) { r.labelIds = {u"l3"_s}; })));
        // The query has no setting for blocked rows, yet blocking alone takes the row out of this
        // list.
        QVERIFY(!TeamInboxManifestEdits::matchesManifestMembership(q, wincachetest::with(base, [](auto &r) { r.isBlocked = true; })));
        qf.archiveMode = true;
        qf.visibilityMode = u"history"_s;
        const auto closed = wincachetest::with(base, [](auto &r) { r.conversationStatus = u"closed"_s; });
        // The closed row belongs to the archive as long as the status is "all". Archive mode does
        // not switch the status filter off, which the "open" query after it shows with the same
        // row.
        QVERIFY(TeamInboxManifestEdits::matchesManifestMembership(TeamInboxQueryState(qf), closed));
        qf.status = u"open"_s;
        QVERIFY(!TeamInboxManifestEdits::matchesManifestMembership(TeamInboxQueryState(qf), closed));
    }

    // A batch edits the manifest exactly as upserting its rows one by one (oldest first, each
    // raising the watermark, the manifest touched when a row changed it) would: new rows, rows
    // moved within or across slices, repeated ones, rows that leave the query, with and without
    // a window range, over several seeds.
    void aBatchUpsertsLikeOneRowAtATime_data() {
        // The seed picks the rows, the flag decides whether a window is passed, and the span in
        // hours says how far back from noon the rows may lie. Zone and preset together decide
        // where the slices are cut.
        QTest::addColumn<int>("seed");
        QTest::addColumn<bool>("withWindow");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("spanHours");
        for (int seed = 1; seed <= 6; ++seed) {
            QTest::addRow("seed %d", seed) << seed << false << u"last_24h"_s << QByteArray("UTC") << 24;
            QTest::addRow("seed %d, window", seed) << seed << true << u"last_24h"_s << QByteArray("UTC") << 24;
        }
        // Calendar slices cut in zones off UTC (no daylight saving), windows over day, week and
        // month boundaries: the window's slices are cut once for the whole batch.
        const struct {
            // The span need not match the preset. For "this_week" it is ten days back from
            // Wednesday noon, so some of the rows lie before the week begins and test how such
            // rows are placed.
            const char *preset;
            const char *zone;
            int spanHours;
        } calendar[] = {{"last_7d", "Africa/Douala", 7 * 24},
                        {"last_7d", "Asia/Kolkata", 7 * 24},
                        {"this_week", "Asia/Kolkata", 10 * 24},
                        {"last_3mo", "Africa/Douala", 92 * 24},
                        {"last_3mo", "America/Bogota", 92 * 24}};
        // Five calendars, two seeds and two window settings give 20 rows, on top of the 12 from
        // the loop above.
        for (const auto &c : calendar)
            for (int seed = 1; seed <= 2; ++seed)
                for (const bool withWindow : {false, true})
                    QTest::addRow("%s in %s, seed %d%s", c.preset, c.zone, seed, withWindow ? ", window" : "")
                        << seed << withWindow << QString::fromLatin1(c.preset) << QByteArray(c.zone) << c.spanHours;
    }
    void aBatchUpsertsLikeOneRowAtATime() {
        QFETCH(int, seed);
        QFETCH(bool, withWindow);
        QFETCH(QString, preset);
        QFETCH(QByteArray, zone);
        QFETCH(int, spanHours);
        // The zone must be pinned before the first manifest is built and stay pinned to the end,
        // because the slice borders are cut in local time.
        teamcachetest::PinnedTimeZone pinned(zone.constData());
        // The sequence of std::mt19937 is fixed by the C++ standard, so a failing seed gives the
        // same numbers again on another machine.
        std::mt19937 random{quint32(seed)};
        // The query asks for unassigned conversations. That is what makes a row with isUnassigned
        // set to false leave it, so the batches contain removals as well as insertions.
        const TeamInboxQueryState q = wincachetest::query(preset, u"unassigned"_s);
        const Instant now = wincachetest::at("2026-12-16T12:00:00Z");
        const Instant start = now.plusMicros(-qint64(spanHours) * 3'600'000'000LL);
        auto rows = [&](int count) {
            QList<InboxConversationLocal> batch;
            for (int i = 0; i < count; ++i) {
                // A batch of 25 draws from 40 ids, so ids come up again within a batch and between
                // rounds, and rows move instead of just arriving.
                const QString id = u"c%1"_s.arg(int(random() % 40));
                const Instant last = start.plusMicros(qint64(random() % (quint32(spanHours) * 3600)) * 1'000'000);
                InboxConversationLocalFields f = wincachetest::row(id, "2026-12-16T10:00:00Z").fields();
                f.lastTime = last;
                // The update time lies up to 599 seconds after the last message. Freshness and
                // message time can therefore differ, and mixing them up would show in the
                // watermark or in the order.
                f.updateTime = last.plusMicros(qint64(random() % 600) * 1'000'000);
                if (random() % 7 == 0) f.isUnassigned = false; // it leaves the query
                batch.append(InboxConversationLocal(f));
            }
            return batch;
        };
        const std::optional<TeamInboxHeldRange> window =
            withWindow ? std::optional(TeamInboxHeldRange{TeamInboxHeldTime::utc(start), TeamInboxHeldTime::utc(now)})
                       : std::nullopt;
        TeamInboxWindowManifest manifest = TeamInboxWindowManifest::empty(q, now);
        for (int round = 0; round < 3; ++round) {
            const QList<InboxConversationLocal> batch = rows(25);
            TeamInboxWindowManifest expected = manifest;
            bool expectedChanged = false;
            // The slow path is the reference: one upsert per row, in the order of the batch, with
            // the result of one row as the start of the next.
            for (const InboxConversationLocal &row : batch) {
                TeamInboxWindowManifest candidate = TeamInboxManifestEdits::upsertConversationInManifest(expected, q, row, window);
                std::optional<TeamInboxHeldTime> watermark =
                    TeamInboxHeldTime::utc(inboxConversationEntityFreshness(kavelinConversationTimes(row)));
                // The watermark takes the later of the stored one and the freshness of this row.
                // An old row that arrives late must not pull it back.
                if (candidate.deltaWatermark() && candidate.deltaWatermark()->instant > watermark->instant)
                    watermark = candidate.deltaWatermark();
                TeamInboxWindowManifest::Changes stamp;
                stamp.deltaWatermark = watermark;
                candidate = candidate.copyWith(stamp);
                // The comparison comes before lastUpdatedAt is touched. Touching first would let
                // the time stamp itself count as a change, and a batch that moves nothing would be
                // reported as changed.
                if (candidate == expected) continue;
                TeamInboxWindowManifest::Changes touch;
                touch.lastUpdatedAt = TeamInboxHeldTime::utc(now);
                expected = candidate.copyWith(touch);
                expectedChanged = true;
            }
            const TeamInboxManifestEdits::BatchUpsert batched =
                TeamInboxManifestEdits::upsertConversationsInManifest(manifest, q, batch, window, now);
            QCOMPARE(batched.changed, expectedChanged);
            // Ids and slice count are compared ahead of the whole manifest, since they say more
            // about a difference than a bare failed equality.
            QCOMPARE(batched.manifest.conversationIds(), expected.conversationIds());
            QCOMPARE(batched.manifest.slices().size(), expected.slices().size());
            QVERIFY(batched.manifest == expected);
            // The next round starts from this manifest, so later batches meet filled slices and an
            // existing watermark.
            manifest = expected;
        }
    }

    // Batches one after another, with slices marked between them, leave the manifest that editing
    // the stored one as read back gives: what a batch takes over from the one before holds.
    void consecutiveBatchesEditAsTheStoredManifestWould() {
        teamcachetest::PinnedTimeZone pinned("Africa/Douala");
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"last_24h"_s);
        const Instant start = q.range().start;
        const TeamInboxHeldRange window{TeamInboxHeldTime::utc(start), TeamInboxHeldTime::utc(q.range().end)};
        std::mt19937 random{7};
        // Parses the raw text from the store and so bypasses what the cache remembers of its last
        // write. Before the first round there is no text, and the result is empty.
        const auto stored = [&] {
            const QString text = f.payload(TeamInboxWindowCache::kMetaNamespace, q.manifestKey());
            const json::DocumentResult document = json::readDocument(text.toUtf8());
            return TeamInboxWindowManifest::fromJson(document.root(), f.clock.now());
        };
        QList<InboxConversationLocal> batch;
        for (int round = 0; round < 6; ++round) {
            // Each round newer than the last, so that every write takes its rows as they come; the
            // fifth sends the fourth's newest row again (it moves nothing) over a manifest stored with
            // its slices out of order.
            if (round == 4) batch = {TeamInboxWindowCache::dedupe(batch).first()};
            else batch.clear();
            for (int i = 0; i < 30 && round != 4; ++i) {
                // Round n covers the four hours that begin 4n hours after the start. Round 0 has
                // the offsets 0 to 4 hours and round 5 those from 20 to 24, so the rows stay
                // inside the window of 24 hours.
                const Instant last = start.plusMicros((qint64(round) * 4 * 3600 + qint64(random() % (4 * 3600))) * 1'000'000);
                batch.append(wincachetest::with(wincachetest::row(u"c%1"_s.arg(int(random() % 40)), "2026-12-16T10:00:00Z"),
                                                [&](auto &r) {
                                                    r.lastTime = last;
                                                    r.updateTime = last;
                                                }));
            }
            // The stored manifest has to be read before persistBatch replaces it, because the
            // expected result is an edit of the earlier state.
            const std::optional<TeamInboxWindowManifest> before = stored();
            // Deduplicating gives the newest row first, and reversing it gives the order in which
            // the batch is applied. Each row goes to the front of its slice, so walking the oldest
            // first leaves the newest in front.
            QList<InboxConversationLocal> oldestFirst = TeamInboxWindowCache::dedupe(batch);
            std::reverse(oldestFirst.begin(), oldestFirst.end());
            const auto expected = TeamInboxManifestEdits::upsertConversationsInManifest(
                before.value_or(TeamInboxWindowManifest::empty(q, f.clock.now())), q, oldestFirst, window, f.clock.now());
            // Both results are made at the same clock time. The clock moves on at the end of the
            // round, so a manifest that was touched without need would show a later time than
            // expected.
            const TeamInboxCacheWriteResult written = await(f.cache->persistBatch(q, batch, window));
            QCOMPARE(written.changed, expected.changed);
            if (round == 4) QVERIFY(written.changed); // the slices put back in order
            const std::optional<TeamInboxWindowManifest> after = stored();
            QVERIFY(after);
            QCOMPARE(TeamInboxWindowCache::manifestText(*after), TeamInboxWindowCache::manifestText(expected.manifest));
            f.clock.advance(seconds(30));
            if (round == 3) {
                TeamInboxWindowManifest::Changes reordered;
                QList<TeamInboxWindowSliceManifest> slices = after->slices();
                std::reverse(slices.begin(), slices.end());
                reordered.slices = slices;
                // The reversed slices go in behind the back of the cache. The next batch must
                // notice that the stored text is no longer the one it wrote and edit this one.
                f.put(TeamInboxWindowCache::kMetaNamespace, q.manifestKey(), TeamInboxWindowCache::manifestText(after->copyWith(reordered)));
                // Skips the marking step for this round, which would otherwise write the manifest
                // again and could hide the reversed order from the next batch.
                continue;
            }
            if (round % 2 == 1) {
                // A slice of the window marked loaded, as a finished segment does.
                TeamInboxWindowCache::ManifestStateChanges changes;
                changes.lastUpdatedAt = TeamInboxHeldTime::utc(f.clock.now());
                // Round 1 marks the range from 1 to 3 hours after the start, and round 5 the one
                // from 5 to 7. Round 3 is odd too, but has already gone on to the next round.
                changes.sliceRange = TeamInboxHeldRange{TeamInboxHeldTime::utc(start.plusMicros(qint64(round) * 3'600'000'000LL)),
                                                        TeamInboxHeldTime::utc(start.plusMicros(qint64(round + 2) * 3'600'000'000LL))};
                changes.sliceLoaded = true;
                changes.sliceComplete = true;
                await(f.cache->updateManifestState(q, TeamInboxHeldTime::utc(q.anchor()), changes));
            }
        }
    }

    // The search entries built from the payloads a batch write hands back are the bytes the
    // search builds on its own, rows the write changed (a kept badge) and repeated ones included.
    void searchEntriesFromTheWrittenPayloadsMatchFreshOnes() {
        teamcachetest::PinnedTimeZone pinned("Africa/Douala");
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"last_24h"_s);
        const InboxConversationLocal held = wincachetest::with(wincachetest::row(u"b"_s, "2026-12-16T08:00:00Z"), [](auto &r) {
            r.isUnassigned = false;
            r.assignedToMemberId = u"m1"_s;
            r.assignedBadgeText = u"AB"_s;
        });
        // This row has to be stored first. Without a cached badge the second batch would have
        // nothing to keep for b, and the case of a row changed by the write would not occur.
        await(f.cache->persistBatch(q, {held}));
        const InboxConversationLocal a = wincachetest::row(u"a"_s, "2026-12-16T10:00:00Z", 2);
        const InboxConversationLocal b = wincachetest::with(held, [](auto &r) {
            r.assignedBadgeText.reset(); // the cache keeps the badge it had: a rebuilt row
            r.lastTime = wincachetest::at("2026-12-16T11:00:00Z");
            r.updateTime = r.lastTime;
        });
        const QList<InboxConversationLocal> rows{a, b, wincachetest::row(u"c"_s, "2026-12-16T09:00:00Z"), a};
        TeamInboxCacheWriteResult written = await(f.cache->persistBatch(q, rows));
        QVERIFY(written.changed);
        // Four rows go in and a appears twice, so three payloads come back. The count is taken
        // here because the payloads are moved away below.
        QCOMPARE(int(written.payloads.size()), 3);
        MemoryCacheStore reused{f.clock};
        MemoryCacheStore fresh{f.clock};
        TeamInboxLocalSearch fromPayloads(reused);
        TeamInboxLocalSearch alone(fresh);
        // Both searches get the same list of rows, in which b has no badge and a is repeated. One
        // also gets the payloads of the write and must reach the same entry by the shorter way.
        await(fromPayloads.index(q, rows, std::move(written.payloads)));
        await(alone.index(q, rows));
        const CacheKey key(QString::fromLatin1(TeamInboxLocalSearch::nameSpace), q.searchKey());
        const auto one = await(reused.read(key));
        const auto two = await(fresh.read(key));
        QVERIFY(one && two);
        QCOMPARE(one->payload, two->payload);
        // Two empty entries would be equal as well, so this makes sure that something was indexed.
        QVERIFY(one->payload.contains(u"Client b"_s));
    }

    // A batch stores each record as the text of the whole record built at once, its search
    // entries as those built alone: over rows with texts that need escaping, a missing time,
    // label objects, a receipt and an assignee, and every record reads back as the row written.
    void storedRecordsAreTheTextsOfWholeRecords() {
        teamcachetest::PinnedTimeZone pinned("Africa/Douala");
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"last_24h"_s);
        QList<InboxConversationLocal> rows;
        rows << wincachetest::row(u"plain"_s, "2026-12-16T10:00:00Z", 1);
        // The time has six fractional digits, so a text that is cut to milliseconds would not read
        // back as the same row.
        rows << wincachetest::with(wincachetest::row(u"escapes"_s, "2026-12-16T10:30:00.123456Z"), [](auto &r) {
            r.displayName = u"« Aïssatou » \"N'Diaye\" \\ 🙂"_s;
            r.lastText = u"ligne 1\nligne 2\t\u0001 </script>"_s;
            r.phone = u"+237 690 12 34 56"_s;
            r.labels = uR"([{"id":"l1","name":"VIP"}])"_s;
            r.labelIds = {u"l1"_s, u"l2"_s};
        });
        rows << wincachetest::with(wincachetest::row(u"no-times"_s, "2026-12-16T09:00:00Z"), [](auto &r) {
            r.firstTime.reset();
            // Half a second has a shorter fraction than the row before, so the same time format is
            // tried with another number of digits.
            r.latestMessageUpdatedAt = wincachetest::at("2026-12-16T09:00:00.5Z");
            r.lastDurationMs = 4200;
        });
        rows << wincachetest::with(wincachetest::row(u"assigned"_s, "2026-12-16T08:00:00Z"), [](auto &r) {
            r.isUnassigned = false;
            r.assignedToMemberId = u"m1"_s;
            r.assignedBadgeText = u"AB"_s;
            r.senderDisplayNumber = u"+237 600"_s;
        });
        rows << wincachetest::with(wincachetest::row(u"lone"_s, "2026-12-16T07:30:00Z"), [](auto &r) {
            r.displayName = u"Awa "_s + QChar(0xD83D); // half of a pair: the UTF-8 of the tree replaces it
            r.lastText = QString(QChar(0xDE00)) + u" fin"_s;
        });
        InboxConversationLocal receipted = wincachetest::row(u"receipt"_s, "2026-12-16T07:00:00Z");
        // The receipt is tied to the identity of the row and is not one of its fields. Comparing
        // fields does not cover it, which is why it has a check of its own in the loop.
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(receipted.identity(),
                                                                InboxDeliveryReceipt{u"m-9"_s, DeliveryStatus::delivered});
        rows << receipted;
        TeamInboxCacheWriteResult written = await(f.cache->persistBatch(q, rows));
        QCOMPARE(int(written.payloads.size()), int(rows.size()));
        // The record holds the time of its write as local text. The clock has not moved since the
        // batch, so this value is the one that the stored records must contain.
        const QString synced = TeamInboxHeldTime::local(f.clock.now()).toIso();
        for (const TeamInboxRowPayload &made : written.payloads) {
            const QString id = made.row.fields().id;
            const QString stored = f.payload(TeamInboxWindowCache::kListNamespace, TeamInboxWindowCache::entityKey(q, id));
            // The expected record is built from the row that the write handed back, not from the
            // one passed in, because a write may change a row before it stores it.
            QCOMPARE(stored, QString::fromUtf8(json::dump(f.cache->serializeEntityRecord(q, made.row, &synced))));
            QCOMPARE(made.text, QString::fromUtf8(json::dump(TeamInboxWindowCache::serializeConversation(made.row))));
            const auto back = await(f.cache->readEntity(q, id));
            QVERIFY(back);
            // The lone halves come back as the UTF-8 of the tree replaced them.
            if (id != u"lone"_s) QVERIFY(back->fields() == made.row.fields());
            QCOMPARE(back->inboxDeliveryReceipt(), made.row.inboxDeliveryReceipt());
        }
        // Comparing receipts in the loop would also pass if both sides had none, so the one row
        // that was given a receipt is checked by name.
        QVERIFY(await(f.cache->readEntity(q, u"receipt"_s))->inboxDeliveryReceipt());
        MemoryCacheStore reused{f.clock};
        MemoryCacheStore fresh{f.clock};
        TeamInboxLocalSearch fromPayloads(reused);
        TeamInboxLocalSearch alone(fresh);
        await(fromPayloads.index(q, rows, std::move(written.payloads)));
        await(alone.index(q, rows));
        const CacheKey key(QString::fromLatin1(TeamInboxLocalSearch::nameSpace), q.searchKey());
        QCOMPARE(await(reused.read(key))->payload, await(fresh.read(key))->payload);
        QVERIFY(await(reused.read(key))->payload.contains(u"Aïssatou"_s));
    }

    // The payload text written straight from a row is the dump of its value tree, over texts of
    // every escape, pairs and lone halves of surrogates, labels, receipts and missing values.
    void payloadTextsAreTheDumpsOfTheirTrees() {
        std::mt19937 random{20261217};
        const QList<QString> pieces = {u"a"_s, u"é"_s, u"\""_s, u"\\"_s, u"/"_s, QString(QChar(0x7F)), u"🙂"_s,
                                       QString(QChar(0xD83D)), QString(QChar(0xDE00)), QString(QChar(0xFFFE)),
                                       QString(QChar(0x2028)), QString(QChar(0)), u" "_s, u"ü"_s};
        const auto text = [&]() {
            QString out;
            const int length = int(random() % 6);
            for (int i = 0; i < length; ++i) {
                const quint32 pick = random() % 48;
                // Picks from 0 to 31 give the control character with that code, two thirds of the
                // draws. The other 16 go to the 14 pieces, and the last two wrap round: 46 gives
                // the first piece again and 47 the second.
                out += pick < 32 ? QString(QChar(char16_t(pick))) : pieces[int(pick - 32) % pieces.size()];
            }
            return out;
        };
        // A text is present in two draws out of three. It may be empty, which has to stay distinct
        // from a missing one.
        const auto maybe = [&]() { return random() % 3 ? std::optional<QString>(text()) : std::nullopt; };
        const auto time = [&]() {
            // Steps of 997 microseconds over 100,000 values reach about 99.7 seconds. The
            // fractions rarely end in zeros, so the microsecond digits get written out.
            return random() % 3 ? std::optional(wincachetest::at("2026-12-16T10:00:00Z").plusMicros(qint64(random() % 100'000) * 997))
                                : std::nullopt;
        };
        int straight = 0;
        for (int round = 0; round < 400; ++round) {
            InboxConversationLocalFields f;
            f.id = u"c"_s + text();
            f.source = u"teamSupport"_s;
            f.channel = text();
            f.conversationKind = text();
            f.displayName = text();
            f.computedDisplayName = maybe();
            f.rawDisplayName = maybe();
            f.phone = maybe();
            f.phoneNorm = maybe();
            f.assignedBadgeText = maybe();
            f.senderDisplayName = maybe();
            // Half of the values are two blanks: present, yet without content. The direct text has
            // to treat this case as the tree does.
            f.senderWabaId = random() % 2 ? std::optional(u"  "_s) : maybe();
            f.blockedReason = maybe();
            f.lastText = text();
            f.lastType = maybe();
            // The values run from -2,000,000,000 to 2,294,967,295, so there are negative ones and
            // some that do not fit in a signed 32-bit number.
            f.lastDurationMs = random() % 2 ? std::optional<qint64>(qint64(random()) - 2'000'000'000LL) : std::nullopt;
            f.unreadCount = qint64(random() % 5) - 1;
            f.labelIds = random() % 2 ? QStringList{text(), text()} : QStringList();
            // The labels field is text that may hold JSON. The choices cover nothing, a list, an
            // object with an escape, a bare number and a text that does not parse, and for each of
            // them both writers must agree.
            const QString labelTexts[] = {QString(), u"[{\"id\":\"l1\",\"n\":1.5}]"_s, u"{\"x\":\"\\u0001é\"}"_s, u"7"_s, u"[broken"_s};
            f.labels = labelTexts[random() % 5];
            f.lastTime = time();
            f.firstTime = time();
            f.updateTime = time();
            f.latestMessageUpdatedAt = time();
            f.blacklistedAt = time();
            f.isBlocked = random() % 2;
            f.isUnassigned = random() % 2;
            InboxConversationLocal row(f);
            // The receipt needs a finished row, since it is attached to the identity of that row
            // and not to the fields from which it is built.
            if (random() % 10 == 0)
                InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(row.identity(), InboxDeliveryReceipt{u"m-1"_s, DeliveryStatus::read});
            const QString tree = QString::fromUtf8(json::dump(TeamInboxWindowCache::serializeConversation(row)));
            const QString written = TeamInboxWindowCache::serializeConversationText(row);
            QVERIFY2(written == tree, qPrintable(tree));
            // Counts the rounds with no replacement character in the tree and no receipt. The
            // closing check wants more than 100 of the 400, so ordinary rows are well represented
            // beside the special ones.
            if (!tree.contains(QChar(0xFFFD)) && !row.inboxDeliveryReceipt()) ++straight;
        }
        QVERIFY(straight > 100);
    }

    // The manifest and registry texts are written straight from the records: byte for byte what
    // the trees' dumps give (so that stores written before read the same, and a write that
    // changes nothing still finds the same text), whatever the ids and times hold.
    void manifestAndRegistryTextsAreTheDumpsOfTheirTrees() {
        teamcachetest::PinnedTimeZone pinned("Europe/Paris");
        std::mt19937 random{20261219};
        const QList<QString> pieces = {u"a"_s, u"é"_s, u"\""_s, u"\\"_s, u"🙂"_s, QString(QChar(0xD83D)),
                                       QString(QChar(0x2028)), QString(QChar(0)), QString(QChar(0x1F)), u"-"_s};
        const auto text = [&]() {
            QString out = u"c"_s;
            const int length = int(random() % 5);
            for (int i = 0; i < length; ++i) out += pieces[int(random() % pieces.size())];
            return out;
        };
        const auto time = [&]() {
            // Paris leaves summer time at 01:00 UTC on this day, and the times run from 00:30 to
            // about 02:30 UTC. Thus 00:30 and 01:30 UTC are both 02:30 on the local clock, and a
            // text without the right offset would mix them up. The odd factor adds a microsecond
            // per second drawn.
            const Instant instant = wincachetest::at("2026-10-25T00:30:00Z").plusMicros(qint64(random() % 7200) * 1'000'001);
            // Times held as UTC and times held as local have different texts for one instant, so
            // both kinds are drawn.
            return random() % 2 ? TeamInboxHeldTime::utc(instant) : TeamInboxHeldTime::local(instant);
        };
        const auto maybe = [&]() { return random() % 3 ? std::optional(time()) : std::nullopt; };
        int straight = 0;
        int stable = 0;
        for (int round = 0; round < 200; ++round) {
            QList<TeamInboxWindowSliceManifest> slices;
            const int sliceCount = int(random() % 4);
            for (int i = 0; i < sliceCount; ++i) {
                TeamInboxWindowSliceManifest slice;
                // One key in six is random text, so the writer has to escape slice keys as well
                // and cannot count on the usual "day:" form.
                slice.key = random() % 6 ? u"day:%1"_s.arg(i) : text();
                slice.rangeStart = time();
                slice.rangeEnd = time();
                slice.loaded = random() % 2;
                slice.complete = random() % 2;
                slice.loadedAt = maybe();
                slice.lastDeltaWatermark = maybe();
                slice.oldestLoadedAt = maybe();
                slice.newestLoadedAt = maybe();
                for (int n = int(random() % 5); n > 0; --n) slice.conversationIds.append(text());
                slices.append(slice);
            }
            TeamInboxWindowManifest::Changes c;
            c.slices = slices;
            // In half of the rounds the ids come from here, with no regard to the slices. Such a
            // manifest need not agree with itself, but its text must still match the tree.
            if (random() % 2) c.conversationIds = QStringList{text(), text()};
            c.deltaWatermark = maybe();
            c.lastHydratedAt = maybe();
            c.loadedFrom = maybe();
            // The index runs from -1 to 2, so a negative one is written too.
            c.exactReplayCursorIndex = int(random() % 4) - 1;
            c.exactReplayRestoredCount = int(random() % 4);
            c.exactReplayComplete = random() % 2;
            c.exactReplayCheckpointAt = time();
            const TeamInboxWindowManifest manifest =
                TeamInboxWindowManifest::empty(wincachetest::query(), wincachetest::at("2026-12-16T12:00:00Z")).copyWith(c);
            const QString tree = QString::fromUtf8(json::dump(manifest.toJson()));
            QVERIFY2(TeamInboxWindowCache::manifestText(manifest) == tree, qPrintable(tree));
            QList<ConversationRegistryEntry> entries;
            for (int n = int(random() % 4); n > 0; --n) entries.append({text(), maybe()});
            Json list = Json::array();
            for (const ConversationRegistryEntry &entry : entries) list.push_back(entry.toJson());
            // The entries go in as drawn, without sorting or removing repeats. This checks the
            // writing alone, apart from the normalising that comes before it in a batch.
            QCOMPARE(TeamInboxWindowCache::registryText(entries), QString::fromUtf8(json::dump(list)));
            if (!tree.contains(QChar(0xFFFD))) ++straight;
            // What this cache remembers of a manifest it wrote is what reading its text gives.
            const std::optional<TeamInboxWindowManifest> read =
                TeamInboxWindowManifest::fromJson(*json::parse(tree.toUtf8()), wincachetest::at("2027-01-01T00:00:00Z"));
            // The stored text read as a document gives what its ordered value gives.
            const json::DocumentResult document = json::readDocument(tree.toUtf8());
            // The time passed for reading lies in 2027, away from the time of the manifest. A
            // value taken from it by one reader and not by the other would make the two results
            // differ.
            QCOMPARE(TeamInboxWindowManifest::fromJson(document.root(), wincachetest::at("2027-01-01T00:00:00Z")), read);
            // The cache may remember a written manifest in place of its text only if reading that
            // text gives the same manifest. The check goes one way: where the answer is no,
            // nothing is asked of the read result.
            if (manifest.readsBackAsItself()) {
                ++stable;
                QCOMPARE(read, std::optional(manifest));
            }
        }
        QVERIFY(straight > 50);
        // Without a floor on this count, a readsBackAsItself that answers no each time would pass
        // the test and the equality would go untested.
        QVERIFY(stable > 20);
    }

    // A manifest read through the cache that wrote it is the one a fresh cache reads from the
    // same store, after every kind of write; a text written by someone else is read again.
    void aWrittenManifestReadsAsAFreshReadGivesIt() {
        teamcachetest::PinnedTimeZone pinned("UTC");
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"today"_s);
        // Builds a second cache with its own loader over the same inner store. It has no memory of
        // earlier writes, so its answer comes from the stored text.
        const auto fresh = [&]() {
            SafeCacheChunkLoader loader(f.clock);
            TeamInboxWindowCache other(std::make_unique<teamcachetest::CacheStoreView>(f.store->inner), loader, f.clock,
                                       [&f] { return f.session; });
            return await(other.readManifest(q));
        };
        const auto same = [&]() { QCOMPARE(await(f.cache->readManifest(q)), fresh()); };
        await(f.cache->persistBatch(q, {wincachetest::row(u"a"_s, "2026-12-16T10:00:00Z"), wincachetest::row(u"b"_s, "2026-12-16T11:00:00Z")}));
        same();
        f.clock.advance(1'000);
        // This batch passes a window range and the one before did not, so both ways of writing a
        // manifest are followed by a read.
        await(f.cache->persistBatch(q, {wincachetest::row(u"c"_s, "2026-12-16T09:00:00Z")}, TeamInboxHeldRange::utc(q.range())));
        same();
        TeamInboxWindowCache::ManifestStateChanges mark;
        mark.sliceRange = TeamInboxHeldRange::utc(q.range());
        mark.sliceLoaded = true;
        mark.sliceComplete = true;
        await(f.cache->updateManifestState(q, TeamInboxHeldTime::utc(q.anchor()), mark));
        same();
        await(f.cache->removeConversation(q, u"a"_s));
        same();
        // Two caches that both still listed the removed row would agree with each other, so its
        // absence is checked on its own.
        QVERIFY(!await(f.cache->readManifest(q))->conversationIds().contains(u"a"_s));
        // Another writer's text under the same key.
        TeamInboxWindowManifest::Changes other;
        other.conversationIds = QStringList{u"z"_s};
        other.slices = QList<TeamInboxWindowSliceManifest>();
        // Starts from the current manifest and changes just the ids and slices, so the foreign
        // text is valid for this query and cannot be turned away for its key or actor.
        const TeamInboxWindowManifest theirs = await(f.cache->readManifest(q))->copyWith(other);
        f.put(TeamInboxWindowCache::kMetaNamespace, q.manifestKey(), TeamInboxWindowCache::manifestText(theirs));
        same();
        // The cache must compare the stored text with the one it remembers. Trusting its memory
        // would still return the ids from its own last write.
        QCOMPARE(await(f.cache->readManifest(q))->conversationIds(), QStringList{u"z"_s});
    }

    // Walking a batch oldest first leaves every slice newest first; the watermark only rises.
    void persistBatchOrder() {
        teamcachetest::PinnedTimeZone pinned("UTC");
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"today"_s);
        // The rows are passed neither newest nor oldest first, so the expected order b, a, c has
        // to come from the sorting inside the batch.
        const auto result = await(f.cache->persistBatch(q, {wincachetest::row(u"a"_s, "2026-12-16T10:00:00Z"),
                                                            wincachetest::row(u"b"_s, "2026-12-16T11:00:00Z"),
                                                            wincachetest::row(u"c"_s, "2026-12-16T09:00:00Z")}));
        QVERIFY(result.changed);
        QCOMPARE(result.manifest.conversationIds(), (QStringList{u"b"_s, u"a"_s, u"c"_s}));
        QCOMPARE(result.manifest.slices().size(), 1);
        QCOMPARE(result.manifest.slices().first().conversationIds, (QStringList{u"b"_s, u"a"_s, u"c"_s}));
        QCOMPARE(result.manifest.deltaWatermark()->instant, wincachetest::at("2026-12-16T11:00:00Z"));
        // The manifest returned to the caller equals the one read afterwards, so a caller can go
        // on with the result without another read.
        QCOMPARE(await(f.cache->readManifest(q)), result.manifest);

        // An old row that arrives in a later batch does not lower the watermark: it stays at 11:00
        // although d is from 08:00.
        const auto old = await(f.cache->persistBatch(q, {wincachetest::row(u"d"_s, "2026-12-16T08:00:00Z")}));
        QCOMPARE(old.manifest.deltaWatermark()->instant, wincachetest::at("2026-12-16T11:00:00Z"));
        QCOMPARE(old.manifest.conversationIds().first(), u"d"_s); // a row goes to the front of its slice

        // The same rows again move nothing: no change, nothing written.
        const int writes = f.store->writes;
        const auto again = await(f.cache->persistBatch(q, {wincachetest::row(u"d"_s, "2026-12-16T08:00:00Z")}));
        // The row d is already at the front of its slice with the same content. The manifest, its
        // record and the registries therefore stay as they are, and the write count does not move.
        QVERIFY(!again.changed);
        QCOMPARE(f.store->writes, writes);

        const auto empty = await(f.cache->persistBatch(wincachetest::query(u"last_48h"_s), {}));
        // An empty batch reports no change, yet it creates the manifest of the query and lists its
        // key. "Not changed" therefore does not mean that nothing was stored.
        QVERIFY(!empty.changed);
        QVERIFY(await(f.cache->listManifestKeys(wincachetest::kActor)).contains(wincachetest::query(u"last_48h"_s).manifestKey()));

        // A row that left the query leaves every slice.
        const TeamInboxQueryState assigned = wincachetest::query(u"today"_s, u"unassigned"_s);
        await(f.cache->persistBatch(assigned, {wincachetest::row(u"a"_s, "2026-12-16T10:00:00Z")}));
        // The row comes back five minutes later with an assignee. It no longer matches the
        // "unassigned" query, so the upsert takes its id out instead of moving it to the front.
        const auto gone = await(f.cache->persistBatch(assigned, {wincachetest::with(wincachetest::row(u"a"_s, "2026-12-16T10:05:00Z"), [](auto &r) {
            r.isUnassigned = false;
            r.assignedToMemberId = u"m1"_s;
        })}));
        QVERIFY(gone.manifest.conversationIds().isEmpty());
    }

    void removeAndUpdateState() {
        teamcachetest::PinnedTimeZone pinned("UTC");
        wincachetest::Fixture f;
        const TeamInboxQueryState q = wincachetest::query(u"today"_s);
        await(f.cache->persistBatch(q, {wincachetest::row(u"a"_s, "2026-12-16T10:00:00Z"), wincachetest::row(u"b"_s, "2026-12-16T11:00:00Z")}));
        const int writes = f.store->writes;
        // Removing an id that the manifest does not hold is no change and costs no write.
        QVERIFY(!await(f.cache->removeConversation(q, u"zz"_s)).changed);
        QCOMPARE(f.store->writes, writes);
        const auto removed = await(f.cache->removeConversation(q, u"a"_s));
        QVERIFY(removed.changed);
        QCOMPARE(removed.manifest.conversationIds(), QStringList{u"b"_s});

        const TeamInboxWindowManifest stored = *await(f.cache->readManifest(q));
        TeamInboxWindowCache::ManifestStateChanges same;
        same.deltaWatermark = TeamInboxHeldTime::utc(wincachetest::at("2026-12-16T01:00:00Z")); // older: kept
        // Time moves on before the update. If the call touched lastUpdatedAt without a real
        // change, the result would no longer equal the stored manifest.
        f.clock.advance(60'000'000);
        const auto unchanged = await(f.cache->updateManifestState(q, stored.anchor(), same));
        QCOMPARE(unchanged, stored);

        TeamInboxWindowCache::ManifestStateChanges mark;
        // The range covers the 24 hours up to noon, while the slice of "today" begins at midnight.
        // The slice is still found and marked, so the two need not have the same bounds.
        mark.sliceRange = TeamInboxHeldRange::utc(q.range());
        mark.sliceLoaded = true;
        mark.sliceComplete = true;
        const auto marked = await(f.cache->updateManifestState(q, stored.anchor(), mark));
        QVERIFY(marked.slices().first().loaded && marked.slices().first().complete);
        QCOMPARE(marked.lastUpdatedAt().instant, f.clock.now());
        // The marking passed no watermark, and an unset one means "leave as it is", not "clear".
        QCOMPARE(marked.deltaWatermark(), stored.deltaWatermark());
    }

    // A candidate is the range of a stored manifest, and the second range is the one wanted now.
    // The rows come in pairs around a limit where there is one, so a shifted rule fails on one
    // side of it.
    void picker_data() {
        QTest::addColumn<QString>("candidatePreset");
        QTest::addColumn<QString>("cStart");
        QTest::addColumn<QString>("cEnd");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("compatible");
        // The range of a rolling preset moves with the clock. The two windows are a minute apart
        // and share nearly two hours, so the stored one can still serve.
        QTest::newRow("last_2h a minute earlier") << u"last_2h"_s << u"2026-12-16T09:59:00Z"_s << u"2026-12-16T11:59:00Z"_s
                                                  << u"last_2h"_s << u"2026-12-16T10:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << true;
        QTest::newRow("last_2h three hours earlier") << u"last_2h"_s << u"2026-12-16T07:00:00Z"_s << u"2026-12-16T09:00:00Z"_s
                                                     << u"last_2h"_s << u"2026-12-16T10:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << false;
        // The starts and ends are 59 minutes apart, so the two windows share one minute. At 61
        // minutes, in the next row, they no longer meet and the manifest is refused.
        QTest::newRow("last_60m 59 min apart") << u"last_60m"_s << u"2026-12-16T10:01:00Z"_s << u"2026-12-16T11:01:00Z"_s
                                               << u"last_60m"_s << u"2026-12-16T11:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << true;
        QTest::newRow("last_60m 61 min apart") << u"last_60m"_s << u"2026-12-16T09:59:00Z"_s << u"2026-12-16T10:59:00Z"_s
                                               << u"last_60m"_s << u"2026-12-16T11:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << false;
        // Both begin at the same midnight and differ in how far the day had gone, six hours in
        // this case. The same day is what counts, as the row about the day before shows.
        QTest::newRow("today at 09:00 and 15:00") << u"today"_s << u"2026-12-16T00:00:00Z"_s << u"2026-12-16T09:00:00Z"_s
                                                  << u"today"_s << u"2026-12-16T00:00:00Z"_s << u"2026-12-16T15:00:00Z"_s << true;
        QTest::newRow("today of the day before") << u"today"_s << u"2026-12-15T00:00:00Z"_s << u"2026-12-15T09:00:00Z"_s
                                                 << u"today"_s << u"2026-12-16T00:00:00Z"_s << u"2026-12-16T15:00:00Z"_s << false;
        // Equal ranges are refused because this check looks for a substitute. A manifest with the
        // very same range is the exact one, which its own key already leads to.
        QTest::newRow("same range is the exact manifest") << u"yesterday"_s << u"2026-12-15T00:00:00Z"_s << u"2026-12-16T00:00:00Z"_s
                                                          << u"yesterday"_s << u"2026-12-15T00:00:00Z"_s << u"2026-12-16T00:00:00Z"_s << false;
        // Another preset may serve when its range contains the wanted one: seven days up to noon
        // include today up to noon. The next row swaps the two and is refused, as a day cannot
        // fill a week.
        QTest::newRow("last_7d serves today") << u"last_7d"_s << u"2026-12-09T12:00:00Z"_s << u"2026-12-16T12:00:00Z"_s
                                              << u"today"_s << u"2026-12-16T00:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << true;
        QTest::newRow("today never serves last_7d") << u"today"_s << u"2026-12-16T00:00:00Z"_s << u"2026-12-16T12:00:00Z"_s
                                                    << u"last_7d"_s << u"2026-12-09T12:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << false;
        // The start is the same and the ends are two hours apart, which "today" would allow. For
        // "this_week" it is refused, so the allowance depends on the preset.
        QTest::newRow("two this_week ranges") << u"this_week"_s << u"2026-12-14T00:00:00Z"_s << u"2026-12-16T10:00:00Z"_s
                                              << u"this_week"_s << u"2026-12-14T00:00:00Z"_s << u"2026-12-16T12:00:00Z"_s << false;
    }
    void picker() {
        QFETCH(QString, candidatePreset);
        QFETCH(QString, cStart);
        QFETCH(QString, cEnd);
        QFETCH(QString, preset);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, compatible);
        const auto make = [](const QString &p, const QString &s, const QString &e) {
            TeamInboxQueryState::Fields qf;
            qf.actorKey = wincachetest::kActor;
            qf.datePreset = p;
            qf.status = u"all"_s;
            qf.visibilityMode = u"active"_s;
            // The anchor is the end of the range, so a stored query looks as it would have at the
            // moment it was made.
            qf.anchor = *Instant::parseIso8601(e);
            qf.range = KavelinResolvedRange{*Instant::parseIso8601(s), *Instant::parseIso8601(e)};
            return TeamInboxQueryState(qf);
        };
        const TeamInboxQueryState candidate = make(candidatePreset, cStart, cEnd);
        const TeamInboxQueryState wanted = make(preset, start, end);
        const auto manifest = TeamInboxWindowManifest::empty(candidate, wincachetest::at("2026-12-16T12:00:00Z"));
        QCOMPARE(TeamInboxCacheManifestPicker::isCompatible(manifest, wanted.range(), wanted), compatible);
    }

    void pickerFiltersAndOrder() {
        const TeamInboxQueryState wanted = wincachetest::query(u"today"_s);
        TeamInboxQueryState::Fields other;
        other.actorKey = wincachetest::kActor;
        other.datePreset = u"last_7d"_s;
        other.status = u"all"_s;
        other.labelsHash = u"abcdefabcdef"_s;
        other.anchor = wincachetest::at("2026-12-16T12:00:00Z");
        other.range = KavelinResolvedRange{wincachetest::at("2026-12-09T12:00:00Z"), wincachetest::at("2026-12-16T12:00:00Z")};
        // The wider range would do, but the label hash differs from that of the wanted query. Its
        // rows were filtered by other labels and would leave some out.
        QVERIFY(!TeamInboxCacheManifestPicker::isCompatible(TeamInboxWindowManifest::empty(TeamInboxQueryState(other), other.anchor),
                                                            wanted.range(), wanted));
        // With "none" the candidate has the same label state as the wanted query, which sets no
        // labels. It can now be used for the comparison of two candidates below.
        other.labelsHash = u"none"_s;
        const TeamInboxQueryState wide(other);
        TeamInboxWindowManifest::Changes forty, twelve;
        // The 40 places are filled first and then given distinct ids, so that the manifest does
        // not hold one id forty times.
        forty.conversationIds = QStringList(40, u"x"_s);
        for (int i = 0; i < 40; ++i) (*forty.conversationIds)[i] = u"c%1"_s.arg(i);
        twelve.conversationIds = forty.conversationIds->first(12);
        // The shorter manifest is an hour newer. Both cover the same range, so this sets the
        // number of conversations against the time of the last update.
        twelve.lastUpdatedAt = TeamInboxHeldTime::utc(wincachetest::at("2026-12-16T13:00:00Z"));
        const auto a = TeamInboxWindowManifest::empty(wide, other.anchor).copyWith(forty);
        const auto b = TeamInboxWindowManifest::empty(wide, other.anchor).copyWith(twelve);
        // A negative result puts the first candidate ahead: 40 conversations beat 12, although the
        // other one is newer. The reversed call must give the opposite sign, or a sort by this
        // comparison would not be well defined.
        QVERIFY(TeamInboxCacheManifestPicker::compareCandidates(a, b, wanted.range()) < 0);
        QVERIFY(TeamInboxCacheManifestPicker::compareCandidates(b, a, wanted.range()) > 0);
    }
};

KAVELIN_TEST(WindowCacheTest)

#include "window_cache_test.moc"
