/*
 * Checks how a number of days travels from the offset dialog to the controller. A harness
 * bootstraps a controller on a seeded conversation and opens the dialog over a real window; tests
 * then click chips or type, move the fake clock to let typed text commit, and close with one of
 * the two buttons. Between typing and commit the panel is pending and cannot be applied. The
 * controller's own value is read at the end, to show that only applying changes it.
 */
#include "support/test_registry.h"

#include "ombrevo_fixture.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_excel_controls.h"
#include "offer_widgets/ombrevo_numeric_control.h"
#include "offer_widgets/ombrevo_offset_button.h"
#include "theme/offscreen_render.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kavelin::ombrevo;
using kavelin::theme::KavelinThemeMode;

namespace ombrevooffset {

// A bootstrapped controller on a Douala conversation and a window the dialog opens over.
// The dialog's 13 chips, as the product must keep them.
const QList<int> kOffsetDays{0, 1, 2, 3, 4, 5, 7, 14, 21, 28, 30, 60, 90};

struct OffsetHarness {
    // Declared before the controller and the window, so it is destroyed after them; the controller
    // works on its repository and clock.
    OmbrevoStandin s;
    std::unique_ptr<OmbrevoController> controller;
    QWidget window;

    OffsetHarness() {
        controller = std::make_unique<OmbrevoController>(false, s.repository(s.douala()), *s.clock);
        // Awaited, so that tests start from a loaded controller and not in the middle of its first
        // requests.
        await(controller->bootstrap(false, s.douala()));
        window.resize(900, 800);
        window.show();
    }
    ~OffsetHarness() { controller->dispose(); }
    // The dialog's task ends only when the dialog closes, so it is started and not awaited; the
    // caller watches closed->done. Returns null if the panel does not appear under the window,
    // which callers must check.
    OmbrevoOffsetPanel *open(std::shared_ptr<OmbrevoRunning<void>> &closed) {
        closed = ombrevoStart(showOmbrevoOffsetDialog(&window, controller.get(), *s.clock));
        if (!spinUntil([this] { return window.findChild<OmbrevoOffsetPanel *>() != nullptr; })) return nullptr;
        return window.findChild<OmbrevoOffsetPanel *>();
    }
    // Chips are found by position: 7 days is at index 6 of the list. A number of days that has no
    // chip gives a null pointer.
    QPushButton *chip(OmbrevoOffsetPanel *panel, int days) {
        return panel->chips().value(int(kOffsetDays.indexOf(days)));
    }
};

// Selecting first makes the keys replace the present text instead of adding to it. The keys leave
// the value typed but not yet committed.
void typeInto(OmbrevoNumericControl *control, const QString &text) {
    control->field()->setFocus();
    control->field()->selectAll();
    QTest::keyClicks(control->field(), text);
}

} // namespace ombrevooffset

// The first-payment offset: the delay control's button and its dialog, whose days reach the
// controller only through "Appliquer".
class OmbrevoOffsetTest final : public QObject {
    Q_OBJECT
private slots:
    // Only 1 takes the singular; 0 is counted as a plural, like 14.
    void theTooltipCountsTheDays_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("none") << 0 << "Décaler le premier paiement : 0 jours";
        QTest::newRow("one day") << 1 << "Décaler le premier paiement : 1 jour";
        QTest::newRow("two weeks") << 14 << "Décaler le premier paiement : 14 jours";
    }
    void theTooltipCountsTheDays() {
        QFETCH(int, days);
        QFETCH(QString, tooltip);
        QCOMPARE(OmbrevoOffsetButton::tooltipFor(days), tooltip);
    }

    void theDelayControlCarriesTheButton() {
        ombrevooffset::OffsetHarness h;
        OmbrevoExcelControls grid(h.controller.get(), *h.s.clock);
        // The button must sit inside the delay control itself, which is the control at index 2 of
        // the grid.
        QVERIFY(grid.offsetButton() && grid.control(2)->isAncestorOf(grid.offsetButton()));
        h.controller->setFirstPaymentOffsetDays(3);
        grid.refresh();
        QCOMPARE(grid.offsetButton()->toolTip(), QStringLiteral("Décaler le premier paiement : 3 jours"));
    }

    void aChipReplacesHalfTypedDaysAndApplySetsThem() {
        ombrevooffset::OffsetHarness h;
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoOffsetPanel *panel = h.open(closed);
        QVERIFY(panel);
        QCOMPARE(panel->days(), 0);
        QStringList labels;
        for (const QPushButton *chip : panel->chips()) labels << chip->text();
        QCOMPARE(labels, (QStringList{"0 j", "1 j", "2 j", "3 j", "4 j", "5 j", "7 j", "14 j", "21 j", "28 j", "30 j", "60 j", "90 j"}));
        QVERIFY(h.chip(panel, 0)->isChecked());
        // Index 1 steps down and index 2 steps up, as the upper bound is checked on index 2 in the
        // typed-days test.
        QVERIFY(!panel->input()->stepButtons()[1]->isEnabled()); // no step below 0
        // 45 being typed: "Appliquer" waits for the commit.
        ombrevooffset::typeInto(panel->input(), QStringLiteral("45"));
        QVERIFY(panel->pending() && !panel->applyButton()->isEnabled());
        // A chip before the commit: its value, in a new input without the typed text.
        const int revision = panel->revision();
        // The click replaces the input widget, so panel->input() is asked for again after it; a
        // pointer kept from before would be to the old one.
        h.chip(panel, 7)->click();
        QCOMPARE(panel->days(), 7);
        QCOMPARE(panel->revision(), revision + 1);
        QCOMPARE(panel->input()->objectName(), QStringLiteral("ombrevo-offset-input-%1").arg(revision + 1));
        QCOMPARE(panel->input()->field()->text(), QStringLiteral("7"));
        QVERIFY(!panel->pending() && panel->applyButton()->isEnabled() && h.chip(panel, 7)->isChecked());
        // Nothing reaches the controller until "Appliquer".
        QCOMPARE(h.controller->firstPaymentOffsetDays, 0);
        // Applying also closes the dialog. The controller is read once the dialog's task is done,
        // and by then holds the chip's 7.
        panel->applyButton()->click();
        QVERIFY(spinUntil([&] { return closed->done; }));
        QCOMPARE(h.controller->firstPaymentOffsetDays, 7);
    }

    // The bound of 90 is itself allowed. A value above it is refused, not cut down to 90, and
    // "2,5" is refused because days are whole.
    void typedDaysCommitWithinTheBounds_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("days"); // -1: refused, still pending
        QTest::newRow("in range") << "45" << 45;
        QTest::newRow("the upper bound") << "90" << 90;
        QTest::newRow("above") << "95" << -1;
        QTest::newRow("a fraction") << "2,5" << -1;
    }
    void typedDaysCommitWithinTheBounds() {
        QFETCH(QString, typed);
        QFETCH(int, days);
        ombrevooffset::OffsetHarness h;
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoOffsetPanel *panel = h.open(closed);
        QVERIFY(panel);
        ombrevooffset::typeInto(panel->input(), typed);
        // The commit waits on the fake clock, so 750 ms pass at once and without real waiting.
        h.s.clock->advance(millis(750));
        if (days < 0) {
            QVERIFY(panel->pending() && !panel->applyButton()->isEnabled());
            // A refused text leaves the last committed value, here the initial 0.
            QCOMPARE(panel->days(), 0);
        } else {
            QVERIFY(!panel->pending() && panel->applyButton()->isEnabled());
            QCOMPARE(panel->days(), days);
            // A commit keeps the input and its text.
            QCOMPARE(panel->revision(), 0);
            // At 45 there is room to step up; at 90 the comparison is false and the button must be
            // disabled.
            QCOMPARE(panel->input()->stepButtons()[2]->isEnabled(), days <= 89);
        }
        // Cancelling must drop even a committed value: after 45 or 90 the controller still has 0.
        panel->cancelButton()->click();
        QVERIFY(spinUntil([&] { return closed->done; }));
        QCOMPARE(h.controller->firstPaymentOffsetDays, 0);
    }

    void rendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/ombrevo"));
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = mode == KavelinThemeMode::light ? QStringLiteral("light") : mode == KavelinThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("grey");
            ombrevooffset::OffsetHarness h;
            h.controller->setFirstPaymentOffsetDays(14);
            // Built directly on the controller, with no dialog around it. The 14 days are set
            // beforehand so the picture shows a value other than the default.
            auto *panel = new OmbrevoOffsetPanel(*h.controller, *h.s.clock);
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(panel, QSize(420, 360), mode, dir + "/offset-dialog-" + look + ".png"));
        }
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
KAVELIN_TEST(OmbrevoOffsetTest)
#include "ombrevo_offset_test.moc"
