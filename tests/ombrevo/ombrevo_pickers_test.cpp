/*
 * Drives the composer sheet's pickers and options with simulated clicks and keystrokes, then
 * compares what the widgets show with what the controller holds. Tests of the whole sheet build a
 * SheetHarness, create the sheet from its config, and wait with ready or spinUntil before reading
 * results that arrive through the event loop. The harness also records the copied texts and the
 * request bodies, so a test can follow a click from widget to controller to backend call. Smaller
 * parts, such as the country results and the amount input, are built alone from the ombrevopick
 * helpers, the amount input on a fake clock. The last test writes pictures of the sheets in three
 * themes.
 */
#include "support/test_registry.h"

#include "ombrevo_sheet_harness.h"

#include "offer_widgets/ombrevo_adaptive_action.h"
#include "offer_widgets/ombrevo_country_selector.h"
#include "offer_widgets/ombrevo_discount_box.h"
#include "offer_widgets/ombrevo_optional_amount_input.h"
#include "offer_widgets/ombrevo_pricing_options.h"
#include "offer_widgets/ombrevo_quick_options.h"
#include "theme/offscreen_render.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace kavelin::ombrevo;
using kavelin::galbern::GalbernCountry;
using kavelin::theme::KavelinThemeMode;

namespace ombrevopick {

// The code, dial and currency go through fromLatin1, so they must stay plain Latin-1 text; name
// and label are QString because they carry flags and other characters outside it.
GalbernCountry country(const char *iso, const char *dial, const QString &name, const QString &label = {}, const char *currency = "FCFA") {
    GalbernCountry c;
    c.iso2 = QString::fromLatin1(iso);
    c.phoneCode = QString::fromLatin1(dial);
    c.name = name;
    c.label = label;
    c.currency = QString::fromLatin1(currency);
    return c;
}

// What an amount input reported to its owner.
struct AmountReports {
    // One entry per commit, in order; nullopt means the owner was told there is no amount, which
    // differs from an empty list, where nothing was committed.
    QList<std::optional<double>> changed;
    QList<bool> pending;
};

// The callbacks hold the shared record, so it outlives every copy of the config. The starting
// value 60000 is not one of the default presets, so a chip click in these tests is a real change.
OmbrevoOptionalAmountInput::Config amountConfig(std::shared_ptr<AmountReports> r, QList<double> presets = {50000, 75000}) {
    OmbrevoOptionalAmountInput::Config c;
    c.label = QStringLiteral("Prix de base manuel (FCFA)");
    c.supportText = QStringLiteral("Vide : prix du catalogue. Le prix saisi vaut pour cette proposition.");
    c.value = 60000;
    c.presets = std::move(presets);
    c.onChanged = [r](std::optional<double> v) { r->changed << v; };
    c.onPendingChanged = [r](bool p) { r->pending << p; };
    return c;
}

// Selecting everything first makes the first keystroke replace the old text: typing "0" over
// "60000" gives "0", not "600000". An empty text would send no key at all, hence the Backspace
// that deletes the selection.
void typeInto(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
    else QTest::keyClicks(field, text);
}

// A shown sheet with the pricing product on and its countries loaded.
struct GalbernSheet {
    // Declared before the window on purpose: members die in reverse order, so the window deletes
    // its child sheet while the harness behind the sheet's config still exists.
    ombrevosheet::SheetHarness h;
    QWidget window;
    OmbrevoComposerSheet *sheet = nullptr;
    // Stays false when the first load or the wait for the countries fails. A constructor cannot
    // end the calling test, so each test checks this before it goes on.
    bool ok = false;

    GalbernSheet() {
        window.resize(1280, 860);
        sheet = new OmbrevoComposerSheet(h.config(), &window);
        sheet->resize(window.size());
        window.show();
        if (!h.ready(*sheet)) return;
        sheet->quickOptions()->galbernChip()->click();
        // Both conditions are needed: the countries may be there while the preview is still being
        // computed, and the tests start by comparing against a usable preview.
        ok = spinUntil([this] { return !controller().galbernCountries.isEmpty() && controller().canUsePreview(); });
    }
    OmbrevoController &controller() const { return *sheet->controller(); }
};

} // namespace ombrevopick

// The pickers and options of the sheet: countries, the other discounts, the options row, the
// all-plans switch and the manual price.
class OmbrevoPickersTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot first, then the slot of the same name without the suffix once per
    // row. The column names and types must match the QFETCH lines there.
    void aCountryReadsAsTheScreenWritesIt_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("dial");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownDial");
        QTest::addColumn<QString>("chip");
        // The name has no readable text, so the label is used with its flag removed: "🇨🇲 Cameroun"
        // is shown as "Cameroun".
        QTest::newRow("a name that is only a flag") << "CM" << "237" << "🇨🇲" << "🇨🇲 Cameroun" << "Cameroun" << "+237" << "+237 Cameroun";
        // The stored plus sign is not doubled and the trailing space goes: "+221 " is shown as
        // "+221".
        QTest::newRow("a dial with its plus and a space") << "SN" << "+221 " << "Sénégal" << "" << "Sénégal" << "+221" << "+221 Sénégal";
        // Without a dial code the plus sign still stands alone, and the chip reads "+ Gabon".
        QTest::newRow("no dial") << "GA" << "" << "Gabon" << "" << "Gabon" << "+" << "+ Gabon";
        // Two rules in one row: the double space in the stored name shrinks to one, and only the
        // chip uses the short form "RCA" while the name and tooltip keep the full one.
        QTest::newRow("a short name") << "CF" << "236" << "République  centrafricaine" << "" << "République centrafricaine" << "+236" << "+236 RCA";
        QTest::newRow("another") << "US" << "1" << "États-Unis d’Amérique" << "" << "États-Unis d’Amérique" << "+1" << "+1 États-Unis";
    }
    void aCountryReadsAsTheScreenWritesIt() {
        QFETCH(QString, iso);
        QFETCH(QString, dial);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, shownName);
        QFETCH(QString, shownDial);
        QFETCH(QString, chip);
        // The helper takes C strings, so the fetched columns are turned back into bytes; the named
        // arrays keep the pointers valid during the call.
        const QByteArray isoBytes = iso.toLatin1(), dialBytes = dial.toLatin1();
        const OmbrevoCountryDisplay display{ombrevopick::country(isoBytes.constData(), dialBytes.constData(), name, label)};
        QCOMPARE(display.name(), shownName);
        QCOMPARE(display.dial(), shownDial);
        QCOMPARE(display.chipLabel(), chip);
        // For the first row this is "Cameroun (+237)": the tooltip keeps the full name even where
        // the chip shortens it.
        QCOMPARE(display.tooltip(), shownName + QStringLiteral(" (") + shownDial + QLatin1Char(')'));
    }

    void theSearchMatchesTheStoredTexts_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("found");
        // The query is two spaces, not an empty string, so this row also shows that blanks around
        // a query do not count. The countries keep the order in which they were given.
        QTest::newRow("empty: every country") << "  " << "CM,CA,US,GN";
        // Canada and the United States are stored with "1", and the query is compared as typed, so
        // "+1" finds neither. The next row succeeds because Guinea is stored as "+224".
        QTest::newRow("a plus sign not stored") << "+1" << "";
        QTest::newRow("a plus sign stored") << "+224" << "GN";
        // "CAN" finds Canada without regard to case, but not Cameroun, which shares only its first
        // two letters.
        QTest::newRow("a part of a name, any case") << "CAN" << "CA";
        QTest::newRow("a part of a label") << "amérique" << "US";
        QTest::newRow("a dial code shared") << "1" << "CA,US";
        QTest::newRow("no match") << "Tokyo" << "";
    }
    void theSearchMatchesTheStoredTexts() {
        QFETCH(QString, query);
        QFETCH(QString, found);
        OmbrevoCountryResults results({ombrevopick::country("CM", "237", QStringLiteral("Cameroun")), ombrevopick::country("CA", "1", QStringLiteral("Canada")),
                                       ombrevopick::country("US", "1", QStringLiteral("États-Unis"), QStringLiteral("🇺🇸 Amérique")),
                                       ombrevopick::country("GN", "+224", QStringLiteral("Guinée"), {}, "GNF")},
                                      QStringLiteral("CM"));
        // The query is set after construction, so the rows read below come from filtering a model
        // that already held all four countries.
        results.setQuery(query);
        QStringList codes;
        for (int row = 0; row < results.rowCount(); ++row) codes << results.codeAt(row);
        QCOMPARE(codes.join(QLatin1Char(',')), found);
        // Skipped when nothing is found, since there is no first row to ask. CM is the selected
        // code, so the role is true for the blank query, where CM comes first, and false for "1",
        // where CA does.
        if (!found.isEmpty()) QCOMPARE(results.data(results.index(0), OmbrevoCountryResults::SelectedRole).toBool(), codes.first() == QLatin1String("CM"));
    }

    void aPickedCountryIsPricedThenCopied() {
        ombrevopick::GalbernSheet g;
        QVERIFY(g.ok);
        OmbrevoController &c = g.controller();
        OmbrevoCountrySelector *chips = g.sheet->countryChips();
        QVERIFY(chips->isVisible() && g.sheet->countryButton()->pickerButton()->isVisible());
        QVERIFY(chips->chip(QStringLiteral("CM"))->isChecked());
        QCOMPARE(g.sheet->countryButton()->pickerButton()->toolTip(), QStringLiteral("+237 Cameroun · FCFA"));
        // A typed amount pending: the chip does nothing.
        c.setInputPending(OmbrevoControllerState::kAdvanceKey, true);
        // The disabled chip covers the user's click. The direct call below goes past the chip and
        // shows that selectAndCopy itself also refuses while an amount is pending.
        QVERIFY(!chips->chip(QStringLiteral("SN"))->isEnabled());
        await(chips->selectAndCopy(QStringLiteral("SN")));
        QCOMPARE(c.countryIso2, QStringLiteral("CM"));
        c.setInputPending(OmbrevoControllerState::kAdvanceKey, false);
        // Checked after the pending mark is cleared, so the refused pick was neither carried out
        // nor kept for later.
        QVERIFY(g.h.clipboard.texts.isEmpty());
        // Picked: priced for it, then copied.
        await(chips->selectAndCopy(QStringLiteral("SN")));
        QCOMPARE(c.countryIso2, QStringLiteral("SN"));
        // Compares the whole list, so exactly one copy was made, and its text is the preview
        // computed for the new country, trimmed, rather than the one shown before the pick.
        QCOMPARE(g.h.clipboard.texts, QStringList{c.preview.copyText.trimmed()});
        QVERIFY(chips->chip(QStringLiteral("SN"))->isChecked());
        // A code not among the countries changes nothing.
        await(chips->selectAndCopy(QStringLiteral("FR")));
        QCOMPARE(c.countryIso2, QStringLiteral("SN"));
        // A failing clipboard: the fixed text.
        g.h.clipboard.fails = true;
        await(chips->selectAndCopy(QStringLiteral("GA")));
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Copie impossible. Utilisez Copier l’offre."));
        // Still the single text from the pick of SN: neither the unknown code nor the failed copy
        // added one.
        QCOMPARE(g.h.clipboard.texts.size(), 1);
        // Prices from the catalogue again: the selector takes no space.
        g.sheet->quickOptions()->galbernChip()->click();
        QVERIFY(spinUntil([&] { return !c.galbernEnabled; }));
        // isHidden asks for the widget's own hidden state, which is what takes it out of the
        // layout; isVisible would also be false because of a hidden parent.
        QVERIFY(chips->isHidden() && g.sheet->countryButton()->isHidden());
    }

    void theSearchSheetGivesTheTappedCode() {
        ombrevopick::GalbernSheet g;
        QVERIFY(g.ok);
        OmbrevoController &c = g.controller();
        g.sheet->countryButton()->pickerButton()->click();
        // The sheet opens through the event loop, so its list is waited for before anything inside
        // it is looked up.
        QVERIFY(spinUntil([&] { return g.window.findChild<QListView *>(QStringLiteral("ombrevo-country-results")) != nullptr; }));
        // 72 % of the window's height.
        QCOMPARE(g.window.findChild<QWidget *>(QStringLiteral("ombrevo-country-search-sheet"))->height(), int(g.window.height() * 0.72));
        auto *query = g.window.findChild<QLineEdit *>(QStringLiteral("ombrevo-country-search"));
        QTest::keyClicks(query, QStringLiteral("gab"));
        auto *list = g.window.findChild<QListView *>(QStringLiteral("ombrevo-country-results"));
        QCOMPARE(list->model()->rowCount(), 1);
        // visualRect answers in the coordinates of the viewport, so the click below has to go to
        // the viewport and not to the list itself.
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        // The country, the new preview and the copy arrive one after another; waiting for the code
        // alone would read the clipboard too early.
        QVERIFY(spinUntil([&] { return c.countryIso2 == QLatin1String("GA") && c.canUsePreview() && !g.h.clipboard.texts.isEmpty(); }));
        QCOMPARE(g.h.clipboard.texts.last(), c.preview.copyText.trimmed());
    }

    void theOtherDiscountsOfferTheirValues_data() {
        QTest::addColumn<double>("current");
        QTest::addColumn<int>("checked"); // 0: none
        // The second column is the percentage of the chip expected to be checked. For 12.5 no chip
        // is checked, so the value is not rounded to a neighbour.
        QTest::newRow("a listed value") << 46.0 << 46;
        QTest::newRow("a value between") << 12.5 << 0;
    }
    void theOtherDiscountsOfferTheirValues() {
        QFETCH(double, current);
        QFETCH(int, checked);
        QWidget window;
        window.resize(800, 700);
        window.show();
        // The dialog finishes only when a value is picked, so it is started without waiting and
        // its result is collected in asked while the test goes on to click.
        auto asked = ombrevoStart(showOmbrevoCustomDiscountDialog(&window, current));
        QVERIFY(spinUntil([&] { return window.findChild<QWidget *>(QStringLiteral("ombrevo-custom-discount")) != nullptr; }));
        auto *sheet = window.findChild<QWidget *>(QStringLiteral("ombrevo-custom-discount"));
        QStringList shown, selected;
        for (QPushButton *chip : sheet->findChildren<QPushButton *>()) {
            shown << chip->text();
            if (chip->isChecked()) selected << chip->text();
        }
        // Counts every push button under the sheet, so adding one of any kind changes this number.
        QCOMPARE(shown.size(), 16);
        QCOMPARE(selected, checked ? QStringList{QString::number(checked) + QLatin1Char('%')} : QStringList{});
        sheet->findChild<QPushButton *>(QStringLiteral("ombrevo-custom-discount-60"))->click();
        QVERIFY(spinUntil([&] { return asked->done; }));
        // The outer value is the finished result, the inner one the choice; -1 would mean that the
        // dialog ended without a pick.
        QCOMPARE(asked->value->value_or(-1), 60);
    }

    void theOptionsRowFollowsTheController() {
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        OmbrevoQuickOptions *options = sheet.quickOptions();
        // Payment methods need the pricing product, whatever was saved.
        c.includePayment = true;
        // The field is written directly, so the listeners have to be told by hand before the row
        // shows the change.
        c.notifyListeners();
        QVERIFY(!options->paymentChip()->isChecked() && !options->paymentChip()->isEnabled());
        QVERIFY(options->galbernChip()->isEnabled());
        // The toggles flip their option and ask for a new preview.
        options->toggle(QStringLiteral("style"))->click();
        QCOMPARE(c.styleMode, QStringLiteral("offer_polite"));
        QCOMPARE(options->toggle(QStringLiteral("style"))->accessibleName(), QStringLiteral("Ton · Courtois"));
        // While the preview is computed the toggles stay usable; the two chips do not.
        QVERIFY(c.previewLoading);
        // Reads as "an enabled chip implies no running operation": the chip has to be disabled
        // only while operationCount is above zero.
        QVERIFY(!options->galbernChip()->isEnabled() || c.operationCount == 0);
        options->toggle(QStringLiteral("gender"))->click();
        QCOMPARE(c.genderMode, QStringLiteral("female"));
        options->toggle(QStringLiteral("detail"))->click();
        QCOMPARE(c.detailMode, OmbrevoDetailMode::detailed);
        QCOMPARE(options->toggle(QStringLiteral("detail"))->accessibleName(), QStringLiteral("Détaillé"));
        QVERIFY(h.ready(sheet));
        // Looks at the last request sent after all three clicks, so the tone chosen first must
        // survive the later toggles on its way to the backend.
        OMBREVO_COMPARE_JSON(json::member(json::member(h.s.lastBody(QStringLiteral("ombrevo_preview_cached_v1")), "p_request"), "style_mode"), Json("offer_polite"));
        // A pending input keeps the pricing-product chip still.
        c.setInputPending(OmbrevoControllerState::kDelayKey, true);
        QVERIFY(!options->galbernChip()->isEnabled());
        // The pending delay holds back only the chip; a toggle can still be clicked.
        QVERIFY(options->toggle(QStringLiteral("gender"))->isEnabled());
    }

    void theAllPlansSwitchWidensTheMode() {
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        auto *option = sheet.findChild<OmbrevoAllPlansOption *>();
        // The option exists from the start and is merely hidden, since the plan mode is not yet
        // "all". isHidden gives the right answer here even if the sheet itself was never shown.
        QVERIFY(option && option->isHidden());
        c.setTrancheMode(OmbrevoTrancheMode::all);
        QVERIFY(h.ready(sheet));
        QVERIFY(!option->isHidden());
        // The second label in child order carries the description, so the order of the option's
        // labels matters to this test. It names 1T, 3T and 5T until the switch adds 2T and 4T.
        QCOMPARE(option->findChildren<QLabel *>().at(1)->text(), QStringLiteral("ALL · plans 1T, 3T et 5T"));
        option->toggle()->click();
        QVERIFY(c.showTwoAndFour);
        QVERIFY(!option->toggle()->isEnabled() || c.operationCount == 0);
        QVERIFY(h.ready(sheet));
        QCOMPARE(option->findChildren<QLabel *>().at(1)->text(), QStringLiteral("ALL · tous les plans, de 1T à 5T"));
    }

    void anOptionalAmountCommitsOnlyAPositiveAmountOrNone() {
        // The input takes its time from this clock, so the commit delay passes only through
        // advance and the exact millisecond can be tested.
        FakeClock clock;
        auto r = std::make_shared<ombrevopick::AmountReports>();
        OmbrevoOptionalAmountInput input(ombrevopick::amountConfig(r), clock);
        input.show();
        QCOMPARE(input.field()->text(), QStringLiteral("60000"));
        // 0 is refused at once, and still after the commit delay.
        ombrevopick::typeInto(input.field(), QStringLiteral("0"));
        QCOMPARE(input.errorText().value_or(QString()), QStringLiteral("Saisissez un montant strictement positif."));
        clock.advance(millis(750));
        QVERIFY(r->changed.isEmpty());
        // A refused text is not dropped: the input is still being edited and its owner is still
        // told that something is pending.
        QVERIFY(input.editing() && r->pending.last());
        // Emptied: none, 750 ms after the last keystroke.
        ombrevopick::typeInto(input.field(), QString());
        // Empty text is a valid entry meaning no amount, so the message left by the "0" disappears
        // at once.
        QVERIFY(!input.errorText());
        // At 749 ms nothing may be reported yet; the one millisecond added below completes the
        // delay.
        clock.advance(millis(750) - 1);
        QVERIFY(r->changed.isEmpty());
        clock.advance(1);
        QCOMPARE(r->changed, (QList<std::optional<double>>{std::nullopt}));
        QCOMPARE(r->pending.last(), false);
        // Arithmetic, committed at once on Enter.
        ombrevopick::typeInto(input.field(), QStringLiteral("75 800 × 2"));
        QTest::keyClick(input.field(), Qt::Key_Return);
        QCOMPARE(r->changed.last(), std::optional<double>(151600));
        // "Réinitialiser" commits none at once and the typed text's commit never comes.
        ombrevopick::typeInto(input.field(), QStringLiteral("90000"));
        // The first chip is the reset one; the presets follow it in order, which makes index 2
        // further down the 75000 chip.
        input.chips().first()->click();
        QCOMPARE(r->changed.last(), std::optional<double>());
        QCOMPARE(input.field()->text(), QString());
        clock.advance(millis(750));
        // The three reports are none, 151600 and none. A fourth would mean that the timer started
        // by typing 90000 had outlived the reset.
        QCOMPARE(r->changed.size(), 3);
        // A chip commits its price.
        input.chips().at(2)->click();
        QCOMPARE(r->changed.last(), std::optional<double>(75000));
        // A fraction is kept with a point and without padding, while the whole amount at the top
        // of the test showed as "60000".
        QCOMPARE(OmbrevoOptionalAmountInput::format(75800.5), QStringLiteral("75800.5"));
    }

    void thePresetsShowEachPositiveAmountOnce() {
        FakeClock clock;
        auto r = std::make_shared<ombrevopick::AmountReports>();
        // Zero, the negative, the second 50000 and infinity are left out, so six presets give two
        // price chips after the reset chip.
        OmbrevoOptionalAmountInput input(ombrevopick::amountConfig(r, {0, 50000, -5, 50000, 75000, std::numeric_limits<double>::infinity()}), clock);
        QStringList labels;
        for (QPushButton *chip : input.chips()) labels << chip->text();
        QCOMPARE(labels, (QStringList{QStringLiteral("Réinitialiser"), QStringLiteral("50000 FCFA"), QStringLiteral("75000 FCFA")}));
        auto config = ombrevopick::amountConfig(r);
        config.presetsEnabled = false;
        input.setConfig(config);
        // The chips are read again after setConfig rather than kept from before. The loop includes
        // the reset chip, which is disabled together with the prices.
        for (QPushButton *chip : input.chips()) QVERIFY(!chip->isEnabled());
    }

    void theManualPriceTileSetsThisProposalsPrice() {
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        OmbrevoPricingOptions *tile = sheet.pricingOptions();
        QVERIFY(!tile->expanded());
        // The ladder's formation prices as chips; another input pending disables them.
        QCOMPARE(tile->amount()->chips().size(), 4);
        c.setInputPending(OmbrevoControllerState::kDelayKey, true);
        QVERIFY(!tile->amount()->chips().at(1)->isEnabled());
        QVERIFY(!tile->priceListButton()->isEnabled());
        c.setInputPending(OmbrevoControllerState::kDelayKey, false);
        tile->amount()->chips().at(1)->click();
        QCOMPARE(c.sitePriceOverrideFcfa, std::optional<double>(350000));
        QVERIFY(h.ready(sheet));
        // The controller's own field is not enough: the answered preview must also name the manual
        // price as its source, which shows that the override went out with the request.
        OMBREVO_COMPARE_JSON(json::member(json::member(c.preview.raw, "price_basis"), "source"), Json("explicit_override"));
        // The backend's "no positive price" opens the tile.
        c.previewError = QStringLiteral("Aucun prix positif : saisissez un prix de base manuel.");
        c.notifyListeners();
        QVERIFY(tile->expanded());
    }

    // The header by width: the target picker beside the title from 1000 px; with prices from the
    // pricing product the status line joins the tab header, in a 260 px column beside the country
    // chips from 1200 px, in a wrapping row above them below that; compact, the tab header scrolls
    // with the configuration.
    void theHeaderIsArrangedByWidth_data() {
        QTest::addColumn<bool>("galbern");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("oneRow");
        QTest::addColumn<QString>("status");
        QTest::newRow("catalogue, 1500") << false << 1500 << true << "under the header";
        // 992 px falls just short of the 1000 px limit, so the picker drops below the title
        // although the window itself is wider.
        QTest::newRow("catalogue, 1280 (992 px of content)") << false << 1280 << false << "under the header";
        QTest::newRow("pricing product, 1500") << true << 1500 << true << "column beside the chips";
        // The same window has more content width with the pricing product. 1184 px lies between
        // the limits: enough for one header row, too little for the column beside the chips.
        QTest::newRow("pricing product, 1280 (1184 px of content)") << true << 1280 << true << "row above the chips";
        QTest::newRow("pricing product, compact") << true << 900 << false << "row above the chips";
    }
    void theHeaderIsArrangedByWidth() {
        QFETCH(bool, galbern);
        QFETCH(int, width);
        QFETCH(bool, oneRow);
        QFETCH(QString, status);
        ombrevosheet::SheetHarness h;
        QWidget window;
        window.resize(width, 860);
        // The window owns the sheet and is declared after the harness, so both are gone before the
        // harness is.
        auto *sheet = new OmbrevoComposerSheet(h.config(), &window);
        sheet->resize(window.size());
        window.show();
        QVERIFY(h.ready(*sheet));
        OmbrevoController &c = *sheet->controller();
        if (galbern) {
            sheet->quickOptions()->galbernChip()->click();
            QVERIFY(spinUntil([&] { return !c.galbernCountries.isEmpty() && c.canUsePreview(); }));
        }
        // Layout changes are posted as events; without this the rectangles below could still be
        // those from before the last change.
        QCoreApplication::processEvents();
        // The widgets have different parents, so their positions are mapped into the sheet's
        // coordinates before they are compared.
        const auto box = [sheet](QWidget *w) { return QRect(w->mapTo(sheet, QPoint()), w->size()); };
        const QRect title = box(sheet->header()->findChild<QLabel *>(QStringLiteral("ombrevo-title-tile")));
        const QRect picker = box(sheet->targetPicker());
        const QRect close = box(sheet->findChild<QWidget *>(QStringLiteral("ombrevo-close")));
        // The picker counts as beside the title when it starts above the lower edge of the close
        // button; on a second row it starts below that edge.
        QCOMPARE(picker.top() < close.bottom(), oneRow);
        // In one row the picker starts to the right of the title; otherwise it may begin at the
        // title's own left edge, and the -1 turns the strict comparison into "not before it".
        QVERIFY(picker.left() > (oneRow ? title.right() : title.left() - 1));
        QVERIFY(close.right() >= picker.right() - 1);
        const QRect line = box(sheet->statusLine());
        const QRect tab = box(sheet->findChild<QPushButton *>(QStringLiteral("ombrevo-tab-0")));
        const QRect header = box(sheet->header());
        if (status == QLatin1String("under the header")) {
            QVERIFY(line.top() >= header.bottom() && tab.top() > line.bottom());
            QVERIFY(sheet->countryChips()->isHidden() && sheet->countryButton()->isHidden());
        } else {
            const QRect chips = box(sheet->countryChips());
            const QRect search = box(sheet->countryButton());
            QVERIFY(!sheet->countryChips()->isHidden() && !sheet->countryButton()->isHidden());
            QVERIFY(search.width() <= 260);
            if (status == QLatin1String("column beside the chips")) {
                QVERIFY(tab.top() > line.bottom() && search.top() > tab.bottom());
                // Measured from the line's left edge plus the full 260 px, so the chips stay clear
                // of the column even when the status text is narrower than it.
                QVERIFY(line.width() <= 260 && chips.left() >= line.left() + 260);
                // The chips start above the lower end of the search button, so they stand beside
                // the column and not under it.
                QVERIFY(chips.top() < search.bottom());
            } else {
                QVERIFY(line.width() <= 220);
                QVERIFY(chips.top() > line.bottom() && chips.top() > tab.bottom());
                QVERIFY(tab.top() < line.bottom()); // the same wrapping row
            }
        }
        auto *compactViews = sheet->findChild<QWidget *>(QStringLiteral("ombrevo-compact-views"));
        // In the compact layout the tab header and the options row live inside the scrolling view;
        // in the wide layout they must be outside it. Both checks read the sheet's own wide(), not
        // the window width.
        QCOMPARE(compactViews->isAncestorOf(sheet->tabHeader()), !sheet->wide());
        QCOMPARE(compactViews->isAncestorOf(sheet->quickOptions()), !sheet->wide());
    }

    void rendersInEveryLook() {
        const QString dir = ombrevosheet::renderDir();
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = mode == KavelinThemeMode::light ? QStringLiteral("light") : mode == KavelinThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("grey");
            {
                ombrevosheet::SheetHarness h;
                auto *sheet = new OmbrevoComposerSheet(h.config());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, QSize(1280, 860), mode, dir + "/sheet-galbern-" + look + ".png",
                                                                     [sheet](QWidget *) {
                                                                         // A failed QVERIFY in this callback records the
                                                                         // failure and leaves only the callback, not the
                                                                         // whole test.
                                                                         QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                                                                         sheet->quickOptions()->galbernChip()->click();
                                                                         // The second wait is for the load started by the
                                                                         // chip; without it the picture could show a preview
                                                                         // still being computed.
                                                                         QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                                                                         sheet->pricingOptions()->setExpanded(true);
                                                                     }));
            }
            for (const QSize size : {QSize(1500, 860), QSize(900, 720)}) {
                ombrevosheet::SheetHarness h;
                auto *sheet = new OmbrevoComposerSheet(h.config());
                // Of the two sizes, 1500 px gives the split picture and 900 px the compact one;
                // the name keeps them from overwriting each other.
                const QString name = size.width() > 1000 ? QStringLiteral("/sheet-galbern-split-") : QStringLiteral("/sheet-galbern-compact-");
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, size, mode, dir + name + look + ".png", [sheet](QWidget *) {
                    QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                    sheet->quickOptions()->galbernChip()->click();
                    QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                }));
            }
            {
                // The two sheets over a shown composer: the country search, then the other discounts.
                ombrevosheet::SheetHarness h;
                auto *sheet = new OmbrevoComposerSheet(h.config());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, QSize(1280, 860), mode, dir + "/country-search-" + look + ".png",
                                                                     [sheet](QWidget *window) {
                                                                         QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                                                                         sheet->quickOptions()->galbernChip()->click();
                                                                         QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                                                                         sheet->countryButton()->pickerButton()->click();
                                                                         // The picture needs the search sheet on screen, so
                                                                         // its result list is waited for. It is looked up
                                                                         // from the window, which holds both the composer and
                                                                         // the sheet over it.
                                                                         QVERIFY(spinUntil([window] {
                                                                             return window->findChild<QListView *>(QStringLiteral("ombrevo-country-results")) != nullptr;
                                                                         }));
                                                                     }));
            }
            {
                auto *host = new QWidget;
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(host, QSize(900, 640), mode, dir + "/custom-discount-" + look + ".png",
                                                                     [host](QWidget *window) {
                                                                         // Nobody picks a value here: the dialog is only
                                                                         // opened, with 25 as the current discount, and the
                                                                         // wait below ends once it appears.
                                                                         showOmbrevoCustomDiscountDialog(host, 25);
                                                                         QVERIFY(spinUntil([window] {
                                                                             return window->findChild<QWidget *>(QStringLiteral("ombrevo-custom-discount")) != nullptr;
                                                                         }));
                                                                     }));
            }
            auto *results = new QListView;
            // A view does not own its model, so the view is passed as the parent to free the model
            // with it; the delegate gets the same parent. CA is selected and stands between two
            // unselected rows, so the picture shows both states.
            results->setModel(new OmbrevoCountryResults({ombrevopick::country("CM", "237", QStringLiteral("Cameroun")),
                                                         ombrevopick::country("CA", "1", QStringLiteral("Canada"), {}, "USD"),
                                                         ombrevopick::country("US", "1", QStringLiteral("États-Unis"), {}, "USD")},
                                                        QStringLiteral("CA"), results));
            results->setItemDelegate(new OmbrevoCountryResultDelegate(results));
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(results, QSize(420, 200), mode, dir + "/country-results-" + look + ".png"));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below
// it, where the full class is already known.
KAVELIN_TEST(OmbrevoPickersTest)
#include "ombrevo_pickers_test.moc"
