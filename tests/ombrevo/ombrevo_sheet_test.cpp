/*
 * Covers the composer sheet in three groups: the typed inputs and layouts, the preview side with
 * its divider, and the whole sheet running against a seeded server. The first two mostly call
 * static functions or single widgets with rows of data, and use a fake clock where a delay
 * matters. The third builds sheets through SheetHarness, acts on them, spins until the controller
 * or the harness shows the result, then compares texts, errors and counts. A test there waits for
 * canUsePreview() after a change before it relies on the offer text.
 */
#include "support/test_registry.h"

#include "ombrevo_fixture.h"
#include "ombrevo_sheet_harness.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_adaptive_action.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "offer_widgets/ombrevo_composer_actions.h"
#include "offer_widgets/ombrevo_composer_layout.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "offer_widgets/ombrevo_discount_box.h"
#include "offer_widgets/ombrevo_excel_controls.h"
#include "offer_widgets/ombrevo_numeric_control.h"
#include "offer_widgets/ombrevo_offer_viewport.h"
#include "offer_widgets/ombrevo_plan_copy_buttons.h"
#include "offer_widgets/ombrevo_quick_burst.h"
#include "offer_widgets/ombrevo_schedule_panel.h"
#include "offer_widgets/ombrevo_surface.h"
#include "offer_widgets/ombrevo_target_picker.h"
#include "plugin_api/clipboard_text.h"
#include "runtime/async/shared_completion.h"
#include "app_services/host_plugins.h"
#include "theme/offscreen_render.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace kavelin::ombrevo;
using kavelin::theme::KavelinThemeMode;

namespace ombrevosheet {

// The text typed into a control as a user would: each edit restarts the commit timer.
void typeInto(OmbrevoNumericControl &control, const QString &text) {
    control.field()->setFocus();
    // With everything selected, the first key replaces the old text. An empty `text` sends no key
    // at all, so the old value would stay in the field.
    control.field()->selectAll();
    QTest::keyClicks(control.field(), text);
}

// What a numeric control reported to its owner.
struct Reports {
    // Lists keep the order and the number of reports, so a test can tell the first pending flag
    // from the last and notice a value committed twice. An empty entry in `errors` means that the
    // error was lifted.
    QList<double> changed;
    QList<bool> pending;
    QList<std::optional<QString>> errors;
    int cleared = 0;
};

// The callbacks share ownership of the reports, so several configurations given to one control in
// turn write into the same lists. The label and the name differ on purpose: the error sent to the
// owner begins with the label.
OmbrevoNumericControl::Config configFor(std::shared_ptr<Reports> r, double value, double min, std::optional<double> max, bool integerOnly) {
    OmbrevoNumericControl::Config c;
    c.label = QStringLiteral("Rabais (%)");
    c.name = QStringLiteral("Rabais");
    c.value = value;
    c.min = min;
    c.max = max;
    c.integerOnly = integerOnly;
    c.onChanged = [r](double v) { r->changed << v; };
    c.onPendingChanged = [r](bool p) { r->pending << p; };
    c.onError = [r](std::optional<QString> e) { r->errors << e; };
    c.onPrevious = [] {};
    c.onNext = [] {};
    c.onClear = [r] { ++r->cleared; };
    return c;
}

} // namespace ombrevosheet

// The composer's typed controls and its layouts by width: the commit on the fake clock, refusals,
// typed text through rebuilds, the grid's steps and the pickers' placement.
class OmbrevoInputsTest final : public QObject {
    Q_OBJECT
private slots:
    void aTypedValueIsCommittedAfterTheLastKeystrokeOrOnEnter() {
        FakeClock clock;
        auto r = std::make_shared<ombrevosheet::Reports>();
        OmbrevoNumericControl control(ombrevosheet::configFor(r, 10, 1, 1'000'000'000, false), clock);
        control.show();
        // The spaces in the number are skipped and × multiplies: 75 800 × 2 is committed as
        // 151600. The field shows the typed text until then and the plain result afterwards.
        ombrevosheet::typeInto(control, QStringLiteral("75 800 × 2"));
        QVERIFY(control.editing());
        QCOMPARE(r->pending.first(), true);
        // Step buttons wait for the typed text.
        QVERIFY(!control.stepButtons()[1]->isEnabled() && !control.stepButtons()[2]->isEnabled());
        // One tick short of the 750 ms delay nothing may be passed on; the last tick commits.
        clock.advance(millis(750) - 1);
        QVERIFY(r->changed.isEmpty());
        clock.advance(1);
        QCOMPARE(r->changed, QList<double>{151600});
        QCOMPARE(r->pending.last(), false);
        QCOMPARE(control.field()->text(), QStringLiteral("151600"));
        QVERIFY(!control.editing() && control.stepButtons()[1]->isEnabled());

        ombrevosheet::typeInto(control, QStringLiteral("5000"));
        // Enter commits at once, without moving the clock.
        QTest::keyClick(control.field(), Qt::Key_Return);
        QCOMPARE(r->changed.last(), 5000.0);
        // The timer of that text was cancelled: nothing is committed twice.
        clock.advance(millis(750));
        // Two entries in all, 151600 from the timer and 5000 from Enter.
        QCOMPARE(r->changed.size(), 2);
    }

    // Each row starts from the value 10 and types something the control must refuse. The message
    // names both bounds when there is a maximum and the lower one alone when there is none. For
    // whole numbers 7.5 is refused, not rounded.
    void refusedEntriesAreNeverPassedOn_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max"); // negative: unbounded
        QTest::addColumn<bool>("integerOnly");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << 0.0 << 75.0 << true << "Valeur de 0 à 75";
        QTest::newRow("fraction of a whole") << "7.5" << 0.0 << 75.0 << true << "Valeur de 0 à 75";
        QTest::newRow("above") << "80" << 0.0 << 75.0 << true << "Valeur de 0 à 75";
        QTest::newRow("below, unbounded") << "-5" << 0.0 << -1.0 << false << "Valeur supérieure ou égale à 0";
        // The bound 1e9 has to be written out in full as 1000000000, with no exponent.
        QTest::newRow("unreadable") << "abc" << 1.0 << 1e9 << false << "Valeur de 1 à 1000000000";
        QTest::newRow("zero under a minimum of 1") << "0" << 1.0 << 1e9 << false << "Valeur de 1 à 1000000000";
    }
    void refusedEntriesAreNeverPassedOn() {
        QFETCH(QString, typed);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, integerOnly);
        QFETCH(QString, message);
        FakeClock clock;
        auto r = std::make_shared<ombrevosheet::Reports>();
        OmbrevoNumericControl control(
            ombrevosheet::configFor(r, 10, min, max < 0 ? std::nullopt : std::optional<double>(max), integerOnly), clock);
        control.show();
        // typeInto sends no key for an empty text, so the empty entry is reached by typing 1 and
        // erasing it. That also counts as an edit, which starts the timer.
        ombrevosheet::typeInto(control, typed.isEmpty() ? QStringLiteral("1") : typed);
        if (typed.isEmpty()) QTest::keyClick(control.field(), Qt::Key_Backspace);
        clock.advance(millis(750));
        QVERIFY(r->changed.isEmpty());
        QCOMPARE(control.errorText().value_or(QString()), message);
        // The control keeps the bare message, while the owner gets it with the label in front and
        // a full stop behind, as in "Rabais (%) : Valeur de 0 à 75."
        QCOMPARE(r->errors.last().value_or(QString()), QStringLiteral("Rabais (%) : ") + message + QLatin1Char('.'));
        // Still editing: the owner's pending flag stays set and the steps stay disabled.
        QVERIFY(control.editing());
        QCOMPARE(r->pending.last(), true);
        QVERIFY(!control.stepButtons()[2]->isEnabled());
    }

    void typedTextSurvivesRebuildsAndClearResets() {
        FakeClock clock;
        auto r = std::make_shared<ombrevosheet::Reports>();
        OmbrevoNumericControl control(ombrevosheet::configFor(r, 10, 0, 75, true), clock);
        control.show();
        // No text is being typed yet, so the new value replaces the shown one, and 75.0 is written
        // as 75.
        control.setConfig(ombrevosheet::configFor(r, 75.0, 0, 75, true));
        QCOMPARE(control.field()->text(), QStringLiteral("75"));
        ombrevosheet::typeInto(control, QStringLiteral("3"));
        // While "3" is being typed, a rebuild with the value 20 must leave the field alone. The
        // control still takes in the new value, which the clear button shows below.
        control.setConfig(ombrevosheet::configFor(r, 20, 0, 75, true));
        QCOMPARE(control.field()->text(), QStringLiteral("3"));
        // The first tool button among the control's children is the one that clears, so this click
        // depends on the order in which the buttons are created.
        QTest::mouseClick(control.findChildren<QToolButton *>().first(), Qt::LeftButton);
        QCOMPARE(r->cleared, 1);
        // Clearing goes back to the value of the latest configuration, 20, and not to the 10 or 75
        // given earlier.
        QCOMPARE(control.field()->text(), QStringLiteral("20"));
        QCOMPARE(r->pending.last(), false);
        QVERIFY(!r->errors.last().has_value());
        // Past the delay the abandoned "3" must not be committed, so clearing also has to stop the
        // timer.
        clock.advance(millis(750));
        QVERIFY(r->changed.isEmpty());
        QCOMPARE(OmbrevoNumericControl::format(0.5), QStringLiteral("0.5"));
        QCOMPARE(OmbrevoNumericControl::format(1'000'000'000), QStringLiteral("1000000000"));
    }

    void theGridStepsAsTheButtonsApplyThem_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("expected"); // negative: no step
        // The steps are not all of one size: from 10 the discount goes straight to 0, while from
        // 15 it goes to 10.
        QTest::newRow("discount 10 down") << "discount-down" << 10.0 << 0.0;
        QTest::newRow("discount 15 down") << "discount-down" << 15.0 << 10.0;
        // 60000 is not on the ladder of 75000 and 50000, so a step goes to the nearest rung on the
        // side asked for. Above the top rung, or on an empty ladder, there is no step.
        QTest::newRow("ladder down from 60000") << "ladder-down" << 60000.0 << 50000.0;
        QTest::newRow("ladder up from 60000") << "ladder-up" << 60000.0 << 75000.0;
        QTest::newRow("ladder up from the top") << "ladder-up" << 75000.0 << -1.0;
        QTest::newRow("empty ladder") << "empty-ladder" << 60000.0 << -1.0;
        // The advance stays within its bounds: 3000 - 5000 is held at 0, and 18000 + 10000 is held
        // at the maximum of 20000. With no maximum, 18000 + 5000 gives 23000.
        QTest::newRow("advance 3000 small down") << "advance-down" << 3000.0 << 0.0;
        QTest::newRow("advance 18000 large up under 20000") << "advance-large-up" << 18000.0 << 20000.0;
        QTest::newRow("advance without maximum") << "advance-up-open" << 18000.0 << 23000.0;
    }
    void theGridStepsAsTheButtonsApplyThem() {
        QFETCH(QString, step);
        QFETCH(double, from);
        QFETCH(double, expected);
        // The rungs are listed from high to low, and ladderStep must find its way in that order.
        const QList<double> ladder{75000, 50000};
        std::optional<double> result;
        if (step == QLatin1String("discount-down")) result = OmbrevoExcelControls::discountStepDown(from);
        if (step == QLatin1String("ladder-down")) result = OmbrevoExcelControls::ladderStep(ladder, from, false);
        if (step == QLatin1String("ladder-up")) result = OmbrevoExcelControls::ladderStep(ladder, from, true);
        if (step == QLatin1String("empty-ladder")) result = OmbrevoExcelControls::ladderStep({}, from, true);
        if (step == QLatin1String("advance-down")) result = OmbrevoExcelControls::advanceStep(from, 5000, -1, std::nullopt);
        if (step == QLatin1String("advance-large-up")) result = OmbrevoExcelControls::advanceStep(from, 10000, 1, 20000.0);
        if (step == QLatin1String("advance-up-open")) result = OmbrevoExcelControls::advanceStep(from, 5000, 1, std::nullopt);
        // A missing step reads as -1, the mark used by the rows that expect none.
        QCOMPARE(result.value_or(-1), expected);
    }

    void layoutsFollowTheWidth_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("expected");
        // Four columns begin at exactly 650 px, and one pixel less gives two. Larger text needs
        // more room, so the same 650 px at a scale of 1.5 also gives two.
        QTest::newRow("grid 650") << "grid" << 650 << 1.0 << 4;
        QTest::newRow("grid 649") << "grid" << 649 << 1.0 << 2;
        QTest::newRow("grid 650 large text") << "grid" << 650 << 1.5 << 2;
        QTest::newRow("grid 419") << "grid" << 419 << 1.0 << 1;
        // Picker: rows used by the kind field and three selectors.
        QTest::newRow("picker 700, three selectors") << "picker" << 700 << 1.0 << 1;
        // At 650 px four fields take three rows, so two of them share a row. At 400 px the kind
        // and two selectors also take three rows, one each.
        QTest::newRow("picker 650, three selectors") << "picker" << 650 << 1.0 << 3;
        QTest::newRow("picker 400, two selectors") << "picker" << 400 << 1.0 << 3;
        QTest::newRow("picker 420, one selector") << "picker-one" << 420 << 1.0 << 1;
    }
    void layoutsFollowTheWidth() {
        QFETCH(QString, what);
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(int, expected);
        if (what == QLatin1String("grid")) {
            QCOMPARE(OmbrevoExcelControls::columnsFor(width, scale), expected);
            return;
        }
        // The number of selectors is not a column of the data: it follows from the name and the
        // width, and 400 is the width that means two. A new picker row has to fit this rule or
        // extend it.
        const int selectors = what == QLatin1String("picker-one") ? 1 : (width == 400 ? 2 : 3);
        const OmbrevoTargetPicker::Placement p = OmbrevoTargetPicker::place(width, selectors, 50);
        // Fields on one row have the same top, so the number of distinct tops is the number of
        // rows.
        QSet<int> rows{p.kind.top()};
        for (const QRect &r : p.selectors) rows.insert(r.top());
        QCOMPARE(int(rows.size()), expected);
        // QRect::right() is the last pixel inside the rectangle, so it has to be below the width
        // and not equal to it.
        for (const QRect &r : p.selectors) QVERIFY(r.right() < width);
        // The four columns are not equally wide, and their sum of 687 stays below the 706 given.
        // The grid rows have returned above, so this is checked on the picker rows.
        QCOMPARE(OmbrevoExcelControls::widthsFor(706, 4), (QList<int>{158, 172, 165, 192}));
    }

    void thePickerOffersTheCataloguesOptionsAndKeepsThemThroughRebuilds() {
        OmbrevoTargetPicker picker;
        OmbrevoTargetPicker::Config config;
        config.catalog = OmbrevoCatalog::fromMap(json::parse(QByteArray(R"({"formations":[{"id":"f1","title_template":"START"},{"id":"f2","title_template":"PRO"}],
            "modules":[{"id":"m1","formation_id":"f1","title_template":"Bases"}]})")).value());
        config.targetKind = OmbrevoTargetKind::module;
        // The stored pair does not match on purpose: module m1 belongs to f1, while f2 is the
        // formation selected.
        config.formationId = QStringLiteral("f2");
        config.moduleId = QStringLiteral("m1");
        QStringList chosen;
        config.onFormationChanged = [&chosen](QString id) { chosen << id; };
        picker.setConfig(config);
        auto *formations = picker.findChild<QComboBox *>(QStringLiteral("ombrevo-select-Formation"));
        auto *modules = picker.findChild<QComboBox *>(QStringLiteral("ombrevo-select-Module"));
        QVERIFY(formations && modules);
        QCOMPARE(formations->currentText(), QStringLiteral("PRO"));
        // f2 has no module: empty, disabled, and the stored id shows as no selection.
        QCOMPARE(modules->count(), 0);
        QVERIFY(!modules->isEnabled());
        // A refill would have to remove the old rows first, so this count shows whether the list
        // was rebuilt or just moved to another selection.
        QSignalSpy removed(formations->model(), &QAbstractItemModel::rowsRemoved);
        config.formationId = QStringLiteral("f1");
        picker.setConfig(config);
        QCOMPARE(removed.count(), 0); // same options: not refilled
        QCOMPARE(formations->currentText(), QStringLiteral("START"));
        QCOMPARE(modules->currentText(), QStringLiteral("Bases"));
        // Emits the signal that a user's choice would send; index 1 is f2. The single entry below
        // also shows that the setConfig calls, which changed the selection too, reported nothing.
        formations->activated(1);
        QCOMPARE(chosen, QStringList{QStringLiteral("f2")});
        config.enabled = false;
        picker.setConfig(config);
        QVERIFY(!formations->isEnabled());
    }

    void adaptiveActionsAndTheResizedViewport() {
        // Compact form ends at 600 px. A width of 0 is not taken as narrow, although it lies below
        // the limit.
        QVERIFY(OmbrevoAdaptiveAction::compactFor(599));
        QVERIFY(!OmbrevoAdaptiveAction::compactFor(600));
        QVERIFY(!OmbrevoAdaptiveAction::compactFor(0));
        OmbrevoAdaptiveAction disabled({QStringLiteral("⧉"), QStringLiteral("Copier l’offre"), QStringLiteral("détail"), {}, OmbrevoActionStyle::outlined, {}});
        QVERIFY(!disabled.isEnabled());
        QCOMPARE(disabled.accessibleName(), QStringLiteral("Copier l’offre"));
        QCOMPARE(disabled.toolTip(), QStringLiteral("Copier l’offre\ndétail"));
        // 640 × 1.2 gives 768 with the keyboard up, more than the 700 available. Without the
        // keyboard 700 px is enough and is kept, while 400 px lies under the 480 limit and is
        // raised to 640.
        QCOMPARE(OmbrevoResizedViewport::minimumFor(700, 1.2, true), 768);
        QCOMPARE(OmbrevoResizedViewport::minimumFor(700, 1.2, false), 700);
        QCOMPARE(OmbrevoResizedViewport::minimumFor(400, 1.0, false), 640);
        // The rule over its range: 640 × the text scale (held within 1 … 1.5) with the keyboard
        // up or below 480 px, the available height otherwise, never less than what is available.
        for (const double scale : {0.5, 1.0, 1.125, 1.25, 1.5, 2.0})
            for (const bool keyboard : {false, true})
                for (int available = 0; available <= 1400; ++available) {
                    // The expected value is worked out here separately from the widget. A scale of
                    // 2.0 counts as 1.5 and gives 960, and 0.5 counts as 1 and gives 640. Without
                    // the keyboard, 479 px is still raised but 480 px is left as it is.
                    const int minimum = keyboard || available < 480 ? qRound(640 * std::clamp(scale, 1.0, 1.5)) : 0;
                    QVERIFY2(OmbrevoResizedViewport::minimumFor(available, scale, keyboard) == std::max(available, minimum),
                             qPrintable(QStringLiteral("%1 px, scale %2, keyboard %3").arg(available).arg(scale).arg(keyboard)));
                }
    }
};

// The preview side: figures, schedule and delay limits read from preview maps, and the
// workbench with its divider.
class OmbrevoPreviewPanelTest final : public QObject {
    Q_OBJECT
private slots:
    void figuresAreReadWithTheirFallbacks_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QStringList>("expected"); // plan, payment, total, saving
        // The installment is found by its count, here the text "3" against the number 3, and its
        // display texts are used as they stand. The saving has no display text, so it is worked
        // out as 100000 - 90000 and written without grouping.
        QTest::newRow("installment of the count")
            << R"({"tranche_mode":"3T","tranche_count":3,"selected_total_fcfa":90000,"selected_each_fcfa":30000,"compare_total_fcfa":100000,
                   "installments":[{"tranche_count":1,"each_display":"x"},{"tranche_count":"3","each_display":"30 000 FCFA","total_display":"90 000 FCFA"}]})"
            << QStringList{"3T", "30 000 FCFA", "90 000 FCFA", "10000 FCFA"};
        // With no tranche_mode the plan shows the bare count, and with no installments the amounts
        // come from the selected_ fields. Nothing to compare with means a saving of 0.
        QTest::newRow("no installment, numbers as text")
            << R"({"tranche_count":2,"selected_total_fcfa":"80000","selected_each_fcfa":"40000"})"
            << QStringList{"2", "40000 FCFA", "80000 FCFA", "0 FCFA"};
        // 80000 - 90000 would be negative, so the saving is held at 0.
        QTest::newRow("compare below the total") << R"({"selected_total_fcfa":90000,"compare_total_fcfa":80000})"
                                                 << QStringList{"", "0 FCFA", "90000 FCFA", "0 FCFA"};
        // In another currency no saving is worked out from the FCFA fields, and the figure sends
        // the reader to the offer text.
        QTest::newRow("another currency") << R"({"currency_code":"EUR","tranche_mode":"1T","compare_total_fcfa":99})"
                                          << QStringList{"1T", "0 FCFA", "0 FCFA", "Voir texte"};
        // Values of the wrong type must not stop the reading: a text in place of the list counts
        // as no installments, an object in place of an amount counts as 0, and an unreadable count
        // is shown as it came.
        QTest::newRow("malformed") << R"({"installments":"nope","tranche_count":"abc","selected_total_fcfa":{}})"
                                   << QStringList{"abc", "0 FCFA", "0 FCFA", "0 FCFA"};
    }
    void figuresAreReadWithTheirFallbacks() {
        QFETCH(QString, raw);
        QFETCH(QStringList, expected);
        const OmbrevoPreviewMetrics m = ombrevoPreviewMetricsForPayload(json::parse(raw.toUtf8()).value());
        QCOMPARE((QStringList{m.plan, m.payment, m.total, m.saving}), expected);
        QCOMPARE(ombrevoGroupedAmount(75800), QStringLiteral("75 800"));
        QCOMPARE(ombrevoGroupedAmount(1234567.5), QStringLiteral("1 234 567,5"));
    }

    void theScheduleAndDelayLimitsRead_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QStringList>("expected");
        // 0 days reads as now, 1 as tomorrow and 14 as a number of days, while a negative or
        // unreadable delay is still to be confirmed. The entry that is not an object is skipped.
        // The title's 4T comes from payment_schedule_tranche_count and not from the length of the
        // list. The date is taken in its own offset: 23:30 at -05:00 is already 3 November in UTC,
        // but 02/11/2026 is shown.
        QTest::newRow("every due form")
            << R"({"payment_schedule_tranche_count":4,"payment_schedule":[{"due_after_days":0,"amount_display":"30 000 FCFA"},
                   {"due_after_days":1,"amount_fcfa":20000},{"due_after_days":14,"amount_fcfa":20000},{"due_after_days":-1,"amount_fcfa":1},
                   {"due_after_days":"bientôt","amount_fcfa":2},"skipped"],"price_basis":{"source":"catalog","configured_at":"2026-11-02T23:30:00-05:00"}})"
            << QStringList{"Échéancier proposé (4T)", "Maintenant : 30 000 FCFA", "Demain : 20000 FCFA", "Dans 14 jours : 20000 FCFA",
                           "Échéance à confirmer : 1 FCFA", "Échéance à confirmer : 2 FCFA", "Tarif configuré le 02/11/2026."};
        // Without a tranche count the title has no plan in brackets. A currency other than FCFA
        // adds the note on rounding after the note on the price.
        QTest::newRow("explicit price, other currency")
            << R"({"currency_code":"EUR","payment_schedule":[{"due_after_days":0,"amount_display":"45 €"}],"price_basis":{"source":"explicit_override"}})"
            << QStringList{"Échéancier proposé", "Maintenant : 45 €", "Prix saisi pour cette simulation.",
                           "Conversion indicative arrondie. Les échéances sont calculées en FCFA."};
        // An empty schedule gives an empty title and neither entries nor notes, which joins up as
        // one empty text.
        QTest::newRow("no schedule") << R"({"payment_schedule":[]})" << QStringList{""};
    }
    void theScheduleAndDelayLimitsRead() {
        QFETCH(QString, raw);
        QFETCH(QStringList, expected);
        const OmbrevoSchedulePanel::Lines lines = OmbrevoSchedulePanel::linesFor(json::parse(raw.toUtf8()).value());
        QCOMPARE(QStringList{lines.title} + lines.entries + lines.notes, expected);
        // The three limits come as a number, a number in text and a null. The first two are read
        // alike, the null shows as a dash, and the margin is 30 - 14 = 16 days.
        const Json limits = json::parse(QByteArray(R"({"delay_normal_days":14,"delay_max_days":"30","delay_advance_max_days":null})")).value();
        QCOMPARE(ombrevoDelayLimitTexts(limits, true),
                 (QStringList{"Avance · délai maximal : —", "Paiement · délai normal : 14 j", "Paiement · délai maximal : 30 j",
                              "Marge de délai : 16 j"}));
        // With the flag false, a limit that is present in the map shows as a dash as well.
        QCOMPARE(ombrevoDelayLimitTexts(limits, false)[1], QStringLiteral("Paiement · délai normal : —"));
    }

    void theWorkbenchArrangesByBox_data() {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("form");
        QTest::addColumn<double>("shown");
        // The ratio is a share of 1080 px, the 1100 px less 20. The saved 0.25 would give the
        // settings 270 px, below their least width of 350, so the ratio rises to 350 / 1080. The
        // saved 0.9 is lowered so that the preview keeps 320 px.
        QTest::newRow("1100 wide, saved 0.25") << QSize(1100, 700) << 1.0 << 0.25 << int(OmbrevoComposerLayout::Form::sideBySide) << 350.0 / 1080;
        QTest::newRow("1100 wide, saved 0.9") << QSize(1100, 700) << 1.0 << 0.9 << int(OmbrevoComposerLayout::Form::sideBySide) << 1 - 320.0 / 1080;
        // The least width of the settings grows with the text: 350 × 1.5 = 525 px, about 0.486 of
        // 1080, which is more than the saved 0.45.
        QTest::newRow("text scale 1.5") << QSize(1100, 700) << 1.5 << 0.45 << int(OmbrevoComposerLayout::Form::sideBySide) << 525.0 / 1080;
        // One pixel under 1100 the two parts are stacked. The saved ratio is returned unchanged in
        // this form, ready for a wider box.
        QTest::newRow("1099 wide") << QSize(1099, 900) << 1.0 << 0.45 << int(OmbrevoComposerLayout::Form::stacked) << 0.45;
        QTest::newRow("short") << QSize(1300, 299) << 1.0 << 0.45 << int(OmbrevoComposerLayout::Form::shortScroll) << 0.45;
    }
    void theWorkbenchArrangesByBox() {
        QFETCH(QSize, box);
        QFETCH(double, scale);
        QFETCH(double, ratio);
        QFETCH(int, form);
        QFETCH(double, shown);
        const OmbrevoComposerLayout::Arrangement a = OmbrevoComposerLayout::arrange(box, scale, true, ratio);
        QCOMPARE(int(a.form), form);
        QVERIFY(qAbs(a.ratio - shown) < 1e-9);
        // Stacked, the heights stand at 5 to 4. The tolerance allows for heights in whole pixels.
        if (a.form == OmbrevoComposerLayout::Form::stacked) QVERIFY(qAbs(double(a.configuration.height()) / a.preview.height() - 5.0 / 4) < 0.02);
        // In a box 299 px high both parts get fixed heights, 260 and 240, which together exceed
        // the box and so have to scroll.
        if (a.form == OmbrevoComposerLayout::Form::shortScroll) {
            QCOMPARE(a.configuration.height(), 260);
            QCOMPARE(a.preview.height(), 240);
        }
        // With the third argument false the editor stands alone, whatever the box, the scale or
        // the saved ratio.
        QCOMPARE(int(OmbrevoComposerLayout::arrange(box, scale, false, ratio).form), int(OmbrevoComposerLayout::Form::editorOnly));
    }

    void theDividerFollowsKeysAndDrags_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<double>("expected");
        const double lower = 350.0 / 1080;
        // An arrow key moves the divider by 0.02, or by 0.05 with Shift. At the lower bound a
        // further step to the left changes nothing.
        QTest::newRow("left") << "left" << 0.43;
        QTest::newRow("right with Shift") << "shift-right" << 0.50;
        QTest::newRow("Shift left at the lower bound") << "shift-left-at-bound" << lower;
        QTest::newRow("Home resets unlimited") << "home" << 0.45;
        // 108 px of the 1080 is 0.1, so the drag goes from 0.45 to 0.55. Under a right-to-left
        // layout the same movement counts the other way and gives 0.35.
        QTest::newRow("drag right 108 px") << "drag" << 0.55;
        QTest::newRow("drag right 108 px, right to left") << "drag-rtl" << 0.35;
    }
    void theDividerFollowsKeysAndDrags() {
        QFETCH(QString, gesture);
        QFETCH(double, expected);
        const double lower = 350.0 / 1080, upper = 1 - 320.0 / 1080;
        OmbrevoPreviewSplitter splitter;
        std::optional<double> changed;
        const double start = gesture == QLatin1String("shift-left-at-bound") ? lower : 0.45;
        // 1080 is the width that a drag is measured against. The splitter's own 20 px, set on the
        // next line, plays no part in the ratio.
        splitter.configure(start, lower, upper, 1080, [&changed](double v) { changed = v; });
        splitter.resize(20, 400);
        if (gesture == QLatin1String("drag-rtl")) splitter.setLayoutDirection(Qt::RightToLeft);
        if (gesture == QLatin1String("left")) QTest::keyClick(&splitter, Qt::Key_Left);
        if (gesture == QLatin1String("shift-right")) QTest::keyClick(&splitter, Qt::Key_Right, Qt::ShiftModifier);
        if (gesture == QLatin1String("shift-left-at-bound")) QTest::keyClick(&splitter, Qt::Key_Left, Qt::ShiftModifier);
        if (gesture == QLatin1String("home")) QTest::keyClick(&splitter, Qt::Key_Home);
        if (gesture.startsWith(QLatin1String("drag"))) {
            QTest::mousePress(&splitter, Qt::LeftButton, {}, QPoint(10, 100));
            // The move is built by hand so that it carries the left button as held. It runs from x
            // = 10 at the press to x = 118, the 108 px of the data rows.
            QMouseEvent move(QEvent::MouseMove, QPointF(118, 100), splitter.mapToGlobal(QPointF(118, 100)), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(&splitter, &move);
            QVERIFY(splitter.dragging());
            QTest::mouseRelease(&splitter, Qt::LeftButton, {}, QPoint(118, 100));
            QVERIFY(!splitter.dragging());
        }
        // A report is expected from each gesture, even the two that end on the ratio they started
        // from: Home, and the step at the bound.
        QVERIFY(changed.has_value());
        QVERIFY2(qAbs(*changed - expected) < 1e-9, qPrintable(QString::number(*changed)));
        // Other keys pass on.
        QKeyEvent other(QEvent::KeyPress, Qt::Key_Up, {});
        QCoreApplication::sendEvent(&splitter, &other);
        // A key event starts out accepted, so this shows that the splitter refused it and left it
        // for others to handle.
        QVERIFY(!other.isAccepted());
    }

    void theDividerReadsAsASlider() {
        // 350 / 1080 is 32.4 %, shown as a whole number.
        QCOMPARE(OmbrevoPreviewSplitter::valueText(350.0 / 1080), QStringLiteral("32 % pour les réglages"));
        OmbrevoPreviewSplitter splitter;
        splitter.configure(0.45, 0.3, 0.7, 1000, {});
        QCOMPARE(splitter.accessibleName(), QStringLiteral("Largeur des réglages et de l’aperçu"));
        QCOMPARE(splitter.accessibleDescription(), QStringLiteral("45 % pour les réglages"));
    }
};

// The sheet against the stand-in: plan copy, copy, insert and send, the pills, and the renders.
class OmbrevoSheetTest final : public QObject {
    Q_OBJECT
private slots:
    void theClipboardWriteSaysWhetherTheTextIsThere() {
        // A clipboard that can drop a text without a sign, since setText returns nothing. Reading
        // the text back is the one way to notice it.
        struct Keeping final : ClipboardText {
            QString kept;
            bool keeps = true;
            QString text() const override { return kept; }
            void setText(const QString &t) override {
                if (keeps) kept = t;
            }
        };
        auto clipboard = std::make_shared<Keeping>();
        kavelin::services::host_plugins::registry().add<ClipboardText>(clipboard);
        QVERIFY(writeOmbrevoClipboard(QStringLiteral("Offre")));
        clipboard->keeps = false;
        // The text has to differ from the one kept above: writing "Offre" again would be found in
        // the clipboard even though this write was dropped.
        QVERIFY(!writeOmbrevoClipboard(QStringLiteral("Autre offre")));
    }

    void planButtonsCopyTheRecomputedOfferOnce() {
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        auto *buttons = sheet.findChild<OmbrevoPlanCopyButtons *>();
        QVERIFY(buttons);
        // An offset other than 0 is set first, so that the test can see whether a copy uses it up.
        c.setFirstPaymentOffsetDays(7);
        QVERIFY(spinUntil([&c] { return c.canUsePreview(); }));
        // 2T then 4T quickly: only the 4T offer is copied.
        buttons->copy(OmbrevoTrancheMode::t2);
        // The second request comes while the first is still waiting for its preview and takes its
        // place, so one text arrives and it is the one for four tranches.
        buttons->copy(OmbrevoTrancheMode::t4);
        QVERIFY(spinUntil([&] { return !buttons->copying() && c.canUsePreview(); }));
        QCOMPARE(h.clipboard.texts.size(), 1);
        QVERIFY(h.clipboard.texts.first().contains(QStringLiteral("4 tranches")));
        QCOMPARE(h.clipboard.texts.first(), c.preview.copyText.trimmed());
        // A copy that succeeded resets the offset to 0; the failed copy below leaves it at 7.
        QCOMPARE(c.firstPaymentOffsetDays, 0);

        // A failing clipboard: the fixed text, the offset kept.
        c.setFirstPaymentOffsetDays(7);
        QVERIFY(spinUntil([&c] { return c.canUsePreview(); }));
        h.clipboard.fails = true;
        buttons->copy(OmbrevoTrancheMode::t3);
        QVERIFY(spinUntil([&] { return !buttons->copying(); }));
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Copie impossible. Utilisez Copier l’offre."));
        QCOMPARE(c.firstPaymentOffsetDays, 7);

        // A typed amount pending: the plan switches, nothing is copied, the hint asks to validate.
        h.clipboard.fails = false;
        // Marks an amount as typed but not yet committed, which an offer must not be copied with.
        // The count further down stays at 1, the text from the first part of the test.
        c.setInputPending(OmbrevoControllerState::kAdvanceKey, true);
        buttons->copy(OmbrevoTrancheMode::t5);
        QVERIFY(spinUntil([&] { return !buttons->copying(); }));
        QCOMPARE(c.trancheMode, OmbrevoTrancheMode::t5);
        QCOMPARE(h.clipboard.texts.size(), 1);
        // The hint is taken as the last label among the buttons' children, so a label added after
        // it would break this check.
        QVERIFY(buttons->findChildren<QLabel *>().last()->text().startsWith(QStringLiteral("Choisissez vos tranches")));
    }

    void copyAndInsertRevalidateAndConsumeTheOffsetOnce() {
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        c.setFirstPaymentOffsetDays(7);
        QVERIFY(spinUntil([&c] { return c.canUsePreview(); }));
        // The preview is already usable here, so a higher count after the copy shows that copying
        // asks the server again before it writes.
        const int previews = h.s.calls(QStringLiteral("ombrevo_preview_cached_v1"));
        h.clipboard.fails = true;
        sheet.copyPreviewText();
        QVERIFY(spinUntil([&c] { return c.previewError.has_value(); }));
        QCOMPARE(*c.previewError, QStringLiteral("Copie impossible. Réessayez."));
        QCOMPARE(c.firstPaymentOffsetDays, 7);
        QVERIFY(h.s.calls(QStringLiteral("ombrevo_preview_cached_v1")) > previews);

        h.clipboard.fails = false;
        // The failed copy left its error behind, and a fresh preview is what removes it; the wait
        // below covers both before the next copy.
        c.refreshPreview();
        QVERIFY(spinUntil([&c] { return c.canUsePreview() && !c.previewError; }));
        sheet.copyPreviewText();
        QVERIFY(spinUntil([&h] { return h.clipboard.texts.size() == 1; }));
        QCOMPARE(c.firstPaymentOffsetDays, 0);

        // Resetting the offset changes the inputs, so the offer has to be current again before the
        // insertion.
        QVERIFY(spinUntil([&c] { return c.canUsePreview(); }));
        sheet.insertPreviewText();
        QVERIFY(spinUntil([&h] { return h.inserted.size() == 1; }));
        QCOMPARE(h.inserted.first(), c.preview.copyText.trimmed());
        // An insertion that went through closes the sheet, and once only.
        QCOMPARE(h.closed, 1);
    }

    void sendOutcomes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("closed");
        // The sheet closes on a send that went through. After a refusal or a throw it stays open
        // with the draft.
        QTest::newRow("yes") << "yes" << "" << 1;
        QTest::newRow("no with a notice") << "no-notice" << "Ce contact n’accepte plus les messages." << 0;
        QTest::newRow("no without notice") << "no" << "Envoi non effectué. Le brouillon est conservé." << 0;
        QTest::newRow("a throw") << "throw" << "Envoi impossible. Le brouillon est conservé." << 0;
    }
    void sendOutcomes() {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        QFETCH(int, closed);
        ombrevosheet::SheetHarness h;
        h.sendMode = mode;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        const OmbrevoTrancheMode before = c.trancheMode;
        sheet.sendPreviewText();
        // The text is recorded before the answer comes, so the wait also needs the end of
        // sending(), by which time the error and the closing are settled.
        QVERIFY(spinUntil([&] { return h.sent.size() == 1 && !sheet.sending(); }));
        QCOMPARE(h.sent.first(), c.preview.copyText.trimmed());
        QCOMPARE(c.previewError.value_or(QString()), error);
        QCOMPARE(h.closed, closed);
        QCOMPARE(c.operationCount, 0);
        QCOMPARE(c.trancheMode, before);
        // The error takes the offer's place in the preview.
        if (!error.isEmpty()) QCOMPARE(sheet.offerViewport()->bodyText(), error);
    }

    void aSendEndingAfterTheSheetClosedWritesNothingIntoIt() {
        ombrevosheet::SheetHarness h;
        SharedCompletion<bool> later;
        OmbrevoComposerSheet::Config config = h.config(false);
        // Keeps the send open until the test completes it, so that the sheet can be deleted in
        // between.
        config.onSendText = [later](QString) { return ombrevosheet::answerLater(later); };
        auto *sheet = new OmbrevoComposerSheet(config);
        OmbrevoController &c = *h.external;
        await(c.bootstrap(false, h.s.douala()));
        QVERIFY(spinUntil([&c] { return c.canUsePreview(); }));
        sheet->sendPreviewText();
        QVERIFY(spinUntil([sheet] { return sheet->sending(); }));
        // One operation is open when the sheet is deleted. The controller belongs to the harness
        // and survives, so the count can be seen to return to 0.
        QCOMPARE(c.operationCount, 1);
        delete sheet;
        // A true answer would close a living sheet. With the sheet gone, the close callback must
        // not run, so the harness still counts 0.
        later.complete(true);
        QCOMPARE(c.operationCount, 0);
        QCOMPARE(h.closed, 0);
    }

    // The editing side is never wider than the view that shows it: the quick discounts go below
    // the grid when that view is narrow, whatever width the editor had before.
    void theEditorFitsItsSideOfTheWorkbench_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        // 1240 px is wide enough for the two parts side by side but leaves the settings a narrow
        // view; 1000 px is under the 1100 that this form needs.
        QTest::newRow("side by side, narrow settings") << 1240 << true;
        QTest::newRow("stacked") << 1000 << false;
    }
    void theEditorFitsItsSideOfTheWorkbench() {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet::Config config = h.config();
        config.embedded = true;
        OmbrevoComposerSheet sheet(config);
        sheet.resize(1400, 640); // first wide enough for the discounts beside the plans
        sheet.show();
        QVERIFY(h.ready(sheet));
        sheet.resize(width, 640);
        // The parent is the view that shows the editor, and a width of 0 would mean that it has no
        // layout yet. The editor is looked up again on each pass, so no pointer is kept from one
        // layout to the next.
        QVERIFY(spinUntil([&] {
            auto *editor = sheet.findChild<QWidget *>(QStringLiteral("ombrevo-payment-editor"));
            return editor->parentWidget()->width() > 0 && editor->width() <= editor->parentWidget()->width();
        }));
        QCOMPARE(sheet.workbench()->arrangement().form == OmbrevoComposerLayout::Form::sideBySide, sideBySide);
    }

    void theOwnerFormOffersNoInsertOrSend() {
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet::Config config = h.config();
        // With no callback to insert or send through, both actions must be disabled while copying
        // stays possible.
        config.onInsertText = {};
        config.onSendText = {};
        config.allowSend = false;
        config.embedded = true;
        OmbrevoComposerSheet sheet(config);
        QVERIFY(h.ready(sheet));
        OmbrevoComposerActions *bar = sheet.actions();
        QVERIFY(bar->copyAction()->isEnabled());
        QVERIFY(!bar->insertAction()->isEnabled() && !bar->sendAction()->isEnabled());
        // The bar's label has to be visible in this form. It is found as the first label among the
        // bar's children.
        QVERIFY(!bar->findChild<QLabel *>()->isHidden());
        QVERIFY(!sheet.findChild<QToolButton *>(QStringLiteral("ombrevo-close")));
        // A status that says nothing about saving is still read as a failure, so the check does
        // not depend on the word "Sauvegarde".
        QVERIFY(OmbrevoComposerActions::saveFailed(QStringLiteral("Envoi impossible ici")));
    }

    void aLargeDiscountAsksForTheAudienceOnce_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("persona");
        QTest::newRow("student chosen") << "Valider" << int(OmbrevoPersona::student);
        // The discount itself sets the audience to beginner, and cancelling the dialog leaves that
        // in place.
        QTest::newRow("cancelled: the discount's beginner stays") << "Annuler" << int(OmbrevoPersona::beginner);
    }
    void aLargeDiscountAsksForTheAudienceOnce() {
        QFETCH(QString, answer);
        QFETCH(int, persona);
        ombrevosheet::SheetHarness h;
        // Declared after the harness, so the window and the sheet inside it are destroyed before
        // the client and the clock that the sheet uses.
        QWidget window;
        window.resize(1000, 760);
        auto *sheet = new OmbrevoComposerSheet(h.config(), &window);
        sheet->resize(window.size());
        window.show();
        QVERIFY(h.ready(*sheet));
        OmbrevoController &c = *sheet->controller();
        auto *box = sheet->findChild<OmbrevoDiscountBox *>();
        QVERIFY(box && box->audience()->isHidden());
        box->button(50)->click();
        QCOMPARE(c.discountPercent, 50.0);
        // The discount is set within the click, but the dialog opens later and has to be waited
        // for. It is looked up from the window, which finds it whether it hangs on the window or
        // on the sheet.
        QVERIFY(spinUntil([&] { return window.findChild<QWidget *>(QStringLiteral("ombrevo-persona-dialog")) != nullptr; }));
        QVERIFY(sheet->personaDialogOpen());
        // Another notification while it is open opens no second dialog.
        c.notifyListeners();
        QCOMPARE(window.findChildren<QWidget *>(QStringLiteral("ombrevo-persona-dialog")).size(), 1);
        auto *dialog = window.findChild<QWidget *>(QStringLiteral("ombrevo-persona-dialog"));
        // The student is selected in both rows, so the cancelled one shows that a choice not
        // validated is dropped.
        dialog->findChild<QRadioButton *>(QStringLiteral("ombrevo-persona-student"))->setChecked(true);
        // The buttons are told apart by their label, which is what the answer column holds.
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == answer) b->click();
        QVERIFY(spinUntil([&] { return !sheet->personaDialogOpen(); }));
        QVERIFY(!c.personaPrompt);
        QCOMPARE(int(c.persona.value_or(OmbrevoPersona::beginner)), persona);
        // Hidden at the start, the audience control appears once a large discount has been given
        // an audience.
        QVERIFY(spinUntil([&] { return !box->audience()->isHidden(); }));
        QCOMPARE(box->audience()->accessibleName(),
                 QStringLiteral("Audience · ") + (persona == int(OmbrevoPersona::student) ? QStringLiteral("Étudiant") : QStringLiteral("Débutant")));
        QVERIFY(box->button(50)->isChecked() && !box->button(45)->isChecked());
        // A typed amount pending: the quick discounts wait for it.
        c.setInputPending(OmbrevoControllerState::kAdvanceKey, true);
        QVERIFY(!box->button(0)->isEnabled() && !box->button(75)->isEnabled());
    }

    void thePillsArePlacedInsideTheScreen_data() {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("bottomInset");
        QTest::addColumn<bool>("compact");
        QTest::newRow("left edge") << QSizeF(1000, 800) << QPointF(5, 600) << 1.0 << 0.0 << false;
        // With the keyboard covering 300 of the 800 px, the centre may be at most at 800 - 300 -
        // 12 = 488, although the anchor is at 790.
        QTest::newRow("bottom with keyboard") << QSizeF(1000, 800) << QPointF(500, 790) << 1.0 << 300.0 << false;
        QTest::newRow("top") << QSizeF(1000, 800) << QPointF(500, 5) << 1.0 << 0.0 << false;
        QTest::newRow("too short") << QSizeF(1000, 200) << QPointF(500, 100) << 1.0 << 0.0 << false;
        QTest::newRow("narrow, large text") << QSizeF(360, 700) << QPointF(180, 600) << 1.5 << 0.0 << true;
    }
    void thePillsArePlacedInsideTheScreen() {
        QFETCH(QSizeF, screen);
        QFETCH(QPointF, anchor);
        QFETCH(double, scale);
        QFETCH(double, bottomInset);
        QFETCH(bool, compact);
        const OmbrevoQuickBurst::Geometry g = OmbrevoQuickBurst::place(screen, anchor, scale, bottomInset, 0);
        QCOMPARE(g.compact, compact);
        // The title keeps 12 px from the left, right and upper edges. For the anchor at x = 5 it
        // therefore has to move to the right instead of being centred on it.
        QVERIFY(g.title.left() >= 12 && g.title.right() <= screen.width() - 12);
        QVERIFY(g.title.top() >= 12);
        QVERIFY(g.centre.y() <= screen.height() - bottomInset - 12);
        if (compact) QCOMPARE(g.pills.first().width(), 140.0);
        // The 200 px screen is left out, as the pills are not required to fit there; the limits on
        // the title and the centre still hold.
        if (screen.height() > 300) {
            // The one pixel of slack lets a pill touch the title. The lower limit here is the edge
            // of the keyboard, without the 12 px margin.
            for (const QRectF &pill : g.pills) QVERIFY(pill.top() >= g.title.bottom() - 1 && pill.bottom() <= screen.height() - bottomInset);
        }
        QCOMPARE(OmbrevoQuickBurst::tooltipFor(OmbrevoTrancheMode::all), QStringLiteral("Envoyer tous les plans par défaut (1T, 3T, 5T)"));
        QCOMPARE(OmbrevoQuickBurst::tooltipFor(OmbrevoTrancheMode::t3), QStringLiteral("Envoyer en 3 tranche(s)"));
    }

    void theFirstPillWinsAndEscapeDismisses() {
        QWidget window;
        window.resize(900, 700);
        window.show();
        std::optional<OmbrevoTrancheMode> chosen;
        bool done = false;
        // The lambda captures nothing and gets its targets as references, so `chosen` and `done`
        // must stay alive until the coroutine has set the flag.
        const auto track = [](QWidget *w, std::optional<OmbrevoTrancheMode> &out, bool &flag) -> Task<void> {
            Task<std::optional<OmbrevoTrancheMode>> showing = showOmbrevoQuickBurst(w, w->mapToGlobal(QPointF(450, 600)));
            out = co_await std::move(showing);
            flag = true;
        };
        // The returned task is dropped, so the end of the showing is followed through `done`.
        track(&window, chosen, done);
        QVERIFY(spinUntil([&] { return window.findChild<OmbrevoQuickBurst *>() != nullptr; }));
        auto *burst = window.findChild<OmbrevoQuickBurst *>();
        burst->choose(OmbrevoTrancheMode::t3);
        // The second choice comes before the awaiting code has been seen to finish, and must not
        // replace the first.
        burst->choose(OmbrevoTrancheMode::t5);
        QVERIFY(spinUntil([&] { return done; }));
        QCOMPARE(chosen, std::optional<OmbrevoTrancheMode>(OmbrevoTrancheMode::t3));

        done = false;
        track(&window, chosen, done);
        QVERIFY(spinUntil([&] { return window.findChild<OmbrevoQuickBurst *>() != nullptr; }));
        QTest::keyClick(window.findChild<OmbrevoQuickBurst *>(), Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return done; }));
        // `chosen` still held t3 from the first round, so an empty value proves that Escape gave
        // an answer of its own.
        QVERIFY(!chosen.has_value());
    }

    // On a narrow screen the two utilities share one menu, whose entries check their condition
    // again when chosen; a failed automatic save shows on whichever control stands for it.
    void theUtilitiesShareAMenuOnANarrowScreen_data() {
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("menu");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        // With no status the menu button has its general tip. A status takes the place of the tip,
        // and one that reports a failure also changes the symbol from ⋯ to ☁✕.
        QTest::newRow("narrow") << 599 << QString() << true << QStringLiteral("⋯") << QStringLiteral("Autres actions");
        QTest::newRow("narrow, saved") << 400 << QStringLiteral("Préférences enregistrées") << true << QStringLiteral("⋯")
                                       << QStringLiteral("Préférences enregistrées");
        QTest::newRow("narrow, failed") << 400 << QStringLiteral("Sauvegarde impossible, hors ligne") << true << QStringLiteral("☁✕")
                                        << QStringLiteral("Sauvegarde impossible, hors ligne");
        // 600 px is the first width with two separate buttons, and there the save button carries
        // the status.
        QTest::newRow("wide") << 600 << QString() << false << QStringLiteral("☁✓") << QStringLiteral("Réessayer la sauvegarde automatique");
        QTest::newRow("wide, failed") << 1280 << QStringLiteral("Sauvegarde impossible. Réessayez avec l’icône de sauvegarde.") << false
                                      << QStringLiteral("☁✕") << QStringLiteral("Sauvegarde impossible. Réessayez avec l’icône de sauvegarde.");
    }
    void theUtilitiesShareAMenuOnANarrowScreen() {
        QFETCH(int, screenWidth);
        QFETCH(QString, status);
        QFETCH(bool, menu);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        ombrevosheet::SheetHarness h;
        OmbrevoComposerSheet sheet(h.config());
        QVERIFY(h.ready(sheet));
        OmbrevoController &c = *sheet.controller();
        c.autoSaveStatus = status.isEmpty() ? std::nullopt : std::optional<QString>(status);
        // A bar built apart from the sheet but on the same controller, so that the screen width
        // can be given directly.
        OmbrevoComposerActions bar(&c);
        OmbrevoComposerActions::Config config;
        config.screenWidth = screenWidth;
        bar.setConfig(config);
        QCOMPARE(bar.utilitiesButton()->isHidden(), !menu);
        QCOMPARE(bar.saveButton()->isHidden(), menu);
        QCOMPARE(bar.refreshButton()->isHidden(), menu);
        QToolButton *control = menu ? bar.utilitiesButton() : bar.saveButton();
        QCOMPARE(control->text(), text);
        QCOMPARE(control->toolTip(), tip);
        // The wide rows end here, as the entries checked below belong to the menu.
        if (!menu) return;
        QVERIFY(bar.utilitiesButton()->menu()->minimumWidth() >= 220);
        QCOMPARE(bar.saveEntry()->data().toString(), QStringLiteral("preferences"));
        QCOMPARE(bar.refreshEntry()->data().toString(), QStringLiteral("refresh"));
        QVERIFY(bar.saveEntry()->isEnabled() && bar.refreshEntry()->isEnabled());
        const int before = h.s.calls(QStringLiteral("ombrevo_preview_cached_v1"));
        bar.refreshEntry()->trigger();
        // Exactly one more call: the entry must start a single refresh. The preview has to be
        // usable again before the next step blocks it.
        QVERIFY(spinUntil([&] { return h.s.calls(QStringLiteral("ombrevo_preview_cached_v1")) == before + 1 && c.canUsePreview(); }));
        // An operation began while the menu stayed open: the entry no longer refreshes.
        c.beginOperation();
        bar.refreshEntry()->trigger();
        // Gives a refresh started by mistake the chance to run before the calls are counted.
        QCoreApplication::processEvents();
        QCOMPARE(h.s.calls(QStringLiteral("ombrevo_preview_cached_v1")), before + 1);
        // The entry already refuses when triggered, and refresh() then also shows it as disabled.
        bar.refresh();
        QVERIFY(!bar.refreshEntry()->isEnabled());
        c.endOperation();
        // A running automatic save disables the save entry but not the refresh, whereas the open
        // operation above blocked the refresh.
        c.autoSaving = true;
        bar.refresh();
        QVERIFY(!bar.saveEntry()->isEnabled() && bar.refreshEntry()->isEnabled());
        c.autoSaving = false;
    }

    void rendersInEveryLook() {
        const QString dir = ombrevosheet::renderDir();
        // Each look gets the loaded sheet in two sizes, the loading state, the failed state, the
        // narrow action bar and the pills, each on a harness of its own where a sheet is needed.
        // The look's name ends the file name, so no picture overwrites another.
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = mode == KavelinThemeMode::light ? QStringLiteral("light") : mode == KavelinThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("grey");
            for (const QSize size : {QSize(1280, 800), QSize(900, 720)}) {
                ombrevosheet::SheetHarness h;
                auto *sheet = new OmbrevoComposerSheet(h.config());
                const QString name = size.width() > 1000 ? QStringLiteral("sheet-wide-") : QStringLiteral("sheet-compact-");
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, size, mode, dir + "/" + name + look + ".png",
                                                                     [sheet](QWidget *) { QVERIFY(ombrevosheet::SheetHarness::ready(*sheet)); }));
            }
            {
                ombrevosheet::SheetHarness h;
                auto *sheet = new OmbrevoComposerSheet(h.config());
                // No callback waits for the preview here, so the picture is taken while the sheet
                // is still loading.
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, QSize(1280, 800), mode, dir + "/sheet-loading-" + look + ".png"));
            }
            {
                ombrevosheet::SheetHarness h;
                // The table is emptied before the sheet is built, so that the first load finds
                // nothing to work with.
                h.s.server->setTable(QStringLiteral("quick_actions"), Json::array(), QStringLiteral("chat"));
                auto *sheet = new OmbrevoComposerSheet(h.config());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, QSize(1280, 800), mode, dir + "/sheet-error-" + look + ".png",
                                                                     [sheet](QWidget *) {
                                                                         // A usable preview is not expected after this
                                                                         // failure, so waiting for ready() would not do; the
                                                                         // end of loading is the sign to draw.
                                                                         QVERIFY(spinUntil([sheet] { return !sheet->controller()->loading; }));
                                                                     }));
            }
            {
                // The action bar of a narrow screen: one menu for both utilities.
                ombrevosheet::SheetHarness h;
                // The sheet is not drawn but has to stay alive, because it owns the controller
                // that the bar reads.
                OmbrevoComposerSheet sheet(h.config());
                QVERIFY(h.ready(sheet));
                auto *bar = new OmbrevoComposerActions(sheet.controller());
                OmbrevoComposerActions::Config config;
                // The handlers do nothing when called. They are set because an action without one
                // is disabled, and the bar is meant to be drawn with its actions available.
                config.onCopy = [] {};
                config.onInsert = [] {};
                config.onSend = [] {};
                config.canInsert = true;
                config.allowSend = true;
                config.screenWidth = 400;
                bar->setConfig(config);
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(bar, QSize(720, 72), mode, dir + "/actions-narrow-" + look + ".png"));
            }
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(new OmbrevoQuickBurst(QPointF(450, 650)), QSize(900, 700), mode,
                                                                 dir + "/pills-" + look + ".png"));
        }
    }
};

// The three test classes are defined in this source, so the moc output is included after them,
// where their definitions are already known.
KAVELIN_TEST(OmbrevoInputsTest)
KAVELIN_TEST(OmbrevoPreviewPanelTest)
KAVELIN_TEST(OmbrevoSheetTest)
#include "ombrevo_sheet_test.moc"
