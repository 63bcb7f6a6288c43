#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"
#include "supabase/storage_client.h"

#include <QTest>

using namespace supabase;

namespace {

std::unique_ptr<SupabaseClient> downloadClientOf(const QString &url, HostileFixture &fx) {
    ClientOptions options;
    options.url = url;
    options.publishableKey = HostileFixture::kKey;
    options.clock = &fx.clock;
    options.sessionStorage = fx.storage;
    options.autoRefreshToken = false;
    return std::make_unique<SupabaseClient>(options);
}

} // namespace

// A storage download against a server that pushes the object without end, from a thread of its
// own as fast as the kernel takes it: the download ends at its cap as the typed `tooLarge`, and
// the process's resident peak stays within the cap and a read block, however the body is framed,
// in Debug and under the address sanitizer (whose quarantine keeps every block freed meanwhile).
class HostileStorageDownloadTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        debuglog::setEchoToStderr(false);
        // A download within its cap from the same kind of server first: what the first one alone
        // sets up (the server's thread, the network layer, the allocator's first blocks) is not
        // counted against the flood's bound.
        const QByteArray small(1024 * 1024, 'o');
        hostile::FloodServer server([&small](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write("HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\nConnection: close\r\n\r\n" + small);
        });
        QVERIFY(server.listening());
        HostileFixture fx;
        const auto client = downloadClientOf(server.url(), fx);
        QCOMPARE(await(client->storage().from(QStringLiteral("media")).download(QStringLiteral("small.ogg"))), small);
        server.finish();
    }

    void aDownloadPastItsCapEndsThere_data() {
        QTest::addColumn<int>("chunk"); // bytes a chunk announces; 0: no chunks, the body ends with the connection
        QTest::newRow("until the connection closes") << 0;
        QTest::newRow("chunks of 64 KiB") << 64 * 1024;
        QTest::newRow("chunks of 64 bytes") << 64;
    }
    void aDownloadPastItsCapEndsThere() {
        QFETCH(int, chunk);
        constexpr qint64 kBlock = 64 * 1024;
        constexpr qint64 kGiveUp = qint64(4) * 1024 * 1024 * 1024;
        hostile::FloodServer server([chunk](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\n") +
                       (chunk ? "Transfer-Encoding: chunked\r\n" : "") + "Connection: close\r\n\r\n");
            QByteArray block;
            if (chunk) {
                const QByteArray size = QByteArray::number(chunk, 16) + "\r\n";
                const qint64 chunks = (kBlock + chunk - 1) / chunk;
                block.reserve(qsizetype(chunks * (size.size() + chunk + 2)));
                for (qint64 i = 0; i < chunks; ++i) block.append(size).append(qsizetype(chunk), 'o').append("\r\n");
            } else {
                block = QByteArray(kBlock, 'o');
            }
            for (qint64 sent = 0; sent < kGiveUp && peer.write(block); sent += block.size()) {
            }
        });
        QVERIFY(server.listening());
        HostileFixture fx;
        const auto client = downloadClientOf(server.url(), fx);
        ResidentPeak resident;
        PeakMemory live;
        // The download's own cap, as the application's callers leave it.
        const std::optional<TransportException> error =
            transportErrorOf(client->storage().from(QStringLiteral("media")).download(QStringLiteral("voice.ogg")), live);
        server.finish();
        QVERIFY(error);
        QCOMPARE(error->kind, TransportException::Kind::tooLarge);
        if (!resident.measured()) QSKIP("no resident high-water mark to read here");
        constexpr qint64 kCap = StorageBucket::kDefaultMaxDownloadBytes;
        qInfo("%lld MiB pushed, resident peak +%lld MiB", server.pushed() >> 20, resident.addedBytes() >> 20);
        // The body held up to its cap, the socket's and the reader's blocks, the loopback's buffers.
        const qint64 bound = ResidentPeak::residentOf(kCap) + 8 * 1024 * 1024;
        QVERIFY2(resident.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(resident.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileStorageDownloadTest)
#include "storage_download_hostile_test.moc"
