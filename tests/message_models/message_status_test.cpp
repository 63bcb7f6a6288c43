/*
 * Checks how a message's effective delivery status, its rank and the proof that a provider
 * accepted it follow from the stored status, the times, the provider id and the metadata. Fixed
 * tables pin single rules and their precedence. Seeded random rounds then compare the tested
 * functions with textrules, a second implementation built on plain JSON look-ups, and a last
 * exhaustive loop compares facts packed into bits with the same facts held in fields. The second
 * implementation borrows deliveryStatusRank, isAtLeastSent and the reading of the six plain words
 * from the tested code, so only the tables pin those.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/message_status.h"

#include "chat_models/message.h"
#include "chat_models/message_status_merge.h"
#include "chat_values/json_values.h"

#include <QRandomGenerator>
#include <QTest>
#include <variant>

using namespace kavelin::message;

namespace {

// The text-based rules the enum and flag rules replaced, kept as their oracle.
namespace textrules {

// Trims and ignores case, then hands the plain spelling to readDeliveryStatus, so " READ " gives
// what "read" gives. Whole words must match: "sen" and "deliveredx" give nothing.
std::optional<DeliveryStatus> read(const QString &text) {
    const QString word = text.trimmed();
    for (const char *spelling : {"queued", "sending", "sent", "delivered", "read", "failed"})
        if (word.compare(QLatin1String(spelling), Qt::CaseInsensitive) == 0) return readDeliveryStatus(QString::fromLatin1(spelling));
    // Two aliases that have no enum value of their own; both count as sent, so writing the status
    // back gives "sent" and not the alias.
    if (word.compare(QLatin1String("submitted"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("accepted"), Qt::CaseInsensitive) == 0)
        return DeliveryStatus::sent;
    return std::nullopt;
}

// Containers and null are refused before the conversion to text. Other kinds are read as their
// text, so the number 3 is merely an unknown word.
std::optional<DeliveryStatus> read(const Json &value) {
    if (value.is_null() || value.is_object() || value.is_array()) return std::nullopt;
    return read(json_values::text(value));
}

// Follows object keys and array indexes, and returns a pointer into root, valid only as long as
// root lives unchanged. A step that meets the wrong kind, a missing key or an index past the end
// gives null. For {"messages":[]} the path "messages", 0 stops at the index, as 0 >= 0.
const Json *walk(const Json &root, std::initializer_list<std::variant<const char *, int>> path) {
    const Json *current = &root;
    for (const auto &step : path) {
        if (const auto *key = std::get_if<const char *>(&step)) {
            if (!current->is_object()) return nullptr;
            const auto it = current->find(*key);
            if (it == current->end()) return nullptr;
            current = &*it;
        } else {
            const int index = std::get<int>(step);
            if (!current->is_array() || std::size_t(index) >= current->size()) return nullptr;
            current = &(*current)[std::size_t(index)];
        }
    }
    return current;
}

// Missing, null and blank values all come back as empty text, which is the one thing proof asks
// about. The number 4411 gives non-empty text and therefore counts as an id.
QString nested(const Json &root, std::initializer_list<std::variant<const char *, int>> path) {
    const Json *value = walk(root, path);
    if (!value || value->is_null()) return {};
    return json_values::text(*value).trimmed().toLower();
}

// An array such as ["read"] is not empty by this rule, yet it yields no status either, because
// walk refuses a key on anything but an object.
bool emptyMetadata(const Json &m) { return m.is_null() || (m.is_object() && m.empty()); }

// Picks the highest-ranked status among seven places, in a fixed order that settles ties. An
// incomplete batch is decided first, so {"wa_batch_complete":false,"wa_last_status":"read"} gives
// sending and read is not looked at.
std::optional<DeliveryStatus> metadataStatus(const Json &metadata) {
    if (json_values::isFalseFlag(json::member(metadata, "wa_batch_complete"))) return DeliveryStatus::sending;
    if (emptyMetadata(metadata)) return std::nullopt;
    std::optional<DeliveryStatus> best;
    for (const Json *candidate : {walk(metadata, {"wa_last_status"}), walk(metadata, {"wa_last_status_observed"}),
                                  walk(metadata, {"wa_last_status_payload", "status"}),
                                  walk(metadata, {"wa_last_status_observed_payload", "status"}),
                                  walk(metadata, {"provider_acceptance_status"}), walk(metadata, {"provider_status"}),
                                  walk(metadata, {"status"})}) {
        const auto status = candidate ? read(*candidate) : std::nullopt;
        // The test for an empty best lets failed in, as its rank is 0. The strict comparison keeps
        // the earlier of two equals: queued in wa_last_status stays ahead of sending in status,
        // both rank 10.
        if (status && (!best || deliveryStatusRank(*status) > deliveryStatusRank(*best))) best = status;
    }
    return best;
}

// Tells whether anything shows that the provider took the message. Failure in either the given
// status or the metadata rules it out before any id is looked at, so the order of these checks
// matters.
bool proof(std::optional<DeliveryStatus> s, const QString &externalId, const Json &metadata) {
    const auto m = metadataStatus(metadata);
    if (s == DeliveryStatus::failed || m == DeliveryStatus::failed) return false;
    if (!externalId.trimmed().isEmpty()) return true;
    if (s && isAtLeastSent(*s)) return true;
    if (m && isAtLeastSent(*m)) return true;
    if (emptyMetadata(metadata)) return false;
    for (const char *key : {"provider_message_id", "external_message_id", "wa_message_id"})
        if (!nested(metadata, {key}).isEmpty()) return true;
    if (!nested(metadata, {"wa_response", "messages", 0, "id"}).isEmpty()) return true;
    // Only the length of the list counts, not what its entries hold.
    const Json *ids = walk(metadata, {"wa_message_ids"});
    return ids && ids->is_array() && !ids->empty();
}

// Applies the rules from strongest to weakest: incomplete batch, read, delivered, failed, proof of
// acceptance, then the stored status. A stored failure with a read time is thus read, while a
// stored failure with a provider id stays failed.
DeliveryStatus effective(std::optional<DeliveryStatus> status, bool delivered, bool readTime, const QString &externalId,
                         const Json &metadata) {
    // metadataStatus also answers sending for this flag, but a read time would win below if the
    // flag were not tested first.
    if (json_values::isFalseFlag(json::member(metadata, "wa_batch_complete"))) return DeliveryStatus::sending;
    const DeliveryStatus s = status.value_or(DeliveryStatus::queued);
    const auto m = metadataStatus(metadata);
    if (readTime || s == DeliveryStatus::read || m == DeliveryStatus::read) return DeliveryStatus::read;
    if (delivered || s == DeliveryStatus::delivered || m == DeliveryStatus::delivered) return DeliveryStatus::delivered;
    if (s == DeliveryStatus::failed || m == DeliveryStatus::failed) return DeliveryStatus::failed;
    if (proof(s, externalId, metadata)) return DeliveryStatus::sent;
    // Only queued or sending get this far, since sent is its own proof. A sending found in the
    // metadata is not taken over: stored queued stays queued.
    return s;
}

} // namespace textrules

// Mixes valid words, aliases, unknown words and near misses. U+017F folds to a plain s when case
// is ignored, and U+00A0 is a blank to QString::trimmed, so both test the edges of matching. The
// literals must be UTF-8 in the built program, as fromUtf8 reads them.
QString randomWord(QRandomGenerator &random) {
    static const char *const words[] = {"read", " READ ", "delivered", "Sent", "sending", "queued", "failed", "accepted",
                                        "submitted", "pending", "", "  ", "\u017Fent", "r\u00E9ad", "\u00A0read\u00A0",
                                        "\tfailed\n", "deliveredx", "sen"};
    return QString::fromUtf8(words[random.bounded(int(std::size(words)))]);
}

// Picks a value without knowing the key it will go under, so flags, ids and payloads often get the
// wrong kind. Draws 7 and 8 both reach the default, which makes a word twice as likely as any
// other single case.
Json randomLeaf(QRandomGenerator &random) {
    switch (random.bounded(9)) {
    case 0: return Json();
    // The comparison makes this a JSON boolean; the bare draw would be stored as a number.
    case 1: return random.bounded(2) == 1;
    case 2: return 4411;
    case 3: return Json::array();
    case 4: return Json::array({"wamid.A"});
    case 5: return Json{{"status", randomWord(random)}};
    case 6: return Json{{"messages", Json::array({Json{{"id", random.bounded(2) ? "wamid.B" : " "}}})}};
    default: return randomWord(random);
    }
}

// One draw in ten gives null or an array in place of an object, to cover metadata that is not a
// map.
Json randomMetadata(QRandomGenerator &random) {
    static const char *const keys[] = {"wa_batch_complete", "wa_last_status", "wa_last_status_observed",
                                       "wa_last_status_payload", "wa_last_status_observed_payload",
                                       "provider_acceptance_status", "provider_status", "status", "provider_message_id",
                                       "external_message_id", "wa_message_id", "wa_response", "wa_message_ids", "other"};
    if (random.bounded(10) == 0) return random.bounded(2) ? Json() : Json::array({"read"});
    Json metadata = Json::object();
    // Makes zero to three assignments; a key drawn twice is overwritten, so the map may end up
    // smaller.
    for (int i = random.bounded(4); i > 0; --i) metadata[keys[random.bounded(int(std::size(keys)))]] = randomLeaf(random);
    return metadata;
}

} // namespace

// QtTest runs each test that has a matching _data function once per row, and the others once.
class MessageStatusTest final : public QObject {
    Q_OBJECT
private slots:
    // The delivered and read columns only say whether a time exists; the test body supplies the
    // times.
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
        // A null text and an unknown word are treated alike: no status is read, and queued with
        // rank 10 takes its place.
        QTest::newRow("null status") << QString() << false << false << "" << QByteArray("null") << "queued" << 10;
        QTest::newRow("unknown word") << "pending_upload" << false << false << "" << QByteArray("{}") << "queued" << 10;
        QTest::newRow("placeholder pseudo status") << "hidden" << false << false << "" << QByteArray("{}") << "queued" << 10;
        QTest::newRow("sending stays") << "sending" << false << false << "" << QByteArray("{}") << "sending" << 10;
        // This row and the next three fix where failure stands: below a read or delivered time,
        // above a provider id. An id lifts only a message that has not failed, from queued to
        // sent.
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
        // Ids need not be strings; the number is judged by its text.
        QTest::newRow("numeric provider message id")
            << "queued" << false << false << "" << QByteArray(R"({"provider_message_id":4411})") << "sent" << 20;
        QTest::newRow("metadata read beats stored sent")
            << "sent" << false << false << "" << QByteArray(R"({"wa_last_status_payload":{"status":"READ"}})") << "read" << 40;
        // Both the stored sent and the id speak for acceptance, but a failure in the metadata
        // overrules them.
        QTest::newRow("metadata failure without evidence")
            << "sent" << false << false << "wamid.C" << QByteArray(R"({"provider_status":"failed"})") << "failed" << 0;
        // Status, time and id all point to sent or beyond, and the flag still brings the result
        // down to sending.
        QTest::newRow("incomplete batch beats read time")
            << "read" << false << true << "wamid.D" << QByteArray(R"({"wa_batch_complete":false})") << "sending" << 10;
        // Only a JSON false marks a batch as incomplete. The text "false" is ignored, so the read
        // time decides.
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
        // The facts hold a pointer to the metadata, so it has to live in a local until the call is
        // done.
        const Json meta = jsonOf(metadata);
        const DeliveryStatus result = effectiveDeliveryStatus({.status = readDeliveryStatus(status),
                                                               .deliveredAt = deliveredAt,
                                                               .readAt = readAt,
                                                               .externalMessageId = externalId,
                                                               .metadata = &meta});
        QCOMPARE(deliveryStatusText(result), effective);
        QCOMPARE(deliveryStatusRank(result), rank);
        // The boundary lies at 20: queued and sending with 10 and failed with 0 are below it.
        QCOMPARE(isAtLeastSent(result), rank >= 20);

        // The same through a message record.
        MessageFields fields = whatsappFields();
        // The record gets the raw status text, where the facts above got the status already read,
        // so this also covers the record's own reading of it.
        fields.status = status;
        fields.deliveredAt = deliveredAt;
        fields.readAt = readAt;
        fields.externalMessageId = externalId;
        fields.metadata = meta;
        QCOMPARE(deliveryStatusText(effectiveDeliveryStatus(Message(fields))), effective);
    }

    // An empty expected text means that the metadata yields no status.
    void metadataCandidates_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("expected");
        QTest::newRow("higher later candidate wins") << QByteArray(R"({"wa_last_status":"sent","provider_status":"delivered"})") << "delivered";
        QTest::newRow("tie keeps the earlier one") << QByteArray(R"({"wa_last_status":"queued","status":"sending"})") << "queued";
        QTest::newRow("unknown words are never chosen") << QByteArray(R"({"wa_last_status":"pending","status":"failed"})") << "failed";
        QTest::newRow("alias in a payload") << QByteArray(R"({"wa_last_status_observed_payload":{"status":" Accepted "}})") << "sent";
        // The payload is a string, so there is no "status" member to look up, and its own text is
        // not used instead.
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
        // QString compares null and empty texts as equal, so QString() matches the "" of the
        // table.
        QCOMPARE(best ? deliveryStatusText(*best) : QString(), expected);
    }

    // Queued and sending must stay equal, because a merge of the two is then settled by time and
    // not by rank.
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
        // The six plain words are written back just as they were read; the rows after them are
        // normalised or refused.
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
        // The JSON overload must agree with the text one, also for a null text, which becomes an
        // empty JSON string.
        QCOMPARE(readDeliveryStatus(Json(text.toStdString())), status);
        // Writing and reading again must settle at once: "Accepted" reads as sent, is written as
        // "sent" and reads as sent again.
        if (status) QCOMPARE(readDeliveryStatus(deliveryStatusText(*status)), status);
    }

    // The enum and flag rules, and a message's kept status, give what the text rules gave, and
    // the merge of two messages gives what the merge of their hand-made versions gives.
    void sameStatusesAsTheTextRules() {
        // The fixed seed makes every run draw the same cases, so a failure can be repeated. Adding
        // or removing a draw shifts all the cases after it.
        QRandomGenerator random(20261216);
        for (int round = 0; round < 5000; ++round) {
            const Json metadata = randomMetadata(random);
            const QString status = randomWord(random);
            // Times are kept rare, since either one ends the decision early. About 69 percent of
            // the rounds (4/5 times 6/7) have neither and can reach the later rules.
            const bool delivered = random.bounded(5) == 0, readTime = random.bounded(7) == 0;
            const QString externalId = random.bounded(3) == 0 ? randomWord(random) : QString();
            const auto expected = textrules::effective(textrules::read(status), delivered, readTime, externalId, metadata);
            QCOMPARE(readDeliveryStatus(status), textrules::read(status));
            QCOMPARE(readDeliveryStatus(Json(status.toStdString())), textrules::read(Json(status.toStdString())));
            QCOMPARE(metadataDeliveryStatus(metadata), textrules::metadataStatus(metadata));
            const MessageDeliveryFacts facts{.status = readDeliveryStatus(status),
                                             .deliveredAt = delivered ? std::optional(at("2026-03-01T10:01:00Z")) : std::nullopt,
                                             .readAt = readTime ? std::optional(at("2026-03-01T10:02:00Z")) : std::nullopt,
                                             .externalMessageId = externalId,
                                             .metadata = &metadata};
            // The dumped metadata goes into the failure message, as the round has no row name to
            // identify it.
            QVERIFY2(effectiveDeliveryStatus(facts) == expected, qPrintable(QString::fromStdString(metadata.dump())));
            QCOMPARE(hasProviderAcceptanceProof(facts), textrules::proof(facts.status, externalId, metadata));

            MessageFields fields = whatsappFields();
            fields.status = status;
            fields.deliveredAt = facts.deliveredAt;
            fields.readAt = facts.readAt;
            // Set only when there is text, so that records without any id are covered too;
            // value_or turns the absent id into the empty text the text rules expect.
            if (!externalId.isEmpty()) fields.externalMessageId = externalId;
            fields.metadata = metadata;
            // Offsets of 0, 1 or 2 microseconds, drawn again for the incoming message, make the
            // two times equal in about a third of the merges.
            fields.timestamp = at("2026-03-01T10:00:00Z").plusMicros(random.bounded(3));
            const Message message(fields);
            // The expected value is worked out from what the record hands back, not from the
            // fields it was built with.
            QCOMPARE(effectiveDeliveryStatus(message),
                     textrules::effective(textrules::read(message.status()), delivered, readTime,
                                          message.externalMessageId().value_or(QString()), message.metadata()));
            // The facts a message hands out carry its stored status as read once, not the text.
            const MessageDeliveryFacts kept = MessageDeliveryFacts::of(message);
            QCOMPARE(kept.status, textrules::read(status));
            QCOMPARE(effectiveDeliveryStatus(kept), effectiveDeliveryStatus(message));
            QCOMPARE(hasProviderAcceptanceProof(kept),
                     textrules::proof(textrules::read(status), message.externalMessageId().value_or(QString()), message.metadata()));
            const QString otherStatus = randomWord(random);
            // A changed status text must replace the status read earlier. If the copy carried the
            // old one along, both checks below would fail whenever the two words mean different
            // things.
            const Message restated = message.copyWith([&](MessageFields &f) { f.status = otherStatus; });
            QCOMPARE(MessageDeliveryFacts::of(restated).status, textrules::read(otherStatus));
            QCOMPARE(MessageStatusSnapshot::of(restated).status, textrules::read(otherStatus));

            const Message other(fields);
            // Builds a version from the record's getters and reads the status text afresh, as a
            // reference for what MessageStatusSnapshot::of takes from the same record.
            const auto handMade = [](const Message &m) {
                return MessageStatusSnapshot{.status = readDeliveryStatus(m.status()), .deliveredAt = m.deliveredAt(),
                                             .readAt = m.readAt(), .externalMessageId = m.externalMessageId(),
                                             .timestamp = m.timestamp(), .metadata = m.metadata()};
            };
            MessageFields incomingFields = whatsappFields();
            incomingFields.status = randomWord(random);
            incomingFields.metadata = randomMetadata(random);
            incomingFields.timestamp = at("2026-03-01T10:00:00Z").plusMicros(random.bounded(3));
            const Message incoming(incomingFields);
            // The whole merge results are compared, so a difference in a time, the id or the batch
            // metadata shows up as well as one in the status.
            QVERIFY(mergeMessageStatusFields(MessageStatusSnapshot::of(other), MessageStatusSnapshot::of(incoming))
                    == mergeMessageStatusFields(handMade(other), handMade(incoming)));
        }
    }

    // Maps past a handful of members are read by look-ups instead of one pass: the same answers,
    // with near-miss keys around the ones the rules read.
    void sameStatusesForMapsOfManyMembers() {
        QRandomGenerator random(20261217);
        static const char *const nearMisses[] = {"wa_last_statu", "status_", "provider_statuses", "wa_message_idz",
                                                 "external_message", "Status", "wa_response_", "other"};
        for (int round = 0; round < 2000; ++round) {
            Json metadata = randomMetadata(random);
            // A string key can be added to an object but not to an array. Such rounds are skipped,
            // so somewhat fewer than 2000 are checked.
            if (!metadata.is_object()) continue;
            // Half of the maps get 20 extra assignments and the rest 0 to 13, which puts sizes on
            // both sides of the switch between the two ways of reading.
            const int filler = random.bounded(2) ? 20 : random.bounded(14);
            // Every third name ends in 0 and may repeat, so the map can grow by less than filler.
            // Each name ends in a digit, as in "status_4", and therefore never equals a key that
            // the rules read.
            for (int i = 0; i < filler; ++i)
                metadata[std::string(nearMisses[random.bounded(int(std::size(nearMisses)))]) + std::to_string(i % 3 ? i : 0)] =
                    randomLeaf(random);
            QVERIFY2(metadataDeliveryStatus(metadata) == textrules::metadataStatus(metadata),
                     qPrintable(QString::fromStdString(metadata.dump())));
            const QString status = randomWord(random);
            // No times and no provider id are given, so the result rests on the status word and
            // the metadata alone.
            const MessageDeliveryFacts facts{.status = readDeliveryStatus(status), .metadata = &metadata};
            QVERIFY2(effectiveDeliveryStatus(facts)
                         == textrules::effective(textrules::read(status), false, false, QString(), metadata),
                     qPrintable(QString::fromStdString(metadata.dump())));
            QCOMPARE(hasProviderAcceptanceProof(facts), textrules::proof(facts.status, QString(), metadata));
        }
    }

    // A message's facts packed with its own bits give, for every combination they can say, what
    // the rules over the same facts' fields give.
    void packedMessageFactsAgreeWithTheFields() {
        const std::optional<DeliveryStatus> statuses[] = {std::nullopt,          DeliveryStatus::queued,
                                                          DeliveryStatus::sending, DeliveryStatus::sent,
                                                          DeliveryStatus::delivered, DeliveryStatus::read,
                                                          DeliveryStatus::failed};
        // The blank id must pack like the empty one, because ids are trimmed before they count as
        // proof.
        const QString ids[] = {QString(), QStringLiteral(" \t"), QStringLiteral("wamid.1")};
        const Instant when = at("2026-03-01T10:01:00Z");
        int cases = 0;
        for (const auto metadataStatus : statuses)
            for (int flags = 0; flags < 16; ++flags) {
                // Set by hand so that the loop also reaches mixtures no real metadata gives, such
                // as empty together with a provider id. Each flag has its own bit: 5 means empty
                // and hasBatchStatus.
                MetadataDeliveryFacts metadata;
                metadata.status = metadataStatus;
                metadata.empty = flags & 1;
                metadata.incompleteBatch = flags & 2;
                metadata.hasBatchStatus = flags & 4;
                metadata.providerId = flags & 8;
                for (const auto stored : statuses)
                    for (const QString &id : ids)
                        for (int times = 0; times < 4; ++times) {
                            // The stored status is added to the metadata bits first; both versions
                            // below start from this value, and only the packed one gains the id
                            // and the times.
                            const quint16 bits = withPackedStoredStatus(metadata.packed(), stored);
                            MessageDeliveryFacts fields{.status = stored,
                                                        .deliveredAt = times & 1 ? std::optional(when) : std::nullopt,
                                                        .readAt = times & 2 ? std::optional(when) : std::nullopt,
                                                        .externalMessageId = id,
                                                        .packedMetadataFacts = bits};
                            MessageDeliveryFacts packed = fields;
                            packed.packedMetadataFacts = withPackedMessageFacts(bits, id, times & 1, times & 2);
                            // The bits alone: the fields a packed version carries are not read.
                            packed.deliveredAt = packed.readAt = std::nullopt;
                            packed.externalMessageId = {};
                            // The field version gets its metadata facts as a separate argument
                            // here, while the proof check below takes them from the bits it
                            // carries.
                            QCOMPARE(effectiveDeliveryStatus(packed), effectiveDeliveryStatus(fields, metadata));
                            QCOMPARE(hasProviderAcceptanceProof(packed), hasProviderAcceptanceProof(fields));
                            // Adding the id and the times must not disturb the stored status in
                            // the same word, including the state for no status.
                            QCOMPARE(packedStoredStatus(*packed.packedMetadataFacts), stored);
                            ++cases;
                        }
            }
        // Seven metadata statuses, 16 flag sets, 7 stored statuses, 3 ids and 4 time pairs make
        // 9408 cases. The count would expose a loop that was cut short or skipped.
        QCOMPARE(cases, 7 * 16 * 7 * 3 * 4);
    }

    // A container is not searched for a status: {"status":"read"} gives nothing here, although the
    // same object passed as metadata would give read.
    void jsonValuesOfOtherKindsReadAsText() {
        QCOMPARE(readDeliveryStatus(Json(true)), std::nullopt);
        QCOMPARE(readDeliveryStatus(Json()), std::nullopt);
        QCOMPARE(readDeliveryStatus(jsonOf(R"(["read"])")), std::nullopt);
        QCOMPARE(readDeliveryStatus(jsonOf(R"({"status":"read"})")), std::nullopt);
    }
};

KAVELIN_TEST(MessageStatusTest)
#include "message_status_test.moc"
