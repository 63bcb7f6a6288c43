// The offer composer's preview against the seeded stand-in on loopback: a controller's preview
// refresh (the conversation's commerce check twice, then the preview, with the records, the
// session cache and the controller's state) beside the same three calls' bare transport and
// JSON parsing; goal: within 1.5×. And a refresh whose revision is current: its reply carries no
// preview body. The shared price list of 500 prices opened beside its bare rows, and a
// notification on the open sheet beside its repaint.
#include "bench_support.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_repository.h"
#include "offers/ombrevo_session_cache.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "offer_widgets/ombrevo_price_list.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoro/QCoroTask>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace kavelin::ombrevo;

namespace ombrevobench {

constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
const QString kPreview = QStringLiteral("ombrevo_preview_cached_v1");

// The seeded stand-in and a client signed in as the local agent, an agent of the Douala
// business, which has the offer tool.
struct Backend {
    Backend() : server(Clock::system()) {
        benchsupport::application();
        server.listen(0);
        server.loadSeed(QStringLiteral("motdepasse-local"));
        for (const Json &row : server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(row, "workspace_id")).toLower() == QLatin1String(kDouala) &&
                json::string(json::member(row, "channel")) == QLatin1String("whatsapp")) {
                conversation = json::string(json::member(row, "id")).toLower();
                break;
            }
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &Clock::system();
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = std::make_unique<supabase::SupabaseClient>(options);
        QCoro::waitFor(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
    }
    // The parameters of the last preview the client asked for.
    Json lastPreviewParams() const {
        const QList<standin::Request> requests = server.requestsTo(QStringLiteral("/rest/v1/rpc/") + kPreview);
        return requests.isEmpty() ? Json::object() : requests.last().json().value_or(Json::object());
    }
    // The reply to those parameters sent again (the stand-in answers a request the same way).
    Json replyTo(const Json &params) { return QCoro::waitFor(client->rpcAnswer(kPreview, params)).value.toJson(); }
    standin::StandinServer server;
    std::unique_ptr<supabase::SupabaseClient> client;
    QString conversation;
};

// A controller on the conversation, bootstrapped, its preview shown.
std::unique_ptr<OmbrevoController> readyController(Backend &backend) {
    auto repository = std::make_shared<OmbrevoRepository>(backend.client.get(), Clock::system(), backend.conversation);
    auto controller = std::make_unique<OmbrevoController>(false, std::move(repository), Clock::system());
    QCoro::waitFor(controller->bootstrap(false, backend.conversation));
    return controller;
}

// The same three calls, sent and parsed, nothing more.
Task<int> bareRefresh(supabase::SupabaseClient &client, QString conversation, Json request) {
    supabase::RpcOptions options;
    options.timeoutMicros = kOmbrevoCallTimeoutMicros;
    Json context = Json::object();
    context["p_conversation_id"] = conversation.toStdString();
    Json preview = Json::object();
    preview["p_request"] = request;
    preview["p_revision"] = nullptr;
    const supabase::Answer first = co_await client.rpcAnswer(QStringLiteral("kavelin_commerce_context_v1"), context, options);
    const supabase::Answer second = co_await client.rpcAnswer(QStringLiteral("kavelin_commerce_context_v1"), context, options);
    const supabase::Answer reply = co_await client.rpcAnswer(kPreview, preview, options);
    co_return int(first.value.size() + second.value.size() + reply.value.member("preview").size());
}

} // namespace ombrevobench

// Every refresh misses the session cache (emptied before it), as after a change of input.
static void BM_OmbrevoPreviewRefresh(benchmark::State &state) {
    using namespace ombrevobench;
    Backend backend;
    std::unique_ptr<OmbrevoController> controller = readyController(backend);
    if (!controller->canUsePreview()) {
        state.SkipWithError("the seeded conversation gives no preview");
        return;
    }
    backend.server.clearRequests();
    for (auto _ : state) {
        OmbrevoSessionCache::shared().clear();
        controller->invalidatePreview();
        QCoro::waitFor(controller->refreshPreview(false));
        if (!controller->canUsePreview()) state.SkipWithError("a refresh failed");
    }
    // The calls each refresh made: the bare bench makes the same.
    const double refreshes = double(state.iterations());
    state.counters["commerce_calls_per_refresh"] = double(backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_commerce_context_v1")).size()) / refreshes;
    state.counters["preview_calls_per_refresh"] = double(backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/") + kPreview).size()) / refreshes;
    Json params = backend.lastPreviewParams();
    state.counters["reply_bytes"] = double(json::dump(backend.replyTo(params)).size());
    controller->dispose();
}
BENCHMARK(BM_OmbrevoPreviewRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

static void BM_OmbrevoPreviewRefreshBareTransport(benchmark::State &state) {
    using namespace ombrevobench;
    Backend backend;
    std::unique_ptr<OmbrevoController> controller = readyController(backend);
    const Json request = json::member(backend.lastPreviewParams(), "p_request");
    controller->dispose();
    int members = 0;
    for (auto _ : state) members = QCoro::waitFor(ombrevobench::bareRefresh(*backend.client, backend.conversation, request));
    state.counters["members"] = members;
}
BENCHMARK(BM_OmbrevoPreviewRefreshBareTransport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same inputs asked again: the revision is current, the reply names it and carries no body.
static void BM_OmbrevoPreviewRevisionHit(benchmark::State &state) {
    using namespace ombrevobench;
    Backend backend;
    std::unique_ptr<OmbrevoController> controller = readyController(backend);
    bool shown = true;
    for (auto _ : state) {
        controller->invalidatePreview();
        QCoro::waitFor(controller->refreshPreview(false));
        shown = shown && controller->canUsePreview();
    }
    // What the last refresh sent, sent again; and the same without a revision.
    Json hit = backend.lastPreviewParams();
    const bool named = hit.contains("p_revision") && hit["p_revision"].is_string();
    const Json hitReply = backend.replyTo(hit);
    hit["p_revision"] = nullptr;
    const Json missReply = backend.replyTo(hit);
    if (!shown || !named || hitReply.contains("preview") || !missReply.contains("preview"))
        state.SkipWithError("a revision hit carried a preview body, sent no revision or gave no preview");
    state.counters["miss_reply_bytes"] = double(json::dump(missReply).size());
    state.counters["hit_reply_bytes"] = double(json::dump(hitReply).size());
    controller->dispose();
}
BENCHMARK(BM_OmbrevoPreviewRevisionHit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The price list of 500 prices opened (its panel built and laid out) beside the same rows' bare
// views: a table over a plain item model with the same three columns; goal: within 1.5×.
namespace ombrevobench {

constexpr int kLadderRows = 500;

std::unique_ptr<OmbrevoController> ladderController() {
    auto repository = std::make_shared<OmbrevoRepository>(nullptr, Clock::system());
    auto controller = std::make_unique<OmbrevoController>(false, std::move(repository), Clock::system());
    Json ladder = Json::array();
    for (int i = 1; i <= kLadderRows; ++i)
        ladder.push_back(Json{{"target_kind", "formation"}, {"ladder_price_fcfa", 1000 * i}, {"is_active", true}});
    controller->composerSettings =
        std::make_shared<const OmbrevoComposerSettings>(OmbrevoComposerSettings::fromMap(Json{{"price_ladder", ladder}}));
    return controller;
}

// Counts the paint events of one view's viewport: both sides must paint their rows.
struct RowPaints final : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The price column as the list shows it.
class BarePriceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &value, const QLocale &) const override { return value.toString() + QStringLiteral(" FCFA"); }
};

} // namespace ombrevobench

static void BM_OmbrevoPriceListOpen(benchmark::State &state) {
    benchsupport::application();
    std::unique_ptr<OmbrevoController> controller = ombrevobench::ladderController();
    int rows = 0, paints = 0;
    for (auto _ : state) {
        OmbrevoPriceListPanel panel(*controller, true);
        panel.resize(420, 640);
        ombrevobench::RowPaints count;
        panel.findChild<QTableView *>()->viewport()->installEventFilter(&count);
        panel.show();
        QCoreApplication::processEvents();
        rows = panel.model()->rowCount();
        paints += count.paints;
    }
    state.counters["rows"] = rows;
    state.counters["row_view_paints"] = double(paints) / double(state.iterations());
    controller->dispose();
}
BENCHMARK(BM_OmbrevoPriceListOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same rows' bare views: the same items (texts, roles, flags) in the same table, set up and
// painted as the list's, in a plain frame of the same size; nothing of the panel around them.
static void BM_OmbrevoPriceListBareRows(benchmark::State &state) {
    benchsupport::application();
    std::unique_ptr<OmbrevoController> controller = ombrevobench::ladderController();
    int rows = 0, paints = 0;
    for (auto _ : state) {
        QWidget frame;
        auto *column = new QVBoxLayout(&frame);
        auto *model = new QStandardItemModel(0, 3, &frame);
        for (double price : controller->activeLadderPrices()) {
            const int row = model->rowCount();
            auto *number = new QStandardItem(QString::number(row + 1));
            number->setEditable(false);
            auto *value = new QStandardItem(OmbrevoPriceListPanel::priceText(price));
            value->setData(QStringLiteral("Prix %1").arg(row + 1), Qt::AccessibleTextRole);
            auto *use = new QStandardItem(QStringLiteral("⤵"));
            use->setEditable(false);
            use->setToolTip(QStringLiteral("Utiliser ce prix"));
            use->setData(QStringLiteral("Utiliser ce prix"), Qt::AccessibleTextRole);
            use->setTextAlignment(Qt::AlignCenter);
            model->appendRow({number, value, use});
        }
        auto *view = new QTableView;
        view->setModel(model);
        view->setItemDelegateForColumn(OmbrevoPriceListPanel::priceColumn, new ombrevobench::BarePriceDelegate(view));
        view->horizontalHeader()->hide();
        view->verticalHeader()->hide();
        view->setShowGrid(false);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setEditTriggers(QAbstractItemView::AllEditTriggers);
        view->horizontalHeader()->setSectionResizeMode(OmbrevoPriceListPanel::numberColumn, QHeaderView::Fixed);
        view->horizontalHeader()->setSectionResizeMode(OmbrevoPriceListPanel::priceColumn, QHeaderView::Stretch);
        view->horizontalHeader()->setSectionResizeMode(OmbrevoPriceListPanel::useColumn, QHeaderView::Fixed);
        view->horizontalHeader()->resizeSection(OmbrevoPriceListPanel::numberColumn, view->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
        view->horizontalHeader()->resizeSection(OmbrevoPriceListPanel::useColumn, 40);
        view->verticalHeader()->setDefaultSectionSize(34);
        column->addWidget(view);
        frame.resize(420, 640);
        ombrevobench::RowPaints count;
        view->viewport()->installEventFilter(&count);
        frame.show();
        QCoreApplication::processEvents();
        rows = model->rowCount();
        paints += count.paints;
    }
    state.counters["rows"] = rows;
    state.counters["row_view_paints"] = double(paints) / double(state.iterations());
    controller->dispose();
}
BENCHMARK(BM_OmbrevoPriceListBareRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A controller notification on the open wide sheet beside repainting the unchanged sheet;
// goal: within 2×. The notification brings every panel up to date in place, then the event loop
// runs what it caused (layout passes, the repaint of what changed) as on screen. The floor paints
// the whole sheet again, every widget of it, as an expose does. Both count the widgets painted
// and the layout passes run per round.
namespace ombrevobench {

struct PaintCount final : QObject {
    int paints = 0, layouts = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        return false;
    }
};

} // namespace ombrevobench

static void sheetRound(benchmark::State &state, bool notify) {
    using namespace ombrevobench;
    Backend backend;
    std::unique_ptr<OmbrevoController> controller = readyController(backend);
    OmbrevoComposerSheet::Config config;
    config.controller = controller.get();
    config.conversationId = backend.conversation;
    config.client = backend.client.get();
    config.close = [] {};
    OmbrevoComposerSheet sheet(config);
    sheet.resize(1280, 800);
    sheet.show();
    QCoreApplication::processEvents();
    if (!sheet.wide()) state.SkipWithError("the sheet is not in its wide form");
    const QList<QWidget *> widgets = sheet.findChildren<QWidget *>();
    PaintCount count;
    qApp->installEventFilter(&count);
    for (auto _ : state) {
        if (notify) {
            controller->notifyListeners();
        } else {
            sheet.update();
            for (QWidget *widget : widgets) widget->update();
        }
        QCoreApplication::processEvents();
    }
    qApp->removeEventFilter(&count);
    state.counters["widgets_painted"] = double(count.paints) / double(state.iterations());
    state.counters["layout_passes"] = double(count.layouts) / double(state.iterations());
    controller->dispose();
}
static void BM_OmbrevoSheetNotification(benchmark::State &state) { sheetRound(state, true); }
static void BM_OmbrevoSheetRepaint(benchmark::State &state) { sheetRound(state, false); }
BENCHMARK(BM_OmbrevoSheetNotification)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OmbrevoSheetRepaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
