/*
 * Checks where the time pill of an incoming bubble lands relative to its text. Two tests build row
 * layouts directly, which needs no widget and allows a sweep over many widths; the last one goes
 * through the scroll view and its delegate, so it checks the rows as a view lays them out and
 * saves a picture for each look. The overlap checks compare the pill with the boxes from
 * pillTextLines, in the coordinates of the row.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "bubbles/chat_bubble.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QTest>
#include <cmath>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The timestamp is fixed so that the result does not depend on when the test runs. A list of
// several messages passes its own ids to keep them distinct.
Message pillIncoming(const QString &text, const QString &id = QStringLiteral("m-pill")) {
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("c-1");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = QStringLiteral("text");
    fields.status = QStringLiteral("delivered");
    fields.sender = QStringLiteral("customer");
    fields.text = text;
    fields.timestamp = Instant::fromMicros(1'767'222'000'000'000);
    return Message(std::move(fields));
}

// Every drawn line of the bubble's text, in row coordinates.
QList<QRectF> pillTextLines(const ChatBubbleLayout &row) {
    QList<QRectF> lines;
    const BubbleTextParagraph *text = row.body().text();
    // A body without text gives an empty list, over which an overlap loop passes without checking
    // anything; a caller has to rule that out.
    if (!text) return lines;
    // The text's place is relative to the body and the body's to the row, so both offsets are
    // added. With the body at (12, 8) and the text at (0, 4), a box at the text's origin lands at
    // (12, 12).
    const QPointF origin = row.bodyRect().topLeft() + row.body().textRect().topLeft();
    for (const QRectF &box : text->boxesForRange(0, int(text->text().size()))) lines << box.translated(origin);
    return lines;
}

} // namespace

// The time pill of a bubble never covers its text: it sits after the last line when there is
// room beside it (and beside the line above, which a taller pill reaches into), else on a line
// of its own below the text.
class BubblePillGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void pillStaysOffTheText_data() {
        // The texts differ in which line is the longest and in whether lines end by a newline or
        // by wrapping, since the pill can run into the last line or the one above it.
        QTest::addColumn<QString>("text");
        QTest::newRow("long first line, short last") << QStringLiteral("Bonjour, je voudrais savoir si la formation de mars est encore ouverte.");
        QTest::newRow("two short lines") << QStringLiteral("Bonjour\nMerci");
        QTest::newRow("short first line, long last") << QStringLiteral("Bonjour,\nje voudrais savoir si la formation de mars est encore ouverte.");
        QTest::newRow("three lines, long middle") << QStringLiteral("Oui\nJe peux passer demain matin vers dix heures au magasin\nok");
        QTest::newRow("wrapped paragraph") << QStringLiteral("Pouvez-vous me confirmer l'adresse de livraison ? Je ne suis pas sûr d'avoir donné la bonne, "
                                                             "j'ai déménagé le mois dernier.");
    }
    void pillStaysOffTheText() {
        QFETCH(QString, text);
        const Message message = pillIncoming(text);
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            // A different font size moves the line breaks and changes the line height, so each
            // size is a separate sweep.
            for (const double fontSize : {15.0, 16.0}) {
                BubbleBodyContext context;
                context.theme = kavelinTheme(look);
                context.fontPixelSize = fontSize;
                // Every row width from a phone's to a wide panel's, so that each line break occurs.
                for (double width = 240; width <= 900; width += 3) {
                    // From 240 to 900 in steps of 3 makes 221 widths. With two font sizes and
                    // three looks, that is 1326 layouts for each text.
                    ChatBubbleInputs in;
                    in.message = message;
                    in.conversationKind = QStringLiteral("support");
                    const ChatBubbleLayout row = ChatBubbleLayout::build(in, context, width);
                    QVERIFY(row.kind() == ChatBubbleLayout::Kind::bubble);
                    const QRectF pill = row.pillRect();
                    // An empty rectangle intersects nothing, so without this check a missing pill
                    // would pass the overlap test.
                    QVERIFY(!pill.isEmpty());
                    QVERIFY2(row.bubbleRect().contains(pill), qPrintable(QStringLiteral("width %1").arg(width)));
                    const QList<QRectF> lines = pillTextLines(row);
                    QVERIFY(!lines.isEmpty());
                    // Each line is shrunk by half a pixel on every side, so that edges which
                    // merely touch or differ by rounding do not count. A line from x = 12 to 100
                    // is tested as 12.5 to 99.5, and a pill starting at 99.7 passes.
                    for (const QRectF &line : lines)
                        QVERIFY2(!pill.intersects(line.adjusted(0.5, 0.5, -0.5, -0.5)),
                                 qPrintable(QStringLiteral("%1 at width %2, font %3: pill (%4,%5 %6x%7) on line (%8,%9 %10x%11)")
                                                .arg(kavelinThemeModeName(look))
                                                .arg(width)
                                                .arg(fontSize)
                                                .arg(pill.x()).arg(pill.y()).arg(pill.width()).arg(pill.height())
                                                .arg(line.x()).arg(line.y()).arg(line.width()).arg(line.height())));
                }
            }
        }
    }

    // A short incoming text: the bubble is as wide as its text, the pill beside it and the
    // padding, with no empty margin on its right.
    void shortBubbleFitsItsContent() {
        for (const QString &text : {QStringLiteral("Ok"), QStringLiteral("Merci beaucoup"), QStringLiteral("Bonjour, à demain !")}) {
            BubbleBodyContext context;
            context.theme = kavelinTheme(KavelinThemeMode::light);
            context.fontPixelSize = 15;
            for (const double width : {360.0, 720.0, 1200.0}) {
                ChatBubbleInputs in;
                in.message = pillIncoming(text);
                in.conversationKind = QStringLiteral("support");
                const ChatBubbleLayout row = ChatBubbleLayout::build(in, context, width);
                QVERIFY(row.pillInline());
                // Text, pill and the gap of 8 between them. The bubble adds 24 of padding: a text
                // of 30 and a pill of 40 make 78 of content and a bubble of 102, give or take one
                // pixel.
                const double content = row.body().text()->size().width() + row.pillRect().width() + 8;
                QVERIFY2(std::abs(row.bubbleRect().width() - (content + 24)) <= 1,
                         qPrintable(QStringLiteral("%1: bubble %2 for content %3").arg(text).arg(row.bubbleRect().width()).arg(content)));
                // An incoming bubble starts at the left edge of its row at every width.
                QCOMPARE(row.bubbleRect().left(), 0.0);
            }
        }
    }

    // Incoming texts of two and three lines in a narrow timeline, where the pill's place is
    // decided line by line: drawn in every look, and checked in the view's own rows.
    void rendersTwoLineBubblesInEveryLook() {
        motion::setInstant(true);
        const QStringList texts{
            QStringLiteral("Bonjour, je voudrais savoir si la formation de mars est encore ouverte."),
            QStringLiteral("Bonjour\nMerci"),
            QStringLiteral("Bonjour,\nje voudrais savoir si la formation est ouverte."),
            QStringLiteral("Oui\nJe peux passer demain matin vers dix heures\nok"),
            QStringLiteral("Merci 🙏"),
        };
        QList<Message> messages;
        for (int i = 0; i < texts.size(); ++i) messages << pillIncoming(texts[i], QStringLiteral("m-%1").arg(i));
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            auto *view = new ChatMessageScrollView;
            // The model is a child of the view, so it lives as long as the view does.
            auto *model = new ChatMessageListModel(view);
            model->setMessages(messages);
            // An inset of 12 on each side is why the layouts below are asked for at the viewport's
            // width less 24.
            view->bubbleDelegate()->setHorizontalInset(12);
            view->setMessageModel(model);
            int checked = 0;
            // The checks run inside the render call, where the view has its final size and look. A
            // failed QVERIFY in the lambda leaves only the lambda, so the row count after it then
            // falls short too.
            const QImage shot = offscreen_render::render(view, QSize(300, 520), look, 1.0, [&](QWidget *) {
                chatbubblestest::settle();
                view->viewport()->repaint();
                for (int row = 0; row < model->rowCount(); ++row) {
                    const auto layout = view->bubbleDelegate()->layoutFor(model->index(row), view, view->viewport()->width() - 24);
                    // A row without a layout is skipped and not counted, which the comparison
                    // after the render reports.
                    if (!layout) continue;
                    for (const QRectF &line : pillTextLines(*layout))
                        QVERIFY(!layout->pillRect().intersects(line.adjusted(0.5, 0.5, -0.5, -0.5)));
                    ++checked;
                }
            });
            // All five messages must have been checked, so a render that never ran the checks
            // cannot pass.
            QCOMPARE(checked, int(messages.size()));
            // The look is part of the name, so each look keeps its own picture.
            QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("two-line-pills-") + kavelinThemeModeName(look))));
        }
    }
};

KAVELIN_TEST(BubblePillGeometryTest)
#include "bubble_pill_geometry_test.moc"
