/*
 * Checks the rules that decide what a bubble row shows: reaction emoji and label, size of
 * emoji-only texts, text to copy, time label, delivery tick and the order of items in the meta
 * pill. No widget is created: most tests build a Message through rowRulesMessage, pass it to a
 * rule function and compare the returned value. Table rows use an empty string for "no result",
 * and the test bodies turn an empty optional into the same. Times are built as wall times of the
 * workspace zone, so the expected labels do not depend on the machine's zone.
 */
#include "support/test_registry.h"

#include "chat_models/message.h"
#include "bubbles/bubble_body.h"
#include "bubbles/bubble_meta_pill.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_tokens.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

// Fills only the fields left empty, so a test names just what it is about. An empty type, status
// or sender therefore cannot be tested through this helper: it comes out as text, sent or
// customer.
Message rowRulesMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("m-1");
    if (fields.convId.isEmpty()) fields.convId = QStringLiteral("c-1");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("sent");
    if (fields.sender.isEmpty()) fields.sender = QStringLiteral("customer");
    return Message(std::move(fields));
}

// A wall time of the workspace zone as an instant.
Instant rowRulesAt(int y, int mo, int d, int h, int mi) {
    return Instant::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), workspaceTimeZone()));
}

// An image descriptor that was never resolved; the tests using it need only its presence in the
// media list.
ChatResolvedMedia rowRulesImage() {
    ChatResolvedMediaFields fields;
    fields.id = QStringLiteral("img");
    fields.kind = ChatResolvedMediaKind::image;
    fields.rawReference = QStringLiteral("chat_media/photo.jpg");
    return ChatResolvedMedia(fields);
}

// This character lies outside the 16-bit range, so it takes two QString units; building it from
// UCS-4 avoids writing the surrogate pair by hand.
const QString thumbsUp = QString::fromUcs4(U"\U0001F44D");

} // namespace

class BubbleRowRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The rows cover the places an emoji can come from, a JSON member or the plain text, and the
    // chip label that goes with each. When nothing is found, the label falls back to the text
    // itself unless the text is a known notice or blank.
    void reactionEmoji_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emoji"); // empty: none
        QTest::addColumn<QString>("label");
        QTest::newRow("json emoji") << QStringLiteral("{\"emoji\":\"") + thumbsUp + QStringLiteral("\"}") << thumbsUp
                                    << QStringLiteral("Reaction");
        // Spaces around the value are trimmed, so " x " comes out as x.
        QTest::newRow("json reaction member") << QStringLiteral("{\"reaction\":\" x \"}") << QStringLiteral("x")
                                              << QStringLiteral("Reaction");
        // A member emoji of the wrong type ends the search: the valid reaction member beside it is
        // not used, and the raw JSON becomes the label.
        QTest::newRow("json emoji not a text") << QStringLiteral("{\"emoji\":3,\"reaction\":\"y\"}") << QString()
                                               << QStringLiteral("{\"emoji\":3,\"reaction\":\"y\"}");
        // The notice names a reaction but carries no emoji, so only the label is replaced by a
        // readable one.
        QTest::newRow("provider notice") << QStringLiteral("Unsupported WhatsApp Message Type: REACTION") << QString()
                                         << QStringLiteral("Reaction WhatsApp");
        QTest::newRow("range before pattern") << QStringLiteral("reaction: ") + thumbsUp << thumbsUp << QStringLiteral("Reaction");
        // What follows the equals sign counts as the reaction even though ok is not an emoji.
        QTest::newRow("pattern") << QStringLiteral("Reaction=ok") << QStringLiteral("ok") << QStringLiteral("Reaction");
        QTest::newRow("sun in the dingbat range") << QStringLiteral("a ☀ b") << QStringLiteral("☀") << QStringLiteral("Reaction");
        QTest::newRow("empty") << QStringLiteral("   ") << QString() << QString();
        // Read by the bounded reader: refused as too deep, so only the text rules apply.
        const QString deep = QStringLiteral("{\"emoji\":").repeated(100'000) + QStringLiteral("\"x\"") +
                             QString(100'000, QLatin1Char('}'));
        // The braces balance, so depth is the only reason to refuse this text. It is 1,000,003
        // characters long (900,000 + 3 + 100,000), and all of it must come back as the label.
        QTest::newRow("json 100,000 deep") << deep << QString() << deep;
    }
    void reactionEmoji() {
        QFETCH(QString, text);
        QFETCH(QString, emoji);
        QFETCH(QString, label);
        const Message message = rowRulesMessage({.text = text, .type = QStringLiteral("reaction")});
        const auto found = extractReactionEmoji(message);
        // An empty optional and an empty expected text compare as equal here; the next line passes
        // has_value on, so the label still depends on whether something was found.
        QCOMPARE(found.value_or(QString()), emoji);
        QCOMPARE(reactionChipLabel(message, found.has_value()), label);
    }

    // Size falls as the number of emoji grows: 58 for one, 52 for two, 44 for three, 38 for six
    // and 34 for seven. The negative spacing pulls neighbours together, and a single emoji has
    // none.
    void standaloneEmojiSizes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("spacing");
        const QString one = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("one") << one << 1.0 << 58.0 << 0.0;
        // The text scale is limited on both sides: 53.36 is 58 x 0.92 although 0.5 was asked for,
        // and 68.44 in the next row is 58 x 1.18 although 2.0 was asked for.
        QTest::newRow("one, small scaler clamps") << one << 0.5 << 53.36 << 0.0;
        QTest::newRow("one, large scaler clamps") << one << 2.0 << 68.44 << 0.0;
        QTest::newRow("two") << one + one << 1.0 << 52.0 << -4.0;
        // The space is not counted, so this is three emoji and not four characters.
        QTest::newRow("three") << one + QStringLiteral(" ") + one + one << 1.0 << 44.0 << -3.0;
        QTest::newRow("six") << one.repeated(6) << 1.0 << 38.0 << -1.5;
        QTest::newRow("seven") << one.repeated(7) << 1.0 << 34.0 << -1.5;
        // A family joined by zero-width joiners is one cluster.
        QTest::newRow("joined family") << QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467") << 1.0 << 58.0 << 0.0;
    }
    void standaloneEmojiSizes() {
        QFETCH(QString, text);
        QFETCH(double, scale);
        QFETCH(double, size);
        QFETCH(double, spacing);
        // The scaled sizes are products of fractions that binary cannot hold exactly, hence the
        // relative comparison. It needs values other than zero, which these sizes are.
        QVERIFY(qFuzzyCompare(standaloneEmojiFontSize(text, KavelinTextScaler::linear(scale)), size));
        QCOMPARE(standaloneEmojiLetterSpacing(text), spacing);
    }

    // Each rejection changes one thing about the accepted first case: the count passed in, the
    // type or the text.
    void standaloneEmojiFlag() {
        const QString smile = QString::fromUcs4(U"\U0001F600");
        QVERIFY(isStandaloneEmojiBubble(0, rowRulesMessage({.text = smile})));
        QVERIFY(!isStandaloneEmojiBubble(1, rowRulesMessage({.text = smile})));
        QVERIFY(!isStandaloneEmojiBubble(0, rowRulesMessage({.text = smile, .type = QStringLiteral("reaction")})));
        // The type alone is enough here: the text is a plain letter, and the capital in Emoji does
        // not matter.
        QVERIFY(isStandaloneEmojiBubble(0, rowRulesMessage({.text = QStringLiteral("x"), .type = QStringLiteral("Emoji")})));
        QVERIFY(!isStandaloneEmojiBubble(0, rowRulesMessage({.text = smile + QStringLiteral(" ok")})));
        // A blank text has no other characters in it, but it has no emoji either, so it must not
        // pass.
        QVERIFY(!isStandaloneEmojiBubble(0, rowRulesMessage({.text = QStringLiteral("  ")})));
    }

    // A caption that only repeats the kind of media is a placeholder and is not worth copying. The
    // rows fix when that applies: the message must be of a media type and have media attached, and
    // letter case is ignored.
    void copyTextPerKind_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasMedia");
        QTest::addColumn<QString>("copied"); // empty: none
        QTest::newRow("text") << QStringLiteral("text") << QStringLiteral("  Bonjour  ") << false << QStringLiteral("Bonjour");
        // Here the customer really typed the word, so it is kept despite the attachment; the
        // upper-case type shows that types are compared without regard to case.
        QTest::newRow("text 'image' stays a text") << QStringLiteral("TEXT") << QStringLiteral("image") << true << QStringLiteral("image");
        QTest::newRow("image captioned Image") << QStringLiteral("image") << QStringLiteral("Image") << true << QString();
        QTest::newRow("pdf captioned pdf") << QStringLiteral("document") << QStringLiteral("PDF") << true << QString();
        QTest::newRow("voice note placeholder") << QStringLiteral("audio") << QStringLiteral("Note vocale") << true << QString();
        QTest::newRow("real caption") << QStringLiteral("image") << QStringLiteral("La facture") << true << QStringLiteral("La facture");
        // Without an attachment the same word is all the message has, so it is copied.
        QTest::newRow("placeholder without media") << QStringLiteral("image") << QStringLiteral("image") << false << QStringLiteral("image");
        QTest::newRow("empty") << QStringLiteral("text") << QStringLiteral("   ") << false << QString();
    }
    void copyTextPerKind() {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(bool, hasMedia);
        QFETCH(QString, copied);
        const Message message = rowRulesMessage({.text = text, .type = type});
        // The attachment is an image in the document and audio rows as well, so their result has
        // to follow from the message type and text.
        const QList<ChatResolvedMedia> media = hasMedia ? QList<ChatResolvedMedia>{rowRulesImage()} : QList<ChatResolvedMedia>{};
        QCOMPARE(resolveBubbleCopyText(message, media, false).value_or(QString()), copied);
        // Whether there is text to copy and which text it is come from two functions; this keeps
        // them in step for every row.
        QCOMPARE(hasBubbleCopyableText(message, media), !copied.isEmpty());
        // While masking, nothing is copied, but the control is still offered.
        QVERIFY(!resolveBubbleCopyText(message, media, true));
    }

    // Labels go by calendar days and not by hours passed. Instants travel as microseconds because
    // qint64 is a type that Qt Test columns accept without registration.
    void timestampLabels_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("label");
        const Instant now = rowRulesAt(2026, 3, 11, 0, 1); // a Wednesday, one minute after midnight
        QTest::newRow("today") << rowRulesAt(2026, 3, 11, 0, 0).micros() << now.micros() << QStringLiteral("00:00");
        // A time after now gets no day name, even when it falls on the next day.
        QTest::newRow("future") << rowRulesAt(2026, 3, 12, 9, 5).micros() << now.micros() << QStringLiteral("09:05");
        // Only two minutes before now, but midnight lies between them, so it is yesterday.
        QTest::newRow("yesterday 23:59") << rowRulesAt(2026, 3, 10, 23, 59).micros() << now.micros() << QStringLiteral("Hier 23:59");
        QTest::newRow("two days") << rowRulesAt(2026, 3, 9, 8, 0).micros() << now.micros() << QStringLiteral("Avant-hier 08:00");
        QTest::newRow("three days") << rowRulesAt(2026, 3, 8, 8, 0).micros() << now.micros() << QStringLiteral("Dimanche 08:00");
        QTest::newRow("six days") << rowRulesAt(2026, 3, 5, 17, 30).micros() << now.micros() << QStringLiteral("Jeudi 17:30");
        // Seven days back is a Wednesday like today, so a weekday name would be ambiguous; from
        // here on the full date is shown.
        QTest::newRow("seven days") << rowRulesAt(2026, 3, 4, 17, 30).micros() << now.micros() << QStringLiteral("04/03/2026 17:30");
    }
    void timestampLabels() {
        QFETCH(qint64, time);
        QFETCH(qint64, now);
        QFETCH(QString, label);
        QCOMPARE(fmtTimestamp(Instant::fromMicros(time), Instant::fromMicros(now)), label);
    }

    void timestampUsesTheWorkspaceZone() {
        // 23:30 UTC is 00:30 the next day in the workspace zone (UTC+1): today there, not yesterday.
        const Instant time = Instant::fromDateTime(QDateTime(QDate(2026, 3, 10), QTime(23, 30), Qt::UTC));
        // 09:00 UTC is 10:00 in the workspace zone, so now falls on 11 March in both zones and
        // only the day of the other instant changes.
        const Instant now = Instant::fromDateTime(QDateTime(QDate(2026, 3, 11), QTime(9, 0), Qt::UTC));
        QCOMPARE(fmtTimestamp(time, now), QStringLiteral("00:30"));
        // With UTC passed as the third argument the same instant stays on 10 March, which shows
        // that the zone, and not the instant, moves the label.
        QCOMPARE(fmtTimestamp(time, now, QTimeZone::utc()), QStringLiteral("Hier 23:30"));
    }

    // The status shown can differ from the one stored. The rows give the stored status and two
    // facts that override it, then the effective status with its icon and text.
    void ticksPerEffectiveStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("readTime");
        QTest::addColumn<bool>("incompleteBatch");
        QTest::addColumn<QString>("effective");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        using Icon = MessageDeliveryIndicator::Icon;
        // The stored status is still sent, but a read time is stronger evidence and turns it into
        // read.
        QTest::newRow("read time wins") << QStringLiteral("sent") << true << false << QStringLiteral("read") << int(Icon::doubleTick)
                                        << QStringLiteral("Message lu");
        QTest::newRow("delivered") << QStringLiteral("delivered") << false << false << QStringLiteral("delivered")
                                   << int(Icon::doubleTick) << QStringLiteral("Message livré");
        QTest::newRow("sent") << QStringLiteral("sent") << false << false << QStringLiteral("sent") << int(Icon::singleTick)
                              << QStringLiteral("Message envoyé");
        QTest::newRow("accepted counts as sent") << QStringLiteral("accepted") << false << false << QStringLiteral("sent")
                                                 << int(Icon::singleTick) << QStringLiteral("Message envoyé");
        QTest::newRow("failed") << QStringLiteral("failed") << false << false << QStringLiteral("failed")
                                << int(Icon::errorOutline) << QStringLiteral("Échec de l’envoi");
        QTest::newRow("queued") << QStringLiteral("queued") << false << false << QStringLiteral("queued") << int(Icon::clock)
                                << QStringLiteral("Message en cours d’envoi");
        // Part of the batch is still to go, so a stored sent is shown as sending.
        QTest::newRow("incomplete batch shows the clock") << QStringLiteral("sent") << false << true
                                                          << QStringLiteral("sending") << int(Icon::clock)
                                                          << QStringLiteral("Message en cours d’envoi");
    }
    void ticksPerEffectiveStatus() {
        QFETCH(QString, status);
        QFETCH(bool, readTime);
        QFETCH(bool, incompleteBatch);
        QFETCH(QString, effective);
        QFETCH(int, icon);
        QFETCH(QString, text);
        MessageFields fields{.status = status};
        if (readTime) fields.readAt = rowRulesAt(2026, 3, 11, 9, 0);
        // Only an explicit false counts as incomplete in these rows; the others leave the metadata
        // unset and keep their own status.
        if (incompleteBatch) fields.metadata = Json{{"wa_batch_complete", false}};
        const QColor on(Qt::white);
        const QColor primary(0x11, 0x22, 0x33);
        const auto tick = buildStatusIcon(rowRulesMessage(fields), on, primary);
        QCOMPARE(tick.effectiveStatus, effective);
        QCOMPARE(int(tick.icon), icon);
        QCOMPARE(tick.text, text);
        QCOMPARE(tick.key(), QStringLiteral("message-status-") + effective);
        QCOMPARE(tick.size, 16);
        // Three colour rules: read has a fixed blue, failed takes the primary colour passed in,
        // and the rest use the text colour at 80% opacity. The odd primary value cannot be
        // mistaken for white or for the blue.
        if (effective == QLatin1String("read")) QCOMPARE(tick.color, QColor(0x4D, 0xA8, 0xFF));
        else if (effective == QLatin1String("failed")) QCOMPARE(tick.color, primary);
        else QCOMPARE(tick.color.alphaF(), 0.8f);
    }

    // Builds the pill for an incoming text, an outgoing text and an outgoing image, and checks
    // which slots appear, in what order and whether presses go through to what lies below.
    void pillSlotsInOrder() {
        const KavelinTheme theme = kavelinTheme(KavelinThemeMode::dark);
        const Message text = rowRulesMessage({.text = QStringLiteral("Bonjour")});
        const auto tick = buildStatusIcon(text, Qt::white, theme.scheme.primary);
        using S = BubbleMetaSlot;
        // Incoming text: time, then copy. Outgoing: copy, time, tick.
        const auto incoming = ChatBubbleMetaPill::build(theme, Qt::white, {}, text, false, false, std::nullopt,
                                                        QStringLiteral("09:00"), false, 400);
        // Incoming messages pass no tick, so there is no status slot. The copy button needs
        // presses, which is why the pill does not let them through.
        QCOMPARE(incoming.slotKinds(), (QList<S>{S::timestamp, S::copyButton}));
        QVERIFY(!incoming.passThrough());
        const auto outgoing = ChatBubbleMetaPill::build(theme, Qt::white, {}, text, true, false, tick,
                                                        QStringLiteral("09:00"), false, 400);
        // A failed comparison leaves the test at once, so the three items indexed below are known
        // to be there.
        QCOMPARE(outgoing.slotKinds(), (QList<S>{S::copyButton, S::timestamp, S::statusIcon}));
        // Items sit left to right in that order, inside the pill's padding.
        const auto &items = outgoing.items();
        // Touching edges are allowed, overlapping ones are not.
        QVERIFY(items[0].rect.right() <= items[1].rect.left());
        QVERIFY(items[1].rect.right() <= items[2].rect.left());
        QCOMPARE(items[0].rect.left(), ChatBubbleMetaPill::kHorizontalPadding);
        QVERIFY(outgoing.copyControlRect());
        // An outgoing image without caption: time and tick only, presses pass through.
        const Message photo = rowRulesMessage({.type = QStringLiteral("image")});
        // The tick from the text message is reused, as only its slot matters here. The photo has
        // no text, so there is nothing to copy and no copy button.
        const auto media = ChatBubbleMetaPill::build(theme, Qt::white, {rowRulesImage()}, photo, true, false, tick,
                                                     QStringLiteral("09:00"), false, 400);
        QCOMPARE(media.slotKinds(), (QList<S>{S::timestamp, S::statusIcon}));
        QVERIFY(media.passThrough());
        QVERIFY(!media.copyControlRect());
    }

    // Checks the pill's opacity in the light look and its colours on a surface forced to black.
    void pillBackgroundPerLook() {
        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        const QColor fill = chatBubbleMetaPillBackground(light);
        QCOMPARE(fill.alphaF(), 0.6f);
        KavelinTheme black = kavelinTheme(KavelinThemeMode::dark);
        black.scheme.surface = Qt::black;
        // rgb() drops the alpha, so this compares the hue of the background only and says nothing
        // about its opacity.
        QCOMPARE(chatBubbleMetaPillBackground(black).rgb(), QColor(Qt::black).rgb());
        QCOMPARE(chatBubbleMetaPillBorder(black, Qt::white), colors::withOpacity(Qt::white, 0.13));
    }
};

KAVELIN_TEST(BubbleRowRulesTest)
#include "bubble_row_rules_test.moc"
