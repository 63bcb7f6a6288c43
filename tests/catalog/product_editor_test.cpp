/*
 * Drives the product editor through its widgets and setters and inspects the JSON map it hands to
 * its save callback. The local Editor helper supplies that callback, which records each map and
 * can be told to throw. Most tests follow one path: load a product or none, change fields, await
 * save(), then compare the recorded map or the error shown. Amounts cross two forms on the way,
 * decimal text in the fields and minor units in the JSON, and the currency decides how one becomes
 * the other. The final tests use short windows and offscreen rendering to check scrolling, focus
 * and looks.
 */
#include "support/test_registry.h"
#include "theme/kavelin_theme.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_product_editor.h"
#include "runtime/ids/uuid.h"
#include "commerce/kavelin_product_terms_editor.h"
#include "management/kavelin_management_kit.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "theme/offscreen_render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QStyleOptionSlider>

using namespace catalogtest;
using namespace kavelin::commerce;

namespace {

// An editor whose save callback keeps what it is given, and fails when told to.
struct Editor {
    // Holds every map passed to the callback, refused ones included. An empty list therefore
    // proves that save() stopped before calling it.
    QList<Json> saved;
    bool refuse = false;
    KavelinProductEditor *editor;
    std::unique_ptr<Window> window;

    explicit Editor(std::optional<Json> product, QList<Json> parents = {}, QSize size = QSize(640, 1000)) {
        // The callback keeps this object's address for as long as the editor lives, so an Editor
        // must not be moved after construction. The tests use it as a local variable.
        auto *self = this;
        editor = new KavelinProductEditor(
            std::move(product),
            [self](Json map) -> Task<void> {
                // Recorded before the refusal, so a refused attempt still leaves its map behind.
                self->saved.append(map);
                if (self->refuse) throw std::runtime_error("refused");
                co_return;
            },
            QStringLiteral("XAF"), std::move(parents));
        window = std::make_unique<Window>(editor, size);
    }
    // Finds a field by object name and returns null when there is none. Fields of price terms
    // carry their index in the name, so look them up again after an offer is added or removed.
    QLineEdit *field(const char *name) const { return editor->findChild<QLineEdit *>(QString::fromLatin1(name)); }
};

Json product(const char *text) { return json::readOrThrow(QByteArray(text)); }

} // namespace

// The product editor and its price terms: validation, the currency and type rules, the map it
// saves and the limits of its fields.
class ProductEditorTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row spoils one entry and leaves the other valid, so the message can be traced to that
    // entry.
    void invalidEntriesCallNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name of spaces") << "   " << "1500" << "Indiquez un nom et un prix positif en XAF.";
        // XAF has no decimals here, so the half is refused rather than rounded. The same form of
        // entry, 15,5, is accepted for USD further down.
        QTest::newRow("fraction in XAF") << "Miel" << "1500,5" << "Montant invalide pour cette devise.";
        QTest::newRow("empty price") << "Miel" << "" << "Montant invalide pour cette devise.";
        // Zero is a readable amount, so it passes the format check and fails on its range, with a
        // different message from the empty price.
        QTest::newRow("zero") << "Miel" << "0" << "Montant hors précision exacte.";
    }
    void invalidEntriesCallNothing() {
        QFETCH(QString, name);
        QFETCH(QString, price);
        QFETCH(QString, expected);
        Fixture fx;
        Editor e(std::nullopt);
        e.editor->nameField()->setRealText(name);
        e.editor->priceField()->setText(price);
        await(e.editor->save());
        // Validation has to finish before the callback is called, and a stopped save must also
        // leave the saving state, or the form would stay busy.
        QVERIFY(e.saved.isEmpty());
        QCOMPARE(e.editor->error(), std::optional<QString>(expected));
        QVERIFY(e.editor->errorLabel()->isVisible());
        QVERIFY(!e.editor->isSaving());
    }

    void aNewProductMayChangeCurrencyAndType() {
        Fixture fx;
        Editor e(std::nullopt);
        QCOMPARE(e.editor->priceLabel()->text(), QStringLiteral("Prix unitaire (XAF)"));
        QVERIFY(!e.editor->stockSwitch()->isEnabled()); // a service
        e.editor->chooseKind(QStringLiteral("physical_product"));
        QVERIFY(e.editor->stockSwitch()->isEnabled());
        e.editor->stockSwitch()->setChecked(true);
        QVERIFY(e.editor->trackStock());
        // Leaving the physical kind has to reset the stored flag as well as the switch; a disabled
        // switch that was still on would save stock tracking for a training.
        e.editor->chooseKind(QStringLiteral("training"));
        QVERIFY(!e.editor->trackStock() && !e.editor->stockSwitch()->isChecked());
        e.editor->priceField()->setText(QStringLiteral("1500"));
        e.editor->termsEditor()->setPlan(3, true);
        e.editor->termsEditor()->addBundle();
        // Amounts typed for one currency mean something else in another: 1500 is a whole XAF price
        // but would read as 1500.00 in USD. The change therefore empties the price, the instalment
        // plans and the bundles together.
        e.editor->chooseCurrency(QStringLiteral("USD"));
        QCOMPARE(e.editor->priceField()->text(), QString());
        QVERIFY(e.editor->installments().isEmpty() && e.editor->bundles().isEmpty());
        QCOMPARE(e.editor->priceLabel()->text(), QStringLiteral("Prix unitaire (USD)"));
        e.editor->nameField()->setRealText(QStringLiteral("Formation vente"));
        e.editor->priceField()->setText(QStringLiteral("15,5"));
        await(e.editor->save());
        QCOMPARE(e.saved.size(), 1);
        const Json &map = e.saved.first();
        // The comma is taken as the decimal sign and the missing digit is filled in: 15,5 becomes
        // 15.50, or 1550 minor units, saved as text and not as a number.
        QCOMPARE(json::string(map.at("sale_price_minor")), QStringLiteral("1550"));
        QCOMPARE(json::string(map.at("currency_code")), QStringLiteral("USD"));
        // A new product gets one fresh UUID, written under both keys.
        QCOMPARE(json::string(map.at("id")), json::string(map.at("catalog_item_id")));
        QVERIFY(uuid::isUuid(json::string(map.at("id"))));
        // The key is present and null. at() would throw if it had been left out.
        QVERIFY(map.at("parent_catalog_item_id").is_null());
        QCOMPARE(QString::fromUtf8(json::dump(map.at("variant_attributes"))), QStringLiteral("{}"));
    }

    void anExistingProductKeepsWhatItDoesNotEdit() {
        Fixture fx;
        // Has members the form does not show, warehouse and metadata.origin, next to the ones it
        // edits, so that a save which rebuilt the map from the fields alone would lose them.
        Editor e(product(R"({"id": "c47a1000-0000-4000-8000-000000000007", "catalog_item_id": "c47a1000-0000-4000-8000-000000000007",
                             "name": "Bissap", "sale_price_minor": 1550, "currency_code": "EUR", "kind": "physical_product",
                             "track_stock": true, "revision": 2, "warehouse": {"aisle": 4},
                             "metadata": {"origin": "quendo", "pricing_terms_v2": {"installments": [{"count": 5, "discount_percent": 2}],
                                          "bundles": [{"quantity": 3, "total_fcfa": 4000}]}}})"));
        QVERIFY(!e.editor->kindBox()->isEnabled());
        QVERIFY(!e.editor->currencyBox()->isEnabled());
        QVERIFY(!e.editor->stockSwitch()->isEnabled());
        // 1550 minor units with two decimals read 15.50. The bundle total follows the product's
        // currency too, whatever its key says: 4000 shows as 40.00.
        QCOMPARE(e.editor->priceField()->text(), QStringLiteral("15.50"));
        QCOMPARE(e.field("kavelin-product-bundle-0-total")->text(), QStringLiteral("40.00"));
        // The setter has to refuse by itself, because a disabled box only stops the user.
        e.editor->chooseCurrency(QStringLiteral("USD")); // refused for a stored product
        QCOMPARE(e.editor->currency(), QStringLiteral("EUR"));
        await(e.editor->save());
        const Json &map = e.saved.first();
        QCOMPARE(map.at("warehouse").at("aisle").get<int>(), 4);
        QCOMPARE(map.at("revision").get<int>(), 2);
        QCOMPARE(json::string(map.at("metadata").at("origin")), QStringLiteral("quendo"));
        // The terms are read from metadata.pricing_terms_v2 and saved under a top-level terms key.
        // The comparison is on dumped text, so the order of members and the number types count as
        // well: the total must come back as 4000, not as 40.00.
        QCOMPARE(QString::fromUtf8(json::dump(map.at("terms"))),
                 QStringLiteral(R"({"installments":[{"count":5,"discount_percent":2}],"bundles":[{"quantity":3,"total_fcfa":4000}]})"));
        QVERIFY(map.at("track_stock").get<bool>());
    }

    // A USD product of the older keys goes back with the same amounts.
    void anOlderProductIsSavedUnchanged() {
        Fixture fx;
        // There is no metadata here, so the price and the terms must come from the flat keys. The
        // amounts are minor units of the product's currency: 12000 shows as 120.00 in USD.
        Editor e(product(R"({"id": "c47a1000-0000-4000-8000-000000000021", "name": "Vanille", "currency_code": "USD",
                             "unit_price_fcfa": 12000, "three_installment_each_fcfa": 4000, "bundle_quantity": 2,
                             "bundle_price_fcfa": 22000})"));
        QCOMPARE(e.editor->priceField()->text(), QStringLiteral("120.00"));
        await(e.editor->save());
        const Json &map = e.saved.first();
        QCOMPARE(json::string(map.at("sale_price_minor")), QStringLiteral("12000"));
        // The flat keys turn into lists: the three payments of 4000 become a plan with count 3 and
        // a fixed amount, and the bundle pair becomes one offer of 2 for 22000. No amount is
        // rescaled on the way.
        QCOMPARE(QString::fromUtf8(json::dump(map.at("terms"))),
                 QStringLiteral(R"({"installments":[{"count":3,"fixed_each_fcfa":4000,"discount_percent":0}],)"
                                R"("bundles":[{"quantity":2,"total_fcfa":22000}]})"));
    }

    // A currency outside the table: the raw amount with its code, and a save that says why.
    void anUnknownCurrencyIsShownRawAndNotSaved() {
        Fixture fx;
        // The price is written as 1550.0 on purpose: it has to show as 1550, without a decimal
        // part, since the number of decimals for ZAR is not known to the editor.
        Editor e(product(R"({"id": "z1", "name": "Rooibos", "sale_price_minor": 1550.0, "currency_code": "ZAR",
                             "metadata": {"pricing_terms_v2": {"bundles": [{"quantity": 2, "total_fcfa": 3000}]}}})"));
        QCOMPARE(e.editor->priceField()->text(), QStringLiteral("1550"));
        QCOMPARE(e.editor->priceLabel()->text(), QStringLiteral("Prix unitaire (ZAR)"));
        QCOMPARE(e.field("kavelin-product-bundle-0-total")->text(), QStringLiteral("3000"));
        // The box shows the stored code even though it is outside the table. Falling back to a
        // listed currency would quietly relabel the amount.
        QCOMPARE(e.editor->currencyBox()->currentText(), QStringLiteral("ZAR"));
        await(e.editor->save());
        QVERIFY(e.saved.isEmpty());
        QCOMPARE(e.editor->error(), std::optional<QString>(QStringLiteral("Devise inconnue.")));
    }

    void aVariantKeepsItsAttributes() {
        Fixture fx;
        // The parent's name is found by matching parent_catalog_item_id against the ids in this
        // list.
        const QList<Json> parents{product(R"({"id": "main", "name": "T-shirt Douala"})")};
        Editor e(product(R"({"id": "v1", "name": "T-shirt rouge", "sale_price_minor": 500, "parent_catalog_item_id": "main",
                             "variant_label": "Rouge", "variant_attributes": {"couleur": "rouge"}})"),
                 parents);
        QVERIFY(e.editor->variantLabelField()->isVisible());
        QCOMPARE(e.editor->parentBox()->currentText(), QStringLiteral("T-shirt Douala"));
        // The blanks at both ends are trimmed on saving, while the slash and inner spaces stay.
        e.editor->variantLabelField()->setText(QStringLiteral(" Rouge / Taille M "));
        await(e.editor->save());
        // The label is merged into the loaded attributes: couleur is kept and label is added after
        // it.
        QCOMPARE(QString::fromUtf8(json::dump(e.saved.first().at("variant_attributes"))),
                 QStringLiteral(R"({"couleur":"rouge","label":"Rouge / Taille M"})"));
        QCOMPARE(json::string(e.saved.first().at("parent_catalog_item_id")), QStringLiteral("main"));
        // An empty id means no parent, and without one the variant label has no place in the form.
        e.editor->chooseParent(QString());
        QVERIFY(!e.editor->variantLabelField()->isVisible());
    }

    void thePriceTermsEditor() {
        Fixture fx;
        Editor e(std::nullopt);
        KavelinProductTermsEditor *terms = e.editor->termsEditor();
        // Switching a plan off removes its entry; it does not stay in the list as an inactive one.
        terms->setPlan(3, true);
        terms->setPlan(3, false);
        QVERIFY(e.editor->installments().isEmpty());
        e.editor->findChild<QCheckBox *>(QStringLiteral("kavelin-product-plan-5"))->click();
        QCOMPARE(QString::fromUtf8(json::dump(e.editor->installments())), QStringLiteral(R"([{"count":5,"discount_percent":0}])"));
        // Lets the editor process pending events before the plan's discount field is looked up by
        // name.
        settle();
        QTest::keyClicks(e.field("kavelin-product-plan-5-discount"), QStringLiteral("7.5"));
        QCOMPARE(e.editor->installments().first().at("discount_percent").get<double>(), 7.5);
        terms->addBundle();
        terms->addBundle();
        settle();
        // Typed into the second offer, so that removing the first one moves it from index 1 to
        // index 0.
        QTest::keyClicks(e.field("kavelin-product-bundle-1-total"), QStringLiteral("12.5"));
        terms->removeBundle(0);
        settle();
        // The typed text moved with its offer.
        QCOMPARE(e.field("kavelin-product-bundle-0-total")->text(), QStringLiteral("12.5"));
        e.editor->nameField()->setRealText(QStringLiteral("Miel"));
        e.editor->priceField()->setText(QStringLiteral("1500"));
        // The total 12.5 is a fraction in XAF. The callback is not reached, since saved stays
        // empty, yet the message is the general one used for a refused save and not the price
        // field's own.
        await(e.editor->save());
        QVERIFY(e.saved.isEmpty());
        QCOMPARE(e.editor->error(), std::optional<QString>(catalogtexts::kSaveRefused));
        e.field("kavelin-product-bundle-0-total")->clear();
        // A total of one blank does not stop the save and is passed on as typed, neither trimmed
        // nor turned into a number.
        QTest::keyClicks(e.field("kavelin-product-bundle-0-total"), QStringLiteral(" "));
        await(e.editor->save());
        QCOMPARE(json::string(e.saved.first().at("terms").at("bundles").at(0).at("total_fcfa")), QStringLiteral(" "));
        // Offers up to 100: the button stays enabled at 99 and not at 100.
        while (e.editor->bundles().size() < 99) terms->addBundle();
        settle();
        QVERIFY(e.editor->findChild<QAbstractButton *>(QStringLiteral("kavelin-product-bundle-add"))->isEnabled());
        // The hundredth offer is still accepted. The button goes off only after it has been added.
        terms->addBundle();
        settle();
        QCOMPARE(e.editor->bundles().size(), 100);
        QVERIFY(!e.editor->findChild<QAbstractButton *>(QStringLiteral("kavelin-product-bundle-add"))->isEnabled());
    }

    void fieldsKeepTheirCaps() {
        Fixture fx;
        Editor e(std::nullopt);
        e.editor->nameField()->setRealText(QString(200, QLatin1Char('a')));
        // Typed key by key: the first 100 characters stay and the other 20 are ignored.
        QTest::keyClicks(e.editor->skuField(), QString(120, QLatin1Char('1')));
        QCOMPARE(e.editor->skuField()->text().size(), 100);
        // QPlainTextEdit has no maximum length of its own, so the editor must cut the text itself,
        // even when it is set from code and not typed.
        e.editor->descriptionField()->setPlainText(QString(4100, QLatin1Char('d')));
        QCOMPARE(e.editor->descriptionField()->toPlainText().size(), 4000);
        QCOMPARE(e.editor->nameField()->maxLength(), 160);
    }

    void aRefusedSaveKeepsTheForm() {
        Fixture fx;
        Editor e(std::nullopt);
        // Unlike the validation cases, this entry is valid and the callback runs and throws.
        // save() has to catch that, since the await here expects no exception.
        e.refuse = true;
        e.editor->nameField()->setRealText(QStringLiteral("Miel"));
        e.editor->priceField()->setText(QStringLiteral("1500"));
        await(e.editor->save());
        // The user sees the catalogue's own message, not the text of the exception.
        QCOMPARE(e.editor->error(), std::optional<QString>(catalogtexts::kSaveRefused));
        QCOMPARE(e.editor->priceField()->text(), QStringLiteral("1500"));
        // The saving state and the button text must both return to normal, or the user could not
        // try again.
        QVERIFY(!e.editor->isSaving());
        QCOMPARE(e.editor->saveButton()->text(), QStringLiteral("Enregistrer"));
    }

    // In a window too short for the form, a wheel over "Devise" scrolls the form and leaves the
    // currency (and the typed price) alone; the box changes with the wheel once it has the focus.
    void aWheelChangesABoxOnlyWithTheFocus() {
        Fixture fx;
        Editor e(std::nullopt, {}, QSize(640, 480));
        // Focus and scroll geometry mean little until the window is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&e.window->window));
        QComboBox *currency = e.editor->currencyBox();
        auto *area = e.editor->findChild<QScrollArea *>();
        // A maximum above zero proves that the form is taller than the window. Without that the
        // later scroll check could not succeed.
        QVERIFY(area && area->verticalScrollBar()->maximum() > 0);
        e.editor->priceField()->setText(QStringLiteral("1500"));
        // Puts the focus on another field, so the first wheel meets a currency box without it.
        e.editor->priceField()->setFocus();
        const auto wheel = [currency]() {
            const QPointF at(currency->width() / 2.0, currency->height() / 2.0);
            // One notch downwards, in angle units of 120. The event goes straight to the box, so
            // it tests what the box does with it: an unfocused box must pass it on for the form to
            // scroll.
            QWheelEvent event(at, currency->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(currency, &event);
        };
        const int top = area->verticalScrollBar()->value();
        wheel();
        QCOMPARE(currency->currentData().toString(), QStringLiteral("XAF"));
        // The price is checked too because a change of currency would have emptied it.
        QCOMPARE(e.editor->priceField()->text(), QStringLiteral("1500"));
        QVERIFY(area->verticalScrollBar()->value() > top);
        currency->setFocus();
        QVERIFY(currency->hasFocus());
        wheel();
        // Which currency comes next depends on the order of the list, so the check is just that it
        // changed.
        QVERIFY(currency->currentData().toString() != QLatin1String("XAF"));
    }

    // A refusal below the fold is scrolled into view.
    void anErrorIsScrolledIntoView() {
        Fixture fx;
        Editor e(std::nullopt, {}, QSize(640, 480));
        QVERIFY(QTest::qWaitForWindowExposed(&e.window->window));
        auto *area = e.editor->findChild<QScrollArea *>();
        // Starts from the top, where the error label is out of sight, so seeing it later means the
        // editor scrolled.
        area->verticalScrollBar()->setValue(0);
        e.editor->nameField()->setRealText(QStringLiteral("Miel"));
        e.editor->priceField()->setText(QStringLiteral("1500,5"));
        await(e.editor->save());
        QCOMPARE(e.editor->error(), std::optional<QString>(QStringLiteral("Montant invalide pour cette devise.")));
        QLabel *label = e.editor->errorLabel();
        // Polls because scrolling may follow the layout of the new label. The label's rectangle is
        // mapped into the viewport and must lie wholly inside it; a partly visible line does not
        // count.
        QVERIFY(spinUntil([&]() {
            const QRect shown(label->mapTo(area->viewport(), QPoint(0, 0)), label->size());
            return area->viewport()->rect().contains(shown);
        }));
    }

    // The open currency list on the look's surface, in every look.
    void theCurrencyListRendersInEveryLook() {
        using namespace kavelin::theme;
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            Fixture fx;
            auto *editor = new KavelinProductEditor(std::nullopt, [](Json) -> Task<void> { co_return; }, QStringLiteral("XAF"), {});
            auto *surface = new kavelin::message::WorkspaceLabelsSurface(editor, 600);
            QImage list;
            offscreen_render::render(surface, QSize(660, 1100), mode, 1.0, [&](QWidget *) {
                editor->currencyBox()->showPopup();
                // The popup is a top-level window of its own and would be missing from a picture
                // of the surface, so it is grabbed separately.
                QWidget *popup = editor->currencyBox()->view()->window();
                // If the popup is not exposed in time the image stays null. That is checked after
                // the render, as a QVERIFY inside the lambda would return from the lambda alone.
                if (QTest::qWaitForWindowExposed(popup)) list = popup->grab().toImage();
                editor->currencyBox()->hidePopup();
            });
            QVERIFY(!list.isNull());
            QVERIFY(list.save(renderPath(QStringLiteral("editor-currency-list"), QString::number(int(mode)))));
        }
    }

    void rendersInEveryLook() {
        using namespace kavelin::theme;
        Fixture fx;
        const Json variant = product(R"({"id": "v1", "name": "T-shirt rouge", "sale_price_minor": 500, "parent_catalog_item_id": "main",
                                         "variant_label": "Rouge", "currency_code": "XAF"})");
        const Json terms = product(R"({"id": "t1", "name": "Beurre de karité", "sale_price_minor": 2500, "currency_code": "XAF",
                                       "metadata": {"pricing_terms_v2": {"installments": [{"count": 3, "fixed_each_fcfa": 900, "discount_percent": 0}],
                                       "bundles": [{"quantity": 3, "total_fcfa": 7000}, {"quantity": 6, "total_fcfa": 13000}]}}})");
        // Three products in three looks give nine pictures. The missing value stands for a new
        // product.
        const QList<std::pair<QString, std::optional<Json>>> cases{
            {QStringLiteral("editor-new"), std::nullopt}, {QStringLiteral("editor-variant"), variant}, {QStringLiteral("editor-terms"), terms}};
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey})
            for (const auto &[name, loaded] : cases) {
                auto *editor = new KavelinProductEditor(
                    loaded, [](Json) -> Task<void> { co_return; }, QStringLiteral("XAF"),
                    {product(R"({"id": "main", "name": "T-shirt Douala"})")});
                auto *surface = new kavelin::message::WorkspaceLabelsSurface(editor, 600);
                QVERIFY(offscreen_render::renderToPng(surface, QSize(660, 1100), mode, renderPath(name, QString::number(int(mode)))));
            }
        // Shorter than its form: the editor scrolls, with the look's bar.
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            // Uses the product with terms, whose plan and bundles lengthen the form, in a height
            // of 520 instead of 1100.
            auto *editor = new KavelinProductEditor(
                terms, [](Json) -> Task<void> { co_return; }, QStringLiteral("XAF"), {});
            auto *surface = new kavelin::message::WorkspaceLabelsSurface(editor, 600);
            QStringList arrows;
            // Counts the visible bars that have something to scroll. Without a bar the arrow check
            // below would pass on an empty window.
            int bars = 0;
            QVERIFY(offscreen_render::renderToPng(surface, QSize(660, 520), mode, renderPath(QStringLiteral("editor-scrolled"), QString::number(int(mode))),
                                                  [&](QWidget *window) {
                                                      for (QScrollBar *bar : window->findChildren<QScrollBar *>())
                                                          if (bar->isVisible() && bar->maximum() > 0) ++bars;
                                                      // Collected while the window exists, for use after
                                                      // the render. The look's base colour is passed in
                                                      // because it differs from mode to mode.
                                                      arrows = catalogtest::scrollBarsWithArrows(window, kavelinTheme(mode).palette().color(QPalette::Base));
                                                  }));
            QVERIFY(bars > 0);
            // On failure the message lists the bars that still draw arrows.
            QVERIFY2(arrows.isEmpty(), qPrintable(arrows.join(QLatin1Char(','))));
        }
    }
};

KAVELIN_TEST(ProductEditorTest)
#include "product_editor_test.moc"
