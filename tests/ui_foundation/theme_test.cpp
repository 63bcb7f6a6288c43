/*
 * Tests the looks from three sides: the values they carry, the blending between them, and how
 * widgets pick them up. A controller holds the mode, a scope installed on a root widget passes it
 * down, and widgets ask for their tokens by walking through that scope. A new controller starts
 * dark, which several tests rely on without setting it. Animations are made instant before each
 * test, so a switch of look can be checked right after the call that causes it.
 */
#include "support/test_registry.h"

#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/kavelin_theme_switcher.h"
#include "ui/motion.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <array>
#include <QTest>

using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    void init() { motion::setInstant(true); }

    // A combo box's open list is drawn in the look of the combo (its own window would take the
    // application's light palette), and follows a switch of look.
    void aComboListOpensInTheComboLook_data() {
        // The second column is a different look in each row, so a list that kept its first palette
        // would fail after the switch.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("next");
        QTest::newRow("dark") << int(KavelinThemeMode::dark) << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey) << int(KavelinThemeMode::dark);
        QTest::newRow("light") << int(KavelinThemeMode::light) << int(KavelinThemeMode::dark);
    }
    void aComboListOpensInTheComboLook() {
        QFETCH(int, mode);
        QFETCH(int, next);
        QWidget root;
        root.resize(320, 240);
        KavelinThemeController controller;
        controller.setMode(KavelinThemeMode(mode));
        KavelinThemeScope::install(&root, &controller);
        auto *combo = new QComboBox(&root);
        combo->addItems({QStringLiteral("Agent"), QStringLiteral("Manager"), QStringLiteral("Propriétaire")});
        combo->setGeometry(20, 20, 200, 32);
        root.show();
        const auto check = [&](KavelinThemeMode look) {
            combo->showPopup();
            // The list lives in a window of its own, outside the root's, which is why the look has
            // to be brought to it separately.
            QWidget *popup = combo->view()->window();
            // QVERIFY and QCOMPARE return from this lambda, not from the test: a failure is
            // recorded and the test goes on after the call.
            QVERIFY(popup != &root);
            QTRY_VERIFY(popup->isVisible());
            const KavelinTheme theme = kavelinTheme(look);
            // The list's background and text are checked on the view and the frame around it on
            // the popup, as the two have separate palettes.
            QCOMPARE(combo->view()->palette().color(QPalette::Base), theme.palette().color(QPalette::Base));
            QCOMPARE(combo->view()->palette().color(QPalette::Text), theme.palette().color(QPalette::Text));
            QCOMPARE(popup->palette().color(QPalette::Window), theme.palette().color(QPalette::Window));
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../theme-renders");
            QDir().mkpath(dir);
            QVERIFY(popup->grab().save(dir + QStringLiteral("/combo-list-%1.png").arg(kavelinThemeModeName(look))));
            // Closed before the next round, so that the second check opens the list anew after the
            // switch.
            combo->hidePopup();
        };
        check(KavelinThemeMode(mode));
        controller.setMode(KavelinThemeMode(next));
        check(KavelinThemeMode(next));
    }

    void switcherCyclesDarkGreyLight() {
        QWidget root;
        KavelinThemeController controller;
        KavelinThemeScope::install(&root, &controller);
        auto *switcher = new KavelinThemeSwitcher(&root);
        root.show();
        QCOMPARE(switcher->objectName(), QStringLiteral("kavelin.control.v2|top.theme"));
        // No mode was set, so this also fixes the starting look as dark.
        QCOMPARE(switcher->accessibleName(), QStringLiteral("Thème Foncé"));
        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(switcher, Qt::LeftButton);
            // Read from the switcher's own tokens, so each click is checked through controller and
            // scope, not just on the button. From dark, three clicks give grey, light, and dark
            // again.
            seen << kavelinTokens(switcher).name;
        }
        QCOMPARE(seen, (QStringList{"grey", "light", "dark"}));
        QCOMPARE(switcher->accessibleDescription(), QStringLiteral("dark"));
    }

    void switcherOutsideScopeIsDisabled() {
        KavelinThemeSwitcher switcher;
        // Without a scope there is no controller to switch, so the button must be disabled and say
        // so to assistive tools instead of showing a look.
        QVERIFY(!switcher.isEnabled());
        QCOMPARE(switcher.toolTip(), QStringLiteral("Thème"));
        QCOMPARE(switcher.accessibleDescription(), QStringLiteral("unavailable"));
    }

    void setModeWithCurrentModeNotifiesNobody() {
        KavelinThemeController controller;
        QSignalSpy spy(&controller, &KavelinThemeController::modeChanged);
        // Dark is already the current mode, so no signal may go out; the change to light then
        // shows that the spy does receive them.
        controller.setMode(KavelinThemeMode::dark);
        QCOMPARE(spy.count(), 0);
        controller.setMode(KavelinThemeMode::light);
        QCOMPARE(spy.count(), 1);
    }

    void localThemeWithoutTokensFallsBackByBrightness() {
        QWidget root;
        KavelinThemeController controller;
        KavelinThemeScope::install(&root, &controller);
        auto *child = new QWidget(&root);
        KavelinTheme local = kavelinTheme(KavelinThemeMode::light);
        // A local theme may come without tokens. The lookup then chooses a fallback by the theme's
        // brightness, here "light-fallback", instead of taking the root's dark tokens, which would
        // clash with the light palette.
        local.tokens.reset();
        local_theme::set(child, local);
        QCOMPARE(kavelinTokens(child).name, QStringLiteral("light-fallback"));
        // The local theme applies to the child alone.
        QCOMPARE(kavelinTokens(&root).name, QStringLiteral("dark"));
    }

    void lerpSwitchesNameAtHalf() {
        const auto &dark = KavelinThemeTokens::dark();
        const auto &light = KavelinThemeTokens::light();
        // A name cannot be blended, so it changes at one point: 0.5 already gives the target's
        // name, 0.49 still the source's.
        QCOMPARE(dark.lerp(light, 0.5).name, QStringLiteral("light"));
        QCOMPARE(dark.lerp(light, 0.49).name, QStringLiteral("dark"));
        QCOMPARE(dark.lerp(light, 1.0).canvas, light.canvas);
    }

    // At its ends a blend is exactly one look, every token of it: a token the blend forgets ends
    // up as an invalid colour.
    void lerpEndsAreTheLooksThemselves() {
        // Pointers, so the shared looks are not copied. The two loops cover nine pairs, including
        // each look with itself.
        const std::array looks{&KavelinThemeTokens::dark(), &KavelinThemeTokens::grey(), &KavelinThemeTokens::light()};
        for (const auto *from : looks)
            for (const auto *to : looks) {
                QCOMPARE(from->lerp(*to, 0.0), *from);
                QCOMPARE(from->lerp(*to, 1.0), *to);
            }
    }

    void looksCarryTheGivenValues() {
        const auto dark = kavelinTheme(KavelinThemeMode::dark);
        // The values are written as alpha, red, green, blue; the leading FF makes each colour
        // opaque.
        QCOMPARE(dark.scaffold, QColor::fromRgba(0xFF010202));
        QCOMPARE(dark.scheme.surface, QColor::fromRgba(0xFF080909));
        QCOMPARE(dark.scheme.primary, QColor::fromRgba(0xFF1797A7));
        const auto light = kavelinTheme(KavelinThemeMode::light);
        QCOMPARE(light.scheme.onSurface, QColor::fromRgba(0xFF0F172A));
        QCOMPARE(light.scheme.outline, QColor::fromRgba(0xFFC6D3DF));
        QVERIFY(!light.isDark());
        QCOMPARE(light.fontFamilies.first(), QStringLiteral("CenturyGothic"));
        QCOMPARE(light.font(KavelinTextRole::bodyMedium).pixelSize(), 14);
    }

    // Without the look's own face (never served here), digits and spaces must still come from a
    // text face: a colour emoji face early in the fallbacks has glyphs for them too.
    void textWithoutTheLooksFaceIsNotSetInEmoji() {
        // With the face installed the font would resolve to it directly, and the fallbacks this
        // test is about would not be used.
        if (QFontDatabase::hasFamily(QStringLiteral("CenturyGothic")))
            QSKIP("the look's face is installed on this machine");
        const auto light = kavelinTheme(KavelinThemeMode::light);
        const QFont font = light.font(KavelinTextRole::bodyMedium);
        // QFontInfo gives the family the system really chose, where the font itself would repeat
        // the one asked for.
        const QString primary = QFontInfo(font).family();
        QVERIFY2(!primary.contains(QStringLiteral("Emoji")), qPrintable(primary));
        // The same size and weight with that single family. If digits, colon or space came from
        // another face in the look's list, their widths would normally differ and so would the
        // total advance.
        QFont plain;
        plain.setFamily(primary);
        plain.setPixelSize(font.pixelSize());
        plain.setWeight(font.weight());
        QCOMPARE(QFontMetricsF(font).horizontalAdvance(QStringLiteral("12:34 5")),
                 QFontMetricsF(plain).horizontalAdvance(QStringLiteral("12:34 5")));
    }
};

KAVELIN_TEST(ThemeTest)
#include "theme_test.moc"
