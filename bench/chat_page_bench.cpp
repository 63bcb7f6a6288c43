// The chat page, each figure beside its floor in the same run:
//   build-rel/bench/kavelin_bench --benchmark_filter=chatPage
// - chatPageOpen/N: a page over a conversation of N messages from the stand-in on loopback, from
//   its construction until the list is placed at the bottom and shown with the whole history,
//   beside the view model alone reading and parsing the same history.
// - chatPageHeader20Labels: the shared conversation header built with 20 label chips and the
//   sender badge (goal: under 1 ms), beside the bare header row without chips.
// - chatPageScroll/D: one frame of the agent's wheel over a 500-message page (the page's scroll
//   tracking counts it, logs it with diagnostics on, D = 1), a full paint of the viewport,
//   beside the same frame of a bare message list over the same messages.
#include "bench_support.h"

#include "message/chat/controllers/chat_view_model.h"
#include "message/chat/pages/chat_page/chat_page.h"
#include "message/chat/pages/chat_page/chat_scroll_tracking.h"
#include "message/chat/pages/chat_page/chat_viewport_placement.h"
#include "message/chat/widgets/conversation/message_list.h"
#include "message/chat/widgets/header/chat_conversation_header.h"
#include "runtime/diagnostics/debug_log.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "services/presence_service.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace chatpagebench {

const char *const kWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";
const char *const kConversation = "7d2e5b6a-3f4c-4e8d-9a0b-2c3d4e5f6071";

QApplication *const instance = benchsupport::application();

Json rows(int count) {
    Json out = Json::array();
    for (int i = 0; i < count; ++i)
        out.push_back(Json{{"id", QStringLiteral("m-%1").arg(i, 6, 10, QLatin1Char('0')).toStdString()},
                           {"conversation_id", kConversation},
                           {"direction", i % 2 ? "outbound" : "inbound"},
                           {"type", "text"},
                           {"text", "Bonjour, pouvez-vous me confirmer l'adresse de livraison de ma commande ?"},
                           {"status", "read"},
                           {"created_at", Instant::fromMicros(1'767'225'600'000'000LL + qint64(i) * 60'000'000).toIsoUtc().toStdString()}});
    return out;
}

struct Backend {
    FakeClock clock;
    standin::StandinServer server{clock};
    std::unique_ptr<supabase::SupabaseClient> client;

    bool start(int count) {
        if (!server.listen(0)) return false;
        standin::installChatRpcs(server);
        const QString chat = QStringLiteral("chat");
        const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server.setTable(QStringLiteral("agents"), Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kWorkspace}}}), chat);
        server.setTable(QStringLiteral("conversations"),
                        Json::array({Json{{"id", kConversation}, {"workspace_id", kWorkspace}, {"kind", "support"}, {"channel", "whatsapp"}}}),
                        chat);
        server.setTable(QStringLiteral("messages"), rows(count), chat);
        server.setTable(QStringLiteral("messages_archive"), Json::array(), chat);
        for (const char *table : {"member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server.setTable(QString::fromLatin1(table), Json::array(), chat);
        standin::installPartnerRpcs(server);
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &clock;
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = std::make_unique<supabase::SupabaseClient>(options);
        QCoro::waitFor(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        return true;
    }
};

void spin(const std::function<bool()> &done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

bool historyRead(const ChatViewModel &vm) {
    return vm.historyExhausted && vm.networkSettled && !vm.loading && !vm.networkFetchInFlight;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// One wheel notch on the list, in the direction that keeps it inside its range, then a paint of
// the viewport; answers its milliseconds.
double wheelFrame(MessageList &list, QImage &frame, int &direction) {
    QScrollBar *bar = list.verticalScrollBar();
    if (bar->value() <= 0) direction = -1;
    if (bar->value() >= bar->maximum()) direction = 1;
    QElapsedTimer timer;
    timer.start();
    const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
    QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, direction * 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &wheel);
    QCoreApplication::processEvents();
    frame.fill(Qt::transparent);
    list.viewport()->render(&frame);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace chatpagebench

static void chatPageOpen(benchmark::State &state) {
    using namespace chatpagebench;
    const int count = int(state.range(0));
    Backend backend;
    if (!backend.start(count)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    kavelin::services::PresenceService presence;
    double pageMs = 0, floorMs = 0;
    for (auto _ : state) {
        {
            QElapsedTimer elapsed;
            elapsed.start();
            ChatViewModel::Dependencies deps;
            deps.client = backend.client.get();
            deps.clock = &backend.clock;
            ChatViewModel vm(QStringLiteral("whatsapp"), QString::fromLatin1(kConversation), deps);
            vm.init();
            spin([&] { return historyRead(vm); });
            floorMs += double(elapsed.nsecsElapsed()) / 1e6;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        ChatPage::Dependencies deps;
        deps.client = backend.client.get();
        deps.clock = &backend.clock;
        deps.presence = &presence;
        ChatPageArguments arguments;
        arguments.channel = QStringLiteral("whatsapp");
        arguments.conversationId = QString::fromLatin1(kConversation);
        auto page = std::make_unique<ChatPage>(arguments, deps);
        page->resize(900, 700);
        page->show();
        spin([&] { return historyRead(page->viewModel()) && !page->placement()->hidden() &&
                          int(page->viewModel().messages().size()) == count; });
        pageMs += double(elapsed.nsecsElapsed()) / 1e6;
        page.reset();
        QCoreApplication::processEvents();
    }
    const double runs = double(state.iterations());
    state.counters["push_to_visible_ms"] = pageMs / runs;
    state.counters["floor_vm_read_parse_ms"] = floorMs / runs;
    state.counters["page_over_floor"] = pageMs / floorMs;
}
BENCHMARK(chatPageOpen)->Arg(30)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);

static void chatPageHeader20Labels(benchmark::State &state) {
    using namespace chatpagebench;
    ChatHeaderInputs base;
    base.title = QStringLiteral("Awa Ndiaye");
    base.phone = QStringLiteral("+237690000001");
    base.countryCode = QStringLiteral("CM");
    base.invoiceReference = QStringLiteral("6M7201");
    base.showPresence = true;
    base.online = true;
    ChatHeaderInputs labelled = base;
    labelled.labels.append(LabelChipData{QStringLiteral("sender_profile_WA2"), QStringLiteral("WA2"), QStringLiteral("#0EA5E9"), QString()});
    for (int i = 0; i < 20; ++i)
        labelled.labels.append(LabelChipData{QStringLiteral("l%1").arg(i), QStringLiteral("Étiquette %1").arg(i),
                                             QStringLiteral("#2F80ED"), QString()});
    QWidget host;
    host.resize(1000, 90);
    double headerMs = 0, floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        {
            ChatHeader bare(base, &host);
            bare.resize(1000, 70);
        }
        floorMs += double(elapsed.nsecsElapsed()) / 1e6;
        elapsed.restart();
        {
            ChatConversationHeaderInputs shared;
            shared.header = labelled;
            shared.blocked = true;
            ChatConversationHeader header(shared, false, &host);
            header.resize(1000, 70);
        }
        headerMs += double(elapsed.nsecsElapsed()) / 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["header_20_labels_ms"] = headerMs / runs;
    state.counters["floor_bare_header_ms"] = floorMs / runs;
    state.counters["goal_ms"] = 1.0;
}
BENCHMARK(chatPageHeader20Labels)->Unit(benchmark::kMicrosecond)->Iterations(200);

static void chatPageScroll(benchmark::State &state) {
    using namespace chatpagebench;
    const bool diagnostics = state.range(0) != 0;
    const int count = 500;
    Backend backend;
    if (!backend.start(count)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    debuglog::setEchoToStderr(false);
    int logged = 0;
    const int sink = diagnostics ? debuglog::addSink([&logged](const QString &) { ++logged; }) : -1;
    kavelin::services::PresenceService presence;
    ChatPage::Dependencies deps;
    deps.client = backend.client.get();
    deps.clock = &backend.clock;
    deps.presence = &presence;
    ChatPageArguments arguments;
    arguments.channel = QStringLiteral("whatsapp");
    arguments.conversationId = QString::fromLatin1(kConversation);
    ChatPage page(arguments, deps);
    page.resize(900, 700);
    page.show();
    spin([&] { return historyRead(page.viewModel()) && !page.placement()->hidden() &&
                      int(page.viewModel().messages().size()) == count; });
    MessageList &list = *page.messageList();
    MessageList bare;
    bare.resize(list.size());
    MessageList::Inputs inputs = list.inputs();
    bare.setInputs(inputs);
    bare.show();
    bare.scrollToLatest();
    QCoreApplication::processEvents();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage bareFrame(bare.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> pageFrames, bareFrames;
    int direction = 1, bareDirection = 1;
    for (auto _ : state) {
        pageFrames.push_back(wheelFrame(list, frame, direction));
        bareFrames.push_back(wheelFrame(bare, bareFrame, bareDirection));
    }
    if (sink >= 0) debuglog::removeSink(sink);
    state.counters["page_p50_ms"] = percentile(pageFrames, 0.5);
    state.counters["page_p99_ms"] = percentile(pageFrames, 0.99);
    state.counters["floor_list_p50_ms"] = percentile(bareFrames, 0.5);
    state.counters["floor_list_p99_ms"] = percentile(bareFrames, 0.99);
    state.counters["frame_budget_ms"] = 16.7;
    state.counters["log_lines"] = logged;
    state.counters["user_scrolls"] = page.scrollTracker() ? page.scrollTracker()->userScrollRevision() : 0;
}
BENCHMARK(chatPageScroll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);
