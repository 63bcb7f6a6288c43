/*
 * Feeds message rows to the predicates that decide whether a reminder must stay hidden and whether
 * its reveal is complete. The table test covers rows given as JSON text; the other two start from
 * one complete reveal, break a single thing in it and expect the row to be hidden again. Every use
 * builds that reveal anew, so an edit in one case can't leak into the next. The two predicates
 * aren't opposites: an ordinary message is neither hidden nor revealed.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/cindrove_projection.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// A reminder the backend revealed after the customer's reply, as a message row carries it.
Json revealedMetadata() {
    return jsonOf(R"({
        "source_kind": "cindrove", "message_origin": "cindrove", "automation_kind": "cindrove",
        "source_module": "cindrove_worker", "kavelin_visibility_mode": "inbound_reply_only",
        "kavelin_delivery_scope": "rappel_cycle",
        "kavelin_correlation_version": "workspace_connection_waba_sender_provider_context_v1",
        "source_record_id": "rappel-2026-03-0042", "visibility_status": "revealed_on_inbound_reply",
        "template_revealed_on_inbound_reply": true, "workspace_id": "ws-1"
    })");
}

// The contract goes one level down, under metadata, so the row itself carries no signal key until
// a test copies some onto it.
Json rowWith(const Json &metadata) {
    return Json{{"id", "m-1"}, {"type", "template"}, {"metadata", metadata}};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name.
class CindroveProjectionTest final : public QObject {
    Q_OBJECT
private slots:
    // No row here is a complete reveal, so the revealed column is false throughout; the positive
    // cases are in completeRevealAndWhatBreaksIt.
    void hiddenRule_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("revealed");
        QTest::newRow("ordinary message") << QByteArray(R"({"id":"m","metadata":{"wa_last_status":"read"}})") << false << false;
        // A single contract key marks the row as a reminder, and with the rest of the contract
        // absent it can't count as revealed.
        QTest::newRow("one signal key alone") << QByteArray(R"({"id":"m","metadata":{"source_kind":"cindrove"}})") << true << false;
        // Blanks and capitals still count as the signal, here on the row itself instead of in
        // metadata.
        QTest::newRow("signal in capitals contradicts the contract")
            << QByteArray(R"({"id":"m","source_kind":" CINDROVE "})") << true << false;
        QTest::newRow("hidden flag without a policy")
            << QByteArray(R"({"id":"m","metadata":{"confidential_client_message_hidden":true}})") << true << false;
        // Once the row says a policy protects the client, the hidden flag alone no longer hides
        // it; the signal has to be there too, as in the next case.
        QTest::newRow("hidden flag under a policy without the signal")
            << QByteArray(R"({"id":"m","confidential_client_is_protected":true,"metadata":{"confidential_client_message_hidden":true}})")
            << false << false;
        QTest::newRow("hidden flag under a policy with the signal")
            << QByteArray(R"({"id":"m","confidential_client_is_protected":true,"message_origin":"cindrove","metadata":{"confidential_client_message_hidden":true}})")
            << true << false;
        // The status is matched without regard to case or outer blanks, and it hides the row by
        // itself.
        QTest::newRow("pending reply status even without the signal")
            << QByteArray(R"({"id":"m","visibility_status":" Hidden_Pending_Reply "})") << true << false;
        // An array holding the same words is no row, so it has neither property.
        QTest::newRow("row of another kind") << QByteArray(R"(["source_kind","cindrove"])") << false << false;
    }

    void hiddenRule() {
        QFETCH(QByteArray, row);
        QFETCH(bool, hidden);
        QFETCH(bool, revealed);
        const Json value = jsonOf(row);
        QCOMPARE(cindroveProjectionMustRemainHidden(value), hidden);
        QCOMPARE(isCompleteRevealedCindroveProjection(value), revealed);
    }

    void completeRevealAndWhatBreaksIt() {
        QVERIFY(!cindroveProjectionMustRemainHidden(rowWith(revealedMetadata())));
        QVERIFY(isCompleteRevealedCindroveProjection(rowWith(revealedMetadata())));
        // Callers holding only the metadata pass it as the row.
        QVERIFY(isCompleteRevealedCindroveProjection(revealedMetadata()));

        Json longId = revealedMetadata();
        // An id of 128 characters is the longest that still passes; 129 makes the reveal
        // incomplete and hides the row.
        longId["source_record_id"] = std::string(128, 'r');
        QVERIFY(isCompleteRevealedCindroveProjection(rowWith(longId)));
        longId["source_record_id"] = std::string(129, 'r');
        QVERIFY(cindroveProjectionMustRemainHidden(rowWith(longId)));

        // The row repeats the contract with another record id: two ids, so it stays hidden.
        const Json contract = revealedMetadata();
        Json row = rowWith(contract);
        // Copying identical values onto the row leaves both surfaces in agreement, so repeating
        // the contract does no harm.
        for (const auto &[key, value] : contract.items()) row[key] = value;
        QVERIFY(!cindroveProjectionMustRemainHidden(row));
        row["source_record_id"] = "rappel-2026-03-0043";
        QVERIFY(cindroveProjectionMustRemainHidden(row));

        // Any surface saying "still pending" wins over the reveal.
        Json pending = revealedMetadata();
        pending["visibility_status"] = "hidden_pending_reply";
        Json revealedRow = rowWith(pending);
        // The row now holds the full reveal while its metadata still says pending.
        for (const auto &[key, value] : contract.items()) revealedRow[key] = value;
        QVERIFY(cindroveProjectionMustRemainHidden(revealedRow));

        Json notRevealed = revealedMetadata();
        // Only the boolean true counts as a reveal, not the text "true".
        notRevealed["template_revealed_on_inbound_reply"] = "true";
        QVERIFY(cindroveProjectionMustRemainHidden(rowWith(notRevealed)));

        Json missingVersion = revealedMetadata();
        // Losing one key of the contract is enough to hide the row.
        missingVersion.erase("kavelin_correlation_version");
        QVERIFY(cindroveProjectionMustRemainHidden(rowWith(missingVersion)));
    }

    void severalRowsOfOneMessage() {
        // The second row repeats only the record id, which suffices: a partial row needn't carry
        // the contract, it just mustn't contradict it.
        const std::vector<Json> agreeing{rowWith(revealedMetadata()), Json{{"id", "m-1"}, {"source_record_id", "rappel-2026-03-0042"}}};
        QVERIFY(!cindroveProjectionSurfacesMustRemainHidden(agreeing));
        const std::vector<Json> disagreeing{rowWith(revealedMetadata()), Json{{"id", "m-1"}, {"source_record_id", "other"}}};
        QVERIFY(cindroveProjectionSurfacesMustRemainHidden(disagreeing));
        // With no rows there is nothing to hide.
        QVERIFY(!cindroveProjectionSurfacesMustRemainHidden({}));
    }
};

KAVELIN_TEST(CindroveProjectionTest)
#include "cindrove_projection_test.moc"
