/*
 * Checks the colour rules of the inbox as pure functions, then what they give when painted. Tables
 * of inputs pin the sender colour and the country of a phone number; fixed canvas sizes pin the
 * geometry of the chat background, which is also rendered in the dark, grey and light looks. The
 * last tests follow the contrast measurement from a theme's colours to a snapshot, from there to
 * its text and pass rule, and finally to the probe widget that exposes this text as its accessible
 * description.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_colors.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

using namespace kavelin::mature_workspace;
using namespace kavelin::theme;
using namespace Qt::StringLiterals;

namespace colorstest {

// A widget that only paints the conversation background, for the renders.
class BackgroundOnly final : public QWidget {
protected:
    // The tokens are looked up at each paint and not stored, so the widget shows the look that
    // applies to it at that moment.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        paintKavelinChatBackground(painter, size(), KavelinChatBackgroundPalette::fromTokens(kavelinTokens(this)));
    }
};

// The look is part of the file name, so the three renders of one subject do not overwrite each
// other. mkpath() also succeeds when the directory is already there.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../conversation-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

} // namespace colorstest

// The agent and sender colours, the customer's country from a phone and the painted
// conversation background.
class ColorsTest final : public QObject {
    Q_OBJECT
private slots:
    // A valid configured colour wins; otherwise the name picks one of seven. The name is trimmed
    // and upper-cased, then hashed as hash * 31 + character, and the remainder by 7 is the index.
    void senderColor_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        // No characters leave the hash at 0, hence index 0.
        QTest::newRow("empty name, first colour") << QString() << QString() << u"#F97316"_s;
        QTest::newRow("configured with #") << u"Awa"_s << u"#0ea5e9"_s << u"#0EA5E9"_s;
        // The surrounding spaces are trimmed and the missing # is accepted.
        QTest::newRow("configured without #") << u"Awa"_s << u" 0EA5E9 "_s << u"#0EA5E9"_s;
        // 'A' = 65, 65 % 7 = 2.
        QTest::newRow("single letter") << u"a"_s << QString() << u"#22C55E"_s;
        // An unusable setting is not an error: it is ignored, and the name "a" gives index 2 as in
        // the row above.
        QTest::newRow("five digits fall back to the name") << u"a"_s << u"#0EA5E"_s << u"#22C55E"_s;
        // Eight digits would carry an alpha, which a sender colour does not take.
        QTest::newRow("eight digits fall back to the name") << u"a"_s << u"#FF0EA5E9"_s << u"#22C55E"_s;
        QTest::newRow("two hashes fall back") << u"a"_s << u"##0EA5E9"_s << u"#22C55E"_s;
        // "AB": 65 * 31 + 66 = 2081, 2081 % 7 = 2.
        QTest::newRow("two letters") << u"ab"_s << QString() << u"#22C55E"_s;
        // "Z": 90 % 7 = 6.
        QTest::newRow("last colour") << u"z"_s << QString() << u"#14B8A6"_s;
    }
    void senderColor() {
        QFETCH(QString, name);
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        const QColor color = kavelinRichSenderColor(name, configured);
        QCOMPARE(kavelinMatureRgbHex(color), expected);
        // Checked apart because the hex text carries no alpha.
        QCOMPARE(color.alpha(), 255);
    }

    void senderColorIgnoresCaseAndSpacesAndKeepsToThirtyOneBits() {
        QCOMPARE(kavelinRichSenderColor(u"  marie dupont "_s, QString()), kavelinRichSenderColor(u"MARIE DUPONT"_s, QString()));
        // A long name wraps the hash without going negative: the colour is one of the seven.
        const QString hex = kavelinMatureRgbHex(kavelinRichSenderColor(QString(400, QChar(0xFFFF)), QString()));
        // Listed in index order: 2 is #22C55E and 6 is #14B8A6. A negative hash would give a
        // negative remainder and so no valid index.
        QVERIFY(QStringList({u"#F97316"_s, u"#0EA5E9"_s, u"#22C55E"_s, u"#F59E0B"_s, u"#A855F7"_s, u"#EF4444"_s, u"#14B8A6"_s})
                    .contains(hex));
    }

    // The normalised number and the country are separate results: a number can be normalised and
    // still have no country.
    void phoneCountry_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("normalised");
        QTest::addColumn<QString>("country"); // empty: none
        // With a leading + the text is kept as it is, spaces included; the country search has to
        // skip them.
        QTest::newRow("+33 with spaces") << u"+33 612"_s << QString() << u"+33 612"_s << u"FR"_s;
        // The 00 is not turned into an international prefix. A + is put in front, and no country
        // code starts with 0.
        QTest::newRow("00 prefix gives no country") << u"00336"_s << QString() << u"+00336"_s << QString();
        // Without a + the digits get one, and 237 is found as the code, leaving the 6.
        QTest::newRow("three-digit code") << u"2376"_s << QString() << u"+2376"_s << u"CM"_s;
        // The metadata is trimmed and upper-cased before it overrides the 33 of the number.
        QTest::newRow("metadata wins") << u"+33612"_s << u" sn "_s << u"+33612"_s << u"SN"_s;
        QTest::newRow("metadata of three letters ignored") << u"+33612"_s << u"fra"_s << u"+33612"_s << u"FR"_s;
        QTest::newRow("code missing from the table") << u"+7 49"_s << QString() << u"+7 49"_s << QString();
        // 514 is a Canadian area code, but the digits after the 1 are not looked at.
        QTest::newRow("one is always US") << u"+1 514 555"_s << QString() << u"+1 514 555"_s << u"US"_s;
        QTest::newRow("longest code first") << u"+971501234"_s << QString() << u"+971501234"_s << u"AE"_s;
        // Without a leading + the separators are dropped, unlike in the rows that start with one.
        QTest::newRow("dashes and brackets") << u"(237) 6-99"_s << QString() << u"+237699"_s << u"CM"_s;
        QTest::newRow("no digits") << u"abc"_s << QString() << QString() << QString();
        QTest::newRow("blank") << u"   "_s << QString() << QString() << QString();
    }
    void phoneCountry() {
        QFETCH(QString, phone);
        QFETCH(QString, metadata);
        QFETCH(QString, normalised);
        QFETCH(QString, country);
        QCOMPARE(kavelinNormalizePhone(phone), normalised);
        const std::optional<QString> iso = kavelinCountryIsoFromPhone(phone, metadata);
        QCOMPARE(iso.value_or(QString()), country);
        // value_or() makes a missing country and an empty one look alike, so this line makes sure
        // that none really means nullopt.
        QCOMPARE(iso.has_value(), !country.isEmpty());
    }

    void backgroundGeometry() {
        // Small canvas: every mark takes its 42 px floor; the arcs follow the shorter side.
        const KavelinChatBackgroundGeometry small = kavelinChatBackgroundGeometry(QSizeF(300, 200));
        QCOMPARE(small.marks.size(), 4);
        // The shorter side is 200 and even the 0.16 mark would get just 32 px, so the floor
        // applies. It is assigned and not computed, which makes the exact comparison sound.
        for (const auto &mark : small.marks) QCOMPARE(mark.size, 42.0);
        QCOMPARE(small.marks.at(0).centre, QPointF(0.19 * 300, 0.17 * 200));
        QCOMPARE(small.arcs.size(), 8);
        // The radii grow by 16 px from arc to arc. The eight arcs are two groups of four with the
        // same radii, at indexes 0 to 3 and 4 to 7.
        const double radii[] = {76, 92, 108, 124};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(qFuzzyCompare(small.arcs.at(i).radius, radii[i]));
            QVERIFY(qFuzzyCompare(small.arcs.at(4 + i).radius, radii[i]));
        }
        // The anchor scales with the canvas while the offset is in fixed pixels: (36 + 54, 50 +
        // 30) gives (90, 80).
        QCOMPARE(small.arcs.at(3).centre, QPointF(0.12 * 300 + 54, 0.25 * 200 + 30));
        // Large canvas: the seed's fraction of the shorter side.
        const KavelinChatBackgroundGeometry large = kavelinChatBackgroundGeometry(QSizeF(1200, 900));
        // 0.16 * 900 is 144 px, well above the floor. The product may be rounded, hence the fuzzy
        // comparison.
        QVERIFY(qFuzzyCompare(large.marks.at(3).size, 0.16 * 900));
        QCOMPARE(large.marks.at(2).rotation, -0.08);
    }

    void backgroundPaletteFollowsTheLook() {
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const KavelinThemeTokens &tokens = KavelinThemeTokens::forMode(look);
            const KavelinChatBackgroundPalette palette = KavelinChatBackgroundPalette::fromTokens(tokens);
            // Both ends have the canvas colour, so the gradient is flat and the corner pixel below
            // can be compared exactly.
            QCOMPARE(palette.gradientStart, tokens.canvas);
            QCOMPARE(palette.gradientEnd, tokens.canvas);
            QCOMPARE(palette.mark, tokens.chatPattern);
            // rgb() leaves out the alpha, which is checked on its own in the next line.
            QCOMPARE(palette.arc.rgb(), tokens.accent.rgb());
            // The tolerance covers an alpha stored in eight bits: 0.07 becomes 18 / 255, about
            // 0.0706.
            QVERIFY(qAbs(palette.arc.alphaF() - 0.07) < 0.01);
            // The corners carry the page colour, the marks stay faint.
            QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined pixels; without the fill, an unpainted corner could hold
            // any value.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paintKavelinChatBackground(painter, image.size(), palette);
            // Ends the painting before the pixels are read.
            painter.end();
            QCOMPARE(QColor(image.pixel(0, 0)).rgb(), tokens.canvas.rgb());
            auto *widget = new colorstest::BackgroundOnly;
            // The test asserts that the render succeeds; the picture itself is left on disk to be
            // looked at.
            QVERIFY(offscreen_render::renderToPng(widget, QSize(520, 380), look, colorstest::renderPath(u"chat-background"_s, look)));
        }
    }

    // The contrast text of each look: its fields in order, colours as lower-case ARGB, and the
    // pass rule over what the look paints.
    void runtimeContrastPerLook() {
        // Runs parallel to the list of looks below: the same index has to mean the same look in
        // both.
        const QStringList names{u"dark"_s, u"grey"_s, u"light"_s};
        const QList<KavelinThemeMode> looks{KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light};
        for (int i = 0; i < looks.size(); ++i) {
            const KavelinTheme theme = kavelinTheme(looks[i]);
            const KavelinRuntimeContrastSnapshot s = resolveKavelinRuntimeContrast(theme);
            QCOMPARE(s.mode, names[i]);
            const QStringList parts = s.semanticsIdentifier().split(u'|');
            QStringList keys;
            // The first part is the version tag and has no key, so the fields start at 1. That is
            // why tooltip_fg, the ninth key, is parts[9] further down.
            for (const QString &part : parts.mid(1)) keys << part.section(u'=', 0, 0);
            QCOMPARE(parts.first(), u"kavelin.contrast.v1"_s);
            // The order is part of the format: a field that is added, moved or renamed breaks
            // whoever reads the text by position.
            QCOMPARE(keys, (QStringList{u"mode"_s, u"tooltip_min"_s, u"header_popup_min"_s, u"tooltip_border_min"_s,
                                        u"theme_icon_min"_s, u"foregrounds_opaque"_s, u"surfaces_opaque"_s,
                                        u"border_visible"_s, u"tooltip_fg"_s, u"tooltip_bg"_s, u"tooltip_border"_s,
                                        u"popup_fg"_s, u"popup_surface"_s, u"popup_hover_surface"_s,
                                        u"popup_focus_surface"_s, u"theme_icon_fg"_s, u"theme_icon_bg"_s,
                                        u"theme_icon_hover_bg"_s, u"theme_icon_focus_bg"_s, u"pass"_s}));
            const QPalette palette = theme.palette();
            QCOMPARE(s.tooltipBackground.rgba(), palette.color(QPalette::ToolTipBase).rgba());
            // Eight hex digits with the alpha first, padded with zeros: opaque black reads
            // ff000000.
            QCOMPARE(parts[9], u"tooltip_fg="_s + u"%1"_s.arg(uint(palette.color(QPalette::ToolTipText).rgba()), 8, 16, QChar(u'0')));
            QVERIFY(s.tooltipMinimum >= 4.5);
            QVERIFY(s.tooltipBorderMinimum >= 3);
            QVERIFY(s.borderVisible);
            QVERIFY(s.foregroundsOpaque);
            // The header popup's glass lets the page through: reported, not hidden.
            QVERIFY(s.popupSurface.alpha() < 255);
            // One translucent surface is enough to clear this flag, and the flag alone makes
            // pass() false, however good the ratios are.
            QVERIFY(!s.surfacesOpaque);
            QVERIFY(!s.pass());
            QVERIFY(s.semanticsIdentifier().endsWith(u"|pass=false"_s));
        }
    }

    void runtimeContrastEdges() {
        // The starting point for the first two cases; each copies it and takes out one colour, so
        // the result has a single cause.
        KavelinRuntimeContrastColors colors = kavelinRuntimeContrastColors(kavelinTheme(KavelinThemeMode::light));
        // No tooltip background: its two ratios are 0 and nothing passes.
        KavelinRuntimeContrastColors bare = colors;
        bare.tooltipBackground = QColor();
        const KavelinRuntimeContrastSnapshot none = resolveKavelinRuntimeContrast(bare);
        // The ratios are written with four decimals, so a missing one reads 0.0000.
        QVERIFY(none.semanticsIdentifier().contains(u"|tooltip_min=0.0000|"_s));
        QVERIFY(none.semanticsIdentifier().contains(u"|tooltip_border_min=0.0000|"_s));
        // The rgba() of an invalid QColor is opaque black, so the text has to treat a missing
        // colour apart to write zeros.
        QVERIFY(none.semanticsIdentifier().contains(u"|tooltip_bg=00000000|"_s));
        QVERIFY(!none.pass());
        // A missing hover surface makes the popup's minimum 0.
        KavelinRuntimeContrastColors noHover = colors;
        noHover.popupHoverSurface = QColor();
        // The minimum runs over the popup's resting, hover and focus surfaces, so a single missing
        // one pulls it down to 0.
        QCOMPARE(resolveKavelinRuntimeContrast(noHover).headerPopupMinimum, 0.0);
        // Opaque everywhere, black on white: every ratio 21 and it passes.
        KavelinRuntimeContrastColors plain;
        // Starts with no colour at all, so each foreground, background and border has to be set
        // for it to pass.
        plain.mode = u"light"_s;
        plain.tooltipForeground = plain.popupForeground = plain.themeIconForeground = plain.tooltipBorder = Qt::black;
        plain.tooltipBackground = plain.popupSurface = plain.popupHoverSurface = plain.popupFocusSurface = Qt::white;
        plain.themeIconBackground = plain.themeIconHoverBackground = plain.themeIconFocusBackground = Qt::white;
        const KavelinRuntimeContrastSnapshot passing = resolveKavelinRuntimeContrast(plain);
        // By the WCAG formula, (1 + 0.05) / (0 + 0.05) = 21; the tolerance is for floating-point
        // rounding.
        QVERIFY(qAbs(passing.tooltipMinimum - 21.0) < 1e-9);
        QVERIFY(passing.pass());
        // The thresholds are inclusive: 4.5 for text, 3 for the border and the icon.
        KavelinRuntimeContrastSnapshot edge = passing;
        // Writes the ratios straight into a snapshot, which tests the rule of pass() apart from
        // the computation of the ratios. The flags stay those of the passing case.
        edge.tooltipMinimum = edge.headerPopupMinimum = 4.5;
        edge.tooltipBorderMinimum = edge.themeIconMinimum = 3;
        QVERIFY(edge.pass());
        // Just under 3 has to fail, so pass() must compare the ratio itself and not a rounded one.
        edge.themeIconMinimum = 2.9999;
        QVERIFY(!edge.pass());
        // An invisible border fails even with every ratio high.
        plain.tooltipBorder = QColor(0, 0, 0, 0);
        QVERIFY(!resolveKavelinRuntimeContrast(plain).borderVisible);
        QVERIFY(!resolveKavelinRuntimeContrast(plain).pass());
    }

    // The probe carries the text of the look it is in, and follows a change of look.
    void runtimeContrastProbeFollowsTheLook() {
        QWidget host;
        // A child of host, which deletes it.
        auto *probe = new KavelinRuntimeContrastProbe(&host);
        QCOMPARE(probe->objectName(), u"kavelin-runtime-contrast-probe"_s);
        QCOMPARE(probe->accessibleName(), u"Mesure de contraste Kavelin"_s);
        QCOMPARE(probe->size(), QSize(1, 1));
        for (KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            // The theme is set on the parent, and no event loop turns before the check: the probe
            // has to pick up the inherited look and rewrite its description within this call.
            local_theme::set(&host, kavelinTheme(look));
            QCOMPARE(probe->accessibleDescription(), resolveKavelinRuntimeContrast(kavelinTheme(look)).semanticsIdentifier());
        }
    }
};

// Registers the class; the moc output included below needs its full declaration first.
KAVELIN_TEST(ColorsTest)
#include "colors_test.moc"
