#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_document.h"

#include <QTest>
#include <string>

using hostile::Connection;
using hostile::Request;

namespace {

constexpr int kMembers = 1'000'000;

// One object of a million members "k0":0, "k1":1, ... (some 17 MB).
QByteArray objectOfAMillionMembers() {
    std::string text = "{";
    text.reserve(std::size_t(kMembers) * 18);
    for (int i = 0; i < kMembers; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    return QByteArray::fromStdString(text);
}

} // namespace

// A valid answer far larger than any the client asks for, read whole through the document reader:
// success, every member found, and the process's peak a small multiple of the answer itself.
class HostileLargeAnswerTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void anObjectOfAMillionMembersIsReadInBoundedMemory() {
        HostileFixture fx;
        QVERIFY(fx.start());
        const QByteArray answer = objectOfAMillionMembers();
        fx.server.on("/rest/v1/rpc/", [&answer](Connection &c, const Request &) { c.respond(200, answer); });
        auto client = fx.client(32 * 1024 * 1024);
        PeakMemory peak;
        std::optional<json::Document> document;
        auto reading = [&]() -> Task<void> { document = co_await client->rpcDocument(QStringLiteral("wide_answer")); };
        const std::optional<supabase::TransportException> error = transportErrorOf(reading(), peak);
        QVERIFY2(!error, error ? qPrintable(error->message) : "");
        QVERIFY(document);
        const json::View root = document->root();
        QCOMPARE(root.size(), std::size_t(kMembers));
        for (const int i : {0, 1, 499'999, kMembers - 1}) QCOMPARE(root["k" + std::to_string(i)].integer(), std::optional<std::int64_t>(i));
        QVERIFY(!root["k1000000"].exists());
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
#if defined(KAVELIN_SANITIZED_HEAP)
        // The sanitizer's count is every byte asked of the allocator, the reserves the reader and
        // the network buffers never touch included; the bound is the resident peak's, read plainly.
        QSKIP("the bound holds the resident peak, which a sanitized heap does not give");
#endif
        qInfo("a million members (%lld MiB of text): resident peak +%lld MiB", qint64(answer.size()) >> 20, peak.addedBytes() >> 20);
        // The server's own copy in this process, the body as received, the document's tape and
        // strings, the parser's index of the text while it reads: some 5.5 texts. (The ordered
        // value of the same answer adds its tree of a million members to the same reading.)
        const qint64 bound = 7 * qint64(answer.size());
        QVERIFY2(peak.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileLargeAnswerTest)
#include "large_answer_hostile_test.moc"
