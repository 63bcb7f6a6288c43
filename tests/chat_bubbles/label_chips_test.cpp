/*
 * Exercises label parsing, hex colour reading, ink contrast, sender badge codes and the painted
 * chips and badges. The parsing and look tests are data-driven: a `_data` slot fills the rows and
 * the slot of the same name runs once for each. Most checks compare plain return values, but the
 * badge test swaps the profiles in a shared colour cache and empties them at its end. The look
 * test builds one row of widgets, checks their ink and width, then saves a picture for each theme
 * mode.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "inbox_kit/conversation_label_chips.h"
#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {
// Flattens each chip to id|name|colour|help, so one list comparison covers all four fields and a
// failure prints them readably. A trailing bar means an empty help text.
QStringList describe(const QList<LabelChipData> &chips) {
    QStringList out;
    for (const auto &c : chips) out.append(c.id + QLatin1Char('|') + c.name + QLatin1Char('|') + c.colorHex + QLatin1Char('|') + c.helpText);
    return out;
}
} // namespace

class LabelChipsTest : public QObject {
    Q_OBJECT
private slots:
    void parsesLabels_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("fallbackColor");
        QTest::addColumn<QString>("fallbackName");
        QTest::addColumn<QStringList>("chips");
        // Two entries share the id "a": the first one wins and "Autre" is dropped.
        QTest::newRow("json duplicates") << R"([{"id":"a","name":"VIP","color_hex":"#111111"},{"id":"a","name":"Autre"}])" << "" << ""
                                         << QStringList{"a|VIP|#111111|"};
        // The numeric label_id 5 becomes the text "5", the definition becomes the help text, and
        // the missing colour gives #4F46E5. The entries 3 and "x" are not objects and are skipped.
        QTest::newRow("json label_id") << R"([{"label_id":5,"name":"Paye","definition":"Client a paye"}, 3, "x"])" << "" << ""
                                       << QStringList{"5|Paye|#4F46E5|Client a paye"};
        // An empty list counts as no labels, so the fallback name makes the one chip, its id being
        // "fallback_" plus that name.
        QTest::newRow("json empty list falls back") << "[]" << "#22C55E" << "Client" << QStringList{"fallback_Client|Client|#22C55E|"};
        QTest::newRow("brace text") << "{id: 7, name: 'VIP', color: #22C55E}" << "" << ""
                                    << QStringList{"7|VIP|#22C55E|"};
        // The second group repeats id 8, so it adds no chip, as with JSON duplicates.
        QTest::newRow("brace without colour") << "{id: 8, name: \"Relance\"} {id: 8, name: dup}" << "" << ""
                                              << QStringList{"8|Relance|#4F46E5|"};
        // A lone JSON object is not read as a list, nor by the brace reading, and with no fallback
        // name nothing is left.
        QTest::newRow("json object with quoted keys") << R"({"id":"1","name":"VIP"})" << "" << "" << QStringList{};
        // Trimming comes before the id is built, so the spaces reach neither the id nor the name.
        QTest::newRow("fallback trimmed") << "" << "" << "  Client  " << QStringList{"fallback_Client|Client|#4F46E5|"};
        QTest::newRow("nothing") << "" << "" << "   " << QStringList{};
    }

    void parsesLabels() {
        QFETCH(QString, raw);
        QFETCH(QString, fallbackColor);
        QFETCH(QString, fallbackName);
        QFETCH(QStringList, chips);
        QCOMPARE(describe(parseLabelChipData(raw, fallbackColor, fallbackName)), chips);
    }

    void readsHexColours() {
        QCOMPARE(colorFromHex(QStringLiteral("#1d9d53")), std::optional(QColor(0x1D, 0x9D, 0x53)));
        QCOMPARE(colorFromHex(QStringLiteral("1D9D53")), std::optional(QColor(0x1D, 0x9D, 0x53)));
        // With eight digits the alpha comes first: 80 is the alpha and 1D9D53 the colour.
        const auto half = colorFromHex(QStringLiteral("801D9D53"));
        QVERIFY(half);
        QCOMPARE(half->alpha(), 0x80);
        // Wrong length, surrounding spaces, trailing characters and non-hex digits are all
        // refused; the input is not trimmed first.
        for (const char *bad : {"#1D9D5", " #1D9D53", "1D9D53#X", "", "#GGGGGG", "#1D9D53 "})
            QVERIFY2(!colorFromHex(QString::fromLatin1(bad)), bad);
    }

    void contrastAndSenderBadges() {
        QCOMPARE(readableForegroundOn(QColor(0xFF, 0xEB, 0x3B)), QColor(Qt::black));
        QCOMPARE(readableForegroundOn(QColor(0x1E, 0x5A, 0xA8)), QColor(Qt::white));
        // The code is trimmed and upper-cased, then QZ before a digit becomes WA. QZA5 keeps its
        // prefix because a letter follows.
        QCOMPARE(normalizeSenderBadgeCode(QStringLiteral("  qz5 ")), QStringLiteral("WA5"));
        QCOMPARE(normalizeSenderBadgeCode(QStringLiteral("QZA5")), QStringLiteral("QZA5"));
        QCOMPARE(normalizeSenderBadgeCode(QStringLiteral("wa")), QStringLiteral("WA"));
        QCOMPARE(senderBadgeColorHex(QStringLiteral("WA")), QStringLiteral("#1D9D53"));
        QCOMPARE(senderBadgeColorHex(QStringLiteral("SHOP1")), QStringLiteral("#1E5AA8"));
        const QString numbered = senderBadgeColorHex(QStringLiteral("WA12"));
        QCOMPARE(numbered, stableFallbackColorForCode(QStringLiteral("WA12")));
        // qz12 normalizes to WA12 before the colour is chosen, so both spellings share one colour.
        QCOMPARE(senderBadgeColorHex(QStringLiteral("qz12")), numbered);
    }

    void badgeFollowsTheProfileColours() {
        // The badge has no parent, so the test deletes it itself.
        auto *badge = senderBadge(QStringLiteral("WA7"), QStringLiteral("  Ligne ventes  "));
        QCOMPARE(badge->toolTip(), QStringLiteral("Ligne ventes"));
        auto *view = qobject_cast<SenderBadgeView *>(badge);
        QVERIFY(view);
        QCOMPARE(view->color(), senderBadgeColor(QStringLiteral("WA7")));
        const auto profile = [](const char *code, const char *color) {
            TeamInboxSenderProfileRecord record;
            record.code = QString::fromLatin1(code);
            record.metadata = Json{{"ui_color_hex", color}};
            return QList<TeamInboxSenderProfileRecord>{record};
        };
        const QString workspace = TeamInboxSenderProfileColorCache::instance().activeWorkspaceKey();
        // The lower-case profile code still matches WA7, and the existing badge takes the new
        // colour without being rebuilt.
        TeamInboxSenderProfileColorCache::replaceProfiles(profile("wa7", "#FF0000"), workspace);
        QCOMPARE(view->color(), QColor(0xFF, 0, 0));
        // A configured colour that is not a colour gives the code's fallback colour.
        TeamInboxSenderProfileColorCache::replaceProfiles(profile("WA7", "rouge"), workspace);
        QCOMPARE(view->color(), *colorFromHex(stableFallbackColorForCode(QStringLiteral("WA7"))));
        QCOMPARE(senderBadgeColorHex(QStringLiteral("WA7")), stableFallbackColorForCode(QStringLiteral("WA7")));
        // The cache outlives this test; left filled, it would still hold a WA7 profile for later
        // ones.
        TeamInboxSenderProfileColorCache::replaceProfiles({}, workspace);
        delete badge;
    }

    void chipColoursInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void chipColoursInEveryLook() {
        QFETCH(int, mode);
        const auto look = KavelinThemeMode(mode);
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        auto *yellow = new LabelChipView(QStringLiteral("Jaune"), QColor(0xFF, 0xEB, 0x3B));
        auto *blue = new LabelChipView(QStringLiteral("Une étiquette au nom bien trop long pour la puce"), QColor(0x1E, 0x5A, 0xA8));
        layout->addWidget(yellow);
        layout->addWidget(blue);
        layout->addWidget(channelBadge(QStringLiteral("whatsapp"), QColor(0x1D, 0x9D, 0x53)));
        layout->addWidget(senderBadge(QStringLiteral("qz3")));
        // The stretch takes the spare width, keeping the chips packed at the start of the row.
        layout->addStretch();
        // The chip's ink depends on its fill only, never on the look.
        QCOMPARE(yellow->textColor(), QColor(Qt::black));
        QCOMPARE(blue->textColor(), QColor(Qt::white));
        // The long name must not widen the chip beyond 180 pixels.
        QVERIFY(blue->sizeHint().width() <= 180);
        const QImage image = offscreen_render::render(row, QSize(520, 60), look);
        QVERIFY(image.save(chatbubblestest::renderPath(QStringLiteral("chips-") + kavelinThemeModeName(look))));
        QVERIFY(!image.isNull());
    }
};

KAVELIN_TEST(LabelChipsTest)
#include "label_chips_test.moc"
