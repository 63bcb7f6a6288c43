#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

#include <QTest>
#include <string>

using namespace supabase;

namespace {

constexpr int kWideRowMembers = 1'000'000;

// One object of a million members "k0":1, "k1":1, ... (some 12 MB), between `head` and `tail`;
// the object is made once for every case.
QByteArray objectOfAMillionMembers(const QByteArray &head, const QByteArray &tail) {
    static const QByteArray object = []() {
        std::string text = "{";
        text.reserve(std::size_t(kWideRowMembers) * 13);
        for (int i = 0; i < kWideRowMembers; ++i) {
            if (i) text += ',';
            text += "\"k" + std::to_string(i) + "\":1";
        }
        text += '}';
        return QByteArray::fromStdString(text);
    }();
    return head + object + tail;
}

std::unique_ptr<SupabaseClient> tableClientOf(const QString &url, HostileFixture &fx) {
    ClientOptions options;
    options.url = url;
    options.publishableKey = HostileFixture::kKey;
    options.clock = &fx.clock;
    options.sessionStorage = fx.storage;
    options.maxResponseBytes = 50 * 1024 * 1024; // the application's cap
    options.autoRefreshToken = false;
    return std::make_unique<SupabaseClient>(options);
}

} // namespace

// A table read answered with one object of a million members, as the root or as its one row: no
// table has such a row, so the read is refused as an invalid answer before any value is made of
// it, and the process's resident peak stays within the answer and 8 MiB.
class HostileTableAnswerTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        debuglog::setEchoToStderr(false);
        // A fine answer read the same way first: what the first large read alone sets up (the
        // reading thread, the allocator's first blocks) is not counted against the bound.
        QByteArray rows = "[";
        for (int i = 0; i < 10000; ++i) rows += (i ? ",{\"id\":\"e-" : "{\"id\":\"e-") + QByteArray::number(i) + "\",\"workspace_id\":\"w-1\"}";
        rows += "]";
        hostile::FloodServer server([&rows](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(rows.size()) +
                       "\r\nConnection: close\r\n\r\n" + rows);
        });
        QVERIFY(server.listening());
        HostileFixture fx;
        const auto client = tableClientOf(server.url(), fx);
        const QueryAnswer read = await(client->from(QStringLiteral("events")).select(QStringLiteral("id,workspace_id")).executeAnswer());
        QCOMPARE(read.rows.value.size(), std::size_t(10000));
        server.finish();
    }

    void aRowNoTableHasIsRefusedUnread_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("the answer one object") << QByteArray() << QByteArray();
        QTest::newRow("the answer's one row") << QByteArray("[") << QByteArray("]");
        QTest::newRow("a row after a fine one") << QByteArray(R"([{"id":"e-1","workspace_id":"w-1"},)") << QByteArray("]");
    }
    void aRowNoTableHasIsRefusedUnread() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        const QByteArray answer = objectOfAMillionMembers(head, tail);
        // Written from the case's own bytes on a thread of its own, as a server in another process
        // sends it: this process holds no second copy of it while the client reads.
        hostile::FloodServer server([&answer](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size()) +
                       "\r\nConnection: close\r\n\r\n");
            peer.write(answer);
        });
        QVERIFY(server.listening());
        HostileFixture fx;
        const auto client = tableClientOf(server.url(), fx);
        ResidentPeak resident;
        PeakMemory live;
        std::optional<QueryAnswer> result;
        auto reading = [&]() -> Task<void> {
            result = co_await client->from(QStringLiteral("events")).select(QStringLiteral("id,workspace_id")).executeAnswer();
        };
        const std::optional<TransportException> error = transportErrorOf(reading(), live);
        server.finish();
        if (resident.measured()) qInfo("%lld MiB answer: resident peak +%lld MiB", qint64(answer.size()) >> 20, resident.addedBytes() >> 20);
        QVERIFY2(!result, result ? qPrintable(QStringLiteral("%1 rows read").arg(result->rows.value.size())) : "");
        QVERIFY(error);
        QCOMPARE(error->kind, TransportException::Kind::invalidAnswer);
        if (!resident.measured()) QSKIP("no resident high-water mark to read here");
        const qint64 bound = ResidentPeak::residentOf(answer.size()) + 8 * 1024 * 1024;
        QVERIFY2(resident.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(resident.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileTableAnswerTest)
#include "table_answer_hostile_test.moc"
