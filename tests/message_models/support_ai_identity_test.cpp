/*
 * Checks which message metadata counts as coming from the support assistant and what may be kept
 * of it. Each row of recognition_data() gives metadata, the two expected kinds (reply or queue
 * payment) and the expected reduced metadata. recognition() then runs the message predicates and
 * safeSupportAiIdentityMetadata() on the same input, so that the kind and the reduced copy have to
 * agree.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/support_ai_identity.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The sender is the same for each row, so differences in the outcome come from the metadata alone.
Message withMetadata(const QByteArray &metadata) {
    MessageFields fields = whatsappFields();
    fields.sender = QStringLiteral("assistant");
    fields.metadata = jsonOf(metadata);
    return Message(fields);
}

} // namespace

class SupportAiIdentityTest final : public QObject {
    Q_OBJECT
private slots:
    void recognition_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<bool>("reply");
        QTest::addColumn<bool>("queuePayment");
        QTest::addColumn<QByteArray>("safe");

        // The keys "model" and "prompt_id" do not identify the message and are missing from the
        // reduced copy.
        QTest::newRow("reply") << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply","model":"x","prompt_id":"p"})")
                               << true << false
                               << QByteArray(R"({"message_origin":"support_ai","automation_kind":"support_ai_reply","support_ai_schema_version":1})");
        // The schema version must be an integer. Neither the text "1" nor the real 1.0 in the next
        // row will do, although 1.0 equals 1 as a number.
        QTest::newRow("schema version as text") << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":"1","automation_kind":"support_ai_reply"})")
                                                << false << false << QByteArray("{}");
        QTest::newRow("schema version as real") << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1.0,"automation_kind":"support_ai_reply"})")
                                                << false << false << QByteArray("{}");
        // The origin is matched exactly: no case folding here, and no trimming in the next row. A
        // near match gives an empty object, not a partial one.
        QTest::newRow("origin with capitals") << QByteArray(R"({"message_origin":"Support_AI","support_ai_schema_version":1,"automation_kind":"support_ai_reply"})")
                                              << false << false << QByteArray("{}");
        QTest::newRow("origin with a trailing blank") << QByteArray(R"({"message_origin":"support_ai ","support_ai_schema_version":1,"automation_kind":"support_ai_reply"})")
                                                      << false << false << QByteArray("{}");
        // Upper-case hex digits are valid, and the id comes out in the case it came in. The amount
        // is dropped.
        QTest::newRow("accepted queue payment with upper-case id")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_queue_payment",
                  "support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"4F1C2A9B-0D3E-4B5A-9C8D-7E6F5A4B3C2D","amount":5000})")
            << false << true
            << QByteArray(R"({"message_origin":"support_ai","automation_kind":"support_ai_queue_payment","support_ai_schema_version":1,"support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"4F1C2A9B-0D3E-4B5A-9C8D-7E6F5A4B3C2D"})");
        // QUuid reads and writes the form with braces, so parsing with it alone would not refuse
        // this id. Only the plain form with hyphens counts.
        QTest::newRow("attempt id with braces")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_queue_payment",
                  "support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"{4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d}"})")
            << false << false << QByteArray("{}");
        QTest::newRow("attempt id without hyphens")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_queue_payment",
                  "support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"4f1c2a9b0d3e4b5a9c8d7e6f5a4b3c2d"})")
            << false << false << QByteArray("{}");
        // Within the raw string, \n is a JSON escape, so the decoded id really ends in a line
        // break. A pattern closed with $ would let that through, as $ also matches before a final
        // line break.
        QTest::newRow("attempt id with a trailing line break")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_queue_payment",
                  "support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d\n"})")
            << false << false << QByteArray("{}");
        // Without the receipt kind "provider_acceptance" the message is neither a payment nor a
        // reply, even though its attempt id is well formed.
        QTest::newRow("queue payment not yet accepted")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_queue_payment",
                  "support_ai_queue_payment_attempt_id":"4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"})")
            << false << false << QByteArray("{}");
        // The kind decides, not the extra keys: this stays a reply, and both payment keys are left
        // out of the reduced copy.
        QTest::newRow("reply carrying an attempt id")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply",
                  "support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"})")
            << true << false
            << QByteArray(R"({"message_origin":"support_ai","automation_kind":"support_ai_reply","support_ai_schema_version":1})");
        QTest::newRow("empty") << QByteArray("{}") << false << false << QByteArray("{}");
    }

    void recognition() {
        QFETCH(QByteArray, metadata);
        QFETCH(bool, reply);
        QFETCH(bool, queuePayment);
        QFETCH(QByteArray, safe);
        const Message message = withMetadata(metadata);
        QCOMPARE(isSupportAiReply(message), reply);
        QCOMPARE(isSupportAiQueuePayment(message), queuePayment);
        // A bubble is either of the two kinds, so the expected value is derived from the other
        // columns and needs none of its own.
        QCOMPARE(isSupportAiBubble(message), reply || queuePayment);
        // Compared as text, so key order, spacing and number form count too: 1.0 in place of 1
        // would fail.
        QCOMPARE(json::dump(safeSupportAiIdentityMetadata(jsonOf(metadata))), safe);
    }

    // Null, a list and a bare string hold no keys to read. The reduced copy is then an empty
    // object instead of null, and the envelope check answers no.
    void valuesThatAreNoMap() {
        QVERIFY(safeSupportAiIdentityMetadata(Json()) == Json::object());
        QVERIFY(safeSupportAiIdentityMetadata(jsonOf(R"(["support_ai"])")) == Json::object());
        QVERIFY(!hasQueuePaymentDispatchEnvelope(jsonOf(R"("support_ai")")));
    }
};

KAVELIN_TEST(SupportAiIdentityTest)
#include "support_ai_identity_test.moc"
