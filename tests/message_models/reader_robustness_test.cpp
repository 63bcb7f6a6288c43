/*
 * Feeds 1500 rounds of random JSON to the message readers and checks that no standard exception
 * comes out and that the answers stay in bounds. value() builds nested JSON from the known keys
 * and from the odd scalars of leaf(), and messageWith() turns a pair of such values into a
 * Message. Each round draws two values, a and b, and hands them to the readers both raw and as
 * messages. One seeded generator feeds the whole run, so adding or removing a draw changes the
 * input of the rounds after it.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/chat_message_location.h"
#include "chat_models/chat_shared_contact.h"
#include "chat_models/cindrove_projection.h"
#include "chat_models/click_to_whatsapp_referral.h"
#include "chat_models/inbox_delivery_receipt.h"
#include "chat_models/message_placeholders.h"
#include "chat_models/message_status.h"
#include "chat_models/message_status_merge.h"
#include "chat_models/support_ai_identity.h"
#include "chat_models/whatsapp_batch_acceptance.h"

#include <QRandomGenerator>
#include <QTest>
#include <exception>
#include <limits>

using namespace kavelin::message;

namespace {

// Keys the readers look for, so that random values reach their deeper branches.
const char *const kKeys[] = {
    "wa_batch_complete", "wa_last_status", "wa_last_status_payload", "status", "provider_status", "wa_response",
    "messages", "id", "wa_message_ids", "provider_message_id", "location", "metadata", "wa", "lat", "latitude", "lng",
    "longitude", "lon", "is_live", "live", "live_period", "kind", "type", "name", "address", "updated_at",
    "timestamp", "expires_at", "tracking_session_id", "contacts", "phones", "phone", "wa_id", "formatted_name",
    "first_name", "ctwa_referral", "referral", "source_url", "thumbnail_url", "image_url", "video_url", "media_type",
    "source_type", "headline", "welcome_message", "source_kind", "message_origin", "automation_kind",
    "source_module", "kavelin_visibility_mode", "kavelin_delivery_scope", "kavelin_correlation_version",
    "source_record_id", "visibility_status", "template_revealed_on_inbound_reply",
    "confidential_client_message_hidden", "confidential_client_is_protected", "confidential_hidden", "workspace_id",
    "support_ai_schema_version", "support_ai_receipt_kind", "support_ai_queue_payment_attempt_id",
    "contract_version", "may_resend", "message_id", "unit_count", "accepted_unit_count", "accepted_units",
    "unit_index", "all_units_accepted", "provider_accepted", "last_message_id", "last_delivery_message_id",
    "last_delivery_status",
};

// Picks one of 34 scalars with equal chance: cases 0 to 32, and default for 33. A new case needs a
// higher bound as well, or it is never drawn. Integers and reals of equal value, such as 1 and
// 1.0, are both present because some readers tell them apart.
Json leaf(QRandomGenerator &random) {
    switch (random.bounded(34)) {
    case 0: return Json();
    case 1: return true;
    case 2: return false;
    case 3: return 0;
    case 4: return 1;
    case 5: return -1;
    case 6: return 2;
    case 7: return 1.0;
    case 8: return 2.0;
    case 9: return 1e300;
    case 10: return -1e300;
    // This does not fit a signed 64-bit integer, so a reader that narrows numbers meets an
    // out-of-range one.
    case 11: return std::numeric_limits<std::uint64_t>::max();
    case 12: return std::numeric_limits<std::int64_t>::min();
    case 13: return "";
    case 14: return " ";
    case 15: return "1";
    case 16: return "true";
    case 17: return "yes";
    case 18: return "live";
    case 19: return "read";
    case 20: return "failed";
    case 21: return "cindrove";
    case 22: return "support_ai";
    // A string that holds JSON text, not an object. It reaches readers that decode text entries,
    // as the contact reader does.
    case 23: return R"({"formatted_name":"x","lat":1})";
    case 24: return "[1]";
    case 25: return "revealed_on_inbound_reply";
    case 26: return "hidden_pending_reply";
    case 27: return "4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d";
    case 28: return "00237 (677) 000-001";
    case 29: return "https://x.example/z";
    case 30: return "nan";
    case 31: return "2026-03-01T10:00:00.123456Z";
    // Longer than the 500 characters allowed for a location name below.
    case 32: return std::string(600, 'a');
    // Just outside the latitude range of 90 but a valid longitude, so it tells the two limits
    // apart.
    default: return 90.5;
    }
}

// Of ten picks, 0 to 2 give a scalar, 3 and 4 a list, and 5 to 9 an object. From depth 5 on only
// scalars are returned, which ends the recursion: a call at depth 0 can nest containers at depths
// 0 to 4. The top-level result can be a scalar too, so readers also meet input that is no object.
Json value(QRandomGenerator &random, int depth) {
    const int pick = random.bounded(10);
    if (depth >= 5 || pick < 3) return leaf(random);
    if (pick < 5) {
        Json list = Json::array();
        for (int i = 0, n = random.bounded(5); i < n; ++i) list.push_back(value(random, depth + 1));
        return list;
    }
    Json map = Json::object();
    // Up to six keys are drawn with repetition. A key drawn twice overwrites its earlier value, so
    // the object may end up smaller than n.
    for (int i = 0, n = random.bounded(7); i < n; ++i)
        map[kKeys[random.bounded(int(std::size(kKeys)))]] = value(random, depth + 1);
    return map;
}

// Compares by text, so a status whose text is anything but these six fails the check.
bool isEffectiveStatus(DeliveryStatus status) {
    static const QStringList six{QStringLiteral("queued"), QStringLiteral("sending"), QStringLiteral("sent"),
                                 QStringLiteral("delivered"), QStringLiteral("read"), QStringLiteral("failed")};
    return six.contains(deliveryStatusText(status));
}

// Builds a message from two arbitrary values, neither of which has to be an object. The row picks
// the shape: a boolean under "live" makes it an outbox message, and a null result for "name" marks
// it as deleted, so that the merge and redaction code meets these variants as well.
Message messageWith(const Json &metadata, const Json &row) {
    MessageFields fields = whatsappFields();
    fields.metadata = metadata;
    fields.type = json::string(json::member(row, "type"), QStringLiteral("text"));
    fields.status = json::string(json::member(row, "status"));
    fields.externalMessageId = json::string(json::member(row, "id"));
    fields.isOutbox = json::member(row, "live").is_boolean();
    if (json::member(row, "name").is_null()) fields.deletedAt = at("2026-03-01T11:00:00Z");
    return Message(fields);
}

} // namespace

// Whatever the backend or an older client stored, every reader answers: a value or a refusal,
// never an exception, and what it answers keeps its documented bounds.
class ReaderRobustnessTest final : public QObject {
    Q_OBJECT
private slots:
    // QVERIFY leaves the slot at the first broken bound, so later rounds do not run after a
    // failure. With the fixed seed, the same round gets the same a and b on the next run.
    void readersAnswerAnyValue() {
        QRandomGenerator random(20260301);
        for (int round = 0; round < 1500; ++round) {
            const Json a = value(random, 0);
            const Json b = value(random, 0);
            try {
                const QString externalId = json::string(b);
                // The facts point at a instead of owning it, so a has to outlive them.
                const MessageDeliveryFacts facts{.status = readDeliveryStatus(json::member(b, "status")),
                                                 .externalMessageId = externalId,
                                                 .metadata = &a};
                QVERIFY(isEffectiveStatus(effectiveDeliveryStatus(facts)));
                // No status is a valid answer here, but a status that is given must be one of the
                // six.
                const auto best = metadataDeliveryStatus(a);
                QVERIFY(!best || isEffectiveStatus(*best));
                // The result is dropped on purpose, as with other bare calls below: for random
                // input there is no expected value, only the demand that the call returns.
                hasProviderAcceptanceProof({.status = DeliveryStatus::queued, .metadata = &a});

                // The two values swap roles, so each serves once as metadata and once as the row.
                const Message current = messageWith(a, b);
                const Message incoming = messageWith(b, a);
                const auto merged = mergeMessageStatusFields(MessageStatusSnapshot::of(current),
                                                             MessageStatusSnapshot::of(incoming));
                QVERIFY(isEffectiveStatus(merged.status));
                merged.preserveBatchMetadata(a);
                // A placeholder for a redacted message must carry neither text nor media, whatever
                // the two messages held.
                if (const auto placeholder = mergeRedactedMessage(current, incoming))
                    QVERIFY(placeholder->text().isEmpty() && placeholder->media().isEmpty());
                messageRedactionMetadata(a, round % 2);

                // Most random values are refused here. When one is accepted, it must have at least
                // one unit and no more accepted units than units.
                if (const auto acceptance = WhatsappBatchAcceptance::parse(a)) {
                    QVERIFY(acceptance->unitCount >= 1);
                    QVERIFY(acceptance->acceptedUnitCount() <= acceptance->unitCount);
                }
                if (const auto receipt = InboxDeliveryReceipt::fromProjection(a)) QVERIFY(isEffectiveStatus(receipt->status));

                if (const auto location = ChatMessageLocation::tryParse(a)) {
                    // The limits are inclusive. A NaN coordinate fails as well, since comparing
                    // NaN with <= gives false.
                    QVERIFY(qAbs(location->latitude) <= 90 && qAbs(location->longitude) <= 180);
                    QVERIFY(!location->title().isEmpty());
                    QVERIFY(!location->name || location->name->size() <= 500);
                    // Runs through zoom levels 0 to 29 as the rounds go on.
                    location->externalMapUri(round % 30);
                    ChatMessageLocation::mapTileUri(qint64(location->tileXAtZoom(round % 30)),
                                                    qint64(location->tileYAtZoom(round % 30)), round % 30);
                }
                const auto contacts = ChatSharedContact::parse(a);
                QVERIFY(contacts.size() <= 100);
                for (const auto &contact : contacts) QVERIFY(!contact.name.isEmpty() && contact.phones.size() <= 10);
                // The referral comes from current, whose metadata is a. The prefix test lets both
                // http and https pass and rejects other schemes.
                if (const auto referral = ClickToWhatsAppReferral::fromMessage(current)) {
                    QVERIFY(referral->hasDisplayContent());
                    if (const auto uri = referral->sourceUri()) QVERIFY(uri->scheme().startsWith(QLatin1String("http")));
                }

                const std::vector<Json> rows{a, b};
                cindroveProjectionSurfacesMustRemainHidden(rows);
                isCompleteRevealedCindroveProjection(a);
                messageContentIsHidden(QStringLiteral("text"), a);
                isSupportAiBubble(current);
                // Five is the size of the fullest identity, a queue payment: origin, kind, schema
                // version, receipt kind and attempt id. A reply keeps three.
                const Json safe = safeSupportAiIdentityMetadata(a);
                QVERIFY(safe.is_object() && safe.size() <= 5);
            } catch (const std::exception &error) {
                // The error text and the JSON go into one arg() call, so a percent sequence inside
                // the error text is not taken for a placeholder. Only a is printed; b comes back
                // by running the same seed up to that round.
                QFAIL(qPrintable(QStringLiteral("round %1 threw %2 for %3")
                                     .arg(round)
                                     .arg(QString::fromUtf8(error.what()), QString::fromUtf8(json::dump(a)))));
            }
        }
    }
};

// The .moc include has to stay after the class: Q_OBJECT is used in a source file, so the
// meta-object code must be compiled into this same unit.
KAVELIN_TEST(ReaderRobustnessTest)
#include "reader_robustness_test.moc"
