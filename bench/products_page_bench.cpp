// The products page's "next products" against the stand-in, a shop of 1 040 products chosen:
// the 25th page of 40 appended (960 listed before, 1 000 after), laid out and painted with the
// new cards in view, beside the first page appended the same way. The floor beside each is one
// bare search call of the same page through the same invoker (transport, the stand-in's filter
// and sort, parsing). Goal: the 25th page within 1.5x the first (the page's work does not grow
// with what is listed).
//   build-rel/bench/kavelin_products_page_bench
#include "bench_support.h"

#include "access_records/kavelin_access_context.h"
#include "commerce/kavelin_catalog_shop_field.h"
#include "commerce/kavelin_product_card.h"
#include "commerce/kavelin_products_page.h"
#include "queue_delay/relances_repository.h"
#include "management/kavelin_card_grid.h"
#include "feedback/kavelin_feedback_root.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "standin/rpc/catalog_rpcs.h"
#include "standin/seed.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>

using namespace kavelin::commerce;

namespace productspagebench {

constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
// Has to equal the number of products the page loads at a time: Bench's ready check and the size
// check in each iteration both count on it.
constexpr int kPage = 40;
// 26 full pages of 40, so the 25th page is a full one and is not the end of the list.
constexpr int kCatalog = 1040;

// 1 040 products of Douala's main local shop, as the seeded ones are kept.
Json catalogRows() {
    static const char *const words[] = {"Pagne", "Sac", "Crème", "Huile", "Savon", "Tissu", "Robe", "Chemise"};
    Json rows = Json::array();
    for (int i = 0; i < kCatalog; ++i) {
        const QString id = standin::catalog_seed::productId(5000 + i);
        // Row 10, for example, is "Crème Akwa 0010" at 3000, with an empty description, tracked
        // stock and the category Épicerie. The number is padded to four digits so that names
        // sharing a word sort in number order.
        rows.push_back(Json{{"id", id},
                            {"catalog_item_id", id},
                            {"name", QStringLiteral("%1 Akwa %2").arg(QString::fromUtf8(words[i % 8])).arg(i, 4, 10, QLatin1Char('0'))},
                            {"currency_code", "XAF"},
                            {"sale_price_minor", 500 + i * 250},
                            {"description", i % 3 == 0 ? Json(QStringLiteral("Produit de la boutique de Douala, livré à Akwa et Bonanjo.")) : Json("")},
                            {"sku", QStringLiteral("%1").arg(20000 + i)},
                            {"category", i % 2 == 0 ? "Épicerie" : "Mode"},
                            {"kind", "physical_product"},
                            {"track_stock", i % 5 == 0},
                            {"revision", 1},
                            {"metadata", Json::object()},
                            {"workspace_id", kDouala},
                            {"source", "workspace"},
                            {"source_store_id", standin::catalog_seed::kMainShop},
                            {"retired", false}});
    }
    return rows;
}

// Built from a hand-written answer through fromRpc, so no access call is made. The workspace id
// must be the one the catalogue rows carry, and the rights given must be enough for canManage(),
// or Bench never becomes ready.
kavelin::access::KavelinAccessContext doualaContext() {
    const Json answer{{"ok", true},
                      {"allowed", true},
                      {"reason_code", "allowed"},
                      {"workspace_mode", "operational_workspace_scoped"},
                      {"selected_workspace_id", kDouala},
                      {"workspaces", Json::array({Json{{"workspace_id", kDouala},
                                                       {"workspace_name", "Boutique Douala"},
                                                       {"workspace_role", "agent"},
                                                       {"is_owner", false},
                                                       {"mode", "operational_workspace_scoped"},
                                                       {"capabilities", Json{{"can_enter_kavelin", true},
                                                                             {"can_view_inbox", true},
                                                                             {"can_reply", true}}}}})}};
    return kavelin::access::KavelinAccessContext::fromRpc(answer);
}

// The page in a 1 100 x 800 window over the seeded stand-in, its shop chosen.
struct Bench {
    // Members are destroyed in reverse order: the window, and the page it owns, go before the
    // invoker, client, server and clock that the page works with. Keep the clock first, since the
    // server is constructed from it.
    FakeClock clock;
    standin::StandinServer server{clock};
    std::unique_ptr<supabase::SupabaseClient> client;
    kavelin::relance::RelanceRpcInvoker invoke;
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    KavelinProductsPage *page = nullptr;
    QScrollArea *scroll = nullptr;
    QImage frame{1100, 800, QImage::Format_ARGB32_Premultiplied};
    // Stays false on every early return of the constructor, which is how a failed setup reaches
    // runAppend.
    bool ready = false;

    Bench() {
        if (!server.listen(0)) return;
        standin::seed::load(server);
        // Set after the general seed is loaded, so these rows are the ones left in the table.
        server.setTable(QStringLiteral("catalog_products"), catalogRows(), QStringLiteral("chat"));
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &clock;
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = std::make_unique<supabase::SupabaseClient>(options);
        const standin::SeedOptions seed;
        QCoro::waitFor(client->auth().signInWithPassword(seed.agentEmail, seed.agentPassword));
        invoke = kavelin::relance::boundedRelanceRpcInvoker(client.get(), &clock, kavelin::relance::kRelanceCatalogTimeoutMicros);
        kavelin::theme::KavelinThemeScope::install(&window, &theme);
        kavelin::message::KavelinFeedbackRoot::install(&window);
        page = new KavelinProductsPage(doualaContext(), {invoke, &clock});
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.resize(frame.size());
        window.show();
        // The counts are running totals: one load from opening the page, a second from choosing
        // the source, a third from choosing the shop. Waiting between the steps keeps a choice
        // from being made while the previous load is still running.
        if (!settleLoads(1)) return;
        page->shopField()->chooseSource(QStringLiteral("workspace"));
        if (!settleLoads(2)) return;
        page->shopField()->chooseShop(KavelinCatalogShop{QStringLiteral("workspace"), QString::fromLatin1(standin::catalog_seed::kMainShop),
                                                         QStringLiteral("Boutique principale")}
                                          .key());
        if (!settleLoads(3)) return;
        scroll = page->findChild<QScrollArea *>();
        ready = scroll && page->canManage() && page->products().size() == kPage;
    }
    bool settleLoads(int count) {
        // Waits for the count and also for any load still in progress. The number of passes is
        // limited, so a load that never finishes gives false instead of hanging the benchmark.
        for (int i = 0; i < 10'000 && (page->finishedLoads() < count || page->isLoading()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return page->finishedLoads() >= count;
    }
    // The list back to its first `pages`, laid out and painted (not timed).
    void listPages(const QList<Json> &all, int pages) {
        // With 24 pages this keeps the first 960 products, with 0 it empties the list. Drawing the
        // frame here keeps the cost of the reset out of the append timed next.
        page->model()->setProducts(all.mid(0, pages * kPage));
        frameShown();
    }
    // Lays out and paints the window with the first card after `row` in view.
    void frameShown(int row = -1) {
        // Delivers the waiting layout requests of all widgets now, so that cardRect below reads
        // positions that already include the new cards.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The row counts from zero: with 960 products listed before, row 960 is the first new
        // card. Its corner is mapped from the grid to the scrolled widget, whose coordinates the
        // scroll bar uses. The default of -1 leaves the scroll position alone.
        if (row >= 0 && scroll)
            scroll->verticalScrollBar()->setValue(page->grid()->mapTo(scroll->widget(), page->grid()->cardRect(row).topLeft()).y());
        frame.fill(Qt::transparent);
        // Renders into the image within this call, so painting falls inside the measured time
        // without waiting for a screen refresh.
        window.render(&frame);
    }
    // The page's "next products" pressed, its answer applied, laid out and painted.
    void appendPage() {
        // Read before the load, which changes the size; the old size is also the index of the
        // first card added.
        const int before = int(page->products().size());
        QCoro::waitFor(page->load(true));
        frameShown(before);
    }
    // One bare search call of the page after `listed` products, as the page's repository asks it.
    Json bareSearch(const QList<Json> &all, int listed) {
        // The search continues after the name and id of the last product listed: for 960 listed
        // that is all[959], and for none both are null, which asks for the first page.
        Json body{{"p_workspace_id", kDouala},
                  {"p_query", ""},
                  {"p_limit", kPage},
                  {"p_source", "workspace"},
                  {"p_source_store_id", standin::catalog_seed::kMainShop},
                  {"p_after_name", listed > 0 ? json::member(all[listed - 1], "name") : Json()},
                  {"p_after_id", listed > 0 ? json::member(all[listed - 1], "id") : Json()}};
        return QCoro::waitFor(invoke(QStringLiteral("chat"), QStringLiteral("kavelin_catalog_search_by_shop_v1"), body));
    }
};

// pagesBefore is how many pages are already listed when the timed append starts: 0 for the first
// page, 24 for the 25th.
void runAppend(benchmark::State &state, int pagesBefore) {
    benchsupport::application();
    Bench bench;
    if (!bench.ready) {
        state.SkipWithError("the products page did not load its shop");
        return;
    }
    // Every product of the shop in the page's order, read once through the page itself.
    while (bench.page->hasMore()) bench.appendPage();
    // A separate copy, because listPages cuts the page's own list down and refills it from this
    // one in each iteration.
    const QList<Json> all = bench.page->products();
    // The first 40 and 25 appends of 40 must make 1040; a short list would leave the later cuts
    // and search positions wrong.
    if (all.size() != kCatalog) {
        state.SkipWithError("the shop did not list all its products");
        return;
    }
    double figure = 0, floor = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        bench.listPages(all, pagesBefore);
        // One timer covers both parts: start to middle is the bare search, middle to end is the
        // append with its layout and painting. Running them back to back exposes both to much the
        // same machine load.
        timer.start();
        const Json bare = bench.bareSearch(all, pagesBefore * kPage);
        benchmark::DoNotOptimize(bare);
        const qint64 middle = timer.nsecsElapsed();
        bench.appendPage();
        const qint64 end = timer.nsecsElapsed();
        // Checked after the end time is taken, so it costs the measurement nothing. The list must
        // now hold 40 or 1000 products; otherwise an append that added nothing would pass for a
        // fast one.
        if (bench.page->products().size() != (pagesBefore + 1) * kPage) {
            state.SkipWithError("the page appended no page");
            return;
        }
        floor += double(middle) / 1e9;
        figure += double(end - middle) / 1e9;
        // Takes seconds, and only the append is reported as the iteration's time: 12,000,000 ns
        // becomes 0.012 and is shown as 12 ms.
        state.SetIterationTime(double(end - middle) / 1e9);
    }
    const double runs = double(state.iterations());
    state.counters["figure_ms"] = figure / runs * 1e3;
    state.counters["floor_ms"] = floor / runs * 1e3;
    state.counters["over_floor"] = floor > 0 ? figure / floor : 0;
    state.counters["listed"] = double((pagesBefore + 1) * kPage);
}

} // namespace productspagebench

static void productsPageAppendFirstPage(benchmark::State &state) { productspagebench::runAppend(state, 0); }
static void productsPageAppend25thPage(benchmark::State &state) { productspagebench::runAppend(state, 24); }
// UseManualTime makes the benchmark report the times given to SetIterationTime; without it the
// untimed reset and the bare search would count too. Both cases use the same number of iterations,
// so their means rest on equally many appends.
BENCHMARK(productsPageAppendFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(productsPageAppend25thPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
