#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "cache/memory_cache_store.h"
#include "runtime/json/json_lenient.h"
#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_window_state.h"
#include "inbox_sync/inbox_sync_service.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_local_search.h"
#include "team_inbox_cache/team_inbox_view_state.h"
#include "team_inbox_cache/team_inbox_window_cache.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

constexpr const char *kActive = "support_inbox_window_keyset_v3";
constexpr const char *kHistory = "support_inbox_history_window_keyset_v1";
constexpr qint64 kEngineMinute = seconds(60);

standin::Response serverFault() {
    return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("internal error"));
}

qint64 limitOf(const Json &body) { return body.value("p_limit", Json(0)).get<qint64>(); }

// A store that keeps nothing: a window cache over it restores no row.
class ForgettingStore final : public kavelin::cache::CacheStore {
public:
    Task<std::optional<kavelin::cache::CacheEntry>> read(kavelin::cache::CacheKey) override { co_return std::nullopt; }
    Task<void> write(kavelin::cache::CacheKey, kavelin::cache::CacheEntry) override { co_return; }
    Task<void> remove(kavelin::cache::CacheKey) override { co_return; }
};

void writeMeta(kavelin::cache::CacheStore &store, const QString &key, const Json &payload) {
    kavelin::cache::CacheEntry entry;
    entry.payload = QString::fromUtf8(json::dump(payload));
    entry.version = 6;
    await(store.write(kavelin::cache::CacheKey(QStringLiteral("team_inbox_meta"), key), entry));
}

} // namespace

// One support window synced end to end against the stand-in, on the fake clock: the first
// paint by 6 s while a slow drain goes on, the keyset pages growing from 2, a failing page
// read again by parts, a range that keeps failing put off and read again 8 s later, a refusal
// that is not retried, seeds from the window cache and from a sibling preset, and the dedupe.
// The page-guard drain reads 300 pages over loopback; under sanitizers on a loaded machine it
// needs more than the default minute.
constexpr int kLongDrainBoundMs = 240000;

class SyncEngineTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    SafeCacheChunkLoader *_loader = nullptr;
    std::unique_ptr<SafeCacheChunkLoader> _ownedLoader;
    std::shared_ptr<TeamInboxWindowCache> _cache;

    // `count` WhatsApp conversations, one every `spacing` back from a minute before now.
    Json conversations(int count, qint64 spacing = kEngineMinute * 2) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(QStringLiteral("c-%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("whatsapp"),
                                        _now.plusMicros(-kEngineMinute - spacing * i).toIsoUtcMicros()));
        return rows;
    }

    std::unique_ptr<InboxSyncService> engine() {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.windowCache = _cache;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        return std::make_unique<InboxSyncService>(options);
    }

    static InboxSyncService::SyncArgs args(const char *preset, bool forceReset = false) {
        InboxSyncService::SyncArgs a;
        a.channel = QStringLiteral("whatsapp");
        a.dateFilter = SupportInboxDateFilter::byKey(QString::fromLatin1(preset));
        a.forceReset = forceReset;
        return a;
    }

    // Hands every window request to the stand-in's own answer after `script` had its say.
    void scriptWindows(std::function<std::optional<standin::Response>(const standin::Request &, int call)> script) {
        auto calls = std::make_shared<int>(0);
        standin::StandinServer *server = _fx.server.get();
        _fx.server->onRpc(QString::fromLatin1(kActive),
                          [server, calls, script](const standin::Request &request) {
                              const int call = ++*calls;
                              if (std::optional<standin::Response> scripted = script(request, call)) return *scripted;
                              return standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kActive));
                          },
                          QString::fromLatin1(kChat));
    }

    QList<qint64> limits() const {
        QList<qint64> result;
        for (const Json &body : _fx.bodies(kActive)) result.append(limitOf(body));
        return result;
    }

    bool done(const std::shared_ptr<std::optional<bool>> &flag) { return flag->has_value(); }

    // The ids of a query's search entries, in their order.
    static QStringList searchIds(InboxSyncService &sync, const TeamInboxQueryState &query) {
        QStringList ids;
        const Json entries = await(sync.localSearch().readEntries(query.searchKey()));
        for (const Json &entry : entries) ids.append(json::lenient::text(json::member(entry, "id")));
        return ids;
    }

    void useSharedCache() {
        _ownedLoader = std::make_unique<SafeCacheChunkLoader>(_fx.clock);
        _cache = std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(_fx.clock), *_ownedLoader,
                                                        _fx.clock);
    }

    static Task<bool> completed(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(qEnvironmentVariableIsSet("SYNC_ECHO")); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        _cache.reset();
        _ownedLoader.reset();
        _fx.stop();
    }

    // A first page slower than 6 s: the window is painted (empty) at 6 s, the sync returns,
    // and the drain goes on to load every row and mark the range loaded.
    void coldWindowPaintsBySixSeconds() {
        QVERIFY(_fx.start(conversations(5)));
        auto calls = std::make_shared<int>(0);
        standin::StandinServer *server = _fx.server.get();
        _fx.server->onRpc(QString::fromLatin1(kActive),
                          [server, calls](const standin::Request &request) {
                              standin::Response answer =
                                  standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kActive));
                              if (++*calls == 1) answer.withDelay(seconds(8));
                              return answer;
                          },
                          QString::fromLatin1(kChat));
        auto sync = engine();
        QList<int> painted;
        const QString key = sync->windowKeyFor(args("last_2h"));
        sync->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k == key) painted.append(int(rows.size()));
        });
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(_fx.waitForCalls(kActive, 1));
        _fx.clock.advance(seconds(6) - 1);
        QCoreApplication::processEvents();
        QVERIFY(!finished->has_value());
        _fx.clock.advance(1);
        QVERIFY(spinUntil([&] { return finished->has_value(); }));
        QCOMPARE(painted, QList<int>{0});
        QCOMPARE(sync->status(key)->lastStopReason, std::optional<QString>(QStringLiteral("first_paint_backgrounded")));
        QVERIFY(!sync->status(key)->windowCoverageComplete);
        // The slow page answers: the same drain goes on and marks the range loaded.
        _fx.clock.advance(seconds(2));
        QVERIFY(spinUntil([&] { return sync->status(key)->windowCoverageComplete; }));
        QVERIFY(spinUntil([&] { return !sync->isBusy(key); }));
        QCOMPARE(sync->window(key).size(), 5);
        QCOMPARE(painted.last(), 5);
        QCOMPARE(limits().first(), 2);
        QCOMPARE(sync->status(key)->phase, SupportSyncStatus::Phase::success);
    }

    // With every page full the sizes run 2, 4, 8, …; an empty page ends the range. A page that
    // fails at 8 (its smaller reads too) is read again by parts, which start at half the size.
    void pageLadderAndSplitRecovery() {
        QVERIFY(_fx.start(conversations(40, kEngineMinute * 2)));
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }));
        QCOMPARE(sync->window(key).size(), 40);
        QCOMPARE(limits(), (QList<qint64>{2, 4, 8, 16, 32, 64}));
        QVERIFY(sync->status(key)->windowCoverageComplete);

        _fx.server->clearRequests();
        auto failures = std::make_shared<int>(0);
        scriptWindows([failures](const standin::Request &request, int) -> std::optional<standin::Response> {
            const Json body = request.json().value_or(Json());
            if (!body["p_cursor_conv_id"].is_null() && (limitOf(body) == 8 || *failures > 0) && *failures < 3) {
                ++*failures;
                return serverFault();
            }
            return std::nullopt;
        });
        auto second = engine();
        const auto again = started(completed(second->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return again->has_value() && !second->isBusy(key); }));
        QCOMPARE(second->window(key).size(), 40);
        QCOMPARE(limits().mid(0, 5), (QList<qint64>{2, 4, 8, 4, 2}));
        // The parts start without a cursor, at the oldest part of what was not read yet.
        const QList<Json> bodies = _fx.bodies(kActive);
        QVERIFY(bodies.at(5)["p_cursor_conv_id"].is_null());
        QCOMPARE(second->status(key)->lastStopReason, std::optional<QString>(QStringLiteral("remote_failure_split_recovered")));
        QVERIFY(second->status(key)->windowCoverageComplete);
    }

    // A range that keeps failing is put off; 8 s later the retry timer reads it again.
    void failingRangeIsRetriedAfterEightSeconds() {
        QVERIFY(_fx.start(conversations(6)));
        auto failing = std::make_shared<bool>(true);
        scriptWindows([failing](const standin::Request &, int) -> std::optional<standin::Response> {
            if (*failing) return serverFault();
            return std::nullopt;
        });
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }));
        QCOMPARE(sync->window(key).size(), 0);
        QVERIFY(!sync->status(key)->windowCoverageComplete);
        QVERIFY(sync->status(key)->lastError.has_value());
        const int failedCalls = int(_fx.calls(kActive).size());
        // Nothing is read again before the retry time.
        *failing = false;
        _fx.clock.advance(seconds(8) - 1);
        QCoreApplication::processEvents();
        QCOMPARE(int(_fx.calls(kActive).size()), failedCalls);
        _fx.clock.advance(1);
        QVERIFY(spinUntil([&] { return sync->window(key).size() == 6; }));
        QVERIFY(spinUntil([&] { return sync->status(key)->windowCoverageComplete && !sync->isBusy(key); }));
    }

    // A refusal is answered at once: no part of the range is read again.
    void refusalIsNotSplit() {
        QVERIFY(_fx.start(conversations(3)));
        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> {
            return standin::Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
        });
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }));
        QCOMPARE(_fx.calls(kActive).size(), 1);
        QCOMPARE(sync->status(key)->phase, SupportSyncStatus::Phase::error);
    }

    // An engine and the clock its root handed it both end while a window read is under way;
    // whatever the late answer, the read's continuation touches neither (the sanitizer run
    // catches a read of the freed clock) and nothing is painted.
    void anEngineEndedWithItsClockDuringAReadTouchesNeither_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("a server fault") << 500;
        QTest::newRow("a refusal") << 403;
        QTest::newRow("the rows") << 200;
    }
    void anEngineEndedWithItsClockDuringAReadTouchesNeither() {
        QFETCH(int, status);
        QVERIFY(_fx.start(conversations(3)));
        standin::StandinServer *server = _fx.server.get();
        scriptWindows([status, server](const standin::Request &request, int) -> std::optional<standin::Response> {
            standin::Response answer = status == 200 ? standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kActive))
                                       : status == 403
                                           ? standin::Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied"))
                                           : serverFault();
            return answer.withDelay(seconds(5)); // on the stand-in's clock, which lives on
        });
        auto rootClock = std::make_unique<FakeClock>(_now);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = rootClock.get();
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        auto sync = std::make_unique<InboxSyncService>(options);
        int painted = 0;
        sync->setWindowListener([&](const QString &, const QList<InboxConversationLocal> &) { ++painted; });
        auto ended = std::make_shared<bool>(false);
        const int sink = debuglog::addSink([ended](const QString &line) {
            if (line.startsWith(QLatin1String("[LOAD] ")) && line.contains(QLatin1String(kActive))) *ended = true;
        });
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(_fx.waitForCalls(kActive, 1));
        const int paintedBefore = painted;
        sync.reset();
        rootClock.reset();
        _fx.clock.advance(seconds(5));
        QVERIFY(spinUntil([&] { return *ended; }));
        QCoreApplication::processEvents();
        debuglog::removeSink(sink);
        QCOMPARE(painted, paintedBefore);
    }

    // A second engine over the same window cache paints the window from it before the backend
    // answers; a sibling preset of the same engine is seeded from the window it already shows.
    void seedsFromTheCacheAndFromSiblings() {
        QVERIFY(_fx.start(conversations(5)));
        _ownedLoader = std::make_unique<SafeCacheChunkLoader>(_fx.clock);
        _cache = std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(_fx.clock), *_ownedLoader,
                                                        _fx.clock);
        auto first = engine();
        const QString key = first->windowKeyFor(args("last_2h"));
        const auto filled = started(completed(first->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return filled->has_value() && !first->isBusy(key); }));
        QCOMPARE(first->window(key).size(), 5);

        // From now on the backend never answers.
        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return standin::Response::held(); });
        const int callsBefore = int(_fx.calls(kActive).size());
        auto second = engine();
        QList<int> painted;
        second->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k == key) painted.append(int(rows.size()));
        });
        const auto restored = started(completed(second->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return !painted.isEmpty() && painted.last() == 5; }));
        QVERIFY(second->status(key)->hasCache);
        QCOMPARE(int(_fx.calls(kActive).size()), callsBefore);
        QVERIFY(spinUntil([&] { return restored->has_value() && !second->isBusy(key); }));

        // "today" of the first engine starts with the rows of its "last_2h" window, and says so
        // (the restore from the cache that follows reports the cache's own figure).
        const QString today = first->windowKeyFor(args("today"));
        bool seededReported = false;
        first->setStatusListener([&](const SupportSyncStatus &status) {
            seededReported = seededReported || status.localSiblingSeededCount > 0;
        });
        const auto sibling = started(completed(first->sync(args("today"))));
        QVERIFY(spinUntil([&] { return first->window(today).size() == 5; }));
        QVERIFY(seededReported);
        first->setStatusListener({});
        // The backend answers again: the held read times out and the window is read.
        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return std::nullopt; });
        _fx.clock.advance(seconds(12));
        QVERIFY(spinUntil([&] { return sibling->has_value() && !first->isBusy(today); }));
    }

    // The query's search entries follow its window: the rows read, a patched row (its entry
    // last), a removed one (its entry gone); a second engine's restore indexes what it restores.
    void localSearchFollowsTheWindow() {
        QVERIFY(_fx.start(conversations(5)));
        useSharedCache();
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto filled = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return filled->has_value() && !sync->isBusy(key); }));
        const TeamInboxQueryState query = sync->filter(key)->queryState;
        QStringList ids = searchIds(*sync, query);
        ids.sort();
        QCOMPARE(ids, (QStringList{u"c-000"_s, u"c-001"_s, u"c-002"_s, u"c-003"_s, u"c-004"_s}));

        const auto patched = started(sync->applySupportPatchByConversationId(
            QStringLiteral("c-003"), [](InboxConversationLocalFields &f) { f.lastText = QStringLiteral("Colis livré à Douala"); },
            QStringLiteral("test_patch")));
        QVERIFY(spinUntil([&] { return patched->has_value(); }));
        QVERIFY(patched->value().has_value());
        ids = searchIds(*sync, query);
        QCOMPARE(ids.size(), 5);
        QCOMPARE(ids.last(), u"c-003"_s);
        const Json entries = await(sync->localSearch().readEntries(query.searchKey()));
        QVERIFY(json::lenient::text(json::member(entries.back(), "blob")).contains(u"douala"_s));

        const auto removed = started(sync->removeConversationLocally(QStringLiteral("c-001"), QStringLiteral("whatsapp"),
                                                                     QStringLiteral("test_remove")));
        QVERIFY(spinUntil([&] { return removed->has_value(); }));
        QVERIFY(!searchIds(*sync, query).contains(u"c-001"_s));

        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return standin::Response::held(); });
        auto second = engine();
        QVERIFY(searchIds(*second, query).isEmpty());
        const auto restored = started(completed(second->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return second->window(key).size() >= 4; }));
        QStringList shown;
        for (const InboxConversationLocal &row : second->window(key)) shown.append(row.fields().id);
        shown.sort();
        ids = searchIds(*second, query);
        ids.sort();
        QCOMPARE(ids, shown);
        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return std::nullopt; });
        _fx.clock.advance(seconds(12));
        QVERIFY(spinUntil([&] { return restored->has_value() && !second->isBusy(key); }));
    }

    // The cache leaves Messenger out of an "all" window: a second engine restoring such a
    // window paints the cached rows, then still reads its first slice and shows Messenger too.
    void aRestoredAllWindowStillReadsItsMessengerRows() {
        Json rows = conversations(4);
        for (int i = 0; i < 2; ++i)
            rows.push_back(conversation(QStringLiteral("m-%1").arg(i), QStringLiteral("messenger"),
                                        _now.plusMicros(-kEngineMinute * (3 + 2 * i)).toIsoUtcMicros()));
        QVERIFY(_fx.start(rows));
        useSharedCache();
        InboxSyncService::SyncArgs all = args("last_2h");
        all.channel = QStringLiteral("all");
        auto first = engine();
        const QString key = first->windowKeyFor(all);
        const auto filled = started(completed(first->sync(all)));
        QVERIFY(spinUntil([&] { return filled->has_value() && !first->isBusy(key); }));
        QCOMPARE(first->window(key).size(), 6);

        const int callsBefore = int(_fx.calls(kActive).size());
        auto second = engine();
        QList<int> painted;
        second->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &shown) {
            if (k == key) painted.append(int(shown.size()));
        });
        const auto restored = started(completed(second->sync(all)));
        QVERIFY(spinUntil([&] { return restored->has_value() && !second->isBusy(key); }));
        QVERIFY(painted.contains(4)); // the cached rows first, then the first slice read
        QVERIFY(painted.indexOf(4) < painted.indexOf(6));
        QCOMPARE(second->window(key).size(), 6);
        QVERIFY(int(_fx.calls(kActive).size()) > callsBefore);
    }

    // A window re-opened from the cache catches up through the delta: a conversation with a new
    // message comes to the top with it, one that was closed leaves, an unchanged one is not
    // read again; the watermark moves on, and a delta with nothing new changes nothing.
    void aRestoredWindowCatchesUpThroughTheDelta() {
        QVERIFY(_fx.start(conversations(5)));
        useSharedCache();
        auto first = engine();
        const QString key = first->windowKeyFor(args("last_2h"));
        const auto filled = started(completed(first->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return filled->has_value() && !first->isBusy(key); }));
        QCOMPARE(first->window(key).size(), 5);
        first.reset();

        _fx.clock.advance(seconds(30));
        Json rows = conversations(5);
        const QString now = _fx.clock.now().toIsoUtcMicros();
        rows[2]["last_message_at"] = now;
        rows[2]["updated_at"] = now;
        rows[2]["last_message_preview"] = "Le colis est arrivé";
        rows[4]["status"] = "closed";
        rows[4]["updated_at"] = now;
        _fx.server->setTable(QStringLiteral("conversations"), rows, QString::fromLatin1(kChat));
        _fx.server->clearRequests();

        auto second = engine();
        const auto restored = started(completed(second->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] {
            const QList<InboxConversationLocal> shown = second->window(key);
            return restored->has_value() && shown.size() == 4 && shown.first().fields().id == u"c-002"_s;
        }));
        QCOMPARE(second->window(key).first().fields().lastText, u"Le colis est arrivé"_s);
        QVERIFY(_fx.calls(kActive).isEmpty()); // the cached first slice stood in for the window read
        const QList<Json> deltas = _fx.bodies("support_inbox_updated_since_v2");
        QCOMPARE(deltas.size(), 1);
        // The watermark was the rows' latest update, read back an hour.
        const Instant watermark = _now.plusMicros(-kEngineMinute);
        QCOMPARE(Instant::parseIso8601(json::lenient::text(json::member(deltas.first(), "p_updated_after"))),
                 std::optional<Instant>(watermark.plusMicros(-seconds(3600))));
        const std::optional<TeamInboxWindowManifest> manifest =
            await(_cache->readManifestByKey(second->filter(key)->queryState.manifestKey()));
        QVERIFY(manifest && manifest->deltaWatermark());
        QCOMPARE(manifest->deltaWatermark()->instant, _fx.clock.now());

        // Nothing new since: the delta reads once more and changes nothing.
        const QList<InboxConversationLocal> before = second->window(key);
        QVERIFY(await(second->refreshSupportDelta(args("last_2h"), QStringLiteral("manual_done_delta"))));
        QCOMPARE(_fx.bodies("support_inbox_updated_since_v2").size(), 2);
        QVERIFY(inboxSyncSameSnapshot(second->window(key), before));
        // A view never synced gets no delta without the fallback.
        QVERIFY(!await(second->refreshSupportDelta(args("today"), QStringLiteral("manual_done_delta"), false)));
        QCOMPARE(_fx.bodies("support_inbox_updated_since_v2").size(), 2);
    }

    // A cached first slice of "last_7d" whose older days are still missing: those are read
    // first, and the delta of the cached slice waits.
    void anOlderGapIsReadBeforeTheDelta() {
        QVERIFY(_fx.start(conversations(40, seconds(4 * 3600))));
        useSharedCache();
        const Instant dayAgo = _now.plusMicros(-seconds(24 * 3600));
        auto history = std::make_shared<bool>(false);
        standin::StandinServer *server = _fx.server.get();
        _fx.server->onRpc(QString::fromLatin1(kHistory),
                          [server, history, dayAgo](const standin::Request &request) {
                              const Json body = request.json().value_or(Json());
                              const std::optional<Instant> to =
                                  Instant::parseIso8601(json::lenient::text(json::member(body, "p_to")));
                              if (!*history && to && !(dayAgo < *to)) return serverFault();
                              return standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kHistory));
                          },
                          QString::fromLatin1(kChat));
        auto first = engine();
        const QString key = first->windowKeyFor(args("last_7d"));
        const auto filled = started(completed(first->sync(args("last_7d"))));
        QVERIFY(spinUntil([&] { return filled->has_value() && !first->isBusy(key); }));
        const qsizetype recent = first->window(key).size();
        QVERIFY(recent > 0);
        QVERIFY(!first->status(key)->windowCoverageComplete);
        const KavelinResolvedRange initial =
            SupportInboxWindowState(first->filter(key)->anchor, SupportInboxDateFilter::byKey(u"last_7d"_s), _fx.clock).initialRange();
        first.reset();

        *history = true;
        _fx.server->clearRequests();
        auto second = engine();
        const auto restored = started(completed(second->sync(args("last_7d"))));
        QVERIFY(spinUntil([&] { return restored->has_value() && !second->isBusy(key); }));
        QVERIFY(_fx.bodies("support_inbox_history_updated_since_v1").isEmpty());
        const QList<Json> reads = _fx.bodies(kHistory);
        QVERIFY(!reads.isEmpty());
        const std::optional<Instant> firstTo = Instant::parseIso8601(json::lenient::text(json::member(reads.first(), "p_to")));
        QVERIFY(firstTo && !(initial.start < *firstTo));
        QVERIFY(second->status(key)->windowCoverageComplete);
        QVERIFY(second->window(key).size() > recent);
    }

    // A window with nothing local of its own starts with the conversation the agent last had
    // open in its view (its stored view state, or the last active one on the same channel),
    // taken from another window in memory, before the backend answers.
    void anEmptyWindowStartsWithThePreferredConversation_data() {
        QTest::addColumn<bool>("ownState");
        QTest::addColumn<QString>("lastActiveChannel");
        QTest::addColumn<bool>("seeded");
        QTest::newRow("its own view state") << true << QString() << true;
        QTest::newRow("last active on its channel") << false << u"all"_s << true;
        QTest::newRow("last active on another channel") << false << u"whatsapp"_s << false;
        QTest::newRow("no view state") << false << QString() << false;
    }
    void anEmptyWindowStartsWithThePreferredConversation() {
        QFETCH(bool, ownState);
        QFETCH(QString, lastActiveChannel);
        QFETCH(bool, seeded);
        QVERIFY(_fx.start(conversations(5)));
        _ownedLoader = std::make_unique<SafeCacheChunkLoader>(_fx.clock);
        _cache = std::make_shared<TeamInboxWindowCache>(std::make_unique<ForgettingStore>(), *_ownedLoader, _fx.clock);
        auto sync = engine();
        const QString whatsapp = sync->windowKeyFor(args("last_2h"));
        const auto filled = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return filled->has_value() && !sync->isBusy(whatsapp); }));
        QCOMPARE(sync->window(whatsapp).size(), 5);

        InboxSyncService::SyncArgs all = args("last_2h");
        all.channel = QStringLiteral("all");
        InboxSyncFilterParts parts = inboxSyncFilterPartsOf(*sync->filter(whatsapp));
        parts.channel = QStringLiteral("all");
        const TeamInboxQueryState allQuery = buildInboxSyncFilter(inboxSyncViewerKey(u"u-agent"_s), parts).queryState;
        if (ownState) writeMeta(sync->viewStateCacheStore(), allQuery.stateKey(), Json{{"view", {{"lastOpenedConversationId", "c-002"}}}});
        if (!lastActiveChannel.isEmpty())
            writeMeta(sync->viewStateCacheStore(), sync->viewStateStore().lastActiveKey(),
                      Json{{"query", sync->filter(whatsapp)->queryState.toJson()},
                           {"view", {{"channel", lastActiveChannel}, {"selectedConv", "c-002"}}}});

        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return standin::Response::held(); });
        const int callsBefore = int(_fx.calls(kActive).size());
        const QString key = sync->windowKeyFor(all);
        const auto second = started(completed(sync->sync(all)));
        QVERIFY(spinUntil([&] { return int(_fx.calls(kActive).size()) > callsBefore; }));
        QCoreApplication::processEvents();
        const QList<InboxConversationLocal> rows = sync->window(key);
        if (seeded) {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().fields().id, u"c-002"_s);
            QVERIFY(sync->status(key)->localSiblingSeededCount > 0);
        } else {
            QVERIFY(rows.isEmpty());
        }
        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return std::nullopt; });
        _fx.clock.advance(seconds(12));
        QVERIFY(spinUntil([&] { return second->has_value() && !sync->isBusy(key); }));
        QCOMPARE(sync->window(key).size(), 5);
    }

    // A second sync while the first reads is dropped; a forced one starts a new generation.
    void dedupeAndForcedReset() {
        QVERIFY(_fx.start(conversations(3)));
        scriptWindows([](const standin::Request &, int call) -> std::optional<standin::Response> {
            if (call == 1) return standin::Response::json(Json::array()).withDelay(seconds(3));
            return std::nullopt;
        });
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto first = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(_fx.waitForCalls(kActive, 1));
        const qint64 generation = sync->generation(key);
        const auto again = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return again->has_value(); }));
        QCOMPARE(sync->metric(QStringLiteral("refresh_skipped_count")), 1);
        QCOMPARE(sync->generation(key), generation);
        // A second later (an identical request in flight would be shared), with a new anchor.
        _fx.clock.advance(seconds(1));
        const auto forced = started(completed(sync->sync(args("last_2h", true))));
        QCOMPARE(sync->generation(key), generation + 1);
        QVERIFY(spinUntil([&] { return forced->has_value(); }));
        QCOMPARE(sync->window(key).size(), 3);
        // The old generation's slow answer is dropped when it comes.
        _fx.clock.advance(seconds(2));
        QVERIFY(spinUntil([&] { return first->has_value() && !sync->isBusy(key); }));
        QCOMPARE(sync->window(key).size(), 3);
    }

    // The second page repeats the first one's cursor: the loop is seen at the next page, the
    // part of the range not read yet is read again by parts, and the window ends complete.
    void aRepeatedCursorIsRecoveredBySplitting() {
        QVERIFY(_fx.start(conversations(12)));
        standin::StandinServer *server = _fx.server.get();
        auto firstBody = std::make_shared<std::optional<standin::Request>>();
        scriptWindows([server, firstBody](const standin::Request &request, int call) -> std::optional<standin::Response> {
            if (call == 1) *firstBody = request;
            // The backend answers the cursor's page with the first page again.
            if (call == 2) return standin::supportInboxWindowAnswer(*server, **firstBody, QString::fromLatin1(kActive));
            return std::nullopt;
        });
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }));
        QCOMPARE(sync->window(key).size(), 12);
        QCOMPARE(sync->status(key)->lastStopReason, std::optional<QString>(QStringLiteral("cursor_loop_recovered")));
        QVERIFY(sync->status(key)->windowCoverageComplete);
        // After the loop, the parts start without a cursor.
        const QList<Json> bodies = _fx.bodies(kActive);
        QVERIFY(std::any_of(bodies.begin() + 2, bodies.end(), [](const Json &body) { return body["p_cursor_conv_id"].is_null(); }));
    }

    // A backend that answers every page with a single row (300 rows wait): the drain stops
    // after 240 pages of the same range, keeps what they brought, and reads the range again only
    // when its 8 s retry comes.
    void anEndlessRangeStopsAtThePageGuard() {
        QVERIFY(_fx.start(conversations(300, seconds(10))));
        standin::StandinServer *server = _fx.server.get();
        scriptWindows([server](const standin::Request &request, int call) -> std::optional<standin::Response> {
            if (call > 240) return std::nullopt;
            // The first row of the page the engine asked for, and only it (asked of the window as
            // one row, not cut from the whole page: 240 pages of 300 rows cost minutes).
            standin::Request one = request;
            Json params = request.json().value_or(Json::object());
            params["p_limit"] = 1;
            one.body = json::dump(params);
            return standin::supportInboxWindowAnswer(*server, one, QString::fromLatin1(kActive));
        });
        auto sync = engine();
        const QString key = sync->windowKeyFor(args("last_2h"));
        const auto finished = started(completed(sync->sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return finished->has_value() && !sync->isBusy(key); }, kLongDrainBoundMs));
        const QList<Json> bodies = _fx.bodies(kActive);
        QVERIFY2(bodies.size() >= 240, qPrintable(QString::number(bodies.size()) + QLatin1Char(' ') + sync->status(key)->lastStopReason.value_or(QString())));
        const auto sameRange = [&](const Json &body) {
            return body["p_from"] == bodies.first()["p_from"] && body["p_to"] == bodies.first()["p_to"];
        };
        const auto chained = [&](const Json &body) { return sameRange(body) && !body["p_cursor_conv_id"].is_null(); };
        QCOMPARE(int(std::count_if(bodies.begin(), bodies.begin() + 240, chained)), 239);
        QCOMPARE(int(std::count_if(bodies.begin() + 240, bodies.end(), chained)), 0);
        QCOMPARE(sync->window(key).size(), 240);
        QVERIFY(!sync->status(key)->windowCoverageComplete);

        const int before = int(std::count_if(bodies.begin(), bodies.end(), sameRange));
        _fx.clock.advance(seconds(8) - 1);
        QCoreApplication::processEvents();
        const QList<Json> waited = _fx.bodies(kActive);
        QCOMPARE(int(std::count_if(waited.begin(), waited.end(), sameRange)), before);
        _fx.clock.advance(1);
        QVERIFY(spinUntil([&] { return sync->status(key)->windowCoverageComplete && !sync->isBusy(key); }, kLongDrainBoundMs));
        QCOMPARE(sync->window(key).size(), 300);
    }

    // Another account signs in on the same engine: its window starts empty (nothing of the
    // first account's rows is shown or restored for it) and is read under a new generation.
    void anActorChangeStartsAfresh() {
        QVERIFY(_fx.start(conversations(4)));
        auto actor = std::make_shared<QString>(QStringLiteral("uid:u-agent|role:agent"));
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [actor] { return *actor; };
        InboxSyncService sync(options);
        const QString key = sync.windowKeyFor(args("last_2h"));
        const auto first = started(completed(sync.sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return first->has_value() && !sync.isBusy(key); }));
        QCOMPARE(sync.window(key).size(), 4);
        const qint64 generation = sync.generation(key);

        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return standin::Response::held(); });
        *actor = QStringLiteral("uid:u-agent|role:admin");
        const int callsBefore = int(_fx.calls(kActive).size());
        QList<int> painted;
        sync.setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k == key) painted.append(int(rows.size()));
        });
        const auto second = started(completed(sync.sync(args("last_2h"))));
        QVERIFY(spinUntil([&] { return int(_fx.calls(kActive).size()) > callsBefore; }));
        QCOMPARE(sync.generation(key), generation + 1);
        QCOMPARE(sync.filter(key)->actorKey, *actor);
        QVERIFY(sync.window(key).isEmpty());
        QVERIFY(!painted.contains(4));
        // The backend answers again: the held read times out and the window is read.
        scriptWindows([](const standin::Request &, int) -> std::optional<standin::Response> { return std::nullopt; });
        _fx.clock.advance(seconds(12));
        QVERIFY(spinUntil([&] { return second->has_value() && !sync.isBusy(key); }));
        QCOMPARE(sync.window(key).size(), 4);
    }
};

KAVELIN_TEST(SyncEngineTest)
#include "sync_engine_test.moc"
