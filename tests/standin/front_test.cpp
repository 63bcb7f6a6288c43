#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"

#include <QNetworkReply>
#include <QTest>
#include <QWebSocket>

using standin::Request;
using standin::Response;
using standin::StandinServer;

// The HTTP front: the gateway's key check, framing, scripted transport effects and the
// WebSocket upgrade on the same port.
class FrontTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        _clock = std::make_unique<FakeClock>();
        _server = std::make_unique<StandinServer>(*_clock);
        QVERIFY(_server->listen(0));
        _server->onRpc(QStringLiteral("ping"), [](const Request &) { return Response::json(Json{{"pong", true}}); });
    }
    void cleanup() {
        _server.reset();
        _clock.reset();
    }

    void apiKeyIsRequired_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QString() << 401 << QStringLiteral("No API key found in request");
        QTest::newRow("wrong") << QStringLiteral("sb_publishable_other") << 401 << QStringLiteral("Invalid API key");
        QTest::newRow("publishable") << QStringLiteral("sb_publishable_local_standin") << 200 << QString();
    }
    void apiKeyIsRequired() {
        QFETCH(QString, key);
        QFETCH(int, status);
        QFETCH(QString, message);
        LoopbackClient client(_server->url(), key);
        const Reply reply = client.sendJson("POST", QStringLiteral("/rest/v1/rpc/ping"), Json::object());
        QCOMPARE(reply.status, status);
        if (!message.isEmpty()) QCOMPARE(json::string(reply.json()["message"]), message);
        // Refused or not, the request is logged with what the client sent.
        QCOMPARE(_server->requests().size(), 1);
        QCOMPARE(QString::fromUtf8(_server->requests().first().header("apikey")), key);
    }

    void requestLogKeepsLowerCaseHeadersAndBody() {
        LoopbackClient client(_server->url(), _server->publishableKey());
        client.sendJson("POST", QStringLiteral("/rest/v1/rpc/ping?x=1"), Json{{"a", 1}},
                        {{"Authorization", "Bearer sb_publishable_local_standin"}, {"X-Client-Info", "kavelin"}});
        const Request logged = _server->requestsTo(QStringLiteral("/rest/v1/rpc/")).value(0);
        QCOMPARE(logged.method, QByteArray("POST"));
        QCOMPARE(logged.path, QStringLiteral("/rest/v1/rpc/ping"));
        QCOMPARE(logged.queryValue(QStringLiteral("x")), QStringLiteral("1"));
        QCOMPARE(logged.header("x-client-info"), QByteArray("kavelin"));
        QCOMPARE(logged.bearerToken(), QStringLiteral("sb_publishable_local_standin"));
        QCOMPARE_JSON(logged.json().value_or(Json()), (Json{{"a", 1}}));
        QVERIFY(_server->requestsTo(QStringLiteral("/auth/")).isEmpty());
    }

    void delayedAnswerWaitsForTheServerClock() {
        _server->onFunction(QStringLiteral("slow"), [](const Request &) {
            return Response::json(Json{{"ok", true}}).withDelay(seconds(5));
        });
        LoopbackClient client(_server->url(), _server->publishableKey());
        QNetworkReply *reply = client.start("GET", QStringLiteral("/functions/v1/slow"));
        QVERIFY(spinUntil([&]() { return _server->requests().size() == 1; }));
        QCoreApplication::processEvents();
        QVERIFY(!reply->isFinished());
        _clock->advance(seconds(4));
        QCoreApplication::processEvents();
        QVERIFY(!reply->isFinished());
        _clock->advance(seconds(1));
        const Reply done = LoopbackClient::finish(reply);
        QCOMPARE(done.status, 200);
        QCOMPARE_JSON(done.json(), (Json{{"ok", true}}));
    }

    void heldAnswerNeverComes() {
        _server->onRpc(QStringLiteral("hang"), [](const Request &) { return Response::held(); });
        LoopbackClient client(_server->url(), _server->publishableKey());
        QNetworkReply *reply = client.start("POST", QStringLiteral("/rest/v1/rpc/hang"), "{}",
                                            {{"Content-Type", "application/json"}});
        QVERIFY(spinUntil([&]() { return _server->requests().size() == 1; }));
        _clock->advance(seconds(3600));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QVERIFY(!reply->isFinished());
        reply->abort(); // the client gives up; the server stays well
        QCOMPARE(LoopbackClient::finish(reply).error, int(QNetworkReply::OperationCanceledError));
        QCOMPARE(client.sendJson("POST", QStringLiteral("/rest/v1/rpc/ping"), Json::object()).status, 200);
    }

    void droppedConnectionGivesNoAnswer() {
        _server->onRpc(QStringLiteral("drop"), [](const Request &) { return Response::dropped(); });
        LoopbackClient client(_server->url(), _server->publishableKey());
        const Reply reply = client.sendJson("POST", QStringLiteral("/rest/v1/rpc/drop"), Json::object());
        QCOMPARE(reply.status, 0);
        QVERIFY(reply.error == QNetworkReply::RemoteHostClosedError || reply.error == QNetworkReply::ConnectionRefusedError);
    }

    void framing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("loggedBody");
        const QByteArray key = "apikey: sb_publishable_local_standin\r\n";
        QTest::newRow("chunked body") << QByteArray("POST /rest/v1/rpc/ping HTTP/1.1\r\nHost: x\r\n" + key +
                                                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                                    "4\r\n{\"a\"\r\n3;ext=1\r\n:1}\r\n0\r\n\r\n")
                                      << QByteArray("HTTP/1.1 200 OK") << QByteArray("{\"a\":1}");
        QTest::newRow("content length") << QByteArray("POST /rest/v1/rpc/ping HTTP/1.1\r\n" + key +
                                                      "Content-Length: 7\r\nConnection: close\r\n\r\n{\"b\":2}")
                                        << QByteArray("HTTP/1.1 200 OK") << QByteArray("{\"b\":2}");
        QTest::newRow("header too large")
            << QByteArray("GET /rest/v1/x HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') + "\r\n\r\n")
            << QByteArray("HTTP/1.1 431") << QByteArray();
        QTest::newRow("body too large") << QByteArray("POST /rest/v1/rpc/ping HTTP/1.1\r\n" + key +
                                                      "Content-Length: 999999999999\r\n\r\n")
                                        << QByteArray("HTTP/1.1 413") << QByteArray();
        QTest::newRow("both lengths") << QByteArray("POST /rest/v1/rpc/ping HTTP/1.1\r\nContent-Length: 3\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n")
                                      << QByteArray("HTTP/1.1 400") << QByteArray();
        QTest::newRow("garbage") << QByteArray("HELLO\r\n\r\n") << QByteArray("HTTP/1.1 400") << QByteArray();
    }
    void framing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, loggedBody);
        LoopbackClient client(_server->url());
        const QByteArray answer = client.raw(bytes);
        QVERIFY2(answer.startsWith(statusLine), answer.left(80).constData());
        if (!loggedBody.isEmpty()) QCOMPARE(_server->requests().value(0).body, loggedBody);
    }

    void keepAliveServesRequestsInOrder() {
        LoopbackClient client(_server->url());
        const QByteArray one = "POST /rest/v1/rpc/ping HTTP/1.1\r\napikey: sb_publishable_local_standin\r\n"
                               "Content-Length: 2\r\n\r\n{}";
        const QByteArray last = "GET /rest/v1/rpc/ping HTTP/1.1\r\napikey: sb_publishable_local_standin\r\n"
                                "Connection: close\r\n\r\n";
        const QByteArray answer = client.raw(one + one + last);
        QCOMPARE(answer.count("HTTP/1.1 200 OK"), 3);
        QCOMPARE(_server->requests().size(), 3);
    }

    void webSocketUpgradeReachesItsRoute() {
        Request seen;
        QList<QString> received;
        _server->onWebSocket(QStringLiteral("/realtime/v1/websocket"), [&](QWebSocket *socket, const Request &upgrade) {
            seen = upgrade;
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket, &received](const QString &text) {
                received.append(text);
                socket->sendTextMessage(QStringLiteral("echo:") + text);
            });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        });
        QWebSocket client;
        QString answer;
        QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString &text) { answer = text; });
        client.open(QUrl(_server->url().replace(QStringLiteral("http:"), QStringLiteral("ws:")) +
                         QStringLiteral("/realtime/v1/websocket?apikey=sb_publishable_local_standin&vsn=1.0.0")));
        QVERIFY(spinUntil([&]() { return client.state() == QAbstractSocket::ConnectedState; }));
        client.sendTextMessage(QStringLiteral("hello"));
        QVERIFY(spinUntil([&]() { return !answer.isEmpty(); }));
        QCOMPARE(answer, QStringLiteral("echo:hello"));
        QCOMPARE(seen.path, QStringLiteral("/realtime/v1/websocket"));
        QCOMPARE(seen.queryValue(QStringLiteral("vsn")), QStringLiteral("1.0.0"));
        // Plain HTTP keeps working on the same port.
        LoopbackClient http(_server->url(), _server->publishableKey());
        QCOMPARE(http.sendJson("POST", QStringLiteral("/rest/v1/rpc/ping"), Json::object()).status, 200);
        client.close();
    }

    void webSocketUpgradeNeedsTheKeyAndARoute_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("no key") << QStringLiteral("/realtime/v1/websocket");
        QTest::newRow("no route") << QStringLiteral("/realtime/v1/other?apikey=sb_publishable_local_standin");
    }
    void webSocketUpgradeNeedsTheKeyAndARoute() {
        QFETCH(QString, path);
        bool reached = false;
        _server->onWebSocket(QStringLiteral("/realtime/v1/websocket"), [&](QWebSocket *socket, const Request &) {
            reached = true;
            socket->deleteLater();
        });
        QWebSocket client;
        bool failed = false;
        QObject::connect(&client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&]() { failed = true; });
        QObject::connect(&client, &QWebSocket::disconnected, [&]() { failed = true; });
        client.open(QUrl(_server->url().replace(QStringLiteral("http:"), QStringLiteral("ws:")) + path));
        QVERIFY(spinUntil([&]() { return failed; }));
        QVERIFY(!reached);
    }

private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
};

KAVELIN_TEST(FrontTest)
#include "front_test.moc"
