#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_async.h"
#include "app_services/safe_supabase.h"
#include "supabase/errors.h"
#include "supabase/http_connection_pool.h"
#include "supabase/http_transport.h"
#include "supabase/network_thread_http_transport.h"
#include "supabase/service_context.h"
#include "supabase/storage_client.h"

#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QThread>
#include <algorithm>

using namespace kavelin::services;

using namespace supabase;
using hostile::Connection;
using hostile::Request;

namespace {

constexpr qint64 kCap = 1024 * 1024; // the answers' cap in these cases

using Kind = TransportException::Kind;

// How the server answers GET /rest/v1/rows in each case.
void answerRows(const QString &how, Connection &c) {
    if (how == "short of its Content-Length") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "100"}});
        c.write(R"([{"id":1}])");
        c.close();
    } else if (how == "chunks cut before the last") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}});
        c.write("a\r\n[{\"id\":1},\r\n");
        c.close();
    } else if (how == "gzip cut short") {
        const QByteArray packed = hostile::gzipOfZeros(256 * 1024);
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"},
                                {"Content-Length", QByteArray::number(packed.size())}});
        c.write(packed.left(packed.size() / 2));
        c.close();
    } else if (how == "reset after the headers") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "100"}});
        c.write("[");
        c.abort();
    } else if (how == "announces more than the cap") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(200 * kCap)}});
        // and never sends it: the client must not wait for it
    } else if (how == "one string past the cap") {
        c.respond(200, "[\"" + QByteArray(2 * kCap, 'a') + "\"]");
    } else if (how == "an endless chunked body") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}});
        c.write("1\r\n[\r\n");
        const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, ' ') + "\r\n";
        c.stream([chunk]() { return chunk; });
    } else if (how == "gzip although not asked for") {
        const QByteArray packed = hostile::gzipOfZeros(1024);
        c.respond(200, packed, "application/json", "OK", {{"Content-Encoding", "gzip"}});
    } else if (how == "a gzip bomb") {
        const QByteArray packed = hostile::gzipOfZeros(64 * 1024 * 1024);
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"},
                                {"Content-Length", QByteArray::number(packed.size())}});
        c.write(packed);
        c.close();
    } else if (how == "100 000 levels deep") {
        c.respond(200, hostile::nested(100000));
    } else if (how == "20 000 objects deep") {
        QByteArray body;
        for (int i = 0; i < 20000; ++i) body += "{\"a\":";
        body += "1" + QByteArray(20000, '}');
        c.respond(200, body);
    } else if (how == "announces 10^20, sends ten bytes") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "100000000000000000000"}});
        c.write(R"([{"id":1}])");
        c.close();
    } else if (how == "a length that is no number") {
        c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "10 bytes"}});
        c.write(R"([{"id":1}])");
        c.close();
    } else if (how == "a portal page") {
        c.respond(200, "<html><body>Please sign in to the hotel Wi-Fi</body></html>", "text/html");
    }
}

// A certificate no authority of the system signed, for 127.0.0.1 (EC P-256, a century long).
constexpr const char *kSelfSignedCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkDCCATagAwIBAgIUFoIbCFOuLLe5uJ87qaNF5mJqpWkwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxOTEzMzg1NFoYDzIxMjYxMTI1\n"
    "MTMzODU0WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAASrTs3dho6glY93/wbydgaBWJrXBYcBqIPJQfune52CasulT0pr13NN\n"
    "H5kwolCuWPBeIDYPL9pjnrZyPme7nkpfo2QwYjAdBgNVHQ4EFgQUkfZq9jRreXoZ\n"
    "OHemf3/K933KtogwHwYDVR0jBBgwFoAUkfZq9jRreXoZOHemf3/K933KtogwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC\n"
    "IBhSnoopwG0jU4XHekt1wwsQUrt0+g95+sSZ6zqhOIhYAiEAtUWxNp/NnSiBlnRm\n"
    "I+aDw2Aff6pyRz47iVeP0oIVFcw=\n"
    "-----END CERTIFICATE-----\n";
constexpr const char *kSelfSignedKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgHiSs9nwECisBaeUN\n"
    "bTLhxbu7XOKpgTzvvtqEjvem5nahRANCAASrTs3dho6glY93/wbydgaBWJrXBYcB\n"
    "qIPJQfune52CasulT0pr13NNH5kwolCuWPBeIDYPL9pjnrZyPme7nkpf\n"
    "-----END PRIVATE KEY-----\n";

} // namespace

class HostileTransportTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Every broken answer to a read ends as one typed transport error, with memory bounded
    // by the cap, never as rows or as an error of the REST layer.
    void brokenAnswersAreTransportErrors_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("orKind"); // a second kind the platform may report instead, or -1
        QTest::newRow("short of its Content-Length") << "short of its Content-Length" << int(Kind::incomplete) << -1;
        // Qt can take the close right after the data as the end of a chunked body; the cut body then
        // fails to read, still a transport error and never rows.
        QTest::newRow("chunks cut before the last") << "chunks cut before the last" << int(Kind::incomplete)
                                                     << int(Kind::invalidAnswer);
        QTest::newRow("gzip cut short") << "gzip cut short" << int(Kind::incomplete) << -1;
        QTest::newRow("gzip although not asked for") << "gzip although not asked for" << int(Kind::invalidAnswer) << -1;
        // The reset may overtake the headers in the kernel: then there was no answer at all.
        QTest::newRow("reset after the headers") << "reset after the headers" << int(Kind::incomplete)
                                                  << int(Kind::noAnswer);
        QTest::newRow("announces more than the cap") << "announces more than the cap" << int(Kind::tooLarge) << -1;
        QTest::newRow("one string past the cap") << "one string past the cap" << int(Kind::tooLarge) << -1;
        QTest::newRow("an endless chunked body") << "an endless chunked body" << int(Kind::tooLarge) << -1;
        // The client asks for bodies as they are; a bomb sent anyway is never expanded.
        QTest::newRow("a gzip bomb") << "a gzip bomb" << int(Kind::invalidAnswer) << -1;
        QTest::newRow("100 000 levels deep") << "100 000 levels deep" << int(Kind::invalidAnswer) << -1;
        QTest::newRow("20 000 objects deep") << "20 000 objects deep" << int(Kind::invalidAnswer) << -1;
        QTest::newRow("a portal page") << "a portal page" << int(Kind::invalidAnswer) << -1;
        // Past any cap; and were the bytes all there, still fewer than announced.
        QTest::newRow("announces 10^20, sends ten bytes") << "announces 10^20, sends ten bytes" << int(Kind::tooLarge) << -1;
        // Qt may refuse the head itself: then no answer came that could be read.
        QTest::newRow("a length that is no number") << "a length that is no number" << int(Kind::invalidAnswer)
                                                     << int(Kind::noAnswer);
    }
    void brokenAnswersAreTransportErrors() {
        QFETCH(QString, how);
        QFETCH(int, kind);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/rest/v1/rows", [how](Connection &c, const Request &) { answerRows(how, c); });
        auto client = fx.client(kCap);
        const auto error = thrownAs<TransportException>(client->from(QStringLiteral("rows")).select().executeAnswer());
        QVERIFY2(error, "no transport error");
        QCOMPARE(fx.server.requests().value(0).header("accept-encoding"), QByteArray("identity"));
        QFETCH(int, orKind);
        QVERIFY2(int(error->kind) == kind || int(error->kind) == orKind, transportKindName(error->kind));
        // The reply was aborted where it had to be: the server sees its connection closed.
        QVERIFY(spinUntil([&]() { return fx.server.openConnections() == 0; }));
    }

    // What the server pushes past the cap waits in its own socket: the client reads no further
    // than the cap and one read buffer before it aborts, chunked or not. The server pushes from
    // a thread of its own, as fast as the kernel takes the bytes, and counts them; the loopback's
    // buffers (a few MB each way) are the slack.
    void theCapHoldsWhileTheBodyArrives_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << true;
        QTest::newRow("until the connection closes") << false;
    }
    void theCapHoldsWhileTheBodyArrives() {
        QFETCH(bool, chunked);
        constexpr qint64 kBlock = 64 * 1024;
        constexpr qint64 kGiveUp = qint64(4) * 1024 * 1024 * 1024; // the server's own end, should the client never stop
        hostile::FloodServer server([chunked](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n") +
                       (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "Connection: close\r\n\r\n");
            const QByteArray block = chunked ? QByteArray::number(kBlock, 16) + "\r\n" + QByteArray(kBlock, 'x') + "\r\n"
                                             : QByteArray(kBlock, 'x');
            for (qint64 sent = 0; sent < kGiveUp && peer.write(block); sent += block.size()) {
            }
        });
        QVERIFY(server.listening());
        FakeClock clock;
        HttpTransport transport(clock, seconds(30), kCap);
        HttpRequest request;
        request.url = QUrl(server.url() + QStringLiteral("/endless"));
        const auto error = thrownAs<TransportException>(transport.send(request));
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::tooLarge);
        server.finish();
        constexpr qint64 kSlack = 24 * 1024 * 1024;
        QVERIFY2(server.pushed() <= kCap + kSlack, qPrintable(QStringLiteral("%1 MB pushed").arg(server.pushed() / (1024 * 1024))));
    }

    // Qt resends a request on its own when a kept-alive connection closes before any answer.
    // Only GET and HEAD may go out twice: the server here takes the request and closes, and
    // sees it exactly once.
    void aRequestIsNeverSentTwiceOnItsOwn_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"text":"bonjour"})");
        QTest::newRow("POST without a body") << QByteArray("POST") << QByteArray();
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray(R"({"read":true})");
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("bytes");
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray();
    }
    void aRequestIsNeverSentTwiceOnItsOwn() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/warm", [](Connection &c, const Request &) { c.respondAndKeep(200, "[]"); });
        fx.server.on("/send", [](Connection &c, const Request &) { c.close(); }); // taken, never answered
        HttpTransport transport(fx.clock, seconds(30));
        HttpRequest warm;
        warm.url = QUrl(fx.server.url() + QStringLiteral("/warm"));
        QCOMPARE(await(transport.send(warm)).status, 200);
        HttpRequest send;
        send.method = method;
        send.url = QUrl(fx.server.url() + QStringLiteral("/send"));
        send.body = body;
        const auto error = thrownAs<TransportException>(transport.send(send));
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::noAnswer);
        QCOMPARE(fx.server.requestsTo("/send"), 1);
        // It went on the kept connection, the case where Qt would send it again.
        QCOMPARE(fx.server.requestConnections(), (QList<int>{0, 0}));
        QCOMPARE(fx.server.requests().last().body, body);
    }

    // A GET whose kept connection closes before any of its answer goes once more, on a new
    // connection; a second close is the caller's to hear.
    void aGetIsSentAgainOnceWhenItsKeptConnectionCloses_data() {
        QTest::addColumn<int>("closes"); // how many times the server takes the GET and closes
        QTest::newRow("closed once") << 1;
        QTest::newRow("closed twice") << 2;
    }
    void aGetIsSentAgainOnceWhenItsKeptConnectionCloses() {
        QFETCH(int, closes);
        HostileFixture fx;
        QVERIFY(fx.start());
        int taken = 0;
        fx.server.on("/warm", [](Connection &c, const Request &) { c.respondAndKeep(200, "[]"); });
        fx.server.on("/read", [&taken, closes](Connection &c, const Request &) {
            if (++taken <= closes) c.close();
            else c.respond(200, "[1]");
        });
        HttpTransport transport(fx.clock, seconds(30));
        HttpRequest warm;
        warm.url = QUrl(fx.server.url() + QStringLiteral("/warm"));
        QCOMPARE(await(transport.send(warm)).status, 200);
        HttpRequest read;
        read.url = QUrl(fx.server.url() + QStringLiteral("/read"));
        if (closes == 1) {
            QCOMPARE(await(transport.send(read)).body, QByteArray("[1]"));
        } else {
            const auto error = thrownAs<TransportException>(transport.send(read));
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::noAnswer);
        }
        QCOMPARE(fx.server.requestsTo("/read"), 2);
        QCOMPARE(fx.server.requestConnections(), (QList<int>{0, 0, 1}));
    }

    // Calls to one origin share kept-alive connections, a few in use at once: the rest wait
    // for one to be free and go on it, never on a connection of their own.
    void callsShareAFewKeptConnections() {
        HostileFixture fx;
        QVERIFY(fx.start());
        QList<QPointer<Connection>> held;
        bool answer = false;
        fx.server.on("/held", [&held, &answer](Connection &c, const Request &) {
            if (answer) c.respondAndKeep(200, "[2]");
            else held.append(&c);
        });
        fx.server.on("/rows", [](Connection &c, const Request &) { c.respondAndKeep(200, "[]"); });
        HttpTransport transport(fx.clock, seconds(30));
        HttpRequest request;
        request.url = QUrl(fx.server.url() + QStringLiteral("/rows"));
        for (int i = 0; i < 3; ++i) QCOMPARE(await(transport.send(request)).status, 200);
        QCOMPARE(fx.server.requestConnections(), (QList<int>{0, 0, 0}));

        constexpr int kCalls = 20;
        request.url = QUrl(fx.server.url() + QStringLiteral("/held"));
        std::vector<Task<HttpResponse>> calls;
        for (int i = 0; i < kCalls; ++i) calls.push_back(transport.send(request));
        QVERIFY(spinUntil([&]() { return held.size() == HttpConnectionPool::kConnectionsPerOrigin; }));
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
        QCOMPARE(held.size(), HttpConnectionPool::kConnectionsPerOrigin);
        QCOMPARE(fx.server.connections(), HttpConnectionPool::kConnectionsPerOrigin);
        // Each held call answered in turn frees its connection for one that waits.
        answer = true;
        for (const auto &connection : held)
            if (connection) connection->respondAndKeep(200, "[2]");
        for (auto &call : calls) QCOMPARE(await(std::move(call)).body, QByteArray("[2]"));
        QCOMPARE(fx.server.requestsTo("/held"), kCalls);
        QCOMPARE(fx.server.connections(), HttpConnectionPool::kConnectionsPerOrigin);
    }

    // A transport made on a worker thread keeps its connections and its calls there: its calls
    // are in flight together on a few kept connections of its own, each resumes on that thread,
    // and the caller's thread is handed only the answers.
    void aTransportOnAWorkerThreadKeepsItsCallsThere() {
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/rows", [](Connection &c, const Request &request) {
            c.respondAndKeep(200, "[\"" + request.target.mid(request.target.indexOf('=') + 1) + "\"]");
        });
        constexpr int kCalls = 20;
        QThread worker;
        worker.start();
        QObject onWorker;
        onWorker.moveToThread(&worker);
        QObject onCaller;
        QList<QByteArray> answers;
        int elsewhere = 0; // answers resumed off the worker thread
        std::unique_ptr<FakeClock> clock;
        std::unique_ptr<HttpTransport> transport;
        std::vector<Task<void>> calls;
        const QString base = fx.server.url() + QStringLiteral("/rows?n=");
        QMetaObject::invokeMethod(&onWorker, [&]() {
            clock = std::make_unique<FakeClock>();
            transport = std::make_unique<HttpTransport>(*clock, seconds(30));
            for (int i = 0; i < kCalls; ++i)
                calls.push_back([](HttpTransport &through, QString url, QObject *caller, QList<QByteArray> *answers,
                                   int *elsewhere, QThread *thread) -> Task<void> {
                    HttpRequest request;
                    request.url = QUrl(url);
                    const HttpResponse response = co_await through.send(request);
                    const bool there = QThread::currentThread() == thread;
                    QMetaObject::invokeMethod(caller, [answers, elsewhere, body = response.body, there]() {
                        answers->append(body);
                        if (!there) ++*elsewhere;
                    });
                }(*transport, base + QString::number(i), &onCaller, &answers, &elsewhere, &worker));
        });
        QVERIFY(spinUntil([&]() { return answers.size() == kCalls; }));
        QCOMPARE(elsewhere, 0);
        std::sort(answers.begin(), answers.end());
        QList<QByteArray> expected;
        for (int i = 0; i < kCalls; ++i) expected.append("[\"" + QByteArray::number(i) + "\"]");
        std::sort(expected.begin(), expected.end());
        QCOMPARE(answers, expected);
        QCOMPARE(fx.server.requestsTo("/rows"), kCalls);
        QCOMPARE(fx.server.connections(), HttpConnectionPool::kConnectionsPerOrigin);
        // The transport and its connections end on their own thread.
        QMetaObject::invokeMethod(&onWorker, [&]() {
            calls.clear();
            transport.reset();
            clock.reset();
        }, Qt::BlockingQueuedConnection);
        worker.quit();
        QVERIFY(worker.wait(60000));
    }

    // A transport whose connections live on the network thread keeps the caller's clock and the
    // caller's stop: each ends the call with its own error and closes the request there, and the
    // caller resumes on its own thread whatever the end.
    void theNetworkThreadKeepsTheCallersTimeOutAndStop_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("answered") << "answered";
        QTest::newRow("timed out on the caller's clock") << "timed out";
        QTest::newRow("stopped by the caller") << "stopped";
    }
    void theNetworkThreadKeepsTheCallersTimeOutAndStop() {
        QFETCH(QString, end);
        HostileFixture fx;
        QVERIFY(fx.start());
        bool asked = false;
        fx.server.on("/held", [&asked, end](Connection &c, const Request &) {
            asked = true;
            if (end == QLatin1String("answered")) c.respondAndKeep(200, "[1]");
        });
        NetworkThreadHttpTransport transport(fx.clock, seconds(5));
        AbortSignal stop;
        QThread *resumedOn = nullptr;
        auto call = [](NetworkThreadHttpTransport &through, QString url, AbortSignal *stop,
                       QThread **on) -> Task<HttpResponse> {
            HttpRequest request;
            request.url = QUrl(url);
            request.abort = stop;
            try {
                auto sending = through.send(std::move(request));
                HttpResponse response = co_await std::move(sending);
                *on = QThread::currentThread();
                co_return response;
            } catch (...) {
                *on = QThread::currentThread();
                throw;
            }
        }(transport, fx.server.url() + QStringLiteral("/held"), &stop, &resumedOn);
        QVERIFY(spinUntil([&]() { return asked; }));
        if (end == QLatin1String("answered")) {
            QCOMPARE(await(std::move(call)).body, QByteArray("[1]"));
        } else if (end == QLatin1String("timed out")) {
            fx.clock.advance(seconds(5) - 1);
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            QVERIFY(!call.isReady());
            QCOMPARE(fx.server.openConnections(), 1);
            fx.clock.advance(1);
            QVERIFY_THROWS_EXCEPTION(TimeoutError, await(std::move(call)));
            QVERIFY(spinUntil([&]() { return fx.server.openConnections() == 0; }));
        } else {
            stop.abort();
            const auto error = thrownAs<TransportException>(std::move(call));
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::aborted);
            QVERIFY(spinUntil([&]() { return fx.server.openConnections() == 0; }));
        }
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    // TLS is checked against the system's authorities and the host's name: a server they do
    // not vouch for gets no request, and the call hears no answer.
    void aServerNoAuthorityVouchesForIsNoAnswer() {
        if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend here");
        QSslServer server;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray(kSelfSignedCertificate)));
        config.setPrivateKey(QSslKey(QByteArray(kSelfSignedKey), QSsl::Ec));
        server.setSslConfiguration(config);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int requests = 0;
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&]() {
            while (QTcpSocket *socket = server.nextPendingConnection())
                QObject::connect(socket, &QIODevice::readyRead, socket, [&requests, socket]() {
                    socket->readAll();
                    ++requests;
                });
        });
        FakeClock clock;
        HttpTransport transport(clock, seconds(30));
        HttpRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/rest/v1/rows").arg(server.serverPort()));
        const auto error = thrownAs<TransportException>(transport.send(request));
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::noAnswer);
        QCOMPARE(error->message, QStringLiteral("SslHandshakeFailedError"));
        QCOMPARE(requests, 0);
    }

    // The proxy the system (here the application) names carries the connection: the request
    // goes through its tunnel, to the host asked for.
    void theProxyNamedForTheHostCarriesTheCall() {
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("backend.invalid", [](Connection &c, const Request &) { c.respondAndKeep(200, QByteArray()); });
        fx.server.on("/rest/v1/rows", [](Connection &c, const Request &) { c.respond(200, "[7]"); });
        const QNetworkProxy before = QNetworkProxy::applicationProxy();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), fx.server.port()));
        HttpTransport transport(fx.clock, seconds(30));
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://backend.invalid/rest/v1/rows"));
        std::optional<HttpResponse> answer;
        try {
            answer = await(transport.send(request));
        } catch (...) {
        }
        QNetworkProxy::setApplicationProxy(before);
        QVERIFY(answer);
        QCOMPARE(answer->body, QByteArray("[7]"));
        QCOMPARE(fx.server.requests().value(0).method, QByteArray("CONNECT"));
        QCOMPARE(fx.server.requests().value(0).target, QByteArray("backend.invalid:80"));
        QCOMPARE(fx.server.requests().value(1).header("host"), QByteArray("backend.invalid"));
    }

    // A body that cannot be rewound still brings every answer back as it came: a challenge that
    // Qt could take as a cue to send again, a redirect (not followed) that Qt gets ready to
    // follow by rewinding, a large answer.
    void answersToASendArriveAsTheyCame_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("bodyBytes");
        QTest::newRow("401 with a challenge") << 401 << QByteArray("WWW-Authenticate") << 40;
        QTest::newRow("307 elsewhere") << 307 << QByteArray("Location") << 20;
        QTest::newRow("308 elsewhere") << 308 << QByteArray("Location") << 0;
        QTest::newRow("200, large") << 200 << QByteArray("X-Note") << 512 * 1024;
    }
    void answersToASendArriveAsTheyCame() {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(int, bodyBytes);
        HostileFixture fx;
        QVERIFY(fx.start());
        const QByteArray body(bodyBytes, 'a');
        fx.server.on("/send", [=](Connection &c, const Request &) {
            const QByteArray value = header == "Location" ? QByteArray("http://127.0.0.1:1/elsewhere") : QByteArray("Bearer realm=\"x\"");
            c.respond(status, body, "application/json", "Answer", {{header, value}});
        });
        HttpTransport transport(fx.clock, seconds(30));
        HttpRequest send;
        send.method = "POST";
        send.url = QUrl(fx.server.url() + QStringLiteral("/send"));
        send.body = QByteArray(100 * 1024, 'b');
        const HttpResponse answer = await(transport.send(send));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body.size(), body.size());
        QCOMPARE(fx.server.requestsTo("/send"), 1);
        QCOMPARE(fx.server.requests().first().body.size(), send.body.size());
    }

    // A header that would end early and begin another is refused before anything leaves.
    void headersWithAControlCharacterNeverLeave_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("CR LF in a value") << QByteArray("apikey") << QByteArray("pk-1\r\nX-Injected: yes");
        QTest::newRow("LF alone") << QByteArray("Authorization") << QByteArray("Bearer a\nX-Injected: yes");
        QTest::newRow("NUL") << QByteArray("apikey") << QByteArray("pk-1\0tail", 10);
        QTest::newRow("DEL") << QByteArray("apikey") << QByteArray("pk-1\x7f");
        QTest::newRow("CR LF in a name") << QByteArray("X-A\r\nX-Injected") << QByteArray("yes");
        QTest::newRow("a colon in a name") << QByteArray("X-Injected: yes\r\nX-A") << QByteArray("b");
    }
    void headersWithAControlCharacterNeverLeave() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        HostileFixture fx;
        QVERIFY(fx.start());
        HttpTransport transport(fx.clock, seconds(30));
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(fx.server.url() + QStringLiteral("/rest/v1/rpc/send"));
        request.body = "{}";
        request.headers.append({name, value});
        const auto error = thrownAs<TransportException>(transport.send(request));
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::invalidRequest);
        QCOMPARE(fx.server.connections(), 0);
        // A tab is a blank a header value may hold.
        request.headers = {{"X-Note", "a\tb"}};
        fx.server.on("/rest/v1/rpc/send", [](Connection &c, const Request &) { c.respond(200, "{}"); });
        QCOMPARE(await(transport.send(request)).status, 200);
        QCOMPARE(fx.server.requests().value(0).header("x-note"), QByteArray("a\tb"));
    }

    // An access token the auth service hands over with a CR LF in it is no session: it never
    // reaches a header.
    void aTokenWithACrLfIsNoSession() {
        HostileFixture fx;
        QVERIFY(fx.start());
        const QString access = hostile::jwtWithPayload(R"({"sub":"u-1","exp":1893456000})") + QStringLiteral("\r\nX-Injected: yes");
        fx.server.on("/auth/v1/token", [access](Connection &c, const Request &) {
            Json answer = json::parse(hostile::sessionAnswer(QStringLiteral("placeholder"))).value();
            answer["access_token"] = access;
            c.respond(200, json::dump(answer));
        });
        fx.server.on("/rest/v1/rpc/ping", [](Connection &c, const Request &) { c.respond(200, "[]"); });
        auto client = fx.client();
        const auto error = thrownAs<AuthException>(
            client->auth().signInWithPassword(QStringLiteral("ana@example.com"), QStringLiteral("pw-123456")));
        QVERIFY(error);
        QVERIFY(!client->auth().currentSession());
        await(client->rpcAnswer(QStringLiteral("ping")));
        for (const Request &request : fx.server.requests()) QVERIFY(!request.headers.contains("x-injected"));
    }

    // Object paths are built segment by segment; a "." or ".." segment, plain or encoded, would
    // let the server resolve the name out of its bucket, and is refused before anything leaves.
    void pathsThatLeaveTheirBucketAreRefused_data() {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("path");
        QTest::newRow("parent first") << "media" << "../avatars/secret.png";
        QTest::newRow("parent inside") << "media" << "a/../../b.png";
        QTest::newRow("current") << "media" << "a/./b.png";
        QTest::newRow("encoded parent") << "media" << "%2e%2E/b.png";
        QTest::newRow("the bucket itself") << ".." << "b.png";
        QTest::newRow("only a parent") << "media" << "..";
    }
    void pathsThatLeaveTheirBucketAreRefused() {
        QFETCH(QString, bucket);
        QFETCH(QString, path);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/storage/", [](Connection &c, const Request &) { c.respond(200, R"({"signedURL":"/object/sign/x?token=t"})"); });
        auto client = fx.client();
        const StorageBucket storage = client->storage().from(bucket);
        const auto refused = [](const std::optional<StorageException> &error) {
            return error && error->error == QLatin1String("invalid_path");
        };
        QVERIFY(refused(thrownAs<StorageException>(storage.download(path))));
        QVERIFY(refused(thrownAs<StorageException>(storage.upload(path, "bytes"))));
        QVERIFY(refused(thrownAs<StorageException>(storage.createSignedUrl(path, 60))));
        QVERIFY(refused(thrownAs<StorageException>(storage.createSignedUrls({QStringLiteral("fine.png"), path}, 60))));
        QVERIFY(refused(thrownAs<StorageException>(storage.remove({path}))));
        QVERIFY(storage.getPublicUrl(path).isEmpty());
        QCOMPARE(fx.server.connections(), 0);
        // A signed answer whose own path climbs out is no address either.
        QVERIFY(signedObjectUrl(ServiceContext{nullptr, fx.server.url(), QString(), {}}, QStringLiteral("media"), QString(),
                                QStringLiteral("/object/sign/media/../avatars/x.png?token=t"))
                    .isEmpty());
    }

    void downloadsAreCappedAndWhole() {
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/storage/v1/object/media/cut.ogg", [](Connection &c, const Request &) {
            c.writeHead(200, "OK", {{"Content-Type", "audio/ogg"}, {"Content-Length", "4096"}});
            c.write(QByteArray(1000, 'o'));
            c.close();
        });
        fx.server.on("/storage/v1/object/media/bomb.ogg", [](Connection &c, const Request &) {
            const QByteArray packed = hostile::gzipOfZeros(64 * 1024 * 1024);
            c.writeHead(200, "OK", {{"Content-Type", "audio/ogg"}, {"Content-Encoding", "gzip"},
                                    {"Content-Length", QByteArray::number(packed.size())}});
            c.write(packed);
            c.close();
        });
        fx.server.on("/storage/v1/object/media/big.ogg", [](Connection &c, const Request &) {
            c.respond(200, QByteArray(3 * 1024 * 1024, 'x'), "audio/ogg");
        });
        fx.server.on("/storage/v1/object/media/fine.ogg", [](Connection &c, const Request &) {
            c.respond(200, QByteArray(3 * 1024 * 1024, 'x'), "audio/ogg");
        });
        auto client = fx.client();
        const StorageBucket bucket = client->storage().from(QStringLiteral("media"));
        auto cut = thrownAs<TransportException>(bucket.download(QStringLiteral("cut.ogg")));
        QVERIFY(cut);
        QCOMPARE(cut->kind, Kind::incomplete);
        auto bomb = thrownAs<TransportException>(bucket.download(QStringLiteral("bomb.ogg"), 0, kCap));
        QVERIFY(bomb);
        QCOMPARE(bomb->kind, Kind::invalidAnswer);
        auto big = thrownAs<TransportException>(bucket.download(QStringLiteral("big.ogg"), 0, 2 * 1024 * 1024));
        QVERIFY(big);
        QCOMPARE(big->kind, Kind::tooLarge);
        QCOMPARE(await(bucket.download(QStringLiteral("fine.ogg"), 0, 4 * 1024 * 1024)).size(), 3 * 1024 * 1024);
    }

    void aCallerThatAbortsAfterTheHeadersGetsNoAnswer() {
        HostileFixture fx;
        QVERIFY(fx.start());
        QPointer<Connection> held;
        fx.server.on("/rest/v1/rows", [&held](Connection &c, const Request &) {
            c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "11"}});
            c.write("[{\"id\":1}");
            held = &c; // the last byte never comes
        });
        auto client = fx.client();
        AbortSignal signal;
        auto call = client->from(QStringLiteral("rows")).select().abortSignal(&signal).executeAnswer();
        QVERIFY(spinUntil([&]() { return bool(held); }));
        // Let the headers reach the client (loopback) before it gives up.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        signal.abort();
        const auto error = thrownAs<TransportException>(std::move(call));
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::aborted);
    }

    void headersThenSilenceTimesOutAndCloses() {
        HostileFixture fx;
        QVERIFY(fx.start());
        bool asked = false;
        fx.server.on("/rest/v1/rpc/slow", [&asked](Connection &c, const Request &) {
            c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "2"}});
            asked = true;
        });
        auto client = fx.client();
        RpcOptions options;
        options.timeoutMicros = seconds(5);
        auto call = client->rpcAnswer(QStringLiteral("slow"), Json::object(), options);
        QVERIFY(spinUntil([&]() { return asked; }));
        fx.clock.advance(seconds(5) - 1);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QCOMPARE(fx.server.openConnections(), 1);
        fx.clock.advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(std::move(call)));
        QVERIFY(spinUntil([&]() { return fx.server.openConnections() == 0; }));
    }

    // An error answer the REST layer did not write: its status, never its body, is the message.
    void errorsWithoutTheirShapeKeepOnlyTheStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("html, empty reason") << 502 << QByteArray() << QByteArray("<html>gateway at db-7.internal:5432</html>")
                                            << QStringLiteral("HTTP 502");
        QTest::newRow("html, a reason") << 503 << QByteArray("Service Unavailable") << QByteArray("<html>x</html>")
                                        << QStringLiteral("Service Unavailable");
        QTest::newRow("error details 100 000 deep")
            << 400 << QByteArray() << ("{\"code\":\"22P02\",\"message\":\"m\",\"details\":" + hostile::nested(100000) + "}")
            << QStringLiteral("HTTP 400");
    }
    void errorsWithoutTheirShapeKeepOnlyTheStatus() {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/rest/v1/rpc/broken", [=](Connection &c, const Request &) { c.respond(status, body, "text/html", reason); });
        auto client = fx.client();
        const auto error = thrownAs<PostgrestException>(client->rpcAnswer(QStringLiteral("broken")));
        QVERIFY(error);
        QCOMPARE(error->status, status);
        QCOMPARE(error->message, message);
    }

    // Flat answers of many members under the cap: read whole, each member in place, on a worker
    // thread (a reader whose look-up scans would not finish; one on the UI thread would freeze it).
    void flatAnswersOfManyMembersArriveWhole() {
        HostileFixture fx;
        QVERIFY(fx.start());
        constexpr int kMembers = 200'000;
        QByteArray flat = "{";
        for (int i = 0; i < kMembers; ++i) flat += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
        flat += "}";
        fx.server.on("/rest/v1/rpc/flat", [flat](Connection &c, const Request &) { c.respond(200, flat); });
        fx.server.on("/functions/v1/flat", [flat](Connection &c, const Request &) { c.respond(200, flat); });
        auto client = fx.client();
        const int before = json::textsReadOffThread();
        const Json rows = await(client->rpcAnswer(QStringLiteral("flat"))).value.toJson();
        const Json answer = await(client->functions().invoke(QStringLiteral("flat"))).data().toJson();
        QCOMPARE(json::textsReadOffThread() - before, 2);
        for (const Json *value : {&rows, &answer}) {
            QCOMPARE(value->size(), std::size_t(kMembers));
            for (int i = 0; i < kMembers; i += 4999) QVERIFY(json::member(*value, "k" + std::to_string(i)) == Json(i));
        }
    }

    void deepAnswersOfFunctionsAndTheUserAreRefused() {
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/functions/v1/deep", [](Connection &c, const Request &) { c.respond(200, hostile::nested(100000)); });
        fx.server.on("/functions/v1/failing-deep", [](Connection &c, const Request &) {
            c.respond(500, hostile::nested(100000), "application/json", "Internal Server Error");
        });
        fx.server.on("/functions/v1/text", [](Connection &c, const Request &) { c.respond(200, "plain [text", "text/plain"); });
        fx.server.on("/auth/v1/token", [](Connection &c, const Request &) {
            c.respond(200, hostile::sessionAnswer(hostile::jwtWithPayload(R"({"sub":"u-1","exp":1893456000})")));
        });
        fx.server.on("/auth/v1/user", [](Connection &c, const Request &) {
            c.respond(200, "{\"id\":\"u-1\",\"user_metadata\":" + hostile::nested(100000) + "}");
        });
        auto client = fx.client();
        const auto deep = thrownAs<TransportException>(client->functions().invoke(QStringLiteral("deep")));
        QVERIFY(deep);
        QCOMPARE(deep->kind, Kind::invalidAnswer);
        const auto deepError = thrownAs<FunctionException>(client->functions().invoke(QStringLiteral("failing-deep")));
        QVERIFY(deepError);
        QCOMPARE(deepError->status, 500);
        QVERIFY(deepError->body().isNull());
        QCOMPARE(json::string(await(client->functions().invoke(QStringLiteral("text"))).data()), QStringLiteral("plain [text"));

        await(client->auth().signInWithPassword(QStringLiteral("ana@example.com"), QStringLiteral("pw-123456")));
        const auto user = thrownAs<AuthException>(client->auth().getUser());
        QVERIFY(user);
        QCOMPARE(user->code, QStringLiteral("invalid_answer"));
        QVERIFY(client->auth().currentSession()); // a broken answer ends nothing
    }

    // The server echoes the key and the tokens in its error; neither the log nor the message
    // shown carries them.
    void echoedSecretsReachNoLogAndNoMessage() {
        HostileFixture fx;
        QVERIFY(fx.start());
        const QString access = hostile::jwtWithPayload(R"({"sub":"u-1","exp":1893456000})");
        fx.server.on("/auth/v1/token", [access](Connection &c, const Request &) {
            c.respond(200, hostile::sessionAnswer(access, QStringLiteral("rt-Echoed-Refresh-9876")));
        });
        fx.server.on("/rest/v1/rpc/echo", [](Connection &c, const Request &request) {
            const QByteArray bearer = request.header("authorization").mid(7);
            Json body = {{"code", "PGRST301"},
                         {"message", ("client " + request.header("apikey") + " sent (" + bearer +
                                      ") refresh rt-Echoed-Refresh-9876").toStdString()},
                         {"details", request.header("apikey").toStdString()},
                         {"hint", nullptr}};
            c.respond(400, json::dump(body), "application/json", "Bad Request");
        });
        auto client = fx.client();
        await(client->auth().signInWithPassword(QStringLiteral("ana@example.com"), QStringLiteral("pw-123456")));
        LogCapture log;
        SafeSupabaseOptions<Answer> options;
        options.clock = &fx.clock;
        auto *raw = client.get();
        const Result<Answer> result = await(SafeSupabase::run<Answer>(
            QStringLiteral("echo"), [raw]() { return raw->rpcAnswer(QStringLiteral("echo")); }, QStringLiteral("probe"), options));
        QVERIFY(!result.isSuccess());
        QVERIFY(!log.withTag(QStringLiteral("[LOAD] fail")).isEmpty());
        for (const QString &text : log.lines() + QStringList{result.failure()->message}) {
            QVERIFY2(!text.contains(HostileFixture::kKey), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("rt-Echoed-Refresh-9876")), qPrintable(text));
            QVERIFY2(!text.contains(access.mid(20, 30)), qPrintable(text));
        }
    }
};

KAVELIN_TEST(HostileTransportTest)
#include "transport_test.moc"
