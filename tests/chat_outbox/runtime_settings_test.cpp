/*
 * Checks how delivery settings are parsed and how the store loads, shares and keeps them. The
 * parsing cases hand a JSON object straight to fromMap and need no server. The store cases follow
 * one order: a fake clock and a loopback server, an installed RPC answer, a client on that same
 * clock, then a store that is asked for its settings. Moving the clock takes the store up to or
 * past its 45 s window, and the number of requests the server recorded tells a cached answer from
 * a new load.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "send_fixture.h"

#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>
#include <optional>

using namespace kavelin::message;
using namespace kavelin::services;

namespace {

// Must end in the function name that answerSettings registers, since the request counts below are
// looked up by this path.
const QString settingsPath = QStringLiteral("/rest/v1/rpc/kavelin_effective_settings_v1");

// With `ready` false the client exists but SupabaseReady keeps the state the new root gave it,
// which is the situation notReadyGivesDefaultsWithoutACall needs.
void makeSettingsClient(const standin::StandinServer &server, Clock &clock, bool ready) {
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    supabase::SupabaseClient::initialize(options);
    if (!ready) return;
    SupabaseReady::markBootstrapStarted();
    SupabaseReady::setReady(true);
    SupabaseReady::markBootstrapFinished();
}

// The handler runs after this function has returned, so it holds its own copy of the body. A later
// call for the same server replaces the answer, which is how a test changes the settings between
// two loads.
void answerSettings(standin::StandinServer &server, const QByteArray &body) {
    server.onRpc(QStringLiteral("kavelin_effective_settings_v1"), [body](const standin::Request &) {
        standin::Response answer;
        answer.body = body;
        answer.headers.insert("content-type", "application/json");
        return answer;
    });
}

} // namespace

// The delivery settings: lenient reading with sane ranges, and one shared load every 45 s.
// Each case on a composition root of its own (the program's clock), whose client ends with it.
class RuntimeSettingsTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Qt Test runs init and cleanup around every data row, so no row sees the client or ready
    // state of the one before it.
    void init() { _root.emplace(Clock::system(), TestServices::Plugins::none); }
    void cleanup() { _root.reset(); }

    // Columns a row does not set hold the defaults: 25 s, 10000 ms, 10 retries, prefetch on. A row
    // with nothing but defaults therefore proves that its value was ignored.
    void deliveryValuesAreRead_data() {
        QTest::addColumn<QByteArray>("delivery");
        QTest::addColumn<qint64>("textTimeoutSeconds");
        QTest::addColumn<qint64>("memberTimeoutMs");
        QTest::addColumn<qint64>("retryLimit");
        QTest::addColumn<bool>("prefetch");

        QTest::newRow("text number") << QByteArray(R"({"outbox_text_send_timeout_seconds":"40"})") << qint64(40)
                                     << qint64(10000) << qint64(10) << true;
        // The fraction is cut off, not rounded: 12500.9 gives 12500, not 12501.
        QTest::newRow("real truncated") << QByteArray(R"({"member_send_timeout_ms":12500.9})") << qint64(25)
                                        << qint64(12500) << qint64(10) << true;
        // The same figure as text is not read as a whole number, so the default 10000 stands
        // instead of 12500.
        QTest::newRow("text with fraction") << QByteArray(R"({"member_send_timeout_ms":"12500.9"})") << qint64(25)
                                            << qint64(10000) << qint64(10) << true;
        QTest::newRow("flag no") << QByteArray(R"({"sender_identity_prefetch_enabled":"no"})") << qint64(25)
                                 << qint64(10000) << qint64(10) << false;
        QTest::newRow("flag off") << QByteArray(R"({"sender_identity_prefetch_enabled":"off"})") << qint64(25)
                                  << qint64(10000) << qint64(10) << false;
        QTest::newRow("flag zero") << QByteArray(R"({"sender_identity_prefetch_enabled":0})") << qint64(25)
                                   << qint64(10000) << qint64(10) << false;
        QTest::newRow("flag empty text") << QByteArray(R"({"sender_identity_prefetch_enabled":""})") << qint64(25)
                                         << qint64(10000) << qint64(10) << true;
        // A value out of range falls back to the default and is not clamped to the nearest bound:
        // 0 s gives 25 s here, and 100000 retries below gives 10.
        QTest::newRow("zero time-out out of range") << QByteArray(R"({"outbox_text_send_timeout_seconds":0})") << qint64(25)
                                                    << qint64(10000) << qint64(10) << true;
        QTest::newRow("negative time-out out of range") << QByteArray(R"({"member_send_timeout_ms":-1})") << qint64(25)
                                                        << qint64(10000) << qint64(10) << true;
        QTest::newRow("huge retry limit out of range") << QByteArray(R"({"outbox_support_send_retry_limit":100000})")
                                                       << qint64(25) << qint64(10000) << qint64(10) << true;
        // 120 s is still accepted, and so are zero retries, although a zero time-out is not.
        QTest::newRow("bounds are inside") << QByteArray(R"({"outbox_text_send_timeout_seconds":120,"outbox_support_send_retry_limit":0})")
                                           << qint64(120) << qint64(10000) << qint64(0) << true;
    }

    void deliveryValuesAreRead() {
        QFETCH(QByteArray, delivery);
        QFETCH(qint64, textTimeoutSeconds);
        QFETCH(qint64, memberTimeoutMs);
        QFETCH(qint64, retryLimit);
        QFETCH(bool, prefetch);
        // fromMap takes the inner object; the "delivery" wrapper appears only in the answers the
        // store loads.
        const KavelinChatRuntimeSettings settings = KavelinChatRuntimeSettings::fromMap(json::readOrThrow(delivery));
        // The getters return microseconds while the fields keep the unit of their key: 40 s
        // becomes 40,000,000 and 12500 ms becomes 12,500,000.
        QCOMPARE(settings.outboxTextSendTimeout(), textTimeoutSeconds * 1'000'000);
        QCOMPARE(settings.memberSendTimeout(), memberTimeoutMs * 1000);
        QCOMPARE(settings.outboxSupportSendRetryLimit, retryLimit);
        QCOMPARE(settings.senderIdentityPrefetchEnabled, prefetch);
        QCOMPARE(settings.whatsappSendTimeout(), seconds(35));
    }

    void notReadyGivesDefaultsWithoutACall() {
        FakeClock clock;
        standin::StandinServer server(clock);
        QVERIFY(server.listen());
        // 5000 differs from the default of 35000, so a call made too early would show in the value
        // as well as in the count.
        answerSettings(server, R"({"delivery":{"whatsapp_send_timeout_ms":5000}})");
        makeSettingsClient(server, clock, false);
        KavelinChatRuntimeSettingsStore store(clock);
        QCOMPARE(await(store.get()), KavelinChatRuntimeSettings());
        QCOMPARE(server.requestsTo(settingsPath).size(), 0);
    }

    void oneSharedLoadEvery45Seconds() {
        FakeClock clock;
        standin::StandinServer server(clock);
        QVERIFY(server.listen());
        answerSettings(server, R"({"delivery":{"whatsapp_send_timeout_ms":5000,"outbox_stuck_ttl_seconds":60}})");
        makeSettingsClient(server, clock, true);
        KavelinChatRuntimeSettingsStore store(clock);

        // Both tasks exist before either is awaited, and a single request must serve the two.
        Task<KavelinChatRuntimeSettings> first = store.get();
        Task<KavelinChatRuntimeSettings> second = store.get();
        QCOMPARE(await(std::move(first)).whatsappSendTimeoutMs, qint64(5000));
        QCOMPARE(await(std::move(second)).whatsappSendTimeoutMs, qint64(5000));
        QCOMPARE(server.requestsTo(settingsPath).size(), 1);

        // One microsecond short of the window, 44,999,999 after the load, the cached record still
        // answers.
        clock.advance(seconds(45) - 1);
        QCOMPARE(await(store.get()).outboxStuckTtlSeconds, qint64(60));
        QCOMPARE(server.requestsTo(settingsPath).size(), 1);

        // Missing keys of a new non-empty object take the defaults, not the earlier values.
        answerSettings(server, R"({"delivery":{"outbox_text_send_timeout_seconds":"40"}})");
        // The clock now stands at exactly 45 s, which already counts as expired, so the next get
        // loads again.
        clock.advance(1);
        const KavelinChatRuntimeSettings reloaded = await(store.get());
        QCOMPARE(server.requestsTo(settingsPath).size(), 2);
        QCOMPARE(reloaded.outboxTextSendTimeoutSeconds, qint64(40));
        QCOMPARE(reloaded.whatsappSendTimeoutMs, qint64(35000));
        QCOMPARE(store.cached(), reloaded);
    }

    void unusableAnswersKeepTheCachedRecord_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty delivery") << QByteArray(R"({"delivery":{}})");
        QTest::newRow("no delivery") << QByteArray(R"({"other":{"a":1}})");
        QTest::newRow("delivery not a map") << QByteArray(R"({"delivery":[1,2]})");
        QTest::newRow("null") << QByteArray("null");
        // "hold" is no answer body but a marker: the test swaps in a handler that keeps the
        // request open.
        QTest::newRow("held past 4 s") << QByteArray("hold");
    }

    // The first load caches 20000, which is not the default 10000, so keeping the record can be
    // told apart from falling back to defaults.
    void unusableAnswersKeepTheCachedRecord() {
        QFETCH(QByteArray, body);
        FakeClock clock;
        standin::StandinServer server(clock);
        QVERIFY(server.listen());
        answerSettings(server, R"({"delivery":{"member_send_timeout_ms":20000}})");
        makeSettingsClient(server, clock, true);
        KavelinChatRuntimeSettingsStore store(clock);
        QCOMPARE(await(store.get()).memberSendTimeoutMs, qint64(20000));

        if (body == "hold") server.onRpc(QStringLiteral("kavelin_effective_settings_v1"), [](const standin::Request &) {
            return standin::Response::held();
        });
        else answerSettings(server, body);
        clock.advance(seconds(45));
        // Taken before the reload because the held row moves the clock during it, while the next
        // window is measured from the start of the load.
        const qint64 loadStarted = clock.monotonicMicros();
        Task<KavelinChatRuntimeSettings> reload = store.get();
        if (body == "hold") {
            // The clock may move only once the second request has arrived; the first was the good
            // load. Moving it earlier would spend the 4 s before the request was under way.
            QVERIFY(spinUntilOutbox([&]() { return server.requestsTo(settingsPath).size() == 2; }));
            clock.advance(seconds(4));
        }
        QCOMPARE(await(std::move(reload)).memberSendTimeoutMs, qint64(20000));
        // The failed load counts: nothing is asked again for 45 s from its start.
        clock.advance(loadStarted + seconds(45) - 1 - clock.monotonicMicros());
        // In the held row 4 s have already passed, so the step above was 41 s less one
        // microsecond; in the other rows it was 45 s less one.
        QCOMPARE(await(store.get()).memberSendTimeoutMs, qint64(20000));
        QCOMPARE(server.requestsTo(settingsPath).size(), 2);
    }
};

KAVELIN_TEST(RuntimeSettingsTest)
#include "runtime_settings_test.moc"
