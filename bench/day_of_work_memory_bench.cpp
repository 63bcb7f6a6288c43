// What the program holds after a day's work, against the seeded stand-in in a process of its
// own: signed in as Boutique Douala's owner, each round opens 100 conversations with media (the
// seed's, one after the other, going round them) as the inbox opens them, its photos decoded,
// then the quick-replies page with each
// saved reply that has media shown, the offer sheet, the Queue Delay dialog, the products page
// and the automation page, back to the inbox after each. Five rounds. Prints the resident size
// after each round beside the goals (150 MB at the end, at most 5 % of growth from the second
// round to the fifth) and what the quick-replies page holds while open and after it is left.
// Run it alone so that nothing else is counted:
//   build-rel/bench/kavelin_bench --benchmark_filter=dayOfWorkMemory
#include "bench_support.h"
#include "standin_process.h"

#include "access/kavelin_access_preflight.h"
#include "app_services/supabase_ready.h"
#include "automation_pages/kavelin_workspace_automation_page.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "commerce/kavelin_products_page.h"
#include "conversation_list/message_list.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "management/kavelin_quick_replies_page.h"
#include "management/kavelin_quick_reply_media_gallery.h"
#include "management/kavelin_quick_reply_panel.h"
#include "management/kavelin_quick_reply_video_thumbnail.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "queue_delay/queue_delay_form_dialog.h"
#include "queue_delay/relances_repository.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_slot.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace dayofworkbench {

const QString kWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"); // Boutique Douala
const QString kKey = QStringLiteral("sb_publishable_day_of_work_bench");
constexpr int kConversations = 100;
constexpr int kRounds = 5;
constexpr double kGoalMB = 150;
constexpr double kGrowthGoalPercent = 5;

double residentMB() { return benchsupport::statusMiB("VmRSS:") * 1024.0 * 1024.0 / 1e6; }

template<typename T>
T wait(Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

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

// Lets the answers of a page without a "loaded" signal arrive.
void settleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void leave(QWidget *page) {
    QImage frame(page->size(), QImage::Format_ARGB32_Premultiplied);
    page->render(&frame);
    page->hide();
    page->deleteLater();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool hasMedia(const QList<KavelinWorkspaceMessage> &messages) {
    for (const KavelinWorkspaceMessage &m : messages)
        for (const KavelinWorkspaceMediaDescriptor &media : m.media) {
            const QString type = media.mimeType.value_or(QString());
            if (type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/"))) return true;
        }
    return false;
}

// One conversation opened as the inbox opens it, scrolled up a few screens so that its photos
// are decoded, then closed as the inbox closes it.
void openConversation(QWidget *window, const KavelinWorkspaceInboxItem &row, const KavelinMatureChatPanelServices &services) {
    auto *panel = new KavelinMatureChatPanel({row, services, true, {}, {}});
    panel->setParent(window);
    panel->resize(720, 800);
    panel->show();
    spin([&] { return !panel->state().visibleMessages().isEmpty(); });
    QCoreApplication::processEvents();
    if (KavelinMatureMessageList *list = panel->messageList()) {
        QScrollBar *bar = list->scrollBar();
        kavelin::message::ChatBubbleMediaPixmaps *pixmaps = list->view()->bubbleDelegate()->pixmaps();
        for (int screen = 0; screen < 3; ++screen) {
            bar->setValue(bar->maximum() - screen * 800);
            QCoreApplication::processEvents();
            list->view()->viewport()->repaint();
            spin([&] { return pixmaps->loadingCount() == 0; });
            list->view()->viewport()->repaint();
        }
    }
    panel->state().dispose();
    leave(panel);
}

// Whether every card of the gallery shows what it will show: a picture, a first frame, or its
// failure.
bool galleryShown(kavelin::management::KavelinQuickReplyMediaGallery *gallery) {
    using Model = kavelin::management::KavelinQuickReplyMediaModel;
    Model *model = gallery ? gallery->model() : nullptr;
    if (!model) return true;
    for (int row = 0; row < model->rowCount(); ++row) {
        const Model::Preview preview = model->preview(row);
        if (preview == Model::Preview::pending) return false;
        if (preview != Model::Preview::done) continue;
        const kavelin::management::KavelinQuickReplyVideoThumbnail *thumbnail = model->thumbnail(row);
        if (thumbnail && !thumbnail->ready() && !thumbnail->failed()) return false;
        if (!thumbnail && model->image(row).isNull() && !model->imageFailed(row)) return false;
    }
    return true;
}

struct QuickRepliesFigures {
    double firstFramePeakMB = 0; // the most it added at once, a video's decoder at its first frame
    double openMB = 0;           // the most it held while open, its previews shown
    double leftFirstMB = 0;      // what it still held once left the first time (libraries loaded)
    double leftMB = 0;           // what it still held once left the last time
    int mediaShown = 0;
    int visits = 0;
};

// The quick-replies page, each reply with media selected in turn and its previews shown.
void openQuickReplies(QWidget *window, const kavelin::access::KavelinAccessContext &context, QuickRepliesFigures &figures) {
    using namespace kavelin::management;
    const double before = residentMB();
    auto *page = new KavelinQuickRepliesPage(context);
    page->setParent(window);
    page->resize(1280, 800);
    page->show();
    spin([&] { return page->finishedLoads() > 0; });
    for (const kavelin::workspace_actions::KavelinQuickReply &reply : page->replies()) {
        if (reply.media.isEmpty()) continue;
        page->select(reply);
        QCoreApplication::processEvents();
        KavelinQuickReplyMediaGallery *gallery = page->panel() ? page->panel()->previewGallery() : nullptr;
        spin([&] { return galleryShown(gallery); });
        if (gallery && gallery->model()) figures.mediaShown += gallery->model()->rowCount();
        page->repaint();
        figures.firstFramePeakMB = std::max(figures.firstFramePeakMB, residentMB() - before);
        settleFor(300);
        figures.openMB = std::max(figures.openMB, residentMB() - before);
    }
    leave(page);
    settleFor(200);
    figures.leftMB = residentMB() - before;
    if (figures.visits++ == 0) figures.leftFirstMB = figures.leftMB;
}

void openOfferSheet(QWidget *window, const QString &conversationId, supabase::SupabaseClient &client) {
    kavelin::ombrevo::OmbrevoComposerSheet::Config config;
    config.conversationId = conversationId;
    config.client = &client;
    auto *sheet = new kavelin::ombrevo::OmbrevoComposerSheet(std::move(config));
    sheet->setParent(window);
    sheet->resize(1100, 780);
    sheet->show();
    settleFor(1500);
    leave(sheet);
}

void openQueueDelay(QWidget *window, supabase::SupabaseClient &client) {
    using namespace kavelin::relance;
    RelancesRepository::Dependencies dependencies;
    dependencies.client = &client;
    QueueDelayFormController::Inputs inputs;
    inputs.repository = std::make_shared<RelancesRepository>(dependencies);
    inputs.manualEntry = true;
    inputs.leadSource = QueueDelayLeadSource::other;
    inputs.source = QStringLiteral("kavelin_workspace_manual_qdl");
    auto *dialog = new QueueDelayFormDialog(std::move(inputs));
    dialog->setParent(window);
    dialog->resize(1100, 780);
    dialog->show();
    spin([&] { return dialog->view() != QueueDelayFormDialog::View::loading; });
    settleFor(300);
    leave(dialog);
}

void openProducts(QWidget *window, const kavelin::access::KavelinAccessContext &context) {
    auto *page = new kavelin::commerce::KavelinProductsPage(context);
    bool loaded = false;
    QObject::connect(page, &kavelin::commerce::KavelinProductsPage::loadFinished, page, [&loaded]() { loaded = true; });
    page->setParent(window);
    page->resize(1280, 800);
    page->show();
    spin([&] { return loaded; }, 5000);
    leave(page);
}

void openAutomation(QWidget *window, const kavelin::access::KavelinAccessContext &context) {
    auto *page = new kavelin::workspace_automation::KavelinWorkspaceAutomationPage(context);
    page->setParent(window);
    page->resize(1280, 800);
    page->show();
    settleFor(1500);
    leave(page);
}

} // namespace dayofworkbench

static void dayOfWorkMemory(benchmark::State &state) {
    using namespace dayofworkbench;
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    benchsupport::StandinProcess standin;
    if (!standin.start(kKey)) {
        state.SkipWithError("the stand-in did not start (build the kavelin-standin target)");
        return;
    }
    // A client home of this bench's own, so that the client ends with the bench, before its
    // stand-in process.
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
    wait(client.auth().signInWithPassword(QStringLiteral("gerant@kavelin.test"), QStringLiteral("kavelin-local")));
    Clock &clock = Clock::shared();
    kavelin::access::KavelinAccessPreflight preflight([&client]() { return &client; });
    const kavelin::access::KavelinAccessContext context = wait(preflight.run(kWorkspace));

    QList<KavelinWorkspaceInboxItem> rows;
    {
        KavelinWorkspaceInboxRepository::Dependencies scan;
        scan.client = &client;
        scan.clock = &clock;
        scan.persistentPages = false;
        KavelinWorkspaceInboxRepository finder(std::move(scan));
        KavelinWorkspaceInboxQuery query;
        query.status = QStringLiteral("all");
        const QList<KavelinWorkspaceInboxItem> list = wait(finder.listWindow(kWorkspace, query, std::nullopt, std::nullopt, 500));
        for (const KavelinWorkspaceInboxItem &item : list) {
            if (rows.size() == kConversations) break;
            if (hasMedia(wait(finder.listMessages(kWorkspace, item.conversation->id, 60)))) rows << item;
        }
    }
    if (rows.isEmpty()) {
        state.SkipWithError("no conversation with media in the seed");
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

    QWidget window;
    kavelin::theme::KavelinThemeController looks;
    kavelin::theme::KavelinThemeScope::install(&window, &looks);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1280, 800);
    window.show();

    const double start = residentMB();
    std::vector<double> after;
    QuickRepliesFigures quickReplies;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kConversations; ++i)
                openConversation(&window, rows[(round * kConversations + i) % rows.size()], services);
            openQuickReplies(&window, context, quickReplies);
            openOfferSheet(&window, rows.first().conversation->id, client);
            openQueueDelay(&window, client);
            openProducts(&window, context);
            openAutomation(&window, context);
            after.push_back(residentMB());
            std::fprintf(stderr, "round %d: %.1f MB\n", round + 1, after.back());
        }
    }
    for (int round = 0; round < int(after.size()); ++round)
        state.counters["rss_round" + std::to_string(round + 1) + "_mb"] = after[size_t(round)];
    state.counters["conversations_with_media"] = double(rows.size());
    state.counters["rss_start_mb"] = start;
    state.counters["rss_end_mb"] = after.back();
    state.counters["rss_end_goal_mb"] = kGoalMB;
    state.counters["growth_pct"] = (after.back() - after[1]) / after[1] * 100.0;
    state.counters["growth_goal_pct"] = kGrowthGoalPercent;
    state.counters["rss_peak_mb"] = benchsupport::statusMiB("VmHWM:") * 1024.0 * 1024.0 / 1e6;
    state.counters["quick_replies_open_mb"] = quickReplies.openMB;
    state.counters["quick_replies_first_frame_peak_mb"] = quickReplies.firstFramePeakMB;
    state.counters["quick_replies_left_first_mb"] = quickReplies.leftFirstMB;
    state.counters["quick_replies_left_mb"] = quickReplies.leftMB;
    state.counters["quick_reply_media"] = quickReplies.mediaShown;
    state.counters["heap_mb"] = benchsupport::heapInUse() / 1e6;
}
BENCHMARK(dayOfWorkMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
