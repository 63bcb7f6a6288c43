#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"

#include <QTest>

using standin::Request;
using standin::Response;
using standin::StandinServer;

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The PostgREST surface: RPC routing by schema, errors in PostgREST's shape, the filter grammar
// of the in-memory tables, counts, single rows, writes and idempotent RPCs.
class RestTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        _server->setTable(QStringLiteral("contacts"),
                          Json::array({Json{{"id", 1}, {"name", "Dupont, Jean"}, {"status", "open"}, {"score", 5}, {"note", nullptr}},
                                       Json{{"id", 2}, {"name", "a\"b"}, {"status", "open"}, {"score", 12}, {"note", "vip"}},
                                       Json{{"id", 3}, {"name", "Clarisse"}, {"status", "done"}, {"score", 7}, {"note", nullptr}},
                                       Json{{"id", 4}, {"name", "CLAUDE (Paris)"}, {"status", "pending"}, {"score", 9}, {"note", "x"}}}),
                          QStringLiteral("chat"));
    }
    void cleanup() {
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    void unknownRpcAnswersPgrst202() {
        const Reply reply = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/missing_v1"), Json{{"p_id", 1}},
                                              {{"Content-Profile", "chat"}});
        QCOMPARE(reply.status, 404);
        const Json body = reply.json();
        QCOMPARE(json::string(body["code"]), QStringLiteral("PGRST202"));
        QCOMPARE(json::string(body["message"]), QStringLiteral("Could not find the function chat.missing_v1(p_id) in the schema cache"));
        QVERIFY(body.contains("details") && body.contains("hint"));
        QVERIFY(body["hint"].is_null());
    }

    void rpcIsRoutedBySchema() {
        _server->onRpc(QStringLiteral("settings_v1"), [](const Request &) { return Response::json(Json::array({Json{{"from", "public"}}})); });
        _server->onRpc(QStringLiteral("settings_v1"), [](const Request &request) {
            return Response::json(Json::array({Json{{"from", "webvisitor"}, {"params", request.json().value_or(Json())}}}));
        }, QStringLiteral("webvisitor"));
        const Reply plain = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/settings_v1"), Json::object());
        QCOMPARE_JSON(plain.json()[0]["from"], Json("public"));
        const Reply visitor = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/settings_v1"), Json{{"p", 1}},
                                                {{"Content-Profile", "webvisitor"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(visitor.status, 200);
        QCOMPARE_JSON(visitor.json(), (Json{{"from", "webvisitor"}, {"params", Json{{"p", 1}}}}));
        // Reads take the schema from Accept-Profile.
        const Reply read = _client->send("GET", QStringLiteral("/rest/v1/rpc/settings_v1?p=2"), {}, {{"Accept-Profile", "webvisitor"}});
        QCOMPARE_JSON(read.json()[0]["from"], Json("webvisitor"));
        const Reply elsewhere = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/settings_v1"), Json::object(),
                                                  {{"Content-Profile", "chat"}});
        QCOMPARE(elsewhere.status, 404);
    }

    void filters_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("eq text") << QStringLiteral("status=eq.open") << QList<int>{1, 2};
        QTest::newRow("neq") << QStringLiteral("status=neq.open") << QList<int>{3, 4};
        QTest::newRow("gt number") << QStringLiteral("score=gt.7") << QList<int>{2, 4};
        QTest::newRow("lte number") << QStringLiteral("score=lte.7") << QList<int>{1, 3};
        QTest::newRow("in with quoted comma") << QStringLiteral("name=in.(%22Dupont,%20Jean%22,Clarisse)") << QList<int>{1, 3};
        QTest::newRow("in with escaped quote") << QStringLiteral("name=in.(%22a%5C%22b%22)") << QList<int>{2};
        QTest::newRow("is null") << QStringLiteral("note=is.null") << QList<int>{1, 3};
        QTest::newRow("not is null") << QStringLiteral("note=not.is.null") << QList<int>{2, 4};
        QTest::newRow("ilike with stars") << QStringLiteral("name=ilike.*cla*") << QList<int>{3, 4};
        QTest::newRow("ilike literal paren") << QStringLiteral("name=ilike.*(paris)") << QList<int>{4};
        QTest::newRow("or with quoted values")
            << QStringLiteral("or=(name.eq.%22Dupont,%20Jean%22,name.eq.%22CLAUDE%20(Paris)%22)") << QList<int>{1, 4};
        QTest::newRow("or nesting and") << QStringLiteral("or=(status.eq.done,and(status.eq.open,score.gt.10))") << QList<int>{2, 3};
        QTest::newRow("or and a column filter") << QStringLiteral("or=(score.lt.6,score.gt.8)&status=eq.open") << QList<int>{1, 2};
        QTest::newRow("not.or") << QStringLiteral("not.or=(status.eq.open,status.eq.done)") << QList<int>{4};
        QTest::newRow("plus is a space") << QStringLiteral("name=eq.Dupont,+Jean") << QList<int>{1};
    }
    void filters() {
        QFETCH(QString, query);
        QFETCH(QList<int>, ids);
        const Reply reply = _client->send("GET", QStringLiteral("/rest/v1/contacts?select=id&order=id&") + query, {},
                                          {{"Accept-Profile", "chat"}});
        QCOMPARE(reply.status, 200);
        QList<int> got;
        for (const Json &row : reply.json()) got.append(row["id"].get<int>());
        QCOMPARE(got, ids);
    }

    void escapedOrListWithOrderRangeAndCount() {
        const Reply reply = _client->send(
            "GET",
            QStringLiteral("/rest/v1/contacts?select=id,label:name&or=(name.in.(%22Dupont,%20Jean%22,%22a%5C%22b%22),status.eq.done)"
                           "&order=score.desc&limit=2&offset=1"),
            {}, {{"Accept-Profile", "chat"}, {"Prefer", "count=exact"}});
        QCOMPARE(reply.status, 206);
        QCOMPARE(reply.headers.value("content-range"), QByteArray("1-2/3"));
        QCOMPARE_JSON(reply.json(), (Json::array({Json{{"id", 3}, {"label", "Clarisse"}}, Json{{"id", 1}, {"label", "Dupont, Jean"}}})));
        const Reply ranged = _client->send("GET", QStringLiteral("/rest/v1/contacts?select=id&order=id"), {},
                                           {{"Accept-Profile", "chat"}, {"Range", "0-1"}});
        QCOMPARE(ranged.headers.value("content-range"), QByteArray("0-1/*"));
        QCOMPARE(ranged.json().size(), size_t(2));
    }

    void singleObjectNeedsExactlyOneRow_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("status");
        QTest::newRow("one") << QStringLiteral("id=eq.3") << 200;
        QTest::newRow("none") << QStringLiteral("id=eq.99") << 406;
        QTest::newRow("many") << QStringLiteral("status=eq.open") << 406;
    }
    void singleObjectNeedsExactlyOneRow() {
        QFETCH(QString, filter);
        QFETCH(int, status);
        const Reply reply = _client->send("GET", QStringLiteral("/rest/v1/contacts?") + filter, {},
                                          {{"Accept-Profile", "chat"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(reply.status, status);
        if (status == 200) QCOMPARE_JSON(reply.json()["name"], Json("Clarisse"));
        else QCOMPARE_JSON(reply.json()["code"], Json("PGRST116"));
    }

    void badRequestsAnswerInPostgrestShape_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown table") << QStringLiteral("/rest/v1/nothing") << 404 << QStringLiteral("PGRST205");
        QTest::newRow("unknown column") << QStringLiteral("/rest/v1/contacts?colour=eq.red") << 400 << QStringLiteral("42703");
        QTest::newRow("unknown operator") << QStringLiteral("/rest/v1/contacts?name=near.x") << 400 << QStringLiteral("PGRST100");
        QTest::newRow("broken or") << QStringLiteral("/rest/v1/contacts?or=name.eq.x") << 400 << QStringLiteral("PGRST100");
    }
    void badRequestsAnswerInPostgrestShape() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Reply reply = _client->send("GET", path, {}, {{"Accept-Profile", "chat"}});
        QCOMPARE(reply.status, status);
        QCOMPARE(json::string(reply.json()["code"]), code);
    }

    void insertUpdateUpsertAndDelete() {
        const Headers chat{{"Content-Profile", "chat"}, {"Prefer", "return=representation"}};
        Reply inserted = _client->sendJson("POST", QStringLiteral("/rest/v1/contacts?select=id,name"),
                                           Json{{"id", 5}, {"name", "Nouveau"}, {"status", "open"}, {"score", 1}}, chat);
        QCOMPARE(inserted.status, 201);
        QCOMPARE_JSON(inserted.json(), (Json::array({Json{{"id", 5}, {"name", "Nouveau"}}})));
        const Reply duplicate = _client->sendJson("POST", QStringLiteral("/rest/v1/contacts"), Json{{"id", 5}, {"name", "Autre"}}, chat);
        QCOMPARE(duplicate.status, 409);
        QCOMPARE_JSON(duplicate.json()["code"], Json("23505"));
        const Reply upserted = _client->sendJson(
            "POST", QStringLiteral("/rest/v1/contacts"), Json::array({Json{{"id", 5}, {"score", 50}}}),
            {{"Content-Profile", "chat"}, {"Prefer", "return=representation,resolution=merge-duplicates"}});
        QCOMPARE(upserted.status, 201);
        QCOMPARE_JSON(upserted.json()[0]["name"], Json("Nouveau"));
        QCOMPARE_JSON(upserted.json()[0]["score"], Json(50));
        const Reply updated = _client->sendJson("PATCH", QStringLiteral("/rest/v1/contacts?status=eq.open"), Json{{"status", "done"}},
                                                {{"Content-Profile", "chat"}});
        QCOMPARE(updated.status, 204);
        const Reply removed = _client->send("DELETE", QStringLiteral("/rest/v1/contacts?id=in.(1,2)"), {}, chat);
        QCOMPARE(removed.status, 200);
        QCOMPARE(removed.json().size(), size_t(2));
        QList<QString> statuses;
        for (const Json &row : _server->tableRows(QStringLiteral("contacts"), QStringLiteral("chat")))
            statuses.append(json::string(row["status"]));
        QCOMPARE(statuses, (QList<QString>{QStringLiteral("done"), QStringLiteral("pending"), QStringLiteral("done")}));
    }

    void idempotentRpcAnswersTheFirstResultAgain() {
        int calls = 0;
        _server->onRpc(QStringLiteral("send_v1"), [&](const Request &) {
            ++calls;
            return Response::json(Json{{"message_id", calls}});
        }, QStringLiteral("chat"));
        const Headers chat{{"Content-Profile", "chat"}};
        const Json first = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/send_v1"), Json{{"p_client_message_id", "m-1"}}, chat).json();
        const Json again = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/send_v1"), Json{{"p_client_message_id", "m-1"}}, chat).json();
        const Json other = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/send_v1"), Json{{"p_idempotency_key", "k-2"}}, chat).json();
        QCOMPARE_JSON(first, (Json{{"message_id", 1}}));
        QCOMPARE_JSON(again, first);
        QCOMPARE_JSON(other, (Json{{"message_id", 2}}));
        QCOMPARE(calls, 2);
    }

    void expiredOrForeignTokenIsRefused() {
        _server->setAccessTokenLifetime(60);
        _server->addUser(QStringLiteral("a@kavelin.test"), QStringLiteral("pw-123456"));
        const Reply session = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                                Json{{"email", "a@kavelin.test"}, {"password", "pw-123456"}});
        const QByteArray bearer = "Bearer " + QByteArray::fromStdString(session.json()["access_token"].get<std::string>());
        const Headers chat{{"Accept-Profile", "chat"}, {"Authorization", bearer}};
        QCOMPARE(_client->send("GET", QStringLiteral("/rest/v1/contacts"), {}, chat).status, 200);
        _clock->advance(seconds(61));
        const Reply expired = _client->send("GET", QStringLiteral("/rest/v1/contacts"), {}, chat);
        QCOMPARE(expired.status, 401);
        QCOMPARE_JSON(expired.json()["code"], Json("PGRST303"));
        const Reply forged = _client->send("GET", QStringLiteral("/rest/v1/contacts"), {},
                                           {{"Accept-Profile", "chat"}, {"Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.e30.x"}});
        QCOMPARE(forged.status, 401);
    }

private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
};

KAVELIN_TEST(RestTest)
#include "rest_test.moc"
