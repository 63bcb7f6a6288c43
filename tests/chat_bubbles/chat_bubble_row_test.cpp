#include "support/test_registry.h"

#include "composition_root/module_context.h"
#include "chat_models/message.h"
#include "bubbles/bubble_actions.h"
#include "bubbles/chat_bubble.h"
#include "bubbles/chat_message_author_footer.h"
#include "plugin_api/clipboard_text.h"
#include "theme/kavelin_theme.h"
#include "theme/colour_contrast.h"
#include "theme/kavelin_theme_tokens.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

Message rowMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("m-1");
    if (fields.convId.isEmpty()) fields.convId = QStringLiteral("c-1");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("sent");
    if (fields.sender.isEmpty()) fields.sender = QStringLiteral("customer");
    return Message(std::move(fields));
}

Message ownMessage(MessageFields fields) {
    fields.sender = QStringLiteral("agent");
    fields.senderRole = QStringLiteral("assistant");
    fields.fromUser = true;
    return rowMessage(std::move(fields));
}

BubbleBodyContext rowContext() {
    BubbleBodyContext context;
    context.theme = kavelinTheme(KavelinThemeMode::dark);
    context.fontPixelSize = 15;
    return context;
}

ChatBubbleLayout rowFor(const Message &message, double width = 900, ChatBubbleInputs in = {}) {
    in.message = message;
    if (in.conversationKind.isEmpty()) in.conversationKind = QStringLiteral("support");
    return ChatBubbleLayout::build(in, rowContext(), width);
}

class RowClipboard final : public ClipboardText {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

MessageActionCallbacks allCallbacks(bool withReply) {
    MessageActionCallbacks callbacks;
    callbacks.onForward = [](const Message &) {};
    if (withReply) callbacks.onReply = [](const Message &) {};
    callbacks.onToggleStar = [](const Message &) {};
    callbacks.onTogglePin = [](const Message &) {};
    callbacks.onReact = [](const Message &, const QString &) {};
    callbacks.onDeleteForMe = [](const Message &) {};
    callbacks.onToggleSelection = []() {};
    return callbacks;
}

} // namespace

class ChatBubbleRowTest : public QObject {
    Q_OBJECT
private slots:
    void widthCap_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("cap");
        QTest::newRow("500") << 500.0 << 460.0;
        QTest::newRow("599") << 599.0 << 551.08;
        QTest::newRow("600") << 600.0 << 450.0;
        QTest::newRow("900") << 900.0 << 675.0;
        QTest::newRow("1000 capped") << 1000.0 << 720.0;
        QTest::newRow("unbounded") << double(INFINITY) << 720.0;
    }
    void widthCap() {
        QFETCH(double, width);
        QFETCH(double, cap);
        QVERIFY(qFuzzyCompare(chatBubbleWidthCap(width), cap));
    }

    void contentLayoutPlacesThePill_data() {
        QTest::addColumn<QSizeF>("body");
        QTest::addColumn<double>("edge"); // < 0: none
        QTest::addColumn<QSizeF>("footer");
        QTest::addColumn<QSizeF>("failure");
        QTest::addColumn<bool>("inlinePill");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("pill");
        const QSizeF pill(60, 20);
        Q_UNUSED(pill);
        const QSizeF none(0, 0);
        // One line that fits with the pill: the pill 8 after the text, on the same line.
        QTest::newRow("one line fits") << QSizeF(100, 20) << 100.0 << none << none << true << QSizeF(168, 20) << QPointF(108, 0);
        // One line too wide for both, its end far from the right edge: still inline.
        QTest::newRow("one line, wide body") << QSizeF(380, 20) << 200.0 << none << none << true << QSizeF(448, 20)
                                             << QPointF(388, 0);
        // Several lines whose last line leaves room: inline at the bottom right.
        QTest::newRow("multi-line room") << QSizeF(300, 60) << 150.0 << none << none << true << QSizeF(300, 60) << QPointF(240, 40);
        // Several lines whose last line ends too close to the right edge: the pill below, 3 under.
        QTest::newRow("multi-line no room") << QSizeF(300, 60) << 250.0 << none << none << false << QSizeF(300, 83)
                                            << QPointF(240, 63);
        // The pill (20 high) is taller than a line (15): the line above ends under it, so it goes below.
        QTest::newRow("multi-line, line above under the pill") << QSizeF(300, 45) << 150.0 << none << none << false
                                                              << QSizeF(300, 68) << QPointF(240, 48);
        // Media only: below the body, the bubble at least as wide as the pill.
        QTest::newRow("no text") << QSizeF(40, 40) << -1.0 << none << none << false << QSizeF(60, 63) << QPointF(0, 43);
        // A footer shares the line below when the bubble is at least pill + 40 wide.
        QTest::newRow("footer shares") << QSizeF(200, 20) << 100.0 << QSizeF(90, 14) << none << false << QSizeF(200, 43)
                                       << QPointF(140, 23);
        // A body shorter than its footer: the bubble widens so the footer sits whole beside the pill.
        QTest::newRow("short body, footer beside") << QSizeF(80, 20) << 60.0 << QSizeF(70, 14) << none << false
                                                   << QSizeF(138, 43) << QPointF(78, 23);
        // A footer too long to sit beside the pill: on its own row, whole, the pill 3 below it.
        QTest::newRow("footer stacks") << QSizeF(80, 20) << 60.0 << QSizeF(420, 14) << none << false << QSizeF(420, 60)
                                       << QPointF(360, 40);
        // A failure box: never inline, the box last, 3 under the pill; the bubble as wide as the box.
        QTest::newRow("failure box") << QSizeF(100, 20) << 100.0 << none << QSizeF(200, 28) << false << QSizeF(200, 74)
                                     << QPointF(140, 23);
    }
    void contentLayoutPlacesThePill() {
        QFETCH(QSizeF, body);
        QFETCH(double, edge);
        QFETCH(QSizeF, footer);
        QFETCH(QSizeF, failure);
        QFETCH(bool, inlinePill);
        QFETCH(QSizeF, size);
        QFETCH(QPointF, pill);
        BubbleContentSizes s;
        s.body = body;
        s.pill = QSizeF(60, 20);
        s.footer = footer;
        s.failure = failure;
        if (edge >= 0) s.captionEdge = edge;
        if (QByteArray(QTest::currentDataTag()).contains("line above")) {
            s.lineAboveEdge = 290;
            s.lineHeight = 15;
        }
        s.singleLineHeight = 15 * 1.3 + 4;
        s.maxWidth = 450;
        const auto placed = layoutBubbleContent(s);
        QCOMPARE(placed.pillInline, inlinePill);
        QCOMPARE(placed.size, size);
        QCOMPARE(placed.pill, pill);
        if (footer.height() > 0) {
            QCOMPARE(placed.footerMaxWidth, placed.footerSharesRow ? size.width() - 60 - 8 : size.width());
            // Room for the whole footer wherever it sits.
            QVERIFY(placed.footerMaxWidth >= footer.width());
        }
        QVERIFY(size.width() >= failure.width());
    }

    void rowKinds() {
        // Deleted, even a system message: an empty row of size zero.
        const auto deleted = rowFor(rowMessage({.sender = QStringLiteral("system"), .deletedAt = Instant::fromMicros(1)}));
        QCOMPARE(deleted.kind(), ChatBubbleLayout::Kind::empty);
        QCOMPARE(deleted.size(), QSizeF(0, 0));
        // A system notice: centred, no pill, ticks or checkbox.
        MessageActionCallbacks selecting = allCallbacks(true);
        selecting.selectionMode = true;
        ChatBubbleInputs in;
        in.callbacks = selecting;
        const auto system = rowFor(rowMessage({.text = QStringLiteral("Conversation attribuée"), .sender = QStringLiteral("system")}),
                                   900, in);
        QCOMPARE(system.kind(), ChatBubbleLayout::Kind::system);
        QVERIFY(std::abs(system.systemRect().center().x() - 450) < 1);
        QVERIFY(!system.status());
        QVERIFY(!system.hasCheckbox());
        QCOMPARE(system.hitTest(system.systemRect().center()).kind, ChatBubbleHit::Kind::none);
    }

    void sidesTicksAndCheckbox() {
        const auto incoming = rowFor(rowMessage({.text = QStringLiteral("Bonjour")}));
        QCOMPARE(incoming.kind(), ChatBubbleLayout::Kind::bubble);
        QVERIFY(!incoming.outgoing());
        QCOMPARE(incoming.bubbleRect().left(), 0.0);
        QVERIFY(!incoming.status());
        QCOMPARE(incoming.bubbleRect().top(), 4.0);

        MessageActionCallbacks selecting = allCallbacks(true);
        selecting.selectionMode = true;
        selecting.isSelected = true;
        ChatBubbleInputs in;
        in.callbacks = selecting;
        const auto mine = rowFor(ownMessage({.text = QStringLiteral("Merci"), .status = QStringLiteral("delivered")}), 900, in);
        QVERIFY(mine.outgoing());
        QVERIFY(mine.authoredByMe());
        QCOMPARE(mine.status()->effectiveStatus, QStringLiteral("delivered"));
        // Outgoing rows start at the right: the checkbox at the edge, the bubble against it.
        QVERIFY(mine.hasCheckbox() && mine.checkboxChecked());
        QCOMPARE(mine.checkboxRect().right(), 900.0);
        QVERIFY(mine.bubbleRect().right() <= mine.checkboxRect().left());
        QCOMPARE(mine.hitTest(mine.checkboxRect().center()).kind, ChatBubbleHit::Kind::checkbox);
    }

    // The agent's marks show in the pill before the time, pin then star, and only as marked; the
    // slots themselves do not change.
    void marksShowInThePill() {
        using Mark = ChatBubbleMetaPill::Mark;
        const struct {
            bool starred, pinned;
            QList<Mark> marks;
        } cases[] = {{false, false, {}}, {true, false, {Mark::star}}, {false, true, {Mark::pin}},
                     {true, true, {Mark::pin, Mark::star}}};
        const Message message = rowMessage({.text = QStringLiteral("Bonjour")});
        const auto plain = rowFor(message);
        for (const auto &one : cases) {
            MessageActionCallbacks callbacks = allCallbacks(false);
            callbacks.isStarred = one.starred;
            callbacks.isPinned = one.pinned;
            ChatBubbleInputs in;
            in.callbacks = callbacks;
            const auto row = rowFor(message, 900, in);
            QCOMPARE(row.pill().marks(), one.marks);
            QCOMPARE(row.pill().slotKinds(), plain.pill().slotKinds());
            QCOMPARE(row.pill().size().width() > plain.pill().size().width(), !one.marks.isEmpty());
            if (one.marks.isEmpty()) continue;
            const auto &items = row.pill().items();
            const auto time = std::find_if(items.begin(), items.end(), [](const auto &item) {
                return item.mark == Mark::none && item.slot == BubbleMetaSlot::timestamp;
            });
            QVERIFY(time != items.end());
            QVERIFY(items.first().mark != Mark::none && items.first().rect.right() <= time->rect.left());
        }
        // Without callbacks (the standalone chat page) nothing is marked.
        QVERIFY(plain.pill().marks().isEmpty());
    }

    void oneLineTextCarriesItsPillInline() {
        const auto row = rowFor(rowMessage({.text = QStringLiteral("Bonjour")}));
        QVERIFY(row.pillInline());
        const double textEnd = row.bodyRect().left() + *row.body().lastCaptionEdge();
        QVERIFY(std::abs(row.pillRect().left() - (row.bodyRect().left() + row.body().size().width() + 8)) < 1.01);
        QVERIFY(row.pillRect().left() >= textEnd + 8 - 0.01);
        // The bubble is text + 8 + pill wide, plus its 12 px sides.
        QVERIFY(std::abs(row.bubbleRect().width() - (row.body().size().width() + 8 + row.pill().size().width() + 24)) < 1.01);
        // The copy control of the pill is hit-tested as such.
        const QRectF copy = row.pill().copyControlRect()->translated(row.pillRect().topLeft());
        QCOMPARE(row.hitTest(copy.center()).kind, ChatBubbleHit::Kind::copyControl);
    }

    void longTextWrapsWithinTheCap() {
        const QString words = QStringLiteral("Nous avons bien reçu votre demande et revenons vers vous très vite. ").repeated(6);
        const auto row = rowFor(rowMessage({.text = words}), 600);
        QVERIFY(row.bubbleRect().width() <= chatBubbleWidthCap(600) + 0.01);
        QVERIFY(row.body().text()->lineCount() > 2);
        // The text is shrink-wrapped to its widest line, never squeezed below it.
        QVERIFY(row.body().size().width() > chatBubbleWidthCap(600) - 24 - 80);
    }

    void footerAndFailureBox() {
        ChatBubbleInputs in;
        in.openConversation = [](const QString &) {};
        // A colleague's outgoing message in a support conversation names its author.
        const Message colleague = rowMessage({.text = QStringLiteral("Je m'en occupe"), .senderName = QStringLiteral("Awa Diallo"),
                                              .sender = QStringLiteral("agent"), .senderRole = QStringLiteral("assistant")});
        const auto withFooter = rowFor(colleague, 900, in);
        QCOMPARE(withFooter.footerText(), QStringLiteral("Envoyé par : Awa Diallo"));
        QVERIFY(!withFooter.pillInline());
        // The agent's own failed outbox message: the failure box with "Ouvrir" for a blocking conversation.
        const Message failed = ownMessage({.text = QStringLiteral("Votre commande"), .status = QStringLiteral("failed"),
                                           .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b"),
                                           .isOutbox = true});
        const auto box = rowFor(failed, 900, in);
        QVERIFY(box.failure());
        QVERIFY(box.failureRect().top() >= box.pillRect().bottom() + 3 - 0.01);
        QCOMPARE(box.hitTest(box.openBlockerRect().center()).kind, ChatBubbleHit::Kind::openBlocker);
        // Without an opener there is nothing to press.
        const auto closed = rowFor(failed);
        QVERIFY(closed.openBlockerRect().isNull());
    }

    // A reply of two letters still names its author whole and holds its failure box: the bubble
    // widens for them, at the page's widths.
    void aShortReplyKeepsItsAuthorAndFailureBoxWhole() {
        const Message colleague = rowMessage({.text = QStringLiteral("OK"), .senderName = QStringLiteral("Agent Local Ndjock Mbarga"),
                                              .sender = QStringLiteral("agent"), .senderRole = QStringLiteral("assistant")});
        const Message failed = ownMessage({.text = QStringLiteral("Ok"), .status = QStringLiteral("failed"),
                                           .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b"),
                                           .isOutbox = true});
        ChatBubbleInputs in;
        in.openConversation = [](const QString &) {};
        for (const double width : {900.0, 700.0, 420.0}) {
            const auto authored = rowFor(colleague, width, in);
            QCOMPARE(authored.footerText(), QStringLiteral("Envoyé par : Agent Local Ndjock Mbarga"));
            const QFontMetricsF metrics(authorFooterFontFrom(rowContext().theme.font(KavelinTextRole::bodySmall)));
            QVERIFY(authored.footerRect().width() >= metrics.horizontalAdvance(authored.footerText()));
            QVERIFY(authored.bubbleRect().contains(authored.footerRect()));
            QVERIFY(!authored.footerRect().intersects(authored.pillRect()));
            const auto box = rowFor(failed, width, in);
            QVERIFY(box.failure());
            QVERIFY2(box.bubbleRect().contains(box.failureRect()), qPrintable(QStringLiteral("%1: %2 outside %3")
                                                                                  .arg(width)
                                                                                  .arg(box.failureRect().right())
                                                                                  .arg(box.bubbleRect().right())));
            QVERIFY(box.bubbleRect().contains(box.openBlockerRect()));
            // "Échec", "Lecture seule" and "Ouvrir" on one line while the row has room for them.
            if (width >= 700) QCOMPARE(box.failureRect().height(), 28.0);
        }
    }

    // The failure box's disabled "Lecture seule" reads on the agent's own bubble in every look:
    // its letters stand out from the bubble by 3:1 at least (the primary teal at 60 % all but
    // vanished on the dark look's blue bubble).
    void theReadOnlyPillReadsOnItsBubble_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void theReadOnlyPillReadsOnItsBubble() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const Message failed = ownMessage({.text = QStringLiteral("Bonjour Ulrich"), .status = QStringLiteral("failed"),
                                           .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b"),
                                           .isOutbox = true});
        BubbleBodyContext context = rowContext();
        context.theme = kavelinTheme(mode);
        ChatBubbleInputs in;
        in.message = failed;
        in.conversationKind = QStringLiteral("support");
        const ChatBubbleLayout row = ChatBubbleLayout::build(in, context, 700);
        QVERIFY(row.failure());
        QImage shot(row.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(context.theme.scaffold);
        {
            QPainter p(&shot);
            row.paint(p, QPointF(0, 0), context.theme, {});
        }
        QVERIFY(shot.save(QDir::temp().filePath(QStringLiteral("kavelin-renders-read-only-%1.png").arg(kavelinThemeModeName(mode)))));
        const QRect pill = row.readOnlyRect().toAlignedRect().intersected(shot.rect());
        QVERIFY(!pill.isEmpty());
        // The bubble just left of the failure box, then the strongest letter of the pill.
        const QColor bubble = shot.pixelColor(int(row.failureRect().left()) - 2, pill.center().y());
        double strongest = 0;
        for (int y = pill.top(); y <= pill.bottom(); ++y)
            for (int x = pill.left() + pill.width() / 3; x <= pill.right() - 12; ++x)
                strongest = std::max(strongest, colors::contrastRatio(shot.pixelColor(x, y), bubble));
        QVERIFY2(strongest >= 3.0, qPrintable(QString::number(strongest, 'f', 2)));
    }

    void linksAreHitTested() {
        const auto row = rowFor(rowMessage({.text = QStringLiteral("Voir https://exemple.fr/a maintenant")}));
        const auto *text = row.body().text();
        QVERIFY(text);
        const QRectF link = text->linkRect(0).translated(row.bodyRect().topLeft() + row.body().textRect().topLeft());
        const auto hit = row.hitTest(link.center());
        QCOMPARE(hit.kind, ChatBubbleHit::Kind::link);
        QCOMPARE(hit.link, QStringLiteral("https://exemple.fr/a"));
        QCOMPARE(row.hitTest(row.bodyRect().topLeft() + QPointF(2, 2)).kind, ChatBubbleHit::Kind::surface);
    }

    void maskedRowsShowOnlyTheirFirstLine() {
        BubbleBodyContext masked = rowContext();
        masked.masked = true;
        ChatBubbleInputs in;
        in.message = rowMessage({.text = QStringLiteral("Ligne une\nLigne deux\nLigne trois https://exemple.fr")});
        in.conversationKind = QStringLiteral("support");
        const auto clear = ChatBubbleLayout::build(in, rowContext(), 900);
        const auto hidden = ChatBubbleLayout::build(in, masked, 900);
        QCOMPARE(clear.body().text()->lineCount(), 3);
        QVERIFY(hidden.body().size().height() < clear.body().size().height() / 2);
        QVERIFY(hidden.body().text()->maskedText().contains(QLatin1Char('*')));
        QVERIFY(!hidden.body().linkAt(QPointF(1, 1)));
        // The copy control stays offered while masking.
        QVERIFY(hidden.pill().copyControlRect());
    }

    void menuEntriesPerCapability_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("expected");
        // 0: no callbacks (chat page); 1: callbacks without reply; 2: selected, pinned, starred;
        // 3: the agent's own text on Messenger; 4: on WhatsApp; 5: a blockable member's message.
        QTest::newRow("no callbacks") << 0 << QStringLiteral("copyText deleteForMe");
        QTest::newRow("no reply callback") << 1 << QStringLiteral("react select forward pin star copyText deleteForMe");
        QTest::newRow("selected pinned starred") << 2 << QStringLiteral("reply react unselect forward unpin unstar copyText deleteForMe");
        QTest::newRow("own text on messenger") << 3 << QStringLiteral("copyText edit deleteForMe");
        QTest::newRow("own text on whatsapp") << 4 << QStringLiteral("copyText deleteForMe");
        QTest::newRow("member of a group") << 5 << QStringLiteral("copyText deleteForMe blockMember");
        QTest::newRow("blocked member") << 6 << QStringLiteral("copyText deleteForMe unblockMember");
        QTest::newRow("outbox not sent yet") << 7 << QStringLiteral("copyText");
        QTest::newRow("only a reply action") << 8 << QStringLiteral("reply copyText deleteForMe");
    }
    void menuEntriesPerCapability() {
        QFETCH(int, setup);
        QFETCH(QString, expected);
        static const QStringList names{QStringLiteral("reply"), QStringLiteral("react"), QStringLiteral("forward"),
                                       QStringLiteral("star"), QStringLiteral("unstar"), QStringLiteral("pin"),
                                       QStringLiteral("unpin"), QStringLiteral("select"), QStringLiteral("unselect"),
                                       QStringLiteral("copyText"), QStringLiteral("copyImage"), QStringLiteral("downloadFile"),
                                       QStringLiteral("edit"), QStringLiteral("deleteForMe"), QStringLiteral("deleteForEveryone"),
                                       QStringLiteral("blockMember"), QStringLiteral("unblockMember")};
        Message message = rowMessage({.text = QStringLiteral("Bonjour")});
        bool mine = false;
        std::optional<MessageActionCallbacks> callbacks;
        std::optional<BlockMenuConfig> block;
        if (setup == 1) callbacks = allCallbacks(false);
        if (setup == 2) {
            callbacks = allCallbacks(true);
            callbacks->isSelected = callbacks->isPinned = callbacks->isStarred = true;
        }
        if (setup == 3 || setup == 4) {
            message = ownMessage({.channel = setup == 3 ? QStringLiteral("messenger") : QStringLiteral("WhatsApp"),
                                  .text = QStringLiteral("Bonjour")});
            mine = true;
        }
        if (setup == 5 || setup == 6) {
            message = rowMessage({.text = QStringLiteral("Bonjour"), .memberId = QStringLiteral(" mem-7 ")});
            QString blocked;
            block = buildBlockConfig(message, false, true, [setup](const QString &) { return setup == 6; },
                                     [&blocked](const QString &id) { blocked = id; }, [](const QString &) {});
            QVERIFY(block);
            if (setup == 5) {
                block->onBlock();
                QCOMPARE(blocked, QStringLiteral("mem-7"));
            }
        }
        if (setup == 7) message = ownMessage({.text = QStringLiteral("Bonjour"), .status = QStringLiteral("queued"), .isOutbox = true});
        if (setup == 8) {
            callbacks = MessageActionCallbacks{};
            callbacks->onReply = [](const Message &) {};
        }
        QStringList got;
        for (BubbleAction action : actionsFor(message, mine, block, callbacks)) got.append(names[int(action)]);
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
    }

    // No entry that does nothing: each callback-backed entry is offered exactly when its
    // callback is given, whatever the others.
    void everyEntryHasItsAction_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("entry");
        QTest::newRow("reply") << 0 << int(BubbleAction::reply);
        QTest::newRow("react") << 1 << int(BubbleAction::react);
        QTest::newRow("select") << 2 << int(BubbleAction::select);
        QTest::newRow("forward") << 3 << int(BubbleAction::forward);
        QTest::newRow("pin") << 4 << int(BubbleAction::pin);
        QTest::newRow("star") << 5 << int(BubbleAction::star);
    }
    void everyEntryHasItsAction() {
        QFETCH(int, given);
        QFETCH(int, entry);
        MessageActionCallbacks only;
        switch (given) {
        case 0: only.onReply = [](const Message &) {}; break;
        case 1: only.onReact = [](const Message &, const QString &) {}; break;
        case 2: only.onToggleSelection = []() {}; break;
        case 3: only.onForward = [](const Message &) {}; break;
        case 4: only.onTogglePin = [](const Message &) {}; break;
        case 5: only.onToggleStar = [](const Message &) {}; break;
        }
        const QList<BubbleAction> backed{BubbleAction::reply, BubbleAction::react, BubbleAction::select,
                                         BubbleAction::forward, BubbleAction::pin, BubbleAction::star};
        const QList<BubbleAction> offered = actionsFor(rowMessage({.text = QStringLiteral("Bonjour")}), false, std::nullopt, only);
        for (BubbleAction action : backed) QCOMPARE(offered.contains(action), int(action) == entry);
    }

    void blockConfigNeedsItsCallback() {
        const Message member = rowMessage({.memberId = QStringLiteral("mem-7")});
        const auto blocked = [](const QString &) { return true; };
        // Blocked, but no unblock callback: no entry.
        QVERIFY(!buildBlockConfig(member, false, true, blocked, [](const QString &) {}, {}));
        QVERIFY(!buildBlockConfig(member, false, false, blocked, {}, [](const QString &) {}));
        QVERIFY(!buildBlockConfig(member, true, true, blocked, {}, [](const QString &) {}));
        QVERIFY(!buildBlockConfig(rowMessage({.memberId = QStringLiteral("  ")}), false, true, {}, [](const QString &) {}, {}));
    }

    void downloadNotices() {
        QCOMPARE(bubbleDownloadNotice(0, {}, {}), QStringLiteral("Aucun fichier disponible au téléchargement."));
        QCOMPARE(bubbleDownloadNotice(1, {QStringLiteral("a.pdf")}, {}), QStringLiteral("Fichier téléchargé : a.pdf"));
        QCOMPARE(bubbleDownloadNotice(2, {QStringLiteral("a"), QStringLiteral("b")}, {}), QStringLiteral("2 fichiers téléchargés."));
        QCOMPARE(bubbleDownloadNotice(3, {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("x")}),
                 QStringLiteral("2/3 fichiers téléchargés."));
        QCOMPARE(bubbleDownloadNotice(1, {}, {QStringLiteral("délai dépassé")}),
                 QStringLiteral("Téléchargement impossible : délai dépassé"));
        // A failure text from below never shows its address or token.
        const QString raw = QStringLiteral("GET https://abcdefghijklmnop.supabase.co/storage/v1/object/sign/chat_media/a.pdf"
                                           "?token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl failed");
        const QString shown = bubbleDownloadNotice(1, {}, {raw});
        QVERIFY(shown.startsWith(QStringLiteral("Téléchargement impossible : ")));
        QVERIFY2(!shown.contains(QLatin1String("supabase.co")) && !shown.contains(QLatin1String("eyJ")), qPrintable(shown));
    }

    void paintedPartsCarryTheirIdentifiers() {
        using Role = ChatBubbleAccessibleNode::Role;
        const auto nodesOf = [](const ChatBubbleLayout &row) {
            QStringList out;
            for (const auto &node : row.accessibleNodes()) {
                out << node.identifier + QLatin1Char('=') + node.label;
                if (!row.bubbleRect().contains(node.rect.center())) out << QStringLiteral("outside");
            }
            return out;
        };
        // Incoming text: its text, then the copy control.
        const auto incoming = rowFor(rowMessage({.text = QStringLiteral("  Commande 4521  ")}));
        QCOMPARE(nodesOf(incoming), QStringList({QStringLiteral("kavelin.message.copy_source=Commande 4521"),
                                                 QStringLiteral("kavelin.message.copy_control=Copier le texte du message")}));
        QCOMPARE(incoming.accessibleNodes().at(1).role, Role::button);
        // Outgoing: the tick too, keyed by its effective status and read as its tooltip.
        const auto read = rowFor(ownMessage({.text = QStringLiteral("Merci"), .status = QStringLiteral("read")}));
        QCOMPARE(nodesOf(read).last(), QStringLiteral("message-status-read=Message lu"));
        QCOMPARE(read.accessibleNodes().last().role, Role::image);
        // Media without caption: no text and no copy control, the tick only.
        const auto image = rowFor(ownMessage({.text = QStringLiteral("Image"), .type = QStringLiteral("image"),
                                              .fileUrl = QStringLiteral("chat_media/a.jpg"),
                                              .status = QStringLiteral("sent")}));
        QCOMPARE(nodesOf(image), QStringList({QStringLiteral("message-status-sent=Message envoyé")}));
        // Masked: the text is not read out; the copy control stays.
        BubbleBodyContext masked = rowContext();
        masked.masked = true;
        ChatBubbleInputs in;
        in.message = rowMessage({.text = QStringLiteral("Commande 4521")});
        in.conversationKind = QStringLiteral("support");
        QCOMPARE(nodesOf(ChatBubbleLayout::build(in, masked, 900)),
                 QStringList({QStringLiteral("kavelin.message.copy_control=Copier le texte du message")}));
        // Masked media are read as protected, the caption not at all.
        in.message = rowMessage({.text = QStringLiteral("Facture de mars"), .type = QStringLiteral("image"),
                                 .fileUrl = QStringLiteral("chat_media/a.jpg")});
        const QStringList shielded = nodesOf(ChatBubbleLayout::build(in, masked, 900));
        QCOMPARE(shielded.first(), QStringLiteral("=Pièce jointe protégée"));
        QVERIFY2(!shielded.join(QLatin1Char(' ')).contains(QLatin1String("Facture")), qPrintable(shielded.join(' ')));
        QVERIFY(!nodesOf(ChatBubbleLayout::build(in, rowContext(), 900)).join(QLatin1Char(' ')).contains(QStringLiteral("protégée")));
        // A colleague's message: the author line is read as drawn, its name masked with the mode.
        in.message = rowMessage({.text = QStringLiteral("Je m'en occupe"), .senderName = QStringLiteral("Awa Diallo"),
                                 .sender = QStringLiteral("agent"), .senderRole = QStringLiteral("assistant")});
        QVERIFY(nodesOf(ChatBubbleLayout::build(in, rowContext(), 900))
                    .contains(QStringLiteral("kavelin.message.author=Envoyé par : Awa Diallo")));
        const QStringList maskedAuthor = nodesOf(ChatBubbleLayout::build(in, masked, 900));
        const auto author = std::find_if(maskedAuthor.begin(), maskedAuthor.end(), [](const QString &node) {
            return node.startsWith(QLatin1String("kavelin.message.author="));
        });
        QVERIFY2(author != maskedAuthor.end(), qPrintable(maskedAuthor.join(' ')));
        QVERIFY2(author->startsWith(QStringLiteral("kavelin.message.author=Envoyé par : ")) && !author->contains(QLatin1String("Diallo")),
                 qPrintable(*author));
        // The painted cards are read as one part each, with their keys; masked, only the shield reads.
        const struct {
            MessageFields fields;
            QStringList nodes;
        } cards[] = {
            {{.type = QStringLiteral("contacts"),
              .metadata = Json{{"contacts", Json::array({Json{{"name", Json{{"formatted_name", "Aïcha Bello"}}},
                                                              {"phones", Json::array({Json{{"phone", "+237677123456"}}})}}})}}},
             {QStringLiteral("bubble-contact-card=Contact partagé : Aïcha Bello")}},
            {{.type = QStringLiteral("location"),
              .metadata = Json{{"location", Json{{"latitude", 4.0511}, {"longitude", 9.7679}, {"name", "Marché Central"},
                                                 {"address", "Boulevard de la Liberté, Douala"}}}}},
             {QStringLiteral("bubble-location-card=Localisation partagée, Marché Central, Boulevard de la Liberté, Douala. "
                             "Ouvrir le lecteur de carte."),
              QStringLiteral("bubble-location-open-viewer=Ouvrir le lecteur de carte"),
              QStringLiteral("bubble-location-map-image=Marché Central")}},
            {{.text = QStringLiteral("Bonjour"),
              .metadata = Json{{"ctwa_referral", Json{{"source_url", "https://fb.com/ad"}, {"headline", "Titre"}}}}},
             {QStringLiteral("=Publicité Facebook / Instagram. Contexte du message WhatsApp.")}},
        };
        for (const auto &card : cards) {
            in.message = rowMessage(card.fields);
            QStringList read = nodesOf(ChatBubbleLayout::build(in, rowContext(), 900));
            read.removeIf([](const QString &node) { return !node.startsWith(QLatin1String("bubble-")) && !node.startsWith('='); });
            QCOMPARE(read, card.nodes);
            const QString shielded = nodesOf(ChatBubbleLayout::build(in, masked, 900)).join(QLatin1Char(' '));
            QVERIFY2(!shielded.contains(QLatin1String("bubble-")) && !shielded.contains(QLatin1String("Contexte")), qPrintable(shielded));
        }
    }

    void copyControlCopiesTheText() {
        auto clipboard = std::make_shared<RowClipboard>();
        ModuleContext::plugins().add<ClipboardText>(clipboard);
        QVERIFY(copyMessageText(nullptr, rowMessage({.text = QStringLiteral("  Commande 4521 ")})));
        QCOMPARE(clipboard->value, QStringLiteral("Commande 4521"));
        clipboard->value.clear();
        QVERIFY(!copyMessageText(nullptr, rowMessage({.text = QStringLiteral("Image"), .type = QStringLiteral("image"),
                                                      .fileUrl = QStringLiteral("chat_media/a.jpg")})));
        QVERIFY(clipboard->value.isEmpty());
    }
};

KAVELIN_TEST(ChatBubbleRowTest)
#include "chat_bubble_row_test.moc"
