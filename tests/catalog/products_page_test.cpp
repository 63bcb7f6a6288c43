#include "support/test_registry.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_catalog_shop_field.h"
#include "commerce/kavelin_product_card.h"
#include "commerce/kavelin_product_editor.h"
#include "commerce/kavelin_products_page.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "theme/offscreen_render.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace catalogtest;
using namespace kavelin::commerce;
using kavelin::management::KavelinManagementButton;

namespace {

// The products page of `workspace` in a window, its first load finished.
struct Page {
    // Declared before `window` because members are initialised in this order and the window is
    // built from the page.
    KavelinProductsPage *page;
    Window window;
    // The page is handed the address of the fixture's clock, so the Fixture must be declared first
    // in a test and thus be destroyed last.
    explicit Page(const Fixture &fx, std::optional<QString> workspace)
        : page(new KavelinProductsPage(accessContext(workspace), {fx.invoker(), &fx.clock})), window(page) {
        loaded(1);
    }
    // `count` is the total since the page was built, and a failed load counts too. More loads than
    // asked for also pass, so tests that care about an extra one compare request counts as well.
    void loaded(int count) const { QVERIFY(spinUntil([&]() { return page->finishedLoads() >= count && !page->isLoading(); })); }
    QStringList names() const {
        QStringList all;
        for (const Json &product : page->products()) all.append(json::string(product.at("name")));
        return all;
    }
    // Source and shop each cause a load of their own, hence two waits. The source goes first
    // because the shop box is filled from it. Counting from `before` lets this run at any point in
    // a test: with 1 load finished it waits for 2 and then 3.
    void chooseShop(const KavelinCatalogShop &shop) {
        const int before = page->finishedLoads();
        page->shopField()->chooseSource(shop.source);
        loaded(before + 1);
        page->shopField()->chooseShop(shop.key());
        loaded(before + 2);
    }
    // The result is empty when the grid has no such zone. Callers dereference it directly, so they
    // may ask only for a card and control that exist.
    std::optional<kavelin::management::KavelinCardZone> zone(int row, KavelinProductCardAction action) const {
        return page->grid()->zone(row, int(action));
    }
};

QString queryOf(const Json &body) { return json::string(body.at("p_query")); }

} // namespace

// The products page on the fake clock against the seeded stand-in.
class ProductsPageTest final : public QObject {
    Q_OBJECT
private slots:
    void typingRunsOneSearchAfterTheLastKey() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        QCOMPARE(p.page->products().size(), 40);
        fx.server().clearRequests();
        QTest::keyClicks(p.page->searchField(), QStringLiteral("wax"));
        // 299 ms bring nothing and the next millisecond completes the 300 ms wait. The three keys
        // together yield one request, carrying the whole word.
        fx.clock.advance(millis(300) - 1);
        QVERIFY(fx.bodies("kavelin_catalog_search_v3").isEmpty());
        fx.clock.advance(1);
        p.loaded(2);
        QCOMPARE(fx.bodies("kavelin_catalog_search_v3").size(), 1);
        QCOMPARE(queryOf(fx.bodies("kavelin_catalog_search_v3").first()), QStringLiteral("wax"));
        // Two hits with the same name, which the paging test relies on too.
        QCOMPARE(p.names(), (QStringList{standin::catalog_seed::kBoundaryName, standin::catalog_seed::kBoundaryName}));
        // The shops are read once per workspace.
        QVERIFY(fx.bodies("kavelin_catalog_shops_v1").isEmpty());
    }

    void anAnswerOvertakenByTypingIsDropped() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        // The script is installed after the page has opened, so the opening load still gets the
        // seeded catalog at once.
        fx.server().clearRequests();
        // The whole catalog answers late; a search answers at once.
        fx.script("kavelin_catalog_search_v3", [](const standin::Request &request) {
            standin::Response answer = standin::Response::json(
                Json{{"products", Json::array({Json{{"id", "late"}, {"name", "Réponse tardive"}}})}, {"catalog_mode", "canonical"}});
            if (queryOf(request.json().value_or(Json())).isEmpty()) answer.withDelay(seconds(1));
            return answer;
        });
        // Started but not awaited: this read must still be in flight when the typing begins.
        Task<void> late = p.page->load();
        QTest::keyClicks(p.page->searchField(), QStringLiteral("b"));
        fx.clock.advance(millis(300));
        p.loaded(2);
        // The search for b is load 2. The late answer is released after this snapshot, and an
        // unchanged count shows it was discarded, although both requests were sent.
        const int finished = p.page->finishedLoads();
        fx.clock.advance(seconds(1));
        await(std::move(late));
        QCOMPARE(p.page->finishedLoads(), finished);
        QCOMPARE(fx.bodies("kavelin_catalog_search_v3").size(), 2);
        QVERIFY(!p.page->isLoading());
    }

    void aPageClosedWithReadsInFlightIsLeftAlone() {
        Fixture fx;
        fx.script("kavelin_catalog_search_v3", [](const standin::Request &) {
            return standin::Response::json(Json{{"products", Json::array()}, {"catalog_mode", "canonical"}}).withDelay(seconds(1));
        });
        // Built without a Window, so the test alone owns the page and can delete it.
        auto *page = new KavelinProductsPage(accessContext(QString::fromLatin1(kDouala)), {fx.invoker(), &fx.clock});
        Task<void> reading = page->load();
        QTest::keyClicks(page->searchField(), QStringLiteral("mi"));
        delete page;
        // One second outlasts the 300 ms typing delay as well, so a timer that survived the page
        // would have fired by now.
        fx.clock.advance(seconds(1));
        await(std::move(reading));
        settle();
        // The shops answer finds the page gone: no search follows, and the typed text's timer
        // went with the page.
        QVERIFY(!fx.bodies("kavelin_catalog_shops_v1").isEmpty());
        QCOMPARE(fx.bodies("kavelin_catalog_search_v3").size(), 0);
    }

    void theShopFieldNarrowsTheSearch() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        KavelinCatalogShopField *field = p.page->shopField();
        QCOMPARE(field->sourceBox()->count(), 4); // all, shopify, workspace, youcan
        QCOMPARE(field->sourceBox()->itemText(3), QStringLiteral("YouCan"));
        QVERIFY(!field->shopBox()->isEnabled());
        fx.server().clearRequests();
        // Chosen in the drop-down as the user does.
        emit field->sourceBox()->activated(field->sourceBox()->findData(QStringLiteral("workspace")));
        p.loaded(2);
        // A source alone searches the whole catalog and lists its shops.
        QCOMPARE(fx.bodies("kavelin_catalog_search_v3").size(), 1);
        QCOMPARE(field->shopBox()->count(), 2);
        QVERIFY(field->shopBox()->isEnabled());
        field->chooseShop(mainShop().key());
        p.loaded(3);
        QCOMPARE(p.page->selectedShop(), std::optional<KavelinCatalogShop>(mainShop()));
        QCOMPARE(fx.bodies("kavelin_catalog_search_by_shop_v1").size(), 1);
        // The paging test puts the seed above 80 and at most 120 products, so this quarter is at
        // most 30 and fits in one load of 40.
        QCOMPARE(p.page->products().size(), standin::catalog_seed::kProductCount / 4);
        // An empty source clears the shop as well, and the search returns to the first 40 of the
        // whole catalog.
        field->chooseSource(QString());
        p.loaded(4);
        QCOMPARE(field->shopBox()->count(), 0);
        QVERIFY(!p.page->selectedShop());
        QCOMPARE(p.page->products().size(), 40);
    }

    void anotherWorkspaceStartsAfresh() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        p.chooseShop(mainShop());
        p.page->searchField()->setRealText(QStringLiteral("miel"));
        fx.server().clearRequests();
        p.page->setAccessContext(accessContext(QString::fromLatin1(kYaounde)));
        // One load from opening, two from chooseShop and one for the new workspace. The clock is
        // not advanced, so no delayed search for the typed text can add a fifth.
        p.loaded(4);
        QCOMPARE(p.page->searchField()->realText(), QString());
        QVERIFY(!p.page->selectedShop());
        QCOMPARE(fx.bodies("kavelin_catalog_shops_v1").size(), 1);
        QCOMPARE(json::string(fx.bodies("kavelin_catalog_shops_v1").first().at("p_workspace_id")), QString::fromLatin1(kYaounde));
        QCOMPARE(p.page->shops().size(), 1);
        QVERIFY(p.page->products().isEmpty());
        // Yaoundé's catalog has no manager: no add button, no card controls.
        QVERIFY(!p.page->canManage());
        QVERIFY(p.page->addButton()->isHidden());
        QVERIFY(p.page->findChild<QLabel *>(QStringLiteral("kavelin-products-empty"))->isVisible());
    }

    void withoutAWorkspaceNothingIsAsked() {
        Fixture fx;
        // Without a workspace the load still counts as finished although nothing is sent;
        // otherwise the wait in Page would not end.
        Page p(fx, std::nullopt);
        QVERIFY(fx.bodies("kavelin_catalog_shops_v1").isEmpty());
        QVERIFY(fx.bodies("kavelin_catalog_search_v3").isEmpty());
        QVERIFY(p.page->findChild<QLabel *>(QStringLiteral("kavelin-products-no-workspace"))->isVisible());
        // Awaited directly because edit returns without opening an overlay here. The same holds
        // further down when no shop is chosen.
        await(p.page->edit());
        QCOMPARE(p.window.overlays(), 0);
    }

    void moreProductsAreAppendedAfterTheLast() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        QVERIFY(p.page->hasMore());
        QVERIFY(p.page->moreButton()->isVisible());
        // Taken before the click, since appending changes which product is last. It must come back
        // as the cursor of the next request.
        const QString lastId = json::string(p.page->products().last().at("id"));
        QTest::mouseClick(p.page->moreButton(), Qt::LeftButton);
        p.loaded(2);
        QCOMPARE(p.page->products().size(), 80);
        const Json sent = fx.bodies("kavelin_catalog_search_v3").last();
        QCOMPARE(json::string(sent.at("p_after_id")), lastId);
        // Index 40 is the first appended row, after 0 to 39. Two products bear its name, so a
        // cursor by name alone could not tell them apart; the id settles where the next page
        // starts.
        QCOMPARE(json::string(p.page->products().at(40).at("name")), QString::fromLatin1(standin::catalog_seed::kBoundaryName));
        QTest::mouseClick(p.page->moreButton(), Qt::LeftButton);
        p.loaded(3);
        QCOMPARE(p.page->products().size(), standin::catalog_seed::kProductCount);
        QVERIFY(!p.page->hasMore() && p.page->moreButton()->isHidden());
    }

    void aFailedLoadOffersAnotherTry() {
        Fixture fx;
        // Scripted before the page is built so that the opening load itself fails.
        fx.script("kavelin_catalog_search_v3", [](const standin::Request &) {
            return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
        });
        Page p(fx, QString::fromLatin1(kDouala));
        QCOMPARE(p.page->error(), std::optional<QString>(QStringLiteral("Catalogue indisponible. Réessayez.")));
        QVERIFY(p.page->errorButton()->isVisible());
        // Puts the seeded handlers back in place of the failing script, so the click on the error
        // button succeeds as load 2.
        standin::installCatalogRpcs(fx.server());
        QTest::mouseClick(p.page->errorButton(), Qt::LeftButton);
        p.loaded(2);
        QVERIFY(!p.page->error());
        QCOMPARE(p.page->products().size(), 40);
    }

    void editingNeedsAShopAndRemovingDoesNot() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        QVERIFY(p.page->canManage());
        QVERIFY(p.page->addButton()->isVisible() && !p.page->addButton()->isEnabled());
        QVERIFY(!p.zone(0, KavelinProductCardAction::edit)->enabled);
        QVERIFY(p.zone(0, KavelinProductCardAction::remove)->enabled);
        // The disabled control is not the only guard: calling edit directly without a chosen shop
        // must also open nothing.
        await(p.page->edit(p.page->products().first()));
        QCOMPARE(p.window.overlays(), 0);
        p.chooseShop(mainShop());
        QVERIFY(p.page->addButton()->isEnabled());
        QVERIFY(p.zone(0, KavelinProductCardAction::edit)->enabled);
    }

    void aSaveReplacesInPlaceOrComesOnTop() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        p.chooseShop(mainShop());
        const Json second = p.page->products().at(1);
        Task<void> editing = p.page->edit(second);
        auto *editor = p.window.overlay<KavelinProductEditor>();
        QVERIFY(editor);
        QVERIFY(!editor->isNew());
        editor->nameField()->setRealText(QStringLiteral("Bissap séché 500 g"));
        await(editor->save());
        // No click closes the editor: a successful save does, and that lets the edit task finish.
        await(std::move(editing));
        QCOMPARE(p.window.overlays(), 0);
        QCOMPARE(p.names().at(1), QStringLiteral("Bissap séché 500 g"));
        // The row keeps its place and takes the saved revision, one above the old, which the next
        // save of this product has to match.
        QCOMPARE(p.page->products().at(1).at("revision").get<int>(), second.at("revision").get<int>() + 1);

        Task<void> adding = p.page->edit();
        auto *fresh = p.window.overlay<KavelinProductEditor>();
        QVERIFY(fresh && fresh->isNew());
        fresh->nameField()->setRealText(QStringLiteral("Attiéké 1 kg"));
        fresh->priceField()->setText(QStringLiteral("1200"));
        await(fresh->save());
        await(std::move(adding));
        // A new product has no row to replace, so it goes to the top.
        QCOMPARE(p.names().first(), QStringLiteral("Attiéké 1 kg"));
        // The typed price is sent as a string, not as a number.
        QCOMPARE(json::string(fx.bodies("kavelin_catalog_save_in_shop_v1").last().at("p_product").at("sale_price_minor")),
                 QStringLiteral("1200"));
    }

    void aStaleRevisionIsShownByTheEditor() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        p.chooseShop(mainShop());
        const Json first = p.page->products().first();
        Task<void> editing = p.page->edit(first);
        auto *editor = p.window.overlay<KavelinProductEditor>();
        // Someone else saved the product meanwhile.
        fx.server().updateRows(
            QStringLiteral("catalog_products"), [&](const Json &row) { return row.at("id") == first.at("id"); },
            Json{{"revision", 50}}, QStringLiteral("chat"));
        // The editor still holds the revision the page loaded, while the row now stands at 50, so
        // the save is refused. The editor stays open and usable, which is why its overlay is still
        // counted.
        await(editor->save());
        QCOMPARE(editor->error(), std::optional<QString>(catalogtexts::kSaveRefused));
        QVERIFY(!editor->isSaving() && editor->saveButton()->isEnabled());
        QCOMPARE(p.window.overlays(), 1);
        QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        await(std::move(editing));
        // Neither the refusal nor the cancel refreshes the page: its row keeps the old revision.
        QCOMPARE(p.page->products().first().at("revision").get<int>(), first.at("revision").get<int>());
    }

    void retiringAsksFirst() {
        Fixture fx;
        Page p(fx, QString::fromLatin1(kDouala));
        const Json first = p.page->products().first();
        // Dismissed: no.
        Task<void> dismissed = p.page->retire(first);
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>()));
        await(std::move(dismissed));
        QVERIFY(fx.bodies("kavelin_catalog_retire_v2").isEmpty());
        Task<void> confirmed = p.page->retire(first);
        // The popup's result decides: closing it without a value sends no request, closing it with
        // true sends one.
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(confirmed));
        QCOMPARE(fx.bodies("kavelin_catalog_retire_v2").size(), 1);
        QCOMPARE(p.page->model()->rowOf(json::string(first.at("id"))), -1);
        // A refused retire says so.
        const Json second = p.page->products().first();
        fx.server().updateRows(
            QStringLiteral("catalog_products"), [&](const Json &row) { return row.at("id") == second.at("id"); },
            Json{{"revision", 50}}, QStringLiteral("chat"));
        Task<void> refused = p.page->retire(second);
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(refused));
        QCOMPARE(p.window.snack(), QStringLiteral("Suppression refusée. Rechargez le produit puis réessayez."));
        QCOMPARE(p.page->model()->rowOf(json::string(second.at("id"))), 0);
    }

    void theCardsSayWhatTheProductIs_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QStringList>("lines");
        // XAF has no decimals, so 1500 is printed as it is. The blank category yields no line.
        QTest::newRow("XAF") << R"({"name": "Miel", "sale_price_minor": 1500, "currency_code": "XAF", "category": " ", "sku": "10"})"
                             << QStringList{"1500 XAF", "SKU : 10"};
        // Without a currency of its own the product takes the one passed in, here XAF.
        QTest::newRow("page currency") << R"({"name": "Miel", "sale_price_minor": 1550})" << QStringList{"1550 XAF"};
        // The older price field is read when sale_price_minor is absent, and is scaled by the
        // product's currency: 1550 becomes 15.50 EUR.
        QTest::newRow("older price") << R"({"name": "Miel", "unit_price_fcfa": 1550, "currency_code": "EUR"})"
                                     << QStringList{"15.50 EUR"};
        // A currency the cards do not know is printed unscaled with its code.
        QTest::newRow("unknown currency") << R"({"name": "Miel", "sale_price_minor": 1550, "currency_code": "ZAR"})"
                                          << QStringList{"1550 ZAR"};
        QTest::newRow("no price") << R"({"name": "Miel", "track_stock": true})" << QStringList{"Prix non renseigné", "Suivi par Harvolt"};
        // Two decimals also hold below one unit: 5 becomes 0.05 USD. An empty variant label falls
        // back to the product name.
        QTest::newRow("variant") << R"({"name": "T-shirt", "sale_price_minor": 5, "currency_code": "USD", "category": "Mode",
                                       "parent_catalog_item_id": "p", "variant_label": ""})"
                                 << QStringList{"0.05 USD", "Catégorie : Mode", "Variante : T-shirt"};
    }
    void theCardsSayWhatTheProductIs() {
        QFETCH(QString, product);
        QFETCH(QStringList, lines);
        QCOMPARE(kavelinProductCardLines(json::readOrThrow(product.toUtf8()), QStringLiteral("XAF")), lines);
    }

    void rendersInEveryLook() {
        using namespace kavelin::theme;
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = QString::number(int(mode));
            // Each look gets a new fixture, because the steps below change the settings and then
            // script a failure that would spoil the next look's first images.
            Fixture fx;
            const auto render = [&](const QString &name, std::optional<QString> workspace) {
                auto *page = new KavelinProductsPage(accessContext(workspace), {fx.invoker(), &fx.clock});
                // Only the success of the rendering is checked, not the picture. The callback
                // waits for the load so that the image does not show a page still loading.
                QVERIFY(offscreen_render::renderToPng(page, QSize(1280, 900), mode, renderPath(name, look), [&](QWidget *) {
                    spinUntil([&]() { return page->finishedLoads() >= 1 && !page->isLoading(); });
                }));
            };
            render(QStringLiteral("products-list"), QString::fromLatin1(kDouala));
            render(QStringLiteral("products-empty"), QString::fromLatin1(kYaounde));
            {
                // The next page appended, scrolled to where it joins the first.
                auto *page = new KavelinProductsPage(accessContext(QString::fromLatin1(kDouala)), {fx.invoker(), &fx.clock});
                QVERIFY(offscreen_render::renderToPng(page, QSize(1280, 900), mode, renderPath(QStringLiteral("products-appended"), look),
                                                      [&](QWidget *) {
                                                          spinUntil([&]() { return page->finishedLoads() >= 1 && !page->isLoading(); });
                                                          // The task is held to the end of the callback and
                                                          // followed through the load count instead of being
                                                          // awaited.
                                                          Task<void> more = page->load(true);
                                                          Q_UNUSED(more);
                                                          spinUntil([&]() { return page->finishedLoads() >= 2 && !page->isLoading(); });
                                                          auto *scroll = page->findChild<QScrollArea *>();
                                                          // Card 37 belongs to the first 40, so scrolling to
                                                          // it keeps the last cards of that load in view above
                                                          // the appended ones. The rectangle is in the grid's
                                                          // coordinates and has to be mapped to the scrolled
                                                          // widget.
                                                          const QPoint joint = page->grid()->mapTo(scroll->widget(), page->grid()->cardRect(37).topLeft());
                                                          scroll->verticalScrollBar()->setValue(joint.y());
                                                          // Delivers the events the scrolling has posted
                                                          // before the callback returns.
                                                          QCoreApplication::sendPostedEvents();
                                                      }));
            }
            fx.server().updateRows(
                QStringLiteral("catalog_settings"), [](const Json &) { return true; },
                Json{{"qdl_catalog_mode", "galbern"}, {"catalog_mode", "legacy"}, {"setup_required", true}}, QStringLiteral("chat"));
            render(QStringLiteral("products-galbern-mode"), QString::fromLatin1(kDouala));
            // Comes last because the script stays in force for this fixture and would make the
            // other images show the error too.
            fx.script("kavelin_catalog_search_v3", [](const standin::Request &) {
                return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
            });
            render(QStringLiteral("products-error"), QString::fromLatin1(kDouala));
        }
    }
};

KAVELIN_TEST(ProductsPageTest)
#include "products_page_test.moc"
