#include "support/test_registry.h"

#include "chat_models/message.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_list/message_list.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <optional>

using namespace kavelin::message;

namespace lazylisttest {

// Texts of very different lengths, so that estimated heights are often wrong.
QList<Message> longConversation(int count) {
    static const QStringList texts{
        QStringLiteral("Bonjour"),
        QStringLiteral("Pouvez-vous me confirmer l'adresse de livraison ? Je ne suis pas sûr d'avoir donné la bonne, "
                       "j'ai déménagé le mois dernier et l'ancienne est peut-être encore enregistrée."),
        QStringLiteral("Merci 🙏"),
        QStringLiteral("Une liste :\n- un carton\n- deux enveloppes\n- le bon de retour\n\nÀ demain."),
        QStringLiteral("*Bien reçu*, le livreur passe entre 14 h et 16 h : https://exemple.fr/suivi/4521"),
        QStringLiteral("Le colis est arrivé abîmé. ").repeated(9),
    };
    QList<Message> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        MessageFields fields;
        fields.id = QStringLiteral("lazy-%1").arg(i, 5, 10, QLatin1Char('0'));
        fields.convId = QStringLiteral("c-lazy");
        fields.channel = QStringLiteral("whatsapp");
        fields.type = QStringLiteral("text");
        fields.status = QStringLiteral("delivered");
        fields.sender = i % 2 ? QStringLiteral("agent") : QStringLiteral("customer");
        fields.senderRole = i % 2 ? QStringLiteral("assistant") : QString();
        fields.text = texts[(i * 7 + i / 3) % texts.size()];
        fields.timestamp = Instant::fromMicros(1'773'000'000'000'000 + qint64(i) * 60'000'000);
        list.append(Message(fields));
    }
    return list;
}

Message voiceNote(const QString &id, bool audio = true) {
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("c-lazy");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = audio ? QStringLiteral("audio") : QStringLiteral("text");
    fields.text = audio ? QString() : QStringLiteral("Bonjour");
    fields.status = QStringLiteral("sent");
    fields.sender = QStringLiteral("customer");
    if (audio) {
        MessageMedia medium;
        medium.path = QStringLiteral("chat_media/") + id + QStringLiteral(".ogg");
        medium.mime = QStringLiteral("audio/ogg");
        fields.media = {medium};
    }
    return Message(fields);
}

void settleAll() {
    for (int i = 0; i < 16; ++i) QCoreApplication::processEvents();
}

struct LongTimeline {
    ChatMessageScrollView view;
    ChatMessageListModel model;
    explicit LongTimeline(int count) {
        view.resize(420, 600);
        view.setMessageModel(&model);
        view.show();
        model.setMessages(longConversation(count));
    }
    int firstVisibleRow() {
        int low = 0, high = model.rowCount();
        while (low < high) {
            const int mid = (low + high) / 2;
            if (view.visualRect(model.index(mid)).bottom() >= 0) high = mid;
            else low = mid + 1;
        }
        return low < model.rowCount() ? low : -1;
    }
    // Every row that shows is laid out, placed at its laid-out height, and starts where the row
    // before it ends (a row measured after the rows were placed would overlap its neighbour).
    void verifyVisibleRowsExact() {
        const double width = view.viewport()->width() - 2 * view.bubbleDelegate()->horizontalInset();
        int shown = 0;
        std::optional<int> previousBottom;
        for (int row = std::max(0, firstVisibleRow()); row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            const QRect rect = view.visualRect(index);
            if (rect.top() >= view.viewport()->height()) break;
            if (previousBottom) QVERIFY2(rect.top() == *previousBottom + 1, qPrintable(model.keyAt(row)));
            previousBottom = rect.bottom();
            ++shown;
            QVERIFY2(view.bubbleDelegate()->hasExactHeight(index, &view), qPrintable(model.keyAt(row)));
            const auto layout = view.bubbleDelegate()->layoutFor(index, &view, width);
            QVERIFY(layout);
            QCOMPARE(rect.height(), int(std::ceil(layout->size().height())));
        }
        QVERIFY(shown > 0);
    }
};

} // namespace lazylisttest

using lazylisttest::LongTimeline;
using lazylisttest::settleAll;
using lazylisttest::voiceNote;

// Only the rows near what the reader sees are laid out; the others carry an estimate until they
// come near the viewport.
class MessageListLazyTest : public QObject {
    Q_OBJECT
private slots:
    // Opening at the newest message, by the view itself or by setting the scroll bar (as the chat
    // panel does): the bottom rows are exact, the last one ends inside the viewport, and only
    // rows near the viewport were laid out.
    void opensAtTheBottomWithExactRows_data() {
        QTest::addColumn<bool>("throughScrollBar");
        QTest::newRow("scroll to latest") << false;
        QTest::newRow("scroll bar at its maximum") << true;
    }
    void opensAtTheBottomWithExactRows() {
        QFETCH(bool, throughScrollBar);
        LongTimeline timeline(10000);
        if (throughScrollBar) {
            settleAll();
            timeline.view.verticalScrollBar()->setValue(timeline.view.verticalScrollBar()->maximum());
        } else {
            timeline.view.scrollToLatest();
        }
        // Before anything else runs: what the first paint would show.
        const QModelIndex last = timeline.model.index(timeline.model.rowCount() - 1);
        QVERIFY(timeline.view.bubbleDelegate()->hasExactHeight(last, &timeline.view));
        QVERIFY(timeline.view.isAtBottom());
        timeline.verifyVisibleRowsExact();
        settleAll();
        QVERIFY(timeline.view.isAtBottom());
        const QRect lastRect = timeline.view.visualRect(last);
        QVERIFY(lastRect.top() >= 0);
        QVERIFY(lastRect.bottom() < timeline.view.viewport()->height());
        timeline.verifyVisibleRowsExact();
        // A few viewports' worth of rows, not ten thousand.
        const int laidOut = timeline.view.bubbleDelegate()->layoutsBuilt();
        QVERIFY2(laidOut > 0 && laidOut < 200, qPrintable(QString::number(laidOut)));
    }

    // Pinned to the bottom, the list follows every later change of the extent: rows laid out
    // ahead over the next turns, a later layout placing them, rows above growing. Opened shown,
    // or laid out and jumped while hidden and shown afterwards (the chat page's reveal).
    void theBottomFollowsRowsMeasuredLater_data() {
        QTest::addColumn<bool>("hiddenFirst");
        QTest::newRow("shown") << false;
        QTest::newRow("jumped while hidden") << true;
    }
    void theBottomFollowsRowsMeasuredLater() {
        QFETCH(bool, hiddenFirst);
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 600);
        view.setMessageModel(&model);
        if (!hiddenFirst) view.show();
        model.setMessages(lazylisttest::longConversation(400));
        view.scrollToLatest();
        settleAll();
        if (hiddenFirst) {
            view.show();
            settleAll();
        }
        QVERIFY(view.isAtBottom());
        // The rows laid out ahead over many turns, then one layout that places them all.
        for (int i = 0; i < 400; ++i) QCoreApplication::processEvents();
        view.doItemsLayout();
        settleAll();
        QVERIFY2(view.isAtBottom(), qPrintable(QStringLiteral("%1 of %2").arg(view.verticalScrollBar()->value()).arg(view.verticalScrollBar()->maximum())));
        // A row far above grows (its text changes): still at the bottom.
        QList<Message> messages = model.messages();
        MessageFields grown = messages[10].fields();
        grown.text = QStringLiteral("Une réponse bien plus longue. ").repeated(30);
        messages[10] = Message(grown);
        model.setMessages(messages);
        settleAll();
        QVERIFY(view.isAtBottom());
        // A new message below: followed too.
        MessageFields newest = messages.last().fields();
        newest.id = QStringLiteral("lazy-new");
        newest.timestamp = Instant::fromMicros(newest.timestamp.micros() + 60000000);
        messages.append(Message(newest));
        model.setMessages(messages);
        settleAll();
        QVERIFY(view.isAtBottom());
    }

    // The reader jumps into rows never laid out, then scrolls up through more of them: each
    // time their exact heights arrive, the first visible row stays where the reader saw it.
    void scrollingIntoEstimatedRowsKeepsTheFirstVisibleRow() {
        LongTimeline timeline(10000);
        timeline.view.scrollToLatest();
        settleAll();
        QScrollBar *bar = timeline.view.verticalScrollBar();
        const auto scrollTo = [&](int value) {
            bar->setValue(value);
            const int row = timeline.firstVisibleRow();
            const int top = timeline.view.visualRect(timeline.model.index(row)).top();
            settleAll();
            QCOMPARE(timeline.firstVisibleRow(), row);
            QCOMPARE(timeline.view.visualRect(timeline.model.index(row)).top(), top);
            QVERIFY(!timeline.view.isAtBottom());
        };
        const int before = timeline.view.bubbleDelegate()->layoutsBuilt();
        scrollTo(bar->maximum() / 2);
        if (QTest::currentTestFailed()) return;
        timeline.verifyVisibleRowsExact();
        for (int step = 0; step < 40; ++step) {
            scrollTo(bar->value() - 120);
            if (QTest::currentTestFailed()) return;
            // Rows laid out ahead on the way come into view placed at their heights.
            timeline.verifyVisibleRowsExact();
            if (QTest::currentTestFailed()) return;
        }
        timeline.verifyVisibleRowsExact();
        // Only what came near the viewport was laid out on the way.
        const int onTheWay = timeline.view.bubbleDelegate()->layoutsBuilt() - before;
        QVERIFY2(onTheWay < 400, qPrintable(QString::number(onTheWay)));
    }

    // Scrolling back down over the rows just read draws what was laid out on the way up: a
    // thousand-row conversation keeps its layouts, none is built twice.
    void scrollingBackKeepsTheLayoutsOfTheRowsRead() {
        LongTimeline timeline(1000);
        timeline.view.scrollToLatest();
        settleAll();
        QScrollBar *bar = timeline.view.verticalScrollBar();
        const int page = timeline.view.viewport()->height();
        while (timeline.firstVisibleRow() > timeline.model.rowCount() - 700 && bar->value() > 0) {
            bar->setValue(bar->value() - page);
            settleAll();
        }
        QVERIFY(timeline.firstVisibleRow() <= timeline.model.rowCount() - 700);
        const int before = timeline.view.bubbleDelegate()->layoutsBuilt();
        for (int step = 0; step < 1000 && !timeline.view.isAtBottom(); ++step) {
            bar->setValue(bar->value() + page);
            settleAll();
            timeline.verifyVisibleRowsExact();
            if (QTest::currentTestFailed()) return;
        }
        QVERIFY(timeline.view.isAtBottom());
        timeline.verifyVisibleRowsExact();
        const int again = timeline.view.bubbleDelegate()->layoutsBuilt() - before;
        QVERIFY2(again < 40, qPrintable(QString::number(again)));
    }

    // The list works out a voice note's follower when its row asks, in any order, and answers
    // what the chain of the whole list says.
    void voiceNotesChainWhenTheirRowsAsk() {
        const QList<Message> messages{voiceNote(QStringLiteral("v1")), voiceNote(QStringLiteral("v2")),
                                      voiceNote(QStringLiteral("v3")), voiceNote(QStringLiteral("t"), false),
                                      voiceNote(QStringLiteral("v4")), voiceNote(QStringLiteral("v5"))};
        const auto whole = buildNextVoiceTrackByMessageId(messages);
        const auto urlOf = [](const std::shared_ptr<const VoiceTrack> &track) {
            return track ? track->url.value_or(QStringLiteral("?")) : QString();
        };
        for (const QStringList &order : {QStringList{"v1", "v2", "v3", "t", "v4", "v5"},
                                         QStringList{"v5", "v3", "t", "v1", "v4", "v2"}}) {
            MessageList list;
            MessageList::Inputs inputs;
            inputs.messages = messages;
            inputs.conversationKind = QStringLiteral("support");
            list.setInputs(inputs);
            for (const QString &id : order) {
                QCOMPARE(urlOf(list.nextVoiceTrackFor(id)), urlOf(whole.value(id)));
                // The follower's own follower is linked too.
                const auto next = list.nextVoiceTrackFor(id);
                const auto expected = whole.value(id);
                QCOMPARE(urlOf(next ? next->next : nullptr), urlOf(expected ? expected->next : nullptr));
            }
        }
        MessageList list;
        MessageList::Inputs inputs;
        inputs.messages = messages;
        list.setInputs(inputs);
        QVERIFY(list.nextVoiceTrackFor(QStringLiteral("v1")));
        QVERIFY(!list.nextVoiceTrackFor(QStringLiteral("v3"))); // a text follows
        QVERIFY(!list.nextVoiceTrackFor(QStringLiteral("v5"))); // the last one
        QVERIFY(!list.nextVoiceTrackFor(QStringLiteral("unknown")));
    }

    // A layout reads each row's height from what the delegate kept beside the row: after any
    // change of the rows, before and after the list settles, every row answers what the keyed
    // heights say (its laid-out height, else its estimate).
    void heightsKeptByRowFollowTheRows_data() {
        QTest::addColumn<QString>("change");
        for (const char *change : {"older in front", "newer at the end", "changed in place", "one taken out",
                                   "reordered", "narrower", "forgotten"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void heightsKeptByRowFollowTheRows() {
        QFETCH(QString, change);
        LongTimeline timeline(300);
        timeline.view.scrollToLatest();
        settleAll();
        ChatBubbleDelegate *delegate = timeline.view.bubbleDelegate();
        const auto verifyRows = [&](const char *when) {
            QStyleOptionViewItem option;
            option.widget = &timeline.view;
            const double width = timeline.view.viewport()->width() - 2 * delegate->horizontalInset();
            for (int row = 0; row < timeline.model.rowCount(); ++row) {
                const QModelIndex index = timeline.model.index(row);
                const Message *message = timeline.model.messageAt(row);
                if (!message) continue;
                const int expected = delegate->hasExactHeight(index, &timeline.view)
                                         ? int(std::ceil(delegate->layoutFor(index, &timeline.view, width)->size().height()))
                                         : delegate->estimatedHeight(*message, &timeline.view, width);
                QVERIFY2(delegate->sizeHint(option, index).height() == expected,
                         qPrintable(QStringLiteral("%1, row %2 (%3)").arg(QLatin1String(when)).arg(row).arg(message->id())));
            }
        };
        verifyRows("before");
        QList<Message> messages = timeline.model.messages();
        if (change == QLatin1String("older in front")) {
            QList<Message> older = lazylisttest::longConversation(350).sliced(300);
            for (Message &message : older) {
                MessageFields fields = message.fields();
                fields.timestamp = Instant::fromMicros(fields.timestamp.micros() - 400LL * 60'000'000);
                message = Message(fields);
            }
            messages = older + messages;
        } else if (change == QLatin1String("newer at the end")) {
            QList<Message> newer = lazylisttest::longConversation(310).sliced(300);
            for (Message &message : newer) {
                MessageFields fields = message.fields();
                fields.id += QStringLiteral("-new");
                fields.timestamp = Instant::fromMicros(fields.timestamp.micros() + 400LL * 60'000'000);
                message = Message(fields);
            }
            messages += newer;
        } else if (change == QLatin1String("changed in place")) {
            MessageFields fields = messages[295].fields();
            fields.text = QStringLiteral("Une réponse bien plus longue que la première. ").repeated(12);
            messages[295] = Message(fields);
        } else if (change == QLatin1String("one taken out")) {
            messages.removeAt(290);
        } else if (change == QLatin1String("reordered")) {
            std::reverse(messages.begin(), messages.end());
        }
        if (change == QLatin1String("narrower")) timeline.view.resize(360, 600);
        else if (change == QLatin1String("forgotten")) {
            // As a row whose decoration changed is told: its measures dropped, the row changed.
            const int row = timeline.model.rowCount() - 3;
            delegate->invalidateKey(timeline.model.keyAt(row));
            timeline.model.rowChanged(row);
        }
        else timeline.model.setMessages(messages);
        verifyRows("at once");
        if (QTest::currentTestFailed()) return;
        settleAll();
        verifyRows("settled");
        if (QTest::currentTestFailed()) return;
        timeline.verifyVisibleRowsExact();
    }

    // A row drawn before the view measured it (a paint of rows far from the measured ones)
    // is laid out in full and the list places it at its exact height right after.
    void aRowPaintedWithAnEstimateIsPlacedAgain() {
        LongTimeline timeline(2000);
        timeline.view.scrollToLatest();
        settleAll();
        QScrollBar *bar = timeline.view.verticalScrollBar();
        bar->setValue(bar->maximum() / 3);
        // The paint comes first: the view has not measured the rows around this place yet.
        timeline.view.viewport()->repaint();
        settleAll();
        timeline.verifyVisibleRowsExact();
    }
};

KAVELIN_TEST(MessageListLazyTest)
#include "message_list_lazy_test.moc"
