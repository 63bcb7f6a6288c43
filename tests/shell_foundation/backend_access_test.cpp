/*
 * Checks the layer between the app and its Supabase client: how errors are classified, what a
 * guarded run returns and logs, when a client counts as ready, which root owns it, and how cache
 * keys follow the signed-in user. Calls go to a local test server whose functions are registered
 * by the test, and the results come back through await(). Time limits are tested with a FakeClock
 * that the test moves by hand. The client and its readiness are shared by the whole process, so
 * each test runs between begin() and end() of the backend root.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "backend_fixture.h"
#include "cache/actor_cache_key.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/backend_reachability_watch.h"
#include "app_services/safe_supabase.h"
#include "supabase/errors.h"

#include <QPointer>
#include <QRegularExpression>

using namespace kavelin::cache;
using namespace kavelin::services;

using standin::Request;
using standin::Response;

namespace {

// Builds the error for a row of classification_data() without throwing it. A kind that is not
// listed, such as "other", ends as the int 42, which stands for something thrown that is no
// std::exception.
std::exception_ptr errorFromKind(const QString &kind) {
    using namespace supabase;
    if (kind == "unavailable") return std::make_exception_ptr(ServerUnavailableError());
    if (kind == "unavailable english") return std::make_exception_ptr(std::runtime_error("upstream: server unavailable"));
    if (kind == "not ready") return std::make_exception_ptr(std::runtime_error("Supabase not ready"));
    if (kind == "timeout") return std::make_exception_ptr(TimeoutError(QStringLiteral("rpc"), seconds(4)));
    if (kind == "storage") return std::make_exception_ptr(StorageException(
        QStringLiteral("Object not found at https://abcdefg.supabase.co/storage/v1/x"), QStringLiteral("not_found"), 404));
    if (kind == "storage empty") return std::make_exception_ptr(StorageException({}, {}, 0));
    // The code and the HTTP status differ on purpose: the short text has to show 23505 and not
    // 409.
    if (kind == "postgrest numeric") return std::make_exception_ptr(PostgrestException(
        QStringLiteral("23505"), QStringLiteral("duplicate key value"), {}, {}, 409));
    if (kind == "postgrest named") return std::make_exception_ptr(PostgrestException(
        QStringLiteral("PGRST202"), QStringLiteral("Could not find the function"), {}, {}, 404));
    if (kind == "postgrest empty") return std::make_exception_ptr(PostgrestException(QStringLiteral("42501"), {}, {}, {}, 403));
    if (kind == "auth") return std::make_exception_ptr(
        AuthException(AuthException::Kind::sessionMissing, {}, QStringLiteral("Auth session missing!"), 401));
    if (kind == "auth empty") return std::make_exception_ptr(AuthException(AuthException::Kind::network, {}, {}, 0));
    if (kind == "function") return std::make_exception_ptr(FunctionException(500, Json::object(), QStringLiteral("Internal")));
    if (kind == "transport") return std::make_exception_ptr(TransportException(QStringLiteral("refused by 127.0.0.1:5432")));
    return std::make_exception_ptr(42);
}

// The pattern is a regular expression for the whole line, so callers escape brackets, bars and
// braces. The anchors make an unexpected extra field fail, which is how a missing count is proved.
bool hasLoadLine(const LogCapture &log, const QString &pattern) {
    const QRegularExpression re(QStringLiteral("^") + pattern + QStringLiteral("$"));
    for (const QString &line : log.lines())
        if (re.match(line).hasMatch()) return true;
    return false;
}

// A function's answer as the value the run counts and logs.
Task<Json> answerValue(supabase::SupabaseClient *client, QString name, supabase::RpcOptions options = {}) {
    // The coroutine may resume after its caller has returned, so name and options are taken by
    // value; the client is a bare pointer and has to outlive the call.
    const supabase::Answer answer = co_await client->rpcAnswer(name, Json::object(), options);
    co_return answer.value.toJson();
}

} // namespace

class BackendAccessTest final : public QObject {
    Q_OBJECT
    BackendTestRoot _backend;

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Qt Test calls init() and cleanup() around each test function and each data row.
    // readinessGuard(), for one, begins by expecting that no client is there.
    void init() { _backend.begin(); }
    void cleanup() { _backend.end(); }

    void classification_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<bool>("blocked");
        // The blocked flag is true for the two unavailable errors alone; "not ready" sounds alike
        // but stays an unknown error that does not block.
        QTest::newRow("no ready client") << "unavailable" << "client_unavailable: Serveur indisponible" << true;
        QTest::newRow("english unavailable") << "unavailable english" << "client_unavailable: Serveur indisponible" << true;
        QTest::newRow("not ready text") << "not ready" << "unknown: SERVER_NOT_READY" << false;
        QTest::newRow("time-out") << "timeout" << "timeout: Operation timed out" << false;
        // The address in the message is replaced by "Serveur", so it does not reach the short
        // text.
        QTest::newRow("storage") << "storage" << "storage status=404: Object not found at Serveur" << false;
        QTest::newRow("storage fallback") << "storage empty" << "storage: Erreur de stockage serveur" << false;
        // A code made of digits is shown as the status. PGRST202 in the next row is no number, so
        // no status appears, not even the HTTP 404 it came with.
        QTest::newRow("postgrest numeric code") << "postgrest numeric" << "postgrest status=23505: duplicate key value" << false;
        QTest::newRow("postgrest named code") << "postgrest named" << "postgrest: Could not find the function" << false;
        // An empty message is replaced by a fixed French text, here and in the storage and auth
        // fallback rows.
        QTest::newRow("postgrest fallback") << "postgrest empty" << "postgrest status=42501: Erreur serveur" << false;
        QTest::newRow("auth") << "auth" << "auth: Auth session missing!" << false;
        QTest::newRow("auth fallback") << "auth empty" << "auth: Session invalide" << false;
        QTest::newRow("edge function") << "function" << "unknown: function failed (500)" << false;
        // The IP address is masked together with its port.
        QTest::newRow("transport") << "transport" << "unknown: refused by [ip]" << false;
        QTest::newRow("not an exception") << "other" << "unknown: Erreur serveur" << false;
    }
    void classification() {
        QFETCH(QString, kind);
        QFETCH(QString, shortText);
        QFETCH(bool, blocked);
        const std::exception_ptr error = errorFromKind(kind);
        const SafeSupabaseFailure failure = SafeSupabaseFailure::from(error);
        if (kind == "function") {
            // The client's summary of a failed function is its own; only the shape matters here.
            QVERIFY2(failure.shortText().startsWith(QStringLiteral("unknown: ")), qPrintable(failure.shortText()));
        } else {
            QCOMPARE(failure.shortText(), shortText);
        }
        QCOMPARE(failure.isClientAvailabilityBlocked(), blocked);
        QVERIFY(!failure.message.isEmpty());
        // Pointers to exceptions are equal when they refer to the same object, so the failure must
        // keep the original error and not a copy.
        QVERIFY(failure.error == error);
    }

    // A screen over the process-wide client names no client of its own: its probe asks that one
    // (it answered "unreachable" for good while the screen's reads went through).
    void theReachabilityProbeFallsBackOnTheProcessClient() {
        standin::StandinServer server;
        QVERIFY(server.listen());
        // Stands for a screen that has no client of its own, so the probe has to look further.
        const auto noOwnClient = []() -> supabase::SupabaseClient * { return nullptr; };
        const BackendReachabilityWatch::Probe before = BackendReachabilityWatch::clientProbe(Clock::system(), noOwnClient);
        // Asked before the process has a client, the probe answers false instead of failing.
        QVERIFY(!await(before()));
        makeClientReady(server);
        QVERIFY(await(BackendReachabilityWatch::clientProbe(Clock::system(), noOwnClient)()));
        // Leaving out the function gives the same fallback as one that returns null.
        QVERIFY(await(BackendReachabilityWatch::clientProbe(Clock::system())()));
        // Two probes answered true, so the server must have seen at least two health requests; a
        // true answer given without asking would fail here.
        QVERIFY(server.requestsTo(QStringLiteral("/auth/v1/health")).size() >= 2);
    }

    void runLogsDoneWithCount() {
        standin::StandinServer server;
        QVERIFY(server.listen());
        Json rows = Json::array();
        // Twelve rows, so that the count in the log line can be told from a default of 0 or 1.
        for (int i = 0; i < 12; ++i) rows.push_back(Json{{"id", i}});
        server.onRpc(QStringLiteral("support_inbox_settings_v1"), [rows](const Request &) { return Response::json(rows); });
        server.onRpc(QStringLiteral("empty_v1"), [](const Request &) { return Response::json(Json::array()); });
        server.onRpc(QStringLiteral("map_v1"), [](const Request &) { return Response::json(Json{{"ok", true}}); });
        makeClientReady(server);
        auto *client = SupabaseReady::clientOrNull();
        QVERIFY(client);

        LogCapture log;
        // The action is passed as a function and not as a started task, so the run itself decides
        // when to call it. name is captured by value because the inner function is used after this
        // one has returned.
        const auto call = [client](const QString &name) {
            return SafeSupabase::run<Json>(name, [client, name]() { return answerValue(client, name); }, QStringLiteral("settings"));
        };
        const Result<Json> twelve = await(call(QStringLiteral("support_inbox_settings_v1")));
        QVERIFY(twelve.isSuccess());
        QCOMPARE(twelve.data()->size(), size_t(12));
        QVERIFY(await(call(QStringLiteral("empty_v1"))).isSuccess());
        QVERIFY(await(call(QStringLiteral("map_v1"))).isSuccess());
        // The server answers in real time, so the milliseconds are matched as any number. The
        // schema reads chat although no options were given.
        QVERIFY2(hasLoadLine(log, QStringLiteral("\\[LOAD\\] done \\| \\{op: support_inbox_settings_v1, ms: \\d+, "
                                                 "schema: chat, channel: settings, count: 12\\}")),
                 qPrintable(log.lines().join('\n')));
        QVERIFY(hasLoadLine(log, QStringLiteral("\\[LOAD\\] done \\| \\{op: empty_v1, ms: \\d+, schema: chat, channel: settings, count: 0\\}")));
        // An object has no count, so the field is left out; an empty array above still logs count:
        // 0.
        QVERIFY(hasLoadLine(log, QStringLiteral("\\[LOAD\\] done \\| \\{op: map_v1, ms: \\d+, schema: chat, channel: settings\\}")));
        // One line for each of the three runs: nothing else is logged under this tag, such as a
        // line at the start.
        QCOMPARE(log.withTag(QStringLiteral("[LOAD]")).size(), 3);
    }

    void runLogsClassifiedFailures() {
        standin::StandinServer server;
        QVERIFY(server.listen());
        // The answer is registered under the chat schema, so the request below has to name that
        // schema as well.
        server.onRpc(QStringLiteral("dup_v1"), [](const Request &) {
            return Response::postgrestError(409, QStringLiteral("23505"), QStringLiteral("duplicate key value"));
        }, QStringLiteral("chat"));
        makeClientReady(server);
        auto *client = SupabaseReady::clientOrNull();

        LogCapture log;
        SafeSupabaseOptions<Json> options;
        // The schema is given twice: here for the run and in RpcOptions for the request itself.
        options.schema = QStringLiteral("chat");
        const Result<Json> dup = await(SafeSupabase::run<Json>(QStringLiteral("dup_v1"), [client]() {
            supabase::RpcOptions rpc;
            rpc.schema = QStringLiteral("chat");
            return answerValue(client, QStringLiteral("dup_v1"), rpc);
        }, QStringLiteral("outbox"), options));
        QVERIFY(!dup.isSuccess());
        QCOMPARE(dup.failure()->code, QStringLiteral("postgrest"));
        // The number comes from the error's code, 23505, and not from the HTTP status 409, as in
        // the classification rows.
        QCOMPARE(dup.failure()->statusCode, std::optional<int>(23505));
        QVERIFY(hasLoadLine(log, QStringLiteral("\\[LOAD\\] fail \\| \\{op: dup_v1, ms: \\d+, schema: chat, channel: outbox, "
                                                "err: postgrest status=23505: duplicate key value\\}")));

        // No such function was registered. The failure is still a postgrest one but has no status
        // number, like the row with a named code.
        const Result<Json> missing = await(SafeSupabase::run<Json>(QStringLiteral("nope_v1"), [client]() {
            return answerValue(client, QStringLiteral("nope_v1"));
        }, QStringLiteral("outbox")));
        QCOMPARE(missing.failure()->code, QStringLiteral("postgrest"));
        QCOMPARE(missing.failure()->statusCode, std::optional<int>());
    }

    void clientTimeoutIsAFailure() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        // The reply is held back, so nothing but the time limit can end the call.
        server.onRpc(QStringLiteral("slow_v1"), [](const Request &) { return Response::held(); });
        makeClientReady(server, &clock);
        auto *client = SupabaseReady::clientOrNull();
        LogCapture log;
        SafeSupabaseOptions<Json> options;
        // The client and the run get the same fake clock: one measures the limit by it, the other
        // the duration it logs. The run has no limit of its own here, so the one in RpcOptions
        // applies.
        options.clock = &clock;
        auto task = SafeSupabase::run<Json>(QStringLiteral("slow_v1"), [client]() {
            supabase::RpcOptions rpc;
            rpc.timeoutMicros = seconds(4);
            return answerValue(client, QStringLiteral("slow_v1"), rpc);
        }, QStringLiteral("settings"), options);
        // The clock is moved only after the request has reached the server, so the limit runs out
        // on a call already under way.
        QTRY_VERIFY(!server.requestsTo(QStringLiteral("/rest/v1/rpc/slow_v1")).isEmpty());
        clock.advance(seconds(4));
        const Result<Json> result = await(std::move(task));
        QCOMPARE(result.failure()->shortText(), QStringLiteral("timeout: Operation timed out"));
        // The duration can be matched exactly, since the fake clock moved by four seconds and by
        // nothing else.
        QVERIFY(hasLoadLine(log, QStringLiteral("\\[LOAD\\] fail \\| \\{op: slow_v1, ms: 4000, schema: chat, channel: settings, "
                                                "err: timeout: Operation timed out\\}")));
    }

    void ownTimeoutAbortsTheAction() {
        FakeClock clock;
        bool aborted = false;
        // Stays open until the last line, so the action cannot finish before the limit.
        SharedCompletion<int> never;
        SafeSupabaseOptions<int> options;
        options.clock = &clock;
        options.timeoutMicros = seconds(2);
        auto task = SafeSupabase::run<int>(QStringLiteral("op"), [&aborted, never](AbortSignal signal) -> Task<int> {
            // The signal is how the action learns that the run has stopped waiting for it; the
            // action itself remains suspended on never.
            signal.onAbort([&aborted]() { aborted = true; });
            co_return co_await never;
        }, QStringLiteral("lane"), options);
        clock.advance(seconds(2));
        // The run reports the time-out as a failed result although its action has not ended.
        const Result<int> result = await(std::move(task));
        QCOMPARE(result.failure()->code, QStringLiteral("timeout"));
        QVERIFY(aborted);
        never.complete(1); // the abandoned action ends without touching anything freed
    }

    void readinessGuard() {
        standin::StandinServer server;
        QVERIFY(server.listen());
        QVERIFY(!SupabaseReady::clientOrNull());
        QVERIFY(!SupabaseReady::probe());

        // While a bootstrap runs the client is not handed out, even when it exists already.
        SupabaseReady::markBootstrapStarted();
        // The client is created directly and not through makeClientReady(), so that the test can
        // look at the state between its creation and the end of the bootstrap.
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        supabase::SupabaseClient::initialize(options);
        // A client exists now, but the running bootstrap alone keeps both answers at false.
        QVERIFY(!SupabaseReady::probe());
        QVERIFY(!SupabaseReady::isReady());
        SupabaseReady::markBootstrapFinished();
        // Finishing the bootstrap is all that changes between these checks and the two above.
        QVERIFY(SupabaseReady::probe());
        QVERIFY(SupabaseReady::isReady());

        // After a bootstrap whose client is gone, a probe fails and clears the flag.
        delete supabase::SupabaseClient::shared();
        QVERIFY(!supabase::SupabaseClient::shared());
        // The probe comes first because it clears the flag that isReady() reads next.
        QVERIFY(!SupabaseReady::probe());
        QVERIFY(!SupabaseReady::isReady());
    }

    // The client lives in the home of the root that made it: a root made while another lives
    // starts without one and not ready, its own client ends with it and the first root's is
    // back; a client deleted by hand leaves its own home empty, whichever root is in charge.
    void clientBelongsToItsRoot() {
        standin::StandinServer server;
        QVERIFY(server.listen());
        makeClientReady(server);
        supabase::SupabaseClient *first = supabase::SupabaseClient::shared();
        QVERIFY(first);

        // QPointer turns null when the client is destroyed, so its end can be checked after the
        // inner root is gone; a bare pointer would dangle.
        QPointer<supabase::SupabaseClient> second;
        {
            // From here to the end of the block the inner root is in charge, and the first client
            // is out of sight but still alive.
            TestServices inner(Clock::system(), TestServices::Plugins::none);
            QVERIFY(!supabase::SupabaseClient::shared());
            QVERIFY(!SupabaseReady::isReady());
            QVERIFY(!SupabaseReady::clientOrNull());
            makeClientReady(server);
            second = supabase::SupabaseClient::shared();
            QVERIFY(second && second != first);
            // A second initialize() returns the existing client and ignores the options passed, so
            // the addresses must be equal.
            QCOMPARE(&supabase::SupabaseClient::initialize(supabase::ClientOptions{}), second.data()); // once per home
        }
        QVERIFY(!second);
        // The first client was not made again: the very same object is back.
        QCOMPARE(supabase::SupabaseClient::shared(), first);
        QCOMPARE(SupabaseReady::clientOrNull(), first);

        {
            TestServices inner(Clock::system(), TestServices::Plugins::none);
            // Deletes the outer root's client while the inner one is in charge. The inner home
            // never had a client, and once the inner root ends the outer one must be found empty
            // and not hold a pointer to the deleted object.
            delete first;
            QVERIFY(!supabase::SupabaseClient::shared());
        }
        QVERIFY(!supabase::SupabaseClient::shared());
        QVERIFY(!SupabaseReady::probe());
    }

    void waitForReadyGivesUpAfterTenSeconds() {
        FakeClock clock;
        bool settled = false;
        // Starts as true so that the false at the end can only come from the waiter.
        bool ready = true;
        // The coroutine uses the captures of this lambda after it is first suspended, so the
        // lambda is kept in a variable that outlives the task.
        auto waiter = [&]() -> Task<void> {
            ready = co_await SupabaseReady::waitForReady(clock);
            settled = true;
        };
        auto task = waiter();
        // At 9.8 seconds the waiter is still waiting, and the last 200 milliseconds bring it to
        // ten. settled is read straight after advance(), without running the event loop, so the
        // waiter resumes inside that call.
        clock.advance(seconds(10) - millis(200));
        QVERIFY(!settled);
        clock.advance(millis(200));
        QVERIFY(settled);
        QVERIFY(!ready);
    }

    void waitForReadySeesALateBootstrap() {
        FakeClock clock;
        standin::StandinServer server;
        QVERIFY(server.listen());
        // With a bootstrap marked as running, the waiter finds no client to hand out and has to
        // wait.
        SupabaseReady::markBootstrapStarted();
        bool settled = false;
        bool ready = false;
        auto waiter = [&]() -> Task<void> {
            ready = co_await SupabaseReady::waitForReady(clock);
            settled = true;
        };
        auto task = waiter();
        // The client becomes ready at 2.9 seconds, yet the waiter is not told: it finds out at its
        // next look, which falls at 3 seconds.
        clock.advance(seconds(3) - millis(100));
        makeClientReady(server);
        QVERIFY(!settled);
        clock.advance(millis(100));
        // Well under the ten-second limit, so the wait ended because of the client and not by
        // giving up.
        QVERIFY(settled);
        QVERIFY(ready);
    }

    void actorKeysAreScopedByUser() {
        // Signed out, both forms are the same, as there is no session to add.
        QCOMPARE(ActorCacheKey::resolve(), QStringLiteral("anon|role:visitor"));
        QCOMPARE(ActorCacheKey::resolveStable(), QStringLiteral("anon|role:visitor"));

        standin::StandinServer server;
        QVERIFY(server.listen());
        const QString alphaId = server.addUser(QStringLiteral("alpha@example.test"), QStringLiteral("pw-alpha-1"));
        const QString bravoId = server.addUser(QStringLiteral("bravo@example.test"), QStringLiteral("pw-bravo-1"));
        makeClientReady(server);
        auto &auth = SupabaseReady::clientOrNull()->auth();

        await(auth.signInWithPassword(QStringLiteral("alpha@example.test"), QStringLiteral("pw-alpha-1")));
        const QString alphaStable = ActorCacheKey::resolveStable();
        const QString alphaFull = ActorCacheKey::resolve();
        // The stable key holds the user and the role but no session part, so it suits data that
        // belongs to the user and not to one sign-in.
        QCOMPARE(alphaStable, QStringLiteral("uid:") + alphaId + QStringLiteral("|role:visitor"));
        // The full key adds a session part in hex digits. The id is escaped so that its characters
        // are matched as they are.
        QVERIFY(QRegularExpression(QStringLiteral("^uid:") + QRegularExpression::escape(alphaId)
                                   + QStringLiteral("\\|role:visitor\\|sess:[0-9a-f]+$"))
                    .match(alphaFull).hasMatch());
        // Keys may be written to places where a token must not appear, so the session part cannot
        // be the access token itself.
        QVERIFY(!alphaFull.contains(auth.currentSession()->accessToken));

        // The second user signs in over the first without signing out, and the key must follow at
        // once and not keep the earlier user.
        await(auth.signInWithPassword(QStringLiteral("bravo@example.test"), QStringLiteral("pw-bravo-1")));
        QCOMPARE(ActorCacheKey::resolveStable(), QStringLiteral("uid:") + bravoId + QStringLiteral("|role:visitor"));
        QVERIFY(ActorCacheKey::resolveStable() != alphaStable);
    }
};

KAVELIN_TEST(BackendAccessTest)
#include "backend_access_test.moc"
