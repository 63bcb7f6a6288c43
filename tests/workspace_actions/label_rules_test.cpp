/*
 * Checks how the Queue Delay label is found in a catalogue and guarded, how a colour text becomes
 * a QColor, and which ink is chosen for a label. A slot whose name ends in _data builds a table;
 * Qt Test calls it first, then runs the slot of the same name once per row. Colours parsed by one
 * function feed the ink checks, which work out the contrast ratio on their own and compare the
 * outcome with the ink returned. The slots share no state, so none depends on another having run.
 */
#include "support/test_registry.h"

#include "theme/kavelin_theme.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QTest>

using namespace kavelin::workspace_actions;
using kavelin::theme::KavelinThemeMode;

namespace labelrulestest {

// Only id and name are filled, and neither is trimmed, so padding written in a test reaches the
// tested functions unchanged.
KavelinWorkspaceLabel label(const char *id, const char *name) {
    KavelinWorkspaceLabel l;
    l.id = QString::fromUtf8(id);
    l.name = QString::fromUtf8(name);
    return l;
}

} // namespace labelrulestest

// The Queue Delay guard of the label editor, and how a label colour is read and inked.
class LabelRulesTest final : public QObject {
    Q_OBJECT
private slots:
    // The flag follows one entry, the id found in the catalogue (q1), and not equality of the
    // lists: going from q1 to q1 and x is no change, going from q1 to x is one.
    void theQueueDelayLabelChangesOnlyWithItsEntry_data() {
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("proposed");
        QTest::addColumn<bool>("changed");
        QTest::newRow("kept, another added") << QStringList{"q1"} << QStringList{"q1", "x"} << false;
        QTest::newRow("removed") << QStringList{"q1"} << QStringList{"x"} << true;
        // Proposed ids are compared trimmed, so " q1 " counts as q1 and the row reports an
        // addition.
        QTest::newRow("added, padded") << QStringList{"x"} << QStringList{" q1 ", "x"} << true;
        QTest::newRow("never there") << QStringList{"x"} << QStringList{"y"} << false;
        QTest::newRow("nothing") << QStringList{} << QStringList{} << false;
    }
    void theQueueDelayLabelChangesOnlyWithItsEntry() {
        QFETCH(QStringList, current);
        QFETCH(QStringList, proposed);
        QFETCH(bool, changed);
        using labelrulestest::label;
        // Padding is ignored in ids and names: "  q1  " comes back as q1, and " QDL " still counts
        // as the short name. The entry q2 matches by its full name as well, but the earlier match
        // wins.
        const QList<KavelinWorkspaceLabel> catalogue{label("u1", "Urgent"), label("  q1  ", " QDL "), label("q2", "Queue Delay")};
        QCOMPARE(kavelinQueueDelayLabelId(catalogue), std::optional<QString>(QStringLiteral("q1")));
        QCOMPARE(kavelinQueueDelayLabelMembershipChanged(current, catalogue, proposed), changed);
        // Without a Queue Delay label, nothing is ever refused.
        QVERIFY(!kavelinQueueDelayLabelMembershipChanged(current, {label("q1", "Urgent")}, proposed));
    }

    void theFirstQueueDelayLabelDecides() {
        using labelrulestest::label;
        // The lower-case name matches, and its blank id ends the search without a value. The later
        // q2 is not taken as a substitute.
        QCOMPARE(kavelinQueueDelayLabelId({label(" ", "queue delay"), label("q2", "QDL")}), std::optional<QString>());
        // Blanks inside a name are not collapsed, so two spaces between the words prevent the
        // match.
        QCOMPARE(kavelinQueueDelayLabelId({label("q2", "Queue  Delay")}), std::optional<QString>());
        QCOMPARE(kavelinQueueDelayLabelId({}), std::optional<QString>());
    }

    void colourTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("given");
        QTest::addColumn<uint>("argb");
        QTest::newRow("lower case") << "#22d3ee" << true << 0xFF22D3EEu;
        QTest::newRow("no hash") << "0A0B0C" << true << 0xFF0A0B0Cu;
        QTest::newRow("blanks around") << "  #0a0b0c " << true << 0xFF0A0B0Cu;
        // One leading hash at most is dropped and exactly six hex digits must remain. Anything
        // else gives the default 0xFF22D3EE; eight digits are not read as alpha plus colour.
        QTest::newRow("two hashes") << "##0a0b0c" << true << 0xFF22D3EEu;
        QTest::newRow("five digits") << "#0a0b0" << true << 0xFF22D3EEu;
        QTest::newRow("eight digits") << "#800a0b0c" << true << 0xFF22D3EEu;
        QTest::newRow("a word") << "rouge" << true << 0xFF22D3EEu;
        QTest::newRow("none") << "" << false << 0xFF22D3EEu;
    }
    void colourTexts() {
        QFETCH(QString, text);
        QFETCH(bool, given);
        QFETCH(uint, argb);
        // The given column is needed because a QString column cannot express nullopt, which is a
        // different input from an empty text.
        const QColor color = kavelinLabelColor(given ? std::optional<QString>(text) : std::nullopt);
        QCOMPARE(color.rgba(), QRgb(argb));
    }

    // Ink on each look's surface: the label's own colour only where it reads (4.5:1).
    void inkAgainstEachLooksSurface_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("own");
        const int dark = int(KavelinThemeMode::dark), grey = int(KavelinThemeMode::grey), light = int(KavelinThemeMode::light);
        QTest::newRow("dark, white") << dark << "#FFFFFF" << true;
        QTest::newRow("dark, cyan") << dark << "#22D3EE" << true;
        QTest::newRow("dark, black") << dark << "#000000" << false;
        QTest::newRow("light, black") << light << "#000000" << true;
        QTest::newRow("light, cyan") << light << "#22D3EE" << false;
        QTest::newRow("light, white") << light << "#FFFFFF" << false;
        QTest::newRow("grey, black") << grey << "#000000" << false;
    }
    void inkAgainstEachLooksSurface() {
        QFETCH(int, mode);
        QFETCH(QString, color);
        QFETCH(bool, own);
        const kavelin::theme::KavelinColorScheme scheme = kavelin::theme::kavelinTheme(KavelinThemeMode(mode)).scheme;
        const QColor label = kavelinLabelColor(color);
        const double a = kavelinRelativeLuminance(label), b = kavelinRelativeLuminance(scheme.surface);
        // The lighter luminance goes on top, so the ratio is at least 1 whichever of the two
        // colours is lighter.
        const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        // The row is first checked against the theme's real surface. If a theme change moves a
        // ratio across 4.5, the test stops here, before the ink is compared.
        QCOMPARE(ratio >= 4.5, own);
        QCOMPARE(kavelinLabelInk(scheme, label), own ? label : scheme.onSurface);
    }

    // The ratios the rule is written against: a near-black surface (luminance about 0.005).
    void contrastOnANearBlackSurface() {
        kavelin::theme::KavelinColorScheme scheme;
        scheme.surface = QColor(0x12, 0x12, 0x12);
        scheme.onSurface = QColor(0xEE, 0xEE, 0xEE);
        QVERIFY(qAbs(kavelinRelativeLuminance(scheme.surface) - 0.006) < 0.001);
        // White has luminance 1, so the ratio is about 1.05 / 0.056 = 18.7 and the colour is kept.
        // Black has luminance 0 and gives 0.056 / 0.05, about 1.1, hence onSurface below.
        QCOMPARE(kavelinLabelInk(scheme, QColor(Qt::white)), QColor(Qt::white));
        QCOMPARE(kavelinLabelInk(scheme, kavelinLabelColor(QStringLiteral("#22D3EE"))), kavelinLabelColor(QStringLiteral("#22D3EE")));
        QCOMPARE(kavelinLabelInk(scheme, QColor(Qt::black)), scheme.onSurface);
    }

    void thePresets() {
        const QStringList presets = kavelinLabelPresetColors();
        QCOMPARE(presets.size(), 17);
        QCOMPARE(presets.first(), QStringLiteral("#000000"));
        QCOMPARE(presets.last(), QStringLiteral("#14B8A6"));
        // Each preset must survive parsing and printing unchanged. name() prints lower-case
        // digits, hence toUpper(), so the presets themselves have to be written with a hash and
        // capitals.
        for (const QString &preset : presets) QCOMPARE(kavelinLabelColor(preset).name(QColor::HexRgb).toUpper(), preset);
    }
};

KAVELIN_TEST(LabelRulesTest)
#include "label_rules_test.moc"
