/*
 * Asks fetchViewerImageSize for the size of images and checks which addresses it contacts, with
 * which method, and which answers count as a size. Every test points the lookup at a local server
 * through setViewerSizeOriginForTests before it fetches, then awaits an optional size and reads a
 * missing one as -1. That origin outlives a single test, so cleanup() has to reset it.
 */
#include "support/test_registry.h"

#include "media_fixture.h"
#include "gallery/chat_gallery_viewer_details.h"
#include "runtime/diagnostics/debug_log.h"
#include "support/threaded_http_server.h"

#include <QTest>

using standin::Request;
using standin::Response;

// The image viewer's size lookup: a HEAD to the approved backend origin only.
class ViewerSizeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void cleanup() { setViewerSizeOriginForTests(QString()); }

    void theBackendIsAskedWithAHead_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<qint64>("expected"); // -1: none
        // An answer to a HEAD carries no body, so the size has to come from the Content-Length
        // header.
        QTest::newRow("200") << 200 << 251187 << qint64(251187);
        QTest::newRow("304 is an answer") << 304 << 0 << qint64(-1); // no length on a 304
        // An error page has a length too; its 120 bytes must not pass for the image's size.
        QTest::newRow("404") << 404 << 120 << qint64(-1);
        QTest::newRow("503") << 503 << 120 << qint64(-1);
    }
    void theBackendIsAskedWithAHead() {
        QFETCH(int, status);
        QFETCH(int, bytes);
        QFETCH(qint64, expected);
        MediaBackend backend(false);
        setViewerSizeOriginForTests(backend.server->url());
        // Stays empty unless the route runs, so a row expecting -1 can't pass merely because no
        // request arrived.
        QByteArray method;
        backend.server->onRoute("HEAD", QStringLiteral("/storage/v1/object/sign/media/a.png"), [&](const Request &request) {
            method = request.method;
            Response response = Response::empty(status);
            response.body = QByteArray(bytes, 'x');
            return response;
        });
        const auto size = await(fetchViewerImageSize(backend.url("/storage/v1/object/sign/media/a.png?token=t")));
        QCOMPARE(method, QByteArray("HEAD"));
        QCOMPARE(size.value_or(-1), expected);
    }

    // The HEAD is sent and read off the UI thread: a server on a thread of its own hears it
    // while this thread runs no event.
    void theSizeIsAskedWhileTheUiThreadIsHeld() {
        MediaBackend backend(false);
        ThreadedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 251187\r\n\r\n");
        setViewerSizeOriginForTests(server.url(QString()));
        auto size = fetchViewerImageSize(server.url(QStringLiteral("/storage/v1/object/sign/media/a.png?token=t")));
        // Comes before the await: awaiting first would run this thread's events and hide a HEAD
        // that depends on them.
        QVERIFY(server.waitForRequest());
        QCOMPARE(await(std::move(size)).value_or(-1), qint64(251187));
        QVERIFY(server.heads().first().startsWith("HEAD /storage/v1/object/sign/media/a.png?token=t HTTP/1.1"));
    }

    void otherPlacesAreNeverAsked_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("expected");
        // Eight base64 characters with one pad decode to 8 / 4 * 3 - 1 = 5 bytes.
        QTest::newRow("base64 data") << QStringLiteral("data:image/png;base64,AAECAwQ=") << qint64(5);
        // %20 counts as the one byte it decodes to: a, space, b.
        QTest::newRow("plain data") << QStringLiteral("data:text/plain,a%20b") << qint64(3);
        QTest::newRow("another host") << QStringLiteral("http://cdn.example.test/a.png") << qint64(-1);
        QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:1/a.png") << qint64(-1);
        QTest::newRow("a local path") << QStringLiteral("/tmp/a.png") << qint64(-1);
        QTest::newRow("nothing") << QString() << qint64(-1);
    }
    void otherPlacesAreNeverAsked() {
        QFETCH(QString, url);
        QFETCH(qint64, expected);
        MediaBackend backend(false);
        setViewerSizeOriginForTests(backend.server->url());
        QCOMPARE(await(fetchViewerImageSize(url)).value_or(-1), expected);
        // Needed beside the size, since a request that failed would read as -1 too.
        QCOMPARE(int(backend.server->requests().size()), 0);
    }
};

KAVELIN_TEST(ViewerSizeTest)
#include "viewer_size_test.moc"
