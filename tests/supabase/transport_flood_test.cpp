#include "support/async_test.h"
#include "support/test_registry.h"

#include "../hostile/hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"
#include "supabase/storage_client.h"

#include <QTest>

using namespace supabase;
using Kind = TransportException::Kind;

// A server on loopback that pushes a body without end, as fast as the kernel takes it, read
// through the client's REST and storage roads.
class TransportFloodTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // A flood against the cap the application runs with: the process's resident peak stays within the cap
    // and the loopback's and the transport's buffers (chunked or not, chunks small or far larger than a
    // read, Debug or under the sanitizers) and the answer is the typed `tooLarge`.
    void aFloodAtLoopbackSpeedCostsNoMoreThanTheCap_data() {
        QTest::addColumn<int>("chunk"); // bytes a chunk announces; 0: no chunks, the body ends with the connection
        QTest::addColumn<bool>("storage");
        QTest::newRow("a read in chunks of 64 KiB") << 64 * 1024 << false;
        QTest::newRow("a read in chunks of 16 bytes") << 16 << false;
        QTest::newRow("a read in chunks of 4 MiB") << 4 * 1024 * 1024 << false;
        QTest::newRow("a read in one chunk of 1 GiB") << 1024 * 1024 * 1024 << false;
        QTest::newRow("a read until the connection closes") << 0 << false;
        QTest::newRow("a download in chunks of 64 KiB") << 64 * 1024 << true;
        QTest::newRow("a download in chunks of 4 MiB") << 4 * 1024 * 1024 << true;
        QTest::newRow("a download in one chunk of 1 GiB") << 1024 * 1024 * 1024 << true;
        QTest::newRow("a download until the connection closes") << 0 << true;
    }
    void aFloodAtLoopbackSpeedCostsNoMoreThanTheCap() {
        QFETCH(int, chunk);
        QFETCH(bool, storage);
        constexpr qint64 kAppCap = 16 * 1024 * 1024;
        constexpr qint64 kBlock = 64 * 1024;
        constexpr qint64 kGiveUp = qint64(4) * 1024 * 1024 * 1024;
        hostile::FloodServer server([chunk](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
                       (chunk ? "Transfer-Encoding: chunked\r\n" : "") + "Connection: close\r\n\r\n");
            QByteArray block;
            if (chunk > kAppCap) {
                // One chunk announced, then its bytes without end.
                if (!peer.write(QByteArray::number(chunk, 16) + "\r\n")) return;
                block = QByteArray(kBlock, ' ');
            } else if (chunk > 0) {
                // Built in place: a copy held by the server would count in this process's peak.
                const QByteArray size = QByteArray::number(chunk, 16) + "\r\n";
                const qint64 chunks = (kBlock + chunk - 1) / chunk;
                block.reserve(qsizetype(chunks * (size.size() + chunk + 2)));
                for (qint64 i = 0; i < chunks; ++i) block.append(size).append(qsizetype(chunk), ' ').append("\r\n");
            } else {
                block = QByteArray(kBlock, ' ');
            }
            for (qint64 sent = 0; sent < kGiveUp && peer.write(block); sent += block.size()) {
            }
        });
        QVERIFY(server.listening());
        HostileFixture fx;
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = HostileFixture::kKey;
        options.clock = &fx.clock;
        options.sessionStorage = fx.storage;
        options.maxResponseBytes = kAppCap;
        options.autoRefreshToken = false;
        SupabaseClient client(options);
        PeakMemory peak;
        std::optional<TransportException> error;
        if (storage)
            error = transportErrorOf(client.storage().from(QStringLiteral("media")).download(QStringLiteral("x.ogg"), 0, kAppCap), peak);
        else
            error = transportErrorOf(client.from(QStringLiteral("rows")).select().executeAnswer(), peak);
        server.finish();
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::tooLarge);
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
        // The slack: the loopback's buffers and the transport's read block (a few MiB, more on a
        // loaded machine), as in the hostile suite's own flood case.
        constexpr qint64 kSlack = 8 * 1024 * 1024;
        qInfo("flood: %lld MiB pushed, resident peak +%lld MiB", server.pushed() >> 20, peak.addedBytes() >> 20);
        QVERIFY2(peak.addedBytes() <= kAppCap + kSlack,
                 qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }

};

KAVELIN_TEST(TransportFloodTest)
#include "transport_flood_test.moc"
