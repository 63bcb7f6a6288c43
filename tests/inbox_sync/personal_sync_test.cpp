#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "cache/memory_cache_store.h"
#include "inbox_sync/inbox_sync_service.h"
#include "inbox_sync/personal_inbox_conversation_cache.h"
#include "inbox_sync/personal_inbox_sync.h"
#include "standin/rpc/personal_inbox_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

// Counted in microseconds, since it is handed to plusMicros as it is; a negative multiple gives an
// instant that many minutes in the past.
constexpr qint64 kPersonalMinute = seconds(60);
// Serves both as the cache's actor and as the service's actorKey. The key test expects it verbatim
// after "actor:", so its own inner "|" becomes part of the cache key.
const QString kActor = u"uid:u-agent|role:agent"_s;
constexpr const char *kKeyset = "personal_inbox_window_keyset_v1";
constexpr const char *kView = "my_personal_conversations_v2";

// Sets lastTime and updateTime to the same instant, so sorting and the choice of the fresher copy
// both follow the one argument. A test that needs the two to differ changes the fields afterwards.
InboxConversationLocal personalRow(const QString &id, Instant last, const QString &text = u"Salut"_s) {
    InboxConversationLocalFields f;
    f.id = id;
    f.source = u"personal"_s;
    f.channel = u"members"_s;
    f.conversationKind = u"direct"_s;
    f.displayName = u"Aline Fotso"_s;
    f.conversationStatus = u"open"_s;
    f.lastText = text;
    f.lastType = u"text"_s;
    f.lastTime = last;
    f.updateTime = last;
    return InboxConversationLocal(std::move(f));
}

QStringList idsOf(const QList<InboxConversationLocal> &rows) {
    QStringList ids;
    for (const InboxConversationLocal &row : rows) ids.append(row.fields().id);
    return ids;
}

// Suits tasks that finish without the clock being moved. Where an answer is delayed or must time
// out, the tests start the task themselves and advance the clock between the start and the wait.
template<typename T>
T awaitPersonal(Task<T> task) {
    auto out = started(std::move(task));
    spinUntil([&] { return out->has_value(); });
    return out->value();
}

// A Task<void> yields nothing to poll for, so this turns its completion into a value that
// has_value() can see. The task is taken by value and so lives in the coroutine frame until it has
// been awaited.
Task<bool> finishedSync(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

} // namespace

// The personal list cache: its keys, its payloads, its order, its limit and its expiry.
class PersonalInboxCacheTest final : public QObject {
    Q_OBJECT
    FakeClock _clock;
    // Optional so that init() can build a new, empty store for each test on the same test object.
    // It is declared before the cache, which is given a reference to it, and is therefore
    // destroyed after it.
    std::optional<kavelin::cache::MemoryCacheStore> _store;
    std::optional<PersonalInboxConversationCache> _cache;
    // The cache reaches this through a callback, so a test can switch user halfway by assigning
    // it, without building another cache.
    QString _actor = kActor;
    const Instant _now = at("2026-03-02T12:00:00Z");

    // p-0 lies one minute before now, p-1 two minutes, and so on: the ids rise as the times fall,
    // so the expected list order can be read from the ids.
    QList<InboxConversationLocal> rowsNewestFirst(int count) {
        QList<InboxConversationLocal> rows;
        for (int i = 0; i < count; ++i) rows.append(personalRow(u"p-%1"_s.arg(i), _now.plusMicros(-kPersonalMinute * (i + 1))));
        return rows;
    }
    // Reads the store directly instead of through restore(), which lets a test look at the payload
    // exactly as persist() wrote it. A key without an entry gives nullopt.
    std::optional<Json> stored(const QString &key) {
        const auto entry = awaitPersonal(_store->read(kavelin::cache::CacheKey(PersonalInboxConversationCache::kNamespace, key)));
        if (!entry) return std::nullopt;
        return json::parse(entry->payload.toUtf8());
    }
    // Replaces an entry behind the cache's back. The expiry lies an hour ahead, so when restore()
    // then returns nothing the payload is the cause and not its age.
    void writeRaw(const QString &key, const QString &payload) {
        kavelin::cache::CacheEntry entry;
        entry.payload = payload;
        entry.expiresAt = _now.plusMicros(seconds(3600));
        awaitPersonal(finishedSync(_store->write(kavelin::cache::CacheKey(PersonalInboxConversationCache::kNamespace, key), entry)));
    }

private slots:
    // Qt runs this before each test function and each data row. The actor has to be reset because
    // a test changes it and the object lives on; the store has to exist before the cache that
    // refers to it.
    void init() {
        _clock.setNow(_now);
        _actor = kActor;
        _store.emplace(_clock);
        _cache.emplace(*_store, _clock, [this] { return _actor; });
    }

    // Blanks are trimmed and case is ignored. "support", "member" and an empty name all end as
    // "members", "visitor" and "visitors" as "webvisitor", and another name such as "WhatsApp" is
    // just lower-cased.
    void keys_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("support with a trailing blank") << u"Support "_s << u"members"_s;
        QTest::newRow("member") << u"member"_s << u"members"_s;
        QTest::newRow("blank") << u"  "_s << u"members"_s;
        QTest::newRow("visitor") << u"visitor"_s << u"webvisitor"_s;
        QTest::newRow("Visitors") << u"Visitors"_s << u"webvisitor"_s;
        QTest::newRow("another channel, lower-cased") << u"WhatsApp"_s << u"whatsapp"_s;
    }
    void keys() {
        QFETCH(QString, channel);
        QFETCH(QString, normalized);
        QCOMPARE(PersonalInboxConversationCache::normalizeChannel(channel), normalized);
        // For "Support " this gives
        // "actor:uid:u-agent|role:agent|source:personal|channel:members". The manifest and the row
        // keys extend that base, so entries of different actors or channels cannot meet.
        const QString base = u"actor:"_s + kActor + u"|source:personal|channel:"_s + normalized;
        // The source is passed with blanks around it here and without them below, and both must
        // lead to the same base; otherwise a list persisted by one caller would be missed by
        // another.
        QCOMPARE(_cache->baseKey(channel, u" personal "_s), base);
        QCOMPARE(_cache->manifestKey(channel, u"personal"_s), base + u"|manifest:v1"_s);
        QCOMPARE(_cache->rowKey(channel, u"personal"_s, u"p-1"_s), base + u"|conv:p-1"_s);
    }

    // Channels that normalise alike share the list; another actor (another user) sees nothing.
    void sharedKeyAndActorScope() {
        awaitPersonal(finishedSync(_cache->persist(u"Support "_s, rowsNewestFirst(2), u"personal"_s)));
        QCOMPARE(idsOf(awaitPersonal(_cache->restore(u"member"_s, 10, u"personal"_s))), (QStringList{u"p-0"_s, u"p-1"_s}));
        // The two rows are still in the store. Only the actor part of the key has changed, so
        // restore() looks for a manifest that was not written under that name.
        _actor = u"uid:u-other|role:agent"_s;
        QVERIFY(awaitPersonal(_cache->restore(u"member"_s, 10, u"personal"_s)).isEmpty());
    }

    // A row comes back with what the list shows; the manifest lists the ids in list order with
    // the payload's version fields, and every entry expires 30 days after the persist.
    void roundTripAndManifest() {
        // The fields that follow get values unlike their defaults, so one that is lost on the way
        // through the payload shows up as a difference instead of matching by chance.
        InboxConversationLocalFields f = personalRow(u"p-9"_s, _now.plusMicros(-kPersonalMinute)).fields();
        f.unreadCount = 3;
        f.labelIds = {u"l-1"_s, u"l-2"_s};
        f.presenceMemberId = u"m-7"_s;
        f.lastDurationMs = 4200;
        f.lastType = u"audio"_s;
        f.lastText = u"Note vocale"_s;
        // Thirty seconds before now, while lastTime is a full minute before it, so mixing up the
        // two times in the payload would be noticed.
        f.latestMessageUpdatedAt = _now.plusMicros(-kPersonalMinute / 2);
        f.memberDisplayName = u"Aline F."_s;
        f.isAssignedToMe = true;
        // Filled in so that the nullopt expected after the restore proves the payload leaves it
        // out; an unset field would pass either way.
        f.rawDisplayName = u"not kept"_s;
        const InboxConversationLocal row(f);
        // Handed over oldest first on purpose: p-older is five minutes old and p-9 one minute. The
        // manifest checked further down must still list p-9 first, so the sorting has happened by
        // the time the list is stored.
        QList<InboxConversationLocal> rows{personalRow(u"p-older"_s, _now.plusMicros(-kPersonalMinute * 5)), row};
        awaitPersonal(finishedSync(_cache->persist(u"members"_s, rows, u"personal"_s)));

        const QList<InboxConversationLocal> back = awaitPersonal(_cache->restore(u"members"_s, 1024, u"personal"_s));
        QCOMPARE(idsOf(back), (QStringList{u"p-9"_s, u"p-older"_s}));
        const InboxConversationLocalFields &g = back.first().fields();
        QCOMPARE(g.source, u"personal"_s);
        QCOMPARE(g.channel, u"members"_s);
        QCOMPARE(g.conversationKind, u"direct"_s);
        QCOMPARE(g.displayName, f.displayName);
        QCOMPARE(g.memberDisplayName, f.memberDisplayName);
        QCOMPARE(g.unreadCount, 3);
        QCOMPARE(g.labelIds, f.labelIds);
        QCOMPARE(g.presenceMemberId, f.presenceMemberId);
        QCOMPARE(g.lastDurationMs, f.lastDurationMs);
        QCOMPARE(g.lastType, f.lastType);
        QCOMPARE(g.lastTime, f.lastTime);
        QCOMPARE(g.updateTime, f.updateTime);
        QCOMPARE(g.latestMessageUpdatedAt, f.latestMessageUpdatedAt);
        QCOMPARE(g.isAssignedToMe, true);
        QCOMPARE(g.rawDisplayName, std::optional<QString>()); // not stored

        const auto manifest = stored(_cache->manifestKey(u"members"_s, u"personal"_s));
        QVERIFY(manifest);
        QCOMPARE((*manifest)["schemaVersion"].get<int>(), 1);
        QCOMPARE(json::string((*manifest)["source"]), u"personal"_s);
        QCOMPARE(json::string((*manifest)["channel"]), u"members"_s);
        SAME_JSON((*manifest)["orderedConversationIds"], Json::array({"p-9", "p-older"}));
        const auto rowMap = stored(_cache->rowKey(u"members"_s, u"personal"_s, u"p-9"_s));
        QVERIFY(rowMap);
        // The payload carries the last message time under two names. Both have to hold the same
        // value, so a reader of either gets the same order.
        QCOMPARE(json::string((*rowMap)["last_time"]), json::string((*rowMap)["last_message_at"]));
        QCOMPARE(json::string((*rowMap)["conv_id"]), u"p-9"_s);

        const auto entry = awaitPersonal(_store->read(
            kavelin::cache::CacheKey(PersonalInboxConversationCache::kNamespace, _cache->manifestKey(u"members"_s, u"personal"_s))));
        QCOMPARE(entry->version, 1);
        QCOMPARE(entry->expiresAt, std::optional<Instant>(_now.plusMicros(seconds(2'592'000))));
        // 2,592,000 s is 30 times 86,400 s. One microsecond more puts the clock just past the
        // expiry, and the list is gone without anything having been removed by hand.
        _clock.advance(seconds(2'592'000) + 1);
        QVERIFY(awaitPersonal(_cache->restore(u"members"_s, 1024, u"personal"_s)).isEmpty());
    }

    // A missing row entry is skipped, the rest come back sorted; a limit builds the first ids only.
    void missingRowAndLimit() {
        awaitPersonal(finishedSync(_cache->persist(u"members"_s, rowsNewestFirst(5), u"personal"_s)));
        // Takes away the row entry alone; the manifest still names five ids, p-1 among them.
        awaitPersonal(finishedSync(_store->remove(
            kavelin::cache::CacheKey(PersonalInboxConversationCache::kNamespace, _cache->rowKey(u"members"_s, u"personal"_s, u"p-1"_s)))));
        // The limit cuts the id list before the rows are looked up, and a missing row is not made
        // up for by a later one. Limit 3 takes p-0, p-1 and p-2 and returns two rows; limit 2
        // takes p-0 and p-1 and returns one.
        QCOMPARE(idsOf(awaitPersonal(_cache->restore(u"members"_s, 3, u"personal"_s))), (QStringList{u"p-0"_s, u"p-2"_s}));
        QCOMPARE(idsOf(awaitPersonal(_cache->restore(u"members"_s, 2, u"personal"_s))), (QStringList{u"p-0"_s}));
        QCOMPARE(idsOf(awaitPersonal(_cache->restore(u"members"_s, 1024, u"personal"_s))),
                 (QStringList{u"p-0"_s, u"p-2"_s, u"p-3"_s, u"p-4"_s}));
    }

    // An empty persist keeps the earlier list; a manifest of another version, or not JSON, or
    // with an id list that is no list, restores nothing.
    void manifestEdges() {
        awaitPersonal(finishedSync(_cache->persist(u"members"_s, rowsNewestFirst(2), u"personal"_s)));
        // An empty result must not wipe a good list, so this call has to leave the manifest alone;
        // both rows are still there on the next line.
        awaitPersonal(finishedSync(_cache->persist(u"members"_s, {}, u"personal"_s)));
        QCOMPARE(awaitPersonal(_cache->restore(u"members"_s, 10, u"personal"_s)).size(), 2);
        const QString key = _cache->manifestKey(u"members"_s, u"personal"_s);
        // The row entries of p-0 and p-1 stay readable throughout, and two of the payloads even
        // name p-0. The empty result therefore comes from rejecting the manifest, not from missing
        // rows.
        for (const QString &payload : {u"{\"schemaVersion\":2,\"orderedConversationIds\":[\"p-0\"]}"_s, u"{not json"_s,
                                       u"{\"schemaVersion\":1,\"orderedConversationIds\":\"p-0\"}"_s}) {
            writeRaw(key, payload);
            QVERIFY2(awaitPersonal(_cache->restore(u"members"_s, 10, u"personal"_s)).isEmpty(), qPrintable(payload));
        }
    }
};

// The personal progressive sync against the stand-in: the page ladder and its step back, the
// stop reasons, the view fallback, the cached paint, and the member bridge into support pages.
class PersonalSyncTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");

    QString userId() const {
        const Json agents = _fx.server->tableRows(u"agents"_s, QString::fromLatin1(kChat));
        return json::string(agents[0]["user_id"]);
    }
    // `count` member conversations of the signed-in agent, one every `spacing` back from a minute
    // before now (`spacing` 0: all at the same instant).
    Json memberRows(int count, qint64 spacing = kPersonalMinute * 2) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i) {
            // With the default spacing m-000 is 1 minute old, m-001 is 3, m-002 is 5, and m-039 is
            // 79 minutes old. With spacing 0 they all share the time of m-000.
            const QString at = _now.plusMicros(-kPersonalMinute - spacing * i).toIsoUtcMicros();
            // The number is padded to three digits so that ids compare as text in the same order
            // as their numbers, which matters where the id breaks a tie between equal times.
            rows.push_back(Json{{"id", u"m-%1"_s.arg(i, 3, 10, QLatin1Char('0'))},
                                {"workspace_id", kWorkspace},
                                {"member_user_ids", Json::array({Json("SELF"), Json("u-colleague")})},
                                {"display_name", u"Collègue %1"_s.arg(i)},
                                {"last_text", u"Message %1"_s.arg(i)},
                                {"last_time", at},
                                {"updated_at", at},
                                {"unread_count", 0}});
        }
        // Someone else's conversation never reaches the agent.
        rows.push_back(Json{{"id", "m-foreign"},
                            {"member_user_ids", Json::array({Json("u-colleague"), Json("u-third")})},
                            {"display_name", "Autre"},
                            {"last_time", _now.toIsoUtcMicros()}});
        // The foreign row is stamped with now, newer than any row of the agent. If the membership
        // filter let it through it would stand first in the window and take a place on the first
        // page.
        return rows;
    }
    bool startWith(Json members, Json conversations = Json::array()) {
        if (!_fx.start(conversations)) return false;
        // "SELF" stands for the signed-in agent, whose id the stand-in chose.
        for (Json &row : members)
            for (Json &member : row["member_user_ids"])
                if (member == Json("SELF")) member = userId();
        _fx.server->setTable(u"member_conversations"_s, std::move(members), QString::fromLatin1(kChat));
        standin::installPersonalInboxRpcs(*_fx.server);
        return true;
    }
    std::unique_ptr<InboxSyncService> engine() {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(u"u-agent"_s); };
        options.actorKey = [] { return kActor; };
        return std::make_unique<InboxSyncService>(options);
    }
    // The window key is derived from these arguments. Building them afresh gives equal values, so
    // a sync and a later windowKeyFor(personalArgs()) speak of the same window.
    static InboxSyncService::SyncArgs personalArgs() {
        InboxSyncService::SyncArgs a;
        a.source = InboxSource::personal;
        a.channel = u"members"_s;
        a.dateFilter = SupportInboxDateFilter::byKey(u"all"_s);
        a.statusFilter = std::nullopt;
        return a;
    }
    // A QVERIFY in a helper returns from the helper alone. After a failed wait the calling test is
    // marked as failed but still runs its next lines.
    void runSync(InboxSyncService &sync, const InboxSyncService::SyncArgs &a) {
        const auto finished = started(finishedSync(sync.sync(a)));
        QVERIFY(spinUntil([&] { return finished->has_value(); }));
    }
    // One entry per recorded call in the order of arrival, failed and retried reads included, so
    // the list shows the page ladder as it was climbed. clearRequests() starts it anew.
    QList<qint64> limits() const {
        QList<qint64> sizes;
        for (const Json &body : _fx.bodies(kKeyset)) sizes.append(body.value("p_limit", Json(0)).get<qint64>());
        return sizes;
    }
    // Answers the keyset function through `script` (none: the stand-in's own answer).
    void scriptKeyset(std::function<std::optional<standin::Response>(const Json &body, int call)> script) {
        // The handler runs long after this function has returned, so the counter is shared and
        // kept alive by the handler's own copy. It counts from 1, and each new script begins
        // again.
        auto calls = std::make_shared<int>(0);
        standin::StandinServer *server = _fx.server.get();
        _fx.server->onRpc(QString::fromLatin1(kKeyset),
                          [server, calls, script](const standin::Request &request) {
                              const int call = ++*calls;
                              if (auto scripted = script(request.json().value_or(Json()), call)) return *scripted;
                              return standin::personalInboxKeysetAnswer(*server, request);
                          },
                          QString::fromLatin1(kChat));
    }
    // An internal error is deliberately not one of the codes that mean the function is missing. It
    // has to count as a failed read and must not send the sync to the view.
    static standin::Response fault() {
        return standin::Response::postgrestError(500, u"XX000"_s, u"internal error"_s);
    }

private slots:
    // Setting SYNC_ECHO in the environment, to any value, prints the debug log to stderr while the
    // tests run.
    void initTestCase() { debuglog::setEchoToStderr(qEnvironmentVariableIsSet("SYNC_ECHO")); }
    // Some tests advance the clock, and the expected times are counted from _now, so it is put
    // back before each one.
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        inboxsynctest::fireLeftoverEngineTimers(_fx.clock);
        _fx.stop();
    }

    // A cold start reads 2, 4, 8, 16, then 32 rows; the short last page ends the read
    // ("exhausted"). Every row is the agent's own, as a personal "members" row, in list order.
    void coldLadderToExhausted() {
        QVERIFY(startWith(memberRows(40)));
        auto sync = engine();
        const QString key = sync->windowKeyFor(personalArgs());
        QList<int> painted;
        // The listener receives the whole window at each paint, not just the new page, so the
        // recorded sizes are running totals. The key check keeps paints of other windows out of
        // the count.
        sync->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k == key) painted.append(int(rows.size()));
        });
        runSync(*sync, personalArgs());
        // The first four pages bring 2 + 4 + 8 + 16 = 30 rows. The fifth asks for 32 and gets the
        // remaining 10, and a page shorter than its limit tells the sync that nothing is left.
        QCOMPARE(limits(), (QList<qint64>{2, 4, 8, 16, 32}));
        QCOMPARE(painted, (QList<int>{2, 6, 14, 30, 40})); // no cached paint on a cold start
        const QList<InboxConversationLocal> rows = sync->window(key);
        QCOMPARE(rows.size(), 40);
        QCOMPARE(rows.first().fields().id, u"m-000"_s);
        QCOMPARE(rows.last().fields().id, u"m-039"_s);
        QCOMPARE(rows.first().fields().source, u"personal"_s);
        QCOMPARE(rows.first().fields().channel, u"members"_s);
        QVERIFY(!idsOf(rows).contains(u"m-foreign"_s));
        QCOMPARE(sync->metric(u"personal_sync_stop:exhausted"_s), 1);
        // The second page asks strictly after the first page's last row.
        const Json second = _fx.bodies(kKeyset).at(1);
        // The first page held m-000 and m-001. Both halves of the cursor come from m-001, whose
        // time is 1 + 2 = 3 minutes before now; an id taken from another row would skip or repeat
        // conversations.
        QCOMPARE(json::string(second["p_cursor_conv_id"]), u"m-001"_s);
        QCOMPARE(Instant::parseIso8601(json::string(second["p_cursor_last_time"])),
                 std::optional<Instant>(_now.plusMicros(-kPersonalMinute * 3)));
    }

    // The next sync paints the cached list first with growing prefixes (1, 4, 8, 16, 32, all),
    // before any page is merged.
    void warmStartRampsTheCachedList() {
        QVERIFY(startWith(memberRows(40)));
        auto sync = engine();
        runSync(*sync, personalArgs());
        const QString key = sync->windowKeyFor(personalArgs());
        QList<int> painted;
        // Starts at -1 so that "no paint happened" can be told apart from "painted before any
        // call", which is 0.
        int keysetCallsAtFirstPaint = -1;
        sync->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k != key) return;
            if (painted.isEmpty()) keysetCallsAtFirstPaint = int(_fx.calls(kKeyset).size());
            painted.append(int(rows.size()));
        });
        // Drops the calls of the first sync; otherwise its five reads would be counted at the
        // first cached paint.
        _fx.server->clearRequests();
        runSync(*sync, personalArgs());
        QCOMPARE(keysetCallsAtFirstPaint, 0);
        // 40 rows lie between the steps 32 and 64, so after 32 the last prefix is the full count.
        QCOMPARE(painted.mid(0, 6), (QList<int>{1, 4, 8, 16, 32, 40}));
        // Six paints from the cache, then one for each page of the ladder 2, 4, 8, 16, 32. The
        // pages bring rows the window already has, yet each merge is still reported.
        QCOMPARE(painted.size(), 6 + 5);
        QCOMPARE(sync->window(key).size(), 40);
    }

    // The steps are 1, then 4, then doubling up to 1024, and the list ends with the exact row
    // count. Five rows give 1, 4, 5 because 8 would be too many; 1500 rows go from 1024 straight
    // to the end.
    void rampPrefixes_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("prefixes");
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("five") << 5 << QList<int>{1, 4, 5};
        QTest::newRow("past the ladder") << 1500 << QList<int>{1, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1500};
    }
    void rampPrefixes() {
        QFETCH(int, rows);
        QFETCH(QList<int>, prefixes);
        QCOMPARE(personalCacheRampPrefixes(rows), prefixes);
    }

    // A failure at 8 reads again with 4 and the same cursor, then climbs again; a failure of the
    // very first page ends the read ("remote_failed") and leaves what the cache painted.
    void failureStepsBack() {
        QVERIFY(startWith(memberRows(40)));
        scriptKeyset([](const Json &body, int) -> std::optional<standin::Response> {
            // The flag must survive from one request to the next. The first read of 8 sets it and
            // fails, and the second read of 8 passes; without it the sync would meet the same
            // failure whenever it climbed back to 8.
            static bool failed = false;
            if (body.value("p_limit", Json(0)).get<qint64>() == 8 && !failed) {
                failed = true;
                return fault();
            }
            return std::nullopt;
        });
        auto sync = engine();
        runSync(*sync, personalArgs());
        // Pages of 2 and 4 give six rows and the read of 8 fails. The retry with 4 brings the
        // total to ten, and the next 8 to eighteen; the sizes after that are left unchecked.
        QCOMPARE(limits().mid(0, 5), (QList<qint64>{2, 4, 8, 4, 8}));
        const QList<Json> bodies = _fx.bodies(kKeyset);
        // Entry 2 is the failed read and entry 3 its retry. Equal cursors mean the failure neither
        // skipped rows nor went back over rows already read.
        SAME_JSON(bodies[3]["p_cursor_conv_id"], bodies[2]["p_cursor_conv_id"]);
        SAME_JSON(bodies[3]["p_cursor_last_time"], bodies[2]["p_cursor_last_time"]);
        QCOMPARE(sync->window(sync->windowKeyFor(personalArgs())).size(), 40);
        QCOMPARE(sync->metric(u"personal_sync_stop:exhausted"_s), 1);

        // Everything fails now: the cached rows stay painted, one read only.
        scriptKeyset([](const Json &, int) -> std::optional<standin::Response> { return fault(); });
        _fx.server->clearRequests();
        runSync(*sync, personalArgs());
        // 2 is the bottom of the ladder, so there is no smaller size to step back to, and the run
        // ends after a single call.
        QCOMPARE(limits(), (QList<qint64>{2}));
        QCOMPARE(sync->metric(u"personal_sync_stop:remote_failed"_s), 1);
        QCOMPARE(sync->window(sync->windowKeyFor(personalArgs())).size(), 40);
    }

    // A read that does not answer within 8 s counts as a failure.
    void timeoutIsAFailure() {
        QVERIFY(startWith(memberRows(3)));
        // The answer is held back for 30 s, far beyond the 8 s allowed, so within this test it is
        // the time limit that decides and not the empty page.
        scriptKeyset([](const Json &, int) -> std::optional<standin::Response> {
            return standin::Response::json(Json::array()).withDelay(seconds(30));
        });
        auto sync = engine();
        const auto finished = started(finishedSync(sync->sync(personalArgs())));
        // The clock may move only once the request has gone out. Advanced earlier, the 8 s would
        // pass before the read had begun and its own limit would still lie ahead.
        QVERIFY(_fx.waitForCalls(kKeyset, 1));
        _fx.clock.advance(seconds(8));
        QVERIFY(spinUntil([&] { return finished->has_value(); }));
        QCOMPARE(sync->metric(u"personal_sync_stop:remote_failed"_s), 1);
    }

    // A newer sync of the same window supersedes a running one: the older run's late page is
    // never merged over the newer run's rows.
    void newerSyncSupersedes() {
        QVERIFY(startWith(memberRows(3)));
        scriptKeyset([](const Json &, int call) -> std::optional<standin::Response> {
            if (call != 1) return std::nullopt;
            // The stale row is dated 11:58:30, between m-000 at 11:59:00 and m-001 at 11:57:00.
            // Merged by mistake, it would sit in plain view in the middle of the list.
            Json stale = Json::array({Json{{"conversation_id", "m-stale"},
                                           {"channel", "members"},
                                           {"display_name", "Ancien"},
                                           {"last_time", "2026-03-02T11:58:30Z"}}});
            return standin::Response::json(stale).withDelay(seconds(5));
        });
        auto sync = engine();
        const auto first = started(finishedSync(sync->sync(personalArgs())));
        QVERIFY(_fx.waitForCalls(kKeyset, 1));
        // Runs to its end while the first run still waits for its page: two rows, then one of
        // four, which stops it as exhausted.
        runSync(*sync, personalArgs());
        // Five seconds release the late page but stay under the 8 s limit. The older run thus gets
        // its answer and has to discard it because it was superseded, not because it timed out.
        _fx.clock.advance(seconds(5));
        QVERIFY(spinUntil([&] { return first->has_value(); }));
        QCOMPARE(sync->metric(u"personal_sync_stop:superseded"_s), 1);
        QCOMPARE(sync->metric(u"personal_sync_stop:exhausted"_s), 1);
        QVERIFY(!idsOf(sync->window(sync->windowKeyFor(personalArgs()))).contains(u"m-stale"_s));
    }

    // An empty first page ends with "empty_page"; a page whose last row is the cursor just used
    // ends with "cursor_stagnation" instead of reading forever.
    void emptyPageAndStagnation() {
        // The table is not empty, since memberRows(0) still adds the foreign conversation. The
        // page comes back empty because the agent belongs to none of the rows.
        QVERIFY(startWith(memberRows(0)));
        auto sync = engine();
        runSync(*sync, personalArgs());
        QCOMPARE(limits(), (QList<qint64>{2}));
        QCOMPARE(sync->metric(u"personal_sync_stop:empty_page"_s), 1);

        _fx.stop();
        QVERIFY(startWith(memberRows(10)));
        // Full pages whose last row is always the oldest conversation.
        scriptKeyset([](const Json &body, int) -> std::optional<standin::Response> {
            // Each answer is exactly as long as asked, so the sync cannot stop on a short page.
            // Asked for 2 it holds m-000 and m-oldest; asked for 4 it holds m-000 to m-002 and
            // m-oldest.
            const qint64 limit = body.value("p_limit", Json(0)).get<qint64>();
            Json rows = Json::array();
            for (qint64 i = 0; i < limit - 1; ++i)
                rows.push_back(Json{{"conversation_id", u"m-%1"_s.arg(i, 3, 10, QLatin1Char('0'))},
                                    {"channel", "members"},
                                    {"display_name", "X"},
                                    {"last_time", at("2026-03-02T11:50:00Z").plusMicros(-seconds(i)).toIsoUtcMicros()}});
            rows.push_back(Json{{"conversation_id", "m-oldest"},
                                {"channel", "members"},
                                {"display_name", "X"},
                                {"last_time", "2026-03-01T08:00:00Z"}});
            return standin::Response::json(rows);
        });
        auto second = engine();
        runSync(*second, personalArgs());
        // The first page leaves the cursor on m-oldest, and the second ends on that same row.
        // Reading on from there would ask the same question again, so the run stops after two
        // reads.
        QCOMPARE(limits(), (QList<qint64>{2, 4}));
        QCOMPARE(second->metric(u"personal_sync_stop:cursor_stagnation"_s), 1);
    }

    // Without the keyset function (42883) each page reads the view, ordered by last message time
    // then id, both descending, with the keyset condition as typed filters: rows that share one
    // instant across a page boundary are all read, none twice.
    void viewFallback() {
        // Spacing 0 gives all seven rows the time 11:59:00, which leaves the id as the one thing
        // that can separate one page from the next.
        QVERIFY(startWith(memberRows(7, 0)));
        standin::makePersonalInboxRpcAbsent(*_fx.server);
        auto sync = engine();
        runSync(*sync, personalArgs());
        const QList<standin::Request> reads = _fx.server->requestsTo(u"/rest/v1/"_s + QString::fromLatin1(kView));
        // In descending id order the pages are m-006 and m-005, then m-004 to m-001, then m-000
        // alone. One row out of eight ends the read.
        QCOMPARE(reads.size(), 3); // 2 + 4 + 1 of 8
        QCOMPARE(_fx.calls(kKeyset).size(), 3); // the function is tried again for every page
        for (const standin::Request &read : reads) {
            QCOMPARE(read.query.queryItemValue(u"order"_s, QUrl::FullyDecoded), u"last_time.desc,conversation_id.desc"_s);
            QCOMPARE(read.query.queryItemValue(u"channel"_s, QUrl::FullyDecoded), u"eq.members"_s);
        }
        // The first page has no cursor, so it must go out without a keyset condition.
        QVERIFY(!reads[0].query.hasQueryItem(u"or"_s));
        const QString keysetCondition = reads[1].query.queryItemValue(u"or"_s, QUrl::FullyDecoded);
        // Each page goes on after the lowest id of the shared instant, so no row is read twice.
        QVERIFY2(keysetCondition.contains(u"conversation_id.lt.\"m-005\""_s), qPrintable(keysetCondition));
        QVERIFY(reads[2].query.queryItemValue(u"or"_s, QUrl::FullyDecoded).contains(u"conversation_id.lt.\"m-001\""_s));
        const QList<InboxConversationLocal> rows = sync->window(sync->windowKeyFor(personalArgs()));
        // The view is read with ids descending, but the window shows rows of equal time with ids
        // ascending. The order seen here comes from the merge, not from the order of arrival.
        QCOMPARE(idsOf(rows), (QStringList{u"m-000"_s, u"m-001"_s, u"m-002"_s, u"m-003"_s, u"m-004"_s, u"m-005"_s, u"m-006"_s}));
        QCOMPARE(sync->metric(u"personal_sync_stop:exhausted"_s), 1);

        // The code is trimmed before it is compared, and 42883 or 404 suffices without a message.
        // The PGRST202 case names the function in another letter case. A refused permission is not
        // taken for a missing function although its message names it, so it stays a real failure.
        QCOMPARE(isMissingPersonalInboxRpc(u" 42883 "_s, QString()), true);
        QCOMPARE(isMissingPersonalInboxRpc(u"404"_s, QString()), true);
        QCOMPARE(isMissingPersonalInboxRpc(u"PGRST202"_s, u"Function personal_inbox_window_keyset_v1 NOT FOUND"_s), true);
        QCOMPARE(isMissingPersonalInboxRpc(u"42501"_s, u"permission denied for personal_inbox_window_keyset_v1"_s), false);
        QCOMPARE(isMissingPersonalInboxRpc(u"500"_s, u"relation does not exist"_s), false);
    }

    // A changed personal conversation read by id (the refresh of a personal window) comes from
    // the view; one the view no longer has leaves the window.
    void refreshByIdReadsTheView() {
        QVERIFY(startWith(memberRows(3)));
        auto sync = engine();
        runSync(*sync, personalArgs());
        const QString key = sync->windowKeyFor(personalArgs());
        // Half a minute before now is newer than m-000 at one minute. m-002, the oldest of the
        // three until then, must therefore move to the top and not just change its text.
        const QString later = _now.plusMicros(-kPersonalMinute / 2).toIsoUtcMicros();
        // Changes the table on the server alone. The window still holds the old copy until
        // refreshConversation() reads the row again.
        _fx.server->updateRows(u"member_conversations"_s, [](const Json &row) { return json::string(row["id"]) == u"m-002"_s; },
                               Json{{"last_text", "Nouveau message"}, {"last_time", later}, {"updated_at", later}},
                               QString::fromLatin1(kChat));
        QVERIFY(awaitPersonal(sync->refreshConversation(u"m-002"_s, u"members"_s, u"rt"_s)));
        QCOMPARE(sync->window(key).first().fields().id, u"m-002"_s);
        QCOMPARE(sync->window(key).first().fields().lastText, u"Nouveau message"_s);
        _fx.server->deleteRows(u"member_conversations"_s, [](const Json &row) { return json::string(row["id"]) == u"m-001"_s; },
                               QString::fromLatin1(kChat));
        // The return value is left unchecked here; what counts is that a row missing from the view
        // also disappears from the window.
        awaitPersonal(sync->refreshConversation(u"m-001"_s, u"members"_s, u"rt"_s));
        QVERIFY(!idsOf(sync->window(key)).contains(u"m-001"_s));
    }

    // The seeded workspaces give the run command's agent a few member conversations, all its own.
    void seededMemberConversations() {
        // Goes without startWith(), since the data under test is the seed itself: a separate
        // server is loaded and a client signs in to it with the seeded account.
        _fx.root.emplace(_fx.clock, TestServices::Plugins::none);
        standin::StandinServer seeded(_fx.clock);
        QVERIFY(seeded.listen(0));
        seeded.loadSeed(QString::fromLatin1(kPassword));
        supabase::SupabaseClient client(standinClientOptions(seeded, _fx.clock));
        await(client.auth().signInWithPassword(u"agent@kavelin.test"_s, QString::fromLatin1(kPassword)));
        // The remote asks for its client through a callback that refers to the local variable, so
        // the client is declared first and outlives it.
        PersonalInboxRemote remote([&client] { return &client; }, _fx.clock);
        // No cursor is given, so this reads from the newest row. Fifty is more than the seed holds
        // for this agent, which is why the page must also report that it is exhausted.
        const PersonalPageResult page = awaitPersonal(remote.pullPage(u"members"_s, 50));
        QVERIFY(page.ok);
        QVERIFY(page.exhausted);
        QVERIFY(page.rows.size() >= 2);
        for (const InboxConversationLocal &row : page.rows) {
            QCOMPARE(row.fields().channel, u"members"_s);
            QCOMPARE(row.fields().source, u"personal"_s);
            QVERIFY(!row.fields().displayName.isEmpty());
        }
        // Reading a listed row by its id must give the same content as the page did, and an id the
        // view does not know gives an empty result.
        const auto one = awaitPersonal(remote.fetchConversation(page.rows.first().fields().id));
        QVERIFY(one);
        QCOMPARE(one->fields().lastText, page.rows.first().fields().lastText);
        QVERIFY(!awaitPersonal(remote.fetchConversation(u"m-unknown"_s)));
    }

    // A held row is replaced only by a fresher one; every taken row becomes personal "members".
    void mergeKeepsTheFresherCopy() {
        const InboxConversationLocal held = personalRow(u"p-1"_s, _now, u"récent"_s);
        InboxConversationLocalFields support = personalRow(u"p-2"_s, _now.plusMicros(-kPersonalMinute)).fields();
        support.source = u"teamSupport"_s;
        support.channel = u"whatsapp"_s;
        // The incoming p-1 is a minute older than the held one, so "récent" stays. p-2 is new and
        // is taken in, with its teamSupport and whatsapp rewritten to personal and members.
        const QList<InboxConversationLocal> merged =
            mergePersonalRows({held}, {personalRow(u"p-1"_s, _now.plusMicros(-kPersonalMinute), u"ancien"_s),
                                       InboxConversationLocal(support)},
                              false);
        QCOMPARE(idsOf(merged), (QStringList{u"p-1"_s, u"p-2"_s}));
        QCOMPARE(merged[0].fields().lastText, u"récent"_s);
        QCOMPARE(merged[1].fields().source, u"personal"_s);
        QCOMPARE(merged[1].fields().channel, u"members"_s);
        const QList<InboxConversationLocal> fresher =
            mergePersonalRows({held}, {personalRow(u"p-1"_s, _now.plusMicros(kPersonalMinute), u"plus récent"_s)}, false);
        QCOMPARE(fresher[0].fields().lastText, u"plus récent"_s);
        // With the last argument true, a row whose id is not held yet is not added: p-3 is as
        // recent as the held p-1, and the size still stays at 1.
        QCOMPARE(mergePersonalRows({held}, {personalRow(u"p-3"_s, _now)}, true).size(), 1);
        // Web visitors or support rows on a personal page are reported, never dropped.
        QCOMPARE(assertPersonalSafety(u"personal"_s, {InboxConversationLocal(support), held}), 0);
        // Changing nothing but the channel raises the count from 0 to 1, so on a personal page it
        // is the webvisitor channel that is counted here. The same row on a teamSupport page
        // counts 0.
        support.channel = u"webvisitor"_s;
        QCOMPARE(assertPersonalSafety(u"personal"_s, {InboxConversationLocal(support), held}), 1);
        QCOMPARE(assertPersonalSafety(u"teamSupport"_s, {InboxConversationLocal(support)}), 0);
    }

    // The bridge needs a first page, no blacklist, a status other than closed, the scope "all" or
    // "members", and the mode "active" or "history". The refusing rows each break one of these;
    // "Closed" is capitalised to show that case does not matter.
    void bridgeApplies_data() {
        QTest::addColumn<bool>("hasCursor");
        QTest::addColumn<bool>("blacklist");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("applies");
        QTest::newRow("first page, all, active") << false << false << u"open"_s << u"all"_s << u"active"_s << true;
        QTest::newRow("members, history") << false << false << u"all"_s << u"members"_s << u"history"_s << true;
        QTest::newRow("a later page") << true << false << u"open"_s << u"all"_s << u"active"_s << false;
        QTest::newRow("blacklist") << false << true << u"blacklist"_s << u"all"_s << u"active"_s << false;
        QTest::newRow("closed") << false << false << u"Closed"_s << u"all"_s << u"active"_s << false;
        QTest::newRow("whatsapp scope") << false << false << u"open"_s << u"whatsapp"_s << u"active"_s << false;
        QTest::newRow("another mode") << false << false << u"open"_s << u"all"_s << u"archived"_s << false;
    }
    void bridgeApplies() {
        QFETCH(bool, hasCursor);
        QFETCH(bool, blacklist);
        QFETCH(QString, status);
        QFETCH(QString, scope);
        QFETCH(QString, mode);
        QFETCH(bool, applies);
        QCOMPARE(personalMemberBridgeApplies(hasCursor, blacklist, status, scope, mode), applies);
    }

    // Member rows of the segment become support copies; a fresher copy of a row already on the
    // page replaces it only when the bridge added something, else the page comes back as it was.
    void bridgeCopies() {
        // Kind and status are left blank so that the copies must fill them in; "direct" and "open"
        // are expected further down.
        InboxConversationLocalFields blank = personalRow(u"p-1"_s, _now.plusMicros(-kPersonalMinute)).fields();
        blank.conversationKind = u"  "_s;
        blank.conversationStatus = QString();
        const QList<InboxConversationLocal> members = personalMemberRowsAsSupport(
            {InboxConversationLocal(blank), personalRow(u"p-out"_s, _now.plusMicros(-kPersonalMinute * 90)),
             personalRow(u"p-end"_s, _now)},
            _now.plusMicros(-kPersonalMinute * 60), _now);
        // The segment runs from 60 minutes ago, included, up to now, excluded. p-1 at one minute
        // lies inside, p-out at 90 minutes is too old, and p-end falls exactly on the end. With
        // the end excluded, a row on a border belongs to one segment and not to two.
        QCOMPARE(idsOf(members), (QStringList{u"p-1"_s})); // the end of the segment is not in it
        QCOMPARE(members[0].fields().source, u"teamSupport"_s);
        QCOMPARE(members[0].fields().channel, u"members"_s);
        QCOMPARE(members[0].fields().conversationKind, u"direct"_s);
        QCOMPARE(members[0].fields().conversationStatus, u"open"_s);
        QCOMPARE(members[0].fields().storageBucket, std::optional<QString>(u"hot"_s));

        // One minute older than the copy in members, so freshness alone would favour the bridge's
        // row; the next check shows that this is not enough.
        const InboxConversationLocal pageCopy = personalRow(u"p-1"_s, _now.plusMicros(-kPersonalMinute * 2), u"vieux"_s);
        const QList<InboxConversationLocal> page{pageCopy};
        const QList<InboxConversationLocal> same = bridgeMemberRowsIntoPage(page, members);
        QCOMPARE(same[0].fields().lastText, u"vieux"_s); // nothing added: the page as it came
        // p-new is an id the page lacks, so the merge now takes effect, and with it p-1 gets the
        // fresher text "Salut". At three minutes old p-new goes after it.
        const QList<InboxConversationLocal> added =
            bridgeMemberRowsIntoPage(page, {members[0], personalRow(u"p-new"_s, _now.plusMicros(-kPersonalMinute * 3))});
        QCOMPARE(idsOf(added), (QStringList{u"p-1"_s, u"p-new"_s}));
        QCOMPARE(added[0].fields().lastText, u"Salut"_s);
        // The page holds p-1 twice and the bridge brings it a third time; the result still has a
        // single row for the id.
        const QList<InboxConversationLocal> folded = bridgeMemberRowsIntoPage({pageCopy, pageCopy}, {members[0]});
        QCOMPARE(folded.size(), 1);
    }

    // Whether a first-page read for a segment would keep nothing, from what the window's last
    // one showed (times in minutes before now; the last read made now).
    void bridgeKeepsNothing_data() {
        // The two times of a case bound its segment, start included and end excluded. "nothing" is
        // true only where the earlier read proves that another one could add no row; in doubt the
        // read must be made.
        QTest::addColumn<bool>("exhausted");
        QTest::addColumn<QList<int>>("rowsAgo");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("fromAgo");
        QTest::addColumn<int>("toAgo");
        QTest::addColumn<bool>("nothing");
        // The earlier read showed one row a minute old and one 90 minutes old, so 90 marks how far
        // back it reached.
        const QList<int> two{1, 90};
        QTest::newRow("every row known, none in the segment") << true << two << 256 << 60 << 30 << true;
        QTest::newRow("every row known, one in the segment") << true << two << 256 << 120 << 60 << false;
        // An exhausted read has seen everything there is, so asking for 512 instead of 256 cannot
        // uncover an older row.
        QTest::newRow("every row known, a larger read") << true << two << 512 << 60 << 30 << true;
        // The segment ends five minutes after the earlier read was made. A conversation may have
        // arrived in that stretch, so the read has to happen.
        QTest::newRow("a segment reaching past the read") << true << two << 256 << 60 << -5 << false;
        QTest::newRow("an empty segment") << false << two << 256 << 30 << 30 << true;
        // The end is excluded, so 200 to 90 covers rows strictly older than the oldest one shown.
        // Another page of the same size would not reach that far. Moving the end to 89 brings the
        // row at 90 inside, and the answer turns to false.
        QTest::newRow("full page, older than its oldest row") << false << two << 256 << 200 << 90 << true;
        QTest::newRow("full page, across its oldest row") << false << two << 256 << 200 << 89 << false;
        // After a full page older rows may exist, and a limit of 512 could reach them where 256
        // did not.
        QTest::newRow("full page, a larger read") << false << two << 512 << 200 << 100 << false;
        // No rows and no word that the list was exhausted says nothing about the segment, so it
        // cannot be skipped.
        QTest::newRow("nothing read") << false << QList<int>() << 256 << 200 << 100 << false;
    }
    void bridgeKeepsNothing() {
        QFETCH(bool, exhausted);
        QFETCH(QList<int>, rowsAgo);
        QFETCH(int, limit);
        QFETCH(int, fromAgo);
        QFETCH(int, toAgo);
        QFETCH(bool, nothing);
        PersonalPageResult page;
        page.ok = true;
        page.exhausted = exhausted;
        for (int ago : rowsAgo) page.rows.append(personalRow(u"p-%1"_s.arg(ago), _now.plusMicros(-kPersonalMinute * ago)));
        // Records the earlier read with its limit of 256 and the instant it was made. Whether that
        // page counts as full comes from the exhausted flag, since the sample has two rows at
        // most.
        const PersonalMemberBridgeRead earlier = personalMemberBridgeReadOf(page, 256, _now);
        QCOMPARE(personalMemberBridgeKeepsNothing(earlier, limit, _now.plusMicros(-kPersonalMinute * fromAgo),
                                                  _now.plusMicros(-kPersonalMinute * toAgo)),
                 nothing);
    }

    // A window read segment by segment: each segment's first page once asked for the agent's
    // member conversations, also where the last answer showed none could be kept. Now only a
    // segment that may hold one is read, and every member conversation still reaches the window.
    void bridgeReadsOnlySegmentsThatMayHoldMembers() {
        // One conversation is a minute old and the other three days, with nothing in between. Most
        // of a seven-day window can thus be ruled out, while the far one must still be found.
        Json members = memberRows(1);
        members.push_back(Json{{"id", "m-old"},
                               {"workspace_id", kWorkspace},
                               {"member_user_ids", Json::array({Json("SELF"), Json("u-colleague")})},
                               {"display_name", "Collègue ancien"},
                               {"last_time", _now.plusMicros(-kPersonalMinute * 60 * 24 * 3).toIsoUtcMicros()},
                               {"unread_count", 0}});
        QVERIFY(startWith(members));
        auto sync = engine();
        InboxSyncService::SyncArgs a;
        a.channel = u"all"_s;
        a.dateFilter = SupportInboxDateFilter::byKey(u"last_7d"_s);
        const QString key = sync->windowKeyFor(a);
        const auto finished = started(finishedSync(sync->sync(a)));
        // The task may be done while the window is still loading further segments, so the wait
        // also covers isBusy(). Checking the ids sooner could miss m-old.
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }));
        const QStringList ids = idsOf(sync->window(key));
        QVERIFY2(ids.contains(u"m-000"_s) && ids.contains(u"m-old"_s), qPrintable(ids.join(u',')));
        const int reads = int(_fx.calls(kKeyset).size());
        const int skipped = sync->metric(u"member_bridge_read_skipped"_s);
        // The number of segments is left open. What is fixed is that at least one read was skipped
        // and that at most two were made, one for each member conversation.
        QVERIFY(skipped > 0);
        QVERIFY(reads <= 2);
    }

    // The first page of a support window over every channel gets the agent's member
    // conversations of its range as support rows.
    void bridgeIntoSupportWindow() {
        // c-1 is four minutes old and falls between m-001 at three and m-002 at five. The expected
        // order therefore shows member rows sorted in among the support rows and not appended
        // after them.
        QVERIFY(startWith(memberRows(3), Json::array({conversation(u"c-1"_s, u"whatsapp"_s,
                                                                   _now.plusMicros(-kPersonalMinute * 4).toIsoUtcMicros())})));
        auto sync = engine();
        InboxSyncService::SyncArgs a;
        a.channel = u"all"_s;
        a.dateFilter = SupportInboxDateFilter::byKey(u"last_2h"_s);
        const QString key = sync->windowKeyFor(a);
        const auto finished = started(finishedSync(sync->sync(a)));
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }));
        const QList<InboxConversationLocal> rows = sync->window(key);
        QCOMPARE(idsOf(rows), (QStringList{u"m-000"_s, u"m-001"_s, u"c-1"_s, u"m-002"_s}));
        QCOMPARE(rows[0].fields().source, u"teamSupport"_s);
        QCOMPARE(rows[0].fields().channel, u"members"_s);
        QCOMPARE(rows[0].fields().conversationKind, u"direct"_s);
        // The bridge does not climb the ladder of the personal sync: it makes one read of 256 rows
        // for the first page.
        QCOMPARE(_fx.calls(kKeyset).size(), 1);
        QCOMPARE(_fx.bodies(kKeyset)[0]["p_limit"].get<qint64>(), 256);
    }
};

// Both classes carry Q_OBJECT inside a .cpp file, so the .moc include at the end has to stay;
// without it their meta-object code would be missing from the build.
KAVELIN_TEST(PersonalInboxCacheTest)
KAVELIN_TEST(PersonalSyncTest)
#include "personal_sync_test.moc"
