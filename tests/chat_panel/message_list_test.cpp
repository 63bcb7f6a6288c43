/*
 * Feeds lists of messages into the message rows and checks what can be asked of them: the
 * messages, their bubble records, the row of an id, the lower-case lookup and the row keys. The
 * main test writes each list as a line of short words, gives the lists one after another to the
 * same long-lived objects, and works out the expected answers from the words alone. A count of
 * older messages in front may be handed in with a list as a shortcut; rows given that count must
 * read like rows that were not. The same rows also fill the list model, whose indexes count one
 * header row in front.
 */
#include "chat_panel_test_support.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_message_list_rows.h"
#include "conversation_view_model/chat_message_list_model.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace {

// One step's messages from words: "m4" a message, "m4*" the same id with other content,
// "h4" hidden until the customer replies, "u4" without a workspace (never drawn), "M4" an id
// in capitals.
QList<KavelinWorkspaceMessage> stepMessages(const QString &words) {
    // "h3" and "u3" both become the id "m3", so "h3" in one step and "m3" in a later one is a
    // single message that comes into view. "m3*" keeps the id "m3" and the minute 3 and differs
    // only in its text.
    QList<KavelinWorkspaceMessage> messages;
    // Empty parts are skipped so that the step "" gives an empty list and not one message with an
    // empty id.
    for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool changed = word.endsWith(QLatin1Char('*'));
        const QString id = changed ? word.chopped(1) : word;
        const int minute = id.mid(1).toInt();
        const bool hidden = id.startsWith(QLatin1Char('h'));
        const bool unscoped = id.startsWith(QLatin1Char('u'));
        KavelinWorkspaceMessage message = chatMessage(hidden || unscoped ? QStringLiteral("m") + id.mid(1) : id, minute,
                                                      changed ? QStringLiteral("Modifié") : QStringLiteral("Bonjour"));
        message.confidentialProjection.hiddenUntilReply = hidden;
        // The optional is left without a value, which is the same condition the index test filters
        // on when it works out the rows to expect.
        if (unscoped) message.workspaceId.reset();
        messages.append(message);
    }
    return messages;
}

// `rows` read as `expected`: the messages, their bubble records, the row of each id, the
// lower-case lookup and the row keys.
void expectSameRows(const KavelinMatureMessageListRows &rows, const KavelinMatureMessageListRows &expected,
                    const QString &step) {
    // A failing check in here returns from this helper only, and the test that called it goes on.
    // A caller with more steps to run must ask QTest::currentTestFailed() afterwards, as the index
    // test does.
    const QByteArray at = QStringLiteral("after \"%1\"").arg(step).toUtf8();
    // Both sizes are settled before the loop, which indexes the two lists of `rows` up to the size
    // of `expected`.
    QVERIFY2(rows.size() == expected.size(), at);
    QVERIFY2(rows.adapted().size() == expected.adapted().size(), at);
    // Equal generations mean that both objects started over equally often, so the helper fits two
    // objects that were given the same lists in the same order.
    QVERIFY2(rows.scope() == expected.scope() && rows.generation() == expected.generation(), at);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(sameKavelinMatureMessage(rows.messages()[i], expected.messages()[i]), at);
        QVERIFY2(rows.adapted()[i].id() == expected.adapted()[i].id(), at);
        QVERIFY2(rows.adapted()[i].text() == expected.adapted()[i].text(), at);
        QVERIFY2(rows.hasRowKey(KavelinMatureMessageListRows::rowIdentity(expected.messages()[i])), at);
    }
    // The probes include ids that a step does not hold, so misses are compared as well as hits,
    // and "M3" beside "m3" keeps the exact lookup apart from the lower-case one.
    for (const QString &probe : QStringList{"m0", "m1", "m2", "m3", "M3", "m4", "m5", "M6", "m6", "m7", "m8"}) {
        QVERIFY2(rows.rowOf(probe) == expected.rowOf(probe), at);
        const KavelinWorkspaceMessage *found = rows.findLowerCaseId(probe.toLower());
        const KavelinWorkspaceMessage *wanted = expected.findLowerCaseId(probe.toLower());
        QVERIFY2((found == nullptr) == (wanted == nullptr), at);
        // The two pointers lead into different arrays and can't be compared with each other. Their
        // distances from the start of their own array can, and these are the row numbers.
        if (found) QVERIFY2(found - rows.messages().constData() == wanted - expected.messages().constData(), at);
    }
}

} // namespace

// Qt Test runs the private slots one by one. A slot ending in _data fills the table for the slot
// of the same name without the ending, which then runs once for each row of the table.
class MessageListRowsTest final : public QObject {
    Q_OBJECT
private slots:
    void rowIdentity_data() {
        QTest::addColumn<QString>("clientId"); // "<none>": missing
        QTest::addColumn<QString>("identity");
        QTest::newRow("client id, trimmed") << " local-7 " << "kavelin-message-local-7";
        QTest::newRow("blank client id: the message id") << "   " << "kavelin-message-m1";
        QTest::newRow("no client id: the message id") << "<none>" << "kavelin-message-m1";
    }
    void rowIdentity() {
        QFETCH(QString, clientId);
        QFETCH(QString, identity);
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        // A QString column can't say "no value", so the marker stands for it. The blank client id
        // is really set, which makes blank and missing two separate cases that both fall back to
        // the message id.
        if (clientId != QLatin1String("<none>")) message.setClientMessageId(clientId);
        QCOMPARE(KavelinMatureMessageListRows::rowIdentity(message), identity);
    }

    // The ids differ, "local-7" and then "srv-9", but both messages carry the client id "local-7".
    // Their row identity is therefore the same, and the number behind it must survive the
    // exchange.
    void anOptimisticRowAndItsServerRowKeepOneKey() {
        KavelinMatureMessageListRows rows;
        KavelinWorkspaceMessage optimistic = chatMessage(QStringLiteral("local-7"), 5);
        optimistic.setClientMessageId(QStringLiteral("local-7"));
        optimistic.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"kavelin_optimistic", true}});
        optimistic.status = QStringLiteral("sending");
        rows.setMessages({chatMessage(QStringLiteral("m1"), 1), optimistic});
        const int key = rows.rowKey(KavelinMatureMessageListRows::rowIdentity(optimistic));
        KavelinWorkspaceMessage server = chatMessage(QStringLiteral("srv-9"), 5);
        server.setClientMessageId(QStringLiteral("local-7"));
        // False means that the list was not started over: the conversation is the same and only
        // its last message was exchanged.
        QVERIFY(!rows.setMessages({chatMessage(QStringLiteral("m1"), 1), server}));
        QCOMPARE(rows.rowKey(KavelinMatureMessageListRows::rowIdentity(server)), key);
        // The key stays but the bubble record must not: the server message has neither the
        // optimistic mark nor the status "sending", so a record carried over from the old row
        // would still say outbox.
        QVERIFY(!rows.adapted().last().isOutbox());
    }

    // The three messages in the middle each fail for a reason of their own: hidden until a reply,
    // a projection of another workspace, and no workspace id. Of five messages only m1 and m5
    // become rows.
    void hiddenAndUnmappableMessagesLeaveTheRowsAligned() {
        KavelinMatureMessageListRows rows;
        KavelinWorkspaceMessage hidden = chatMessage(QStringLiteral("m2"), 2);
        hidden.confidentialProjection.hiddenUntilReply = true;
        KavelinWorkspaceMessage foreign = chatMessage(QStringLiteral("m3"), 3);
        foreign.confidentialProjection.workspaceMatches = false;
        KavelinWorkspaceMessage unscoped = chatMessage(QStringLiteral("m4"), 4);
        unscoped.workspaceId.reset();
        rows.setMessages({chatMessage(QStringLiteral("m1"), 1), hidden, foreign, unscoped, chatMessage(QStringLiteral("m5"), 5)});
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.adapted().size(), 2);
        // Row i must mean the same message in both lists. If one list dropped a message and the
        // other kept it, m5 would stand beside the record of another message.
        for (qsizetype i = 0; i < rows.size(); ++i) QCOMPARE(rows.messages()[i].id, rows.adapted()[i].id());
        QVERIFY(!rows.hasRowKey(QStringLiteral("kavelin-message-m2")));
    }

    // After each list, every index carried from the list before answers as one made afresh: the
    // rows' own (last row of an id, lower-case lookup, keys) and the list model's (first row of a
    // key), whether rows came in front, behind, were replaced, removed or started over.
    void theIndexesFollowEveryChangeOfTheList_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("older pages in front") << QStringList{"m5 m6 m7 m8", "m3 m4 m5 m6 m7 m8", "m1 m2 m3 m4 m5 m6 m7 m8"};
        QTest::newRow("new messages behind") << QStringList{"m1 m2", "m1 m2 m3 m4", "m1 m2 m3 m4 m5 m6"};
        QTest::newRow("a message replaced, then a page in front")
            << QStringList{"m2 m3 m4", "m2 m3* m4", "m0 m1 m2 m3* m4", "m0 m1 m2 m3 m4"};
        QTest::newRow("a message removed, then messages behind")
            << QStringList{"m1 m2 m3 m4", "m1 m2 m4", "m1 m2 m4 m5", "m0 m1 m2 m4 m5"};
        QTest::newRow("another list, then the first again") << QStringList{"m1 m2 m3", "m7 m8", "m1 m2 m3", "m0 m1 m2 m3"};
        QTest::newRow("rows in front and behind at once") << QStringList{"m3 m4", "m1 m2 m3 m4 m5 m6", "m0 m1 m2 m3 m4 m5 m6"};
        // In "m4 m3 m4" the rows answer 2 for m4, its last place, while the model answers 1, its
        // first place 0 plus the header row.
        QTest::newRow("a repeated id in front and behind") << QStringList{"m3 m4", "m4 m3 m4", "m4 m3 m4 m3", "m3 m4 m3 m4 m3"};
        // The count in front is one of messages given, not of rows shown: "m2 h3" before "m4 m5"
        // is vouched for as 2 although a single row is added. When h3 turns into m3 the words
        // differ and nothing is vouched for.
        QTest::newRow("a hidden message in the page") << QStringList{"m4 m5", "m2 h3 m4 m5", "m1 m2 h3 m4 m5", "m1 m2 m3 m4 m5"};
        QTest::newRow("a message without a workspace in front and behind")
            << QStringList{"m4 m5", "m2 u3 m4 m5", "u1 m2 u3 m4 m5 u6", "m1 m2 m3 m4 m5 m6"};
        // With "M2 M3 m4 m5" the exact lookup finds "M3" in row 1 and nothing for "m3", while the
        // lower-case lookup of "m3" leads to that same row 1.
        QTest::newRow("ids in capitals") << QStringList{"m4 m5", "M2 M3 m4 m5", "m1 M2 M3 m4 m5 M6"};
        QTest::newRow("shorter, then longer") << QStringList{"m1 m2 m3 m4", "m3 m4", "m1 m2 m3 m4", ""};
    }
    void theIndexesFollowEveryChangeOfTheList() {
        QFETCH(QStringList, steps);
        KavelinMatureMessageListRows rows;
        // The same lists, vouched for whenever a step only puts messages in front of the one
        // before: they must read as the rows that compared every held row.
        KavelinMatureMessageListRows vouched;
        // The same again, letting go of the list shared before each step (as while the window
        // grows it): vouched or not, the next list must read as above.
        KavelinMatureMessageListRows lettingGo;
        kavelin::message::ChatMessageListModel model;
        model.setHistoryHeader(QStringLiteral("Charger les messages précédents")); // rows start at 1
        QStringList previous;
        bool first = true;
        for (const QString &step : steps) {
            const QList<KavelinWorkspaceMessage> given = stepMessages(step);
            const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // From "m5 m6 m7 m8" to "m3 m4 m5 m6 m7 m8" the last four words equal the previous
            // step, so 6 - 4 = 2 are in front. A changed message has a changed word and breaks the
            // match. Without the `first` flag the opening list would match too, since an empty
            // tail equals an empty previous step.
            const bool inFront = !first && words.size() >= previous.size() && words.mid(words.size() - previous.size()) == previous;
            rows.setMessages(given);
            const std::optional<qsizetype> vouch = inFront ? std::optional<qsizetype>(words.size() - previous.size()) : std::nullopt;
            vouched.setMessages(given, vouch);
            expectSameRows(vouched, rows, step);
            lettingGo.letGoOfSharedMessages();
            lettingGo.setMessages(given, vouch);
            expectSameRows(lettingGo, rows, step + QStringLiteral(", after letting go"));
            // Stops at the step that failed; the later steps build on these rows and would only
            // repeat the failure.
            if (QTest::currentTestFailed()) return;
            // Every message shown: the rows hold the list given, not a copy of it.
            if (!given.isEmpty())
                QVERIFY2(lettingGo.messages().isSharedWith(given) == (lettingGo.size() == given.size()), qPrintable(step));
            previous = words;
            first = false;
            // One model lives through all steps, so its index is carried from list to list just as
            // those of the rows are.
            model.setMessages(rows.adapted());
            const QString at = QStringLiteral("after \"%1\"").arg(step);
            // What the rows must show: the visible messages of a workspace, in order.
            QList<KavelinWorkspaceMessage> shown;
            for (const auto &message : given)
                if (!isKavelinWorkspaceMessageHidden(message) && message.workspaceId) shown.append(message);
            // From here on `rows` is held against the words themselves. The other two objects were
            // found equal to it above, so these checks count for them as well.
            QCOMPARE(rows.size(), shown.size());
            QCOMPARE(rows.adapted().size(), shown.size());
            // The header counts even without messages: after the last step "" the model still has
            // one row.
            QCOMPARE(model.rowCount(), int(shown.size()) + 1);
            for (qsizetype i = 0; i < shown.size(); ++i) {
                QVERIFY2(sameKavelinMatureMessage(rows.messages()[i], shown[i]), qPrintable(at));
                QCOMPARE(rows.adapted()[i].id(), shown[i].id);
                QCOMPARE(rows.adapted()[i].text(), shown[i].text().value_or(QString()));
                QVERIFY(rows.hasRowKey(KavelinMatureMessageListRows::rowIdentity(shown[i])));
                QCOMPARE(model.messageAt(int(i) + 1)->id(), shown[i].id);
            }
            QStringList ids;
            for (const auto &message : shown) ids.append(message.id);
            for (const QString &probe : QStringList{"m0", "m1", "m2", "m3", "M3", "m4", "m5", "M6", "m6", "m7", "m8"}) {
                const QString what = at + QStringLiteral(", ") + probe;
                // lastIndexOf gives -1 for an id that is not shown, which is also what rowOf must
                // answer.
                QVERIFY2(rows.rowOf(probe) == int(ids.lastIndexOf(probe)), qPrintable(what));
                const QString lower = probe.toLower();
                qsizetype lastLower = -1;
                for (qsizetype i = 0; i < ids.size(); ++i)
                    if (ids[i].toLower() == lower) lastLower = i;
                const KavelinWorkspaceMessage *found = rows.findLowerCaseId(lower);
                // Compares addresses, not contents: the lookup must point to the message inside
                // the rows' own list, and to the last one where several ids match.
                QVERIFY2(found == (lastLower < 0 ? nullptr : &rows.messages()[lastLower]), qPrintable(what));
                const qsizetype first = ids.indexOf(probe);
                QVERIFY2(model.rowForKey(probe) == (first < 0 ? -1 : int(first) + 1), qPrintable(what));
            }
        }
    }

    // A vouch that does not fit the list given before is not taken: the rows compare as without
    // one.
    void aVouchThatDoesNotFitIsNotTaken_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("olderInFront");
        QTest::addColumn<bool>("otherConversation");
        QTest::newRow("too few in front") << "m3 m4" << "m1 m2 m3 m4" << 1 << false;
        QTest::newRow("too many in front") << "m3 m4" << "m2 m3 m4" << 2 << false;
        // The sizes fit, 3 + 2 = 5, but place 2 of the new list holds m2 where the old list began
        // with m1. Comparing the sizes would not be enough to turn this count down.
        QTest::newRow("the first message given moved") << "m1 m2 m4" << "m0 m1 m2 m4 m5" << 2 << false;
        // Here too the sizes add up, 3 - 1 = 2, so the sign of the count has to matter by itself.
        QTest::newRow("a count below zero") << "m1 m2 m3" << "m2 m3" << -1 << false;
        QTest::newRow("nothing given before") << "" << "m1 m2" << 2 << false;
        // Count and ids fit completely; only the conversation id, changed below on every message
        // of the second list, tells the two lists apart.
        QTest::newRow("another conversation") << "m1 m2" << "m0 m1 m2" << 1 << true;
    }
    void aVouchThatDoesNotFitIsNotTaken() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, olderInFront);
        QFETCH(bool, otherConversation);
        QList<KavelinWorkspaceMessage> next = stepMessages(after);
        if (otherConversation)
            for (auto &message : next) message.conversationId = QStringLiteral("c-other");
        KavelinMatureMessageListRows rows;
        KavelinMatureMessageListRows vouched;
        rows.setMessages(stepMessages(before));
        vouched.setMessages(stepMessages(before));
        // The calls inside the comparison are the step under test. Both objects must also agree on
        // whether the list was started over.
        QCOMPARE(vouched.setMessages(next, olderInFront), rows.setMessages(next));
        expectSameRows(vouched, rows, after);
    }

    void anotherConversationStartsTheListOver() {
        KavelinMatureMessageListRows rows;
        // An empty list given to empty rows starts nothing over and leaves the scope empty; the
        // scope comes with the first message.
        QVERIFY(!rows.setMessages({}));
        QCOMPARE(rows.scope(), QString());
        rows.setMessages({chatMessage(QStringLiteral("m1"), 1)});
        QCOMPARE(rows.scope(), QStringLiteral("%1:%2").arg(kChatWorkspace, kChatConversation));
        const quint64 generation = rows.generation();
        // Both marks name a message of the first conversation. They are set by hand here so that
        // the change of conversation has something to clear.
        rows.highlightedMessageId = QStringLiteral("m1");
        rows.openingQuoteMessageId = QStringLiteral("m1");
        KavelinWorkspaceMessage other = chatMessage(QStringLiteral("o1"), 1);
        other.conversationId = QStringLiteral("c-other");
        // Unlike a new list of the same conversation, this one answers true: the generation rises,
        // and the marks and row keys of the former conversation are gone.
        QVERIFY(rows.setMessages({other}));
        QVERIFY(rows.generation() > generation);
        QVERIFY(!rows.highlightedMessageId.has_value());
        QVERIFY(!rows.openingQuoteMessageId.has_value());
        QVERIFY(!rows.hasRowKey(QStringLiteral("kavelin-message-m1")));
    }
};

// The .moc file included below is needed because a class with Q_OBJECT is defined in a .cpp file;
// without it the class's meta-object code would be missing when linking.
KAVELIN_TEST(MessageListRowsTest)
#include "message_list_test.moc"
