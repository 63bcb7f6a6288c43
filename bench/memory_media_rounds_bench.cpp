// What the program holds after opening conversations with camera-size photos one after the
// other and going back to the list, as an agent does: the seeded stand-in runs in a process of
// its own (so that only the client is counted), the chat panel is the program's own, built,
// shown and drawn offscreen, scrolled up a few screens so that its photos are decoded, then
// closed as the inbox closes it. Five rounds over the same 50 conversations; prints the resident
// size after each round beside the goal (150 MB, and under 5 % of growth from the first round to
// the fifth). Run it alone so that nothing else is counted:
//   build-rel/bench/kavelin_bench --benchmark_filter=memoryMediaRounds
#include "bench_support.h"
#include "standin_process.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "conversation_list/message_list.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace mediaroundsbench {

const QString kWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"); // Boutique Douala
const QString kKey = QStringLiteral("sb_publishable_media_rounds_bench");
constexpr int kConversations = 50;
constexpr int kRounds = 5;
constexpr double kGoalMB = 150;
constexpr double kGrowthGoalPercent = 5;

// A field of /proc/self/smaps_rollup, in MB.
double rollupMB(const char *field) {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toDouble() * 1024.0 / 1e6;
    return 0;
}

double residentMB() { return benchsupport::statusMiB("VmRSS:") * 1024.0 * 1024.0 / 1e6; }

// Runs what is ready until `done` holds; a bound in wall time only so that a broken run ends.
template<typename Done>
bool spin(Done done, int boundMs = 20000) {
    QElapsedTimer bound;
    bound.start();
    while (!done()) {
        if (bound.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

template<typename T>
T wait(Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

bool hasPhoto(const QList<KavelinWorkspaceMessage> &messages) {
    for (const KavelinWorkspaceMessage &m : messages)
        for (const KavelinWorkspaceMediaDescriptor &media : m.media)
            if (media.mimeType.value_or(QString()).startsWith(QLatin1String("image/"))) return true;
    return false;
}

// The most one list held in decoded pictures.
double largestPicturesMB = 0;

// One conversation opened as the inbox opens it, its photos decoded, then closed as the inbox
// closes it. Answers the photos it decoded.
int openAndClose(const KavelinWorkspaceInboxItem &row, const KavelinMatureChatPanelServices &services) {
    auto *panel = new KavelinMatureChatPanel({row, services, true, {}, {}});
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->resize(720, 900);
    panel->show();
    spin([&] { return !panel->state().visibleMessages().isEmpty(); });
    QCoreApplication::processEvents();
    int decoded = 0;
    if (KavelinMatureMessageList *list = panel->messageList()) {
        QScrollBar *bar = list->scrollBar();
        kavelin::message::ChatBubbleMediaPixmaps *pixmaps = list->view()->bubbleDelegate()->pixmaps();
        for (int screen = 0; screen < 4; ++screen) {
            bar->setValue(bar->maximum() - screen * 800);
            QCoreApplication::processEvents();
            list->view()->viewport()->repaint();
            spin([&] { return pixmaps->loadingCount() == 0; });
            list->view()->viewport()->repaint();
        }
        decoded = pixmaps->size();
        largestPicturesMB = std::max(largestPicturesMB, double(pixmaps->pictures().bytes()) / 1e6);
    }
    QImage frame(panel->size(), QImage::Format_ARGB32_Premultiplied);
    panel->render(&frame);
    panel->state().dispose();
    panel->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return decoded;
}

} // namespace mediaroundsbench

static void memoryMediaRounds(benchmark::State &state) {
    using namespace mediaroundsbench;
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    benchsupport::StandinProcess standin;
    if (!standin.start(kKey)) {
        state.SkipWithError("the stand-in did not start (build the kavelin-standin target)");
        return;
    }
    // The process's client in a home of this bench's own, so that it ends with the bench, before
    // its stand-in: in the home of the benchmarks' root it outlived the stand-in process, signed
    // in and its socket reconnecting to the gone port, through every benchmark after this one.
    supabase::SupabaseClientHome home;
    const CompositionSlot<supabase::SupabaseClientHome>::Binding homeBinding(home);
    supabase::ClientOptions options;
    options.url = standin.url;
    options.publishableKey = kKey;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient &client = supabase::SupabaseClient::initialize(options);
    kavelin::services::SupabaseReady::markBootstrapStarted();
    kavelin::services::SupabaseReady::setReady(true);
    kavelin::services::SupabaseReady::markBootstrapFinished();
    wait(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
    Clock &clock = Clock::shared();

    // The conversations of the list whose latest page holds a photo, found through a repository
    // of their own, gone before the rounds start.
    QList<KavelinWorkspaceInboxItem> rows;
    {
        KavelinWorkspaceInboxRepository::Dependencies scan;
        scan.client = &client;
        scan.clock = &clock;
        scan.persistentPages = false;
        KavelinWorkspaceInboxRepository finder(std::move(scan));
        // Every status: the open ones alone hold too few photos.
        KavelinWorkspaceInboxQuery query;
        query.status = QStringLiteral("all");
        const QList<KavelinWorkspaceInboxItem> list = wait(finder.listWindow(kWorkspace, query, std::nullopt, std::nullopt, 500));
        std::fprintf(stderr, "%d conversations in the list\n", int(list.size()));
        for (const KavelinWorkspaceInboxItem &item : list) {
            if (rows.size() == kConversations) break;
            if (hasPhoto(wait(finder.listMessages(kWorkspace, item.conversation->id, 60)))) rows << item;
        }
    }
    if (rows.size() < kConversations) {
        std::fprintf(stderr, "photos in %d of the list's conversations\n", int(rows.size()));
        state.SkipWithError("the seed holds fewer than 50 conversations with photos");
        return;
    }

    KavelinWorkspaceInboxRepository::Dependencies dependencies;
    dependencies.client = &client;
    dependencies.clock = &clock;
    dependencies.persistentPages = false;
    auto repository = std::make_shared<KavelinWorkspaceInboxRepository>(std::move(dependencies));
    auto lifecycle = std::make_shared<ManualAppLifecycle>();
    KavelinMatureChatPanelServices services;
    services.workspaceId = kWorkspace;
    services.messages = kavelinMatureMessageSource(repository);
    services.refresh = {lifecycle, &clock, nullptr};
    services.clock = &clock;

    const double start = residentMB();
    std::vector<double> after;
    int photos = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const KavelinWorkspaceInboxItem &row : rows) photos += openAndClose(row, services);
            after.push_back(residentMB());
        }
    }
    for (int round = 0; round < int(after.size()); ++round)
        state.counters["rss_round" + std::to_string(round + 1) + "_MB"] = after[size_t(round)];
    state.counters["rss_start_MB"] = start;
    state.counters["rss_peak_MB"] = benchsupport::statusMiB("VmHWM:") * 1024.0 * 1024.0 / 1e6;
    state.counters["goal_MB"] = kGoalMB;
    state.counters["growth_percent"] = (after.back() - after.front()) / after.front() * 100.0;
    state.counters["growth_goal_percent"] = kGrowthGoalPercent;
    state.counters["photo_entries"] = photos;
    state.counters["list_pictures_max_MB"] = largestPicturesMB;
    state.counters["list_picture_budget_MB"] = double(kavelin::message::ChatBubbleMediaPixmaps::pictureBudgetBytes) / 1e6;
    state.counters["rss_anon_MB"] = rollupMB("Anonymous");
    state.counters["heap_MB"] = benchsupport::heapInUse() / 1e6;
}
BENCHMARK(memoryMediaRounds)->Unit(benchmark::kMillisecond)->Iterations(1);
