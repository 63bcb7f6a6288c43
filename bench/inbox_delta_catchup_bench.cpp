// The inbox sync engine catching a loaded support window up through the updated-since delta,
// against the stand-in on loopback: 10,000 WhatsApp conversations drained into one "last_7d"
// window, then 2,000 of them get a new message and the delta reads them (5 pages of 400, the
// default delta limit) and patches them in. The stand-in runs on a thread of its own with its
// own clock, so the client's own time is the process's CPU time over the delta less the
// stand-in thread's (decoding, hydrations, the reads by id of the changed rows, the patches,
// emits and cache writes; waiting for replies costs it nothing).
// Reported beside two floors: parsing the same delta answers alone, and parsing those plus the
// answers of the by-id functions the run called (the header rows; the identity look-ups each
// read makes next are served elsewhere and not weighed); each with its goal (twice it) and the
// client's ratio to it; the wall time of the delta, the rows changed and the backend calls by
// function. The client's figure is also split by thread (the engine's, Qt's HTTP thread, the
// reader pool, the rest) and per backend call, beside one header read by id timed alone, and
// beside the bare transport of the run's own calls replayed at the same concurrency (the wall
// time's goal is 1.5 × that replay's).

#include "cache/memory_cache_store.h"
#include "inbox_sync/inbox_sync_service.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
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
#include <QHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <pthread.h>

using namespace kavelin::message;

namespace {

namespace deltacatchupbench {

constexpr const char *kChat = "chat";
constexpr const char *kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
constexpr const char *kDeltaRpc = "support_inbox_history_updated_since_v1";
constexpr int kWindowRows = 10000;
constexpr int kChangedRows = 2000;

// Full UUIDs, or ids of 21 characters. The window cache's manifest lists every id of the window
// twice (flat and per slice) and is read under a budget of 786,432 bytes: 10,000 UUIDs pass it,
// so the manifest of such a window cannot be read back and its delta falls back to a full sync.
QString conversationId(int i, bool uuids) {
    return uuids ? QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))
                 : QStringLiteral("c0a80001-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// `count` WhatsApp conversations, one a minute back from a minute before `now`.
Json conversations(int count, Instant now, bool uuids) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        const QString at = now.plusMicros(-seconds(60) - seconds(60) * qint64(i)).toIsoUtcMicros();
        rows.push_back(Json{{"id", conversationId(i, uuids)},
                            {"workspace_id", kWorkspace},
                            {"channel", "whatsapp"},
                            {"contact_name", QStringLiteral("Client %1").arg(i)},
                            {"contact_handle", QStringLiteral("+2376%1").arg(70000000 + i)},
                            {"status", "open"},
                            {"last_message_at", at},
                            {"last_message_preview", "Bonjour, ma commande est-elle partie ?"},
                            {"updated_at", at},
                            {"created_at", at},
                            {"unread_count", i % 3},
                            {"label_ids", Json::array()}});
    }
    return rows;
}

// The first `changed` conversations get a new message each, 10 ms apart, inside the last
// minute: after the window's watermark, so the delta returns exactly these.
void giveNewMessages(Json &rows, int changed, Instant now) {
    for (int i = 0; i < changed; ++i) {
        const QString at = now.plusMicros(-seconds(59) + millis(10) * qint64(i)).toIsoUtcMicros();
        Json &row = rows[std::size_t(i)];
        row["last_message_at"] = at;
        row["updated_at"] = at;
        row["last_message_preview"] = "Le colis est arrivé, merci !";
        row["unread_count"] = 1;
    }
}

using benchsupport::cpuNanos;

// The stand-in on its own thread, with what its handlers record for the bench.
struct Backend : benchsupport::StandinThread {
    ~Backend() { stop(); }
    QMutex mutex;
    QList<QByteArray> deltaPages; // the delta answers, as sent
    QList<QByteArray> byIdAnswers; // the answers to the reads by id, as sent
};

// Waits in the event loop until `done` holds: the caller's completion quits `waiting` when it
// gives one (the loop is then looked at only for the bound), a look every 10 ms does otherwise.
// A poll spinning, or one waking every few milliseconds over a minute of stand-in replies, would
// count as the client's time.
void waitFor(const std::function<bool()> &done, QEventLoop *given = nullptr) {
    QDeadlineTimer bound(300000);
    QEventLoop own;
    QEventLoop &waiting = given ? *given : own;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &waiting, [&] {
        if (done() || bound.hasExpired()) waiting.quit();
    });
    poll.start(given ? 300000 : 10);
    if (!done()) waiting.exec();
}

} // namespace deltacatchupbench

void inboxDeltaCatchUp(benchmark::State &state) {
    using namespace deltacatchupbench;
    benchsupport::application();
    debuglog::setEchoToStderr(qEnvironmentVariableIsSet("KAVELIN_BENCH_LOG"));
    CompositionScope scope;
    CompositionSlot<CompositionScope>::Binding binding(scope);
    FakeClock clock;
    const Instant now = *Instant::parseIso8601(QStringLiteral("2026-03-02T12:00:00Z"));
    clock.setNow(now);
    const bool uuids = state.range(0) == 1;
    Backend backend;
    bool listening = false;
    QString url;
    QString key;
    backend.run([&] {
        backend.clock = std::make_unique<FakeClock>();
        backend.clock->setNow(now);
        backend.server = std::make_unique<standin::StandinServer>(*backend.clock);
        standin::StandinServer &server = *backend.server;
        listening = server.listen(0);
        url = server.url();
        key = server.publishableKey();
        const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server.setTable(QStringLiteral("workspaces"), Json::array({Json{{"id", kWorkspace}, {"time_zone", "Africa/Douala"}}}),
                        QString::fromLatin1(kChat));
        server.setTable(QStringLiteral("agents"),
                        Json::array({Json{{"id", "a0000000-0000-4000-8000-000000000001"},
                                          {"user_id", user},
                                          {"workspace_id", kWorkspace},
                                          {"active", true}}}),
                        QString::fromLatin1(kChat));
        server.setTable(QStringLiteral("conversations"), conversations(kWindowRows, now, uuids), QString::fromLatin1(kChat));
        server.setTable(QStringLiteral("members"), Json::array());
        standin::installSupportInboxRpcs(server);
        standin::StandinServer *standin = &server;
        Backend *held = &backend;
        standin::installSupportByIdRpcs(server, [held](const QString &, const QByteArray &body) {
            QMutexLocker lock(&held->mutex);
            held->byIdAnswers.append(body);
        });
        server.onRpc(QString::fromLatin1(kDeltaRpc),
                     [standin, held](const standin::Request &request) {
                         standin::Response answer =
                             standin::supportInboxUpdatedSinceAnswer(*standin, request, QString::fromLatin1(kDeltaRpc));
                         QMutexLocker lock(&held->mutex);
                         held->deltaPages.append(answer.body);
                         return answer;
                     },
                     QString::fromLatin1(kChat));
    });
    if (!listening) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }

    const std::unique_ptr<supabase::SupabaseClient> signedIn = benchsupport::signedInAgentClient(url, key, clock);
    supabase::SupabaseClient &client = *signedIn;

    double clientMillis = 0;
    benchsupport::ThreadSplit threads; // the client's figure by thread
    double wallMillis = 0;
    double backendMillis = 0;
    double floorMillis = 0;
    double fullFloorMillis = 0;
    qsizetype byIdAnswers = 0;
    qsizetype deltaRows = 0;
    qsizetype pageCount = 0;
    qsizetype calls = 0;
    qsizetype byIdCalls = 0;
    qsizetype windowRows = 0;
    qsizetype movedToTop = 0;
    qsizetype windowReads = 0;
    QHash<QString, int> callsByName; // the backend calls of the last run, by function
    QList<std::pair<QString, QByteArray>> sent; // the last run's calls, function and body, in order
    bool ran = false;
    for (auto _ : state) {
        state.PauseTiming();
        backend.run([&] {
            backend.server->setTable(QStringLiteral("conversations"), conversations(kWindowRows, now, uuids), QString::fromLatin1(kChat));
            backend.server->clearRequests();
        });
        SafeCacheChunkLoader loader(clock);
        InboxSyncService::Options engineOptions = benchsupport::agentEngineOptions(client, clock);
        engineOptions.windowCache =
            std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(clock), loader, clock);
        InboxSyncService engine(engineOptions);
        InboxSyncService::SyncArgs args;
        args.channel = QStringLiteral("whatsapp");
        args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_7d"));
        const QString windowKey = engine.windowKeyFor(args);
        bool synced = false;
        auto load = [&]() -> Task<void> {
            co_await engine.sync(args);
            synced = true;
        };
        Task<void> loading = load();
        waitFor([&] { return synced && !engine.isBusy(windowKey); });
        if (engine.window(windowKey).size() != kWindowRows) {
            state.SkipWithError("the window did not load whole");
            return;
        }
        backend.run([&] {
            Json rows = conversations(kWindowRows, now, uuids);
            giveNewMessages(rows, kChangedRows, now);
            backend.server->setTable(QStringLiteral("conversations"), rows, QString::fromLatin1(kChat));
            backend.server->clearRequests();
            QMutexLocker lock(&backend.mutex);
            backend.deltaPages.clear();
            backend.byIdAnswers.clear();
        });
        state.ResumeTiming();

        const QHash<qint64, benchsupport::ThreadCpu> threadsBefore = benchsupport::threadCpuNow();
        QElapsedTimer total;
        total.start();
        const qint64 cpuBefore = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 backendBefore = backend.cpuNanos();
        bool done = false;
        QEventLoop waiting;
        auto catchUp = [&]() -> Task<void> {
            ran = co_await engine.refreshSupportDelta(args, QStringLiteral("manual_done_delta"));
            done = true;
            waiting.quit();
        };
        Task<void> running = catchUp();
        waitFor([&] { return done; }, &waiting);
        const qint64 backendSpent = backend.cpuNanos() - backendBefore;
        const double spent = double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - backendSpent) / 1e6;
        threads += benchsupport::threadSplit(threadsBefore, benchsupport::threadCpuNow(), backend.threadId(), spent);
        clientMillis += spent;
        backendMillis += double(backendSpent) / 1e6;
        wallMillis += double(total.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        const QList<InboxConversationLocal> shown = engine.window(windowKey);
        windowRows = shown.size();
        movedToTop = 0;
        for (qsizetype i = 0; i < shown.size() && i < kChangedRows; ++i)
            if (shown[i].fields().lastText == QStringLiteral("Le colis est arrivé, merci !")) ++movedToTop;
        QList<QByteArray> pages;
        QList<QByteArray> answers;
        backend.run([&] {
            QMutexLocker lock(&backend.mutex);
            pages = backend.deltaPages;
            answers = backend.byIdAnswers;
            const QList<standin::Request> requests = backend.server->requests();
            calls = requests.size();
            byIdCalls = 0;
            windowReads = 0;
            callsByName.clear();
            sent.clear();
            for (const standin::Request &request : requests) {
                sent.append({request.path.section(QLatin1Char('/'), -1), request.body});
                callsByName[request.path.section(QLatin1Char('/'), -1)] += 1;
                if (!request.path.endsWith(QString::fromLatin1(kDeltaRpc))) ++byIdCalls;
                if (request.path.endsWith(QLatin1String("_window_keyset_v1"))) ++windowReads;
            }
        });
        pageCount = pages.size();
        QElapsedTimer floor;
        floor.start();
        qsizetype parsed = 0;
        for (const QByteArray &page : std::as_const(pages)) parsed += qsizetype(json::parse(page).value_or(Json()).size());
        const double deltaParse = double(floor.nsecsElapsed()) / 1e6;
        floorMillis += deltaParse;
        deltaRows = parsed;
        benchmark::DoNotOptimize(parsed);
        QElapsedTimer byIdFloor;
        byIdFloor.start();
        qsizetype answered = 0;
        for (const QByteArray &answer : std::as_const(answers)) answered += qsizetype(json::parse(answer).value_or(Json()).size());
        fullFloorMillis += deltaParse + double(byIdFloor.nsecsElapsed()) / 1e6;
        byIdAnswers = answers.size();
        benchmark::DoNotOptimize(answered);
        state.ResumeTiming();
    }
    // One backend call alone, for the per-call split: the header read by id the delta makes
    // for each changed row, sent one after another straight through the client (request
    // building, the transport, the answer's decoding; no hydration, patch nor cache write).
    constexpr int kBareCalls = 200;
    const QHash<qint64, benchsupport::ThreadCpu> bareBefore = benchsupport::threadCpuNow();
    const qint64 bareCpuBefore = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 bareBackendBefore = backend.cpuNanos();
    bool bareDone = false;
    QEventLoop bareWaiting;
    auto bare = [&]() -> Task<void> {
        supabase::RpcOptions options;
        options.schema = QString::fromLatin1(kChat);
        for (int i = 0; i < kBareCalls; ++i) {
            const Json params{{"p_conv_ids", Json::array({conversationId(i, uuids)})}};
            const supabase::Answer answer = co_await client.rpcAnswer(QStringLiteral("support_conversation_headers_by_ids_v1"), params, options);
            benchmark::DoNotOptimize(answer.value.size());
        }
        bareDone = true;
        bareWaiting.quit();
    };
    Task<void> bareRun = bare();
    waitFor([&] { return bareDone; }, &bareWaiting);
    const qint64 bareBackend = backend.cpuNanos() - bareBackendBefore;
    const double bareClient = double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - bareCpuBefore - bareBackend) / 1e6;
    const benchsupport::ThreadSplit bareSplit =
        benchsupport::threadSplit(bareBefore, benchsupport::threadCpuNow(), backend.threadId(), bareClient);
    state.counters["bare_call_client_us"] = 1000 * bareClient / kBareCalls;
    state.counters["bare_call_engine_us"] = 1000 * bareSplit.engineMillis / kBareCalls;
    state.counters["bare_call_qt_network_us"] = 1000 * bareSplit.networkMillis / kBareCalls;
    state.counters["bare_call_standin_us"] = double(bareBackend) / 1000 / kBareCalls;

    // The bare transport of the same calls at the same concurrency: the last run's calls, the
    // same functions with the same bodies, sent one after another straight through the client
    // (the engine has one in flight at a time). Its wall time is the delta's floor; its client
    // CPU is the transport's and the answers' reading alone.
    const qint64 replayCpuBefore = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 replayBackendBefore = backend.cpuNanos();
    QElapsedTimer replayWall;
    replayWall.start();
    bool replayDone = false;
    qsizetype replayFailures = 0;
    QEventLoop replayWaiting;
    auto replay = [&]() -> Task<void> {
        supabase::RpcOptions options;
        options.schema = QString::fromLatin1(kChat);
        for (const auto &[name, body] : std::as_const(sent)) {
            try {
                const supabase::Answer answer = co_await client.rpcAnswer(name, json::parse(body).value_or(Json::object()), options);
                benchmark::DoNotOptimize(answer.value.size());
            } catch (...) {
                ++replayFailures;
            }
        }
        replayDone = true;
        replayWaiting.quit();
    };
    Task<void> replayRun = replay();
    waitFor([&] { return replayDone; }, &replayWaiting);
    const double replayWallMillis = double(replayWall.nsecsElapsed()) / 1e6;
    const qint64 replayBackend = backend.cpuNanos() - replayBackendBefore;
    const double replayClient = double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - replayCpuBefore - replayBackend) / 1e6;
    state.counters["bare_replay_calls"] = double(sent.size());
    state.counters["bare_replay_failures"] = double(replayFailures);
    state.counters["bare_replay_wall_ms"] = replayWallMillis;
    state.counters["bare_replay_client_ms"] = replayClient;
    state.counters["bare_replay_standin_ms"] = double(replayBackend) / 1e6;

    // The event loop with nothing to do for a second: what the client's threads spend while they
    // only wait (the delta's wall time is mostly the stand-in's).
    const QHash<qint64, benchsupport::ThreadCpu> idleBefore = benchsupport::threadCpuNow();
    const qint64 idleCpuBefore = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 idleBackendBefore = backend.cpuNanos();
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double idleClient =
        double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - idleCpuBefore - (backend.cpuNanos() - idleBackendBefore)) / 1e6;
    const benchsupport::ThreadSplit idleSplit =
        benchsupport::threadSplit(idleBefore, benchsupport::threadCpuNow(), backend.threadId(), idleClient);
    state.counters["idle_client_ms_per_s"] = idleClient;
    state.counters["idle_engine_thread_ms_per_s"] = idleSplit.engineMillis;

    const double runs = double(state.iterations());
    state.counters["client_cpu_ms"] = clientMillis / runs;
    threads.report(state.counters, runs, clientMillis, calls);
    state.counters["parse_floor_ms"] = floorMillis / runs;
    state.counters["goal_ms"] = 2 * floorMillis / runs;
    state.counters["ratio_to_parse"] = floorMillis > 0 ? clientMillis / floorMillis : 0;
    state.counters["parse_all_floor_ms"] = fullFloorMillis / runs; // the delta and by-id function answers
    state.counters["goal_all_ms"] = 2 * fullFloorMillis / runs;
    state.counters["ratio_to_parse_all"] = fullFloorMillis > 0 ? clientMillis / fullFloorMillis : 0;
    state.counters["by_id_answers"] = double(byIdAnswers);
    state.counters["delta_wall_ms"] = wallMillis / runs;
    state.counters["wall_goal_ms"] = 1.5 * replayWallMillis;
    state.counters["wall_ratio_to_bare"] = replayWallMillis > 0 ? wallMillis / runs / replayWallMillis : 0;
    state.counters["cpu_ratio_to_bare"] = replayClient > 0 ? clientMillis / runs / replayClient : 0;
    state.counters["backend_cpu_ms"] = backendMillis / runs;
    state.counters["delta_rows"] = double(deltaRows);
    state.counters["pages"] = double(pageCount);
    state.counters["window_rows"] = double(windowRows);
    state.counters["changed_on_top"] = double(movedToTop);
    state.counters["backend_calls"] = double(calls);
    state.counters["other_calls"] = double(byIdCalls); // reads by id and identity look-ups
    state.counters["window_reads"] = double(windowReads); // a full sync instead of the delta
    state.counters["ran"] = ran ? 1 : 0;
    for (auto call = callsByName.cbegin(); call != callsByName.cend(); ++call)
        state.counters[("calls:" + call.key()).toStdString()] = double(call.value());
}
// 0: ids of 21 characters (the delta runs); 1: UUIDs (the manifest is over its read budget).
BENCHMARK(inboxDeltaCatchUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
