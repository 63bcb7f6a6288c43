#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "queue_delay/relances_repository.h"
#include "queue_forms/pending_payment_repository.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin;
using hostile::Connection;
using hostile::Request;

namespace {

// Awaits `task` while sampling `peak`; what it threw (nothing when it ended well).
template<typename Value>
std::exception_ptr failureOf(Task<Value> task, PeakMemory &peak) {
    std::exception_ptr failure;
    bool done = false;
    auto watch = [&]() -> Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    Task<void> running = watch();
    spinUntil([&]() {
        peak.sample();
        return done;
    }, 600000); // a safety net only
    return failure;
}

template<typename Error>
bool isA(const std::exception_ptr &failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Error &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A small answer costs no more than the reading machinery itself.
constexpr qint64 kSmallAnswerBound = 8 * 1024 * 1024;

} // namespace

// The business repositories against a server that answers numbers and members no record can
// hold: each read fails with its own typed error, at once and in bounded memory, where it used
// to wrap a number or take an entry with empty ids.
class HostileBusinessValuesTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aPendingPaymentTotalNoCountCanBeIsRefused_data() {
        QTest::addColumn<QByteArray>("total");
        QTest::newRow("1e308") << QByteArray("1e308");
        QTest::newRow("past an int") << QByteArray("4294967296");
        QTest::newRow("negative") << QByteArray("-3");
        QTest::newRow("past 64 bits") << QByteArray("184467440737095516150");
    }
    void aPendingPaymentTotalNoCountCanBeIsRefused() {
        QFETCH(QByteArray, total);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/rest/v1/rpc/kavelin_queue_form_v1", [total](Connection &c, const Request &) {
            c.respond(200, R"({"workspace_id":"ws-1","total":)" + total + R"(,"rows":[{"conversation_id":"c1"}]})");
        });
        auto client = fx.client();
        const queue_forms::PendingPaymentRepository repository(QStringLiteral("ws-1"), client.get(), &fx.clock);
        PeakMemory peak;
        const std::exception_ptr failure = failureOf(repository.load(QString(), 24, 0), peak);
        QVERIFY2(isA<queue_forms::PendingPaymentFormatError>(failure), "the page is refused with a format error");
        if (peak.measured())
            QVERIFY2(peak.addedBytes() <= kSmallAnswerBound, qPrintable(QStringLiteral("+%1 MiB").arg(peak.addedBytes() >> 20)));
    }

    void aQueueDelayEntryWithoutTextIdsIsRefused_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("refused");
        QTest::newRow("well formed") << QByteArray(R"({"id":"q1","workspace_id":"ws-1","conversation_id":"c1"})") << false;
        QTest::newRow("id an object") << QByteArray(R"({"id":{},"workspace_id":"ws-1","conversation_id":"c1"})") << true;
        QTest::newRow("workspace a number") << QByteArray(R"({"id":"q1","workspace_id":12,"conversation_id":"c1"})") << true;
        QTest::newRow("conversation a list") << QByteArray(R"({"id":"q1","workspace_id":"ws-1","conversation_id":[]})") << true;
        QTest::newRow("all three") << QByteArray(R"({"id":{},"workspace_id":12,"conversation_id":[]})") << true;
        QTest::newRow("no id") << QByteArray(R"({"workspace_id":"ws-1","conversation_id":"c1","status":"active"})") << true;
    }
    void aQueueDelayEntryWithoutTextIdsIsRefused() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, refused);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/rest/v1/rpc/queue_delay_get_v1", [entry](Connection &c, const Request &) { c.respond(200, entry); });
        auto client = fx.client();
        relance::RelancesRepository repository(relance::RelancesRepository::Dependencies{client.get(), &fx.clock, {}, {}});
        PeakMemory peak;
        std::optional<relance::QueueDelayEntry> read;
        auto reading = [&]() -> Task<void> { read = co_await repository.fetchQueueDelay(QStringLiteral("c1")); };
        const std::exception_ptr failure = failureOf(reading(), peak);
        QCOMPARE(isA<relance::RelanceFormatError>(failure), refused);
        if (!refused) {
            QVERIFY(!failure);
            QVERIFY(read);
            QCOMPARE(read->id, QStringLiteral("q1"));
        }
        QCOMPARE(fx.server.requestsTo("/rest/v1/rpc/queue_delay_get_v1"), 1);
        if (peak.measured())
            QVERIFY2(peak.addedBytes() <= kSmallAnswerBound, qPrintable(QStringLiteral("+%1 MiB").arg(peak.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileBusinessValuesTest)
#include "business_values_hostile_test.moc"
