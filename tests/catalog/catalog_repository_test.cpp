#include "support/test_registry.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_commerce_repository.h"
#include "commerce/kavelin_waitlist_repository.h"

#include <QSet>
#include <QTest>

using namespace catalogtest;
using namespace kavelin::commerce;

namespace {

// The keys come in the order the JSON object iterates them, so a test can check the order of the
// sent parameters as well as their presence.
QStringList keysOf(const Json &body) {
    QStringList keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

} // namespace

// The catalog repository against the seeded stand-in: what it sends, the keyset pages, the
// replies it refuses and the revision checks of its writes.
class CatalogRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    void searchSendsItsParametersInOrder() {
        Fixture fx;
        const KavelinProductRepository repository = fx.repository();
        const QString douala = QString::fromLatin1(kDouala);
        // The spaces around the word are there to show that the client does not trim the query
        // before sending it.
        const KavelinProductPage whole = await(repository.search(douala, QStringLiteral(" wax "), std::nullopt));
        QCOMPARE(fx.bodies("kavelin_catalog_search_v3").size(), 1);
        const Json sent = fx.bodies("kavelin_catalog_search_v3").first();
        QCOMPARE(keysOf(sent), (QStringList{"p_workspace_id", "p_query", "p_after_name", "p_after_id", "p_limit"}));
        QCOMPARE(json::string(sent.at("p_query")), QStringLiteral(" wax ")); // as typed
        // Without a product to continue after, both cursor parameters are still sent, as explicit
        // nulls.
        QVERIFY(sent.at("p_after_name").is_null() && sent.at("p_after_id").is_null());
        QCOMPARE(sent.at("p_limit").get<int>(), 40);
        QCOMPARE(whole.products.size(), 2);
        QVERIFY(whole.canManage);
        QCOMPARE(whole.catalogMode, QStringLiteral("canonical"));

        // The third argument is the product to continue after; its name and id become the cursor.
        // Giving a shop sends the search to another function, which takes the shop's source and
        // store id between the workspace and the query.
        const KavelinProductPage shop = await(repository.search(douala, QString(), whole.products.first(), mainShop()));
        const Json byShop = fx.bodies("kavelin_catalog_search_by_shop_v1").first();
        QCOMPARE(keysOf(byShop),
                 (QStringList{"p_workspace_id", "p_source", "p_source_store_id", "p_query", "p_after_name", "p_after_id", "p_limit"}));
        QCOMPARE(json::string(byShop.at("p_source_store_id")), QString::fromLatin1(standin::catalog_seed::kMainShop));
        QCOMPARE(json::string(byShop.at("p_after_name")), QString::fromLatin1(standin::catalog_seed::kBoundaryName));
        for (const Json &product : shop.products)
            QVERIFY(json::string(product.at("name")) > QString::fromLatin1(standin::catalog_seed::kBoundaryName) ||
                    json::string(product.at("id")) > json::string(whole.products.first().at("id")));
    }

    void pagesFollowTheKeysetAcrossOneName() {
        Fixture fx;
        const KavelinProductRepository repository = fx.repository();
        const QString douala = QString::fromLatin1(kDouala);
        QStringList ids;
        std::optional<Json> after;
        QList<bool> more;
        // Each round continues after the last product of the round before, starting with no
        // cursor. Every page must hold at least one product, or last() has nothing to return.
        for (int page = 0; page < 3; ++page) {
            const KavelinProductPage read = await(repository.search(douala, QString(), after));
            for (const Json &product : read.products) ids.append(json::string(product.at("id")));
            more.append(read.hasMore);
            after = read.products.last();
            // The first page ends on the boundary name and the second begins with it, so products
            // of one name lie on both sides of the break. A cursor of the name alone would skip or
            // repeat some of them; the id decides between equal names.
            if (page == 0) {
                QCOMPARE(read.products.size(), 40);
                QCOMPARE(json::string(read.products.last().at("name")), QString::fromLatin1(standin::catalog_seed::kBoundaryName));
            }
            if (page == 1) QCOMPARE(json::string(read.products.first().at("name")), QString::fromLatin1(standin::catalog_seed::kBoundaryName));
        }
        QCOMPARE(more, (QList<bool>{true, true, false}));
        QCOMPARE(ids.size(), standin::catalog_seed::kProductCount);
        // The list size alone would not notice one product read twice and another skipped. The set
        // drops duplicates, so both sizes equal the seeded count only when each product came
        // exactly once.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), standin::catalog_seed::kProductCount);
    }

    // Replies the client cannot tie to the workspace or shop asked.
    void repliesOutOfScopeAreRefused_data() {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected"); // empty: accepted
        const QString other = QString::fromLatin1(kYaounde);
        const QString douala = QString::fromLatin1(kDouala);
        // These fragments are shared by the rows below, so that a row spells out mainly what it
        // varies.
        const QString shop = QStringLiteral(R"("source": "workspace", "source_store_id": "ws-principale")");
        const QString products = QStringLiteral(R"("products": [], "catalog_mode": "canonical")");
        QTest::newRow("by shop, other workspace")
            << "kavelin_catalog_search_by_shop_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "no_send": true, %2, %3})").arg(other, shop, products)
            << "Catalogue boutique hors périmètre.";
        // This reply names the workspace asked but leaves out no_send, and is refused with the
        // same text as a wrong scope.
        QTest::newRow("by shop, no no_send") << "kavelin_catalog_search_by_shop_v1"
                                             << QStringLiteral(R"({"workspace_id": "%1", %2, %3})").arg(douala, shop, products)
                                             << "Catalogue boutique hors périmètre.";
        QTest::newRow("by shop, other shop")
            << "kavelin_catalog_search_by_shop_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "no_send": true, "source": "workspace", "source_store_id": "ws-mboppi", %2})")
                   .arg(douala, products)
            << "Catalogue boutique hors périmètre.";
        QTest::newRow("whole, other workspace") << "kavelin_catalog_search_v3"
                                                << QStringLiteral(R"({"workspace_id": "%1", %2})").arg(other, products)
                                                << "Catalogue hors périmètre.";
        // A whole-catalog reply may leave its workspace out; only one that names a different
        // workspace is refused. The shops reply further down is held more strictly and must name
        // it.
        QTest::newRow("whole, none named") << "kavelin_catalog_search_v3" << QStringLiteral(R"({%1})").arg(products) << "";
        // The shape is checked as well as the scope, and the failure names the key at fault. A
        // missing catalog_mode fails as a value that is no text.
        QTest::newRow("whole, no mode") << "kavelin_catalog_search_v3" << QStringLiteral(R"({"products": []})")
                                        << "catalog_mode is no text";
        QTest::newRow("whole, products no array") << "kavelin_catalog_search_v3"
                                                  << QStringLiteral(R"({"products": {}, "catalog_mode": "canonical"})")
                                                  << "products is no array";
        QTest::newRow("shops, other workspace")
            << "kavelin_catalog_shops_v1" << QStringLiteral(R"({"workspace_id": "%1", "no_send": true, "shops": []})").arg(other)
            << "Boutiques hors périmètre.";
        QTest::newRow("shops, none named") << "kavelin_catalog_shops_v1" << QStringLiteral(R"({"no_send": true, "shops": []})")
                                           << "Boutiques hors périmètre.";
        // One malformed shop fails the whole reply; it is not dropped from the list.
        QTest::newRow("shops, a name no text")
            << "kavelin_catalog_shops_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "no_send": true, "shops": [{"source": "x", "source_store_id": "y", "name": 3}]})")
                   .arg(douala)
            << "name is no text";
        // The test saves seeded product 2, so a reply about a different id does not confirm that
        // save, even with the right workspace.
        QTest::newRow("save, other id")
            << "kavelin_catalog_save_in_shop_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "no_send": true, "id": "c47a1000-0000-4000-8000-000000000099", %2})").arg(douala, shop)
            << "Enregistrement boutique non confirmé.";
        QTest::newRow("save, other workspace")
            << "kavelin_catalog_save_in_shop_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "no_send": true, "id": "c47a1000-0000-4000-8000-000000000002", %2})").arg(other, shop)
            << "Enregistrement boutique non confirmé.";
        QTest::newRow("waitlist, other workspace") << "kavelin_waitlist_list_v1"
                                                   << QStringLiteral(R"({"workspace_id": "%1", "rows": []})").arg(other)
                                                   << "Liste d’attente hors périmètre.";
        // The waitlist follows the lenient rule of the whole catalog: no workspace is accepted,
        // another one is not.
        QTest::newRow("waitlist, none named") << "kavelin_waitlist_list_v1" << R"({"rows": []})" << "";
        QTest::newRow("waitlist, no map") << "kavelin_waitlist_list_v1" << "[]" << "waitlist reply is no map";
        const QString row = QStringLiteral(R"("rows": [{"conversation_id": "c007", "associations": []}])");
        QTest::newRow("badges, this workspace")
            << "kavelin_commerce_badges_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "coverage": "proven_evidence_only", %2})").arg(douala, row) << "";
        QTest::newRow("badges, other workspace")
            << "kavelin_commerce_badges_v1"
            << QStringLiteral(R"({"workspace_id": "%1", "coverage": "proven_evidence_only", %2})").arg(other, row)
            << "Invalid commerce scope";
        // Badges follow the strict rule: a reply that names no workspace is refused just like one
        // that names another.
        QTest::newRow("badges, none named") << "kavelin_commerce_badges_v1"
                                            << QStringLiteral(R"({"coverage": "proven_evidence_only", %1})").arg(row)
                                            << "Invalid commerce scope";
    }
    void repliesOutOfScopeAreRefused() {
        QFETCH(QString, function);
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        Fixture fx;
        const Json answer = json::readOrThrow(reply.toUtf8());
        const bool badges = function == QLatin1String("kavelin_commerce_badges_v1");
        // The badges function is scripted in the campaign schema and the others in chat. The
        // schema has to match the one the client calls, or the scripted reply is not the one it
        // gets.
        fx.script(function.toLatin1().constData(), [answer](const standin::Request &) { return standin::Response::json(answer); },
                  badges ? QStringLiteral("campaign") : QStringLiteral("chat"));
        const KavelinProductRepository repository = fx.repository();
        const QString douala = QString::fromLatin1(kDouala);
        // Each scripted function is reached through the repository method that calls it. The last
        // branch is the save and takes every name not listed, so a row for a further function
        // needs its own branch.
        QString failure;
        if (function == QLatin1String("kavelin_catalog_search_by_shop_v1"))
            failure = failureOfTask(repository.search(douala, QString(), std::nullopt, mainShop()));
        else if (function == QLatin1String("kavelin_catalog_search_v3"))
            failure = failureOfTask(repository.search(douala, QString(), std::nullopt));
        else if (function == QLatin1String("kavelin_catalog_shops_v1"))
            failure = failureOfTask(repository.shops(douala));
        else if (function == QLatin1String("kavelin_waitlist_list_v1"))
            failure = failureOfTask(KavelinWaitlistRepository(fx.invoker()).list(douala, std::nullopt, std::nullopt, false));
        else if (badges)
            failure = failureOfTask(KavelinCommerceRepository(fx.invoker()).load(douala, QStringLiteral("c007")));
        else
            failure = failureOfTask(repository.save(douala, fx.storedProduct(standin::catalog_seed::productId(2)), mainShop()));
        // failureOfTask() gives an empty text on success, which lets accepted and refused rows
        // share this comparison.
        QCOMPARE(failure, expected);
    }

    void writesCheckTheRevision() {
        Fixture fx;
        const KavelinProductRepository repository = fx.repository();
        const QString douala = QString::fromLatin1(kDouala);
        // Product 2 lies in the main shop at revision 3.
        Json product = fx.storedProduct(standin::catalog_seed::productId(2));
        // The numbers below build on this seeded revision: 3 is sent with the first save and 4 is
        // stored by it.
        QCOMPARE(product.at("revision").get<int>(), 3);
        product["revision"] = "3"; // the text of an integer goes as the integer
        product["name"] = "Bissap rouge";
        const Json stored = await(repository.save(douala, product, mainShop()));
        const Json sentRevision = fx.bodies("kavelin_catalog_save_in_shop_v1").first().at("p_expected_revision");
        QVERIFY(sentRevision.is_number_integer());
        QCOMPARE(sentRevision.get<int>(), 3);
        // An accepted save raises the revision by one and returns the stored product. That makes
        // "stored" the current copy, while "product" still carries 3.
        QCOMPARE(stored.at("revision").get<int>(), 4);
        QCOMPARE(json::string(stored.at("name")), QStringLiteral("Bissap rouge"));
        // The same save again carries a revision that is no longer the stored one.
        QVERIFY(!failureOfTask(repository.save(douala, product, mainShop())).isEmpty());
        QVERIFY(!failureOfTask(repository.retire(douala, product)).isEmpty());
        product.erase("revision");
        QVERIFY(!failureOfTask(repository.retire(douala, product)).isEmpty());
        // The client does not stop a product without a revision; it sends null, and the recorded
        // request shows that the refusal came after sending.
        QVERIFY(fx.bodies("kavelin_catalog_retire_v2").last().at("p_expected_revision").is_null());
        // This copy carries revision 4 and goes through, which also shows that the refused
        // attempts before it left the stored revision alone.
        await(repository.retire(douala, stored));
        QCOMPARE(json::string(fx.bodies("kavelin_catalog_retire_v2").last().at("p_catalog_item_id")), standin::catalog_seed::productId(2));
        // The search uses the new name because the first save renamed the product. Finding nothing
        // under it shows that a retired product leaves the results.
        const KavelinProductPage after = await(repository.search(douala, QStringLiteral("Bissap rouge"), std::nullopt));
        QVERIFY(after.products.isEmpty());
    }

    void theBackendRefusesWhatIsNotAllowed_data() {
        QTest::addColumn<QString>("what");
        // The column holds a keyword, and the test function changes the one input that belongs to
        // it; the rest stays a valid save of product 2.
        QTest::newRow("a write by no manager") << "manager";
        QTest::newRow("a workspace id that is no UUID") << "UUID";
        QTest::newRow("a currency outside the table") << "currency";
    }
    void theBackendRefusesWhatIsNotAllowed() {
        QFETCH(QString, what);
        // A new fixture for every row puts product 2 back at revision 3, which the last check
        // relies on.
        Fixture fx;
        const KavelinProductRepository repository = fx.repository();
        Json product = fx.storedProduct(standin::catalog_seed::productId(2));
        QString workspace = QString::fromLatin1(kDouala);
        // The signed-in agent manages Douala's catalog, so a well-formed id of another workspace
        // is enough to make the same user no manager.
        if (what.contains(QLatin1String("manager"))) workspace = QString::fromLatin1(kYaounde);
        if (what.contains(QLatin1String("UUID"))) workspace = QStringLiteral("douala");
        if (what.contains(QLatin1String("currency"))) product["currency_code"] = "ZAR";
        const QString failure = failureOfTask(repository.save(workspace, product, mainShop()));
        // Any failure text will do here; the keyword is printed to tell which case went through.
        QVERIFY2(!failure.isEmpty(), qPrintable(what));
        // The failure alone does not prove that nothing was written. An accepted save would have
        // raised the revision to 4, so 3 in the table shows the row was not saved.
        QCOMPARE(fx.storedProduct(standin::catalog_seed::productId(2)).at("revision").get<int>(), 3);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// full class definition.
KAVELIN_TEST(CatalogRepositoryTest)
#include "catalog_repository_test.moc"
