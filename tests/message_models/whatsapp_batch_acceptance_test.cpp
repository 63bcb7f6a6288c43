/*
 * Checks which answers of the batch send function WhatsappBatchAcceptance::parse accepts and which
 * it refuses. partialAnswer() supplies a valid answer with two of three units accepted. The
 * refusal table swaps or removes one key of it at a time, while the other tests cover full
 * acceptance, no acceptance and input that is no object. Together they show that the counts, the
 * list of units and the flags have to agree with each other.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/whatsapp_batch_acceptance.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// A real-looking answer of the send function for a text split into three units, two accepted.
Json partialAnswer() {
    // The figures fit together: two list entries match the accepted count of 2, their indices are
    // 0 and 1, and 2 of 3 units means all_units_accepted is false while provider_accepted is true.
    // Keep them consistent when editing, or the refusal rows would pass for the wrong reason. The
    // unknown key "extra" must not cause a refusal.
    return jsonOf(R"({
        "contract_version": 2, "may_resend": false, "message_id": "9d2c4f1e-7b3a-4c55-9e61-0a1b2c3d4e5f",
        "unit_count": 3, "accepted_unit_count": 2,
        "accepted_units": [
            {"unit_index": 0, "provider_message_id": "wamid.HBgMMjM3Njc3MDAwMDAxFQIAERgSQzE="},
            {"unit_index": 1, "provider_message_id": "wamid.HBgMMjM3Njc3MDAwMDAxFQIAERgSQzI="}
        ],
        "all_units_accepted": false, "provider_accepted": true, "extra": "ignored"
    })");
}

} // namespace

class WhatsappBatchAcceptanceTest final : public QObject {
    Q_OBJECT
private slots:
    void partiallyAcceptedAnswer() {
        const auto acceptance = WhatsappBatchAcceptance::parse(partialAnswer());
        QVERIFY(acceptance);
        QCOMPARE(acceptance->messageId, QStringLiteral("9d2c4f1e-7b3a-4c55-9e61-0a1b2c3d4e5f"));
        QCOMPARE(acceptance->unitCount, 3);
        QCOMPARE(acceptance->acceptedUnitCount(), 2);
        QVERIFY(!acceptance->allUnitsAccepted());
        // Accepted units are looked up by unit index, so 1 gives the id of the second unit.
        QCOMPARE(acceptance->acceptedUnits.value(1), QStringLiteral("wamid.HBgMMjM3Njc3MDAwMDAxFQIAERgSQzI="));
    }

    void fullyAcceptedAndNothingAccepted() {
        const auto single = WhatsappBatchAcceptance::parse(jsonOf(R"({"contract_version":2,"may_resend":false,
            "message_id":" m-1 ","unit_count":1,"accepted_unit_count":1,
            "accepted_units":[{"unit_index":0,"provider_message_id":" wamid.A "}],
            "all_units_accepted":true,"provider_accepted":true})"));
        QVERIFY(single);
        QCOMPARE(single->messageId, QStringLiteral(" m-1 ")); // kept untrimmed
        QCOMPARE(single->acceptedUnits.value(0), QStringLiteral(" wamid.A "));
        QVERIFY(single->allUnitsAccepted());

        // An answer with nothing accepted is still valid as long as it is consistent: count 0, an
        // empty list and both flags false.
        const auto none = WhatsappBatchAcceptance::parse(jsonOf(R"({"contract_version":2,"may_resend":false,
            "message_id":"m-2","unit_count":2,"accepted_unit_count":0,"accepted_units":[],
            "all_units_accepted":false,"provider_accepted":false})"));
        QVERIFY(none);
        QVERIFY(none->acceptedUnits.isEmpty());
    }

    // Each row names one key of the partial answer and the JSON text to put there.
    void refusedAnswers_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value"); // replaces the key of the partial answer; "absent" removes it
        QTest::newRow("contract version 1") << "contract_version" << QByteArray("1");
        QTest::newRow("contract version as text") << "contract_version" << QByteArray(R"("2")");
        QTest::newRow("contract version missing") << "contract_version" << QByteArray("absent");
        QTest::newRow("may resend") << "may_resend" << QByteArray("true");
        QTest::newRow("may resend as 0") << "may_resend" << QByteArray("0");
        // An id of blanks only is refused, whereas blanks around a real id are kept, as " m-1 "
        // shows above.
        QTest::newRow("blank message id") << "message_id" << QByteArray(R"("   ")");
        QTest::newRow("numeric message id") << "message_id" << QByteArray("42");
        QTest::newRow("unit count real") << "unit_count" << QByteArray("3.0");
        // With no units, the accepted count of 2 is out of range as well.
        QTest::newRow("unit count zero") << "unit_count" << QByteArray("0");
        QTest::newRow("accepted count real") << "accepted_unit_count" << QByteArray("2.0");
        QTest::newRow("accepted count above units") << "accepted_unit_count" << QByteArray("4");
        QTest::newRow("units not a list") << "accepted_units" << QByteArray("{}");
        // One entry against an accepted count of 2.
        QTest::newRow("list shorter than the count")
            << "accepted_units" << QByteArray(R"([{"unit_index":0,"provider_message_id":"a"}])");
        // Accepted units must be the first ones without a gap. Indices 0 and 2 skip unit 1,
        // although the list length matches the count.
        QTest::newRow("accepted unit is not a leading unit")
            << "accepted_units" << QByteArray(R"([{"unit_index":0,"provider_message_id":"a"},{"unit_index":2,"provider_message_id":"b"}])");
        QTest::newRow("index as real")
            << "accepted_units" << QByteArray(R"([{"unit_index":0.0,"provider_message_id":"a"},{"unit_index":1,"provider_message_id":"b"}])");
        QTest::newRow("index repeated")
            << "accepted_units" << QByteArray(R"([{"unit_index":0,"provider_message_id":"a"},{"unit_index":0,"provider_message_id":"b"}])");
        // The indices 0 and 1 are fine here; the refusal is due to the provider id "a" standing
        // for two units.
        QTest::newRow("same provider id twice")
            << "accepted_units" << QByteArray(R"([{"unit_index":0,"provider_message_id":"a"},{"unit_index":1,"provider_message_id":"a"}])");
        QTest::newRow("element not a map") << "accepted_units" << QByteArray(R"(["a","b"])");
        // Only 2 of 3 units are accepted, so the flag cannot be true.
        QTest::newRow("all accepted contradicts the counts") << "all_units_accepted" << QByteArray("true");
        QTest::newRow("provider accepted missing") << "provider_accepted" << QByteArray("absent");
    }

    void refusedAnswers() {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        Json answer = partialAnswer();
        // "absent" is a marker and not JSON, so it has to be handled before the value is parsed.
        if (value == "absent") answer.erase(key.toStdString());
        else answer[key.toStdString()] = jsonOf(value);
        QVERIFY(!WhatsappBatchAcceptance::parse(answer));
    }

    // The contract version may be 2.0, but a unit count of 3.0 is refused. The second check keeps
    // the version at 2.0, which the first has just shown to be accepted, so the refusal comes from
    // the count.
    void versionIsComparedAsANumberButCountsMustBeIntegers() {
        Json answer = partialAnswer();
        answer["contract_version"] = 2.0;
        QVERIFY(WhatsappBatchAcceptance::parse(answer));
        answer["unit_count"] = 3.0;
        QVERIFY(!WhatsappBatchAcceptance::parse(answer));
    }

    // The count of 1 matches the list of one entry, and index 1 is within the two units. It is
    // refused because the accepted units have to start at 0.
    void singleUnitAtIndexOneIsRefused() {
        QVERIFY(!WhatsappBatchAcceptance::parse(jsonOf(R"({"contract_version":2,"may_resend":false,"message_id":"m",
            "unit_count":2,"accepted_unit_count":1,"accepted_units":[{"unit_index":1,"provider_message_id":"a"}],
            "all_units_accepted":false,"provider_accepted":true})")));
    }

    // Null, a list and a string are refused with an empty result, not with an exception.
    void answersThatAreNoMap() {
        QVERIFY(!WhatsappBatchAcceptance::parse(Json()));
        QVERIFY(!WhatsappBatchAcceptance::parse(jsonOf("[]")));
        QVERIFY(!WhatsappBatchAcceptance::parse(jsonOf(R"("ok")")));
    }
};

KAVELIN_TEST(WhatsappBatchAcceptanceTest)
#include "whatsapp_batch_acceptance_test.moc"
