#pragma once

#include "management/management_fixture.h"
#include "support/async_test.h"
#include "support/standin_client.h"

#include "commerce/kavelin_catalog_amount.h"
#include "commerce/kavelin_product_repository.h"
#include "queue_delay/relances_repository.h"
#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/rpc/catalog_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>
#include <QDir>
#include <QEvent>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(Json)

namespace catalogtexts {
// The product editor's refusal as the product must keep it, written out so that a changed text fails here.
inline const QString kSaveRefused = QStringLiteral("Enregistrement refusé. Vérifiez les montants, les quantités et le nom. "
                                                   "En cas de modification simultanée, fermez puis rechargez le produit.");
} // namespace catalogtexts

namespace catalogtest {

using managementtest::accessContext;
using managementtest::Window;

// The seeded stand-in and a client on the test's clock: seeded once per test program (seeding
// is the slow part); the catalog seeded and its functions installed again, and the local
// agent (Douala's catalog manager) signed in, for every test.
struct SeededStandin {
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    static SeededStandin &shared() {
        static SeededStandin *one = new SeededStandin;
        return *one;
    }
    void prepare() {
        if (!server) {
            server = std::make_unique<standin::StandinServer>(clock);
            server->listen(0);
            server->loadSeed(QStringLiteral("kavelin-local"));
            client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
            await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
        }
        standin::catalog_seed::reseed(*server);
        standin::installCatalogRpcs(*server); // the real handlers again, over scripted ones
        server->clearRequests();
    }
};

// What one test works with: the shared stand-in, a composition root on its clock, and the
// bounded invoker over its client.
struct Fixture {
    SeededStandin &standin = SeededStandin::shared();
    FakeClock &clock = standin.clock;
    std::optional<TestServices> root;

    Fixture() {
        standin.prepare();
        root.emplace(clock, TestServices::Plugins::memory);
    }
    ~Fixture() { root.reset(); }
    standin::StandinServer &server() const { return *standin.server; }
    kavelin::relance::RelanceRpcInvoker invoker() const {
        return kavelin::relance::boundedRelanceRpcInvoker(standin.client.get(), &standin.clock, kavelin::relance::kRelanceCatalogTimeoutMicros);
    }
    kavelin::commerce::KavelinProductRepository repository() const { return kavelin::commerce::KavelinProductRepository(invoker()); }
    QList<Json> bodies(const char *function) const {
        QList<Json> found;
        for (const standin::Request &request : server().requestsTo(QStringLiteral("/rest/v1/rpc/") + QLatin1String(function)))
            found.append(request.json().value_or(Json()));
        return found;
    }
    // `function` of `schema` answers `answer` from now on.
    void script(const char *function, std::function<standin::Response(const standin::Request &)> answer,
                const QString &schema = QStringLiteral("chat")) {
        server().onRpc(QString::fromLatin1(function), std::move(answer), schema);
    }
    // Douala's conversations with a customer's number, in the order the seed gives them entries.
    QStringList customers() const {
        QStringList ids;
        for (const Json &row : server().tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(row, "workspace_id")) == QLatin1String(kDoualaId) &&
                json::member(row, "contact_phone").is_string() && !json::string(row.at("contact_phone")).isEmpty())
                ids.append(json::string(row.at("id")));
        return ids;
    }
    QList<Json> waitlistRows() const {
        QList<Json> rows;
        for (const Json &row : server().tableRows(QStringLiteral("waitlist_entries"), QStringLiteral("chat"))) rows.append(row);
        return rows;
    }
    static constexpr const char *kDoualaId = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    Json storedProduct(const QString &id) const {
        for (const Json &row : server().tableRows(QStringLiteral("catalog_products"), QStringLiteral("chat")))
            if (json::string(json::member(row, "id")) == id) return row;
        return Json();
    }
};

inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

inline kavelin::commerce::KavelinCatalogShop mainShop() {
    return {QStringLiteral("workspace"), QString::fromLatin1(standin::catalog_seed::kMainShop), QStringLiteral("Boutique principale")};
}

inline QString failureOf(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("?");
}

// The failure text of an awaited call, empty when it succeeds.
template <typename T> QString failureOfTask(Task<T> task) {
    try {
        await(std::move(task));
    } catch (...) {
        return failureOf(std::current_exception());
    }
    return {};
}

inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline QString renderPath(const QString &name, const QString &look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../catalog-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + look + QStringLiteral(".png");
}

// Every scroll bar shown in `window` is the look's slim bar: no arrow buttons to draw as boxes,
// its track in the look's field colour (`field`).
inline QStringList scrollBarsWithArrows(QWidget *window, const QColor &field) {
    QStringList found;
    for (QScrollBar *bar : window->findChildren<QScrollBar *>()) {
        if (!bar->isVisible() || bar->maximum() <= bar->minimum()) continue;
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        option.sliderPosition = option.sliderValue = bar->value();
        option.rect = bar->rect();
        if (bar->palette().color(QPalette::Base) != field) found.append(QStringLiteral("track ") + bar->palette().color(QPalette::Base).name());
        for (const QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            if (!bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty())
                found.append(bar->parentWidget() ? bar->parentWidget()->objectName() : QString());
    }
    return found;
}

} // namespace catalogtest
