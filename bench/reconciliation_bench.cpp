// The invoice-phone checks against the seeded stand-in: one sweep of a multi-page Brissel feed
// beside the same calls' bare transport and parsing with the same 250 ms gaps, the feed calls a
// monitor makes under its 10 s poll, and the QVTR check of a few hundred ids in calls.
#include "bench_support.h"

#include "reconciliation/brissel_global_monitor.h"
#include "reconciliation/brissel_recent_repository.h"
#include "reconciliation/qvtr_reconciliation_repository.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/current_route_service.h"
#include "standin/rpc/reconciliation_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"
#include "ui/motion.h"
#include "ui/navigator.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace kavelin::reconciliation;

namespace reconciliationbench {

constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
constexpr int kExtraIssues = 15; // with the seed's nine: 8 pages of 3

// A seeded stand-in on `clock` with a longer feed, and a signed-in client.
struct Backend {
    // The order matters: the server listens before its URL goes into the client options, and the
    // seed is loaded before its rows are copied. The sign-in at the end uses the password given to
    // loadSeed, so the two literals must stay equal.
    explicit Backend(Clock &clock) : server(clock) {
        benchsupport::application();
        server.listen(0);
        server.loadSeed(QStringLiteral("motdepasse-local"));
        const Json seeded = server.tableRows(QStringLiteral("invoice_phone_issues"), QStringLiteral("chat"));
        const Json conversations = server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        int added = 0;
        for (const Json &conversation : conversations) {
            if (added == kExtraIssues) break;
            // Only conversations of the swept workspace get an issue, so a seed with fewer than
            // kExtraIssues of them gives a shorter feed.
            if (json::string(json::member(conversation, "workspace_id")) != QLatin1String(kDouala)) continue;
            // The first seeded issue serves as a template, which needs a seed with at least one.
            // The three fields set below keep the copies apart: the fourth gets id "issue-x003"
            // and contact key "bench:3".
            Json row = seeded[0];
            row["id"] = QStringLiteral("issue-x%1").arg(added, 3, 10, QLatin1Char('0')).toStdString();
            row["conversation_id"] = json::member(conversation, "id");
            row["contact_key"] = QStringLiteral("bench:%1").arg(added).toStdString();
            server.insertRow(QStringLiteral("invoice_phone_issues"), row, QStringLiteral("chat"));
            ++added;
        }
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        // Client and server share one clock, so advancing a FakeClock moves both.
        options.clock = &clock;
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = std::make_unique<supabase::SupabaseClient>(options);
        QCoro::waitFor(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
    }
    // Counts the requests logged since the last clearRequests, so a caller clears the log first to
    // leave out earlier traffic.
    int calls(const char *function) const {
        return int(server.requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)).size());
    }
    // Declared before the client, so it is destroyed after it and outlives its user.
    standin::StandinServer server;
    std::unique_ptr<supabase::SupabaseClient> client;
};

// The repository is taken by value, so the coroutine keeps its own copy across suspensions; the
// clock is a reference and must outlive the task.
Task<int> sweep(BrisselRecentRepository repository, Clock &clock) {
    std::optional<QString> cursor;
    int issues = 0;
    do {
        const BrisselRecentPage page = co_await repository.page(QString::fromLatin1(kDouala), cursor);
        issues += int(page.issues.size());
        cursor = page.nextCursor;
        // The gap falls between pages and not after the last: 8 pages make 7 gaps, so 1.75 s of a
        // sweep is waiting.
        if (cursor) co_await clock.sleep(BrisselGlobalMonitor::kPageGapMicros);
    } while (cursor);
    co_return issues;
}

// The same calls: the transport and the JSON read only, with the same gaps.
Task<int> bareSweep(supabase::SupabaseClient &client, Clock &clock) {
    std::optional<QString> cursor;
    int issues = 0;
    do {
        Json params{{"p_workspace_id", kDouala}, {"p_after_id", nullptr}};
        if (cursor) params["p_after_id"] = cursor->toStdString();
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        const supabase::Answer answer = co_await client.rpcAnswer(QStringLiteral("kavelin_brissel_recent_v1"), params, options);
        // Only the size of the array is read and no issue records are built, which keeps the
        // mapping cost out of this floor.
        issues += int(answer.value.member("issues").size());
        const json::View next = answer.value.member("next_cursor");
        // Anything but a string, such as the null of a last page, empties the cursor and ends the
        // loop.
        cursor = next.isString() ? std::optional<QString>(next.string()) : std::nullopt;
        if (cursor) co_await clock.sleep(BrisselGlobalMonitor::kPageGapMicros);
    } while (cursor);
    co_return issues;
}

} // namespace reconciliationbench

// Seeding and sign-in happen before the timed loop, so an iteration is one whole sweep. The issues
// counter holds the last sweep's total, to be compared with that of the bare one.
static void BM_BrisselSweep(benchmark::State &state) {
    using namespace reconciliationbench;
    Backend backend(Clock::system());
    const BrisselRecentRepository repository(InvoiceCheckBackend{backend.client.get(), &Clock::system()});
    int issues = 0;
    for (auto _ : state) issues = QCoro::waitFor(sweep(repository, Clock::system()));
    state.counters["issues"] = issues;
}
// Wall time is needed because the gaps are spent waiting, which CPU time would not show. The fixed
// count bounds the run, as five sweeps of 8 pages already wait 8.75 s.
BENCHMARK(BM_BrisselSweep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

static void BM_BrisselSweepBareTransport(benchmark::State &state) {
    using namespace reconciliationbench;
    Backend backend(Clock::system());
    int issues = 0;
    for (auto _ : state) issues = QCoro::waitFor(bareSweep(*backend.client, Clock::system()));
    state.counters["issues"] = issues;
}
BENCHMARK(BM_BrisselSweepBareTransport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The monitor on the inbox page for one minute of fake time: the feed calls of its sweeps, one
// sweep per 10 s poll and none overlapping.
static void BM_BrisselPollCallRate(benchmark::State &state) {
    using namespace reconciliationbench;
    // Declared before the backend, which keeps using it and so must be destroyed first.
    FakeClock clock;
    Backend backend(clock);
    kavelin::ui::motion::setInstant(true);
    int perMinute = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1100, 760);
        kavelin::ui::ForegroundState foreground(nullptr);
        auto *navigator = new kavelin::ui::Navigator(&window);
        navigator->setGeometry(window.rect());
        navigator->addObserver(&kavelin::services::CurrentRouteService::instance().observer());
        // A QPointer turns null when the widget is deleted, so idle can test it; it is filled when
        // the route is built.
        QPointer<BrisselGlobalMonitor> monitor;
        navigator->addRoute(QStringLiteral("/inbox"), [&](const kavelin::ui::RouteSettings &) {
            BrisselMonitorDependencies deps;
            deps.backend = {backend.client.get(), &clock};
            deps.foreground = &foreground;
            monitor = new BrisselGlobalMonitor(new QLabel(QStringLiteral("corps")), {}, QString::fromLatin1(kDouala), seconds(10), deps);
            return new kavelin::message::KavelinConversationPopupHost(monitor, QString::fromLatin1(kDouala));
        });
        window.show();
        auto pushed = navigator->pushNamed(QStringLiteral("/inbox"));
        // Lets the monitor settle at the current fake time. The first four passes give queued work
        // a chance to start, as isBusy could still be false before it; the loop then runs events
        // until the monitor has finished what it can without the clock moving.
        const auto idle = [&]() {
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            while (monitor && monitor->isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        };
        idle();
        // Cleared once the page has settled, so the calls made on opening are not counted in the
        // minute.
        backend.server.clearRequests();
        // Steps of one page gap, 240 in the minute at 250 ms, let a sweep waiting between pages go
        // on at the next step. A single jump of 60 s would not let the polls and pages follow one
        // another as they do in real time.
        for (qint64 at = 0; at < seconds(60); at += BrisselGlobalMonitor::kPageGapMicros) {
            clock.advance(BrisselGlobalMonitor::kPageGapMicros);
            idle();
        }
        perMinute = backend.calls("kavelin_brissel_recent_v1");
        // Deleted by hand because foreground, declared after window, is destroyed before it. Left
        // to the window, the navigator and its page would outlive the ForegroundState the monitor
        // was given.
        delete navigator;
    }
    state.counters["feed_calls_per_minute"] = perMinute;
    // Division rounded up: 24 issues in pages of 3 give 26 / 3 = 8, and a 25th would give 9.
    state.counters["pages_per_sweep"] = (backend.server.tableRows(QStringLiteral("invoice_phone_issues"), QStringLiteral("chat")).size() +
                                         standin::reconciliation_rpcs::kPageSize - 1) / standin::reconciliation_rpcs::kPageSize;
}
BENCHMARK(BM_BrisselPollCallRate)->Iterations(1);

// A check of 350 ids: serial chunks of 100, counted in calls.
static void BM_QvtrCheckCalls(benchmark::State &state) {
    using namespace reconciliationbench;
    Backend backend(Clock::system());
    QStringList ids;
    for (const Json &row : backend.server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
        ids.append(json::string(json::member(row, "id")));
    // Takes at most 350, fewer if the table is shorter, which is why the ids counter reports the
    // real size.
    ids = ids.mid(0, 350);
    const QvtrReconciliationRepository repository(InvoiceCheckBackend{backend.client.get(), &Clock::system()});
    int calls = 0;
    for (auto _ : state) {
        // Drops the sign-in and any earlier requests, so calls covers one check: 350 ids make
        // chunks of 100, 100, 100 and 50, hence 4.
        backend.server.clearRequests();
        QCoro::waitFor(repository.check(ids, QString::fromLatin1(kDouala)));
        calls = backend.calls("kavelin_qvtr_reconciliation_v2");
    }
    state.counters["ids"] = double(ids.size());
    state.counters["calls"] = calls;
}
BENCHMARK(BM_QvtrCheckCalls)->Iterations(1);
