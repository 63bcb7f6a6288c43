// The inbox sync engine's refresh queue under a realtime burst, against the stand-in on loopback:
// 100 refresh requests on 10 conversations of a loaded support window, 20 ms apart (a burst of
// message events), then the debounce. Reported: the backend calls the burst cost beside its
// floor (one light-row read per drain pass: `light_reads` beside `floor_calls`), the passes, the requests folded into waiting jobs,
// and the wall time of the whole burst on loopback (stand-in included).

#include "inbox_sync/inbox_sync_service.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"
#include "standin/rpc/support_by_id_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include "bench_support.h"
#include "standin_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace {

namespace refreshburstbench {

constexpr const char *kChat = "chat";
constexpr const char *kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
constexpr int kConversations = 10;
constexpr int kRequests = 100;

// The index is padded to 12 decimal digits, so 7 gives an id ending in 000000000007. The seeded
// rows and the burst's requests both take their ids from here, which is what makes each request
// name a conversation that exists.
QString conversationId(int i) { return QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

Json conversations(Instant now) {
    Json rows = Json::array();
    for (int i = 0; i < kConversations; ++i) {
        // Row i was last active i + 1 minutes before `now`: row 0 at 11:59 and row 9 at 11:50 for
        // a noon clock, so all ten fall inside the two-hour window loaded below.
        const QString at = now.plusMicros(-seconds(60) * qint64(i + 1)).toIsoUtcMicros();
        rows.push_back(Json{{"id", conversationId(i)},
                            {"workspace_id", kWorkspace},
                            {"channel", "whatsapp"},
                            {"contact_name", QStringLiteral("Client %1").arg(i)},
                            {"contact_handle", QStringLiteral("+2376%1").arg(70000000 + i)},
                            {"status", "open"},
                            {"last_message_at", at},
                            {"updated_at", at},
                            {"created_at", at},
                            {"unread_count", 1},
                            {"label_ids", Json::array()}});
    }
    return rows;
}

// Runs this thread's event loop until `done` holds or 60 seconds of real time have passed. The
// bound doesn't follow the fake clock, so a wait that never completes still ends.
bool spin(const std::function<bool()> &done) {
    QDeadlineTimer bound(60000);
    while (!done() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more after the loop, so a condition met just as the bound expires still counts as
    // met.
    return done();
}

} // namespace refreshburstbench

void inboxRefreshBurst(benchmark::State &state) {
    using namespace refreshburstbench;
    benchsupport::application();
    // Log lines echoed to stderr would add their own cost to the measured wall time.
    debuglog::setEchoToStderr(false);
    CompositionScope scope;
    CompositionSlot<CompositionScope>::Binding binding(scope);
    // Declared before the server, the client and the engine, which are all built on it, so it is
    // destroyed after them.
    FakeClock clock;
    const Instant now = *Instant::parseIso8601(QStringLiteral("2026-03-02T12:00:00Z"));
    clock.setNow(now);
    standin::StandinServer server(clock);
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
    server.setTable(QStringLiteral("workspaces"), Json::array({Json{{"id", kWorkspace}, {"time_zone", "Africa/Douala"}}}),
                    QString::fromLatin1(kChat));
    // `user` comes from addUser, so the account has to exist before this row can tie it to the
    // workspace.
    server.setTable(QStringLiteral("agents"),
                    Json::array({Json{{"id", "a0000000-0000-4000-8000-000000000001"},
                                      {"user_id", user},
                                      {"workspace_id", kWorkspace},
                                      {"active", true}}}),
                    QString::fromLatin1(kChat));
    server.setTable(QStringLiteral("conversations"), conversations(now), QString::fromLatin1(kChat));
    server.setTable(QStringLiteral("members"), Json::array());
    standin::installSupportInboxRpcs(server);
    standin::installSupportByIdRpcs(server);

    const std::unique_ptr<supabase::SupabaseClient> signedIn =
        benchsupport::signedInAgentClient(server.url(), server.publishableKey(), clock);
    supabase::SupabaseClient &client = *signedIn;

    InboxSyncService::Options engineOptions = benchsupport::agentEngineOptions(client, clock);
    InboxSyncService engine(engineOptions);
    InboxSyncService::SyncArgs args;
    args.channel = QStringLiteral("whatsapp");
    args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
    const QString key = engine.windowKeyFor(args);
    bool synced = false;
    // The coroutine reaches its captures through this closure after each suspension, so the lambda
    // needs a name and must outlive the task. A temporary would leave it dangling.
    auto run = [&]() -> Task<void> {
        co_await engine.sync(args);
        synced = true;
    };
    Task<void> started = run();
    // The sync returning is not enough: the window must also have stopped being busy, or calls
    // left over from loading would be counted in the first burst.
    if (!spin([&] { return synced && !engine.isBusy(key); })) {
        state.SkipWithError("the window did not load");
        return;
    }

    double clientMillis = 0;
    qsizetype calls = 0;
    qsizetype lightReads = 0;
    int passes = 0;
    int coalesced = 0;
    // The engine's metrics are running totals, so baselines are taken once the window has loaded
    // and each run reports only the difference.
    int batchesBefore = engine.metric(QStringLiteral("refresh_batch_count"));
    int coalescedBefore = engine.metric(QStringLiteral("refresh_coalesced_count"));
    for (auto _ : state) {
        // Drops the requests of the sign-in, the load or the previous run, so the counts below
        // cover this burst alone.
        server.clearRequests();
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < kRequests; ++i) {
            InboxRefreshRequest request;
            request.channel = QStringLiteral("whatsapp");
            request.reason = QStringLiteral("msg_update");
            // Going round by i % 10 asks for each conversation ten times, 200 ms of fake time
            // apart; the whole burst spans 2 s.
            engine.queueRefreshConversation(conversationId(i % kConversations), request);
            clock.advance(millis(20));
            // Lets timers and replies that are already due run between two requests, so a pass can
            // start while the burst is still going on.
            QCoreApplication::processEvents();
        }
        // Moves fake time on for the debounce without sleeping; the spin after it waits for real
        // loopback replies until the queue is idle.
        clock.advance(millis(2000));
        spin([&] { return engine.refreshQueue().isIdle(); });
        clientMillis += double(total.nsecsElapsed()) / 1e6;
        // From here to `coalesced` the values are overwritten by each run, so their counters
        // describe the last one, while `clientMillis` adds up over the runs and is averaged at the
        // end.
        calls = server.requests().size();
        lightReads = server.requestsTo(QStringLiteral("/rest/v1/rpc/support_conversation_headers_by_ids_v1")).size();
        passes = engine.metric(QStringLiteral("refresh_batch_count")) - batchesBefore;
        coalesced = engine.metric(QStringLiteral("refresh_coalesced_count")) - coalescedBefore;
        // Brings the baseline up to the reading just taken: from 3, a reading of 5 gives 2 passes
        // and a new baseline of 5.
        batchesBefore += passes;
        coalescedBefore += coalesced;
        // The light rows read in this run are remembered for 2 s: the next run starts past that.
        clock.advance(seconds(5));
    }
    state.counters["backend_calls"] = double(calls); // the light-row reads and their identity look-ups
    state.counters["light_reads"] = double(lightReads);
    state.counters["passes"] = double(passes);
    state.counters["floor_calls"] = double(passes); // one light-row read per pass
    state.counters["requests"] = double(kRequests);
    state.counters["coalesced"] = double(coalesced);
    state.counters["burst_ms"] = clientMillis / double(state.iterations());
}
// A fixed count keeps the library from searching for one by calling the function, set-up included,
// again and again.
BENCHMARK(inboxRefreshBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
