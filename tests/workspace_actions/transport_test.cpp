#include "actions_fixture.h"
#include "support/test_registry.h"

#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <QTest>

using namespace actionstest;
using namespace kavelin::workspace_actions;

namespace transporttest {

// What a task ended with: "ok", the refusal's message, "http <status>", or the error's name.
template<typename T>
QString outcome(Task<T> task) {
    // The task is run to its end here and its value is dropped; a null pointer means it ended
    // without an error. A case that also needs the answer has to make the call a second time.
    const std::exception_ptr error = awaitError(std::move(task));
    if (!error) return QStringLiteral("ok");
    // Rethrowing lets the handlers below choose by type. std::invalid_argument derives from
    // std::exception, so the general handler must stay last; placed earlier it would take those
    // errors and the "invalid: " prefix would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const KavelinWorkspaceActionRefused &refused) {
        return refused.message();
    } catch (const supabase::FunctionException &failure) {
        return QStringLiteral("http %1").arg(failure.status);
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const std::invalid_argument &invalid) {
        // The prefix tells a rejected argument apart from a server's refusal with the same words.
        // The reserved name case expects "invalid: mode: reserved parameter name", where the part
        // after the first colon is the exception's own text.
        return QStringLiteral("invalid: ") + QString::fromUtf8(invalid.what());
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    }
}

// Builds a new object at each call, so a test may add members to its copy without touching another
// case.
Json workspace() { return Json{{"workspace_id", kDouala}}; }

} // namespace transporttest

// The one road of the workspace actions: which answers it accepts, when it refreshes the
// session, and the plain database calls beside it.
class TransportTest final : public QObject {
    Q_OBJECT
private slots:
    // The rule under test is strict: ok must be the JSON boolean true, so the text "true" and the
    // number 1 are refused. The refusal's message comes from the error member when there is one
    // that is not null, and is otherwise the general "Action refusee".
    void onlyAnObjectWithOkTrueIsAccepted_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expected");
        const QByteArray json = "application/json";
        QTest::newRow("ok alone") << QByteArray(R"({"ok":true})") << json << "ok";
        QTest::newRow("ok with members") << QByteArray(R"({"ok":true,"labels":[]})") << json << "ok";
        QTest::newRow("ok as text") << QByteArray(R"({"ok":"true"})") << json << "Action refusee";
        QTest::newRow("ok as one") << QByteArray(R"({"ok":1})") << json << "Action refusee";
        QTest::newRow("no ok") << QByteArray(R"({"labels":[]})") << json << "Action refusee";
        QTest::newRow("refused with error") << QByteArray(R"({"ok":false,"error":"label_not_found"})") << json
                                            << "label_not_found";
        // The error is used as the message even when the ok member is absent.
        QTest::newRow("error without ok") << QByteArray(R"({"error":"scope_denied"})") << json << "scope_denied";
        // An error that is an object is not lost: its compact JSON text becomes the message, here
        // {"code":7}.
        QTest::newRow("error object") << QByteArray(R"({"ok":false,"error":{"code":7}})") << json << R"({"code":7})";
        // A null error counts as no error, so the general message stands.
        QTest::newRow("ok text beside error") << QByteArray(R"({"ok":"true","error":null})") << json << "Action refusee";
        // The list holds an object that would pass alone, but the answer itself has to be the
        // object.
        QTest::newRow("a list") << QByteArray(R"([{"ok":true}])") << json << "Action refusee";
        QTest::newRow("plain text") << QByteArray("ok") << QByteArray("text/plain") << "Action refusee";
        // An empty body declared as JSON must end as a refusal; a parser's error would give
        // another string and fail the row.
        QTest::newRow("empty body") << QByteArray() << json << "Action refusee";
    }
    void onlyAnObjectWithOkTrueIsAccepted() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expected);
        ActionsFixture fx;
        QVERIFY(fx.start(false));
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                              [body, contentType](const standin::Request &) {
                                  // The response is put together by hand because the rows need
                                  // bodies that are not JSON, or no body, under a content type of
                                  // their own.
                                  standin::Response response;
                                  response.body = body;
                                  response.headers.insert("content-type", contentType);
                                  return response;
                              });
        QCOMPARE(transporttest::outcome(fx.transport->invoke(QStringLiteral("labels_list"), transporttest::workspace())),
                 expected);
        // The accepted bodies are asked for again, since outcome drops the value. The handler
        // gives the same answer each time.
        if (expected == QLatin1String("ok")) {
            const Json answer = await(fx.transport->invoke(QStringLiteral("labels_list"), transporttest::workspace())).value.toJson();
            QVERIFY((json::member(answer, "ok")) == (Json(true)));
            // One accepted row has no labels member and the other has an empty list; both must
            // give no rows.
            QVERIFY(KavelinWorkspaceActionTransport::rows(json::member(answer, "labels")).isEmpty());
        }
    }

    // The statuses are what the server answers in turn, calls is how often the function is
    // reached, and refreshes is how often the token path is asked. Spare successes at the end of a
    // list are bait: one retry too many would turn the expected failure into "ok".
    void anExpiredSessionIsRefreshedOnceAndTriedOnce_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("401 then success") << QList<int>{401, 200} << "ok" << 2 << 1;
        // The third answer would succeed, so "http 401" with 2 calls shows that the transport
        // stops after a single retry.
        QTest::newRow("401 twice") << QList<int>{401, 401, 200} << "http 401" << 2 << 1;
        // Neither 403 nor 500 leads to a refresh: one call, no token request, and the 200 behind
        // it stays unused.
        QTest::newRow("403") << QList<int>{403, 200} << "http 403" << 1 << 0;
        QTest::newRow("500") << QList<int>{500, 200} << "http 500" << 1 << 0;
        // 299 is a mark for the handler and is not sent as a status. It stands for an answer of ok
        // false, which shows that the retry's answer is held to the same rule as a first answer.
        QTest::newRow("refusal after 401") << QList<int>{401, 299} << "Action refusee" << 2 << 1;
    }
    void anExpiredSessionIsRefreshedOnceAndTriedOnce() {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, expected);
        QFETCH(int, calls);
        QFETCH(int, refreshes);
        ActionsFixture fx;
        QVERIFY(fx.start(false));
        // A copy of the handler must go on with the same count, so the counter is shared and not a
        // captured number.
        auto next = std::make_shared<int>(0);
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                              [statuses, next](const standin::Request &) {
                                  // The counter moves on at each request, and past the end of the
                                  // list the answer is 200. With {401, 200} the first request
                                  // takes index 0 and gets 401 with ok false, the second takes
                                  // index 1 and gets 200 with ok true.
                                  const int status = statuses.value((*next)++, 200);
                                  if (status == 299) return standin::Response::json(Json{{"ok", false}});
                                  return standin::Response::json(Json{{"ok", status == 200}}, status);
                              });
        QCOMPARE(transporttest::outcome(fx.transport->invoke(QStringLiteral("agents_list"), transporttest::workspace())),
                 expected);
        QCOMPARE(fx.server->requestsTo(QString::fromLatin1(kFunctionPath)).size(), calls);
        // The rows that expect 0 rely on the fixture's start leaving no token request on record.
        QCOMPARE(fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size(), refreshes);
    }

    // Two calls that both meet a 401 are each tried once more.
    void overlappingCallsEachRefreshOnce() {
        ActionsFixture fx;
        QVERIFY(fx.start(false));
        // One count serves both calls: requests 1 and 2 get 401, requests 3 and 4 get 200. This
        // fits the test only while both first attempts arrive before either retry, or one call
        // would meet 401 twice and fail.
        auto seen = std::make_shared<int>(0);
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction), [seen](const standin::Request &) {
            // The body says ok true even with a 401, so it is the status that brings on the retry.
            return standin::Response::json(Json{{"ok", true}}, ++*seen <= 2 ? 401 : 200);
        });
        // Both calls are made before either is awaited, which is what lets them overlap.
        Task<supabase::Answer> first = fx.transport->invoke(QStringLiteral("labels_list"), transporttest::workspace());
        Task<supabase::Answer> second = fx.transport->invoke(QStringLiteral("labels_list"), transporttest::workspace());
        QCOMPARE(transporttest::outcome(std::move(first)), QStringLiteral("ok"));
        QCOMPARE(transporttest::outcome(std::move(second)), QStringLiteral("ok"));
        // Two first attempts and two retries.
        QCOMPARE(fx.server->requestsTo(QString::fromLatin1(kFunctionPath)).size(), 4);
        // The client may share one refresh between the two; never more than one each.
        const qsizetype refreshes = fx.server->requestsTo(QStringLiteral("/auth/v1/token")).size();
        QVERIFY(refreshes >= 1 && refreshes <= 2);
    }

    // The mode comes first and no parameter can take its place.
    void theRequestIsTheModeThenTheParameters() {
        ActionsFixture fx;
        QVERIFY(fx.start(false));
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                              [](const standin::Request &) { return standin::Response::json(Json{{"ok", true}}); });
        // The expected body is compared as text, so the order of members counts: mode, then the
        // parameters as they were added here. The null label_id must be sent as null and not left
        // out.
        Json params = Json::object();
        params["workspace_id"] = kDouala;
        params["label_id"] = nullptr;
        params["confirm"] = true;
        await(fx.transport->invoke(QStringLiteral("label_delete"), params));
        const QList<Json> bodies = fx.bodiesTo(kFunctionPath);
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(QString::fromUtf8(json::dump(bodies.first())),
                 QStringLiteral(R"({"mode":"label_delete","workspace_id":"%1","label_id":null,"confirm":true})")
                     .arg(QString::fromLatin1(kDouala)));

        // A parameter called mode is rejected with an argument error, not overwritten or dropped.
        Json hijack = transporttest::workspace();
        hijack["mode"] = "label_delete";
        QCOMPARE(transporttest::outcome(fx.transport->invoke(QStringLiteral("labels_list"), hijack)),
                 QStringLiteral("invalid: mode: reserved parameter name"));
        // Still the one body from the first call: the rejection comes before anything is sent.
        QCOMPARE(fx.bodiesTo(kFunctionPath).size(), 1);
    }

    void rowsKeepsTheObjectsInTheirOrder() {
        // The number, the text and the null are skipped, so list elements 1 and 3 become rows 0
        // and 1.
        const Json list = Json::parse(R"([3, {"a":1}, "x", {"b":2}, null])");
        const QList<json::View> rows = KavelinWorkspaceActionTransport::rows(list);
        QCOMPARE(rows.size(), 2);
        QVERIFY((rows[0].toJson()) == (Json::parse(R"({"a":1})")));
        QVERIFY((rows[1].toJson()) == (Json::parse(R"({"b":2})")));
        // An object that is not inside a list gives no rows, though it would count as a row within
        // one.
        QVERIFY(KavelinWorkspaceActionTransport::rows(Json::parse(R"({"a":1})")).isEmpty());
    }

    // The database calls: the default schema or "chat", the answer as it is, and the bound.
    void theDatabaseCallsGoToTheirSchemaWithinTheBound() {
        ActionsFixture fx;
        QVERIFY(fx.start(false));
        // The same function name is set up in two schemas with different answers, so the answer
        // itself shows which schema was reached.
        fx.server->onRpc(QStringLiteral("probe_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"schema", "public"}, {"ok", false}});
        });
        fx.server->onRpc(
            QStringLiteral("probe_v1"), [](const standin::Request &) { return standin::Response::json(Json::array({1, 2})); },
            QStringLiteral("chat"));
        // The ok rule of invoke does not apply to database calls: ok false comes back as a normal
        // answer, and so does the bare list below.
        QVERIFY((await(fx.transport->invokeRpc(QStringLiteral("probe_v1"), Json::object())).value.toJson()) == (Json::parse(R"({"schema":"public","ok":false})")));
        QVERIFY((await(fx.transport->invokeSchemaRpc(QStringLiteral("probe_v1"), Json::object())).value.toJson()) == (Json::parse("[1,2]")));
        const QList<standin::Request> asked = fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/probe_v1"));
        QCOMPARE(asked.size(), 2);
        // The default schema may go without the header or be named in it; both forms are accepted.
        QVERIFY(asked[0].header("content-profile").isEmpty() || asked[0].header("content-profile") == "public");
        QCOMPARE(asked[1].header("content-profile"), QByteArray("chat"));

        // From here the server holds its answers back, so nothing but the time bound can end the
        // two calls.
        fx.server->onRpc(QStringLiteral("probe_v1"), [](const standin::Request &) { return standin::Response::held(); },
                         QStringLiteral("chat"));
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                              [](const standin::Request &) { return standin::Response::held(); });
        Task<supabase::Answer> rpc = fx.transport->invokeSchemaRpc(QStringLiteral("probe_v1"), Json::object());
        Task<supabase::Answer> action = fx.transport->invoke(QStringLiteral("labels_list"), transporttest::workspace());
        // Both requests must have arrived before the clock moves, so that both calls are waiting
        // when the bound passes. The database count is 3 because two probe_v1 requests are already
        // on record.
        QVERIFY(spinUntil([&fx]() {
            return fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/probe_v1")).size() == 3 &&
                   fx.server->requestsTo(QString::fromLatin1(kFunctionPath)).size() == 1;
        }));
        // One step of exactly the default bound has to end both calls, which ties the database
        // road and the action road to the same limit.
        fx.clock.advance(KavelinWorkspaceActionTransport::kDefaultTimeoutMicros);
        QCOMPARE(transporttest::outcome(std::move(rpc)), QStringLiteral("timeout"));
        QCOMPARE(transporttest::outcome(std::move(action)), QStringLiteral("timeout"));
    }
};

// The class with Q_OBJECT is declared in a source file, so the code that moc generates for it has
// to be included below, after the class.
KAVELIN_TEST(TransportTest)
#include "transport_test.moc"
