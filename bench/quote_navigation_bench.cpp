// A tap on a quote card whose message is 40 pages back, in the inbox's chat panel against the
// stand-in on loopback, beside its floor: the same 40 older history pages fetched and parsed by
// the message reader alone (both served by the stand-in on this thread; the requests each sends
// are counted beside them). Reported: tap to highlight, the floor, their ratio (goal ≤ 1.5) and the
// event loop's longest and 99th-percentile pause while the tap runs (goal p99 ≤ 16 ms):
//   build-rel/bench/kavelin_quote_bench
#include "inbox_screen/inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/message_list.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include "bench_support.h"

#include <QElapsedTimer>
#include <sys/resource.h>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace quotenavigationbench {

QApplication *const quoteBenchInstance = benchsupport::application();

const QString kOpen = QStringLiteral("c002");
constexpr int kPage = KavelinWorkspaceMessageReader::kPageSize;
constexpr int kPagesBack = 40;
// The newest page, 40 older ones and half a page more; the quoted message sits in the 40th.
constexpr int kMessages = kPage * (kPagesBack + 1) + kPage / 2;
constexpr int kQuoted = kPage / 2 + kPage / 2; // inside the 40th older page

QString messageId(int n) { return QStringLiteral("9d3f0a1b-2c3d-4e5f-8a6b-%1").arg(n, 12, 10, QLatin1Char('0')); }

Json historyRows() {
    Json rows = Json::array();
    const Instant start = *Instant::parseIso8601(QStringLiteral("2026-12-01T08:00:00Z"));
    for (int n = 1; n <= kMessages; ++n) {
        const bool inbound = n % 2;
        const QString text = n == kMessages ? QStringLiteral("Oui, c'est bien ça : je confirme la commande.")
                                            : QStringLiteral("Message numéro %1 de la conversation, avec un peu de texte.").arg(n);
        Json row{{"id", messageId(n)},
                 {"conversation_id", kOpen},
                 {"workspace_id", kScreenWorkspace},
                 {"channel", "whatsapp"},
                 {"direction", inbound ? "inbound" : "outbound"},
                 {"type", "text"},
                 {"text", text},
                 {"body", text},
                 {"status", inbound ? "delivered" : "read"},
                 {"external_message_id", QStringLiteral("wamid.%1").arg(n)},
                 {"created_at", start.plusMicros(qint64(n) * 60'000'000LL).toIsoUtc()}};
        if (n == kMessages) {
            row["reply_to_message_id"] = messageId(kQuoted).toStdString();
            row["reply_to_external_message_id"] = QStringLiteral("wamid.%1").arg(kQuoted).toStdString();
        }
        rows.push_back(row);
    }
    return rows;
}

// Every pause between two turns of the event loop while it watches.
class LoopWatch {
public:
    LoopWatch() {
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout, [this]() {
            const qint64 now = _clock.nsecsElapsed();
            _gaps.push_back(now - _last);
            _last = now;
        });
    }
    void start() {
        _gaps.clear();
        _clock.start();
        _last = 0;
        _timer.start();
    }
    void stop() {
        _timer.stop();
        _gaps.push_back(_clock.nsecsElapsed() - _last);
    }
    double percentileMs(double share) {
        if (_gaps.empty()) return 0;
        std::vector<qint64> sorted = _gaps;
        std::sort(sorted.begin(), sorted.end());
        return double(sorted[std::min(sorted.size() - 1, std::size_t(share * double(sorted.size())))]) / 1e6;
    }
    double longestMs() const { return _gaps.empty() ? 0 : double(*std::max_element(_gaps.begin(), _gaps.end())) / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    std::vector<qint64> _gaps;
};

// The page faults of the whole process so far (the network thread's included): on this kind of
// machine a first write into a fresh page costs more than most of what is written there.
long processFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

struct PageCursor {
    std::optional<Instant> before;
    std::optional<QString> beforeId;
};

// The newest page's cursor: where the tap's first older page starts.
Task<PageCursor> newestPageCursor(std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    const KavelinWorkspaceMessagePage page =
        co_await repository->messageReader().listMessagePage(kScreenWs, kOpen, std::nullopt, std::nullopt);
    PageCursor cursor;
    cursor.before = page.nextBeforeCreatedAt;
    cursor.beforeId = page.nextBeforeId;
    co_return cursor;
}

Task<int> readPages(std::shared_ptr<KavelinWorkspaceInboxRepository> repository, PageCursor from, int pages) {
    std::optional<Instant> before = from.before;
    std::optional<QString> beforeId = from.beforeId;
    int messages = 0;
    for (int p = 0; p < pages; ++p) {
        const KavelinWorkspaceMessagePage page =
            co_await repository->messageReader().listMessagePage(kScreenWs, kOpen, before, beforeId);
        messages += int(page.messages.size());
        if (!page.hasMore) break;
        before = page.nextBeforeCreatedAt;
        beforeId = page.nextBeforeId;
    }
    co_return messages;
}

Task<void> tap(KavelinMatureMessageList *list, KavelinWorkspaceMessage message, bool *ended) {
    co_await list->openQuote(message);
    *ended = true;
}

} // namespace quotenavigationbench

static void quoteFortyPagesBack(benchmark::State &state) {
    using namespace quotenavigationbench;
    InboxScreenStandin fx;
    if (!fx.start(screenConversations(6))) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    fx.server->setTable(QStringLiteral("messages"), historyRows(), kScreenChat);
    auto lifecycle = std::make_shared<ManualAppLifecycle>();
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.live = false;
    KavelinMatureWorkspaceController &controller = fx.makeController(std::move(inputs));
    await(controller.initialize());
    const std::optional<KavelinWorkspaceInboxItem> row = selectedKavelinMatureItem(controller.items, kOpen);
    if (!row) {
        state.SkipWithError("the conversation is not loaded");
        return;
    }
    const std::shared_ptr<KavelinWorkspaceInboxRepository> repository(controller.repositoryPtr(),
                                                                      &controller.repository().repository());
    double tapMs = 0, floorMs = 0, p99Ms = 0, longestMs = 0;
    int floorMessages = 0, highlighted = 0;
    // Both figures serve their pages from the same stand-in on this thread: the requests each
    // sends are counted, so that they are seen to ask the backend for the same work.
    double tapRequests = 0, floorRequests = 0;
    double layouts = 0, paints = 0, tapFaults = 0, floorFaults = 0;
    LoopWatch watch;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh panel on the newest page each round (the memory cache cleared, so the tap reads
        // its pages from the backend as the floor does).
        controller.repository().clearWorkspace(kScreenWs);
        KavelinMatureChatPanelServices services = kavelinMatureChatPanelServices(controller, repository);
        services.refresh.client = fx.client.get();
        services.refresh.lifecycle = lifecycle;
        auto panel = std::make_unique<KavelinMatureChatPanel>(KavelinMatureChatPanelInputs{*row, services, true, {}, {}});
        panel->resize(720, 760);
        panel->show();
        KavelinMatureMessageList *list = panel->messageList();
        if (!fx.spinUntil([&]() { return list->messages().size() == kPage && !panel->state().latestRequestInFlight(); })) {
            state.SkipWithError("the newest page did not show");
            return;
        }
        QCoreApplication::processEvents();
        const KavelinWorkspaceMessage quoting = list->messages().last();
        state.ResumeTiming();

        bool ended = false;
        const int layoutsBefore = list->view()->bubbleDelegate()->layoutsBuilt();
        int framePaints = 0;
        struct PaintFilter : QObject {
            int *count;
            explicit PaintFilter(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override {
                if (event->type() == QEvent::Paint) ++*count;
                return false;
            }
        } paintFilter(&framePaints);
        list->view()->viewport()->installEventFilter(&paintFilter);
        fx.server->clearRequests();
        const long faultsBefore = processFaults();
        QElapsedTimer timer;
        timer.start();
        watch.start();
        tap(list, quoting, &ended);
        fx.spinUntil([&]() { return ended; });
        watch.stop();
        tapMs += double(timer.nsecsElapsed()) / 1e6;
        tapFaults += double(processFaults() - faultsBefore);
        tapRequests += double(fx.server->requests().size());
        layouts += list->view()->bubbleDelegate()->layoutsBuilt() - layoutsBefore;
        paints += framePaints;
        list->view()->viewport()->removeEventFilter(&paintFilter);
        p99Ms = std::max(p99Ms, watch.percentileMs(0.99));
        longestMs = std::max(longestMs, watch.longestMs());
        if (list->rows().highlightedMessageId == std::optional<QString>(messageId(kQuoted))) ++highlighted;

        state.PauseTiming();
        panel.reset();
        controller.repository().clearWorkspace(kScreenWs);
        // The same 40 older pages the tap reads, from the newest page's cursor (the panel had
        // that page before the tap began).
        const PageCursor cursor = await(newestPageCursor(repository));
        fx.server->clearRequests();
        const long floorFaultsBefore = processFaults();
        QElapsedTimer floor;
        floor.start();
        floorMessages = await(readPages(repository, cursor, kPagesBack));
        floorMs += double(floor.nsecsElapsed()) / 1e6;
        floorFaults += double(processFaults() - floorFaultsBefore);
        floorRequests += double(fx.server->requests().size());
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["tap_ms"] = tapMs / runs;
    state.counters["floor_40_pages_ms"] = floorMs / runs;
    state.counters["ratio"] = floorMs > 0 ? tapMs / floorMs : 0;
    state.counters["p99_pause_ms"] = p99Ms;
    state.counters["longest_pause_ms"] = longestMs;
    state.counters["floor_messages"] = floorMessages;
    state.counters["tap_requests"] = tapRequests / runs;
    state.counters["floor_requests"] = floorRequests / runs;
    state.counters["rows_laid_out_per_tap"] = layouts / runs;
    state.counters["tap_faults"] = tapFaults / runs;
    state.counters["floor_faults"] = floorFaults / runs;
    state.counters["list_paints_per_tap"] = paints / runs;
    state.counters["highlighted_share"] = double(highlighted) / runs; // 1: every tap reached its message
    fx.stop();
}
BENCHMARK(quoteFortyPagesBack)->Unit(benchmark::kMillisecond)->Iterations(3);
