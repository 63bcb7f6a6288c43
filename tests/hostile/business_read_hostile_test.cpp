#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "app_services/bounded_read.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_limits.h"
#include "automation/kavelin_workspace_automation_repository.h"
#include "commerce/kavelin_product_repository.h"
#include "reconciliation/brissel_recent_repository.h"
#include "reconciliation/qvtr_reconciliation_issue.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "inbox_screen/kavelin_qdl_sales_catalog.h"
#include "queue_delay/relances_repository.h"
#include "queue_forms/pending_payment_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_list_bound.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTest>
#include <exception>
#include <functional>
#include <string>

using namespace kavelin;

namespace {

constexpr int kFloodItems = 1'000'000;

// `count` items written `item` apart by commas, between `head` and `tail`: a million of them in
// a few milliseconds.
QByteArray listAnswer(const QByteArray &head, const QByteArray &item, int count, const QByteArray &tail) {
    QByteArray body;
    body.reserve(head.size() + qsizetype(count) * (item.size() + 1) + tail.size());
    body += head;
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        body += item;
    }
    body += tail;
    return body;
}

// The answer as a server in another process sends it: written from the case's own bytes, so
// that this process holds no second copy of it while the client reads.
hostile::FloodServer answering(const QByteArray &answer) {
    return hostile::FloodServer([&answer](hostile::FloodPeer &peer) {
        if (peer.readUntil("\r\n\r\n").isEmpty()) return;
        peer.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size()) +
                   "\r\nConnection: close\r\n\r\n");
        peer.write(answer);
    });
}

std::unique_ptr<supabase::SupabaseClient> clientOf(const QString &url, FakeClock &clock, std::shared_ptr<MemorySecureStorage> storage) {
    supabase::ClientOptions options;
    options.url = url;
    options.publishableKey = HostileFixture::kKey;
    options.clock = &clock;
    options.sessionStorage = std::move(storage);
    options.sessionStorageKey = QStringLiteral("kavelin.auth.session");
    options.maxResponseBytes = 50 * 1024 * 1024; // the application's cap
    options.autoRefreshToken = false;
    return std::make_unique<supabase::SupabaseClient>(options);
}

// What one read cost: its records (or its failure), the resident peak, the longest pass of the
// event loop while it ran (shown for the figures, never a pass rule).
struct ReadOutcome {
    qint64 records = -1;
    std::exception_ptr failure;
    qint64 longestPassMs = 0;
};

ReadOutcome runRead(Task<qint64> task, PeakMemory &peak) {
    ReadOutcome outcome;
    bool done = false;
    auto watch = [&]() -> Task<void> {
        try {
            outcome.records = co_await std::move(task);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        done = true;
    };
    Task<void> running = watch();
    // A zero-time beat runs once per pass of the loop: the time between two beats is one pass.
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&]() {
        outcome.longestPassMs = std::max(outcome.longestPassMs, sinceBeat.restart());
        peak.sample();
    });
    beat.start();
    spinUntil([&]() { return done; }, 600000); // a safety net only
    return outcome;
    return outcome;
}

struct ReadCase {
    QByteArray answer;
    qint64 asked = 0;
    // The read against `client`; its records, counted.
    std::function<Task<qint64>(supabase::SupabaseClient *client, FakeClock &clock)> read;
    // The typed failure the read must end with; none: it succeeds.
    std::function<bool(const std::exception_ptr &)> refusal;
};

Task<qint64> pendingPayments(supabase::SupabaseClient *client, FakeClock *clock) {
    const queue_forms::PendingPaymentRepository repository(QStringLiteral("w-1"), client, clock);
    const queue_forms::PendingPaymentPage page = co_await repository.load(QString(), 24, 0);
    co_return qint64(page.rows.size());
}

Task<qint64> queueDelayRead(supabase::SupabaseClient *client, FakeClock *clock) {
    relance::RelancesRepository repository(relance::RelancesRepository::Dependencies{client, clock, {}, {}});
    const std::optional<relance::QueueDelayEntry> entry = co_await repository.fetchQueueDelay(QStringLiteral("c-1"));
    co_return entry ? 1 : 0;
}

Task<qint64> salesCatalog(supabase::SupabaseClient *client, FakeClock *clock) {
    mature_workspace::KavelinQdlSalesCatalog catalog(QStringLiteral("w-1"), relance::boundedRelanceRpcInvoker(client, clock));
    const relance::QueueDelaySalesCatalogData data = co_await catalog.load(QStringLiteral("CM"), std::nullopt, std::nullopt);
    co_return qint64(data.products.size());
}

Task<qint64> productSearch(supabase::SupabaseClient *client, FakeClock *clock) {
    const commerce::KavelinProductRepository repository(
        relance::boundedRelanceRpcInvoker(client, clock, relance::kRelanceCatalogTimeoutMicros));
    const commerce::KavelinProductPage page = co_await repository.search(QStringLiteral("w-1"), QString(), std::nullopt, std::nullopt);
    co_return qint64(page.products.size());
}

constexpr const char *kWorkspace = "8f14e45f-ceea-467f-a5e1-0a1b2c3d4e5f";

Task<qint64> automationSnapshot(supabase::SupabaseClient *client, FakeClock *clock) {
    const workspace_automation::KavelinWorkspaceAutomationRepository repository(
        std::make_shared<const workspace_actions::KavelinWorkspaceActionTransport>(client, clock));
    const workspace_automation::KavelinWorkspaceAutomationSnapshot snapshot = co_await repository.load(QString::fromLatin1(kWorkspace));
    co_return qint64(snapshot.channels.size());
}

Task<qint64> invoiceCheckFeed(supabase::SupabaseClient *client, FakeClock *clock) {
    const reconciliation::BrisselRecentRepository repository(reconciliation::InvoiceCheckBackend{client, clock});
    const reconciliation::BrisselRecentPage page = co_await repository.page(QStringLiteral("w-1"), std::nullopt);
    co_return qint64(page.issues.size());
}

template<typename Error>
bool thrownIs(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error &) {
        return true;
    } catch (...) {
        return false;
    }
}

ReadCase caseNamed(const QString &name) {
    if (name == QLatin1String("pending payments")) {
        return {listAnswer(R"({"workspace_id":"w-1","total":1000000,"rows":[)", R"({"conversation_id":"c"})", kFloodItems, "]}"),
                queue_forms::PendingPaymentRepository::kPageSize,
                [](supabase::SupabaseClient *client, FakeClock &clock) { return pendingPayments(client, &clock); },
                {}};
    }
    if (name == QLatin1String("queue delay read")) {
        // A list is no follow-up: refused, its rows never read.
        return {listAnswer("[", R"({"id":"e"})", kFloodItems, "]"), 1,
                [](supabase::SupabaseClient *client, FakeClock &clock) { return queueDelayRead(client, &clock); },
                thrownIs<relance::RelanceStateError>};
    }
    if (name == QLatin1String("queue delay sales catalog")) {
        return {listAnswer(R"({"workspace_id":"w-1","stores":[],"products":[)", R"({"catalog_item_id":"p","source":"s","store_id":"t"})", 100'000, "]}"),
                relance::kRelanceSalesCatalogMaxProducts,
                [](supabase::SupabaseClient *client, FakeClock &clock) { return salesCatalog(client, &clock); },
                {}};
    }
    if (name == QLatin1String("product search")) {
        return {listAnswer(R"({"workspace_id":"w-1","catalog_mode":"native","products":[)", R"({"id":"p","name":"n"})", 100'000, "]}"),
                commerce::KavelinProductRepository::kPageSize,
                [](supabase::SupabaseClient *client, FakeClock &clock) { return productSearch(client, &clock); },
                {}};
    }
    if (name == QLatin1String("invoice-check feed")) {
        // A page past what a page holds is refused, none of its issues read.
        return {listAnswer(R"({"next_cursor":null,"issues":[)", R"({"conversation_id":"c"})", 250'000, "]}"),
                reconciliation::BrisselRecentRepository::kPageMaxIssues,
                [](supabase::SupabaseClient *client, FakeClock &clock) { return invoiceCheckFeed(client, &clock); },
                thrownIs<reconciliation::InvoiceCheckFormatError>};
    }
    if (name == QLatin1String("automation snapshot")) {
        // Channels of one id: the contract refuses a repeated one, so the flood is refused typed
        // once its first channels are read (and only those).
        const QByteArray head = QByteArray(R"({"workspace_id":")") + kWorkspace + R"(","enabled":true,"sequences":[],"channels":[)";
        const QByteArray channel = QByteArray(R"({"id":")") + kWorkspace + R"(","label":"L"})";
        return {listAnswer(head, channel, 200'000, "]}"), workspace_automation::KavelinWorkspaceAutomationLimits::kSnapshotChannelMax,
                [](supabase::SupabaseClient *client, FakeClock &clock) { return automationSnapshot(client, &clock); },
                thrownIs<workspace_automation::KavelinAutomationFormatError>};
    }
    return {};
}

} // namespace

// The business repositories against a server that answers far more than was asked: no more
// records than were asked for are made, the rest of the answer is never read into values, the
// records are made on a worker thread, and the process's peak stays within the answer's own size
// and a few MiB.
class HostileBusinessReadTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aFloodIsReadNoFurtherThanAsked_data() {
        QTest::addColumn<QString>("read");
        for (const char *read : {"pending payments", "queue delay read", "queue delay sales catalog", "product search", "automation snapshot", "invoice-check feed"})
            QTest::newRow(read) << QString::fromLatin1(read);
    }
    void aFloodIsReadNoFurtherThanAsked() {
        QFETCH(QString, read);
        const ReadCase c = caseNamed(read);
        QVERIFY(!c.answer.isEmpty());
        hostile::FloodServer server = answering(c.answer);
        QVERIFY(server.listening());
        FakeClock clock;
        auto client = clientOf(server.url(), clock, std::make_shared<MemorySecureStorage>());
        const int offThreadBefore = services::boundedRecordsOffThread();
        PeakMemory peak;
        const ReadOutcome outcome = runRead(c.read(client.get(), clock), peak);
        server.finish();
        if (peak.measured())
            qInfo("%s: %lld records of %lld asked, %lld MiB answered, resident peak +%lld MiB, longest pass %lld ms", qPrintable(read),
                  outcome.records, c.asked, qint64(c.answer.size()) >> 20, peak.addedBytes() >> 20, outcome.longestPassMs);
        if (c.refusal) {
            QVERIFY(outcome.failure);
            QVERIFY(c.refusal(outcome.failure));
        } else {
            if (outcome.failure) {
                try {
                    std::rethrow_exception(outcome.failure);
                } catch (const std::exception &error) {
                    QFAIL(error.what());
                }
            }
            QVERIFY2(outcome.records >= 0 && outcome.records <= c.asked,
                     qPrintable(QStringLiteral("%1 records of %2 asked").arg(outcome.records).arg(c.asked)));
        }
        // Records, when there are any, are made on a worker thread.
        if (!c.refusal) QVERIFY(services::boundedRecordsOffThread() > offThreadBefore);
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
        // The answer as received, and a few MiB: the reader's own buffers and the records asked.
        const qint64 bound = qint64(c.answer.size()) + 8 * 1024 * 1024;
        QVERIFY2(peak.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileBusinessReadTest)
#include "business_read_hostile_test.moc"
