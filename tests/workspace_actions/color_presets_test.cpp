/*
 * Checks the row of colour swatches from the outside: which one is marked for a given colour, what
 * a click reports, how swatches are named, which ink the mark uses and how the row wraps. The
 * row's owner holds the selection: a click only calls the callback, and setSelected() moves the
 * mark, so tests read the marked swatches before and after. The helpers find swatches by their
 * preset text and sample one pixel of a grabbed image to judge the ink.
 */
#include "support/test_registry.h"

#include "theme/offscreen_render.h"
#include "label_colors/kavelin_color_presets.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace presetstest {

// Returns a list rather than one name, so a comparison also fails when two swatches are marked at
// once.
QStringList checked(const KavelinColorPresets &row) {
    QStringList names;
    for (const KavelinColorSwatch *swatch : row.swatches())
        if (swatch->isChecked()) names << swatch->preset();
    return names;
}

// The match is exact and case-sensitive, and the tests use the pointer directly, so a preset must
// be written as the row spells it, such as #F97316.
KavelinColorSwatch *swatch(const KavelinColorPresets &row, const QString &preset) {
    for (KavelinColorSwatch *swatch : row.swatches())
        if (swatch->preset() == preset) return swatch;
    return nullptr;
}

// The colour at the check mark's corner of a selected swatch.
QColor markAt(KavelinColorSwatch *swatch) {
    // At a pixel ratio of 1, a 36 by 36 swatch is sampled at (16, 22): two left of the centre and
    // four below it.
    const QImage image = swatch->grab().toImage();
    return image.pixelColor(image.width() / 2 - 2, image.height() / 2 + 4);
}

} // namespace presetstest

// The editors' row of proposed colours: what it selects, what a tap reports, the mark's ink.
class ColorPresetsTest final : public QObject {
    Q_OBJECT
private slots:
    // All four channels have to match. Half alpha on the default colour, or a last digit of F
    // instead of E, marks nothing, and neither does an invalid QColor.
    void selectsOnlyTheExactColour_data() {
        QTest::addColumn<QColor>("selected");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("the default") << QColor::fromRgba(0xFF22D3EE) << QStringList{"#22D3EE"};
        QTest::newRow("white") << QColor::fromRgba(0xFFFFFFFF) << QStringList{"#FFFFFF"};
        QTest::newRow("translucent") << QColor::fromRgba(0x8022D3EE) << QStringList{};
        QTest::newRow("off by one") << QColor::fromRgba(0xFF22D3EF) << QStringList{};
        QTest::newRow("none") << QColor() << QStringList{};
    }
    void selectsOnlyTheExactColour() {
        QFETCH(QColor, selected);
        QFETCH(QStringList, marked);
        KavelinColorPresets row(selected, {});
        // The run counts in wrapsToTheWidthGiven rest on this number.
        QCOMPARE(row.swatches().size(), 17);
        QCOMPARE(presetstest::checked(row), marked);
    }

    void aTapReportsThePresetAndKeepsNoState() {
        QList<QColor> reported;
        KavelinColorPresets row(QColor::fromRgba(0xFF22D3EE), [&](QColor color) { reported << color; });
        QTest::mouseClick(presetstest::swatch(row, QStringLiteral("#F97316")), Qt::LeftButton);
        // Comparing the whole list also proves that one click reports once.
        QCOMPARE(reported, QList<QColor>{QColor::fromRgba(0xFFF97316)});
        // The owner decides: until it hands the new colour back, the old one stays marked.
        QCOMPARE(presetstest::checked(row), QStringList{"#22D3EE"});
        row.setSelected(reported.first());
        QCOMPARE(presetstest::checked(row), QStringList{"#F97316"});
    }

    void namesEachSwatchForChecksAndAssistiveTechnology() {
        KavelinColorPresets row(QColor(), {});
        const QStringList presets = kavelinLabelPresetColors();
        for (int i = 0; i < presets.size(); ++i) {
            // Swatches are paired with presets by index, so the row has to keep the order of
            // kavelinLabelPresetColors().
            KavelinColorSwatch *swatch = row.swatches().at(i);
            QCOMPARE(swatch->objectName(), QStringLiteral("label-color-") + presets[i]);
            QCOMPARE(swatch->accessibleName(), QStringLiteral("Couleur ") + presets[i]);
            QCOMPARE(swatch->toolTip(), presets[i]);
            // The wrapping heights are computed from this fixed size.
            QCOMPARE(swatch->size(), QSize(36, 36));
        }
    }

    void theMarkIsDarkOnLightPresets_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("dark");
        QTest::newRow("white") << "#FFFFFF" << true;
        QTest::newRow("amber") << "#FBBF24" << true;
        QTest::newRow("black") << "#000000" << false;
        QTest::newRow("blue") << "#3B82F6" << false;
    }
    void theMarkIsDarkOnLightPresets() {
        QFETCH(QString, preset);
        QFETCH(bool, dark);
        KavelinColorPresets row(kavelinLabelColor(preset), {});
        KavelinColorSwatch *swatch = presetstest::swatch(row, preset);
        // Without a mark, the sampled pixel would show the swatch's own colour, so the selection
        // is confirmed first.
        QVERIFY(swatch->isChecked());
        const QColor mark = presetstest::markAt(swatch);
        // Lightness runs from 0 to 255. The gap between 60 and 200 makes a blended edge pixel fail
        // in both cases.
        QVERIFY2(dark ? mark.lightness() < 60 : mark.lightness() > 200, qPrintable(mark.name()));
    }

    void wrapsToTheWidthGiven() {
        KavelinColorPresets row(QColor(), {});
        // 44 per swatch: 9 fit in 388, then 8 on a second run; 3 per run in 124.
        QCOMPARE(row.heightForWidth(388), 36 + 8 + 36);
        // The last swatch of a run needs no gap, so n swatches take 44n - 8: exactly 388 for 9 and
        // 124 for 3. At 3 per run, 17 swatches make 6 runs, hence 6 * 36 + 5 * 8 = 256.
        QCOMPARE(row.heightForWidth(124), 6 * 36 + 5 * 8);
        // 17 * 44 is 748, a little more than the 740 that a single run needs.
        QCOMPARE(row.heightForWidth(17 * 44), 36);
    }

    // Passes when each picture is written. Nothing is compared with a reference image, so the look
    // itself has to be judged by eye.
    void rendersInEveryLook() {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../workspace-actions-renders");
        QDir().mkpath(dir);
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            auto *frame = new QWidget;
            auto *column = new QVBoxLayout(frame);
            column->setContentsMargins(24, 24, 24, 24);
            column->addWidget(new QLabel(QStringLiteral("Couleur de l'étiquette")));
            column->addWidget(new KavelinColorPresets(QColor::fromRgba(0xFF22D3EE), {}));
            column->addWidget(new KavelinColorPresets(QColor::fromRgba(0xFFFFFFFF), {}));
            column->addStretch();
            // The look is part of the name, so the three pictures do not overwrite one another.
            const QString path = dir + QStringLiteral("/color-presets-") + kavelinThemeModeName(look) + QStringLiteral(".png");
            QVERIFY(offscreen_render::renderToPng(frame, QSize(440, 260), look, path));
        }
    }
};

KAVELIN_TEST(ColorPresetsTest)
#include "color_presets_test.moc"
