/*
 * Checks how two versions of one message's delivery fields are merged into a single status, its
 * times, provider id and batch metadata. Each table row gives a current version, an incoming
 * version and the expected result as JSON text; snapshotOf turns the first two into snapshots,
 * mergeMessageStatusFields combines them, and resultAsJson writes the outcome back so that two
 * dumps can be compared. The other tests check, by address, which version supplies the batch
 * status, and how that batch metadata is laid over metadata the caller already has.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/message_status_merge.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// Anything but a string, such as the null of an unset time, becomes no time at all, so a row may
// leave deliveredAt and readAt out.
std::optional<Instant> optionalTime(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return Instant::parseIso8601(json::string(value));
}

// A version written as {"status", "deliveredAt", "readAt", "externalMessageId", "timestamp", "metadata"}.
MessageStatusSnapshot snapshotOf(const QByteArray &text) {
    // Kept as a named local because external below is bound by reference to what json::member
    // finds in it.
    const Json v = jsonOf(text);
    const Json &external = json::member(v, "externalMessageId");
    // The timestamp is dereferenced unchecked, so every version must carry one that parses. The
    // other members may be missing; missing metadata becomes an empty object.
    return MessageStatusSnapshot{
        .status = readDeliveryStatus(json::member(v, "status")),
        .deliveredAt = optionalTime(json::member(v, "deliveredAt")),
        .readAt = optionalTime(json::member(v, "readAt")),
        .externalMessageId = external.is_string() ? std::optional(json::string(external)) : std::nullopt,
        .timestamp = *Instant::parseIso8601(json::string(json::member(v, "timestamp"))),
        .metadata = v.contains("metadata") ? json::member(v, "metadata") : Json::object(),
    };
}

// Writes all five keys each time, with null for an absent value. The dumps keep insertion order,
// so the expected texts must list the same keys in this order.
Json resultAsJson(const MergedMessageStatusFields &merged) {
    Json out = Json::object();
    out["status"] = deliveryStatusText(merged.status);
    out["deliveredAt"] = merged.deliveredAt ? Json(merged.deliveredAt->toIsoUtc()) : Json();
    out["readAt"] = merged.readAt ? Json(merged.readAt->toIsoUtc()) : Json();
    out["externalMessageId"] = merged.externalMessageId ? Json(*merged.externalMessageId) : Json();
    out["batchMetadata"] = merged.batchMetadata ? *merged.batchMetadata : Json();
    return out;
}

} // namespace

// QtTest pairs merge with merge_data by name and runs it once for each row.
class MessageStatusMergeTest final : public QObject {
    Q_OBJECT
private slots:
    void merge_data() {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("incoming");
        QTest::addColumn<QByteArray>("expected");

        // The incoming version is five minutes newer but ranks lower, so read stays. Its
        // deliveredAt fills the gap in the current version, while readAt remains 10:02 and not
        // 10:09.
        QTest::newRow("read is never lost to a later delivered")
            << QByteArray(R"({"status":"read","readAt":"2026-03-01T10:02:00.000Z","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"delivered","deliveredAt":"2026-03-01T10:01:00.000Z","readAt":"2026-03-01T10:09:00.000Z","timestamp":"2026-03-01T10:05:00Z"})")
            << QByteArray(R"({"status":"read","deliveredAt":"2026-03-01T10:01:00.000Z","readAt":"2026-03-01T10:02:00.000Z","externalMessageId":null,"batchMetadata":null})");
        // Sent ranks 20 and queued 10, so five seconds of extra age do not matter. The blanks
        // around the id are trimmed in the result.
        QTest::newRow("sent with provider id beats a later queued copy")
            << QByteArray(R"({"status":"sent","externalMessageId":" wamid.HBgM ","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"queued","timestamp":"2026-03-01T10:00:05Z"})")
            << QByteArray(R"({"status":"sent","deliveredAt":null,"readAt":null,"externalMessageId":"wamid.HBgM","batchMetadata":null})");
        // Queued and sending share rank 10 and the times match, which leaves the current version
        // as the tie-breaker.
        QTest::newRow("equal ranks and times keep the current status")
            << QByteArray(R"({"status":"queued","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"sending","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"queued","deliveredAt":null,"readAt":null,"externalMessageId":null,"batchMetadata":null})");
        // One microsecond is enough to make the incoming version the later one, so times must not
        // be cut to milliseconds before they are compared.
        QTest::newRow("equal ranks and a later incoming version")
            << QByteArray(R"({"status":"queued","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"sending","timestamp":"2026-03-01T10:00:00.000001Z"})")
            << QByteArray(R"({"status":"sending","deliveredAt":null,"readAt":null,"externalMessageId":null,"batchMetadata":null})");
        // Rank alone would keep sent, since failed ranks 0, and the failure is also an hour older.
        // It still wins, and the known provider id survives.
        QTest::newRow("incoming failure wins over sent")
            << QByteArray(R"({"status":"sent","externalMessageId":"wamid.1","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"failed","timestamp":"2026-03-01T09:00:00Z"})")
            << QByteArray(R"({"status":"failed","deliveredAt":null,"readAt":null,"externalMessageId":"wamid.1","batchMetadata":null})");
        // The reverse limit: a delivery already known outlasts a failure reported two minutes
        // after it.
        QTest::newRow("failure yields to a known delivery")
            << QByteArray(R"({"status":"delivered","deliveredAt":"2026-03-01T10:01:00.000Z","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"failed","timestamp":"2026-03-01T10:03:00Z"})")
            << QByteArray(R"({"status":"delivered","deliveredAt":"2026-03-01T10:01:00.000Z","readAt":null,"externalMessageId":null,"batchMetadata":null})");
        // An incomplete batch may lower the status, and it clears deliveredAt too. The batch
        // metadata leaves out the unrelated "note" member.
        QTest::newRow("incoming incomplete batch turns sent back to sending")
            << QByteArray(R"({"status":"sent","deliveredAt":"2026-03-01T10:01:00.000Z","externalMessageId":"wamid.1","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"sent","timestamp":"2026-03-01T10:00:09Z","metadata":{"note":"x","wa_batch_complete":false,"wa_payload_count":2,"wa_accepted_unit_count":1,"wa_message_ids":["wamid.1"]}})")
            << QByteArray(R"({"status":"sending","deliveredAt":null,"readAt":null,"externalMessageId":"wamid.1","batchMetadata":{"wa_batch_complete":false,"wa_payload_count":2,"wa_accepted_unit_count":1,"wa_message_ids":["wamid.1"]}})");
        QTest::newRow("a complete batch is authoritative whatever the times")
            << QByteArray(R"({"status":"sent","timestamp":"2026-03-01T10:00:00Z","metadata":{"wa_batch_complete":true,"wa_message_ids":["a","b"]}})")
            << QByteArray(R"({"status":"sending","timestamp":"2026-03-01T11:00:00Z","metadata":{"wa_batch_complete":false,"wa_message_ids":["a"]}})")
            << QByteArray(R"({"status":"sent","deliveredAt":null,"readAt":null,"externalMessageId":null,"batchMetadata":{"wa_batch_complete":true,"wa_message_ids":["a","b"]}})");
        // The current version has no batch flag, so its read status and its readAt of 10:02 are
        // both left out of the result.
        QTest::newRow("only batch versions count once one has a batch status")
            << QByteArray(R"({"status":"read","readAt":"2026-03-01T10:02:00.000Z","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"sent","timestamp":"2026-03-01T10:00:01Z","metadata":{"wa_batch_complete":true,"wa_message_ids":["a","b"]}})")
            << QByteArray(R"({"status":"sent","deliveredAt":null,"readAt":null,"externalMessageId":null,"batchMetadata":{"wa_batch_complete":true,"wa_message_ids":["a","b"]}})");
        QTest::newRow("incoming provider id wins, trimmed")
            << QByteArray(R"({"status":"sent","externalMessageId":"wamid.old","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"sent","externalMessageId":"  wamid.new\n","timestamp":"2026-03-01T10:00:00Z"})")
            << QByteArray(R"({"status":"sent","deliveredAt":null,"readAt":null,"externalMessageId":"wamid.new","batchMetadata":null})");
    }

    void merge() {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, incoming);
        QFETCH(QByteArray, expected);
        const auto merged = mergeMessageStatusFields(snapshotOf(current), snapshotOf(incoming));
        // Comparing dumps makes key order count and shows both texts in full when a row fails.
        QCOMPARE(json::dump(resultAsJson(merged)), json::dump(jsonOf(expected)));
    }

    void equalBatchFlagsPickTheLaterVersionAndIncomingOnTies() {
        const auto older = snapshotOf(R"({"status":"sent","timestamp":"2026-03-01T10:00:00Z","metadata":{"wa_batch_complete":true}})");
        const auto newer = snapshotOf(R"({"status":"sent","timestamp":"2026-03-01T10:00:01Z","metadata":{"wa_batch_complete":true}})");
        // The function returns a pointer to one of its arguments, so addresses are compared. Newer
        // wins from either position.
        QCOMPARE(authoritativeWhatsappBatchStatus(newer, older), &newer);
        QCOMPARE(authoritativeWhatsappBatchStatus(older, newer), &newer);
        // Equal in content but a separate object, so the address tells that the second argument
        // wins a tie.
        const auto twin = older;
        QCOMPARE(authoritativeWhatsappBatchStatus(older, twin), &twin);
        // The flag here is the text "true", not a JSON boolean, so neither version has a batch
        // status and the answer is null.
        const auto plain = snapshotOf(R"({"status":"sent","timestamp":"2026-03-01T10:00:00Z","metadata":{"wa_batch_complete":"true"}})");
        QCOMPARE(authoritativeWhatsappBatchStatus(plain, plain), nullptr);
        QVERIFY(!whatsappBatchStatusMetadata(nullptr));
    }

    void preservedMetadataKeepsOrderAndLaysTheBatchOver() {
        const auto current = snapshotOf(R"({"status":"sent","timestamp":"2026-03-01T10:00:00Z","metadata":{"wa_batch_complete":true,"wa_message_ids":["a","b"],"wa_last_status":"sent"}})");
        const auto incoming = snapshotOf(R"({"status":"sent","timestamp":"2026-03-01T10:00:00Z"})");
        const auto merged = mergeMessageStatusFields(current, incoming);
        // The batch's true replaces false in place, between workspace_id and zeta; keys the map
        // lacked are appended after zeta.
        const Json kept = merged.preserveBatchMetadata(jsonOf(R"({"workspace_id":"w1","wa_batch_complete":false,"zeta":1})"));
        QCOMPARE(json::dump(kept),
                 QByteArray(R"({"workspace_id":"w1","wa_batch_complete":true,"zeta":1,"wa_message_ids":["a","b"],"wa_last_status":"sent"})"));

        // With no batch on either side, the caller's metadata must come back unchanged.
        const auto noBatch = mergeMessageStatusFields(incoming, incoming);
        const Json own = jsonOf(R"({"a":1})");
        QVERIFY(noBatch.preserveBatchMetadata(own) == own);
    }
};

KAVELIN_TEST(MessageStatusMergeTest)
#include "message_status_merge_test.moc"
