#include "support/async_test.h"
#include "support/test_registry.h"

#include "web_visitor/web_visitor_chat_runtime_settings_store.h"
#include "web_visitor/web_visitor_session_service.h"
#include "backend_fixture.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"

using namespace kavelin::access;

using standin::Request;
using standin::Response;

namespace {

const QString settingsRpc = QStringLiteral("chat_runtime_settings_v1");
const QString settingsPath = QStringLiteral("/rest/v1/rpc/chat_runtime_settings_v1");

// Calling this again replaces the earlier answer, which the reload tests rely on. The body is
// captured by value because the handler runs long after the call returned, and it goes out as raw
// bytes so that a row can send any shape, even a bare number.
void answerWith(standin::StandinServer &server, const QByteArray &body) {
    server.onRpc(settingsRpc, [body](const Request &) {
        Response answer;
        answer.status = 200;
        answer.body = body;
        answer.headers.insert("content-type", "application/json");
        return answer;
    }, QStringLiteral("webvisitor"));
}

} // namespace

class WebVisitorSettingsTest final : public QObject {
    Q_OBJECT
    BackendTestRoot _backend;

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Qt Test runs init and cleanup around every test function and every data row, so each row of
    // answerIsRead gets a begin and an end of its own.
    void init() { _backend.begin(); }
    void cleanup() { _backend.end(); }

    void notReadyGivesDefaultsWithoutACall() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        // 15000 differs from the default of 10000, so a store that did ask would be caught by the
        // value as well as by the request count.
        answerWith(server, R"({"visitor_chat_send_timeout_ms": 15000})");
        // The client exists but the bootstrap has not marked it ready.
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &clock;
        supabase::SupabaseClient::initialize(options);

        WebVisitorChatRuntimeSettingsStore store(clock);
        QCOMPARE(await(store.get()), WebVisitorChatRuntimeSettings());
        // 60 s is past the 45 s for which a load counts, so the second get() has to decide afresh
        // and cannot merely repeat the first result.
        clock.advance(seconds(60));
        QCOMPARE(await(store.get()), WebVisitorChatRuntimeSettings());
        QCOMPARE(server.requests().size(), 0);
    }

    // Each row gives a body and the three values expected from it. 10000 ms, 5 s and 60 are the
    // defaults, so a row that expects them says that its value was refused or that it left the key
    // out.
    void answerIsRead_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("sendTimeoutMs");
        QTest::addColumn<qint64>("pollActiveSeconds");
        QTest::addColumn<qint64>("recentWindowLimit");

        // The answer may be an array holding one row, as here, or the bare object of the next
        // rows.
        QTest::newRow("send time-out as text") << QByteArray(R"([{"visitor_chat_send_timeout_ms": "15000"}])")
                                               << qint64(15000) << qint64(5) << qint64(60);
        QTest::newRow("text with blanks") << QByteArray(R"({"visitor_chat_send_timeout_ms": " 12000 "})")
                                          << qint64(12000) << qint64(5) << qint64(60);
        // A JSON number loses its fraction, so 2.9 becomes 2, and 2 ms is still within the
        // accepted range. The same 2.9 sent as text is refused further down, since text has to be
        // a whole number.
        QTest::newRow("fraction truncated") << QByteArray(R"({"visitor_chat_send_timeout_ms": 2.9})")
                                            << qint64(2) << qint64(5) << qint64(60);
        QTest::newRow("text that is no number") << QByteArray(R"({"visitor_chat_send_timeout_ms": "vite"})")
                                                << qint64(10000) << qint64(5) << qint64(60);
        QTest::newRow("text with a fraction") << QByteArray(R"({"visitor_chat_send_timeout_ms": "2.9"})")
                                              << qint64(10000) << qint64(5) << qint64(60);
        // All six keys differ from their defaults here. Three of them have no column: answerIsRead
        // recognises 9000, 30 and 100 in the body itself.
        QTest::newRow("every value")
            << QByteArray(R"({"visitor_chat_poll_active_seconds": 3, "visitor_chat_poll_idle_seconds": 30,)"
                          R"("visitor_chat_refresh_debounce_ms": 100, "visitor_chat_recent_window_limit": 25,)"
                          R"("visitor_chat_open_prepare_timeout_ms": 9000, "visitor_chat_send_timeout_ms": 7000})")
            << qint64(7000) << qint64(3) << qint64(25);
        // A time-out outside its range takes the default; the values nothing reads are kept as they come.
        QTest::newRow("negative time-out") << QByteArray(R"({"visitor_chat_send_timeout_ms": -5, "visitor_chat_recent_window_limit": 0})")
                                           << qint64(10000) << qint64(5) << qint64(0);
        QTest::newRow("zero time-out") << QByteArray(R"({"visitor_chat_send_timeout_ms": 0})") << qint64(10000) << qint64(5)
                                       << qint64(60);
        QTest::newRow("time-out of 10^12 ms") << QByteArray(R"({"visitor_chat_send_timeout_ms": 1000000000000})")
                                              << qint64(10000) << qint64(5) << qint64(60);
        // The three columns show only defaults here; what this row is about, a debounce of 320 and
        // an idle poll of 20, is checked by answerIsRead. The same goes for the debounce rows that
        // follow.
        QTest::newRow("a negative debounce and an idle poll of zero")
            << QByteArray(R"({"visitor_chat_refresh_debounce_ms": -100, "visitor_chat_poll_idle_seconds": 0})") << qint64(10000)
            << qint64(5) << qint64(60);
        QTest::newRow("a debounce of zero") << QByteArray(R"({"visitor_chat_refresh_debounce_ms": 0})") << qint64(10000)
                                            << qint64(5) << qint64(60);
        QTest::newRow("a debounce of 49 ms") << QByteArray(R"({"visitor_chat_refresh_debounce_ms": 49})") << qint64(10000)
                                             << qint64(5) << qint64(60);
        // 50 ms is the lower bound and is kept, while the 49 ms of the row above falls back to
        // 320.
        QTest::newRow("the shortest debounce") << QByteArray(R"({"visitor_chat_refresh_debounce_ms": 50})") << qint64(10000)
                                               << qint64(5) << qint64(60);
        QTest::newRow("a debounce of a minute") << QByteArray(R"({"visitor_chat_refresh_debounce_ms": 60000})") << qint64(10000)
                                                << qint64(5) << qint64(60);
        QTest::newRow("negative opening time-out") << QByteArray(R"({"visitor_chat_open_prepare_timeout_ms": -1})")
                                                   << qint64(10000) << qint64(5) << qint64(60);
        // The upper bound belongs to the range: 120000 ms is kept as it is.
        QTest::newRow("longest time-out") << QByteArray(R"({"visitor_chat_send_timeout_ms": 120000})") << qint64(120000)
                                          << qint64(5) << qint64(60);
        // A poll outside [1 s, 1 h] or a debounce outside [50 ms, 10 s] takes its default too.
        QTest::newRow("a poll of zero") << QByteArray(R"({"visitor_chat_poll_active_seconds": 0})") << qint64(10000)
                                        << qint64(5) << qint64(60);
        QTest::newRow("a negative poll") << QByteArray(R"({"visitor_chat_poll_active_seconds": -3})") << qint64(10000)
                                         << qint64(5) << qint64(60);
        QTest::newRow("a poll of a day") << QByteArray(R"({"visitor_chat_poll_active_seconds": 86400})") << qint64(10000)
                                         << qint64(5) << qint64(60);
        // 3600 s is the upper bound of a poll and is kept, where 86400 s gave 5.
        QTest::newRow("the longest poll") << QByteArray(R"({"visitor_chat_poll_active_seconds": 3600})") << qint64(10000)
                                          << qint64(3600) << qint64(60);
        QTest::newRow("no row") << QByteArray("[]") << qint64(10000) << qint64(5) << qint64(60);
        QTest::newRow("empty row") << QByteArray("{}") << qint64(10000) << qint64(5) << qint64(60);
        // More than one row counts as no answer at all. The 2 would be valid alone, as the
        // truncated fraction shows, so getting 10000 proves that neither row was picked.
        QTest::newRow("two rows") << QByteArray(R"([{"visitor_chat_send_timeout_ms": 1}, {"visitor_chat_send_timeout_ms": 2}])")
                                  << qint64(10000) << qint64(5) << qint64(60);
        QTest::newRow("not an object") << QByteArray("15000") << qint64(10000) << qint64(5) << qint64(60);
    }
    // Reads one body through a new store, so that no value can come from an earlier load.
    void answerIsRead() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, sendTimeoutMs);
        QFETCH(qint64, pollActiveSeconds);
        QFETCH(qint64, recentWindowLimit);

        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        answerWith(server, body);
        makeClientReady(server, &clock);

        WebVisitorChatRuntimeSettingsStore store(clock);
        const WebVisitorChatRuntimeSettings settings = await(store.get());
        QCOMPARE(settings.sendTimeoutMs, sendTimeoutMs);
        // The same time-out in microseconds: 15000 ms has to give 15000000.
        QCOMPARE(settings.sendTimeoutMicros(), sendTimeoutMs * 1000);
        QCOMPARE(settings.pollActiveSeconds, pollActiveSeconds);
        QCOMPARE(settings.recentWindowLimit, recentWindowLimit);
        // Only the row with every value contains 9000. A new row holding these digits anywhere
        // would be expected to give an opening time-out of 9000 too.
        QCOMPARE(settings.openPrepareTimeoutMs, body.contains("9000") ? qint64(9000) : qint64(8000));
        // The idle poll and the debounce follow the same ranges.
        QCOMPARE(settings.pollIdleSeconds, body.contains("poll_idle_seconds\": 30") ? qint64(30) : qint64(20));
        // The minus sign keeps the row with -100 from matching the first pattern, and the closing
        // brace of the second keeps a longer number such as 500 from passing for 50.
        const qint64 debounce = body.contains("debounce_ms\": 100") ? 100 : body.contains("debounce_ms\": 50}") ? 50 : 320;
        QCOMPARE(settings.refreshDebounceMs, debounce);
        const QList<Request> requests = server.requestsTo(settingsPath);
        QCOMPARE(requests.size(), 1);
        // PostgREST picks the schema of a POST from this header, so the function is looked up in
        // webvisitor and not in the default schema.
        QCOMPARE(requests.first().header("content-profile"), QByteArray("webvisitor"));
    }

    // Covers a first load that gets no answer: the caller receives the defaults instead of an
    // error, and the failed load still counts for the 45 s.
    void rpcTimeoutGivesDefaultsAndIsNotRetriedWithin45Seconds() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        // The held answer never comes, so only the advancing clock can end the call.
        server.onRpc(settingsRpc, [](const Request &) { return Response::held(); }, QStringLiteral("webvisitor"));
        makeClientReady(server, &clock);

        WebVisitorChatRuntimeSettingsStore store(clock);
        auto pending = store.get();
        // The request has to reach the server before the clock moves; otherwise the time-out could
        // run out on a call that was not yet under way.
        QTRY_COMPARE(server.requestsTo(settingsPath).size(), 1);
        // One clock unit short of 4 s. The events are processed before the check so that a
        // time-out firing too early would show.
        clock.advance(seconds(4) - 1);
        QCoreApplication::processEvents();
        QVERIFY(!pending.isReady());
        clock.advance(1);
        QCOMPARE(await(std::move(pending)), WebVisitorChatRuntimeSettings());

        // The load started at 0: until 45 s after that, nobody asks again.
        answerWith(server, R"({"visitor_chat_send_timeout_ms": 15000})");
        // 4 s have gone by already, so this makes 44 s since the load began and the defaults still
        // stand, although the server would now answer 15000.
        clock.advance(seconds(40));
        QCOMPARE(await(store.get()), WebVisitorChatRuntimeSettings());
        QCOMPARE(server.requestsTo(settingsPath).size(), 1);
        // This completes the 45 s, and the next get() sends the second request.
        clock.advance(seconds(1));
        QCOMPARE(await(store.get()).sendTimeoutMs, qint64(15000));
        QCOMPARE(server.requestsTo(settingsPath).size(), 2);
    }

    // Follows one store through a load and three reloads. The request count after each step tells
    // a kept value from a newly loaded one.
    void settingsAreKeptFor45Seconds() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        answerWith(server, R"({"visitor_chat_send_timeout_ms": 15000, "visitor_chat_poll_idle_seconds": 40})");
        makeClientReady(server, &clock);

        WebVisitorChatRuntimeSettingsStore store(clock);
        // Callers during a load share it.
        auto first = store.get();
        // Neither call is awaited before the other starts, so the second finds the load still
        // running; one request has to serve both.
        auto second = store.get();
        QCOMPARE(await(std::move(first)).sendTimeoutMs, qint64(15000));
        QCOMPARE(await(std::move(second)).sendTimeoutMs, qint64(15000));
        QCOMPARE(server.requestsTo(settingsPath).size(), 1);

        // The server changes its answer while the first settings are in force, so reading 15000
        // just short of 45 s proves that they were kept.
        answerWith(server, R"({"visitor_chat_send_timeout_ms": 20000})");
        clock.advance(seconds(45) - 1);
        QCOMPARE(await(store.get()).sendTimeoutMs, qint64(15000));
        QCOMPARE(server.requestsTo(settingsPath).size(), 1);

        clock.advance(1);
        const WebVisitorChatRuntimeSettings fresh = await(store.get());
        QCOMPARE(fresh.sendTimeoutMs, qint64(20000));
        QCOMPARE(fresh.pollIdleSeconds, qint64(20)); // absent keys take the defaults, not the values in force
        QCOMPARE(server.requestsTo(settingsPath).size(), 2);

        // A failed reload keeps the settings in force.
        server.onRpc(settingsRpc, [](const Request &) {
            return Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
        }, QStringLiteral("webvisitor"));
        clock.advance(seconds(45));
        // This comparison alone would also pass if nothing had been asked; the count of 3 below
        // shows that the reload was tried and failed.
        QCOMPARE(await(store.get()), fresh);
        QCOMPARE(server.requestsTo(settingsPath).size(), 3);
        // An empty row keeps them too.
        answerWith(server, "[]");
        clock.advance(seconds(45));
        // On a first load the same empty array gives the defaults, as the row "no row" shows. Here
        // there are settings to keep, so 20000 stays.
        QCOMPARE(await(store.get()), fresh);
        QCOMPARE(server.requestsTo(settingsPath).size(), 4);
    }

    // The service is one shared instance, so the second call checks that the first left nothing
    // behind that would change the answer.
    void noVisitorSessionToResume() {
        QCOMPARE(await(WebVisitorSessionService::instance().resumeFromDevice()), std::optional<QString>());
        QCOMPARE(await(WebVisitorSessionService::instance().resumeFromDevice()), std::optional<QString>());
        QVERIFY(WebVisitorSessionService::instance().visitorSessionToken().isEmpty());
    }
};

// The Q_OBJECT class is declared in a .cpp, so the moc output has to be included after it; without
// that its meta-object would be undefined.
KAVELIN_TEST(WebVisitorSettingsTest)
#include "web_visitor_settings_test.moc"
