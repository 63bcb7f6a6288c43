#include "support/test_registry.h"
#include "message_fixtures.h"

#include "message/chat/models/message.h"

#include <QTest>

class MessageRecordTest final : public QObject {
    Q_OBJECT
private slots:
    void constructionFillsDefaultsAndKeepsMicroseconds() {
        const Message message(whatsappFields());
        QCOMPARE(message.timestamp().toIsoUtcMicros(), QStringLiteral("2026-03-01T10:00:00.123456Z"));
        QVERIFY(message.metadata().is_object() && message.metadata().empty());
        QVERIFY(message.interactivePayload().is_object());
        QVERIFY(message.media().isEmpty());
        QVERIFY(!message.clientMessageId());
        QVERIFY(!message.fromUser() && !message.isOutbox() && !message.uploading());

        // A producer handing a null map still yields a message whose maps are never null.
        MessageFields fields = whatsappFields();
        fields.metadata = Json();
        QVERIFY(Message(fields).metadata().is_object());
    }

    void copyWithoutArgumentsIsAnotherObjectWithTheSameFields() {
        MessageFields fields = whatsappFields();
        fields.interactivePayload = jsonOf(R"({"button":{"id":"b1"}})");
        fields.metadata = jsonOf(R"({"wa_last_status":"sent","zeta":1,"alpha":2})");
        const Message original(fields);
        const Message copy = original.copyWith();

        QVERIFY(!copy.isSameObject(original));
        QVERIFY(copy.isSameMessageAs(original));
        MessageFields expected = original.fields();
        expected.interactivePayload = Json::object();
        QCOMPARE(copy.fields() == expected, true);
        QCOMPARE(json::dump(copy.metadata()), QByteArray(R"({"wa_last_status":"sent","zeta":1,"alpha":2})"));
    }

    void absentArgumentsKeepTheOldValue() {
        MessageFields fields = whatsappFields();
        fields.readAt = at("2026-03-01T10:05:00Z");
        fields.media = {MessageMedia{.path = QStringLiteral("chat_media/a.jpg"), .mime = QStringLiteral("image/jpeg")}};
        const Message original(fields);

        const Message kept = original.copyWith({.readAt = std::nullopt, .status = std::nullopt});
        QCOMPARE(kept.status(), QStringLiteral("sent"));
        QCOMPARE(kept.readAt(), fields.readAt);

        // An empty list is a value, not an absence; a null map is no value.
        const Message cleared = original.copyWith({.media = QList<MessageMedia>{}, .metadata = Json()});
        QVERIFY(cleared.media().isEmpty());
        QVERIFY(cleared.metadata().is_object());

        const Message replaced = original.copyWith({.interactivePayload = jsonOf(R"({"list":[1]})"),
                                                    .status = QStringLiteral("read")});
        QVERIFY(replaced.interactivePayload().empty());
        QCOMPARE(replaced.status(), QStringLiteral("read"));
        QCOMPARE(original.status(), QStringLiteral("sent"));
    }

    void handleCopiesAreTheSameObjectButRebuiltMessagesAreNot() {
        const Message a(whatsappFields());
        const Message sameHandle = a;
        const Message rebuilt(whatsappFields());
        QVERIFY(sameHandle.isSameObject(a));
        QCOMPARE(sameHandle.identity(), a.identity());
        QVERIFY(!rebuilt.isSameObject(a));
        QVERIFY(rebuilt.isSameMessageAs(a));

        Message source(whatsappFields());
        const Message taken = std::move(source);
        QVERIFY(taken.isSameObject(source)); // NOLINT(bugprone-use-after-move): a moved-from handle stays usable
        QCOMPARE(source.status(), QStringLiteral("sent"));
    }

    void matchByIdClientIdOrProviderId_data() {
        QTest::addColumn<QString>("idA");
        QTest::addColumn<QString>("clientA");
        QTest::addColumn<QString>("externalA");
        QTest::addColumn<QString>("idB");
        QTest::addColumn<QString>("clientB");
        QTest::addColumn<QString>("externalB");
        QTest::addColumn<bool>("matches");
        // Null texts stand for absent optional ids.
        QTest::newRow("same id") << "m1" << QString() << QString() << "m1" << QString() << QString() << true;
        QTest::newRow("outbox copy and server row by client id")
            << "c-77" << "c-77" << QString() << "srv-9" << " c-77 " << "wamid.X" << true;
        QTest::newRow("by provider id") << "m1" << QString() << "wamid.HBgM" << "m2" << QString() << "wamid.HBgM" << true;
        QTest::newRow("blank client ids do not match") << "m1" << " " << QString() << "m2" << "" << QString() << false;
        QTest::newRow("empty ids do not match") << "" << QString() << QString() << "" << QString() << QString() << false;
        QTest::newRow("different everything") << "m1" << "c1" << "w1" << "m2" << "c2" << "w2" << false;
    }

    void matchByIdClientIdOrProviderId() {
        QFETCH(QString, idA);
        QFETCH(QString, clientA);
        QFETCH(QString, externalA);
        QFETCH(QString, idB);
        QFETCH(QString, clientB);
        QFETCH(QString, externalB);
        QFETCH(bool, matches);
        const auto optional = [](const QString &v) { return v.isNull() ? std::nullopt : std::optional<QString>(v); };
        MessageFields a = whatsappFields();
        a.id = idA;
        a.clientMessageId = optional(clientA);
        a.externalMessageId = optional(externalA);
        MessageFields b = whatsappFields();
        b.id = idB;
        b.clientMessageId = optional(clientB);
        b.externalMessageId = optional(externalB);
        QCOMPARE(Message(a).isSameMessageAs(Message(b)), matches);
        QCOMPARE(Message(b).isSameMessageAs(Message(a)), matches);
    }
};

KAVELIN_TEST(MessageRecordTest)
#include "message_record_test.moc"
