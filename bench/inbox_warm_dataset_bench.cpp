// The conversation list kept current on many loaded rows, against the stand-in on loopback, time
// on a fake clock (only the work is timed, never a wait):
//   build-rel/bench/kavelin_warm_dataset_bench
// - silentReconcileTick: the poller's silent reconcile of 12,000 loaded rows (the keyset reads,
//   merge, projection, selection, hydration scheduling) beside its floor, the same window reads
//   made bare (the same requests, their bodies parsed into documents). Goal: ratio ≤ 2.
// - warmSwitch: a filter change back to a dataset remembered seconds ago (6,000 rows each way),
//   from the change to the rows and counts on the controller. Goal: ≤ 16 ms.
// - callsPerMinute: one minute of an idle list with an open conversation (the 6 s poller, the
//   label catalog's checks over realtime, the open history's refresh), backend requests counted
//   by path, at 24, 1,000 and 12,000 loaded rows.
#include "inbox_screen/inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_chat_panel_state.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_poller.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "standin/realtime_hub.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include "bench_support.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace warmdatasetbench {

// Initialised with the other namespace-scope objects, so benchsupport::application() has been
// called before a benchmark body here uses the controllers and the chat panel.
QApplication *const warmDatasetBenchInstance = benchsupport::application();

// Ties three things together in callsPerMinute: the history rows carry this conversation id, the
// row is looked up by it in the loaded list, and the panel opens on that row.
const QString kOpen = QStringLiteral("c002");
const QString kRevisionPath = QStringLiteral("/rest/v1/kavelin_workspace_invalidation");

// `count` conversations, newest first, alternating WhatsApp and Messenger.
Json mixedConversations(int count) {
    // Numbering starts at 1, odd numbers being WhatsApp and even ones Messenger. An even `count`
    // therefore splits exactly in half (12,000 gives 6,000 of each), which warmSwitch relies on
    // when it expects `total / 2` rows per channel.
    Json rows = Json::array();
    for (int i = 1; i <= count; ++i)
        rows.push_back(screenConversation(i, i, i % 2 ? QStringLiteral("whatsapp") : QStringLiteral("messenger")));
    return rows;
}

Json historyRow(const QString &id, const QString &at, const QString &text) {
    return Json{{"id", id},          {"conversation_id", kOpen}, {"workspace_id", kScreenWorkspace},
                {"direction", "inbound"}, {"type", "text"},     {"body", text},
                {"text", text},      {"created_at", at},        {"status", "delivered"}};
}

// Taken from nanoseconds so that fractions of a millisecond survive: 1,500,000 ns gives 1.5.
double elapsedMs(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Every row the dataset has, through the list's own paging.
bool loadEverything(InboxScreenStandin &fx, KavelinMatureWorkspaceController &controller, int expected) {
    // The paging call is awaited first, then the event loop is spun until both loading flags are
    // down. The row count must match exactly, so surplus rows fail the setup just as missing ones
    // do.
    await(controller.loadToEnd());
    return fx.spinUntil([&]() { return !controller.loadingMore && !controller.loading; }) &&
           controller.items.size() == expected;
}

// A visible load after a filter change (180 ms of fake time after it), to its end.
bool settleChange(InboxScreenStandin &fx, KavelinMatureWorkspaceController &controller) {
    fx.clock->advance(millis(180));
    return fx.spinUntil([&]() { return !controller.loading && !controller.refreshing; });
}

// `bodies` is taken by value, so the coroutine owns its list across suspensions. `client` and
// `rows` are plain pointers and must stay valid until the task has finished. The requests go one
// at a time, each awaited before the next is sent.
Task<void> bareReads(supabase::SupabaseClient *client, QList<Json> bodies, int *rows) {
    supabase::RpcOptions options;
    options.schema = kScreenChat;
    for (const Json &body : bodies) {
        // Only the size of the "rows" member is read from the parsed document. No inbox items are
        // built from it, which keeps this side a floor for the reconcile.
        const json::Document page = co_await client->rpcDocument(kWindowRpc, body, options);
        *rows += int(page.root().member("rows").size());
    }
}

} // namespace warmdatasetbench

static void silentReconcileTick(benchmark::State &state) {
    using namespace warmdatasetbench;
    const int total = int(state.range(0));
    InboxScreenStandin fx;
    if (!fx.start(mixedConversations(total))) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.live = false; // the ticks are run here
    KavelinMatureWorkspaceController &controller = fx.makeController(std::move(inputs));
    await(controller.initialize());
    if (!loadEverything(fx, controller, total)) {
        state.SkipWithError("the rows did not all load");
        return;
    }
    double tickMs = 0, floorMs = 0;
    int windowCalls = 0, bareRows = 0, kept = 0;
    for (auto _ : state) {
        // The request log is emptied on every iteration, so the window requests collected after
        // the tick are those of this tick alone, without the previous iteration's bare reads.
        fx.server->clearRequests();
        QElapsedTimer tick;
        tick.start();
        // Counts are left out of the refresh, so the tick covers the reconcile of the rows already
        // loaded and not a recount.
        await(controller.load(true, KavelinMatureWorkspaceController::LoadOptions{
                                        .reconcileLoaded = true, .refreshCounts = false, .silent = true}));
        tickMs += elapsedMs(tick);
        kept = int(controller.items.size());
        QList<Json> bodies;
        // The bodies are copied out before the replay starts, because the bare reads go to the
        // same server. A request without a readable JSON body is replayed with a null one.
        for (const standin::Request &request : fx.server->requestsTo(kWindowPath)) bodies << request.json().value_or(Json());
        windowCalls = int(bodies.size());
        // Reset per iteration, so `bare_rows`, like `window_calls` and `rows_kept`, describes the
        // last iteration and is not a sum.
        bareRows = 0;
        QElapsedTimer bare;
        bare.start();
        await(bareReads(fx.client.get(), bodies, &bareRows));
        floorMs += elapsedMs(bare);
        state.SetIterationTime(double(tick.nsecsElapsed()) / 1e9);
    }
    const double runs = double(state.iterations());
    state.counters["tick_ms"] = tickMs / runs;
    state.counters["floor_reads_ms"] = floorMs / runs;
    // A ratio of the summed times, not a mean of per-iteration ratios: ticks totalling 300 ms over
    // reads totalling 200 ms give 1.5. A zero floor reports 0 instead of dividing by it.
    state.counters["ratio"] = floorMs > 0 ? tickMs / floorMs : 0;
    state.counters["window_calls"] = windowCalls;
    state.counters["rows_kept"] = kept; // must stay `total`: a reconcile never loses rows
    state.counters["bare_rows"] = bareRows;
    fx.stop();
}
BENCHMARK(silentReconcileTick)->Arg(12000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void warmSwitch(benchmark::State &state) {
    using namespace warmdatasetbench;
    const int total = int(state.range(0));
    InboxScreenStandin fx;
    if (!fx.start(mixedConversations(total))) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.live = false;
    KavelinMatureWorkspaceController &controller = fx.makeController(std::move(inputs));
    await(controller.initialize());
    // Both channels loaded to their ends, one after the other, their counters complete.
    const QStringList channels = {QStringLiteral("whatsapp"), QStringLiteral("messenger")};
    // The order matters: Messenger is loaded last and stays the active filter, so the first timed
    // switch, to WhatsApp, is a real change. Waiting for the counts as well lets the timed part
    // expect a complete total for either channel.
    for (const QString &channel : channels) {
        fx.filters->setChannel(channel);
        if (!settleChange(fx, controller) || !loadEverything(fx, controller, total / 2) ||
            !fx.spinUntil([&]() { return controller.coordinator().countsCoverVisibleItems(); })) {
            state.SkipWithError("a channel did not load");
            return;
        }
    }
    double worstMs = 0, sumMs = 0;
    int warm = 0, switches = 0;
    for (auto _ : state) {
        // Even switches go to WhatsApp and odd ones to Messenger, so no iteration sets the channel
        // that is already active.
        const QString channel = channels[switches % 2];
        QElapsedTimer timer;
        timer.start();
        // Only this call is timed, and the event loop is not spun before the check below. What
        // counts as warm must therefore be in place when setChannel returns.
        fx.filters->setChannel(channel);
        const double ms = elapsedMs(timer);
        state.SetIterationTime(ms / 1e3);
        ++switches;
        // Rows and total must both equal half the dataset (6,000 of 12,000) with no load running.
        // A switch that shows the rows but still lacks its counts is not warm.
        if (!controller.loading && controller.items.size() == total / 2 && controller.counts.total == total / 2) ++warm;
        worstMs = std::max(worstMs, ms);
        sumMs += ms;
        // The refresh in place the change schedules, outside the timed part.
        state.PauseTiming();
        // Lets the scheduled refresh run to its end before the next switch, so that its work does
        // not fall into the next timed call.
        settleChange(fx, controller);
        fx.spinUntil([&]() { return controller.coordinator().countsCoverVisibleItems(); });
        state.ResumeTiming();
    }
    state.counters["switch_ms"] = sumMs / std::max(1, switches);
    state.counters["worst_ms"] = worstMs;
    state.counters["goal_ms"] = 16;
    // With 20 switches of which 19 were warm this gives 0.95. The divisor is at least 1, so a run
    // without iterations does not divide by zero.
    state.counters["warm_share"] = double(warm) / std::max(1, switches); // 1: every switch was shown at once
    fx.stop();
}
BENCHMARK(warmSwitch)->Arg(12000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

static void callsPerMinute(benchmark::State &state) {
    using namespace warmdatasetbench;
    const int total = int(state.range(0));
    InboxScreenStandin fx;
    if (!fx.start(mixedConversations(total))) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    auto hub = std::make_unique<standin::RealtimeHub>(*fx.server);
    fx.server->setTable(QStringLiteral("kavelin_workspace_invalidation"),
                        Json::array({Json{{"workspace_id", kScreenWorkspace}, {"catalog_revision", 1}}}), kScreenChat,
                        {QStringLiteral("workspace_id")});
    fx.server->setTable(QStringLiteral("messages"),
                        Json::array({historyRow(QStringLiteral("m1"), QStringLiteral("2026-12-15T09:00:00Z"), QStringLiteral("Bonjour")),
                                     historyRow(QStringLiteral("m2"), QStringLiteral("2026-12-15T09:01:00Z"), QStringLiteral("Ma commande ?"))}),
                        kScreenChat);
    // One lifecycle object is shared by the controller and the chat panel, so both follow the same
    // app state.
    auto lifecycle = std::make_shared<ManualAppLifecycle>();
    // Unlike the other two benchmarks, `live` keeps its default here, since the poller's own ticks
    // are what is counted.
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.lifecycle = lifecycle;
    inputs.realtimeClient = fx.client.get();
    KavelinMatureWorkspaceController &controller = fx.makeController(std::move(inputs));
    await(controller.initialize());
    // A total that fits in the first page needs no further paging, so both the paging and its row
    // check are skipped.
    if (total > KavelinMaturePaginationState::kFirstPage && !loadEverything(fx, controller, total)) {
        state.SkipWithError("the rows did not all load");
        return;
    }
    const std::optional<KavelinWorkspaceInboxItem> row = selectedKavelinMatureItem(controller.items, kOpen);
    if (!row) {
        state.SkipWithError("the open conversation is not loaded");
        return;
    }
    // Aliasing constructor: the pointer refers to the inner repository but shares ownership with
    // the controller's outer one, so the inner object is not deleted separately and its owner
    // lives as long as the panel's services hold this pointer.
    const std::shared_ptr<KavelinWorkspaceInboxRepository> repository(controller.repositoryPtr(),
                                                                      &controller.repository().repository());
    KavelinMatureChatPanelServices services = kavelinMatureChatPanelServices(controller, repository);
    services.refresh.client = fx.client.get();
    services.refresh.lifecycle = lifecycle;
    auto panel = std::make_unique<KavelinMatureChatPanelState>(*row, services, true);
    panel->start();
    controller.select(*row);
    KavelinMatureRealtimeInvalidation *list = controller.realtime();
    // Runs the list and the open chat until both are quiet: no flush pending or running, no poll,
    // load or refresh under way. Either realtime object may be null and then counts as quiet.
    const auto settle = [&]() {
        KavelinMatureRealtimeInvalidation *chat = panel->refresh()->realtime();
        return fx.spinUntil([&]() {
            // The predicate itself moves the fake clock. A pending flush waits on that clock,
            // which does not advance by itself, so without this step the spin could not see the
            // flush happen.
            if ((list && list->hasPendingFlush()) || (chat && chat->hasPendingFlush()))
                fx.clock->advance(KavelinMatureRealtimeInvalidation::kFlushDelayMicros);
            return (!list || (!list->hasPendingFlush() && !list->isFlushing())) &&
                   (!chat || (!chat->hasPendingFlush() && !chat->isFlushing())) && !controller.poller()->isInFlight() &&
                   !controller.refreshing && !controller.loading && !controller.metaLoading &&
                   !panel->refresh()->isRunning() && !panel->latestRequestInFlight();
        });
    };
    // Start-up traffic, the channel join and the first revision read, has to be over before
    // measuring, or it would be counted in the first minute.
    fx.spinUntil([&]() { return list && hub->joinCount(list->channelName()) == 1 && fx.requestCount(kRevisionPath) >= 1; });
    settle();
    QMap<QString, int> byPath;
    int calls = 0, minutes = 0;
    for (auto _ : state) {
        fx.server->clearRequests();
        // Ten steps of the 6 s poll interval make the minute. Settling after each one lets the
        // requests it caused finish before the clock moves on and before the log is read.
        for (int step = 0; step < 10; ++step) {
            fx.clock->advance(KavelinMatureInboxPoller::kBaseIntervalMicros);
            settle();
        }
        for (const standin::Request &request : fx.server->requests()) {
            if (request.path.startsWith(QLatin1String("/realtime/"))) continue; // the socket itself
            ++calls;
            // Keyed by the last path segment, so "/rest/v1/messages" is counted under "messages".
            // Paths that end alike share one counter.
            ++byPath[request.path.section(QLatin1Char('/'), -1)];
        }
        ++minutes;
    }
    // An average over the iterations: 30 calls in 2 minutes give 15. The per-path counters below
    // are divided the same way.
    state.counters["calls_per_min"] = double(calls) / std::max(1, minutes);
    state.counters["rows"] = double(controller.items.size());
    for (auto it = byPath.constBegin(); it != byPath.constEnd(); ++it)
        state.counters[it.key().toStdString()] = double(it.value()) / std::max(1, minutes);
    // The panel goes first, while the controller and client it uses are still up. The hub was
    // built on a reference to the server, so it goes before the fixture is stopped.
    panel.reset();
    hub.reset();
    fx.stop();
}
// The time reported here includes the spinning in settle. The counters are the result to read.
BENCHMARK(callsPerMinute)->Arg(24)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(2);
