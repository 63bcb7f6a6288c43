#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "cache/memory_cache_store.h"
#include "inbox_sync/inbox_sync_service.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "runtime/json/json_lenient.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QSet>
#include <QTest>

#include <algorithm>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

constexpr const char *kDelta = "support_inbox_updated_since_v2";
constexpr const char *kById = "support_conversation_headers_by_ids_v1";

QString deltaConv(int i) { return QStringLiteral("c-%1").arg(i, 3, 10, QLatin1Char('0')); }

std::optional<Instant> updatedAfterOf(const Json &body) {
    return Instant::parseIso8601(json::lenient::text(json::member(body, "p_updated_after")));
}

} // namespace

// A loaded support window caught up through the updated-since delta, against the stand-in on
// the fake clock: the first page read an hour before the window's watermark, the next ones
// after the latest change seen, at most five pages; rows that left the query removed, rows no
// fresher than the window's copy not read again, the others read by id; the watermark stored
// only when the run moved something, and a failed read storing nothing.
class DeltaRefreshTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<SafeCacheChunkLoader> _loader;
    std::shared_ptr<TeamInboxWindowCache> _cache;
    std::unique_ptr<InboxSyncService> _sync;
    QString _key;

    static InboxSyncService::SyncArgs args() {
        InboxSyncService::SyncArgs a;
        a.channel = QStringLiteral("whatsapp");
        a.dateFilter = SupportInboxDateFilter::byKey(u"last_2h"_s);
        return a;
    }

    // `count` WhatsApp conversations, one every `spacing` back from a minute before now, loaded
    // into the window of the last two hours.
    bool load(int count, qint64 spacing, std::optional<int> deltaLimit = std::nullopt) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(deltaConv(i), QStringLiteral("whatsapp"),
                                        _now.plusMicros(-seconds(60) - spacing * i).toIsoUtcMicros()));
        if (!_fx.start(rows)) return false;
        standin::installSupportByIdRpcs(*_fx.server);
        if (deltaLimit)
            _fx.server->setTable(QStringLiteral("support_inbox_settings"),
                                 Json::array({Json{{"delta_sync_limit", *deltaLimit}, {"time_zone", "Africa/Douala"}}}),
                                 QString::fromLatin1(kChat));
        _loader = std::make_unique<SafeCacheChunkLoader>(_fx.clock);
        _cache = std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(_fx.clock), *_loader,
                                                        _fx.clock);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.windowCache = _cache;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        _sync = std::make_unique<InboxSyncService>(options);
        _key = _sync->windowKeyFor(args());
        const auto finished = started(completed(_sync->sync(args())));
        if (!spinUntil([&] { return finished->has_value() && !_sync->isBusy(_key); })) return false;
        if (_sync->window(_key).size() != count) return false;
        _fx.server->clearRequests();
        return true;
    }

    static Task<bool> completed(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

    std::optional<TeamInboxWindowManifest> manifest() {
        return await(_cache->readManifestByKey(_sync->filter(_key)->queryState.manifestKey()));
    }

    // The window's stored watermark set to `at`, as an earlier delta would have left it.
    void storeWatermark(Instant at) {
        const std::optional<TeamInboxWindowManifest> held = manifest();
        QVERIFY(held);
        TeamInboxWindowManifest::Changes changes;
        changes.deltaWatermark = TeamInboxHeldTime::utc(at);
        await(_cache->writeManifest(held->copyWith(changes)));
    }

    void changeOnBackend(const QString &id, Json patch) {
        _fx.server->updateRows(
            QStringLiteral("conversations"), [&](const Json &row) { return row.value("id", std::string()) == id.toStdString(); },
            patch, QString::fromLatin1(kChat));
    }

    QStringList fetchedById() const {
        QStringList ids;
        for (const Json &body : _fx.bodies(kById))
            for (const Json &id : body.value("p_conv_ids", Json::array())) ids << QString::fromStdString(id.get<std::string>());
        return ids;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(qEnvironmentVariableIsSet("DELTA_ECHO")); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        _sync.reset();
        _cache.reset();
        _loader.reset();
        _fx.stop();
    }

    // 300 rows changed after the stored watermark, pages of 50 (the smallest limit): the first
    // page is asked an hour before the watermark, each next one after the latest change the
    // previous page showed, and the run stops after five pages. No row is fresher than the
    // window's copy, so none is read by id; the watermark stored is the latest change seen.
    void pagesFollowTheRunningWatermarkUpToFive() {
        QVERIFY(load(300, seconds(12), 20)); // a limit of 20 is sent as 50
        const Instant stored = _now.plusMicros(-seconds(70 * 60));
        storeWatermark(stored);
        QVERIFY(await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        const QList<Json> pages = _fx.bodies(kDelta);
        QCOMPARE(pages.size(), 5);
        QCOMPARE(updatedAfterOf(pages[0]), std::optional<Instant>(stored.plusMicros(-seconds(3600))));
        // Oldest change first: page k ends with the (50 k)-th oldest row, 1 min + 12 s × (300 - 50 k) ago.
        for (int k = 1; k < 5; ++k) {
            QCOMPARE(pages[k].value("p_limit", Json(0)).get<qint64>(), qint64(50));
            const Instant lastOfPrevious = _now.plusMicros(-seconds(60) - seconds(12) * qint64(300 - 50 * k));
            QCOMPARE(updatedAfterOf(pages[k]), std::optional<Instant>(lastOfPrevious));
        }
        QVERIFY(fetchedById().isEmpty());
        const std::optional<TeamInboxWindowManifest> after = manifest();
        QVERIFY(after && after->deltaWatermark());
        QCOMPARE(after->deltaWatermark()->instant, _now.plusMicros(-seconds(60) - seconds(12) * qint64(300 - 250)));
        QCOMPARE(_sync->window(_key).size(), 300);
    }

    // One run over four kinds of change: an unchanged row inside the look-back is not read
    // again; a blacklisted one leaves the window and the cache; one with a new message is read by id
    // and comes to the top; one whose message is newer than the window's copy is read even
    // though its update time is older. The watermark moves to the latest change; a second run
    // with nothing new asks after it and stores nothing.
    void changedRowsAreReadRemovedOrLeft() {
        QVERIFY(load(5, seconds(120)));
        // Changes before the window's end (the rolling window keeps its anchor).
        const Instant now = _now.plusMicros(-seconds(20));
        changeOnBackend(deltaConv(1), Json{{"blacklisted_at", now.plusMicros(-seconds(20)).toIsoUtcMicros()},
                                          {"updated_at", now.plusMicros(-seconds(20)).toIsoUtcMicros()}});
        changeOnBackend(deltaConv(2), Json{{"last_message_at", now.toIsoUtcMicros()},
                                          {"updated_at", now.toIsoUtcMicros()},
                                          {"last_message_preview", "Le colis est arrivé"}});
        changeOnBackend(deltaConv(3), Json{{"last_message_at", now.plusMicros(-seconds(5)).toIsoUtcMicros()},
                                          {"last_message_preview", "Merci !"}});
        QVERIFY(await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        QStringList fetched = fetchedById();
        fetched.sort();
        QVERIFY2(fetched.size() == 2, qPrintable(fetched.join(u',')));
        QCOMPARE(fetched, (QStringList{deltaConv(2), deltaConv(3)}));
        const QList<InboxConversationLocal> shown = _sync->window(_key);
        QStringList order;
        for (const InboxConversationLocal &row : shown) order << row.fields().id;
        QCOMPARE(order, (QStringList{deltaConv(2), deltaConv(3), deltaConv(0), deltaConv(4)}));
        QCOMPARE(shown.first().fields().lastText, u"Le colis est arrivé"_s);
        const std::optional<TeamInboxWindowManifest> after = manifest();
        QVERIFY(after && after->deltaWatermark());
        QCOMPARE(after->deltaWatermark()->instant, now);
        QVERIFY(!after->conversationIds().contains(deltaConv(1)));
        QVERIFY(after->conversationIds().contains(deltaConv(2)));

        _fx.server->clearRequests();
        QVERIFY(await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        const QList<Json> again = _fx.bodies(kDelta);
        QCOMPARE(again.size(), 1);
        QCOMPARE(updatedAfterOf(again.first()), std::optional<Instant>(now.plusMicros(-seconds(3600))));
        QVERIFY(fetchedById().isEmpty());
        QCOMPARE(manifest(), after); // nothing stored
    }

    // Changes spread over an 80-row window, read in two pages of 50 that edit the window in
    // place, in orders that move rows past rows still to come; one conversation leaves the
    // query mid-run. Every row read by id lands once, where a full sort of the backend's rows
    // puts it, with its new message; the listener's last list is the window. A local patch of
    // a row the run left, then a reset sync and another patch, still find each row where it is.
    void changesAcrossTheWindowLandWhereTheSortPutsThem_data() {
        QTest::addColumn<QList<int>>("order"); // rows in the order their changes happened
        QTest::addColumn<int>("leaving");      // a row blacklisted among them, or -1
        QList<int> fromTop, fromBottom, scrambled, alternate;
        for (int i = 0; i < 60; ++i) {
            fromTop << i;
            fromBottom << 79 - i;
            scrambled << (i * 37) % 80;
            alternate << (i % 2 ? 79 - i / 2 : 10 + i / 2);
        }
        QTest::newRow("from the top") << fromTop << -1;
        QTest::newRow("from the bottom") << fromBottom << 70;
        QTest::newRow("scrambled") << scrambled << 5;
        QTest::newRow("both ends in turn") << alternate << 40;
    }
    void changesAcrossTheWindowLandWhereTheSortPutsThem() {
        QFETCH(QList<int>, order);
        QFETCH(int, leaving);
        QVERIFY(load(80, seconds(60), 50));
        QList<InboxConversationLocal> heard;
        int heardCount = 0;
        _sync->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k != _key) return;
            heard = rows;
            ++heardCount;
        });
        QHash<QString, Instant> times; // the backend's message time of each row
        for (int i = 0; i < 80; ++i) times.insert(deltaConv(i), _now.plusMicros(-seconds(60) - seconds(60) * i));
        for (int k = 0; k < order.size(); ++k) {
            const Instant when = _now.plusMicros(-seconds(50) + millis(100) * k);
            const QString id = deltaConv(order[k]);
            if (order[k] == leaving) {
                changeOnBackend(id, Json{{"blacklisted_at", when.toIsoUtcMicros()}, {"updated_at", when.toIsoUtcMicros()}});
                times.remove(id);
                continue;
            }
            changeOnBackend(id, Json{{"last_message_at", when.toIsoUtcMicros()},
                                     {"updated_at", when.toIsoUtcMicros()},
                                     {"last_message_preview", QStringLiteral("Nouveau %1").arg(k).toStdString()}});
            times.insert(id, when);
        }
        QVERIFY(await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        QCOMPARE(_fx.bodies(kDelta).size(), 2);
        QStringList expected = times.keys();
        std::sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) { return times[b] < times[a]; });
        const auto idsOf = [](const QList<InboxConversationLocal> &rows) {
            QStringList ids;
            for (const InboxConversationLocal &row : rows) ids << row.fields().id;
            return ids;
        };
        const QList<InboxConversationLocal> shown = _sync->window(_key);
        QCOMPARE(idsOf(shown), expected);
        for (int k = 0; k < order.size(); ++k) {
            if (order[k] == leaving) continue;
            const InboxConversationLocal &row = shown[expected.indexOf(deltaConv(order[k]))];
            QCOMPARE(row.fields().lastText, QStringLiteral("Nouveau %1").arg(k));
        }
        QVERIFY(heardCount > 0);
        QCOMPARE(idsOf(heard), expected);

        // A row the run did not touch, patched locally, then again after a reset sync.
        int untouched = 0;
        while (order.contains(untouched)) ++untouched;
        for (const bool reset : {false, true}) {
            if (reset) {
                InboxSyncService::SyncArgs again = args();
                again.forceReset = true;
                const auto finished = started(completed(_sync->sync(again)));
                QVERIFY(spinUntil([&] { return finished->has_value() && !_sync->isBusy(_key); }));
            }
            const QList<InboxConversationLocal> before = _sync->window(_key);
            const qsizetype at = idsOf(before).indexOf(deltaConv(untouched));
            QVERIFY(at >= 0);
            InboxConversationLocalFields f = before[at].fields();
            const Instant when = _now.plusMicros(-seconds(reset ? 2 : 5));
            f.lastTime = when;
            f.updateTime = when;
            f.lastText = reset ? u"Après la remise"_s : u"Patch local"_s;
            const InboxMutationSummary summary =
                await(_sync->applyConversationPatch(InboxConversationLocal(f), u"whatsapp"_s, u"conv_update"_s));
            QCOMPARE(summary, (InboxMutationSummary{1, 0}));
            const QList<InboxConversationLocal> after = _sync->window(_key);
            QCOMPARE(after.size(), before.size());
            QCOMPARE(after.first().fields().id, deltaConv(untouched));
            QCOMPARE(after.first().fields().lastText, f.lastText);
            const QStringList afterIds = idsOf(after);
            QCOMPARE(QSet<QString>(afterIds.cbegin(), afterIds.cend()).size(), after.size());
        }
    }

    // A page's rows, each read by id, reach the listener on the status's pace: when each row's
    // read takes 300 ms, every row read shows at once; when no time passes, the page shows once,
    // at its end. Either way the last list heard is the window.
    void aLongPageShowsItsRowsOnTheStatusPace_data() {
        QTest::addColumn<int>("readMillis");
        QTest::addColumn<int>("hearings");
        QTest::newRow("no time passes") << 0 << 1;
        QTest::newRow("300 ms a row") << 300 << 10;
    }
    void aLongPageShowsItsRowsOnTheStatusPace() {
        QFETCH(int, readMillis);
        QFETCH(int, hearings);
        QVERIFY(load(20, seconds(60), 50));
        FakeClock *clock = &_fx.clock;
        standin::installSupportByIdRpcs(*_fx.server, [clock, readMillis](const QString &rpc, const QByteArray &) {
            if (rpc == QLatin1String(kById)) clock->advance(millis(readMillis));
        });
        QList<QList<InboxConversationLocal>> heard;
        _sync->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k == _key) heard << rows;
        });
        for (int i = 0; i < 10; ++i) {
            const Instant when = _now.plusMicros(-seconds(50) + millis(100) * i);
            changeOnBackend(deltaConv(i), Json{{"last_message_at", when.toIsoUtcMicros()},
                                               {"updated_at", when.toIsoUtcMicros()},
                                               {"last_message_preview", "Nouveau"}});
        }
        QVERIFY(await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        QCOMPARE(heard.size(), hearings);
        for (qsizetype h = 0; h < heard.size(); ++h) {
            const int shownNew = int(std::count_if(heard[h].cbegin(), heard[h].cend(), [](const InboxConversationLocal &row) {
                return row.fields().lastText == u"Nouveau"_s;
            }));
            QCOMPARE(shownNew, hearings == 1 ? 10 : int(h) + 1);
            QCOMPARE(heard[h].size(), 20);
        }
        const QList<InboxConversationLocal> shown = _sync->window(_key);
        QCOMPARE(shown.first().fields().id, deltaConv(9));
        QCOMPARE(heard.last().first().fields().id, deltaConv(9));
    }

    // A read that fails reports no run and stores nothing; the next run asks from the same
    // watermark and catches up.
    void aFailedReadStoresNothing() {
        QVERIFY(load(3, seconds(120)));
        const Instant stored = _now.plusMicros(-seconds(90));
        storeWatermark(stored);
        const std::optional<TeamInboxWindowManifest> before = manifest();
        auto failing = std::make_shared<bool>(true);
        standin::StandinServer *server = _fx.server.get();
        _fx.server->onRpc(QString::fromLatin1(kDelta),
                          [server, failing](const standin::Request &request) {
                              if (*failing)
                                  return standin::Response::postgrestError(500, u"XX000"_s, u"internal error"_s);
                              return standin::supportInboxUpdatedSinceAnswer(*server, request, QString::fromLatin1(kDelta));
                          },
                          QString::fromLatin1(kChat));
        const Instant changed = _now.plusMicros(-seconds(10));
        changeOnBackend(deltaConv(0), Json{{"last_message_at", changed.toIsoUtcMicros()}, {"updated_at", changed.toIsoUtcMicros()}});
        QVERIFY(!await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        QCOMPARE(manifest(), before);
        *failing = false;
        QVERIFY(await(_sync->refreshSupportDelta(args(), u"manual_done_delta"_s)));
        const QList<Json> reads = _fx.bodies(kDelta);
        QVERIFY(reads.size() >= 2);
        QCOMPARE(updatedAfterOf(reads.last()), std::optional<Instant>(stored.plusMicros(-seconds(3600))));
        QCOMPARE(manifest()->deltaWatermark()->instant, changed);
    }
};

KAVELIN_TEST(DeltaRefreshTest)
#include "delta_refresh_test.moc"
