#include "support/async_test.h"
#include "support/test_registry.h"

#include "backend_fixture.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "startup/kavelin_bootstrap.h"

#include <memory>

using namespace kavelin::startup;

using standin::Request;
using standin::Response;

namespace {

// The two constants go together: handlers are registered by function name, but received requests
// are looked up by full path, so a change to one needs the same change in the other.
const QString configFunction = QStringLiteral("norvane-runtime-config");
const QString configPath = QStringLiteral("/functions/v1/norvane-runtime-config");

// Held through a shared pointer by both the test and the initialiser, so a test can read it after
// an attempt and change fail between two attempts.
struct InitCalls {
    int count = 0;
    QString url;
    QString key;
    bool fail = false;
};

// The call is recorded before the throw, so a failing initialisation still shows its count,
// address and key. Parameters are taken by value because a coroutine may outlive the caller's
// arguments.
Task<void> recordInitialisation(std::shared_ptr<InitCalls> calls, QString url, QString key) {
    ++calls->count;
    calls->url = url;
    calls->key = key;
    // The text carries a host and mentions a key on purpose: failedInitialisationIsNotRepeated
    // searches the log for that host to show that the exception message is not passed on.
    if (calls->fail) throw std::runtime_error("init failed for https://secret.example/ with key");
    co_return;
}

// Options aimed at the stand-in; the initialiser only records what it was given.
KavelinBootstrapOptions standinOptions(const standin::StandinServer &server, Clock &clock,
                                       const std::shared_ptr<InitCalls> &calls) {
    KavelinBootstrapOptions options;
    options.approvedOrigin = server.url();
    // Only a pointer is stored, so the clock has to outlive the bootstrap; the tests declare it
    // first, which makes it the last to be destroyed.
    options.clock = &clock;
    // A null record leaves the initialiser at its default, which concurrentCallersShareOneAttempt
    // relies on to get a real client. Otherwise the lambda owns a share of the record and passes
    // it on to the coroutine.
    if (calls) options.initializer = [calls](QString url, QString key) { return recordInitialisation(calls, url, key); };
    return options;
}

// Both values sit one level down, under "config". The extra numeric entry shows that an unrelated,
// non-text member does not spoil the answer.
Response goodConfig(const QString &url, const QString &key) {
    return Response::json(Json{{"config", Json{{"SUPABASE_URL", url.toStdString()}, {"SUPABASE_ANON_KEY", key.toStdString()},
                                               {"OTHER", 1}}}});
}

} // namespace

// Qt Test runs the private slots as tests, pairs a slot with the one of the same name ending in
// _data, and calls init() and cleanup() around every data row, so rows do not share readiness.
class BootstrapTest final : public QObject {
    Q_OBJECT
    BackendTestRoot _backend;

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _backend.begin(); }
    // Also runs after a failed check, which merely returns from the test slot, so a half-finished
    // attempt cannot leave its readiness to the next test.
    void cleanup() { _backend.end(); }

    // The rule in the rows: https with any host, plain http only for loopback, and nothing besides
    // scheme, host and port. Even a single trailing slash is refused here, although start()
    // accepts one in the outcome rows.
    void acceptableOrigin_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https host") << "https://abcdefg.supabase.co" << true;
        QTest::newRow("http loopback address") << "http://127.0.0.1:54321" << true;
        QTest::newRow("http localhost") << "http://localhost:54321" << true;
        QTest::newRow("http elsewhere") << "http://abcdefg.supabase.co" << false;
        QTest::newRow("with a path") << "https://abcdefg.supabase.co/rest" << false;
        QTest::newRow("with a slash") << "https://abcdefg.supabase.co/" << false;
        QTest::newRow("with user information") << "https://user@abcdefg.supabase.co" << false;
        QTest::newRow("with a query") << "https://abcdefg.supabase.co?x=1" << false;
        QTest::newRow("other scheme") << "ftp://abcdefg.supabase.co" << false;
        QTest::newRow("empty") << "" << false;
    }
    void acceptableOrigin() {
        QFETCH(QString, origin);
        QFETCH(bool, acceptable);
        QCOMPARE(isAcceptableBackendOrigin(origin), acceptable);
    }

    // urlForm: how the answer's SUPABASE_URL relates to the approved origin; body: "config",
    // "array", "config text" or "none"; backend: the configured address ("" = the approved one).
    void outcome_data() {
        QTest::addColumn<QString>("urlForm");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answerKey");
        QTest::addColumn<QString>("builtInKey");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("initFails");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("fetches");
        // The key the initialiser is expected to receive, after trimming; empty means that it is
        // not reached.
        QTest::addColumn<QString>("usedKey");

        QTest::newRow("good config, key trimmed")
            << "same" << "config" << 200 << "  pk-1  " << "" << "" << false << "supabase_ready" << 1 << "pk-1";
        QTest::newRow("config address with a trailing slash")
            << "slash" << "config" << 200 << "pk-1" << "" << "" << false << "supabase_ready" << 1 << "pk-1";
        // Just one trailing slash is forgiven; with two, the address no longer counts as the
        // approved one and its key is ignored.
        QTest::newRow("config address with two slashes")
            << "two slashes" << "config" << 200 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("config address http elsewhere")
            << "http elsewhere" << "config" << 200 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        // This address would pass isAcceptableBackendOrigin on its own, but the answer has to name
        // the approved origin itself, not merely some loopback host on the same port.
        QTest::newRow("config address another loopback host")
            << "localhost" << "config" << 200 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("array body")
            << "same" << "array" << 200 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("config is a text")
            << "same" << "config text" << 200 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("no content")
            << "same" << "none" << 204 << "" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("moved permanently")
            << "same" << "config" << 301 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("server error with a good body")
            << "same" << "config" << 500 << "pk-1" << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("blank key")
            << "same" << "config" << 200 << "   " << "" << "" << false << "publishable_key_not_configured" << 1 << "";
        QTest::newRow("built-in key skips the fetch")
            << "same" << "config" << 200 << "pk-1" << " built-in " << "" << false << "supabase_ready" << 0 << "built-in";
        // The address is checked before anything is sent, hence no fetch and no initialisation
        // even though a good answer is waiting.
        QTest::newRow("unapproved configured address")
            << "same" << "config" << 200 << "pk-1" << "" << "https://other.example.com" << false
            << "blocked_unapproved_supabase_url" << 0 << "";
        QTest::newRow("configured address with a slash is the approved one")
            << "same" << "config" << 200 << "pk-1" << "" << "approved/" << false << "supabase_ready" << 1 << "pk-1";
        // The key is still expected because recordInitialisation stores it before it throws.
        QTest::newRow("initialisation fails")
            << "same" << "config" << 200 << "pk-1" << "" << "" << true << "supabase_init_failed_sanitized" << 1 << "pk-1";
    }
    void outcome() {
        QFETCH(QString, urlForm);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, answerKey);
        QFETCH(QString, builtInKey);
        QFETCH(QString, backend);
        QFETCH(bool, initFails);
        QFETCH(QString, reason);
        QFETCH(int, fetches);
        QFETCH(QString, usedKey);

        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        const QString origin = server.url();
        // The "same" form matches none of the branches below and keeps the origin unchanged. The
        // forms are resolved here because the port is known only once the server listens.
        QString answerUrl = origin;
        if (urlForm == "slash") answerUrl = origin + "/";
        if (urlForm == "two slashes") answerUrl = origin + "//";
        if (urlForm == "http elsewhere") answerUrl = QStringLiteral("http://abcdefg.supabase.co");
        if (urlForm == "localhost") answerUrl = QStringLiteral("http://localhost:%1").arg(server.port());

        server.onFunction(configFunction, [=](const Request &) {
            Response answer;
            if (body == "array") answer = Response::json(Json::array({Json{{"config", Json::object()}}}));
            else if (body == "config text") answer = Response::json(Json{{"config", "SUPABASE_URL"}});
            else if (body == "none") answer = Response::empty(204);
            else answer = goodConfig(answerUrl, answerKey);
            // Set after the body is built, so the 301 and 500 rows carry a perfectly good
            // configuration and fail on their status alone.
            answer.status = status;
            if (status == 301) answer.headers.insert("location", (origin + "/functions/v1/elsewhere").toUtf8());
            return answer;
        });

        auto calls = std::make_shared<InitCalls>();
        calls->fail = initFails;
        KavelinBootstrapOptions options = standinOptions(server, clock, calls);
        options.publishableKey = builtInKey;
        options.backendUrl = backend == "approved/" ? origin + "/" : backend;
        KavelinBootstrap bootstrap(std::move(options));

        const KavelinBootstrapResult result = await(bootstrap.start());
        QCOMPARE(result.reason, reason);
        // Both flags follow from the reason, so the table needs no columns for them: ready only
        // for success, blocked only for the unapproved address, and neither for a missing key or a
        // failed initialisation.
        QCOMPARE(result.ready, reason == "supabase_ready");
        QCOMPARE(result.blocked, reason == "blocked_unapproved_supabase_url");
        QCOMPARE(SupabaseReady::isReady(), result.ready);

        const QList<Request> requests = server.requestsTo(configPath);
        QCOMPARE(requests.size(), fetches);
        for (const Request &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QVERIFY(request.query.isEmpty());
        }
        QCOMPARE(server.requests().size(), fetches); // nothing else is asked, and no redirect is followed
        QCOMPARE(calls->key, usedKey);
        // The initialiser gets the approved origin without a slash, even in the rows where the
        // answer or the configured address ends in one.
        if (!usedKey.isEmpty()) QCOMPARE(calls->url, origin);
    }

    // An origin that passes the comparison but is plain http on a remote host is never used.
    void httpRemoteOriginIsBlocked() {
        FakeClock clock;
        KavelinBootstrapOptions options;
        options.approvedOrigin = QStringLiteral("http://abcdefg.supabase.co");
        // With a key already at hand, a missing key cannot be the reason for stopping; only the
        // address can.
        options.publishableKey = QStringLiteral("pk-1");
        options.clock = &clock;
        auto calls = std::make_shared<InitCalls>();
        options.initializer = [calls](QString url, QString key) { return recordInitialisation(calls, url, key); };
        KavelinBootstrap bootstrap(std::move(options));
        QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::blockedUnapprovedUrl());
        QCOMPARE(calls->count, 0);
    }

    // The readiness marks of an attempt are stamped on the bootstrap's own clock, never on
    // another one of the process (here the root's system clock).
    void readinessMarksUseTheBootstrapClock() {
        FakeClock clock(Instant::fromMicros(1'000'000'000'000));
        KavelinBootstrapOptions options;
        options.approvedOrigin = QStringLiteral("https://abcdefg.supabase.co");
        // An unapproved address ends the attempt without any network traffic, so start and finish
        // fall on the same instant of the fake clock.
        options.backendUrl = QStringLiteral("https://other.example.com");
        options.clock = &clock;
        KavelinBootstrap bootstrap(std::move(options));
        QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::blockedUnapprovedUrl());
        const SupabaseReadiness &readiness = _backend.root->services().readiness();
        QCOMPARE(readiness.bootstrapStartedAt, std::optional<Instant>(clock.now()));
        QCOMPARE(readiness.bootstrapFinishedAt, std::optional<Instant>(clock.now()));

        // The second attempt moves only the finish mark. With the clock starting at 1,000,000 s,
        // the start mark stays there while the finish mark becomes 1,000,005 s.
        clock.advance(seconds(5));
        QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::blockedUnapprovedUrl());
        QCOMPARE(readiness.bootstrapStartedAt, std::optional<Instant>(clock.now().plusMicros(-seconds(5))));
        QCOMPARE(readiness.bootstrapFinishedAt, std::optional<Instant>(clock.now()));
    }

    void concurrentCallersShareOneAttempt() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        const QString origin = server.url();
        server.onFunction(configFunction, [origin](const Request &) { return goodConfig(origin, QStringLiteral("pk-1")); });
        // The library's own initialiser: a ready result hands the client out.
        KavelinBootstrap bootstrap(standinOptions(server, clock, nullptr));

        // All three calls are made before the first is awaited, so the later two arrive while the
        // attempt is still open and have to join it; the single request below proves that they
        // did.
        auto first = bootstrap.start();
        auto second = bootstrap.start();
        auto third = bootstrap.start();
        QCOMPARE(await(std::move(first)), KavelinBootstrapResult::supabaseReady());
        QCOMPARE(await(std::move(second)), KavelinBootstrapResult::supabaseReady());
        QCOMPARE(await(std::move(third)), KavelinBootstrapResult::supabaseReady());
        QCOMPARE(server.requests().size(), 1);
        // Possible only with the library's initialiser, as the recording one creates no client.
        QVERIFY(SupabaseReady::clientOrNull());
        QCOMPARE(SupabaseReady::clientOrNull()->options().sessionStorageKey, QStringLiteral("kavelin.auth.session"));

        // The success is kept, whole, for every later caller: no new attempt.
        for (int again = 0; again < 2; ++again)
            QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::supabaseReady());
        QCOMPARE(server.requests().size(), 1);
    }

    void runtimeConfigTimesOutThenRetryFetchesAgain() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        const QString origin = server.url();
        server.onFunction(configFunction, [](const Request &) { return Response::held(); });
        auto calls = std::make_shared<InitCalls>();
        KavelinBootstrap bootstrap(standinOptions(server, clock, calls));

        auto attempt = bootstrap.start();
        // Wait until the request has reached the server before moving the clock, so that the time
        // limit is tested on a fetch that is really under way.
        QTRY_COMPARE(server.requestsTo(configPath).size(), 1);
        // Durations count in microseconds, so this stops at 44,999,999, one short of the 45-second
        // limit; the later advance(1) reaches it exactly.
        clock.advance(seconds(45) - 1);
        // Lets pending events run first; otherwise an attempt that ended too early might not have
        // been noticed by the next check.
        QCoreApplication::processEvents();
        QVERIFY(!attempt.isReady());
        clock.advance(1);
        QCOMPARE(await(std::move(attempt)), KavelinBootstrapResult::keyNotConfigured());
        QVERIFY(!SupabaseReady::isReady());
        QCOMPARE(calls->count, 0);

        // A later attempt asks the runtime configuration again.
        server.onFunction(configFunction, [origin](const Request &) { return goodConfig(origin, QStringLiteral("pk-2")); });
        // Unlike a success or a failed initialisation, a missing key is not kept, so start()
        // fetches anew; pk-2 proves that the second answer was used.
        QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::supabaseReady());
        QCOMPARE(server.requestsTo(configPath).size(), 2);
        QCOMPARE(calls->key, QStringLiteral("pk-2"));
    }

    void failedInitialisationIsNotRepeated() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        const QString origin = server.url();
        server.onFunction(configFunction, [origin](const Request &) { return goodConfig(origin, QStringLiteral("pk-1")); });
        auto calls = std::make_shared<InitCalls>();
        calls->fail = true;
        KavelinBootstrap bootstrap(standinOptions(server, clock, calls));

        // Has to exist before start() so that the lines written during the failure are captured.
        LogCapture log;
        QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::initFailed());
        calls->fail = false; // would succeed now, but the process keeps the failed initialisation
        QCOMPARE(await(bootstrap.start()), KavelinBootstrapResult::initFailed());
        QCOMPARE(calls->count, 1);
        QVERIFY(!SupabaseReady::isReady());
        // Neither the key nor the host from the exception text may appear in a log line; a failing
        // check prints the line concerned.
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(QStringLiteral("pk-1")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("secret.example")), qPrintable(line));
        }
    }
};

KAVELIN_TEST(BootstrapTest)
#include "bootstrap_test.moc"
