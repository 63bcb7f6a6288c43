// The inbox sync engine draining one support window end to end from the stand-in on loopback:
// 10,000 WhatsApp conversations, one a minute over the last seven days, no injected delay (the
// longer presets read their first slice only and leave history to the agent; "last_7d" drains
// all of it in the background). The stand-in runs on a thread of its own with its own clock, so
// the client's own time is the process's CPU time over the drain less the stand-in thread's
// (decoding, also on the reader pool, hydrations, merge, emit, status, cache writes; waiting
// for replies costs it nothing).
// Reported beside the floor of parsing the same window pages alone: that time, the wall time
// of the drain, the pages and the backend calls by kind, and the time to the first painted rows.
// Also beside a bare floor: the same requests sent again through a bare QNetworkAccessManager
// one after another, their answers read into documents, and one write of the shown rows.
// The client's figure is also split by thread (the engine's, Qt's HTTP thread, the reader pool,
// the rest) and per backend call, so that what of it is transport shows.

#include "cache/memory_cache_store.h"
#include "inbox_sync/inbox_sync_service.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_local_search.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include "bench_support.h"
#include "standin_thread.h"
#include "bench_tasks.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <limits>
#include <pthread.h>
#include <algorithm>
#include <memory>

using namespace kavelin::message;

namespace {

namespace syncdrainbench {

constexpr const char *kChat = "chat";
constexpr const char *kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
constexpr const char *kHistoryRpc = "support_inbox_history_window_keyset_v1";

// `count` WhatsApp conversations, one a minute back from a minute before `now`.
Json conversations(int count, Instant now) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        const QString at = now.plusMicros(-seconds(60) - seconds(60) * qint64(i)).toIsoUtcMicros();
        rows.push_back(Json{{"id", QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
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

using benchsupport::cpuNanos;

// Parsing the drain's own page bytes alone, on this thread's CPU clock (the wall clock counts
// whatever else the machine runs), best of a few passes: the first pass also pays for the
// allocator growing and the bytes coming back into cache, which the drain paid once as well.
double parseFloorMillis(const QList<QByteArray> &pages) {
    qint64 best = std::numeric_limits<qint64>::max();
    for (int pass = 0; pass < 5; ++pass) {
        const qint64 before = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
        qsizetype parsed = 0;
        for (const QByteArray &page : pages) parsed += qsizetype(json::parse(page).value_or(Json()).size());
        benchmark::DoNotOptimize(parsed);
        best = std::min(best, cpuNanos(CLOCK_THREAD_CPUTIME_ID) - before);
    }
    return double(best) / 1e6;
}

// The stand-in on its own thread, with what its handlers record for the bench.
struct Backend : benchsupport::StandinThread {
    ~Backend() { stop(); }
    // Filled on the backend's thread while a drain runs; read between drains.
    QMutex mutex;
    QList<QByteArray> pages;
    qint64 handlerNanos = 0;
};

using benchsupport::settleVoid;

// The same requests again through a bare QNetworkAccessManager, one after another, each answer
// read into a document: the transport and parsing floor of the drain's calls.
qsizetype replayBare(const QString &url, const QList<standin::Request> &requests) {
    QNetworkAccessManager manager;
    qsizetype answered = 0;
    for (const standin::Request &request : requests) {
        QUrl target(url + request.path);
        target.setQuery(request.query);
        QNetworkRequest outgoing(target);
        for (auto header = request.headers.constBegin(); header != request.headers.constEnd(); ++header) {
            const QByteArray name = header.key().toLower();
            if (name == "host" || name == "content-length" || name == "connection" || name == "accept-encoding") continue;
            outgoing.setRawHeader(header.key(), header.value());
        }
        QNetworkReply *reply = manager.sendCustomRequest(outgoing, request.method, request.body);
        QEventLoop waiting;
        QObject::connect(reply, &QNetworkReply::finished, &waiting, &QEventLoop::quit);
        if (!reply->isFinished()) waiting.exec();
        const json::DocumentResult answer = json::readDocument(reply->readAll());
        if (answer) ++answered;
        reply->deleteLater();
    }
    return answered;
}

} // namespace syncdrainbench

void inboxSyncDrainFromStandin(benchmark::State &state) {
    using namespace syncdrainbench;
    benchsupport::application();
    debuglog::setEchoToStderr(false);
    CompositionScope scope;
    CompositionSlot<CompositionScope>::Binding binding(scope);
    FakeClock clock;
    const Instant now = *Instant::parseIso8601(QStringLiteral("2026-03-02T12:00:00Z"));
    clock.setNow(now);
    Backend backend;
    bool listening = false;
    QString url;
    QString key;
    const int count = int(state.range(0));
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
        server.setTable(QStringLiteral("conversations"), conversations(count, now), QString::fromLatin1(kChat));
        server.setTable(QStringLiteral("members"), Json::array());
        standin::installSupportInboxRpcs(server);
        // The window pages as the stand-in answers them, and the time its handlers take.
        standin::StandinServer *standin = &server;
        Backend *held = &backend;
        server.onRpc(QString::fromLatin1(kHistoryRpc),
                     [standin, held](const standin::Request &request) {
                         QElapsedTimer timer;
                         timer.start();
                         standin::Response answer =
                             standin::supportInboxWindowAnswer(*standin, request, QString::fromLatin1(kHistoryRpc));
                         QMutexLocker lock(&held->mutex);
                         held->handlerNanos += timer.nsecsElapsed();
                         held->pages.append(answer.body);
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
    double windowHandlerMillis = 0;
    double floorMillis = 0;
    double firstPaintMillis = 0;
    qsizetype rows = 0;
    qsizetype pageCount = 0;
    qsizetype calls = 0;
    qsizetype profileCalls = 0;
    qsizetype otherCalls = 0;
    QList<QByteArray> pages;
    QList<standin::Request> recorded;
    double bareFloorMillis = 0;
    qsizetype bareAnswered = 0;
    for (auto _ : state) {
        backend.run([&] {
            QMutexLocker lock(&backend.mutex);
            backend.pages.clear();
            backend.handlerNanos = 0;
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
        QElapsedTimer total;
        double painted = -1;
        bool synced = false;
        QDeadlineTimer bound(120000);
        QEventLoop waiting;
        // The drain's own news ends the wait as soon as it is over; a coarse look every 10 ms
        // covers the rest (a poll every millisecond would count as the client's time).
        const auto over = [&] { return (synced && !engine.isBusy(windowKey)) || bound.hasExpired(); };
        engine.setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &shown) {
            if (k == windowKey && !shown.isEmpty() && painted < 0) painted = double(total.nsecsElapsed()) / 1e6;
            if (over()) waiting.quit();
        });
        const QHash<qint64, benchsupport::ThreadCpu> threadsBefore = benchsupport::threadCpuNow();
        total.start();
        const qint64 cpuBefore = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 backendBefore = backend.cpuNanos();
        auto run = [&]() -> Task<void> {
            co_await engine.sync(args);
            synced = true;
            if (over()) waiting.quit();
        };
        Task<void> started = run();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &waiting, [&] {
            if (over()) waiting.quit();
        });
        poll.start(10);
        if (!over()) waiting.exec();
        poll.stop();
        const qint64 backendSpent = backend.cpuNanos() - backendBefore;
        const double spent = double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - backendSpent) / 1e6;
        threads += benchsupport::threadSplit(threadsBefore, benchsupport::threadCpuNow(), backend.threadId(), spent);
        clientMillis += spent;
        backendMillis += double(backendSpent) / 1e6;
        wallMillis += double(total.nsecsElapsed()) / 1e6;
        firstPaintMillis += painted;
        rows = engine.window(windowKey).size();
        backend.run([&] {
            QMutexLocker lock(&backend.mutex);
            pages = backend.pages;
            windowHandlerMillis += double(backend.handlerNanos) / 1e6;
            const QList<standin::Request> requests = backend.server->requests();
            recorded = requests;
            calls = requests.size();
            profileCalls = 0;
            otherCalls = 0;
            for (const standin::Request &request : requests) {
                if (request.path.endsWith(QLatin1String("support_external_contact_profile_lookup_v1"))) ++profileCalls;
                else if (!request.path.endsWith(QString::fromLatin1(kHistoryRpc))) ++otherCalls;
            }
        });
        pageCount = pages.size();
        floorMillis += parseFloorMillis(pages);
        // The bare floor: the same calls' transport and parsing, then one write of the rows the
        // window shows to the same kind of store. Process CPU less the stand-in's, as above.
        const QList<InboxConversationLocal> shown = engine.window(windowKey);
        const qint64 bareBefore = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 bareBackendBefore = backend.cpuNanos();
        bareAnswered = replayBare(url, recorded);
        kavelin::cache::MemoryCacheStore store(clock);
        for (const InboxConversationLocal &row : shown) {
            kavelin::cache::CacheKey key(TeamInboxWindowCache::kListNamespace, row.fields().id);
            kavelin::cache::CacheEntry entry{TeamInboxWindowCache::serializeConversationText(row), std::nullopt, 6};
            settleVoid(store.write(std::move(key), std::move(entry)));
        }
        const qint64 bareBackend = backend.cpuNanos() - bareBackendBefore;
        bareFloorMillis += double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - bareBefore - bareBackend) / 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["client_cpu_ms"] = clientMillis / runs;
    threads.report(state.counters, runs, clientMillis, calls);
    state.counters["parse_floor_ms"] = floorMillis / runs;
    state.counters["goal_ms"] = 2 * floorMillis / runs;
    // The floor of the goal (client CPU at most 2.5 times it): the bare transport of the
    // same calls, their answers read, one write of the shown rows.
    state.counters["bare_floor_ms"] = bareFloorMillis / runs;
    state.counters["bare_goal_ms"] = 2.5 * bareFloorMillis / runs;
    state.counters["ratio_to_bare"] = bareFloorMillis > 0 ? clientMillis / bareFloorMillis : 0;
    state.counters["bare_answers"] = double(bareAnswered);
    state.counters["drain_wall_ms"] = wallMillis / runs;
    state.counters["window_handlers_ms"] = windowHandlerMillis / runs;
    state.counters["backend_cpu_ms"] = backendMillis / runs;
    state.counters["first_paint_ms"] = firstPaintMillis / runs;
    state.counters["rows"] = double(rows);
    state.counters["pages"] = double(pageCount);
    state.counters["backend_calls"] = double(calls);
    state.counters["profile_calls"] = double(profileCalls);
    state.counters["other_calls"] = double(otherCalls);
}
BENCHMARK(inboxSyncDrainFromStandin)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

namespace syncdrainbench {

using benchsupport::settle;

InboxConversationLocal pageRow(int i, const Instant &end) {
    InboxConversationLocalFields f;
    f.id = QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    f.source = QStringLiteral("teamSupport");
    f.channel = QStringLiteral("whatsapp");
    f.displayName = QStringLiteral("Client %1").arg(i);
    f.phone = QStringLiteral("+2376%1").arg(70000000 + i);
    f.conversationStatus = QStringLiteral("open");
    f.lastText = QStringLiteral("Bonjour, ma commande est-elle partie ?");
    f.lastTime = end.plusMicros(-seconds(60) - seconds(60) * qint64(i));
    f.updateTime = f.lastTime;
    f.unreadCount = i % 3;
    f.isUnassigned = true;
    return InboxConversationLocal(f);
}

} // namespace syncdrainbench

// The drain's cache writes alone: 10,000 rows in 24 pages of 420 written as the engine writes
// each page (the window cache, then the search entries when the write changed something),
// beside the floor of one write of the same rows to the same kind of store (each row's stored
// text made once, as the cache makes it, and written). CPU time of this thread.
void inboxSyncDrainCacheWrites(benchmark::State &state) {
    using namespace syncdrainbench;
    benchsupport::application();
    FakeClock clock;
    clock.setNow(*Instant::parseIso8601(QStringLiteral("2026-03-02T12:00:00Z")));
    TeamInboxQueryState::Fields fields;
    fields.actorKey = QStringLiteral("uid:bench|role:agent");
    fields.datePreset = QStringLiteral("last_7d");
    fields.status = QStringLiteral("all");
    fields.anchor = clock.now();
    fields.range = KavelinResolvedRange{clock.now().plusMicros(-seconds(7 * 24 * 3600)), clock.now()};
    const TeamInboxQueryState query(fields);
    const TeamInboxHeldRange window{TeamInboxHeldTime::utc(query.range().start), TeamInboxHeldTime::utc(query.range().end)};
    constexpr int kRows = 10'000;
    constexpr int kPage = 420;
    QList<InboxConversationLocal> rows;
    for (int i = 0; i < kRows; ++i) rows.append(pageRow(i, clock.now()));
    double writesMillis = 0;
    double floorMillis = 0;
    qsizetype held = 0;
    qint64 skipped = 0;
    for (auto _ : state) {
        // The guard's quarantine lasts as long as its loader: each pass has its own.
        SafeCacheChunkLoader loader(clock);
        auto owned = std::make_unique<kavelin::cache::MemoryCacheStore>(clock);
        TeamInboxLocalSearch search(*owned);
        TeamInboxWindowCache cache(std::move(owned), loader, clock, [] { return QStringLiteral("uid:bench|role:agent"); });
        kavelin::cache::MemoryCacheStore floorStore(clock);
        qint64 before = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
        for (int from = 0; from < kRows; from += kPage) {
            const QList<InboxConversationLocal> page = rows.mid(from, kPage);
            TeamInboxCacheWriteResult written = settle(cache.persistBatch(query, page, window));
            if (written.changed) settleVoid(search.index(query, page, std::move(written.payloads)));
        }
        writesMillis += double(cpuNanos(CLOCK_THREAD_CPUTIME_ID) - before) / 1e6;
        const std::optional<TeamInboxWindowManifest> manifest = settle(cache.readManifest(query));
        held = manifest ? manifest->conversationIds().size() : 0;
        skipped = loader.metrics().skippedReads() - loader.metrics().notFoundReads();
        before = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
        for (const InboxConversationLocal &row : rows) {
            kavelin::cache::CacheKey key(TeamInboxWindowCache::kListNamespace,
                                         TeamInboxWindowCache::entityKey(query, row.fields().id));
            kavelin::cache::CacheEntry entry{TeamInboxWindowCache::serializeConversationText(row), std::nullopt, 6};
            settleVoid(floorStore.write(std::move(key), std::move(entry)));
        }
        floorMillis += double(cpuNanos(CLOCK_THREAD_CPUTIME_ID) - before) / 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["ids"] = double(held);
    // Reads the guard refused other than missing entries: a manifest past its size bound is
    // dropped and rebuilt from the pages that follow.
    state.counters["refused_reads"] = double(skipped);
    state.counters["writes_cpu_ms"] = writesMillis / runs;
    state.counters["one_write_floor_ms"] = floorMillis / runs;
    state.counters["ratio"] = floorMillis > 0 ? writesMillis / floorMillis : 0;
}
BENCHMARK(inboxSyncDrainCacheWrites)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
