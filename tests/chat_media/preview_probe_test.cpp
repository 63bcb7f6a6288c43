/*
 * Runs the preview probe against a scripted local server and checks the status, reason and HTTP
 * code it returns, along with the requests that arrived. The cases go from addresses settled
 * without a request, through HEAD and ranged GET answers, to time-outs, dropped connections and
 * the shared gate that bounds how many probes run at once. Time-outs follow the backend's fake
 * clock, so a case first waits for its request to reach the server and then advances the clock.
 * Gate counters are compared as absolute numbers, so those checks need a gate that starts the case
 * at zero.
 */
#include "support/test_registry.h"

#include "media_fixture.h"
#include "chat_media/chat_media_preview_probe.h"
#include "chat_media/chat_media_request_gate.h"
#include "runtime/diagnostics/debug_log.h"
#include "support/threaded_http_server.h"

#include <QTest>
#include <QThread>

using namespace kavelin::message;

using standin::Request;
using standin::Response;

// The probe's one cheap request per URL and how it classifies the answer.
class PreviewProbeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // These addresses are settled from their text alone. Local and non-HTTP ones count as ready
    // without being looked at, while blank text and a bare file name fail.
    void answersWithoutARequest_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        using S = ChatMediaPreviewValidationStatus;
        QTest::newRow("blank") << "  " << int(S::failed) << "empty_url";
        QTest::newRow("data") << "data:image/png;base64,AAAA" << int(S::ready) << "local_reference";
        // The upper-case scheme pins that schemes are matched without regard to case.
        QTest::newRow("file") << "FILE:///tmp/a.png" << int(S::ready) << "local_reference";
        QTest::newRow("absolute") << "/tmp/a.png" << int(S::ready) << "local_path";
        // A drive letter looks like a one-letter URL scheme. The row makes sure it is read as a
        // path before the scheme check could report non_http_scheme.
        QTest::newRow("drive") << "D:\\a.png" << int(S::ready) << "local_path";
        QTest::newRow("ftp") << "ftp://files.example/a.png" << int(S::ready) << "non_http_scheme";
        QTest::newRow("no scheme") << "photo.jpg" << int(S::failed) << "invalid_url_structure";
    }
    void answersWithoutARequest() {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QString, reason);
        MediaBackend backend(false);
        const ChatMediaPreviewValidation result = await(ChatMediaPreviewProbe::validate(url));
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.reason, reason);
        // With no server asked there is no HTTP code to report, so the field must stay unset
        // rather than hold a zero.
        QVERIFY(!result.httpCode);
        QCOMPARE(int(backend.server->requests().size()), 0);
    }

    // A 405 to HEAD says nothing about the file itself, so the probe asks again with a GET for the
    // first 2049 bytes. The result carries the GET's code and reason, and the 405 does not show in
    // it.
    void headRefusedFallsBackToARangedGet() {
        MediaBackend backend(false);
        QByteArray range;
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/a.png"), [](const Request &) { return Response::empty(405); });
        backend.server->onRoute("GET", QStringLiteral("/cdn/a.png"), [&range](const Request &request) {
            range = request.header("range");
            Response response;
            response.status = 206;
            response.body = QByteArray(2049, 'x');
            return response;
        });
        const ChatMediaPreviewValidation result = await(ChatMediaPreviewProbe::validate(backend.url("/cdn/a.png")));
        QCOMPARE(result.status, ChatMediaPreviewValidationStatus::ready);
        QCOMPARE(result.reason, QStringLiteral("get_206"));
        QCOMPARE(result.httpCode, std::optional<int>(206));
        QCOMPARE(range, QByteArray("bytes=0-2048"));
    }

    // An address outside the storage route is asked with HEAD first, while the storage cases below
    // start with a GET. The same local server answers both, so here it is the path that makes the
    // difference.
    void otherHostsGetAHead() {
        MediaBackend backend(false);
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/b.png"), [](const Request &) { return Response::empty(200); });
        const ChatMediaPreviewValidation result = await(ChatMediaPreviewProbe::validate(backend.url("/cdn/b.png")));
        QCOMPARE(result.reason, QStringLiteral("head_200"));
        QCOMPARE(backend.server->requests().first().method, QByteArray("HEAD"));
    }

    // 403 and 404 are final and fail, while 503 may pass and leaves the preview retrying. A 405
    // leads to a second request only when it answers a HEAD; storage addresses are asked with GET
    // from the start, so there it is the final answer and is reported as http_405.
    void storageAnswersAreClassified_data() {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        using S = ChatMediaPreviewValidationStatus;
        QTest::newRow("403 lasting") << 403 << int(S::failed) << "http_403";
        QTest::newRow("404 lasting") << 404 << int(S::failed) << "http_404";
        QTest::newRow("503 passing") << 503 << int(S::retrying) << "http_503";
        QTest::newRow("405 on a GET is an answer") << 405 << int(S::retrying) << "http_405";
    }
    void storageAnswersAreClassified() {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(QString, reason);
        MediaBackend backend(false);
        const QString path = QStringLiteral("/storage/v1/object/public/galbern-assets/x.png");
        // The route takes any method, so a HEAD sent by mistake would get the same status and be
        // caught by the method check at the end.
        backend.server->onRoute("*", path, [httpStatus](const Request &) { return Response::empty(httpStatus); });
        const ChatMediaPreviewValidation result = await(ChatMediaPreviewProbe::validate(backend.url(path)));
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.reason, reason);
        QCOMPARE(result.httpCode, std::optional<int>(httpStatus));
        QCOMPARE(int(backend.server->requests().size()), 1); // no second request
        QCOMPARE(backend.server->requests().first().method, QByteArray("GET"));
    }

    // The address comes from the client's own signing call and is answered by the local server's
    // storage, not by a scripted route, so the token has to be accepted too. At 10,000 bytes the
    // object is larger than the probe's range.
    void signedStorageUrlIsReadInRange() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/big.png"), QByteArray(10'000, 'p'));
        const QString url = await(backend.client->storage().from(QStringLiteral("chat_media"))
                                      .createSignedUrl(QStringLiteral("conv/big.png"), 60));
        const ChatMediaPreviewValidation result = await(ChatMediaPreviewProbe::validate(url));
        QCOMPARE(result.reason, QStringLiteral("get_206"));
    }

    void slowHeadTimesOutAfterEightSeconds() {
        MediaBackend backend(false);
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/slow.png"), [](const Request &) { return Response::held(); });
        auto probe = ChatMediaPreviewProbe::validate(backend.url("/cdn/slow.png"));
        // The request must have arrived before the clock moves: the eight seconds count from the
        // sending, and time advanced earlier would not be part of them. One microsecond short of
        // the limit the probe is still pending; the next one ends it.
        QVERIFY(backend.waitForRequests(1));
        backend.clock.advance(seconds(8) - 1);
        QVERIFY(!probe.isReady());
        backend.clock.advance(1);
        const ChatMediaPreviewValidation result = await(std::move(probe));
        // A time-out says nothing lasting about the file, so the status is retrying and not
        // failed.
        QCOMPARE(result.status, ChatMediaPreviewValidationStatus::retrying);
        QCOMPARE(result.reason, QStringLiteral("validation_timeout"));
        QCOMPARE(ChatMediaRequestGate::shared().stats().timeouts, qint64(1));
    }

    // A refused connection carries a code, never the client's error text (it may hold the URL).
    void networkFailureKeepsAMachineCode() {
        MediaBackend backend(false);
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/drop.png"), [](const Request &) { return Response::dropped(); });
        // The address carries a token so that the exact match on the reason below also proves that
        // no part of the query ends up in it.
        const ChatMediaPreviewValidation result =
            await(ChatMediaPreviewProbe::validate(backend.url("/cdn/drop.png?token=secret")));
        QCOMPARE(result.status, ChatMediaPreviewValidationStatus::retrying);
        QCOMPARE(result.reason, QStringLiteral("provider_unavailable:network"));
    }

    // The probe's connection is set up, written and read off the UI thread: a server on a thread
    // of its own hears the probe while this thread runs no event, and the answer comes back to
    // this thread. A probe whose socket needed this thread would never reach the server.
    void aProbeIsSentWhileTheUiThreadIsHeld() {
        MediaBackend backend(false);
        ThreadedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        QThread *answeredOn = nullptr;
        // The address and the pointer are parameters, not captures. A coroutine keeps its
        // parameters in its own frame, while captures would live in the lambda object, which is
        // gone at the end of this statement with the probe still running.
        auto probe = [](QString url, QThread **on) -> Task<ChatMediaPreviewValidation> {
            const ChatMediaPreviewValidation result = co_await ChatMediaPreviewProbe::validate(url);
            *on = QThread::currentThread();
            co_return result;
        }(server.url(QStringLiteral("/cdn/held-ui.png")), &answeredOn);
        // This wait has to come before await. Once await lets this thread handle events again, a
        // probe that needs the thread would get through as well, and the case would prove nothing.
        QVERIFY(server.waitForRequest());
        const ChatMediaPreviewValidation result = await(std::move(probe));
        QCOMPARE(result.status, ChatMediaPreviewValidationStatus::ready);
        QCOMPARE(result.reason, QStringLiteral("head_200"));
        QCOMPARE(answeredOn, QThread::currentThread());
        QVERIFY(server.heads().first().startsWith("HEAD /cdn/held-ui.png HTTP/1.1"));
        QCOMPARE(ChatMediaRequestGate::shared().stats().running, 0); // the slot came back here
    }

    // Probes wait for a slot before they are sent, so their time-outs never run while queued.
    void requestsBeyondTheBoundWaitForASlot() {
        MediaBackend backend(false);
        // The two-slot gate must be in place before the first probe starts, because the counts
        // below are read from it.
        ChatMediaRequestGate::resetShared(2);
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/held.png"), [](const Request &) { return Response::held(); });
        // Five probes share two slots. Two are sent and three wait; at 8 s the first two time out
        // and two more go out, making four requests; at 16 s the last one goes out, making five;
        // at 24 s it ends as well. Each round waits for its requests before the clock moves on,
        // since a probe's time starts only when it is sent.
        std::vector<Task<ChatMediaPreviewValidation>> probes;
        for (int i = 0; i < 5; ++i) probes.push_back(ChatMediaPreviewProbe::validate(backend.url("/cdn/held.png")));
        QVERIFY(backend.waitForRequests(2));
        QCOMPARE(ChatMediaRequestGate::shared().stats().running, 2);
        QCOMPARE(ChatMediaRequestGate::shared().stats().waiting, 3);
        QCOMPARE(int(backend.server->requests().size()), 2);
        backend.clock.advance(seconds(8)); // the two sent ones time out; the next two go out
        QVERIFY(backend.waitForRequests(4));
        QCOMPARE(ChatMediaRequestGate::shared().stats().timeouts, qint64(2));
        backend.clock.advance(seconds(8));
        QVERIFY(backend.waitForRequests(5));
        backend.clock.advance(seconds(8));
        for (auto &probe : probes) QCOMPARE(await(std::move(probe)).reason, QStringLiteral("validation_timeout"));
        QCOMPARE(ChatMediaRequestGate::shared().stats().peakRunning, 2);
    }
};

KAVELIN_TEST(PreviewProbeTest)
#include "preview_probe_test.moc"
