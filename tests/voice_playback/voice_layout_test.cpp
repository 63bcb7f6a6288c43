/*
 * Checks the arithmetic of layoutVoiceBubbleBoundary, which sets a row with a time pill and an
 * optional author line across the lower edge of a voice panel, with an optional footer under it.
 * Sizes go in as callbacks from a maximum width to a size, so these slots need neither fonts nor
 * widgets. One slot builds a whole ChatBubbleLayout instead and expects the same rule from its
 * rectangles. The last slot covers voiceCaptionGap on its own.
 */
#include "support/test_registry.h"

#include "bubbles/chat_bubble.h"
#include "bubbles/voice_bubble_layout.h"
#include "theme/kavelin_theme.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// Stands in for measured text: the width is cut to the limit, but the height stays the same, as if
// nothing ever wrapped. The size is captured by value, so the callback outlives the argument.
std::function<QSizeF(double)> fixed(QSizeF size) {
    return [size](double maxWidth) { return QSizeF(std::min(size.width(), maxWidth), size.height()); };
}

} // namespace

class VoiceLayoutTest final : public QObject {
    Q_OBJECT
private slots:
    void rowCentredOnThePanelEdge() {
        // A player panel 46 high in a body 46 high, a pill 60 × 18, no author line.
        VoiceBubbleBoundaryInputs in;
        in.content = QSizeF(240, 46);
        in.panelBottom = 46;
        in.meta = fixed(QSizeF(60, 18));
        const auto out = layoutVoiceBubbleBoundary(in);
        QCOMPARE(out.footerInset, 5.0);      // 18 / 2 − 4
        QCOMPARE(out.content.height(), 51.0); // the panel grew by the strip
        // 46 + 5: the centre line is the panel's edge after the stretch, not before it.
        QCOMPARE(out.centreLine, 51.0);
        QCOMPARE(out.meta, QRectF(180, 42, 60, 18)); // top 4 above the unstretched edge, bottom 14 below
        // The pill hangs out below the content, so its bottom sets the height: 51 + 18 / 2 = 60.
        QCOMPARE(out.size, QSizeF(240, 60));
    }

    void authorLineLimitsThePill() {
        VoiceBubbleBoundaryInputs in;
        in.content = QSizeF(220, 46);
        in.panelBottom = 46;
        QList<double> authorWidths;
        in.meta = fixed(QSizeF(200, 18));
        // Records each width the layout offers, in call order. The list is captured by reference
        // and has to outlive every layout made with these inputs.
        in.author = [&authorWidths](double maxWidth) {
            authorWidths << maxWidth;
            return QSizeF(std::min(150.0, maxWidth), 16);
        };
        const auto out = layoutVoiceBubbleBoundary(in);
        // The pill asks for 200 but is offered only the content width less 48.
        QCOMPARE(out.meta.width(), 172.0);                      // 220 − 48
        // The author line is measured twice: first with the full width, then with what the pill
        // and a gap of 8 leave over.
        QCOMPARE(authorWidths, (QList<double>{220.0, 40.0}));  // then 220 − 172 − 8
        QCOMPARE(out.author.left(), 0.0);
        QCOMPARE(out.author.center().y(), out.centreLine);
        QCOMPARE(out.meta.center().y(), out.centreLine);
        // A pill as wide as the bubble leaves the author line nothing, never a negative width.
        in.meta = [](double) { return QSizeF(400, 18); };
        // Emptied so that last() below can only see a width from the second layout. There 220 −
        // 400 − 8 is −188, which has to be raised to 0.
        authorWidths.clear();
        layoutVoiceBubbleBoundary(in);
        QCOMPARE(authorWidths.last(), 0.0);
    }

    void rowsAndFooters_data() {
        // The expected columns follow from the row height. Low row: 6 / 2 − 4 is below 0, so the
        // inset is 0, the centre stays at 46 and the bottom is 46 + 3. Plain body: the centre is
        // 46 + 3 + 9 and the bottom 9 lower. Failure footer: the row ends at 51 + 9 = 60, the
        // footer starts at 63 and ends at 93.
        QTest::addColumn<double>("rowHeight");
        QTest::addColumn<bool>("player");
        QTest::addColumn<double>("footerHeight");
        QTest::addColumn<double>("inset");
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("footerTop");
        QTest::addColumn<double>("height");
        // A row lower than 8 reserves nothing.
        QTest::newRow("low row") << 6.0 << true << 0.0 << 0.0 << 46.0 << 49.0 << 49.0;
        // No player: the row sits 3 below the content.
        QTest::newRow("plain body") << 18.0 << false << 0.0 << 0.0 << 58.0 << 67.0 << 67.0;
        // A failed note: the status starts 3 below the row and the height grows by 33.
        QTest::newRow("failure footer") << 18.0 << true << 30.0 << 5.0 << 51.0 << 63.0 << 93.0;
    }
    void rowsAndFooters() {
        QFETCH(double, rowHeight);
        QFETCH(bool, player);
        QFETCH(double, footerHeight);
        VoiceBubbleBoundaryInputs in;
        in.content = QSizeF(240, 46);
        // Leaving panelBottom unset is what tells the layout that there is no player.
        if (player) in.panelBottom = 46;
        in.meta = fixed(QSizeF(60, rowHeight));
        in.footer = fixed(QSizeF(240, footerHeight));
        const auto out = layoutVoiceBubbleBoundary(in);
        QTEST(out.footerInset, "inset");
        QTEST(out.centreLine, "centre");
        // With no footer height the footerTop column is not compared.
        if (footerHeight > 0) QTEST(out.footer.top(), "footerTop");
        QTEST(out.size.height(), "height");
    }

    void widthFollowsTheConstraints() {
        VoiceBubbleBoundaryInputs in;
        in.content = QSizeF(120, 46);
        in.panelBottom = 46;
        in.minWidth = 200;
        in.meta = fixed(QSizeF(60, 18));
        const auto out = layoutVoiceBubbleBoundary(in);
        QCOMPARE(out.size.width(), 200.0);
        // The pill follows the widened bubble to 200, not the content's own right edge at 120.
        QCOMPARE(out.meta.right(), 200.0);
    }

    void aVoiceBubbleCentresItsTimeOnThePanelEdge() {
        MessageFields f;
        f.id = QStringLiteral("v1");
        f.convId = QStringLiteral("conv-1");
        f.channel = QStringLiteral("whatsapp");
        f.type = QStringLiteral("audio");
        f.sender = QStringLiteral("customer");
        f.status = QStringLiteral("sent");
        MessageMedia medium;
        medium.path = QStringLiteral("chat_media/v1.ogg");
        medium.mime = QStringLiteral("audio/ogg");
        f.media = {medium};
        ChatBubbleInputs in;
        in.message = Message(f);
        in.conversationKind = QStringLiteral("support");
        BubbleBodyContext context;
        context.theme = kavelin::theme::kavelinTheme(kavelin::theme::KavelinThemeMode::dark);
        context.fontPixelSize = 15;
        const ChatBubbleLayout row = ChatBubbleLayout::build(in, context, 700);
        QCOMPARE(row.body().blocks().size(), 1);
        QCOMPARE(row.body().blocks().first().media.kind, BubbleMediaPlanItem::Kind::voice);
        // 46 is the panel height used throughout this file; the sum holds only while the panel
        // starts at the top of the body.
        const double panelBottom = row.bodyRect().top() + 46;
        // The row's centre on the stretched panel edge: the pill's top 4 above the panel's own edge.
        const double inset = std::max(0.0, row.pillRect().height() / 2 - 4);
        // The pill's height comes from real text here, so the inset is worked out from it and not
        // written as a fixed number; a pill 18 high would give 5.
        QCOMPARE(row.pillRect().center().y(), panelBottom + inset);
        QCOMPARE(row.pillRect().right(), row.bodyRect().right());
    }

    void captionGaps() {
        QCOMPARE(voiceCaptionGap(false, 2.0), 8.0);
        // With the flag set, the gap grows by 4 between a second argument of 1.0 and one of 2.0.
        QCOMPARE(voiceCaptionGap(true, 1.0), 20.0);
        QCOMPARE(voiceCaptionGap(true, 2.0), 24.0);
    }
};

KAVELIN_TEST(VoiceLayoutTest)
#include "voice_layout_test.moc"
