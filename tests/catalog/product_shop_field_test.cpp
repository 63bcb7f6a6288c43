#include "support/test_registry.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_product_shop_field.h"
#include "commerce/kavelin_shop_repository.h"
#include "commerce/kavelin_shops_dialog.h"
#include "management/kavelin_management_kit.h"
#include "privacy/kavelin_tutorial_edit_field.h"

#include <QComboBox>
#include <QTest>

using namespace catalogtest;
using namespace kavelin::commerce;

namespace {

// A field over Douala's shops in a window; what it reports is kept.
struct ShopField {
    QStringList chosen;
    KavelinProductShopField *field;
    std::unique_ptr<Window> window;

    // The callback holds the address of this object, so a ShopField has to stay where it was
    // built: a moved one would still append to the old `chosen`.
    ShopField(const Fixture &fx, std::optional<QString> selected) {
        auto *self = this;
        field = new KavelinProductShopField(
            QString::fromLatin1(kDouala), QStringLiteral("Boutique de la liste d’attente"), std::move(selected),
            [self](QString id) { self->chosen.append(id); }, QStringLiteral("Boutique principale"), KavelinShopRepository(fx.invoker()));
        window = std::make_unique<Window>(field, QSize(640, 800));
    }
    // `calls` is the total for the fixture, not the number since the last wait. The request count
    // alone could be met before the answer is in, so the field must also hold shops or an error.
    // An empty list without an error would never satisfy this.
    void listed(const Fixture &fx, int calls) const {
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_shops_list_v1").size() >= calls && (!field->shops().isEmpty() || field->error()); }));
        settle();
    }
};

Json shopList(std::initializer_list<const char *> ids) {
    Json shops = Json::array();
    for (const char *id : ids) shops.push_back(Json{{"id", id}, {"name", QStringLiteral("Boutique %1").arg(QLatin1String(id))}});
    return Json{{"shops", shops}};
}

} // namespace

// The drop-down that picks a workspace shop by id and leads into the shops dialog.
class ProductShopFieldTest final : public QObject {
    Q_OBJECT
private slots:
    void theSelectionShowsOnceTheShopIsListed() {
        Fixture fx;
        Json answer = shopList({"a"});
        // The answer is captured by reference, so reassigning it below changes what the next load
        // receives.
        fx.script("kavelin_shops_list_v1", [&answer](const standin::Request &) { return standin::Response::json(answer); });
        ShopField f(fx, QStringLiteral("b"));
        f.listed(fx, 1);
        // An id that is not listed leaves the box at -1 instead of falling to shop a. The field
        // keeps the id, so b appears after the second load without being set again.
        QCOMPARE(f.field->shownShopId(), std::nullopt);
        QCOMPARE(f.field->shopBox()->currentIndex(), -1);
        answer = shopList({"a", "b"});
        await(f.field->load());
        QCOMPARE(f.field->shownShopId(), std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(f.field->shopBox()->currentText(), QStringLiteral("Boutique b"));
        // Choosing reports the id; the opener passes it back.
        f.field->shopBox()->activated(0);
        QCOMPARE(f.chosen, QStringList{QStringLiteral("a")});
        f.field->setSelectedShopId(QStringLiteral("a"));
        QCOMPARE(f.field->shopBox()->currentText(), QStringLiteral("Boutique a"));
    }

    void aFailedLoadIsARetryButton() {
        Fixture fx;
        bool failing = true;
        fx.script("kavelin_shops_list_v1", [&failing](const standin::Request &) {
            return failing ? standin::Response::postgrestError(503, "PGRST000", "unavailable") : standin::Response::json(shopList({"a"}));
        });
        ShopField f(fx, std::nullopt);
        f.listed(fx, 1);
        QCOMPARE(f.field->error(), std::optional<QString>(QStringLiteral("Impossible de charger les boutiques.")));
        QVERIFY(f.field->retryButton()->isVisible());
        QCOMPARE(f.field->retryButton()->text(), QStringLiteral("Impossible de charger les boutiques."));
        failing = false;
        f.field->retryButton()->click();
        QVERIFY(spinUntil([&]() { return !f.field->error(); }));
        QVERIFY(!f.field->retryButton()->isVisible());
        QCOMPARE(f.field->shops().size(), 1);
    }

    void aShopCreatedInTheDialogCanBeChosenAtOnce() {
        Fixture fx;
        ShopField f(fx, std::nullopt);
        f.listed(fx, 1);
        QCOMPARE(f.field->shops().size(), 4);
        // The task is kept and awaited only after the close button is clicked, since it lasts as
        // long as the dialog.
        Task<void> managing = f.field->manage();
        auto *dialog = f.window->overlay<KavelinShopsDialog>();
        QVERIFY(dialog);
        QVERIFY(spinUntil([&]() { return !dialog->isBusy(); }));
        dialog->nameField()->setRealText(QStringLiteral("Kiosque Akwa"));
        await(dialog->save());
        QVERIFY(spinUntil([&]() { return !dialog->isBusy(); }));
        dialog->closeButton()->click();
        await(std::move(managing));
        QCOMPARE(fx.bodies("kavelin_shops_list_v1").size(), 4); // field, dialog, dialog after the save, field again
        // Four seeded shops plus the one just saved.
        QCOMPARE(f.field->shops().size(), 5);
        QVERIFY(f.field->shopBox()->findText(QStringLiteral("Kiosque Akwa")) >= 0);
    }
};

KAVELIN_TEST(ProductShopFieldTest)
#include "product_shop_field_test.moc"
