#include "support/test_registry.h"

#include "conversation_list/conversation_tile_appearance.h"
#include "inbox_kit/conversation_label_chips.h"
#include "theme/kavelin_theme.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {
using Mode = TeamInboxAssignmentTintMode;
const QColor agentTint(0x7C, 0x3A, 0xED);

QColor at(const QColor &c, double percent) {
    return colors::withOpacity(c, percent / 100.0);
}

bool near(const std::optional<QColor> &a, const QColor &b) {
    if (!a) return false;
    return std::abs(a->redF() - b.redF()) < 0.01 && std::abs(a->greenF() - b.greenF()) < 0.01 &&
           std::abs(a->blueF() - b.blueF()) < 0.01 && std::abs(a->alphaF() - b.alphaF()) < 0.01;
}
} // namespace

class TileAppearanceTest : public QObject {
    Q_OBJECT
private slots:
    void tintsByModeAndAssignment() {
        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        // "all", someone else's row, not selected: tint at 14 %, strip in the tint, no border, no shadow.
        const auto other = ConversationTileAppearance::resolve(light, {Mode::all, false, false, false}, agentTint);
        QVERIFY(near(other.background, at(agentTint, 14)));
        QCOMPARE(other.accent, std::optional(agentTint));
        QVERIFY(!other.border);
        QVERIFY(!other.shadow);
        QCOMPARE(ConversationTileAccentStrip::width(other, false), 4.0);

        const auto mine = ConversationTileAppearance::resolve(light, {Mode::all, true, false, false}, agentTint);
        QVERIFY(near(mine.background, at(agentTint, 22)));

        // "solo", not selected: nothing at all; "off" never tints.
        for (Mode mode : {Mode::solo, Mode::off}) {
            const auto plain = ConversationTileAppearance::resolve(light, {mode, false, false, false}, agentTint);
            QVERIFY(!plain.background);
            QVERIFY(!plain.accent);
            QCOMPARE(ConversationTileAccentStrip::width(plain, false), 0.0);
        }
        // No pill, no tint whatever the mode.
        QVERIFY(!ConversationTileAppearance::resolve(light, {Mode::all, false, false, false}, std::nullopt).background);
        // A dark theme lays the on-surface colour at 8 % over the tint.
        const KavelinTheme dark = kavelinTheme(KavelinThemeMode::dark);
        const auto darkOther = ConversationTileAppearance::resolve(dark, {Mode::all, false, false, false}, agentTint);
        QVERIFY(near(darkOther.background, colors::blend(at(dark.scheme.onSurface, 8), at(agentTint, 14))));
    }

    void selectionColours() {
        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        const auto &s = light.scheme;
        // Selected without a pill: the plain selection from the primary colour.
        const auto plain = ConversationTileAppearance::resolve(light, {Mode::all, false, true, true}, std::nullopt);
        const QColor under = colors::blend(at(s.primary, 8), at(s.surface, 78));
        QVERIFY(near(plain.background, colors::blend(at(s.primary, 10), under)));
        QVERIFY(plain.border);
        QVERIFY(near(plain.shadow, at(*plain.border, 10)));
        QCOMPARE(plain.accent, plain.border);
        QCOMPARE(plain.blurSigma, 3.2);
        QCOMPARE(ConversationTileAccentStrip::width(plain, true), 5.0);

        // "solo" and selected: the selection colours come from the tint.
        const auto solo = ConversationTileAppearance::resolve(light, {Mode::solo, false, false, true}, agentTint);
        const QColor soloUnder = colors::blend(at(s.primary, 12), at(s.surface, 78));
        QVERIFY(near(solo.background, colors::blend(at(agentTint, 14), soloUnder)));
        QVERIFY(near(solo.shadow, at(*solo.border, 14)));

        // Dark, selected, mine, "all": the inverted, half-saturated agent colour.
        const KavelinTheme dark = kavelinTheme(KavelinThemeMode::dark);
        const auto inverted = ConversationTileAppearance::resolve(dark, {Mode::all, true, false, true}, agentTint);
        QVERIFY(near(inverted.background, invertedSelectionFill(agentTint, dark.scheme.surface)));
        QVERIFY(near(inverted.border, invertedSelectionAccent(agentTint)));
        QVERIFY(near(inverted.shadow, at(invertedSelectionAccent(agentTint), 32)));
        QCOMPARE(inverted.blurSigma, 2.2);

        // Dark, plain selection.
        const auto darkPlain = ConversationTileAppearance::resolve(dark, {Mode::off, false, true, true}, agentTint);
        QVERIFY(near(darkPlain.shadow, at(*darkPlain.border, 16)));
        QVERIFY(near(darkPlain.gradientMiddle, *darkPlain.background));
        // Without a background the gradient middle is the surface at 72 % (dark).
        const auto none = ConversationTileAppearance::resolve(dark, {Mode::off, false, true, false}, std::nullopt);
        QVERIFY(near(none.gradientMiddle, at(dark.scheme.surface, 72)));
    }
};

KAVELIN_TEST(TileAppearanceTest)
#include "tile_appearance_test.moc"
