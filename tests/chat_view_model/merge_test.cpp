/*
 * Checks how the messages waiting in the outbox and the rows held by the server are joined into
 * one list of bubbles. chatVmUpsertMessages and chatVmExtendMessages grow the server list, and
 * chatVmRebuild then folds copies of one send and puts the result in order. Copies are matched by
 * shared ids, or for outgoing messages by text and closeness in time, and the copy that is further
 * along leads. The helpers build both kinds of copy around one instant, so each test gives times
 * in seconds after it.
 */
#include "support/test_registry.h"

#include "chat_view_model/chat_vm_message_merge.h"

#include <QTest>
#include <algorithm>

using namespace kavelin::message;

namespace {

// Second 0 for the helpers below; a gap between two copies is the difference of their
// secondsAfter.
const Instant kT0 = Instant::fromMicros(1'767'225'600'000'000LL);

// The same conversation and channel as serverCopy(), so those do not keep the two kinds of copy
// apart. The creation time is held in milliseconds, which whole seconds survive unchanged.
OutboxEntry outboxEntry(const QString &localId, const QString &text, qint64 secondsAfter,
                        OutboxMessageStatus status = OutboxMessageStatus::queued) {
    OutboxEntry entry;
    entry.message.localId = localId;
    entry.message.conversationId = QStringLiteral("c1");
    entry.message.chatContext = QStringLiteral("whatsapp");
    entry.message.senderContext = QStringLiteral("member");
    entry.message.bodyText = text;
    entry.message.createdAtMs = kT0.plusMicros(secondsAfter * 1'000'000).millis();
    entry.message.status = status;
    return entry;
}

// Goes through the real conversion from entry to message, so the tests compare the bubble the view
// model would show. The local id is what a server row's client id has to equal for both to count
// as one send.
Message outboxCopy(const QString &localId, const QString &text, qint64 secondsAfter,
                   OutboxMessageStatus status = OutboxMessageStatus::queued) {
    return chatVmOutboxToMessage(outboxEntry(localId, text, secondsAfter, status), QStringLiteral("assistant"), kT0);
}

// Without a client id the row has no link to an outbox entry, and only text, role and time can
// make the two fold.
Message serverCopy(const QString &id, const std::optional<QString> &clientId, const QString &text, qint64 secondsAfter,
                   const QString &status = QStringLiteral("sent"), const QString &role = QStringLiteral("assistant"),
                   std::optional<Instant> deliveredAt = std::nullopt) {
    return Message(MessageFields{.id = id,
                                 .convId = QStringLiteral("c1"),
                                 .channel = QStringLiteral("whatsapp"),
                                 .clientMessageId = clientId,
                                 .text = text,
                                 .type = QStringLiteral("text"),
                                 .sender = QStringLiteral("user"),
                                 .senderRole = role,
                                 .timestamp = kT0.plusMicros(secondsAfter * 1'000'000),
                                 .deliveredAt = deliveredAt,
                                 .status = status});
}

// Marks outbox copies with "[o]", so an expected list says which copy won as well as which text.
QStringList texts(const QList<Message> &messages) {
    QStringList out;
    for (const Message &m : messages) out.append(m.text() + (m.isOutbox() ? QStringLiteral("[o]") : QString()));
    return out;
}

} // namespace

class ChatVmMergeTest final : public QObject {
    Q_OBJECT
private slots:
    // An outbox bubble and the server row of the same send show as one bubble, whatever order the
    // copies meet in and however many copies of the server row arrive.
    void oneBubblePerSendWhateverTheOrder_data() {
        // Qt Test runs the function of the same name without _data once for each of these rows.
        QTest::addColumn<QStringList>("order");
        QTest::newRow("outbox first") << QStringList{"outbox", "insert", "view"};
        QTest::newRow("server first") << QStringList{"insert", "outbox", "view"};
        QTest::newRow("view first") << QStringList{"view", "insert", "outbox"};
    }
    void oneBubblePerSendWhateverTheOrder() {
        QFETCH(QStringList, order);
        QList<Message> remote, outbox;
        const Message queued = outboxCopy(QStringLiteral("L1"), QStringLiteral("Bonjour"), 0);
        // Two copies of the same server row: an early one still queued, and a later one with a
        // delivery time. In the "view first" order the early one arrives last and must not pull
        // the status back.
        const Message inserted = serverCopy(QStringLiteral("S1"), QStringLiteral("L1"), QStringLiteral("Bonjour"), 1,
                                            QStringLiteral("queued"));
        const Message viewed = serverCopy(QStringLiteral("S1"), QStringLiteral("L1"), QStringLiteral("Bonjour"), 1,
                                          QStringLiteral("delivered"), QStringLiteral("assistant"), kT0.plusMicros(3'000'000));
        for (const QString &step : order) {
            // The outbox is replaced as a whole, while server rows are merged into the list by id,
            // so S1 is held once however often it arrives.
            if (step == QLatin1String("outbox")) outbox = {queued};
            if (step == QLatin1String("insert")) chatVmUpsertMessages(remote, {inserted});
            if (step == QLatin1String("view")) chatVmUpsertMessages(remote, {viewed});
        }
        const QList<Message> visible = chatVmRebuild(outbox, remote);
        QCOMPARE(visible.size(), 1);
        QCOMPARE(visible.first().effectiveDeliveryStatus(), DeliveryStatus::delivered);
        QCOMPARE(visible.first().clientMessageId().value_or(QString()), QStringLiteral("L1"));
        // The server copy from sent on: its id, no outbox flag, the send's queue time.
        QCOMPARE(visible.first().id(), QStringLiteral("S1"));
        QVERIFY(!visible.first().isOutbox());
        // Neither server copy carries a queue time, and the row's own time is one second later, so
        // this value can only come from the outbox copy.
        QCOMPARE(visible.first().clientQueuedAt(), std::optional<Instant>(kT0));
    }

    // While the server copy is below sent, the outbox copy wins the bubble.
    void theOutboxCopyLeadsUntilTheServerHasSent() {
        // The ids match as in the test above, but the server copy is only queued. The bubble
        // therefore stays an outbox one and still shows as uploading.
        const QList<Message> visible =
            chatVmRebuild({outboxCopy(QStringLiteral("L1"), QStringLiteral("Salut"), 0)},
                          {serverCopy(QStringLiteral("S1"), QStringLiteral("L1"), QStringLiteral("Salut"), 1,
                                      QStringLiteral("queued"))});
        QCOMPARE(visible.size(), 1);
        QVERIFY(visible.first().isOutbox());
        QVERIFY(visible.first().uploading());
    }

    // A "sent" outbox entry carries no delivered time: it ranks as sent, not as delivered.
    void aSentOutboxEntryRanksAsSent() {
        const Message sent = outboxCopy(QStringLiteral("L1"), QStringLiteral("x"), 0, OutboxMessageStatus::sent);
        QVERIFY(!sent.deliveredAt());
        QCOMPARE(sent.effectiveDeliveryStatus(), DeliveryStatus::sent);
        // An entry awaiting its receipt still counts as sending, and no external id is made up for
        // it.
        const Message held = outboxCopy(QStringLiteral("L2"), QStringLiteral("x"), 0, OutboxMessageStatus::awaitingReceipt);
        QCOMPARE(held.effectiveDeliveryStatus(), DeliveryStatus::sending);
        QVERIFY(!held.externalMessageId());
    }

    // The collapse of outgoing duplicates without shared ids.
    void equivalentOutgoingCopiesFold() {
        struct Case {
            const char *name;
            QList<Message> copies;
            QStringList expected;
        };
        // Within 300 s the refusal code lets copies fold that are much further apart than ordinary
        // ones; here the gap is 200 s.
        const Message suppressed =
            outboxCopy(QStringLiteral("L3"), QStringLiteral("Relance"), 200, OutboxMessageStatus::failed)
                .copyWith([](MessageFields &f) { f.lastError = QStringLiteral("DUPLICATE_CONSECUTIVE_MESSAGE_BLOCKED"); });
        // Texts are compared without regard to case or runs of spaces, so "Prix ?" equals "prix
        // ?". An outbox copy and a server copy fold at 8 s but not at 12 s. Two outbox copies 8 s
        // apart are two sends and both stay, as the user may well write "Ok" twice. The visitor's
        // "Merci" is only 3 s away but was not sent by the agent's side, so it keeps its own
        // bubble.
        const QList<Case> cases{
            {"outbox and server 8 s apart fold",
             {outboxCopy(QStringLiteral("L1"), QStringLiteral("Prix ?"), 0),
              serverCopy(QStringLiteral("S9"), std::nullopt, QStringLiteral("prix   ?"), 8)},
             {"prix   ?"}}, // the server copy, which has sent, wins the text
            {"12 s apart stay two",
             {outboxCopy(QStringLiteral("L1"), QStringLiteral("Prix ?"), 0),
              serverCopy(QStringLiteral("S9"), std::nullopt, QStringLiteral("Prix ?"), 12)},
             {"Prix ?[o]", "Prix ?"}},
            {"two outbox copies stay two",
             {outboxCopy(QStringLiteral("L1"), QStringLiteral("Ok"), 0), outboxCopy(QStringLiteral("L2"), QStringLiteral("Ok"), 8)},
             {"Ok[o]", "Ok[o]"}},
            {"a customer's message never folds",
             {outboxCopy(QStringLiteral("L1"), QStringLiteral("Merci"), 0),
              serverCopy(QStringLiteral("C1"), std::nullopt, QStringLiteral("Merci"), 3, QStringLiteral("read"),
                         QStringLiteral("visitor"))},
             {"Merci[o]", "Merci"}},
            {"a duplicate refusal folds within 300 s, outbox or not",
             {outboxCopy(QStringLiteral("L1"), QStringLiteral("Relance"), 0), suppressed},
             {"Relance[o]"}},
        };
        for (const Case &c : cases) {
            QList<Message> outbox, remote;
            // The rebuild takes the two kinds as separate lists, so each copy goes to its own by
            // its outbox flag.
            for (const Message &m : c.copies) (m.isOutbox() ? outbox : remote).append(m);
            // The outbox is handed over in display order, sorted by the same comparison the
            // messages are ordered with.
            std::stable_sort(outbox.begin(), outbox.end(), chat_vm_order::messageLess);
            QVERIFY2(texts(chatVmRebuild(outbox, remote)) == c.expected, c.name);
        }
    }

    void mergedFieldsTakeTheBestOfBoth() {
        // Two copies of one row, each better in some fields: the visitor copy has the text and the
        // higher status, the member copy has the role to keep and the two pictures.
        Message visitor = serverCopy(QStringLiteral("S1"), QStringLiteral("K"), QStringLiteral("t"), 0,
                                     QStringLiteral("read"), QStringLiteral("visitor"));
        Message member = serverCopy(QStringLiteral("S1"), QStringLiteral("K"), QString(), 0, QStringLiteral("sent"),
                                    QStringLiteral("member"))
                             .copyWith([](MessageFields &f) {
                                 f.media = {MessageMedia{.path = QStringLiteral("a.jpg"), .mime = QStringLiteral("image/jpeg")},
                                            MessageMedia{.path = QStringLiteral("b.jpg"), .mime = QStringLiteral("image/jpeg")}};
                             });
        // Both argument orders are tried, because copies arrive in no fixed order and the result
        // must not depend on which was held first.
        for (const auto &[a, b] : {std::pair{visitor, member}, std::pair{member, visitor}}) {
            const Message merged = mergeMessageCollision(a, b);
            // Each field is settled on its own: member beats visitor, the longer media list beats
            // the empty one, a text beats no text, and read beats sent.
            QCOMPARE(merged.senderRole(), QStringLiteral("member"));
            QCOMPARE(merged.media().size(), 2);
            QCOMPARE(merged.text(), QStringLiteral("t"));
            QCOMPARE(merged.effectiveDeliveryStatus(), DeliveryStatus::read);
        }
    }

    void equalAnchorsOrderByQueueTimeThenEnqueueOrderThenIds() {
        // Apart from the enqueue order and the client id these messages are equal, so each
        // comparison comes down to the tie-breaks.
        const auto at = [](qint64 order, const QString &client) {
            return Message(MessageFields{.id = QStringLiteral("x"),
                                         .convId = QStringLiteral("c1"),
                                         .channel = QStringLiteral("whatsapp"),
                                         .clientMessageId = client,
                                         .clientEnqueueOrder = order,
                                         .clientQueuedAt = kT0,
                                         .type = QStringLiteral("text"),
                                         .timestamp = kT0,
                                         .status = QStringLiteral("sent")});
        };
        // The client ids run the other way round here, "b" before "a", so only the enqueue order
        // can give this result.
        QVERIFY(chat_vm_order::compareMessages(at(1, QStringLiteral("b")), at(2, QStringLiteral("a"))) < 0);
        QVERIFY(chat_vm_order::compareMessages(at(2, QStringLiteral("a")), at(2, QStringLiteral("b"))) < 0);
        // Equal keys have to compare as 0, since a sort needs an order in which a message does not
        // come before itself.
        QCOMPARE(chat_vm_order::compareMessages(at(2, QStringLiteral("a")), at(2, QStringLiteral("a"))), 0);
    }

    // Growing the lists page by page (older pages at the front, a newer one at the back) gives
    // the same bubbles as rebuilding the whole list, a fold across a page edge included; a page
    // that overlaps what is held is refused and left to the general merge.
    void growingByPagesMatchesARebuild() {
        // One message a minute, visitor and assistant in turn. The texts all differ, so nothing
        // folds but the pair made below.
        QList<Message> all;
        for (int i = 0; i < 40; ++i)
            all.append(serverCopy(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')), std::nullopt,
                                  QStringLiteral("Texte %1").arg(i), i * 60, QStringLiteral("sent"),
                                  i % 2 ? QStringLiteral("assistant") : QStringLiteral("visitor")));
        // Two copies of one refused send, 20 s apart, on both sides of the page edge at 20.
        MessageFields refused = all[19].fields();
        refused.text = QStringLiteral("Bonjour");
        refused.senderRole = QStringLiteral("assistant");
        refused.lastError = QStringLiteral("DUPLICATE_DRAFT_SUPPRESSED");
        all[19] = Message(refused);
        MessageFields again = all[20].fields();
        again.text = QStringLiteral("Bonjour");
        again.senderRole = QStringLiteral("assistant");
        // Moves message 20 from second 1200 to second 1160, 20 s after message 19 and still before
        // message 21 at 1260, so the list stays in order. At 20 s ordinary copies would stay two;
        // the refusal code on message 19 is what allows the fold.
        again.timestamp = all[19].timestamp().plusMicros(20'000'000);
        all[20] = Message(again);

        // remote and keys grow together through chatVmExtendMessages, which checks a new page
        // against them; visible is the list of bubbles built alongside.
        QList<Message> remote, visible;
        QSet<QString> keys;
        bool atFront = false;
        // The first page goes into empty lists and is reported as a front page. Messages 10 to 19
        // then come in before 20, which is where the pair meets across the edge, and the last page
        // goes on at the back.
        for (const auto &[from, count, front] : {std::tuple{20, 10, true}, std::tuple{10, 10, true}, std::tuple{0, 10, true},
                                                 std::tuple{30, 10, false}}) {
            const QList<Message> page = all.mid(from, count);
            // This call comes first because it sets atFront, which tells chatVmExtendVisible at
            // which end the same page belongs.
            QVERIFY(chatVmExtendMessages(remote, keys, page, atFront));
            QCOMPARE(atFront, front);
            chatVmExtendVisible(visible, page, atFront);
        }
        QCOMPARE(remote.size(), all.size());
        // The outbox is left empty, so both sides are built from the same server rows alone.
        QCOMPARE(texts(visible), texts(chatVmRebuild({}, all)));
        // The 40 messages give 39 bubbles. Without this check the comparison above would also pass
        // if neither way folded the pair.
        QCOMPARE(visible.size(), all.size() - 1);
        // Messages 5 to 7 are already inside the held range. The refusal must leave remote as it
        // was, which the size check after it confirms.
        QVERIFY(!chatVmExtendMessages(remote, keys, all.mid(5, 3), atFront)); // already held
        QCOMPARE(remote.size(), all.size());
    }
};

KAVELIN_TEST(ChatVmMergeTest)
#include "merge_test.moc"
