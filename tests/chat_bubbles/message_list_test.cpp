/*
 * Exercises the chat message list from its data up to its pixels: row order and keys, change
 * signals, accessibility nodes, kept layouts and pictures, scroll anchoring and requests to show
 * the latest message. Small builders make customer messages with predictable ids, and the tests
 * hand them to a model or to a whole MessageList. The view then does its work in queued settles,
 * so a test shows the widget, sets messages, calls runSettles and only then reads positions or
 * paints. Whether a message is the same object, an equal new one or an edited one matters
 * throughout, since rows are kept, redrawn or measured again accordingly.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "composition_root/module_context.h"
#include "chat_models/message.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/accessible_row_list.h"
#include "conversation_list/conversation_latest_requests.h"
#include "conversation_list/message_list.h"
#include "plugin_api/clipboard_text.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_scope.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

// Builds an incoming text from a customer. No clientMessageId is set, so the row key is the id
// itself, which lets tests look rows up by the id they passed in.
Message listMessage(const QString &id, const QString &text = QStringLiteral("Bonjour, une ligne de texte."),
                    int minute = 0) {
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("c-1");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = QStringLiteral("text");
    fields.status = QStringLiteral("sent");
    fields.sender = QStringLiteral("customer");
    fields.text = text;
    // The cast comes before the multiplication because minute 36 already gives 2,160,000,000
    // microseconds, more than a 32-bit int holds, and some tests pass minutes around 1000.
    fields.timestamp = Instant::fromMicros(qint64(minute) * 60'000'000);
    return Message(fields);
}

// The id becomes part of the medium's path, so that voiceChain can tell from a track's url which
// message it came from.
Message voiceMessage(const QString &id, bool audio = true) {
    // Not audio: a document whose file is an archive.
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("c-1");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = audio ? QStringLiteral("audio") : QStringLiteral("document");
    fields.status = QStringLiteral("sent");
    fields.sender = QStringLiteral("customer");
    MessageMedia medium;
    medium.path = QStringLiteral("chat_media/") + id + (audio ? QStringLiteral(".ogg") : QStringLiteral(".bin"));
    medium.mime = audio ? QStringLiteral("audio/ogg") : QStringLiteral("application/zip");
    fields.media = {medium};
    return Message(fields);
}

// Half open: listRange(0, 12) gives m-0000 to m-0011. Id, text and minute depend on i alone, so
// overlapping ranges agree on the messages they share, yet each call builds new Message objects.
// Each row whose number divides by three gets the long text, so row heights differ and a scroll
// error cannot hide behind equal rows.
QList<Message> listRange(int from, int to) {
    QList<Message> list;
    for (int i = from; i < to; ++i)
        list.append(listMessage(QStringLiteral("m-%1").arg(i, 4, 10, QLatin1Char('0')),
                                i % 3 ? QStringLiteral("Bonjour, une ligne de texte.")
                                      : QStringLiteral("Un message plus long qui prend plusieurs lignes dans la bulle "
                                                       "quand la liste est étroite, pour varier les hauteurs."),
                                i));
    return list;
}

// The time text of a row's pill.
QString pillTimeOf(ChatMessageScrollView &view, int row) {
    // Uses the layout the delegate gives for the full viewport width. A row without a layout or
    // without a timestamp item yields an empty string, so the caller's comparison fails with a
    // readable message instead of crashing.
    const auto layout = view.bubbleDelegate()->layoutFor(view.model()->index(row, 0), &view, view.viewport()->width());
    if (!layout) return {};
    for (const auto &item : layout->pill().items())
        if (item.slot == BubbleMetaSlot::timestamp) return item.text;
    return {};
}

// Holds the copied text in a plain member, so a test can read what the copy control wrote without
// touching the desktop's clipboard.
class ListClipboard final : public ClipboardText {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

// A composition root of one test's own, on a fake clock.
struct SharedFakeClock {
    // Must stay declared before root: members are built in declaration order, and root's
    // initialiser uses the clock. Destruction runs the other way, so the clock also outlives root.
    FakeClock clock;
    TestServices root{clock, TestServices::Plugins::none};
    explicit SharedFakeClock(Instant start) : clock(start) {}
};

// Lets queued settles run; each settle may ask for one more (no time passes).
void runSettles() {
    // A fixed number of passes, not a loop until idle: a settle that kept asking for another would
    // otherwise hang the test instead of failing it.
    for (int i = 0; i < 12; ++i) QCoreApplication::processEvents();
}

// The top is in viewport coordinates, so an equal value before and after a change means the row
// did not move on screen, even if the scroll bar's value did.
int rowTop(ChatMessageScrollView &view, const QString &key) {
    return view.visualRect(view.messageModel()->index(view.messageModel()->rowForKey(key))).top();
}

} // namespace

// Qt Test runs each private slot as a test of its own, apart from the one ending in _data, which
// supplies rows to the slot it is named after. Views and models are local to a test, but the
// plugins of ModuleContext and the ConversationLatestRequests instance are not.
class MessageListTest : public QObject {
    Q_OBJECT
private slots:
    // The function under test works out a row from the message list alone. The two leading flags
    // tell whether there is a spacer and a header, the last one whether the list is reversed.
    void childIndexForKey() {
        const QList<Message> messages{listMessage(QStringLiteral("a")), listMessage(QStringLiteral("b")),
                                      listMessage(QStringLiteral("c"))};
        const QString spacer = QString::fromLatin1(ChatMessageListModel::spacerKey);
        const QString header = QString::fromLatin1(ChatMessageListModel::headerKey);
        // Reversed with a header: newest at 0, header last, never a spacer.
        QCOMPARE(messageListChildIndexForKey(true, true, QStringLiteral("c"), messages, true), std::optional(0));
        // Message 0 of 3 lands at 3 - 1 - 0 = 2 when reversed, and the header follows the messages
        // at 3.
        QCOMPARE(messageListChildIndexForKey(true, true, QStringLiteral("a"), messages, true), std::optional(2));
        QCOMPARE(messageListChildIndexForKey(true, true, header, messages, true), std::optional(3));
        QCOMPARE(messageListChildIndexForKey(true, true, spacer, messages, true), std::nullopt);
        // Not reversed with both: spacer 0, header 1, oldest message 2.
        QCOMPARE(messageListChildIndexForKey(true, true, spacer, messages, false), std::optional(0));
        QCOMPARE(messageListChildIndexForKey(true, true, header, messages, false), std::optional(1));
        QCOMPARE(messageListChildIndexForKey(true, true, QStringLiteral("a"), messages, false), std::optional(2));
        // With neither spacer nor header a row number is simply the message's index. An unknown
        // key gives no value rather than a row that could be mistaken for a real one.
        QCOMPARE(messageListChildIndexForKey(false, false, QStringLiteral("b"), messages, false), std::optional(1));
        QCOMPARE(messageListChildIndexForKey(false, false, QStringLiteral("zz"), messages, false), std::nullopt);
        // The model answers the same rows.
        ChatMessageListModel model;
        // A spacer height above zero adds a row of its own, and so does a header text. The model
        // then holds spacer 0, header 1, and a, b, c at 2 to 4, matching the order that is not
        // reversed.
        model.setTopSpacerHeight(120);
        model.setHistoryHeader(QStringLiteral("Début de la conversation"));
        model.setMessages(messages);
        QCOMPARE(model.rowForKey(spacer), 0);
        QCOMPARE(model.rowForKey(header), 1);
        QCOMPARE(model.rowForKey(QStringLiteral("a")), 2);
        QCOMPARE(model.keyAt(4), QStringLiteral("c"));
    }

    void rowsNameTheirKindForAssistiveTechnology() {
        ChatMessageListModel model;
        model.setHistoryHeader(QStringLiteral("Début de la conversation"));
        // Tests vary a message by copying its fields, changing the copy and building a new Message
        // from it. Here the sender alone turns a standard row into a system row.
        MessageFields system = listMessage(QStringLiteral("s")).fields();
        system.sender = QStringLiteral("system");
        model.setMessages({listMessage(QStringLiteral("a")), Message(system)});
        const auto at = [&](int row, int role) { return model.data(model.index(row), role); };
        QVERIFY(!at(0, Qt::AccessibleDescriptionRole).isValid()); // the header is no message
        QCOMPARE(at(1, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("kavelin.message.item.standard"));
        QCOMPARE(at(1, Qt::AccessibleTextRole).toString(), QStringLiteral("Message Kavelin"));
        QCOMPARE(at(2, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("kavelin.message.item.system"));
        QCOMPARE(at(2, Qt::AccessibleTextRole).toString(), QStringLiteral("Message système Kavelin"));
        // The header holds row 0, so the second message sits at row 2.
        QCOMPARE(at(2, ChatMessageListModel::StableKeyRole).toString(), QStringLiteral("s"));
    }

    // Assistive technology reads each row by its kind, with the bubble's painted parts as its
    // children: the copy source, the copy control (which copies when activated) and the tick.
    void timelineRowsExposeTheirParts() {
        // The test keeps its own pointer next to the one it registers, so that it can read the
        // value after the copy control has been pressed.
        auto clipboard = std::make_shared<ListClipboard>();
        kavelin::app::ModuleContext::plugins().add<ClipboardText>(clipboard);
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 360);
        view.setMessageModel(&model);
        view.show();
        // A message from the user's own side with a read status. Its row therefore has a third
        // part, the tick, after the copy source and the copy control.
        MessageFields own = listMessage(QStringLiteral("b"), QStringLiteral("Merci beaucoup")).fields();
        own.sender = QStringLiteral("agent");
        own.senderRole = QStringLiteral("assistant");
        own.fromUser = true;
        own.status = QStringLiteral("read");
        // The blanks around the first text are deliberate: both the exposed name and the copied
        // text are expected to come back trimmed.
        model.setMessages({listMessage(QStringLiteral("a"), QStringLiteral("  Commande 4521 ")), Message(own)});
        runSettles();

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 2);
        // Joins each part as description=name. The description carries a fixed identifier and the
        // name the words a reader hears, so one comparison checks both, and the order of the parts
        // as well.
        const auto partsOf = [](QAccessibleInterface *row) {
            QStringList out;
            for (int i = 0; i < row->childCount(); ++i)
                out << row->child(i)->text(QAccessible::Description) + QLatin1Char('=') + row->child(i)->text(QAccessible::Name);
            return out;
        };
        QAccessibleInterface *incoming = list->child(0);
        QCOMPARE(incoming->text(QAccessible::Name), QStringLiteral("Message Kavelin"));
        QCOMPARE(incoming->text(QAccessible::Description), QStringLiteral("kavelin.message.item.standard"));
        QCOMPARE(partsOf(incoming), QStringList({QStringLiteral("kavelin.message.copy_source=Commande 4521"),
                                                 QStringLiteral("kavelin.message.copy_control=Copier le texte du message")}));
        // Walking down to a child and back up must agree, as assistive technology moves through
        // the tree in both directions.
        QCOMPARE(list->indexOfChild(incoming), 0);
        QCOMPARE(incoming->parent(), list);
        // Each part lies inside its row, where it is painted.
        for (int i = 0; i < incoming->childCount(); ++i)
            QVERIFY(incoming->rect().contains(incoming->child(i)->rect().center()));
        QCOMPARE(partsOf(list->child(1)).last(), QStringLiteral("message-status-read=Message lu"));
        QCOMPARE(list->child(1)->child(2)->role(), QAccessible::Graphic);
        QCOMPARE(list->child(1)->child(2)->text(kavelin::message::kAccessibleKeyText), QStringLiteral("message-status-read"));

        QAccessibleInterface *copy = incoming->child(1);
        QCOMPARE(copy->role(), QAccessible::Button);
        QVERIFY(copy->actionInterface());
        // The clipboard is compared straight afterwards without running events, so the press has
        // to copy before doAction returns.
        copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clipboard->value, QStringLiteral("Commande 4521"));
        // The copy source is text, not a button.
        QVERIFY(!incoming->child(0)->actionInterface());

        // New rows: the nodes follow the list as it is now.
        model.setMessages({listMessage(QStringLiteral("c"), QStringLiteral("Autre"))});
        runSettles();
        // The list node is the one queried at the start, but its row is asked for again: incoming
        // belonged to message a, which the new list no longer holds.
        QCOMPARE(list->childCount(), 1);
        QCOMPARE(partsOf(list->child(0)).first(), QStringLiteral("kavelin.message.copy_source=Autre"));
    }

    // The client id wins over the server id, so a row can keep its key when the server's id
    // arrives. It is trimmed first, and one made of blanks counts as missing, which falls back to
    // the id.
    void stableKeyPrefersTheClientId() {
        MessageFields fields = listMessage(QStringLiteral("server-9")).fields();
        fields.clientMessageId = QStringLiteral("  client-1 ");
        QCOMPARE(stableMessageLogicalId(Message(fields)), QStringLiteral("client-1"));
        fields.clientMessageId = QStringLiteral("   ");
        QCOMPARE(stableMessageLogicalId(Message(fields)), QStringLiteral("server-9"));
    }

    void voiceChain() {
        // Two voice notes in a row, a text, a third note: only the first continues.
        const QList<Message> messages{voiceMessage(QStringLiteral("v1")), voiceMessage(QStringLiteral("v2")),
                                      listMessage(QStringLiteral("t")), voiceMessage(QStringLiteral("v3"))};
        // The map has three answers for an id: absent means the message has no voice track,
        // present without a value means a voice note that nothing follows, and present with a
        // value gives the track to play next.
        const auto chain = buildNextVoiceTrackByMessageId(messages);
        QVERIFY(chain.contains(QStringLiteral("v1")));
        QVERIFY(chain.value(QStringLiteral("v1")));
        QVERIFY(chain.value(QStringLiteral("v1"))->url.value_or(QString()).contains(QLatin1String("v2")));
        // Both halves are needed, because value() also returns an empty default for a key that is
        // absent. Contains is what shows that v2 is a voice note at the end of its chain.
        QVERIFY(chain.contains(QStringLiteral("v2")) && !chain.value(QStringLiteral("v2")));
        QVERIFY(chain.contains(QStringLiteral("v3")) && !chain.value(QStringLiteral("v3")));
        QVERIFY(!chain.contains(QStringLiteral("t")));
        // A message whose medium is not audio has no track and breaks the chain.
        const auto broken = buildNextVoiceTrackByMessageId({voiceMessage(QStringLiteral("a1")),
                                                            voiceMessage(QStringLiteral("x"), false),
                                                            voiceMessage(QStringLiteral("a2"))});
        QVERIFY(!broken.value(QStringLiteral("a1")));
        QVERIFY(!broken.contains(QStringLiteral("x")));
    }

    void modelTellsTheSmallestChange() {
        ChatMessageListModel model;
        // Built once and then sliced, so the pages below share the same messages. A second call to
        // listRange would make new objects and hide the case in which nothing needs redrawing.
        const QList<Message> all = listRange(0, 21);
        model.setMessages(all.mid(10, 10));
        // The spies start after the first fill, so that its own signals are not counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setMessages(all.mid(0, 20)); // an older page
        QCOMPARE(inserted.size(), 1);
        // The signal's arguments are parent, first and last. Rows 10 to 19 were there and 0 to 19
        // are now, so ten rows come in at 0 to 9.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 9);
        QVERIFY(reset.isEmpty());
        QVERIFY(changed.isEmpty()); // the same message objects: nothing to redraw
        model.setMessages(all); // a new message
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.last().at(1).toInt(), 20);
        QList<Message> edited = listRange(0, 21);
        model.setMessages(edited); // new objects, same keys: rows changed, not inserted
        QCOMPARE(inserted.size(), 2);
        // One signal for each of the 21 rows, not one signal spanning the whole range.
        QCOMPARE(changed.size(), 21);
        // Messages 5 to 8 drop rows at both ends, which is neither an insertion nor a change in
        // place, so the model starts over with four rows.
        model.setMessages(listRange(5, 9)); // anything else resets
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 4);
    }

    // A reload hands new objects of the same content: the rows keep their layouts and pictures;
    // an edited message, and only it, is laid out again.
    void reloadOfTheSameContentKeepsTheRows() {
        MessageList list;
        list.resize(420, 360);
        list.show();
        MessageList::Inputs inputs;
        inputs.messages = listRange(0, 12);
        inputs.conversationKind = QStringLiteral("support");
        inputs.horizontalInset = 12;
        list.setInputs(inputs);
        runSettles();
        ChatBubbleDelegate *delegate = list.bubbleDelegate();
        // At the width the rows are drawn at (the cache keeps one width per row).
        const auto layoutOf = [&](const QString &key) {
            const QModelIndex index = list.listModel()->index(list.listModel()->rowForKey(key));
            // The 24 is the horizontal inset of 12 on both sides. Asking at any other width would
            // replace the row's kept layout, and the identity checks below would then fail because
            // of the test itself.
            return delegate->layoutFor(index, &list, list.visualRect(index).width() - 24);
        };
        const auto kept = layoutOf(QStringLiteral("m-0010"));
        const auto edited = layoutOf(QStringLiteral("m-0011"));
        QVERIFY(kept && edited);
        // A repaint draws at once, unlike update(), so the pictures exist by the time they are
        // counted.
        list.viewport()->repaint();
        const int pictures = delegate->cachedImageCount();
        QVERIFY(pictures > 0);

        inputs.messages = listRange(0, 12);
        // Same id and same minute, another text: the key still matches, so this is an edit of the
        // last row and not a new one.
        inputs.messages[11] = listMessage(QStringLiteral("m-0011"), QStringLiteral("Texte corrigé"), 11);
        list.setInputs(inputs);
        runSettles();
        // Compares the layouts themselves, not what they contain. Getting the same one back shows
        // that the row was not laid out again, although its Message is a new object.
        QCOMPARE(layoutOf(QStringLiteral("m-0010")), kept);
        QVERIFY(layoutOf(QStringLiteral("m-0011")) != edited);
        QCOMPARE(layoutOf(QStringLiteral("m-0011"))->body().displayText(), QStringLiteral("Texte corrigé"));
        // The edited row may lose its picture, hence one fewer is allowed. The other rows have to
        // keep theirs.
        QVERIFY(delegate->cachedImageCount() >= pictures - 1);

        // A change of an input that shapes every row measures them all again.
        inputs.conversationKind = QStringLiteral("direct");
        list.setInputs(inputs);
        runSettles();
        QVERIFY(layoutOf(QStringLiteral("m-0010")) != kept);
    }

    // Scrolling through a long conversation keeps the pictures of some three screens of the
    // list, not of everything it went past; scrolling back over the last screen draws them.
    void picturesStayWithinAFewScreensOfTheList() {
        MessageList list;
        list.resize(640, 900);
        list.show();
        MessageList::Inputs inputs;
        for (int i = 0; i < 400; ++i)
            inputs.messages.append(listMessage(QStringLiteral("m-%1").arg(i, 4, 10, QLatin1Char('0')),
                                               QStringLiteral("Un message assez long pour remplir la bulle sur plusieurs "
                                                              "lignes, afin que chaque écran peigne beaucoup de pixels. ")
                                                   .repeated(2),
                                               i));
        inputs.conversationKind = QStringLiteral("support");
        inputs.horizontalInset = 12;
        list.setInputs(inputs);
        runSettles();
        QScrollBar *bar = list.verticalScrollBar();
        const int page = list.viewport()->height();
        // Moves exactly one viewport height per step, so no stretch of the conversation is skipped
        // unpainted. The maximum is read afresh each time, as the range may change while rows
        // settle.
        for (int at = 0; at <= bar->maximum(); at += page) {
            bar->setValue(at);
            runSettles();
            list.viewport()->repaint();
        }
        // The loop stops at the last whole step, which can fall short of the end by up to a page.
        bar->setValue(bar->maximum());
        runSettles();
        list.viewport()->repaint();
        const qreal dpr = list.devicePixelRatioF();
        // Four bytes per device pixel. A viewport of 640 by 900 at ratio 1 comes to 2250 KiB,
        // which makes three screens 6750 KiB. At ratio 2 each figure is four times as large.
        const qint64 screenKiB = qint64(std::ceil(list.viewport()->width() * dpr)) *
                                 qint64(std::ceil(list.viewport()->height() * dpr)) * 4 / 1024;
        // The limit grows with the screen but has a floor, so a small list may hold more than
        // three screens of pictures.
        const qint64 bound = std::max<qint64>(ChatBubbleDelegate::imageCacheMinKiB,
                                              3 * screenKiB);
        ChatBubbleDelegate *delegate = list.bubbleDelegate();
        // Guards the test's own premise: in a short conversation the bound would hold even if no
        // picture were ever dropped.
        QVERIFY2(bar->maximum() > 10 * page, "the conversation is many screens long");
        QVERIFY2(delegate->cachedImageKiB() <= bound,
                 qPrintable(QStringLiteral("%1 KiB kept, %2 allowed").arg(delegate->cachedImageKiB()).arg(bound)));
        // The lower limit rules out meeting the bound by keeping next to nothing. It is only a
        // quarter of a screen because pictures cover just the painted part of a row.
        QVERIFY(delegate->cachedImageKiB() > screenKiB / 4);
        const int pictures = delegate->cachedImageCount();
        list.viewport()->repaint();
        // Painting the same place again must find its pictures ready, so their number stays the
        // same.
        QCOMPARE(delegate->cachedImageCount(), pictures);
    }

    // Scrolled rows are drawn from kept pictures of their painted part only: the viewport looks
    // exactly as if every row were painted in full, at either pixel ratio, and the pictures hold
    // less than the rows' whole area.
    void keptPicturesDrawTheRowsExactly_data() {
        // The column name has to match the variable named in QFETCH, which looks it up by that
        // name. The test runs once per row of this table.
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("1x") << qreal(1);
        QTest::newRow("2x") << qreal(2);
    }
    void keptPicturesDrawTheRowsExactly() {
        QFETCH(qreal, dpr);
        MessageList list;
        list.resize(420, 480);
        list.show();
        MessageList::Inputs inputs;
        for (int i = 0; i < 8; ++i) {
            // Long texts fall on 0, 3 and 6 and agent messages on odd numbers, so both lengths
            // occur on both sides: 0 is long from the customer, 3 long from the agent.
            MessageFields f = listMessage(QStringLiteral("p-%1").arg(i), i % 3 ? QStringLiteral("Oui") : QStringLiteral("Une réponse un peu plus longue, sur deux lignes peut-être."), i).fields();
            if (i % 2) {
                f.sender = QStringLiteral("agent");
                f.senderRole = QStringLiteral("assistant");
            }
            inputs.messages.append(Message(f));
        }
        inputs.conversationKind = QStringLiteral("support");
        inputs.horizontalInset = 12;
        list.setInputs(inputs);
        runSettles();
        list.scrollToLatest();
        runSettles();

        const QSize size = list.viewport()->size();
        const auto visible = [&](int row) { return list.visualRect(list.listModel()->index(row)).intersects(QRect(QPoint(0, 0), size)); };
        // The rows as the list paints them, each into its own rectangle.
        const auto frame = [&]() {
            // The image has size times dpr real pixels, while setDevicePixelRatio keeps the
            // painter in the view's own units. At ratio 2 an area of 100 by 50 is drawn with the
            // same coordinates into 200 by 100 pixels.
            QImage shot(size * dpr, QImage::Format_ARGB32_Premultiplied);
            shot.setDevicePixelRatio(dpr);
            shot.fill(Qt::transparent);
            QPainter painter(&shot);
            for (int row = 0; row < list.listModel()->rowCount(); ++row) {
                if (!visible(row)) continue;
                QStyleOptionViewItem option;
                // Comes before the rect is set, because initFrom fills in the rectangle of the
                // whole viewport.
                option.initFrom(list.viewport());
                option.rect = list.visualRect(list.listModel()->index(row));
                option.widget = &list;
                // Restoring after each row undoes the clip and whatever paint changed on the
                // painter, so no row affects the next.
                painter.save();
                painter.setClipRect(option.rect);
                list.bubbleDelegate()->paint(&painter, option, list.listModel()->index(row));
                painter.restore();
            }
            return shot;
        };
        const QImage first = frame(); // paints the pictures
        const QImage kept = frame();  // draws them
        QVERIFY(list.bubbleDelegate()->cachedImageCount() > 0);

        // Each visible row painted whole, as it would be without pictures.
        QImage whole(size * dpr, QImage::Format_ARGB32_Premultiplied);
        whole.setDevicePixelRatio(dpr);
        whole.fill(Qt::transparent);
        qint64 wholeBytes = 0;
        const KavelinTheme theme = kavelinThemeOf(&list);
        for (int row = 0; row < list.listModel()->rowCount(); ++row) {
            const QModelIndex index = list.listModel()->index(row);
            const QRect rect = list.visualRect(index);
            if (!visible(row)) continue;
            // The same inset of 12 on both sides as the list uses. Another width could wrap the
            // text differently, and the pixels would no longer be comparable.
            const auto layout = list.bubbleDelegate()->layoutFor(index, &list, size.width() - 24.0);
            if (!layout) continue;
            QImage picture(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(dpr);
            picture.fill(Qt::transparent);
            {
                // The braces end this painter before the picture is drawn into the whole image
                // below; an image should not be read while a painter is still active on it.
                QPainter p(&picture);
                ChatBubbleLayout::PaintState state;
                // The layout is painted 12 to the right, so in its own coordinates the row begins
                // at -12. For a row 400 wide the bounds run from -12 to 388, which is 0 to 400 in
                // the picture.
                state.bounds = QRectF(-12, 0, rect.width(), rect.height());
                layout->paint(p, QPointF(12, 0), theme, {}, state);
            }
            // Counts real pixels, so the sum already includes the ratio and can be set against the
            // size of the kept pictures.
            wholeBytes += qint64(picture.width()) * picture.height() * 4;
            QPainter p(&whole);
            p.drawImage(rect.topLeft(), picture);
        }
        QVERIFY(wholeBytes > 0);
        QCOMPARE(first, whole);
        QCOMPARE(kept, whole);
        // Kept pictures must take less than three quarters of the full rows: if those come to
        // 1,000,000 bytes, the limit is 750,000. The list holds short answers, which leave much of
        // each row unpainted.
        QVERIFY(qint64(list.bubbleDelegate()->cachedImageKiB()) * 1024 < wholeBytes * 3 / 4);
    }

    void keepsTheReadersPlace() {
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 360);
        view.setMessageModel(&model);
        view.show();
        model.setMessages(listRange(100, 160));
        runSettles();
        view.scrollToLatest();
        runSettles();
        QVERIFY(view.isAtBottom());

        // The agent reads history: scrolled into the middle.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        runSettles();
        QVERIFY(view.anchor());
        // The anchor is the row the view holds on to, as chosen by the last settle. Its key is
        // noted rather than its row number, because rows added above change the number but not the
        // key.
        const QString key = view.anchor()->key;
        const int top = rowTop(view, key);

        // An older page arrives above: the row stays where it was.
        QList<Message> withOlder = listRange(40, 160);
        // Sixty messages, 40 to 99, come in above the 100 to 159 already shown. For the row to
        // keep its top, the scroll value has to grow by the height of all of them.
        model.setMessages(withOlder);
        runSettles();
        QCOMPARE(rowTop(view, key), top);
        QVERIFY(!view.isAtBottom());

        // A new message arrives below while reading: nothing moves.
        withOlder.append(listMessage(QStringLiteral("new-1"), QStringLiteral("Nouveau"), 999));
        model.setMessages(withOlder);
        runSettles();
        QCOMPARE(rowTop(view, key), top);

        // A message above the anchor grows (its media loaded, its text edited): still in place.
        const int above = model.rowForKey(key) - 3;
        QVERIFY(above >= 0);
        withOlder[above] = listMessage(withOlder[above].id(), QStringLiteral("Une réponse devenue bien plus longue. ").repeated(8));
        model.setMessages(withOlder);
        runSettles();
        QCOMPARE(rowTop(view, key), top);

        // Back at the bottom, new messages keep it there.
        view.scrollToLatest();
        runSettles();
        // Six repeats make the row several lines tall, so staying at the bottom takes a real
        // scroll and not just a rounding margin.
        withOlder.append(listMessage(QStringLiteral("new-2"), QStringLiteral("Encore un message ").repeated(6), 1000));
        model.setMessages(withOlder);
        runSettles();
        QVERIFY(view.isAtBottom());
        QCOMPARE(model.keyAt(model.rowCount() - 1), QStringLiteral("new-2"));
    }

    // The bottom grows again between the settle that followed it and the next one (a message
    // arrives while the rows of the last one are laid out): the list stays pinned, and a row
    // that moved under a reader who is not at the bottom stays where it was read.
    void staysPinnedWhenTheBottomGrowsRightAfterItFollowed() {
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 360);
        view.setMessageModel(&model);
        view.show();
        QList<Message> messages = listRange(0, 40);
        model.setMessages(messages);
        runSettles();
        view.scrollToLatest();
        runSettles();
        QVERIFY(view.isAtBottom());

        int settles = 0;
        const auto more = connect(&view, &ChatMessageScrollView::settled, &view, [&] {
            // Only the first settle adds a message; later ones are just counted. Without this
            // return each settle would append another and the list would not come to rest. A
            // failed QVERIFY in here records the failure but leaves only the lambda, not the test.
            if (++settles != 1) return;
            // Within the settle that just followed the first new message.
            QVERIFY(view.isAtBottom());
            messages.append(listMessage(QStringLiteral("new-2"), QStringLiteral("Encore un message ").repeated(6), 1001));
            // Changes the model from inside the settled signal, so the view has to cope with new
            // rows before it has finished telling others about the last ones.
            model.setMessages(messages);
        });
        messages.append(listMessage(QStringLiteral("new-1"), QStringLiteral("Un nouveau message ").repeated(6), 1000));
        model.setMessages(messages);
        runSettles();
        // The lambda holds settles and messages by reference, and both are destroyed before the
        // view. Disconnecting first keeps a late signal from reaching them.
        disconnect(more);
        // Shows that another settle ran after the one that added new-2; otherwise the checks below
        // would not cover the second growth.
        QCOMPARE(settles > 1, true);
        const QScrollBar *bar = view.verticalScrollBar();
        QVERIFY2(view.isAtBottom(), qPrintable(QStringLiteral("%1 of %2").arg(bar->value()).arg(bar->maximum())));
        // The position alone is not enough: the anchor must also remember the bottom, as that is
        // what the next change goes by.
        QVERIFY(view.anchor() && view.anchor()->atBottom);
    }

    // Rows keep their measures, but a pill that said "10:00" says "Hier 10:00" once the
    // workspace's day has moved on, without the list being handed anything.
    void pillsNameTheDayAgainAfterMidnight() {
        // Wall times are built in the workspace's zone, since its midnight, not that of the
        // machine running the test, decides when the day changes.
        const QTimeZone zone = workspaceTimeZone();
        const auto wall = [&zone](int day, int hour, int minute) {
            return Instant::fromDateTime(QDateTime(QDate(2026, 3, day), QTime(hour, minute), zone));
        };
        // Set up before the view, so the view is created under the fake clock and is destroyed
        // before it.
        SharedFakeClock shared(wall(11, 23, 58));
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 360);
        view.setMessageModel(&model);
        view.show();
        Message message = listMessage(QStringLiteral("m-1"), QStringLiteral("Bonjour"));
        MessageFields fields = message.fields();
        fields.timestamp = wall(11, 10, 0);
        model.setMessages({Message(fields)});
        runSettles();
        QCOMPARE(pillTimeOf(view, 0), QStringLiteral("10:00"));

        shared.clock.advance(seconds(60)); // 23:59, still the same day
        runSettles();
        QCOMPARE(pillTimeOf(view, 0), QStringLiteral("10:00"));
        shared.clock.advance(seconds(120)); // 00:01 the next day
        runSettles();
        // Only 14 hours and one minute separate the message from the clock, so it is the change of
        // date that counts and not a full day gone by.
        QCOMPARE(pillTimeOf(view, 0), QStringLiteral("Hier 10:00"));
    }

    void aScrollOfTheAgentIsNeverCorrected() {
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 360);
        view.setMessageModel(&model);
        view.show();
        model.setMessages(listRange(0, 80));
        runSettles();
        // Settles at 400 first, so there is an older anchor that could pull the list back once the
        // bar moves on to 900.
        view.verticalScrollBar()->setValue(400);
        runSettles();
        view.verticalScrollBar()->setValue(900);
        runSettles();
        QCOMPARE(view.verticalScrollBar()->value(), 900);
        // The anchor has to follow the scroll. If it still said 400, the next change of rows would
        // restore the wrong place.
        QCOMPARE(view.anchor()->pixels, 900.0);
    }

    void listFollowsItsInputs() {
        MessageList list;
        list.resize(420, 360);
        MessageList::Inputs in;
        in.messages = listRange(0, 5);
        in.topSpacerHeight = 200;
        in.historyHeader = QStringLiteral("Début de la conversation");
        list.setInputs(in);
        // Five messages plus spacer and header. The list is not shown and no events are run, so
        // setInputs has to update the model before it returns.
        QCOMPARE(list.listModel()->rowCount(), 7);
        in.reverse = true; // a reversed list never has a spacer
        list.setInputs(in);
        QCOMPARE(list.listModel()->rowCount(), 6);
        // The model keeps the header at row 0 even for a reversed list, whereas
        // messageListChildIndexForKey counts from the newest message and puts it last.
        QCOMPARE(list.listModel()->rowKind(0), ChatMessageListModel::RowKind::header);
    }

    void latestRequests() {
        auto &requests = ConversationLatestRequests::instance();
        QWidget chat;
        // The chat must be visible, because the listener does not answer for a hidden widget, as
        // the last step checks.
        chat.show();
        int latest = 0;
        new ConversationLatestRequestListener(QStringLiteral("conv-a"), [&latest]() { ++latest; }, &chat);
        // A conversation id made only of blanks reaches no listener.
        requests.request(QStringLiteral("   "));
        QCOMPARE(latest, 0);
        requests.request(QStringLiteral("conv-b"));
        QCOMPARE(latest, 0);
        // The last request is remembered even though no listener here is registered for conv-b.
        QCOMPARE(requests.lastRequested(), std::optional(QStringLiteral("conv-b")));
        requests.request(QStringLiteral("conv-a"));
        QCOMPARE(latest, 1);
        chat.hide();
        // The same id counted a moment ago; with the chat hidden the count stays at 1.
        requests.request(QStringLiteral("conv-a"));
        QCOMPARE(latest, 1);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its generated moc code has to be included
// here, after the full class definition.
KAVELIN_TEST(MessageListTest)
#include "message_list_test.moc"
