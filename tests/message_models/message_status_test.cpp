#include "support/test_registry.h"
#include "message_fixtures.h"

#include "message/chat/models/message_status.h"

#include <QTest>

using namespace kavelin::message;

class MessageStatusTest final : public QObject {
    Q_OBJECT
private slots:
    void effectiveStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("externalId");
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("effective");
        QTest::addColumn<int>("rank");

        QTest::newRow("alias with capitals and blanks") << " ACCEPTED " << false << false << "" << QByteArray("null") << "sent" << 20;
        QTest::newRow("submitted") << "submitted" << false << false << "" << QByteArray("{}") << "sent" << 20;
        QTest::newRow("null status") << QString() << false << false << "" << QByteArray("null") << "queued" << 10;
        QTest::newRow("unknown word") << "pending_upload" << false << false << "" << QByteArray("{}") << "queued" << 10;
        QTest::newRow("placeholder pseudo status") << "hidden" << false << false << "" << QByteArray("{}") << "queued" << 10;
        QTest::newRow("sending stays") << "sending" << false << false << "" << QByteArray("{}") << "sending" << 10;
        QTest::newRow("read evidence beats failure") << "failed" << false << true << "" << QByteArray("{}") << "read" << 40;
        QTest::newRow("delivered evidence beats failure") << "failed" << true << false << "" << QByteArray("{}") << "delivered" << 30;
        QTest::newRow("failure beats provider id") << "failed" << false << false << "wamid.HBgM" << QByteArray("{}") << "failed" << 0;
        QTest::newRow("provider id proves sending") << "queued" << false << false << " wamid.1 " << QByteArray("{}") << "sent" << 20;
        QTest::newRow("blank provider id proves nothing") << "queued" << false << false << "  " << QByteArray("{}") << "queued" << 10;
        QTest::newRow("id list with one id") << "queued" << false << false << "" << QByteArray(R"({"wa_message_ids":["wamid.A"]})") << "sent" << 20;
        QTest::newRow("empty id list") << "queued" << false << false << "" << QByteArray(R"({"wa_message_ids":[]})") << "queued" << 10;
        QTest::newRow("wa response first message id")
            << "sending" << false << false << "" << QByteArray(R"({"wa_response":{"messages":[{"id":"wamid.B"}]}})") << "sent" << 20;
        QTest::newRow("wa response empty messages")
            << "sending" << false << false << "" << QByteArray(R"({"wa_response":{"messages":[]}})") << "sending" << 10;
        QTest::newRow("numeric provider message id")
            << "queued" << false << false << "" << QByteArray(R"({"provider_message_id":4411})") << "sent" << 20;
        QTest::newRow("metadata read beats stored sent")
            << "sent" << false << false << "" << QByteArray(R"({"wa_last_status_payload":{"status":"READ"}})") << "read" << 40;
        QTest::newRow("metadata failure without evidence")
            << "sent" << false << false << "wamid.C" << QByteArray(R"({"provider_status":"failed"})") << "failed" << 0;
        QTest::newRow("incomplete batch beats read time")
            << "read" << false << true << "wamid.D" << QByteArray(R"({"wa_batch_complete":false})") << "sending" << 10;
        QTest::newRow("batch flag as text has no effect")
            << "queued" << false << true << "" << QByteArray(R"({"wa_batch_complete":"false"})") << "read" << 40;
        QTest::newRow("complete batch with accepted units")
            << "queued" << false << false << "" << QByteArray(R"({"wa_batch_complete":true,"wa_message_ids":["a","b"]})") << "sent" << 20;
    }

    void effectiveStatus() {
        QFETCH(QString, status);
        QFETCH(bool, delivered);
        QFETCH(bool, read);
        QFETCH(QString, externalId);
        QFETCH(QByteArray, metadata);
        QFETCH(QString, effective);
        QFETCH(int, rank);
        const auto deliveredAt = delivered ? std::optional(at("2026-03-01T10:01:00Z")) : std::nullopt;
        const auto readAt = read ? std::optional(at("2026-03-01T10:02:00Z")) : std::nullopt;
        const Json meta = jsonOf(metadata);
        const DeliveryStatus result = effectiveDeliveryStatus({.status = readDeliveryStatus(status),
                                                               .deliveredAt = deliveredAt,
                                                               .readAt = readAt,
                                                               .externalMessageId = externalId,
                                                               .metadata = &meta});
        QCOMPARE(deliveryStatusText(result), effective);
        QCOMPARE(deliveryStatusRank(result), rank);
        QCOMPARE(isAtLeastSent(result), rank >= 20);

        // The same through a message record.
        MessageFields fields = whatsappFields();
        fields.status = status;
        fields.deliveredAt = deliveredAt;
        fields.readAt = readAt;
        fields.externalMessageId = externalId;
        fields.metadata = meta;
        QCOMPARE(deliveryStatusText(effectiveDeliveryStatus(Message(fields))), effective);
    }

    void metadataCandidates_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("expected");
        QTest::newRow("higher later candidate wins") << QByteArray(R"({"wa_last_status":"sent","provider_status":"delivered"})") << "delivered";
        QTest::newRow("tie keeps the earlier one") << QByteArray(R"({"wa_last_status":"queued","status":"sending"})") << "queued";
        QTest::newRow("unknown words are never chosen") << QByteArray(R"({"wa_last_status":"pending","status":"failed"})") << "failed";
        QTest::newRow("alias in a payload") << QByteArray(R"({"wa_last_status_observed_payload":{"status":" Accepted "}})") << "sent";
        QTest::newRow("payload of the wrong kind") << QByteArray(R"({"wa_last_status_payload":"read"})") << "";
        QTest::newRow("empty") << QByteArray("{}") << "";
        QTest::newRow("null") << QByteArray("null") << "";
        QTest::newRow("not a map") << QByteArray(R"(["read"])") << "";
        QTest::newRow("incomplete batch") << QByteArray(R"({"wa_batch_complete":false,"wa_last_status":"read"})") << "sending";
    }

    void metadataCandidates() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, expected);
        const auto best = metadataDeliveryStatus(jsonOf(metadata));
        QCOMPARE(best ? deliveryStatusText(*best) : QString(), expected);
    }

    void rankOfEffectiveStatus() {
        QCOMPARE(deliveryStatusRank(DeliveryStatus::read), 40);
        QCOMPARE(deliveryStatusRank(DeliveryStatus::delivered), 30);
        QCOMPARE(deliveryStatusRank(DeliveryStatus::sent), 20);
        QCOMPARE(deliveryStatusRank(DeliveryStatus::queued), 10);
        QCOMPARE(deliveryStatusRank(DeliveryStatus::sending), 10);
        QCOMPARE(deliveryStatusRank(DeliveryStatus::failed), 0);
        QVERIFY(!readDeliveryStatus(QStringLiteral("hidden")));
        QVERIFY(!readDeliveryStatus(Json(3)));
    }

    // Every text a row, payload or stored page may carry, read once and written back.
    void wireTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written"); // empty: nothing read
        for (const char *word : {"queued", "sending", "sent", "delivered", "read", "failed"})
            QTest::newRow(word) << QString::fromLatin1(word) << QString::fromLatin1(word);
        QTest::newRow("capitals and blanks") << " DeLiVeReD\n" << "delivered";
        QTest::newRow("submitted") << "submitted" << "sent";
        QTest::newRow("accepted") << "Accepted" << "sent";
        QTest::newRow("placeholder word") << "hidden" << "";
        QTest::newRow("prefix of a word") << "sen" << "";
        QTest::newRow("word with a suffix") << "sent!" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("null") << QString() << "";
    }
    void wireTexts() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const auto status = readDeliveryStatus(text);
        QCOMPARE(status ? deliveryStatusText(*status) : QString(), written);
        QCOMPARE(readDeliveryStatus(Json(text.toStdString())), status);
        if (status) QCOMPARE(readDeliveryStatus(deliveryStatusText(*status)), status);
    }

    void jsonValuesOfOtherKindsReadAsText() {
        QCOMPARE(readDeliveryStatus(Json(true)), std::nullopt);
        QCOMPARE(readDeliveryStatus(Json()), std::nullopt);
        QCOMPARE(readDeliveryStatus(jsonOf(R"(["read"])")), std::nullopt);
        QCOMPARE(readDeliveryStatus(jsonOf(R"({"status":"read"})")), std::nullopt);
    }
};

KAVELIN_TEST(MessageStatusTest)
#include "message_status_test.moc"
