// The inbox sync engine draining one support window end to end from the stand-in on loopback:
// 10,000 WhatsApp conversations, one a minute over the last seven days, no injected delay (the
// longer presets read their first slice only and leave history to the agent; "last_7d" drains
// all of it in the background). Reported: the
// client's own time (decoding, hydrations, merge, emit, status, cache writes: the whole drain
// less the stand-in's handlers) beside the floor of parsing the same window pages alone, the
// pages and backend calls, and the time to the first painted rows.

#include "cache/memory_cache_store.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_service.h"
#include "message/team_inbox/cache/safe_cache_chunk_loader.h"
#include "message/team_inbox/cache/team_inbox_window_cache.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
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
    standin::StandinServer server(clock);
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
    server.setTable(QStringLiteral("workspaces"), Json::array({Json{{"id", kWorkspace}, {"time_zone", "Africa/Douala"}}}),
                    QString::fromLatin1(kChat));
    server.setTable(QStringLiteral("agents"),
                    Json::array({Json{{"id", "a0000000-0000-4000-8000-000000000001"},
                                      {"user_id", user},
                                      {"workspace_id", kWorkspace},
                                      {"active", true}}}),
                    QString::fromLatin1(kChat));
    server.setTable(QStringLiteral("conversations"), conversations(int(state.range(0)), now), QString::fromLatin1(kChat));
    server.setTable(QStringLiteral("members"), Json::array());
    standin::installSupportInboxRpcs(server);

    // The window pages as the stand-in answers them, and the time its handlers take.
    QList<QByteArray> pages;
    qint64 handlerNanos = 0;
    standin::StandinServer *standin = &server;
    server.onRpc(QString::fromLatin1(kHistoryRpc),
                 [standin, &pages, &handlerNanos](const standin::Request &request) {
                     QElapsedTimer timer;
                     timer.start();
                     standin::Response answer = standin::supportInboxWindowAnswer(*standin, request, QString::fromLatin1(kHistoryRpc));
                     handlerNanos += timer.nsecsElapsed();
                     pages.append(answer.body);
                     return answer;
                 },
                 QString::fromLatin1(kChat));

    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    QCoro::waitFor(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));

    double clientMillis = 0;
    double floorMillis = 0;
    double firstPaintMillis = 0;
    qsizetype rows = 0;
    qsizetype pageCount = 0;
    qsizetype calls = 0;
    for (auto _ : state) {
        pages.clear();
        handlerNanos = 0;
        server.clearRequests();
        SafeCacheChunkLoader loader(clock);
        InboxSyncService::Options engineOptions;
        engineOptions.client = &client;
        engineOptions.clock = &clock;
        engineOptions.windowCache =
            std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(clock), loader, clock);
        engineOptions.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        engineOptions.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        InboxSyncService engine(engineOptions);
        InboxSyncService::SyncArgs args;
        args.channel = QStringLiteral("whatsapp");
        args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_7d"));
        const QString key = engine.windowKeyFor(args);
        QElapsedTimer total;
        double painted = -1;
        engine.setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &shown) {
            if (k == key && !shown.isEmpty() && painted < 0) painted = double(total.nsecsElapsed()) / 1e6;
        });
        total.start();
        bool synced = false;
        auto run = [&]() -> Task<void> {
            co_await engine.sync(args);
            synced = true;
        };
        Task<void> started = run();
        QDeadlineTimer bound(120000);
        while (!(synced && !engine.isBusy(key)) && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double totalMillis = double(total.nsecsElapsed()) / 1e6;
        clientMillis += totalMillis - double(handlerNanos) / 1e6;
        firstPaintMillis += painted;
        rows = engine.window(key).size();
        pageCount = pages.size();
        calls = server.requests().size();
        QElapsedTimer floor;
        floor.start();
        qsizetype parsed = 0;
        for (const QByteArray &page : std::as_const(pages)) parsed += qsizetype(json::parse(page).value_or(Json()).size());
        floorMillis += double(floor.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(parsed);
    }
    const double runs = double(state.iterations());
    state.counters["client_ms"] = clientMillis / runs;
    state.counters["parse_floor_ms"] = floorMillis / runs;
    state.counters["goal_ms"] = 2 * floorMillis / runs;
    state.counters["first_paint_ms"] = firstPaintMillis / runs;
    state.counters["rows"] = double(rows);
    state.counters["pages"] = double(pageCount);
    state.counters["backend_calls"] = double(calls);
}
BENCHMARK(inboxSyncDrainFromStandin)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
