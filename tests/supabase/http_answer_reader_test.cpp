/*
 * Feeds hand-written HTTP answers to HttpAnswerReader without any socket. For most tests
 * readInPieces cuts the bytes into pieces, stops once the reader is done or has failed, tells it
 * of the close if asked, and copies the outcome into a Reading. The same expectation is then held
 * against several piece sizes, so a result that hangs on where the bytes were split fails. The
 * last test takes the other way in, where the caller writes straight into the reader's body buffer
 * with bodyRoom and commitBody.
 */
#include "support/test_registry.h"

#include "supabase/http_answer_reader.h"

#include <QTest>

using namespace supabase;
using Kind = TransportException::Kind;
using State = HttpAnswerReader::State;

namespace {

// The reader's outcome, copied so that it can be compared after the reader is gone. The tests look
// at failure once state is known to be failed.
struct Reading {
    State state = State::head;
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
    bool keeps = false;
    Kind failure = Kind::noAnswer;
    // The sum of what feed said it consumed, which need not be all that was offered.
    qsizetype used = 0;
};

// The answer fed in pieces of `piece` bytes (0: whole), the connection closed after it when
// `close`, as a socket would hand it over.
Reading readInPieces(const QByteArray &wire, qsizetype piece, qint64 cap, bool head, bool close) {
    HttpAnswerReader reader(cap, head);
    Reading out;
    // A piece of 0 makes one step of the whole answer. An empty wire gives a step of 0, but the
    // loop is then not entered and the close is all the reader hears of.
    const qsizetype step = piece > 0 ? piece : wire.size();
    for (qsizetype at = 0; at < wire.size(); at += step) {
        const qsizetype size = std::min(step, wire.size() - at);
        out.used += reader.feed(wire.constData() + at, size);
        // Nothing more is offered after the end or a failure, so bytes left over in the wire show
        // as a used count below its size.
        if (reader.state() == State::done || reader.state() == State::failed) break;
    }
    // The close has to come after the bytes: for an answer with neither a length nor chunks it is
    // what ends the body.
    if (close) reader.peerClosed(true);
    out.state = reader.state();
    out.status = reader.status();
    out.headers = reader.headers();
    out.keeps = reader.keepsConnection();
    out.failure = reader.failure();
    out.body = reader.takeBody();
    return out;
}

} // namespace

// The answer reader of the transport: every framing read the same whatever the pieces the
// socket hands over, and the cap held as the bytes come.
class HttpAnswerReaderTest final : public QObject {
    Q_OBJECT
private slots:
    void answersReadTheSameInAnyPieces_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("head");  // the answer to a HEAD
        QTest::addColumn<bool>("close"); // the peer closes after the bytes
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("a length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: Sat, 19 Dec 2026 10:00:00 GMT\r\n\r\nhello")
                                  << false << false << 200 << QByteArray("hello") << true;
        // Chunk sizes are hexadecimal, so "A" announces the ten digits. With the three bytes of
        // the first chunk the body is 13 bytes long, and neither the ";x=1" nor the trailer after
        // the 0 chunk ends up in it.
        QTest::newRow("chunks with extensions and trailers")
            << QByteArray("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n")
            << false << false << 201 << QByteArray("abc0123456789") << true;
        // The 100 answer is read and dropped, and the status reported is that of the answer after
        // it.
        QTest::newRow("an informational answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]") << false << false << 200
            << QByteArray("[]") << true;
        QTest::newRow("bare line feeds and a folded header")
            << QByteArray("HTTP/1.1 200 OK\nX-Long: a\n  b\nContent-Length: 2\n\nok") << false << false << 200 << QByteArray("ok") << true;
        // The reader must be told that this answers a HEAD, or it would wait for 4096 bytes that
        // do not come. That length is over the cap of 1024 used here and yet no failure, as no
        // body follows.
        QTest::newRow("a HEAD announces a length it never sends")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n") << true << false << 200 << QByteArray() << true;
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << false << 204 << QByteArray() << true;
        // Neither length nor chunks: the body runs to the close, and a closed connection cannot be
        // kept.
        QTest::newRow("until the connection closes") << QByteArray("HTTP/1.1 200 OK\r\n\r\nall of it") << false << true << 200
                                                     << QByteArray("all of it") << false;
        QTest::newRow("HTTP/1.0 without keep-alive") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx") << false << false
                                                     << 200 << QByteArray("x") << false;
        QTest::newRow("Connection: close") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx") << false
                                           << false << 200 << QByteArray("x") << false;
        // The chunks decide and the 99 is ignored, so the body is "x". The connection is still
        // given up after an answer with two framings that disagree.
        QTest::newRow("a length beside chunks") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n")
                                                << false << false << 200 << QByteArray("x") << false;
    }
    void answersReadTheSameInAnyPieces() {
        QFETCH(QByteArray, wire);
        QFETCH(bool, head);
        QFETCH(bool, close);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, keeps);
        // Whole, then cut small: pieces of one byte split every line end and chunk size, while 2,
        // 3 and 7 put the cuts elsewhere.
        for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7)}) {
            const Reading read = readInPieces(wire, piece, 1024, head, close);
            const QByteArray where = "in pieces of " + QByteArray::number(piece);
            QVERIFY2(read.state == State::done, where.constData());
            QCOMPARE(read.status, status);
            QCOMPARE(read.body, body);
            QCOMPARE(read.keeps, keeps);
            // Every byte is consumed, the trailers and last blank line included. On a kept
            // connection a leftover would be taken for the start of the next answer.
            QCOMPARE(read.used, wire.size());
        }
    }

    void repeatedHeadersAreOneList() {
        // Names are matched whatever their case and stored in lower case, and the values are
        // joined in the order they came.
        const Reading read = readInPieces("HTTP/1.1 200 OK\r\nVary: a\r\nvary: b\r\nContent-Length: 0\r\n\r\n", 0, 1024, false, false);
        QCOMPARE(read.headers.value("vary"), QByteArray("a, b"));
    }

    // Each broken or oversized answer fails as the transport reports it, and a body past its
    // cap is never held: what the reader keeps stays within the cap.
    void brokenAnswersFailWithTheirKind_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("kind");
        // One byte over the cap of 1024, refused on the announced length before any body byte
        // arrives.
        QTest::newRow("a length past the cap") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n") << false << int(Kind::tooLarge);
        // Hexadecimal 401 is 1025, one past the cap.
        QTest::newRow("a chunk past the cap") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n") << false
                                              << int(Kind::tooLarge);
        // Two chunks of hexadecimal 200, 512 bytes each, fill the cap of 1024 exactly and are
        // accepted. The size line of the third, a single byte, is what fails.
        QTest::newRow("chunks that add up past the cap")
            << (QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n") + QByteArray(512, 'a') + "\r\n200\r\n"
                + QByteArray(512, 'b') + "\r\n1\r\n")
            << false << int(Kind::tooLarge);
        // A 1 and twenty hexadecimal zeros do not fit in 64 bits. A size that wrapped around would
        // read as 0, the mark of the last chunk, and end the answer as if it were complete.
        QTest::newRow("a chunk size of 2^80") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000000000000000\r\n")
                                              << false << int(Kind::tooLarge);
        QTest::newRow("bytes past the cap before the close") << (QByteArray("HTTP/1.1 200 OK\r\n\r\n") + QByteArray(1025, 'a')) << false
                                                             << int(Kind::tooLarge);
        QTest::newRow("short of its length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << int(Kind::incomplete);
        // The chunk itself is whole, but without the 0 chunk a close means the answer was cut.
        QTest::newRow("cut before the last chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << true
                                                   << int(Kind::incomplete);
        QTest::newRow("a chunk longer than its size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n")
                                                      << false << int(Kind::incomplete);
        QTest::newRow("a length that is no number") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10 bytes\r\n\r\n") << false
                                                    << int(Kind::invalidAnswer);
        // Refused even though both lengths say the same.
        QTest::newRow("two lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx") << false
                                     << int(Kind::invalidAnswer);
        QTest::newRow("no status line") << QByteArray("SSH-2.0-OpenSSH\r\n") << false << int(Kind::noAnswer);
        QTest::newRow("closed before any answer") << QByteArray() << true << int(Kind::noAnswer);
        // 300 KiB of header with no blank line. The body's cap is not what stops this one, since
        // the failure is an invalid answer and not one too large.
        QTest::newRow("a head without end") << (QByteArray("HTTP/1.1 200 OK\r\nX-A: ") + QByteArray(300 * 1024, 'a')) << false
                                            << int(Kind::invalidAnswer);
    }
    void brokenAnswersFailWithTheirKind() {
        QFETCH(QByteArray, wire);
        QFETCH(bool, close);
        QFETCH(int, kind);
        for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(5)}) {
            const Reading read = readInPieces(wire, piece, 1024, false, close);
            QVERIFY2(read.state == State::failed, qPrintable(QStringLiteral("in pieces of %1").arg(piece)));
            QCOMPARE(int(read.failure), kind);
            // A failed answer gives no partial body, also where some bytes had come in, as with
            // the "abc" of an announced ten.
            QVERIFY(read.body.isEmpty());
        }
    }

    // Bytes read straight into the body's room, as the connection does with a socket, are
    // bounded by the chunk being read and by the cap.
    void roomIsBoundedByTheChunkAndTheCap() {
        // The cap of 100 lies above the first chunk, hexadecimal 40 or 64 bytes, so it is the
        // chunk that limits the room here.
        HttpAnswerReader reader(100, false);
        const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n";
        QCOMPARE(reader.feed(head.constData(), head.size()), head.size());
        qint64 granted = 0;
        // A mebibyte is asked for and 64 bytes are granted, what the chunk still has to come.
        char *room = reader.bodyRoom(1 << 20, granted);
        QVERIFY(room);
        QCOMPARE(granted, 64);
        std::memset(room, 'a', 10);
        // Committing 10 of the 64 leaves 54, which the next call grants. Room is asked for anew
        // after a commit, so the second write lands behind the first.
        reader.commitBody(10); // fewer than granted arrived
        room = reader.bodyRoom(1 << 20, granted);
        QCOMPARE(granted, 54);
        std::memset(room, 'b', 54);
        reader.commitBody(54);
        // No room means the next bytes are framing and not body, and the caller has to go back to
        // feed for them.
        QVERIFY(!reader.bodyRoom(1 << 20, granted)); // the chunk's end line comes next
        const QByteArray rest = "\r\n0\r\n\r\n";
        reader.feed(rest.constData(), rest.size());
        QCOMPARE(reader.state(), State::done);
        QCOMPARE(reader.takeBody(), QByteArray(10, 'a') + QByteArray(54, 'b'));
    }
};

KAVELIN_TEST(HttpAnswerReaderTest)
#include "http_answer_reader_test.moc"
