/*
 * Checks the parts a bubble is made of one by one, without a window: flags in text, the reading of
 * guard errors, the status box of a failed outbox message, the author footer and the choice of
 * style. Each test sets only the message fields it is about and compares what the function
 * returns. Two tests belong together: the guard code with a conversation id that the formatter
 * splits is also what the status box turns into its tooltip and its "Ouvrir" button.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "bubbles/bubble_outbox_status.h"
#include "bubbles/bubble_style_selection.h"
#include "bubbles/bubble_text_paragraph.h"
#include "bubbles/chat_message_author_footer.h"
#include "theme/kavelin_emoji_face.h"
#include "theme/kavelin_theme.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

// Fills in only the fields left empty. The sender stays as given, so a test that depends on who
// wrote the message has to set it.
Message bubblePartsMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("m-1");
    if (fields.convId.isEmpty()) fields.convId = QStringLiteral("c-1");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("sent");
    return Message(std::move(fields));
}

// Has the form of a UUID, so the status box accepts it as a conversation id and offers to open it.
const QString blocker = QStringLiteral("7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b");

} // namespace

class BubblePartsTest : public QObject {
    Q_OBJECT
private slots:
    // A flag written as two regional indicators is drawn by the colour emoji face as one picture
    // (never as two boxed letters from a text face's fallback); a code no face has a flag for
    // keeps its letters in a small box.
    void flagsInATextAreOnePicture_data() {
        QTest::addColumn<QString>("code");
        // Says which outcome the row expects: one emoji glyph, or the bare letters kept in the
        // text. The checks below turn on this value.
        QTest::addColumn<bool>("picture");
        QTest::newRow("Cameroon") << "CM" << true;
        QTest::newRow("France") << "FR" << true;
        QTest::newRow("Côte d'Ivoire") << "CI" << true;
    }
    void flagsInATextAreOnePicture() {
        QFETCH(QString, code);
        QFETCH(bool, picture);
        if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
            QSKIP("the colour emoji face of the test dependencies is not installed");
        const QString flag = emoji_face::flagSequence(code);
        // Each regional indicator lies outside the 16-bit range and takes two QChars, so two
        // letters make four. "CM" becomes U+1F1E8 U+1F1F2.
        QCOMPARE(flag.size(), 4);
        QCOMPARE(emoji_face::flagSequence(code.toLower()), flag);
        // Only two letters make a flag. A digit or a third letter gives an empty string, while
        // lower case is accepted above.
        QVERIFY(emoji_face::flagSequence(QStringLiteral("C1")).isEmpty());
        QVERIFY(emoji_face::flagSequence(QStringLiteral("CMR")).isEmpty());
        QFont font;
        font.setPixelSize(15);
        const BubbleTextParagraph::Inputs in =
            bubbleLinkifiedParagraphInputs(QStringLiteral("Livraison ") + flag + QStringLiteral(" demain"), font,
                                           Qt::black, Qt::blue);
        // The flag sequence and the bare letters exclude each other: the text holds one or the
        // other.
        QCOMPARE(in.text.contains(flag), picture);
        QCOMPARE(in.text.contains(code), !picture);
        QTextLayout layout(in.text, font);
        layout.setFormats(in.formats);
        layout.beginLayout();
        // Wide enough that the sentence stays on one line, so lineAt(0) below measures all of it.
        layout.createLine().setLineWidth(2000);
        layout.endLayout();
        // Counts the glyphs the emoji face drew. One means that the two indicators were joined
        // into a single picture and that no space came from that face.
        int emojiGlyphs = 0;
        for (const QGlyphRun &run : layout.glyphRuns())
            if (run.rawFont().familyName() == QLatin1String("Noto Color Emoji")) emojiGlyphs += int(run.glyphIndexes().size());
        QCOMPARE(emojiGlyphs, picture ? 1 : 0);
        // The flag takes about its own width: its thin spaces are not drawn in the emoji face
        // (whose spaces are as wide as its pictures).
        if (picture) {
            // The same sentence without the flag. Its two spaces are those on either side of the
            // flag, so the difference in width is the flag with its thin spaces.
            QTextLayout plain(QStringLiteral("Livraison  demain"), font);
            plain.beginLayout();
            plain.createLine().setLineWidth(2000);
            plain.endLayout();
            const double added = layout.lineAt(0).naturalTextWidth() - plain.lineAt(0).naturalTextWidth();
            // U+2009 is the thin space. At 15 pixels the flag may add 22.5 for the picture, the
            // width of two thin spaces, and 1 for rounding.
            const double thin = QFontMetricsF(font).horizontalAdvance(QChar(0x2009));
            QVERIFY2(added <= font.pixelSize() * 1.5 + 2 * thin + 1, qPrintable(QString::number(added)));
        }
    }

    void guardFormatter() {
        // The code is found in the middle of a longer error, and everything after its colon is
        // taken as the blocker, here with " please" still attached. The parser does not judge
        // whether that is an id; failureBox shows a blocker of the wrong form being turned away
        // later.
        const auto info = SupportGuardFormatter::parseGuardInfo(
            QStringLiteral("rpc failed: OLDER_PENDING_CONVERSATION_FIRST:") + blocker + QStringLiteral(" please"));
        QVERIFY(info);
        QCOMPARE(info->code, QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"));
        QCOMPARE(info->blockerConversationId, std::optional(blocker + QStringLiteral(" please")));
        // Codes are matched in any case and returned in upper case.
        const auto lower = SupportGuardFormatter::parseGuardInfo(QStringLiteral("agent_off_shift:abc"));
        QCOMPARE(lower->code, QStringLiteral("AGENT_OFF_SHIFT"));
        QCOMPARE(lower->blockerConversationId, std::optional(QStringLiteral("abc")));
        // A guard code must stand alone here: a code with a suffix is for parseGuardInfo.
        QVERIFY(!SupportGuardFormatter::isGuardCode(QStringLiteral("AGENT_OFF_SHIFT:x")));
        QVERIFY(SupportGuardFormatter::isGuardCode(QStringLiteral("agent_off_shift")));
        // This code has no sentence of its own, so the user sees the code itself in upper case.
        QCOMPARE(SupportGuardFormatter::guardUserMessage(QStringLiteral("auth_required")), QStringLiteral("AUTH_REQUIRED"));
        QCOMPARE(SupportGuardFormatter::guardUserMessage(QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"), QStringLiteral("c9")),
                 QStringLiteral("Répondez d'abord à la conversation client la plus ancienne avant de continuer.\n"
                                "Conversation bloquante : \"c9\""));
        QCOMPARE(SupportGuardFormatter::guardUserMessage(QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST")),
                 QStringLiteral("Répondez d'abord à la conversation client la plus ancienne avant de continuer."));
        // An error made only of spaces counts as none, and the fallback is returned.
        QCOMPARE(SupportGuardFormatter::normalizeLastError(QStringLiteral("  "), QStringLiteral("X")), QStringLiteral("X"));
    }

    void failureBox() {
        // A guard with a blocking conversation: "Échec", the disabled "Lecture seule" and "Ouvrir".
        QString opened;
        const Message guarded = bubblePartsMessage({.status = QStringLiteral("failed"),
                                                    .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:") + blocker,
                                                    .isOutbox = true});
        // The opener records the id it is given. The test owns the returned widget, here and
        // below.
        std::unique_ptr<QWidget> box(buildOutboxStatus(guarded, Qt::white, Qt::blue, [&](const QString &id) { opened = id; }));
        QVERIFY(box);
        QVERIFY(box->toolTip().startsWith(QStringLiteral("Répondez d'abord")));
        QVERIFY(box->toolTip().contains(blocker));
        auto *readOnly = box->findChild<QAbstractButton *>(QStringLiteral("kavelin.message.outbox_read_only"));
        QVERIFY(readOnly && !readOnly->isEnabled());
        auto *open = box->findChild<QAbstractButton *>(QStringLiteral("kavelin.message.outbox_open"));
        QVERIFY(open);
        // click() runs the handler before it returns, so the recorded id can be compared at once
        // without settling.
        open->click();
        QCOMPARE(opened, blocker);

        // Neither error nor label: the plain tooltip, no "Ouvrir".
        const Message bare = bubblePartsMessage({.status = QStringLiteral("failed"), .isOutbox = true});
        // An opener is passed here too, so the missing button comes from the missing blocker and
        // not from a missing opener.
        std::unique_ptr<QWidget> plain(buildOutboxStatus(bare, Qt::white, Qt::blue, [](const QString &) {}));
        QCOMPARE(plain->toolTip(), QStringLiteral("Échec de l'envoi"));
        QVERIFY(!plain->findChild<QAbstractButton *>(QStringLiteral("kavelin.message.outbox_open")));

        // A blocking "id" that is no conversation id never reaches the opener.
        const Message odd = bubblePartsMessage({.status = QStringLiteral("failed"),
                                                .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:../../x"),
                                                .isOutbox = true});
        std::unique_ptr<QWidget> oddBox(buildOutboxStatus(odd, Qt::white, Qt::blue, [](const QString &) {}));
        QVERIFY(!oddBox->findChild<QAbstractButton *>(QStringLiteral("kavelin.message.outbox_open")));

        // A raw error label is sanitised before it is shown.
        const Message raw = bubblePartsMessage({.status = QStringLiteral("failed"),
                                                .lastErrorLabel = QStringLiteral("connect to https://abc.supabase.co:443 failed"),
                                                .isOutbox = true});
        std::unique_ptr<QWidget> rawBox(buildOutboxStatus(raw, Qt::white, Qt::blue));
        QVERIFY(!rawBox->toolTip().contains(QStringLiteral("supabase.co")));

        // Not an outbox message: nothing; an incomplete WhatsApp batch: the spinner.
        QVERIFY(!buildOutboxStatus(bubblePartsMessage({.status = QStringLiteral("failed")}), Qt::white, Qt::blue));
        // The status is "failed" here as well, but the unfinished batch takes precedence and gives
        // the spinner instead of the failure box.
        Json incomplete = Json::object();
        incomplete["wa_batch_complete"] = false;
        const Message batch = bubblePartsMessage({.metadata = incomplete, .status = QStringLiteral("failed"), .isOutbox = true});
        std::unique_ptr<QWidget> spinner(buildOutboxStatus(batch, Qt::white, Qt::blue));
        QVERIFY(spinner);
        QCOMPARE(spinner->objectName(), QStringLiteral("kavelin.message.outbox_spinner"));
    }

    void authorFooterRule() {
        const Message colleague = bubblePartsMessage({.senderName = QStringLiteral("Awa Diallo"),
                                                      .sender = QStringLiteral("agent-2"),
                                                      .senderRole = QStringLiteral("assistant")});
        // This is the case that shows the footer; each of the next three changes one condition and
        // hides it. The capital in "Support" shows that the conversation kind is compared without
        // regard to case.
        QVERIFY(shouldShowSentBy(false, QStringLiteral("Support"), colleague, true));
        QVERIFY(!shouldShowSentBy(false, QStringLiteral("direct"), colleague, true));
        QVERIFY(!shouldShowSentBy(false, QStringLiteral("support"), colleague, false));
        QVERIFY(!shouldShowSentBy(true, QStringLiteral("support"), colleague, true));
        QCOMPARE(sentByLine(colleague), QStringLiteral("Envoyé par : Awa Diallo"));

        ChatMessageAuthorFooter footer(sentByLine(colleague), Qt::white, false, false);
        // At its preferred width the footer shows the full line. Squeezed to 60 pixels below, it
        // falls back to the short "Par" form.
        footer.resize(footer.sizeHint());
        QCOMPARE(footer.shownText(), QStringLiteral("Envoyé par : Awa Diallo"));
        footer.resize(60, footer.height());
        QCOMPARE(footer.shownText(), QStringLiteral("Par Awa Diallo"));
        // With the last flag set the prefix is dropped and only the name remains, even in the full
        // text.
        ChatMessageAuthorFooter audio(QStringLiteral("Envoyé par : Awa"), Qt::white, false, true);
        QCOMPARE(audio.fullText(), QStringLiteral("Awa"));
    }

    void styleSelection() {
        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        const KavelinTheme dark = kavelinTheme(KavelinThemeMode::dark);
        const Message plain = bubblePartsMessage({});
        const auto in = pickBubbleStyleForViewer(light, plain, false, false);
        const auto out = pickBubbleStyleForViewer(light, plain, true, false);
        // In the light look the two sides share their text colour and differ only in fill, so the
        // fill is what tells them apart.
        QCOMPARE(in.textColor, out.textColor);
        QVERIFY(in.decoration.fill != out.decoration.fill);
        QCOMPARE(pickBubbleStyleForViewer(dark, plain, true, false), pickKavelinSupportBubbleStyle(dark, true));
        QVERIFY(!pickBubbleStyleForViewer(dark, plain, true, false).decoration.gradient.isEmpty());
        Json ai = Json::object();
        ai["message_origin"] = "support_ai";
        ai["automation_kind"] = "support_ai_reply";
        ai["support_ai_schema_version"] = 1;
        // A template name is present as well, yet the message must still get the support AI style.
        ai["template_name"] = "quendo_relance";
        const Message reply = bubblePartsMessage({.metadata = ai});
        // Both fill and text colour are compared, so a style mixed from two sources would fail.
        QCOMPARE(pickBubbleStyleForViewer(light, reply, true, false),
                 (BubbleStyleResult{supportAiBubbleStyle(light, true).decoration, supportAiBubbleStyle(light, true).textColor}));
    }
};

KAVELIN_TEST(BubblePartsTest)
#include "bubble_parts_test.moc"
