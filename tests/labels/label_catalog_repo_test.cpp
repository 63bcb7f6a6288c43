#include "support/test_registry.h"
#include "labels_fixture.h"

#include "labels/conversation_labels_repo.h"
#include "labels/label_catalog_cache.h"
#include "runtime/clock/clock.h"
#include "app_services/session_user_source.h"

#include <QTest>

using namespace kavelin::message;
using namespace labels_fixture;

namespace labelrepotest {

// Keeps the snapshot's own order, so that comparing the result with a literal list checks the
// sorting as well as the content.
QStringList labelIds(const LabelCatalogSnapshot &snapshot) {
    QStringList ids;
    for (const ConversationLabel &label : snapshot.labels) ids.append(label.id);
    return ids;
}

QStringList groupIds(const LabelCatalogSnapshot &snapshot) {
    QStringList ids;
    for (const ConversationLabelGroup &group : snapshot.groups) ids.append(group.id);
    return ids;
}

// Wraps the record as JSON text, the form the store keeps. The entry version is separate from the
// revision inside the record: the cases below vary one while the other stays valid.
kavelin::cache::CacheEntry catalogEntry(const Json &record, int version = 6) {
    kavelin::cache::CacheEntry entry;
    entry.payload = QString::fromUtf8(json::dump(record));
    entry.version = version;
    return entry;
}

// The flat label list stays empty on purpose: the labels travel nested in their groups, and a
// restored snapshot has to get its labels from there.
Json catalogRecord(const QString &scope, const QString &fetchedAt, Json groups, qint64 revision = 1) {
    return Json{{"normalized_channel", scope}, {"fetched_at", fetchedAt}, {"revision", revision},
                {"groups", std::move(groups)}, {"labels", Json::array()}};
}

// One group holding one label, in an array because that is the shape of a record's groups field;
// callers that need the bare group take front().
Json oneGroup() {
    return Json::array({Json{{"id", "gc"}, {"name", "En cache"}, {"channel", "members"}, {"sort_order", 3},
                             {"labels", Json::array({Json{{"id", "lc"}, {"name", "Rangée"}, {"sort_order", 1}}})}}});
}

// Awaits the shared completion inside a coroutine, which gives the caller a Task to hand to
// await().
Task<LabelCatalogSnapshot> settled(SharedCompletion<LabelCatalogSnapshot> refresh) { co_return co_await refresh; }

} // namespace labelrepotest

// The catalog cache records and the repository against the stand-in: memory, then the cache
// store, then the backend; staleness on the fake clock; the realtime channel; counts and save.
class LabelCatalogRepoTest final : public QObject {
    Q_OBJECT

private slots:
    void cacheRecordsReadOnlyWhatTheyCanTrust_data() {
        using namespace labelrepotest;
        QTest::addColumn<Json>("record");
        QTest::addColumn<int>("version");
        // -1 keeps a rejected record apart from an accepted one without groups, which would count
        // 0.
        QTest::addColumn<int>("groups"); // -1: no record
        const QString at = QStringLiteral("2026-12-16T10:00:00.000");
        QTest::newRow("good") << catalogRecord("members", at, oneGroup()) << 6 << 1;
        QTest::newRow("entry version 5") << catalogRecord("members", at, oneGroup()) << 5 << -1;
        // The entry version is the accepted 6 here, so only the revision inside the payload can
        // cause the rejection.
        QTest::newRow("record revision 2") << catalogRecord("members", at, oneGroup(), 2) << 6 << -1;
        QTest::newRow("bad date") << catalogRecord("members", "hier", oneGroup()) << 6 << -1;
        QTest::newRow("blank scope") << catalogRecord("  ", at, oneGroup()) << 6 << -1;
        // Three entries: a full group, a plain text and an object with only an id. The text is
        // dropped without rejecting the record and the bare object still counts as a group, hence
        // 2.
        Json mixed = oneGroup();
        mixed.push_back("pas un groupe");
        mixed.push_back(Json{{"id", "g2"}});
        QTest::newRow("text entry skipped") << catalogRecord("members", at, mixed) << 6 << 2;
        // Valid JSON of the wrong shape: the payload parses, but an array cannot be a record, so
        // the read gives nothing.
        QTest::newRow("not an object") << Json::array({1, 2}) << 6 << -1;
    }

    void cacheRecordsReadOnlyWhatTheyCanTrust() {
        using namespace labelrepotest;
        QFETCH(Json, record);
        QFETCH(int, version);
        QFETCH(int, groups);
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        auto store = kavelin::cache::createCacheStore(clock);
        ConversationLabelsCatalogCache cache(*store);
        // Written straight to the store rather than through writeCatalog(), because the rows need
        // payloads and versions that a normal write would not produce. The key is the same for
        // each row, even where the scope inside the record is blank.
        await(store->write(ConversationLabelsCatalogCache::catalogKey(QStringLiteral("members")), catalogEntry(record, version)));
        const auto read = await(cache.readCatalog(QStringLiteral("members")));
        QCOMPARE(read ? int(read->groups.size()) : -1, groups);
    }

    void cacheRecordsRoundTripAndKeys() {
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        auto store = kavelin::cache::createCacheStore(clock);
        ConversationLabelsCatalogCache cache(*store);
        // The full key text is pinned: entries already on disk are found by it, so changing any
        // part of it makes them unreachable.
        QCOMPARE(ConversationLabelsCatalogCache::catalogKey(QStringLiteral("visitors")).key(),
                 QStringLiteral("shared:conversation_labels_catalog|rev:1|scope:visitors"));
        QCOMPARE(ConversationLabelsCatalogCache::countsKey(QStringLiteral("visitors")).nameSpace(), QStringLiteral("team_inbox_meta"));
        const ConversationLabelGroup group = ConversationLabelGroup::fromMap(labelrepotest::oneGroup().front());
        ConversationLabelsCatalogCacheRecord record;
        record.normalizedChannel = QStringLiteral("members");
        record.fetchedAt = clock.now();
        // The record holds groups as JSON maps, not as typed groups, so the comparison further
        // down goes back through fromMap().
        record.groups = {group.toMap()};
        await(cache.writeCatalog(record));
        const auto read = await(cache.readCatalog(QStringLiteral("members")));
        QVERIFY(read);
        // Compared in milliseconds, the precision of the dates written in the records above.
        QCOMPARE(read->fetchedAt.millis(), clock.now().millis());
        QCOMPARE(ConversationLabelGroup::fromMap(read->groups.front()), group);
        // Only "members" was written; a read of another scope must miss instead of returning that
        // record.
        QVERIFY(!await(cache.readCatalog(QStringLiteral("visitors"))));
    }

    // Walks through the three sources in turn. The read counters are the evidence: they rise to 1
    // on the backend read and must stay there when memory or the cache store answers.
    void catalogComesFromMemoryThenCacheThenBackend() {
        using namespace labelrepotest;
        Backend backend;
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        // Peeking only looks at memory, so before the first read it finds nothing and the next
        // call has to go further.
        QVERIFY(!repo.peekCatalogSnapshot(QStringLiteral("whatsapp")));

        // Backend: the visitors' catalog (the eight channel values, members' included) of the
        // caller's workspace, groups and labels highest first; a label without a group, or of a
        // missing group, Messenger's and the other workspace's rows are left out.
        const LabelCatalogSnapshot first = await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("whatsapp")));
        QCOMPARE(groupIds(first), (QStringList{"gv2", "gv1", "gm1", "gempty"}));
        QCOMPARE(labelIds(first), (QStringList{"l3", "l2", "l1", "l4"}));
        // A group without labels is kept in the catalog, not filtered out.
        QVERIFY(first.groups[3].labels.isEmpty());
        QCOMPARE(backend.reads("label_groups"), 1);
        QCOMPARE(backend.reads("labels"), 1);

        // Memory: the same scope under another spelling, no request.
        const LabelCatalogSnapshot again = await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral(" Visitors ")));
        QCOMPARE(again, first);
        QCOMPARE(backend.reads("label_groups"), 1);
        // "webvisitor" resolves to the visitors scope, so the lookup finds the labels loaded under
        // "whatsapp".
        QCOMPARE(repo.cachedLabelLookup(QStringLiteral("webvisitor")).value(QStringLiteral("l2")).name, QStringLiteral("Étiquette l2"));

        // Cache store: a record written earlier (here, by hand for "members") is restored without
        // the backend, and ages from its own fetch time.
        ConversationLabelsCatalogCacheRecord record;
        record.normalizedChannel = QStringLiteral("members");
        // Fetched 100 s ago in fake time, which is within the 600 s limit, so the restored record
        // needs no refresh yet.
        record.fetchedAt = backend.clock.now().plusMicros(-100'000'000);
        record.groups = {oneGroup().front()};
        await(ConversationLabelsCatalogCache(repo.cacheStore()).writeCatalog(record));
        // "support" resolves to the members scope and so hits the record written under "members".
        const LabelCatalogSnapshot restored = await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("support")));
        QCOMPARE(labelIds(restored), QStringList{"lc"});
        // Still the single read made for the visitors: the restored scope added none.
        QCOMPARE(backend.reads("label_groups"), 1);
        // Had the age been counted from the restore, it would be 501 s and still fresh. Only the
        // recorded fetch time gives 100 + 501 = 601 s, past the limit.
        backend.clock.advance(501'000'000); // 601 s after the recorded fetch
        QVERIFY(repo.isCatalogStale(QStringLiteral("members")));
    }

    // Covers both sides of the age limit and what a caller receives on each: no refresh while
    // fresh, the old snapshot plus a pending refresh once stale.
    void staleAfterSixHundredSecondsAndOneRefreshPerScope() {
        using namespace labelrepotest;
        Backend backend;
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        // Two pickers at once on "whatsapp" and "visitors": one refresh of the scope.
        auto a = repo.snapshotCatalogWithRefresh(QStringLiteral("whatsapp"));
        // Called before the first task is awaited, so that it can meet the refresh still in
        // flight; awaiting in between would only test the memory hit.
        auto b = repo.snapshotCatalogWithRefresh(QStringLiteral("visitors"));
        const LabelCatalogEnvelope first = await(std::move(a));
        const LabelCatalogEnvelope second = await(std::move(b));
        QCOMPARE(first.snapshot, second.snapshot);
        // With nothing in memory or in the cache, the callers waited for the backend, so their
        // snapshot is already current and no refresh is left to hand over.
        QVERIFY(!first.refresh && !second.refresh);
        QCOMPARE(backend.reads("label_groups"), 1);

        // Exactly 600 s is still fresh; the limit has to be exceeded, which the extra second below
        // does.
        backend.clock.advance(600'000'000);
        QVERIFY(!repo.isCatalogStale(QStringLiteral("visitors")));
        QVERIFY(!await(repo.snapshotCatalogWithRefresh(QStringLiteral("visitors"))).refresh);
        backend.clock.advance(1'000'000);
        QVERIFY(repo.isCatalogStale(QStringLiteral("visitors")));
        // Stale: the snapshot at hand at once, and the refresh with the backend's new label.
        backend.server->insertRow(QStringLiteral("labels"), labelRow("l9", "gv2", "visitors", 99), QStringLiteral("chat"));
        const LabelCatalogEnvelope stale = await(repo.snapshotCatalogWithRefresh(QStringLiteral("visitors")));
        // The new label l9 is missing here on purpose: the caller gets what was in memory without
        // waiting for the backend.
        QCOMPARE(labelIds(stale.snapshot), (QStringList{"l3", "l2", "l1", "l4"}));
        QVERIFY(stale.refresh);
        // The refresh is optional, so it is dereferenced only after the check above.
        const LabelCatalogSnapshot fresh = await(settled(*stale.refresh));
        // Sort order 99 in gv2, the first group, puts l9 at the head of the flat list.
        QCOMPARE(labelIds(fresh).front(), QStringLiteral("l9"));
        // Completing the refresh also renews the fetch time, so the scope counts as fresh again.
        QVERIFY(!repo.isCatalogStale(QStringLiteral("visitors")));
    }

    // The members scope asks for its own three channel values first and widens to all eight only
    // when that finds nothing. The visitors scope asks for the eight at once, so an empty answer
    // is final.
    void membersFallBackToTheEightValuesVisitorsDoNot() {
        using namespace labelrepotest;
        Backend backend;
        // Removing the groups of channel "members" leaves the narrow query empty, which is what
        // triggers the second one.
        backend.server->deleteRows(QStringLiteral("label_groups"),
                                   [](const Json &row) { return json::string(row["channel"]) == QLatin1String("members"); },
                                   QStringLiteral("chat"));
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        const QList<ConversationLabelGroup> members = await(repo.fetchLabelGroups(QStringLiteral("member")));
        // One read with the narrow values, one with the wide ones.
        QCOMPARE(backend.reads("label_groups"), 2);
        // "whatsapp" belongs to the eight values but not to the members' three, so finding it in
        // the last query shows that this was the wide one.
        QVERIFY(backend.server->requestsTo(QStringLiteral("/rest/v1/label_groups")).last().query.toString().contains(QStringLiteral("whatsapp")));
        QCOMPARE(members.size(), 3); // the visitors' groups found through the fallback
        // Resets the counters, so that the count below covers the visitors' request alone.
        backend.server->clearRequests();
        backend.server->deleteRows(QStringLiteral("label_groups"), [](const Json &) { return true; }, QStringLiteral("chat"));
        QVERIFY(await(repo.fetchLabelGroups(QStringLiteral("visitors"))).isEmpty());
        QCOMPARE(backend.reads("label_groups"), 1);
    }

    void realtimeChangesStampScopesAndRefetchTheHotOnes() {
        using namespace labelrepotest;
        Backend backend;
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        // This first read does two things the rest relies on: it puts the scope in memory and it
        // opens the realtime channel.
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("visitors")));
        QVERIFY(repo.hasRealtimeChannel());
        const QString topic = QString::fromLatin1(ConversationLabelsRepo::kRealtimeChannel);
        // The join completes later than the read. A row inserted before the hub has the member
        // would reach nobody, and the wait below would run out.
        QVERIFY(spinUntil([&]() { return backend.hub->memberCount(topic) == 1; }));

        // A new row of the hot scope: stamped stale, fetched again, the new label in memory.
        backend.server->insertRow(QStringLiteral("labels"), labelRow("l8", "gv1", "whatsapp", 50), QStringLiteral("chat"));
        QVERIFY(spinUntil([&]() { return repo.cachedLabelLookup(QStringLiteral("visitors")).contains(QStringLiteral("l8")); }));
        // One read for the first load and one for the refetch: a single change causes a single
        // refetch.
        QCOMPARE(backend.reads("label_groups"), 2);

        // A change in a scope never read: nothing fetched.
        const int before = backend.reads("label_groups");
        // Called directly rather than through a server change, so the effect can be checked at
        // once. "messenger" is a scope of its own and was not loaded in this case.
        repo.handleRealtimeInvalidation(QStringLiteral("messenger"), QStringLiteral("labels"));
        QVERIFY(!repo.peekCatalogSnapshot(QStringLiteral("messenger")));
        QCOMPARE(backend.reads("label_groups"), before);

        // A delete: the channel comes from the old row (whole old rows on the labels table).
        backend.server->deleteRows(QStringLiteral("labels"), [](const Json &row) { return json::string(row["id"]) == QLatin1String("l8"); },
                                   QStringLiteral("chat"));
        // The label leaves memory only once a refetch has replaced the catalog, so this wait also
        // covers the end of that refetch.
        QVERIFY(spinUntil([&]() { return !repo.cachedLabelLookup(QStringLiteral("visitors")).contains(QStringLiteral("l8")); }));

        // A row with no channel stamps every scope in memory, and refetches the hot ones.
        QVERIFY(!repo.isCatalogStale(QStringLiteral("visitors")));
        // Taken after the refetches above have finished, so that the difference below belongs to
        // the unknown channel alone.
        const int beforeUnknown = backend.reads("label_groups");
        repo.handleRealtimeInvalidation(std::nullopt, QStringLiteral("label_groups"));
        // The stamp is set during the call itself, before the refetch has had a chance to answer;
        // the next wait is for that answer to clear it.
        QVERIFY(repo.isCatalogStale(QStringLiteral("visitors")));
        QVERIFY(spinUntil([&]() { return !repo.isCatalogStale(QStringLiteral("visitors")); }));
        // Exactly one more read, since visitors is the only scope this case has loaded.
        QCOMPARE(backend.reads("label_groups"), beforeUnknown + 1);
    }

    void anErringChannelIsRemovedAndRebuiltAtTheNextRefresh() {
        Backend backend;
        // Holding the joins keeps the channel in its setup state, which is needed both for the
        // repeated call and for the timeout.
        backend.hub->setJoinsHeld(true);
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        repo.ensureRealtimeInvalidation();
        QVERIFY(repo.hasRealtimeChannel());
        repo.ensureRealtimeInvalidation(); // while it is being set up nothing new is made
        QCOMPARE(backend.client->realtime().channels().size(), 1);
        // The join times out: the channel is given up and removed from the client.
        QVERIFY(spinUntil([&]() {
            // Each poll moves the fake clock by one second, so the join timeout is reached without
            // waiting for it in real time.
            backend.clock.advance(1'000'000);
            return !repo.hasRealtimeChannel();
        }));
        // Polled separately, because the repository can drop its channel before the client has
        // finished removing it.
        QVERIFY(spinUntil([&]() { return backend.client->realtime().channels().isEmpty(); }));
        backend.hub->setJoinsHeld(false);
        // The joins are free again, and an ordinary catalog read is enough to bring the channel
        // back; no explicit setup call is made.
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("members")));
        QVERIFY(repo.hasRealtimeChannel());
        QVERIFY(spinUntil([&]() {
            return backend.hub->memberCount(QString::fromLatin1(ConversationLabelsRepo::kRealtimeChannel)) == 1;
        }));
    }

    // The server returns at most 1,000 rows per request, so counts are right only if the reader
    // goes on page by page to the end.
    void countsReadEveryRowPastTheRowCap() {
        Backend backend;
        // 1,500 conversations with label l1, 700 of them with l3 too.
        Json links = Json::array();
        for (int i = 0; i < 1500; ++i) {
            // Padded to four digits, from conv-0000 to conv-1499, so text order and numeric order
            // agree.
            const QString id = QStringLiteral("conv-%1").arg(i, 4, 10, QLatin1Char('0'));
            links.push_back(Json{{"conversation_id", id}, {"label_id", "l1"}, {"workspace_id", kWorkspace}});
            // Even numbers below 1400 run from 0 to 1398, which makes 700 rows. Together with the
            // 1,500 for l1, the workspace has 2,200.
            if (i % 2 == 0 && i < 1400) links.push_back(Json{{"conversation_id", id}, {"label_id", "l3"}, {"workspace_id", kWorkspace}});
        }
        // One row of another workspace, which must not reach the counts.
        links.push_back(Json{{"conversation_id", "x"}, {"label_id", "lforeign"}, {"workspace_id", kOtherWorkspace}});
        backend.server->setTable(QStringLiteral("conversation_labels"), links, QStringLiteral("chat"),
                                 {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        const LabelCounts counts = await(repo.fetchLabelConversationCounts(QStringLiteral("whatsapp")));
        QCOMPARE(counts.value(QStringLiteral("l1")), 1500);
        QCOMPARE(counts.value(QStringLiteral("l3")), 700);
        QVERIFY(!counts.contains(QStringLiteral("lforeign")));
        QCOMPARE(backend.reads("support_perf_current_label_state_v1"), 3); // 1,000 + 1,000 + 200
    }

    // Disables one source after another and checks that the next takes over. The handlers stay in
    // place from step to step, so each step builds on the failures before it.
    void countsFallBackSourceBySource() {
        Backend backend;
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        // PGRST205 is PostgREST's code for a table it cannot find, sent with a 404.
        const auto fail = [](const standin::Request &) {
            return standin::Response::postgrestError(404, QStringLiteral("PGRST205"), QStringLiteral("missing"));
        };
        // The view is missing: the labels of the scope, then their conversation rows.
        backend.server->onTable(QStringLiteral("support_perf_current_label_state_v1"), fail, QStringLiteral("chat"));
        // The counts now come from the seeded conversation rows: two conversations carry l1 and
        // one carries l3.
        LabelCounts counts = await(repo.fetchLabelConversationCounts(QStringLiteral("visitors")));
        QCOMPARE(counts.value(QStringLiteral("l1")), 2);
        QCOMPARE(counts.value(QStringLiteral("l3")), 1);
        QVERIFY(backend.reads("conversation_labels") >= 1);

        // Those give nothing: the support inbox's rows, every loose form of their ids.
        backend.server->setTable(QStringLiteral("conversation_labels"), Json::array(), QStringLiteral("chat"),
                                 {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
        backend.server->onTable(
            QStringLiteral("support_inbox_conversations_v1"),
            [](const standin::Request &) {
                // Conversation c1 gives x and y from JSON text, y and z from a comma list and w
                // from an object, while the text "NULL" is ignored. A label counts once per
                // conversation, so y stays at 1. The second row has no conversation id and is
                // dropped, or x would be 2.
                return standin::Response::json(Json::array(
                    {Json{{"conv_id", "c1"}, {"label_ids", "[\"x\",\"y\"]"}, {"labels_ids", "y, z"},
                          {"labels", Json::array({Json{{"labelId", "w"}}})}, {"label_id", "NULL"}},
                     Json{{"conv_id", ""}, {"label_id", "x"}}}));
            },
            QStringLiteral("chat"));
        counts = await(repo.fetchLabelConversationCounts(QStringLiteral("visitors")));
        QCOMPARE(counts, (LabelCounts{{"x", 1}, {"y", 1}, {"z", 1}, {"w", 1}}));

        // Everything fails: an empty map, never a failure.
        backend.server->onTable(QStringLiteral("support_inbox_conversations_v1"), fail, QStringLiteral("chat"));
        // The labels must fail too, since they are the first step of the fallback; the view has
        // been failing since the start of the case.
        backend.server->onTable(QStringLiteral("labels"), fail, QStringLiteral("chat"));
        QVERIFY(await(repo.fetchLabelConversationCounts(QStringLiteral("visitors"))).isEmpty());
    }

    void saveSendsTheCleanSetAndAdjustsTheCounts() {
        Backend backend;
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        // No realtime channel left by an earlier case: its refetch after the first save would
        // replace the counts at any moment and hide what the refused save did to them.
        repo.clearSession();
        // Seeds l1 = 1 and l3 = 1. "whatsapp" resolves to visitors, the scope under which the
        // counts are read back below.
        repo.updateCountsCacheAfterSave(QStringLiteral("whatsapp"), {"l1", "l3"}, {});
        // The new set comes first, then the previous one. The new set carries blanks, a duplicate
        // and an empty entry, which must be gone from the request.
        await(repo.setConversationLabels(QStringLiteral("whatsapp"), QStringLiteral("c2"), {" l2 ", "l2", "", "l3"},
                                         {"l1", "l3"}));
        const auto sent = backend.server->requestsTo(QStringLiteral("/rest/v1/rpc/set_conversation_labels_v1"));
        QCOMPARE(sent.size(), 1);
        // " l2 " and "l2" merge after trimming, the empty entry is dropped and the order of first
        // appearance is kept.
        QVERIFY(json::member(*sent.front().json(), "p_label_ids") == Json::array({"l2", "l3"}));
        // Reads the server's table as well as the request, to show that the save replaced the set
        // and left no l1 row on c2.
        QStringList stored;
        for (const Json &row : backend.server->tableRows(QStringLiteral("conversation_labels"), QStringLiteral("chat")))
            if (json::string(row["conversation_id"]) == QLatin1String("c2")) stored.append(json::string(row["label_id"]));
        // The order of the table rows does not matter here, so the ids are sorted before the
        // comparison.
        stored.sort();
        QCOMPARE(stored, (QStringList{"l2", "l3"}));
        // l1 removed (1 → 0), l2 added with blanks around it: counted under its given form.
        const LabelCounts counts = *repo.cachedCounts(QStringLiteral("visitors"));
        QCOMPARE(counts.value(QStringLiteral("l1")), 0);
        // l3 is in both the previous and the new set, so the save leaves its count alone.
        QCOMPARE(counts.value(QStringLiteral("l3")), 1);

        // A refused save leaves the counts as they were.
        QVERIFY(!repo.hasRealtimeChannel());
        const LabelCounts before = *repo.cachedCounts(QStringLiteral("visitors"));
        bool failed = false;
        try {
            // The arguments would add one to l1, so counts adjusted before the server's answer
            // would show up in the comparison below.
            await(repo.setConversationLabels(QStringLiteral("whatsapp"), QStringLiteral("cforeign"), {"l1"}, {}));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(*repo.cachedCounts(QStringLiteral("visitors")), before);
    }

    void countsAdjustAfterASave_data() {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<LabelCounts>("expected");
        // a leaves (1 to 0), b is in both sets and keeps its 5, c arrives (0 to 1). A label that
        // drops to zero stays in the map.
        QTest::newRow("with counts") << QStringList{"a", "b"} << QStringList{"b", "c"} << true
                                     << LabelCounts{{"a", 0}, {"b", 5}, {"c", 1}};
        // Without earlier counts, a is removed from nothing and is held at 0, c becomes 1, and b
        // gets no entry because it did not change.
        QTest::newRow("none before") << QStringList{"a", "b"} << QStringList{"b", "c"} << false
                                     << LabelCounts{{"a", 0}, {"c", 1}};
        // z had no count, so removing it would give -1; it is entered as 0 instead, and a and b
        // keep their seeded values.
        QTest::newRow("never below zero") << QStringList{"z"} << QStringList{} << true
                                          << LabelCounts{{"a", 1}, {"b", 5}, {"z", 0}};
    }

    void countsAdjustAfterASave() {
        QFETCH(QStringList, previous);
        QFETCH(QStringList, next);
        QFETCH(bool, seeded);
        QFETCH(LabelCounts, expected);
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        // A repository of its own instead of the shared instance, so that no counts exist unless
        // the row seeds them.
        ConversationLabelsRepo repo(clock);
        if (seeded) { // a = 1, b = 5
            // An empty previous set makes each call a pure addition: one call brings a to 1, the
            // five below bring b to 5.
            repo.updateCountsCacheAfterSave(QStringLiteral("members"), {"a"}, {});
            for (int i = 0; i < 5; ++i) repo.updateCountsCacheAfterSave(QStringLiteral("members"), {"b"}, {});
        }
        // The order is next, then previous; swapping them would turn additions into removals.
        repo.updateCountsCacheAfterSave(QStringLiteral("members"), next, previous);
        QCOMPARE(*repo.cachedCounts(QStringLiteral("members")), expected);
    }

    // With no plugins there is no client. A save must then report an error the user can read,
    // whereas reads fall back to empty results without throwing.
    void savingWithoutAClientFailsBeforeAnyCall() {
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        ConversationLabelsRepo repo(clock);
        QString message;
        try {
            await(repo.setConversationLabels(QStringLiteral("members"), QStringLiteral("c1"), {"a"}, {}));
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
        QCOMPARE(message, QStringLiteral("Serveur indisponible"));
        // The counts were not touched, so the failure comes before any adjustment.
        QVERIFY(!repo.cachedCounts(QStringLiteral("members")));
        // Without a client the catalog reads empty, and the refresh stores that empty catalog.
        QVERIFY(await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("members"))).groups.isEmpty());
        // A stored empty catalog differs from none: peeking returns a snapshot, though it has no
        // groups.
        QVERIFY(repo.peekCatalogSnapshot(QStringLiteral("members")));
        QVERIFY(await(repo.fetchLabelConversationCounts(QStringLiteral("members"))).isEmpty());
    }

    void signOutEmptiesTheMemoryAndTheChannel() {
        Backend backend;
        ConversationLabelsRepo &repo = ConversationLabelsRepo::instance();
        // Loads the catalog and opens the channel; with the counts added next, there is something
        // in each place that sign-out has to empty.
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("visitors")));
        repo.updateCountsCacheAfterSave(QStringLiteral("visitors"), {"l1"}, {});
        QVERIFY(repo.hasRealtimeChannel());
        await(backend.client->auth().signOut());
        // The repository may react after signOut() has returned, hence the wait. The two checks
        // after it do not wait, so counts and channel must be gone by the time the catalog is.
        QVERIFY(spinUntil([&]() { return !repo.peekCatalogSnapshot(QStringLiteral("visitors")); }));
        QVERIFY(!repo.cachedCounts(QStringLiteral("visitors")));
        QVERIFY(!repo.hasRealtimeChannel());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the .moc include has to stay below it or the test
// will not link.
KAVELIN_TEST(LabelCatalogRepoTest)
#include "label_catalog_repo_test.moc"
