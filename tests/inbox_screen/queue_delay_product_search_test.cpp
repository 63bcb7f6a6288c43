#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_screen_fixture.h"

#include "queue_delay/queue_delay_product_search_dialog.h"
#include "queue_delay/relances_repository.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/queue_rpcs.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace kavelin::relance;
using namespace kavelin::theme;

namespace productsearch {

const QString kProductsPath = QStringLiteral("/rest/v1/rpc/workspace_qdl_products_v1");

// Forty-five products named "Produit 01" to "Produit 45", and the training.
Json catalogue() {
    // Numbers are padded to two digits, so sorting by name gives the numeric order that the tests
    // rely on. Prices run from 11 000 to 55 000. Odd products have a shop and even ones an empty
    // one, and only the first has a description. With the training, that makes 46 rows.
    Json rows = Json::array();
    for (int i = 1; i <= 45; ++i)
        rows.push_back(Json{{"id", QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'))},
                            {"name", QStringLiteral("Produit %1").arg(i, 2, 10, QLatin1Char('0'))},
                            {"unit_price_fcfa", 10000 + i * 1000},
                            {"shop_name", i % 2 ? "Akwa" : ""},
                            {"description", i == 1 ? "Le premier" : ""}});
    rows.push_back(Json{{"id", "f1"}, {"name", "Formation QVTR 2026"}, {"unit_price_fcfa", 990000}});
    return rows;
}

struct Search : InboxScreenStandin {
    std::shared_ptr<RelancesRepository> repository;
    // These three are shared with the server's handler, which keeps its own pointers to the same
    // values. A test can therefore change the answers after the handler is installed, and the
    // values live as long as the handler does.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<qint64> firstDelay = std::make_shared<qint64>(0);
    std::shared_ptr<bool> down = std::make_shared<bool>(false);

    bool startSearch() {
        // The server, client and clock used below come from the base fixture, so start() has to
        // succeed first.
        if (!start(screenConversations(1))) return false;
        standin::installChatRpcs(*server);
        standin::installQueueRpcs(*server);
        const Json rows = catalogue();
        // The handler ignores the request and sends the whole catalogue, so filtering by query and
        // cutting into pages happen on the client side.
        server->onRpc(QStringLiteral("workspace_qdl_products_v1"), [rows, calls = calls, firstDelay = firstDelay, down = down](const standin::Request &) {
            // Failed calls are counted too, so "first" always means the first request since the
            // fixture started.
            const int call = ++*calls;
            // An answer of no known shape: the search fails (a refused call reads as an empty catalogue).
            if (*down) return standin::Response::json(Json("indisponible"));
            // Only the first answer can be late. The delay is read when the request arrives, so a
            // test must set it before it creates the dialog.
            return standin::Response::json(Json{{"products", rows}}).withDelay(call == 1 ? *firstDelay : 0);
        }, QStringLiteral("relance"));
        repository = std::make_shared<RelancesRepository>(RelancesRepository::Dependencies{client.get(), clock.get(), {}, {}});
        return true;
    }
    // The returned function holds its own pointer to the repository. The repository still uses the
    // fixture's client and clock, so the dialog must not outlive the fixture.
    QueueDelayProductSearch search() const {
        const std::shared_ptr<RelancesRepository> repo = repository;
        return [repo](QString query, std::optional<QueueDelayProductOption> after) {
            return repo->searchProductOptions(std::move(query), std::move(after), QString(), false);
        };
    }
    bool idle(const QueueDelayProductSearchDialog &dialog) { return spinUntil([&]() { return !dialog.isLoading(); }); }
    // Answers already sent are read before a new round trip on the client ends.
    void roundTrip() { await(repository->fetchCountries()); }
};

QStringList names(const QList<QueueDelayProductOption> &options) {
    QStringList out;
    for (const QueueDelayProductOption &option : options) out << option.name;
    return out;
}

} // namespace productsearch

// The product search of the follow-up form, on the fake clock, against the stand-in.
class QueueDelayProductSearchTest final : public QObject {
    Q_OBJECT
private slots:
    // Typing searches once, 300 ms after the last key; an older answer arriving later is
    // dropped; "Afficher la suite" appends; a new query replaces the list; a row is picked.
    void aDebouncedPagedSearch() {
        productsearch::Search s;
        QVERIFY(s.startSearch());
        *s.firstDelay = seconds(2); // the opening load answers late
        // The dialog starts loading in its constructor, without a key being typed.
        QueueDelayProductSearchDialog dialog(s.search(), QStringLiteral("Produit 02"), s.clock.get());
        QVERIFY(dialog.isLoading());
        // The opening load must have reached the server before the typing starts; otherwise the
        // delayed first answer could go to the typed search.
        QVERIFY(s.waitForRequests(productsearch::kProductsPath, 1));
        QTest::keyClicks(dialog.queryField(), QStringLiteral("pro"));
        // 299 ms after the last key: one millisecond short of the search.
        s.clock->advance(millis(300) - 1);
        // Without this round trip, a search sent too early might not have been counted yet and the
        // next check would pass by accident.
        s.roundTrip();
        QCOMPARE(s.requestCount(productsearch::kProductsPath), 1);
        s.clock->advance(1);
        QVERIFY(s.idle(dialog));
        // Three keys led to one more request, not three.
        QCOMPARE(s.requestCount(productsearch::kProductsPath), 2);
        // "pro" matches the 45 numbered products but not the training; a page holds 40, so five
        // are left for later.
        QCOMPARE(int(dialog.products().size()), 40);
        QCOMPARE(dialog.products().first().name, QStringLiteral("Produit 01"));
        QVERIFY(dialog.hasMore());
        // The opening load's answer (every product, the training first) comes now: dropped.
        s.clock->advance(seconds(2));
        s.roundTrip();
        QCOMPARE(int(dialog.products().size()), 40);
        // The training does not match "pro", so finding it would show that the late opening answer
        // had replaced the newer result.
        QVERIFY(!productsearch::names(dialog.products()).contains(QStringLiteral("Formation QVTR 2026")));
        dialog.loadMore();
        QVERIFY(s.idle(dialog));
        // 40 + 5 = 45: the second page is appended, and the first entry stays where it was.
        QCOMPARE(int(dialog.products().size()), 45);
        QCOMPARE(dialog.products().first().name, QStringLiteral("Produit 01"));
        QCOMPARE(dialog.products().last().name, QStringLiteral("Produit 45"));
        QVERIFY(!dialog.hasMore());
        // The dialog is never shown, so isVisible() would be false for all its children.
        // isHidden() tells whether the button itself was hidden.
        QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("kavelin.queueDelayProductSearch.more"))->isHidden());
        // A new query replaces the list.
        dialog.queryField()->selectAll();
        // The old query is selected, so the first key replaces it and the field ends up holding
        // "form" alone.
        QTest::keyClicks(dialog.queryField(), QStringLiteral("form"));
        s.clock->advance(millis(300));
        QVERIFY(s.idle(dialog));
        QCOMPARE(productsearch::names(dialog.products()), QStringList{QStringLiteral("Formation QVTR 2026")});
        // Four requests in all: the opening load, "pro", its second page and "form".
        QCOMPARE(s.requestCount(productsearch::kProductsPath), 4);
        std::optional<QueueDelayProductOption> picked;
        // Connected before pick(), because the result is checked right after the call without
        // waiting.
        connect(&dialog, &QueueDelayProductSearchDialog::picked, this, [&](const QueueDelayProductOption &option) { picked = option; });
        dialog.pick(0);
        QVERIFY(picked);
        QCOMPARE(picked->id, std::optional<QString>(QStringLiteral("f1")));
        s.stop();
    }

    // A failed search keeps what was shown and offers a retry.
    void aFailedSearchAndItsRetry() {
        productsearch::Search s;
        QVERIFY(s.startSearch());
        QueueDelayProductSearchDialog dialog(s.search(), QString(), s.clock.get());
        QVERIFY(s.idle(dialog));
        // An empty query matches all 46 rows, so the first page is full and there is still
        // something to load.
        QCOMPARE(int(dialog.products().size()), 40);
        auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("kavelin.queueDelayProductSearch.retry"));
        QVERIFY(retry->isHidden());
        *s.down = true;
        dialog.loadMore();
        QVERIFY(s.idle(dialog));
        QVERIFY(dialog.hasFailed());
        QVERIFY(!retry->isHidden());
        // The failed page leaves the 40 rows in place.
        QCOMPARE(int(dialog.products().size()), 40);
        *s.down = false;
        retry->click();
        QVERIFY(s.idle(dialog));
        QVERIFY(!dialog.hasFailed() && retry->isHidden());
        // 40 and not 46: the retry loads the first page again instead of appending the six
        // remaining rows.
        QCOMPARE(int(dialog.products().size()), 40);
        s.stop();
    }

    // While personal data is masked the query field is hidden and the names are masked words.
    void thePrivacyMode() {
        productsearch::Search s;
        QVERIFY(s.startSearch());
        TestServices root{*s.clock}; // the composition root whose privacy mode the dialog follows
        QueueDelayProductSearchDialog dialog(s.search(), QString(), s.clock.get());
        QVERIFY(s.idle(dialog));
        QVERIFY(!dialog.queryField()->isHidden());
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(true));
        // Kept in a variable and checked later: a failing QVERIFY here would return at once and
        // leave the privacy mode on for the following tests.
        const bool hiddenWhileMasked = dialog.queryField()->isHidden();
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(false));
        QVERIFY(hiddenWhileMasked);
        QVERIFY(!dialog.queryField()->isHidden());
        s.stop();
    }

    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    // As with the price chip, this passes when the picture is written; its content is not
    // compared.
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        productsearch::Search s;
        QVERIFY(s.startSearch());
        auto *dialog = new QueueDelayProductSearchDialog(s.search(), QStringLiteral("Produit 01"), s.clock.get());
        // Waiting for the answer puts the product list in the picture instead of the loading
        // state.
        QVERIFY(s.idle(*dialog));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/queue-delay-product-search-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
        QVERIFY(offscreen_render::renderToPng(dialog, QSize(520, 520), mode, path));
        s.stop();
    }
};

KAVELIN_TEST(QueueDelayProductSearchTest)
#include "queue_delay_product_search_test.moc"
