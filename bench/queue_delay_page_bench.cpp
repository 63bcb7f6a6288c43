#include "queue_delay/queue_delay_product_search.h"
#include "queue_delay/queue_delay_product_search_dialog.h"
#include "queue_delay/relances_repository.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "standin/seed.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include "bench_support.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>

using namespace kavelin::relance;

namespace queuedelaypagebench {

const QString kRelanceSchema = QStringLiteral("relance");
const QString kProductsFunction = QStringLiteral("workspace_qdl_products_v1");

// 5 000 catalogue rows as the backend keeps them: French names, a shared word, repeated names.
Json productRows(int count) {
    static const QStringList words{QStringLiteral("Pack"), QStringLiteral("Crème"), QStringLiteral("Coffret"), QStringLiteral("Formation"),
                                   QStringLiteral("Séance"), QStringLiteral("Abonnement")};
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        const QString name = words[i % words.size()] + QStringLiteral(" Éclat %1").arg((i * 7919) % (count / 2), 4, 10, QLatin1Char('0'));
        rows.push_back(Json{{"id", QStringLiteral("3d2b7a10-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                            {"name", name},
                            {"unit_price_fcfa", 15000 + i},
                            {"currency", "XOF"}});
    }
    return rows;
}

} // namespace queuedelaypagebench

// One page of the base product search through the repository against the seeded stand-in (the
// call, its reading into options, the filter, keyset and sort) beside one bare call of the same
// function (transport and parsing) plus a plain sort of the 5 000 names it answers. Both sides
// hold the stand-in's own work, on this thread. Goal: ratio at most 1.2.
static void queueDelayPageBesideBareCall(benchmark::State &state) {
    using namespace queuedelaypagebench;
    benchsupport::application();
    FakeClock clock;
    standin::StandinServer server(clock);
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    standin::seed::load(server);
    server.setTable(QStringLiteral("pricing_products"), productRows(5000), kRelanceSchema);
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    const standin::SeedOptions seed;
    QCoro::waitFor(client.auth().signInWithPassword(seed.agentEmail, seed.agentPassword));
    RelancesRepository::Dependencies dependencies;
    dependencies.client = &client;
    dependencies.clock = &clock;
    RelancesRepository repository(dependencies);

    double floorSeconds = 0, figureSeconds = 0;
    qsizetype pageSize = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        supabase::RpcOptions bare;
        bare.schema = kRelanceSchema;
        const supabase::Answer answer = QCoro::waitFor(client.rpcAnswer(kProductsFunction, Json::object(), bare));
        QStringList names;
        for (const json::View row : answer.value.member("products").items()) names << row.member("name").string();
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.constData());
        const qint64 middle = timer.nsecsElapsed();
        const QueueDelayProductSearchPage page =
            QCoro::waitFor(repository.searchProductOptions(QStringLiteral("éclat"), std::nullopt, QString(), false));
        const qint64 end = timer.nsecsElapsed();
        pageSize = page.products.size();
        benchmark::DoNotOptimize(page);
        floorSeconds += double(middle) / 1e9;
        figureSeconds += double(end - middle) / 1e9;
        state.SetIterationTime(double(end - middle) / 1e9);
    }
    const double runs = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / runs * 1e3;
    state.counters["figure_ms"] = figureSeconds / runs * 1e3;
    state.counters["ratio"] = floorSeconds > 0 ? figureSeconds / floorSeconds : 0;
    state.counters["page_options"] = double(pageSize);
}
BENCHMARK(queueDelayPageBesideBareCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The product search dialog over the same 5 000 options: from the keystroke that completes the
// query to the list shown (its rows set and painted), the 300 ms debounce run on the fake clock;
// beside the page call alone (the repository's search, as the previous bench's figure). Wall time
// on this thread, the stand-in's work on both sides. Goal: within 1.2 × (page call + 300 ms);
// "ratio" is the strict figure / floor, without the debounce.
static void queueDelaySearchDialogBesidePageCall(benchmark::State &state) {
    using namespace queuedelaypagebench;
    benchsupport::application();
    FakeClock clock;
    standin::StandinServer server(clock);
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    standin::seed::load(server);
    server.setTable(QStringLiteral("pricing_products"), productRows(5000), kRelanceSchema);
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    const standin::SeedOptions seed;
    QCoro::waitFor(client.auth().signInWithPassword(seed.agentEmail, seed.agentPassword));
    RelancesRepository::Dependencies dependencies;
    dependencies.client = &client;
    dependencies.clock = &clock;
    RelancesRepository repository(dependencies);
    const QueueDelayProductSearch search = [&repository](QString query, std::optional<QueueDelayProductOption> after) {
        return repository.searchProductOptions(std::move(query), std::move(after), QString(), false);
    };
    QueueDelayProductSearchDialog dialog(search, QString(), &clock);
    dialog.resize(520, 640);
    dialog.show();
    const auto settled = [&dialog]() {
        while (dialog.isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(); // the rows laid out and painted
    };
    clock.advance(0);
    settled();
    double floorSeconds = 0, figureSeconds = 0;
    qsizetype shown = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        dialog.queryField()->setText(QStringLiteral("écla")); // no search: only a keystroke starts one
        timer.start();
        const QueueDelayProductSearchPage page = QCoro::waitFor(repository.searchProductOptions(QStringLiteral("éclat"), std::nullopt, QString(), false));
        benchmark::DoNotOptimize(page);
        const qint64 middle = timer.nsecsElapsed();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
        QCoreApplication::sendEvent(dialog.queryField(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
        QCoreApplication::sendEvent(dialog.queryField(), &release);
        clock.advance(QueueDelayProductSearchDialog::kDebounceMicros);
        QCoreApplication::processEvents();
        settled();
        const qint64 end = timer.nsecsElapsed();
        shown = dialog.products().size();
        floorSeconds += double(middle) / 1e9;
        figureSeconds += double(end - middle) / 1e9;
        state.SetIterationTime(double(end - middle) / 1e9);
    }
    const double runs = double(state.iterations());
    const double debounce = double(QueueDelayProductSearchDialog::kDebounceMicros) / 1e6;
    state.counters["floor_ms"] = floorSeconds / runs * 1e3;
    state.counters["figure_ms"] = figureSeconds / runs * 1e3;
    state.counters["ratio"] = floorSeconds > 0 ? figureSeconds / floorSeconds : 0;
    state.counters["ratio_with_debounce"] = (figureSeconds / runs + debounce) / (floorSeconds / runs + debounce);
    state.counters["shown"] = double(shown);
}
BENCHMARK(queueDelaySearchDialogBesidePageCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
