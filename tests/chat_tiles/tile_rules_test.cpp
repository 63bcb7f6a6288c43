/*
 * Checks the rules behind a conversation tile as plain values, without drawing a widget: agent
 * colour verdicts, time labels, title fitting, derived fonts, shortened names, chips, badges and
 * the placement of a row's parts. The chip, badge, identity and placement tests start from a
 * shared sample tile and change its fields between assertions, so the order of their steps
 * matters. Current time and zone are passed in as arguments, which keeps the day of the run out of
 * the results.
 */
#include "support/test_registry.h"

#include "chat_tiles_support.h"
#include "conversation_list/adaptive_conversation_title.h"
#include "conversation_list/agent_color_probe.h"
#include "conversation_list/conversation_tile_layout.h"
#include "inbox_rules/kavelin_compact_public_name.h"
#include "runtime/text/text.h"

#include <QFontMetricsF>
#include <QTest>
#include <algorithm>

using namespace kavelin::message;

namespace {

// Dereferences the parse result directly, so the text must be a well-formed ISO instant.
Instant at(const QString &iso) {
    return *Instant::parseIso8601(iso);
}

// The default width is above the 820 px limit of the finish button, so with it only the callback
// decides whether the button appears. The pixel ratio keeps its default unless a test sets it.
ConversationTileLayoutContext layoutContext(double windowWidth = 1280) {
    ConversationTileLayoutContext c;
    c.theme = kavelinTheme(KavelinThemeMode::light);
    c.windowWidth = windowWidth;
    c.now = at(QStringLiteral("2026-03-11T09:00:00Z"));
    c.zone = workspaceTimeZone();
    return c;
}

// Flattens the chips to "text|#RRGGBB" so one comparison covers text, colour and order.
// QColor::name() writes lower case and leaves out alpha, hence the upper-casing, and a change in
// alpha alone would not show here.
QStringList chipTexts(const ConversationTile &tile) {
    QStringList out;
    for (const auto &chip : ConversationTileIdentityBuilder::labelChips(tile))
        out << chip.text + QLatin1Char('|') + chip.color.name().toUpper();
    return out;
}

} // namespace

class TileRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The agent colour probe's verdicts: a translucent chip is never applied, a contrast of
    // exactly 4.5 passes, the configured text is six hex digits with at most one "#".
    void agentColorProbe() {
        // Spaces around the text, lower-case digits and the leading "#" are all accepted.
        QVERIFY(kavelinConfiguredAgentRgbIsValid(QStringLiteral(" #0ea5e9 ")));
        QVERIFY(kavelinConfiguredAgentRgbIsValid(QStringLiteral("0EA5E9")));
        // One broken rule per text: five digits, eight digits, a "0x" prefix, a sign, a doubled
        // "#", and nothing at all. "0x12ab" and "+12345" are six characters long and would pass a
        // plain number parser, so each character has to be checked as a hex digit.
        for (const QString &bad : {QStringLiteral("#0ea5e"), QStringLiteral("#ff0ea5e9"), QStringLiteral("0x12ab"),
                                  QStringLiteral("+12345"), QStringLiteral("##0ea5e9"), QString()})
            QVERIFY2(!kavelinConfiguredAgentRgbIsValid(bad), qPrintable(bad));

        const QColor blue(0x0E, 0xA5, 0xE9);
        const auto probe = resolveKavelinAgentColorProbe(QStringLiteral("#0ea5e9"), blue, Qt::black, blue,
                                                         KavelinAgentColorProbeScope::row, QStringLiteral("0a1b2c3d"));
        QVERIFY(probe.applied());
        // The whole line is compared, so field order, letter case and the four decimals of the
        // contrast are fixed. #0EA5E9 has a relative luminance of about 0.3289, and (0.3289 +
        // 0.05) / (0 + 0.05) gives roughly 7.58 against black, well over 4.5.
        QCOMPARE(probe.semanticsIdentifier(),
                 QStringLiteral("kavelin.agent_color.v2|scope=row|token=0a1b2c3d|source=declared|configured_rgb_valid=true"
                                "|painted_opaque=true|foreground_opaque=true|painted_rgb_matches=true"
                                "|painted_expected_matches=true|painted_argb=FF0EA5E9|foreground_argb=FF000000"
                                "|contrast=7.5774|contrast_pass=true|applied=true"));
        // Translucent: not applied, whatever the contrast.
        QColor faint = blue;
        // The same faint colour is passed as painted and as expected, so the colours agree and
        // opacity is the one thing that can refuse it. The RGB match stays true below because that
        // comparison leaves alpha out.
        faint.setAlphaF(0.5);
        const auto translucent = resolveKavelinAgentColorProbe(QStringLiteral("#0ea5e9"), faint, Qt::black, faint,
                                                               KavelinAgentColorProbeScope::header, QStringLiteral("t"));
        QVERIFY(!translucent.paintedOpaque);
        QVERIFY(!translucent.applied());
        QVERIFY(translucent.semanticsIdentifier().contains(QStringLiteral("|scope=header|")));
        QVERIFY(translucent.semanticsIdentifier().contains(QStringLiteral("|painted_rgb_matches=true|")));
        // Painted other than expected: not applied.
        QVERIFY(!resolveKavelinAgentColorProbe(QString(), blue, Qt::black, QColor(Qt::red), KavelinAgentColorProbeScope::row,
                                               QStringLiteral("t")).applied());
    }

    // Rows hold zone, message time, current time and expected label. The label follows the
    // distance in calendar days: the time alone for today, then "Hier", "Avant-hier", the weekday,
    // day and month within the year, and the year as well before that.
    void formatsTimes_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("label");
        // Africa/Douala is UTC+1 all year.
        QTest::newRow("today") << "Africa/Douala" << "2026-03-11T07:05:00Z" << "2026-03-11T09:00:00Z" << "08:05";
        // In Douala these are 23:59 on 10 March and 00:01 on 11 March: two minutes apart, yet a
        // day apart on the calendar.
        QTest::newRow("yesterday 23:59 at 00:01") << "Africa/Douala" << "2026-03-10T22:59:00Z" << "2026-03-10T23:01:00Z"
                                                  << "Hier 23:59";
        // Only 45 hours lie between the two instants, but 9 and 11 March are two calendar days
        // apart.
        QTest::newRow("two days") << "Africa/Douala" << "2026-03-09T12:00:00Z" << "2026-03-11T09:00:00Z" << "Avant-hier 13:00";
        QTest::newRow("weekday") << "Africa/Douala" << "2026-03-06T12:00:00Z" << "2026-03-11T09:00:00Z" << "Vendredi 13:00";
        // The day carries no leading zero, and the year is left out because both dates fall in
        // 2026.
        QTest::newRow("this year") << "Africa/Douala" << "2026-01-03T13:05:00Z" << "2026-03-11T09:00:00Z" << "3 janvier 14:05";
        QTest::newRow("earlier year") << "Africa/Douala" << "2024-03-03T13:05:00Z" << "2026-03-11T09:00:00Z"
                                      << "3 mars 2024 14:05";
        // The message is dated the next day, yet no day word is added.
        QTest::newRow("future reads as the time") << "Africa/Douala" << "2026-03-12T13:05:00Z" << "2026-03-11T09:00:00Z"
                                                  << "14:05";
        // The workspace zone decides the day, not UTC: 23:30 UTC is already tomorrow in Douala.
        QTest::newRow("zone day") << "Africa/Douala" << "2026-03-10T23:30:00Z" << "2026-03-11T09:00:00Z" << "00:30";
        // A 23-hour day (clocks go forward on 29 March in Paris) still counts as one calendar day.
        QTest::newRow("short day") << "Europe/Paris" << "2026-03-28T23:30:00Z" << "2026-03-29T22:10:00Z" << "Hier 00:30";
    }

    // Runs once per data row. In the "short day" row the message is at 00:30 on 29 March in Paris
    // and the current time is 00:10 on 30 March, so 22 h 40 min must still read as yesterday.
    // Dividing elapsed time by 24 hours would give zero days.
    void formatsTimes() {
        QFETCH(QString, zone);
        QFETCH(QString, message);
        QFETCH(QString, now);
        QFETCH(QString, label);
        QCOMPARE(formatDate(at(message), at(now), workspaceTimeZone(zone)), label);
    }

    void noTimeGivesNoLabel() {
        // A missing time gives an empty label, not a placeholder. An empty string has no first
        // character to raise, and "é" needs Unicode case rules because it lies outside ASCII.
        QCOMPARE(formatDate(std::nullopt, at(QStringLiteral("2026-03-11T09:00:00Z")), workspaceTimeZone()), QString());
        QCOMPARE(capitalizeFirst(QString()), QString());
        QCOMPARE(capitalizeFirst(QStringLiteral("écrit")), QStringLiteral("Écrit"));
    }

    // Covers the three outcomes of fitting: full size when there is room, a smaller size down to
    // 80 %, and a cut once 80 % is still too wide.
    void fitsTheTitle() {
        QFont font;
        font.setPixelSize(16);
        const QString title = QStringLiteral("Awa Ngono");
        // Widths are measured with the font in use instead of written as constants, so the test
        // holds whichever font the machine supplies.
        const double whole = AdaptiveConversationTitle::measureWidth(title, font, 16);
        const auto fits = AdaptiveConversationTitle::layoutForWidth(title, font, whole + 10);
        QCOMPARE(fits.fontSize, 16.0);
        QCOMPARE(fits.text, title);
        QCOMPARE(fits.shiftY, 1.0);

        // The fitter keeps 1.5 px of the width back, so adding it here leaves 90 % of the full
        // title width. The factor therefore lands between the 0.8 floor and 1, and no text is
        // lost.
        const auto shrunk = AdaptiveConversationTitle::layoutForWidth(title, font, whole * 0.9 + 1.5);
        QVERIFY(shrunk.factor < 1 && shrunk.factor > 0.8);
        QCOMPARE(shrunk.text, title);
        QVERIFY(!shrunk.cut);

        // Much too wide: 80 %, cut between grapheme clusters, never inside an emoji, no ellipsis.
        const QString wide = QStringLiteral("Famille 👨‍👩‍👧‍👦 Mballa et associés de Yaoundé centre");
        // 12.8 is the smallest size, 16 × 0.8. The width has room for "Famille" and the family
        // emoji, plus the 1.5 px held back and 1 px of slack, so the cut falls right around the
        // emoji.
        const double w = AdaptiveConversationTitle::measureWidth(QStringLiteral("Famille 👨‍👩‍👧‍👦"), font, 12.8) + 1.5 + 1;
        const auto cut = AdaptiveConversationTitle::layoutForWidth(wide, font, w);
        QCOMPARE(cut.factor, 0.8);
        // The vertical shift goes from 1.0 at full size to -1.0 at the smallest.
        QCOMPARE(cut.shiftY, -1.0);
        QVERIFY(cut.cut);
        QVERIFY(wide.startsWith(cut.text));
        QVERIFY(!cut.text.endsWith(QLatin1Char(' ')));
        // U+2026 is the ellipsis character.
        QVERIFY(!cut.text.contains(QChar(0x2026)));
        // Rebuilds the title one cluster at a time and looks for a prefix equal to the cut text.
        // Had the cut fallen inside the joined emoji, no prefix would match. Prefixes are trimmed
        // because the cut text drops its trailing space, and an empty cut counts as a boundary.
        const QStringList clusters = text::graphemeClusters(wide);
        QString rebuilt;
        bool onBoundary = cut.text.isEmpty();
        for (const QString &cluster : clusters) {
            rebuilt += cluster;
            if (rebuilt.trimmed() == cut.text) onBoundary = true;
        }
        QVERIFY(onBoundary);
        QVERIFY(AdaptiveConversationTitle::measureWidth(cut.text, font, 12.8) <= w - 1.5);

        // Infinite width is not treated as ample room: the title comes back whole, but at the
        // smallest size.
        const auto unbounded = AdaptiveConversationTitle::layoutForWidth(title, font, std::numeric_limits<double>::infinity());
        QCOMPARE(unbounded.fontSize, 16 * 0.8);
        QCOMPARE(unbounded.text, title);
    }

    // Shared derived fonts answer exactly what a fresh font would, for every base they are asked
    // with: a look, size, weight or spacing change is never answered with an earlier font.
    void derivedFontsFollowTheirRequest() {
        QFont sans(QStringLiteral("DejaVu Sans"));
        QFont serif(QStringLiteral("DejaVu Serif"));
        QFont bold = sans;
        bold.setWeight(QFont::Bold);
        QFont italic = sans;
        italic.setItalic(true);
        // A weight or spacing of 0 means the base font's own value is kept.
        struct Case {
            QFont base;
            int pixels;
            int weight;
            double spacing;
        };
        // Order matters: the second case repeats the first, so it may be answered with the same
        // shared font, and later ones differ from an earlier case in size, weight, spacing, family
        // or slant. A lookup that ignored one of these would return the wrong font. The last two
        // cover a size of 0 and a bold base asked for normal weight.
        const QList<Case> cases{{sans, 12, 0, 0},  {sans, 12, 0, 0},   {sans, 13, 0, 0},   {sans, 12, 700, 0},
                                {sans, 12, 700, 0.25}, {serif, 12, 0, 0}, {bold, 12, 0, 0}, {italic, 12, 0, 0},
                                {sans, 0, 0, 0},   {bold, 12, 400, 0}};
        for (const Case &c : cases) {
            QFont fresh = c.base;
            // Qt refuses a pixel size of 0 or less and keeps the old one, so the size is raised to
            // at least 1.
            fresh.setPixelSize(std::max(1, c.pixels));
            // Set only on request, because each setter also marks its attribute in the resolve
            // mask compared below.
            if (c.weight > 0) fresh.setWeight(QFont::Weight(c.weight));
            if (c.spacing != 0) fresh.setLetterSpacing(QFont::AbsoluteSpacing, c.spacing);
            const QFont shared = tile_fonts::derived(c.base, c.pixels, c.weight, c.spacing);
            QCOMPARE(shared, fresh);
            // Font equality doesn't look at the resolve mask, yet the mask decides which
            // attributes win when Qt merges a font with a parent's, so it gets its own check.
            QCOMPARE(shared.resolveMask(), fresh.resolveMask());
            QCOMPARE(QFontMetricsF(shared).horizontalAdvance(QStringLiteral("Bonjour")),
                     QFontMetricsF(fresh).horizontalAdvance(QStringLiteral("Bonjour")));
        }
    }

    // Leading civilities are removed one after another, in any case and with or without a dot, but
    // only as whole words: "Me." goes while "Mehdi" stays. A civility standing alone is kept,
    // since removing it would leave no name.
    void compactsPublicNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("compact");
        QTest::newRow("M.") << "M. Jean Dupont" << "Jean Dupont";
        QTest::newRow("run of civilities") << "MADAME Mme. Vuv Diallo" << "Vuv Diallo";
        QTest::newRow("alone") << " Monsieur " << "Monsieur";
        QTest::newRow("Mehdi keeps its letters") << "Mehdi Kamga" << "Mehdi Kamga";
        QTest::newRow("Me.") << "Me. Ekane" << "Ekane";
        QTest::newRow("blank") << "   " << "";
    }

    void compactsPublicNames() {
        QFETCH(QString, name);
        QFETCH(QString, compact);
        // A blank name may come back as no value; value_or turns that into the empty string the
        // data column can hold.
        QCOMPARE(kavelinCompactPublicName(name).value_or(QString()), compact);
    }

    void labelsAndStatusChips() {
        ConversationTile tile = chattilestest::sampleTile();
        // The second label repeats the id "l1", so it is dropped although its text and colour
        // differ: the first one wins. The third has an unreadable colour and falls back to
        // #546E7A, and its padded description becomes a trimmed tooltip.
        tile.labels = {{QStringLiteral("l1"), QStringLiteral("VIP"), QStringLiteral("#22C55E"), {}},
                       {QStringLiteral("l1"), QStringLiteral("VIP bis"), QStringLiteral("#000000"), {}},
                       {QStringLiteral("l2"), QStringLiteral("Relance"), QStringLiteral("bad"), QStringLiteral(" A relancer ")}};
        QCOMPARE(chipTexts(tile), (QStringList{"VIP|#22C55E", "Relance|#546E7A"}));
        QCOMPARE(ConversationTileIdentityBuilder::labelChips(tile).last().tooltip, QStringLiteral("A relancer"));

        // The status chip goes in front of the tile's own labels.
        tile.blocked = true;
        QCOMPARE(chipTexts(tile).first(), QStringLiteral("Bloqué|#D32F2F"));
        // Blacklisted and blocked: "Liste noire" only, with the list screen's own label after it.
        tile.blacklisted = true;
        tile.labels = {{QStringLiteral("kavelin:blacklist"), QStringLiteral("Liste noire"), QStringLiteral("#EF4444"), {}}};
        QCOMPARE(chipTexts(tile), (QStringList{"Liste noire|#C62828", "Liste noire|#EF4444"}));
    }

    void badgesAndPill() {
        ConversationTile tile = chattilestest::sampleTile();
        QCOMPARE(ConversationTileBadgeBuilder::channelBadge(tile.channel, false)->text, QStringLiteral("WA"));
        // The lower-case code "qz7" ends up as "WA7": its digit behind the channel's own letters.
        tile.senderBadgeCode = QStringLiteral("qz7");
        const auto sender = ConversationTileBadgeBuilder::senderBadge(tile);
        QVERIFY(sender);
        QCOMPARE(sender->text, QStringLiteral("WA7"));
        QVERIFY(!ConversationTileBadgeBuilder::channelBadge(tile.channel, true));
        // Channel names are matched after trimming and without regard to case. Messenger keeps its
        // badge with the same flag that removes the WhatsApp one.
        QCOMPARE(ConversationTileBadgeBuilder::channelBadge(QStringLiteral(" Messenger"), true)->text, QStringLiteral("MSG"));
        QCOMPARE(ConversationTileBadgeBuilder::channelBadge(QStringLiteral("visitors"), false)->text, QStringLiteral("WEB"));
        QVERIFY(!ConversationTileBadgeBuilder::channelBadge(QStringLiteral("members"), false));

        // No pill while unassigned, whatever the label says.
        tile.agentLabel = QStringLiteral("Mme Carine");
        QVERIFY(!ConversationTileBadgeBuilder::assigneeName(tile));
        tile.unassigned = false;
        QCOMPARE(ConversationTileBadgeBuilder::assigneeName(tile).value_or(QString()), QStringLiteral("Carine"));
        // The text "NULL" counts as no label, so the name comes from the assigned display name,
        // again without its civility.
        tile.agentLabel = QStringLiteral("NULL");
        tile.assignedDisplayName = QStringLiteral("Madame Carine Essomba");
        QCOMPARE(ConversationTileBadgeBuilder::assigneeName(tile).value_or(QString()), QStringLiteral("Carine Essomba"));
        // Two names that differ only in case are shown once; otherwise the tooltip joins both with
        // a dash.
        QCOMPARE(ConversationTileBadgeBuilder::assigneeTooltip(QStringLiteral("Carine"), QStringLiteral("carine")),
                 QStringLiteral("Carine"));
        QCOMPARE(ConversationTileBadgeBuilder::assigneeTooltip(QStringLiteral("Carine"), QStringLiteral("Carine Essomba")),
                 QStringLiteral("Carine — Carine Essomba"));

        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        tile.agentColorHex = QStringLiteral("#3366CC");
        // The agent's colour is moved 12 % towards black in the light look, so 51, 102, 204
        // becomes about 45, 90, 180. An unreadable colour takes the theme's secondary through the
        // same darkening.
        QCOMPARE(ConversationTileBadgeBuilder::assigneeColor(tile, light),
                 std::optional(colors::lerp(QColor(0x33, 0x66, 0xCC), Qt::black, 0.12)));
        tile.agentColorHex = QStringLiteral("not a colour");
        QCOMPARE(ConversationTileBadgeBuilder::assigneeColor(tile, light),
                 std::optional(colors::lerp(light.scheme.secondary, Qt::black, 0.12)));
    }

    void identityRows() {
        ConversationTile tile = chattilestest::sampleTile();
        const auto phone = ConversationTileIdentityBuilder::phoneRow(tile);
        QVERIFY(phone);
        QCOMPARE(phone->text, QStringLiteral("CM +237699001122"));
        QCOMPARE(phone->flagIso, QStringLiteral("CM"));

        // A copy, so the WhatsApp tile stays as it was for the later checks. It keeps the phone
        // number too, yet a Messenger row shows its page instead.
        ConversationTile messenger = tile;
        messenger.channel = QStringLiteral("facebook_messenger");
        // A page name made only of digits is taken for an id, not a name, and gives no row at all.
        messenger.pageName = QStringLiteral("1234567890");
        QVERIFY(!ConversationTileIdentityBuilder::phoneRow(messenger));
        messenger.pageName = QStringLiteral(" Boutique Awa ");
        QCOMPARE(ConversationTileIdentityBuilder::phoneRow(messenger)->text, QStringLiteral("Page : Boutique Awa"));
        // The same goes for a contact title of digits only: the presented name falls through to
        // the title.
        messenger.contactTitle = QStringLiteral("123456789");
        messenger.title = QStringLiteral("Contact Messenger");
        QCOMPARE(ConversationTileIdentityBuilder::presentedName(messenger).text, QStringLiteral("Contact Messenger"));
        QCOMPARE(ConversationTileIdentityBuilder::avatarPhotoUrl(messenger, false), QString());
        messenger.avatarUrl = QStringLiteral("https://example.test/a.png");
        QCOMPARE(ConversationTileIdentityBuilder::avatarPhotoUrl(messenger, false), messenger.avatarUrl);
        // A WhatsApp contact that is no member shows initials, not its photo.
        tile.avatarUrl = messenger.avatarUrl;
        QCOMPARE(ConversationTileIdentityBuilder::avatarPhotoUrl(tile, false), QString());

        QCOMPARE(ConversationTileIdentityBuilder::presentedName(tile).text, QStringLiteral("Awa Ngono"));
        ConversationTile visitor;
        // With no name of any kind set, a web visitor still gets a readable title.
        visitor.channel = QStringLiteral("webvisitor");
        QCOMPARE(ConversationTileIdentityBuilder::presentedName(visitor).text, QStringLiteral("Visiteur"));
    }

    void placesTheTrailingMeta() {
        ConversationTile tile = chattilestest::sampleTile();
        tile.lastMessageTime = at(QStringLiteral("2026-03-11T07:05:00Z"));
        tile.unreadCount = 1234;
        // The content is 520 px wide, enough for time and count to stand to the right of the
        // preview. The count is written out in full, and 07:05 UTC reads 08:05 in the workspace
        // zone.
        const auto wide = ConversationTileContentLayout::compute(tile, false, 520, layoutContext());
        QVERIFY(wide.metaBesideDetails);
        QCOMPARE(wide.unreadText, QStringLiteral("1234"));
        QCOMPARE(wide.timeLabel, QStringLiteral("08:05"));
        QVERIFY(wide.timeRect.left() > wide.previewRect.right());
        QCOMPARE(wide.unreadRect.bottom() <= wide.previewRect.bottom() + 0.5, true);

        // A content column under 220 px puts time and count under the detail rows.
        const auto narrow = ConversationTileContentLayout::compute(tile, false, 280, layoutContext());
        QVERIFY(!narrow.metaBesideDetails);
        // Time and count move at least 3 px below the preview; the 0.5 absorbs rounding. The extra
        // line is why the row grows taller.
        QVERIFY(narrow.unreadRect.top() >= narrow.previewRect.bottom() + 3 - 0.5);
        QVERIFY(narrow.height > wide.height);

        // The finish button needs an 820 px window and a finish callback.
        QVERIFY(ConversationTileContentLayout::compute(tile, true, 520, layoutContext(819)).finishButton.isNull());
        // 819 and 820 pin the limit as inclusive. The next check shows that width alone isn't
        // enough when the callback is missing.
        QVERIFY(!ConversationTileContentLayout::compute(tile, true, 520, layoutContext(820)).finishButton.isNull());
        QVERIFY(ConversationTileContentLayout::compute(tile, false, 520, layoutContext(1280)).finishButton.isNull());

        // Without detail rows the meta stands under the title.
        ConversationTile bare;
        bare.conversationId = QStringLiteral("bare");
        bare.channel = QStringLiteral("members");
        bare.title = QStringLiteral("Equipe");
        bare.lastMessageTime = tile.lastMessageTime;
        const auto lone = ConversationTileContentLayout::compute(bare, false, 520, layoutContext());
        // Confirms first that the tile really has no detail rows, as the position below is only
        // meaningful then.
        QVERIFY(!lone.preview && !lone.phone && lone.chips.isEmpty());
        QVERIFY(lone.timeRect.top() >= lone.titleRect.bottom());

        // Scale 0.8 shrinks text and the avatar, snapped to physical pixels.
        ConversationTile small = tile;
        small.scale = 0.8;
        auto ctx = layoutContext();
        ctx.devicePixelRatio = 2;
        const auto compact = ConversationTileContentLayout::compute(small, false, 520, ctx);
        // 32.4 × 0.8 is 25.92 logical pixels, or 51.84 physical ones at ratio 2. Rounding gives
        // 52, so the radius is 26.
        QCOMPARE(compact.avatarRadius, std::round(32.4 * 0.8 * 2) / 2);
        QCOMPARE(compact.t, 0.8);
    }
};

KAVELIN_TEST(TileRulesTest)
#include "tile_rules_test.moc"
