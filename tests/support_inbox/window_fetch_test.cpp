#include "support/test_registry.h"

#include "support_inbox_fixture.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_remote.h"
#include "bubbles/bubble_meta_pill.h"
#include "standin/seed.h"
#include "support/standin_client.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::services;
using namespace supportinboxtest;

namespace {

using Rows = SupportInboxRemote::Rows;
using Outcome = std::shared_ptr<std::optional<Result<Rows>>>;

QStringList keysOf(const Json &body) {
    QStringList keys;
    for (auto entry = body.begin(); entry != body.end(); ++entry) keys.append(QString::fromStdString(entry.key()));
    keys.sort();
    return keys;
}

QStringList idsOf(const Rows &rows) {
    QStringList ids;
    for (const SupportInboxConversation &row : rows) ids.append(row.convId());
    return ids;
}

qint64 limitOf(const Json &body) {
    return body.value("p_limit", Json(0)).get<qint64>();
}

SupportInboxFetchRequest firstPage(Instant to, qint64 minutes) {
    SupportInboxFetchRequest request;
    request.datePreset = QStringLiteral("last_2h");
    request.status = QStringLiteral("open");
    request.to = to;
    request.from = to.plusMicros(-seconds(60) * minutes);
    return request;
}

standin::Response serverFault() {
    return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("internal error"));
}

} // namespace

// One keyset page of a support-inbox window against the stand-in: the functions and their
// parameters, the cursor, shared reads, the waits while the backend is not ready, the time-out
// ladder, slices of a failing first page, smaller-page fallbacks and refusals.
class WindowFetchTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");

    void setSettings(const Json &row) {
        _fx.server->setTable(QStringLiteral("support_inbox_settings"), Json::array({row}), QString::fromLatin1(kChat));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        await(remote.fetchSettings());
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _fx.clock.setNow(_now); // before signing in: the session is stamped on this clock
        QVERIFY(_fx.start(Json::array({conversation("c-1", "messenger", "2026-03-02T11:30:00.000001Z"),
                                       conversation("c-2", "webvisitor", "2026-03-02T11:00:00Z",
                                                    Json{{"label_ids", Json::array({"b"})}})})));
    }
    void cleanup() { _fx.stop(); }

    void parametersOfEachWindowFunction_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("rpc");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<qint64>("limit");
        const QString base = QStringLiteral("p_channel,p_cursor_conv_id,p_cursor_last_created_at,p_limit,p_scope");
        const QString ranged = QStringLiteral("p_assignment,p_channel,p_cursor_conv_id,p_cursor_last_created_at,p_from,"
                                              "p_label_ids,p_limit,p_scope,p_to");
        const QString keyset = QStringLiteral("p_assignment,p_channel,p_cursor_conv_id,p_cursor_last_created_at,p_from,"
                                              "p_label_ids,p_limit,p_scope,p_status,p_to,p_unread_only");
        QTest::newRow("active") << "open" << "active" << "support_inbox_window_keyset_v3" << keyset << qint64(2);
        QTest::newRow("history") << "open" << "history" << "support_inbox_history_window_keyset_v1" << keyset << qint64(2);
        QTest::newRow("closed") << "closed" << "active" << "support_archive_window_keyset_v1" << ranged << qint64(80);
        QTest::newRow("blacklist") << "blacklist" << "active" << "support_blacklist_window_v1" << base << qint64(80);
    }

    void parametersOfEachWindowFunction() {
        QFETCH(QString, status);
        QFETCH(QString, mode);
        QFETCH(QString, rpc);
        QFETCH(QString, keys);
        QFETCH(qint64, limit);
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        SupportInboxFetchRequest request = firstPage(_now, 60 * 24);
        request.status = status;
        request.visibilityMode = mode;
        request.channel = QStringLiteral("Visitors");
        request.assignment = QStringLiteral("mine");
        request.labelIds = QStringList{QStringLiteral("b"), QStringLiteral("a")};
        const Result<Rows> result = await(remote.fetch(request));
        QVERIFY2(result.isSuccess(), qPrintable(result.failure() ? result.failure()->shortText() : QString()));
        const QList<Json> bodies = _fx.bodies(rpc.toLatin1().constData());
        QCOMPARE(bodies.size(), 1);
        const Json &body = bodies.first();
        QCOMPARE(keysOf(body).join(QLatin1Char(',')), keys);
        QCOMPARE(limitOf(body), limit);
        QCOMPARE(json::string(body["p_scope"]), QStringLiteral("webvisitor"));
        QCOMPARE(json::string(body["p_channel"]), QStringLiteral("webvisitor"));
        QVERIFY(body["p_cursor_last_created_at"].is_null());
        if (body.contains("p_from")) {
            QCOMPARE(json::string(body["p_from"]), QStringLiteral("2026-03-01T12:00:00.000000Z"));
            QCOMPARE(json::string(body["p_assignment"]), QStringLiteral("all"));
            SAME_JSON(body["p_label_ids"], (Json::array({"a", "b"})));
        }
        if (body.contains("p_status")) {
            QCOMPARE(json::string(body["p_status"]), status);
            SAME_JSON(body["p_unread_only"], Json(false));
            QCOMPARE(idsOf(*result.data()), QStringList{QStringLiteral("c-2")});
        }
    }

    // Three rows share one microsecond instant across a page boundary: the cursor carries the
    // instant to the microsecond and the id, so every row comes exactly once, in order.
    void microsecondCursorAcrossPages() {
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({conversation("c-1", "messenger", "2026-03-02T11:00:00.000003Z"),
                                          conversation("c-2", "messenger", "2026-03-02T11:00:00.000002Z"),
                                          conversation("c-3", "messenger", "2026-03-02T11:00:00.000002Z"),
                                          conversation("c-4", "messenger", "2026-03-02T11:00:00.000002Z"),
                                          conversation("c-5", "messenger", "2026-03-02T11:00:00.000001Z")}),
                             QString::fromLatin1(kChat));
        setSettings(Json{{"support_keyset_ramp_enabled", false}});
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        SupportInboxFetchRequest request = firstPage(_now, 120);
        QStringList seen;
        for (int page = 0; page < 5; ++page) {
            const Result<Rows> result = await(remote.fetch(request));
            QVERIFY(result.isSuccess());
            if (result.data()->isEmpty()) break;
            seen += idsOf(*result.data());
            request.cursorLastCreatedAt = result.data()->last().lastMessageAt();
            request.cursorConvId = result.data()->last().convId();
        }
        QCOMPARE(seen, (QStringList{"c-1", "c-4", "c-3", "c-2", "c-5"}));
        const QList<Json> bodies = _fx.bodies("support_inbox_window_keyset_v3");
        QCOMPARE(json::string(bodies[1]["p_cursor_last_created_at"]), QStringLiteral("2026-03-02T11:00:00.000002Z"));
        QCOMPARE(json::string(bodies[1]["p_cursor_conv_id"]), QStringLiteral("c-4"));
        QCOMPARE(limitOf(bodies[1]), qint64(2));
    }

    void identicalRequestsShareOneCall() {
        _fx.server->onRpc(QStringLiteral("support_inbox_window_keyset_v3"),
                          [](const standin::Request &) { return standin::Response::json(Json::array()).withDelay(seconds(1)); },
                          QString::fromLatin1(kChat));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        const Outcome first = started(remote.fetch(firstPage(_now, 60)));
        const Outcome second = started(remote.fetch(firstPage(_now, 60)));
        QVERIFY(_fx.waitForCalls("support_inbox_window_keyset_v3", 1));
        _fx.clock.advance(seconds(1));
        QVERIFY(spinUntil([&]() { return first->has_value() && second->has_value(); }));
        QVERIFY((*first)->isSuccess() && (*second)->isSuccess());
        QCOMPARE(_fx.calls("support_inbox_window_keyset_v3").size(), 1);
    }

    // No backend client: four more attempts after 250, 500, 1000 and 2000 ms, then
    // "client_unavailable", with neither slices nor smaller pages.
    void waitsWhileTheBackendIsNotReady() {
        SupportInboxRemote remote(nullptr, &_fx.clock);
        int failures = 0;
        const int sink = debuglog::addSink([&failures](const QString &line) {
            if (line.startsWith(QLatin1String("[LOAD] fail"))) ++failures;
        });
        const Outcome outcome = started(remote.fetch(firstPage(_now, 90)));
        const qint64 waits[] = {millis(250), millis(500), millis(1000), millis(2000)};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(failures, i + 1);
            QVERIFY(!outcome->has_value());
            _fx.clock.advance(waits[i] - 1);
            QCOMPARE(failures, i + 1);
            _fx.clock.advance(1);
        }
        QVERIFY(spinUntil([&]() { return outcome->has_value(); }));
        debuglog::removeSink(sink);
        QCOMPARE(failures, 5);
        QCOMPARE((*outcome)->failure()->code, QStringLiteral("client_unavailable"));
        QCOMPARE(_fx.server->requests().size(), 0);
    }

    // A time-out is read again at the next smaller size and the filter remembers it; a later
    // first-attempt success doubles the next page.
    void timeoutLadderAndRamp() {
        setSettings(Json{{"support_keyset_page_size_initial", 8}});
        int received = 0;
        _fx.server->onRpc(QStringLiteral("support_inbox_window_keyset_v3"),
                          [&received](const standin::Request &) {
                              if (++received <= 2) return standin::Response::held();
                              return standin::Response::json(Json::array({Json{{"conv_id", "c-9"}, {"channel", "messenger"}}}));
                          },
                          QString::fromLatin1(kChat));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        SupportInboxFetchRequest request = firstPage(_now, 60);
        const Outcome outcome = started(remote.fetch(request));
        QVERIFY(_fx.waitForCalls("support_inbox_window_keyset_v3", 1));
        _fx.clock.advance(seconds(12) - 1);
        QCOMPARE(_fx.calls("support_inbox_window_keyset_v3").size(), 1);
        _fx.clock.advance(1);
        QVERIFY(_fx.waitForCalls("support_inbox_window_keyset_v3", 2));
        _fx.clock.advance(seconds(12));
        QVERIFY(spinUntil([&]() { return outcome->has_value(); }));
        QVERIFY((*outcome)->isSuccess());
        QCOMPARE(idsOf(*(*outcome)->data()), QStringList{QStringLiteral("c-9")});
        QList<qint64> limits;
        for (const Json &body : _fx.bodies("support_inbox_window_keyset_v3")) limits.append(limitOf(body));
        QCOMPARE(limits, (QList<qint64>{8, 4, 2}));

        // The filter's next page starts at 2; answered at once, the one after asks for 4.
        QVERIFY(await(remote.fetch(request)).isSuccess());
        QVERIFY(await(remote.fetch(request)).isSuccess());
        limits.clear();
        for (const Json &body : _fx.bodies("support_inbox_window_keyset_v3")) limits.append(limitOf(body));
        QCOMPARE(limits, (QList<qint64>{8, 4, 2, 2, 4}));
    }

    // A time-out at the smallest size ends the page with "timeout"; a 25-minute first page is
    // not sliced.
    void timeoutAtTheSmallestSize() {
        _fx.server->onRpc(QStringLiteral("support_inbox_window_keyset_v3"),
                          [](const standin::Request &) { return standin::Response::held(); }, QString::fromLatin1(kChat));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        const Outcome outcome = started(remote.fetch(firstPage(_now, 25)));
        QVERIFY(_fx.waitForCalls("support_inbox_window_keyset_v3", 1));
        _fx.clock.advance(seconds(12));
        QVERIFY(spinUntil([&]() { return outcome->has_value(); }));
        QCOMPARE((*outcome)->failure()->code, QStringLiteral("timeout"));
        QCOMPARE(_fx.calls("support_inbox_window_keyset_v3").size(), 1);
    }

    // A failing 90-minute first page is read in 15-minute slices, newest first, and the rows of
    // the slices come back newest first.
    void failingFirstPageIsReadInSlices() {
        int served = 0;
        _fx.server->onRpc(QStringLiteral("support_inbox_window_keyset_v3"),
                          [&served](const standin::Request &request) {
                              const Json body = request.json().value_or(Json());
                              const Instant from = at(json::string(body["p_from"]).toLatin1().constData());
                              const Instant to = at(json::string(body["p_to"]).toLatin1().constData());
                              if (to.microsSince(from) > seconds(15 * 60)) return serverFault();
                              ++served;
                              // One row a slice, stamped a minute before its end; the oldest slice answers none.
                              if (served == 6) return standin::Response::json(Json::array());
                              return standin::Response::json(Json::array({Json{
                                  {"conv_id", QStringLiteral("s-%1").arg(served)},
                                  {"channel", "messenger"},
                                  {"last_message_at", to.plusMicros(-seconds(60)).toIsoUtcMicros()}}}));
                          },
                          QString::fromLatin1(kChat));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        const Result<Rows> result = await(remote.fetch(firstPage(_now, 90)));
        QVERIFY(result.isSuccess());
        QCOMPARE(idsOf(*result.data()), (QStringList{"s-1", "s-2", "s-3", "s-4", "s-5"}));
        const QList<Json> bodies = _fx.bodies("support_inbox_window_keyset_v3");
        QCOMPARE(bodies.size(), 7);
        QStringList ends;
        for (qsizetype i = 1; i < bodies.size(); ++i) ends.append(json::string(bodies[i]["p_to"]).mid(11, 5));
        QCOMPARE(ends, (QStringList{"12:00", "11:45", "11:30", "11:15", "11:00", "10:45"}));
    }

    // A server fault of a later page is read once at each smaller size, then returned; a
    // first page too short to slice does the same.
    void oneFallbackReadPerSmallerSize_data() {
        QTest::addColumn<bool>("laterPage");
        QTest::addColumn<qint64>("minutes");
        QTest::newRow("later page") << true << qint64(90);
        QTest::newRow("short first page") << false << qint64(25);
    }

    void oneFallbackReadPerSmallerSize() {
        QFETCH(bool, laterPage);
        QFETCH(qint64, minutes);
        setSettings(Json{{"support_keyset_page_size_initial", 8}});
        _fx.server->onRpc(QStringLiteral("support_inbox_window_keyset_v3"),
                          [](const standin::Request &) { return serverFault(); }, QString::fromLatin1(kChat));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        SupportInboxFetchRequest request = firstPage(_now, minutes);
        if (laterPage) {
            request.cursorLastCreatedAt = _now.plusMicros(-seconds(600));
            request.cursorConvId = QStringLiteral("c-1");
        }
        const Result<Rows> result = await(remote.fetch(request));
        QCOMPARE(result.failure()->code, QStringLiteral("postgrest"));
        QList<qint64> limits;
        for (const Json &body : _fx.bodies("support_inbox_window_keyset_v3")) limits.append(limitOf(body));
        QCOMPARE(limits, (QList<qint64>{8, 4, 2}));
    }

    // The hosted row security refuses a caller who is no agent of the workspace: the refusal
    // comes back at once, with no slice and no smaller page.
    void refusalIsReturnedAtOnce() {
        _fx.stop();
        QVERIFY(_fx.start(Json::array({conversation("c-1", "messenger", "2026-03-02T11:30:00Z")}), false));
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        const Result<Rows> result = await(remote.fetch(firstPage(_now, 90)));
        QVERIFY(!result.isSuccess());
        QCOMPARE(result.failure()->code, QStringLiteral("postgrest"));
        QCOMPARE(_fx.calls("support_inbox_window_keyset_v3").size(), 1);
    }

    // The tuning row sets the zone and the sizes; a failed read keeps the last good record and
    // zone, and before any success the defaults stand.
    // The seeded workspaces keep their own zones: an agent of Service client Yaoundé (Abidjan,
    // UTC+0) reads its times an hour earlier than one of Boutique Douala (UTC+1), in the
    // bubbles' time as in the inbox ranges.
    void theSeededWorkspaceZoneReachesTheTimes_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("bubbleTime");
        QTest::newRow("Service client Yaoundé") << "yaounde@kavelin.test" << "Africa/Abidjan" << "10:00";
        QTest::newRow("Boutique Douala") << "agent@kavelin.test" << "Africa/Douala" << "11:00";
    }
    void theSeededWorkspaceZoneReachesTheTimes() {
        QFETCH(QString, account);
        QFETCH(QString, zone);
        QFETCH(QString, bubbleTime);
        FakeClock clock;
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        standin::seed::load(server);
        supabase::SupabaseClient client(standinClientOptions(server, clock));
        await(client.auth().signInWithPassword(account, standin::SeedOptions().agentPassword));
        SupportInboxRemote remote(&client, &clock);
        const Result<TeamInboxRuntimeSettings> read = await(remote.fetchSettings());
        QVERIFY(read.isSuccess());
        QCOMPARE(read.data()->timezone, zone);
        QCOMPARE(QString::fromUtf8(workspaceTimeZone().id()), zone);
        const Instant at = *Instant::parseIso8601(QStringLiteral("2026-03-11T10:00:00Z"));
        QCOMPARE(fmtTimestamp(at, at.plusMicros(60'000'000)), bubbleTime);
        KavelinTimezoneContract::instance().updateCurrent(QStringLiteral("Africa/Douala"));
    }

    void settingsKeepTheLastGoodRecord() {
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        _fx.server->onRpc(QStringLiteral("support_inbox_settings_v1"), [](const standin::Request &) { return serverFault(); },
                          QString::fromLatin1(kChat));
        Result<TeamInboxRuntimeSettings> before = await(remote.fetchSettings());
        QVERIFY(before.isSuccess());
        QCOMPARE(*before.data(), TeamInboxRuntimeSettings());

        _fx.server->onRpc(QStringLiteral("support_inbox_settings_v1"),
                          [](const standin::Request &) {
                              return standin::Response::json(Json::array({Json{{"kavelin_timezone", " europe/paris "},
                                                                               {"support_keyset_page_size_initial", 16},
                                                                               {"fifo_helper_enabled", false}}}));
                          },
                          QString::fromLatin1(kChat));
        const TeamInboxRuntimeSettings read = *await(remote.fetchSettings()).data();
        QCOMPARE(read.timezone, QStringLiteral("Europe/Paris"));
        QCOMPARE(read.resolvedSupportKeysetPageSizeInitial(), qint64(16));
        QVERIFY(read.supportKeysetRampEnabled); // missing: its default
        QVERIFY(!read.fifoHelperEnabled);
        QCOMPARE(KavelinTimezoneContract::instance().currentName(), QStringLiteral("Europe/Paris"));
        // Bubbles, day dividers and viewers read the same zone.
        QCOMPARE(workspaceTimeZone().id(), QByteArray("Europe/Paris"));

        _fx.server->onRpc(QStringLiteral("support_inbox_settings_v1"),
                          [](const standin::Request &) { return standin::Response::held(); }, QString::fromLatin1(kChat));
        const auto held = started(remote.fetchSettings());
        QVERIFY(_fx.waitForCalls("support_inbox_settings_v1", 3));
        _fx.clock.advance(seconds(2));
        QVERIFY(spinUntil([&]() { return held->has_value(); }));
        QCOMPARE(*(*held)->data(), read);
        QCOMPARE(SupportInboxRemote::latestRuntimeSettings(), read);
        QCOMPARE(KavelinTimezoneContract::instance().currentName(), QStringLiteral("Europe/Paris"));
    }

    // Rows with equal sort instants: later latest update, update time, last created time,
    // then the smaller id first.
    void newestFirstOrder() {
        const auto row = [](const char *id, const char *updated, const char *touched) {
            return SupportInboxConversation::fromMap(Json{{"conv_id", id},
                                                          {"last_message_at", "2026-03-02T10:00:00Z"},
                                                          {"latest_message_updated_at", updated},
                                                          {"conversation_updated_at", touched}});
        };
        Rows rows{row("b", "2026-03-02T10:00:00Z", "2026-03-02T10:00:00Z"), row("a", "2026-03-02T10:00:00Z", "2026-03-02T10:00:00Z"),
                  row("c", "2026-03-02T10:05:00Z", "2026-03-02T10:00:00Z"), row("d", "2026-03-02T10:00:00Z", "2026-03-02T10:09:00Z")};
        std::sort(rows.begin(), rows.end(), &SupportInboxRemote::compareNewestFirst);
        QCOMPARE(idsOf(rows), (QStringList{"c", "d", "a", "b"}));
    }
};

KAVELIN_TEST(WindowFetchTest)
#include "window_fetch_test.moc"
