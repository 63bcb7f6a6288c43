#include "chat_panel_test_support.h"
#include "support/test_registry.h"

#include "mature_workspace/kavelin_mature_message_list_rows.h"

#include <QTest>

using namespace kavelin::mature_workspace;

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
        if (clientId != QLatin1String("<none>")) message.clientMessageId = clientId;
        QCOMPARE(KavelinMatureMessageListRows::rowIdentity(message), identity);
    }

    void anOptimisticRowAndItsServerRowKeepOneKey() {
        KavelinMatureMessageListRows rows;
        KavelinWorkspaceMessage optimistic = chatMessage(QStringLiteral("local-7"), 5);
        optimistic.clientMessageId = QStringLiteral("local-7");
        optimistic.metadata = Json{{"kavelin_optimistic", true}};
        optimistic.status = QStringLiteral("sending");
        rows.setMessages({chatMessage(QStringLiteral("m1"), 1), optimistic});
        const int key = rows.rowKey(KavelinMatureMessageListRows::rowIdentity(optimistic));
        KavelinWorkspaceMessage server = chatMessage(QStringLiteral("srv-9"), 5);
        server.clientMessageId = QStringLiteral("local-7");
        QVERIFY(!rows.setMessages({chatMessage(QStringLiteral("m1"), 1), server}));
        QCOMPARE(rows.rowKey(KavelinMatureMessageListRows::rowIdentity(server)), key);
        QVERIFY(!rows.adapted().last().isOutbox());
    }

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
        for (qsizetype i = 0; i < rows.size(); ++i) QCOMPARE(rows.messages()[i].id, rows.adapted()[i].id());
        QVERIFY(!rows.hasRowKey(QStringLiteral("kavelin-message-m2")));
    }

    void anotherConversationStartsTheListOver() {
        KavelinMatureMessageListRows rows;
        QVERIFY(!rows.setMessages({}));
        QCOMPARE(rows.scope(), QString());
        rows.setMessages({chatMessage(QStringLiteral("m1"), 1)});
        QCOMPARE(rows.scope(), QStringLiteral("%1:%2").arg(kChatWorkspace, kChatConversation));
        const quint64 generation = rows.generation();
        rows.highlightedMessageId = QStringLiteral("m1");
        rows.openingQuoteMessageId = QStringLiteral("m1");
        KavelinWorkspaceMessage other = chatMessage(QStringLiteral("o1"), 1);
        other.conversationId = QStringLiteral("c-other");
        QVERIFY(rows.setMessages({other}));
        QVERIFY(rows.generation() > generation);
        QVERIFY(!rows.highlightedMessageId.has_value());
        QVERIFY(!rows.openingQuoteMessageId.has_value());
        QVERIFY(!rows.hasRowKey(QStringLiteral("kavelin-message-m1")));
    }
};

KAVELIN_TEST(MessageListRowsTest)
#include "message_list_test.moc"
