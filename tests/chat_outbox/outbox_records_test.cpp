/*
 * Checks the outbox's record types with no store, clock or service behind them: messages and
 * attachments are turned into maps and back, edited through copyWith, and put in order. The
 * table-driven slots take their rows from the slot of the same name ending in _data, which QTest
 * calls first. Two helpers build messages for different ends: heldMessage carries an error, so
 * that a case can see whether a status change drops it, while filledMessage gives every field a
 * value, so that outboxFields can compare copies field by field. Each slot builds its own records,
 * so the slots can run in whatever order.
 */
#include "support/test_registry.h"

#include "outbox_test_types.h"

#include "outbox_records/outbox_delivery_type.h"
#include "outbox_records/outbox_entry.h"

#include <QTest>
#include <tuple>
#include <utility>

using namespace kavelin::message;

namespace {

// The text is read up to its terminating zero, so a caller may pass a literal or the constData()
// of a QByteArray.
Json recordJson(const char *text) {
    return json::readOrThrow(QByteArray(text));
}

// Both error fields are set whatever the status, so a test can tell a copy that kept them from one
// that cleared them. Statuses that are not held, such as failed and sending, are passed too, as
// the contrast.
OutboxMessage heldMessage(OutboxMessageStatus status) {
    OutboxMessage message;
    message.localId = QStringLiteral("l-1");
    message.status = status;
    message.lastError = QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED");
    message.lastErrorLabel = QStringLiteral("Confirmation de l’envoi en attente.");
    return message;
}

// The stored message's fields in declaration order, for checks that walk every one of them:
// a field added to the record and not here stops the build.
template<typename Record>
auto outboxFields(Record &m) {
    // Record is deduced from the argument, so a const message binds as const and a mutable one can
    // be written through the result. The number of names has to equal the number of fields, now
    // 23.
    auto &[f00, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
           f21, f22] = m;
    // The tuple holds references, not values: assigning through std::get changes the message
    // itself, and the tuple must not be used after the message is gone.
    return std::tie(f00, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17, f18,
                    f19, f20, f21, f22);
}

// The call sits inside decltype and is not evaluated, so no message is built. The count follows
// the names bound above and sets how many steps the field-by-field test makes.
constexpr std::size_t kOutboxFieldCount = std::tuple_size_v<decltype(outboxFields(std::declval<OutboxMessage &>()))>;

// A message with every field set; two seeds differ in every field. Both statuses may follow a
// held message (awaiting its receipt, then refused by the provider), so a copy of the first
// keeps its errors whatever one field the edit changes.
OutboxMessage filledMessage(int seed) {
    // Use seeds 1 and 2 only. Fields chosen by `first` have just two values, so seeds 2 and 3
    // would give the same status, type and contexts, and the two messages would no longer differ
    // everywhere.
    const QString n = QString::number(seed);
    const bool first = seed == 1;
    OutboxMessage m;
    m.localId = QStringLiteral("local-") + n;
    m.conversationId = QStringLiteral("c-") + n;
    m.chatContext = first ? QStringLiteral("whatsapp") : QStringLiteral("messenger");
    m.senderContext = first ? QStringLiteral("member") : QStringLiteral("visitor");
    m.enqueueOrder = seed;
    // The seed moves each time by one millisecond, giving 1767225600001 for seed 1 and
    // 1767225600002 for seed 2, which is enough for the fields to compare unequal.
    m.createdAtMs = 1'767'225'600'000 + seed;
    m.type = first ? QStringLiteral("voice") : QStringLiteral("image");
    // Both values are already trimmed and in lower case. copyWith normalizes this field, so a
    // value such as "PTT" would come back changed and look like a fault in the copy.
    m.deliverySubtype = first ? QStringLiteral("voice") : QStringLiteral("ptt");
    m.bodyText = QStringLiteral("Bonjour ") + n;
    m.mediaJson = QStringLiteral(R"([{"path":"a/%1"}])").arg(seed);
    m.status = first ? OutboxMessageStatus::awaitingReceipt : OutboxMessageStatus::providerRejected;
    m.retryCount = seed + 1;
    m.nextRetryAtMs = 1'767'225'700'000 + seed;
    m.lastError = QStringLiteral("ERREUR_") + n;
    m.lastErrorLabel = QStringLiteral("Échec ") + n;
    m.serverMessageId = QStringLiteral("srv-") + n;
    m.visitorSessionToken = QStringLiteral("vst-") + n;
    m.ownerMemberId = QStringLiteral("mem-") + n;
    m.externalMessageId = QStringLiteral("wamid.") + n;
    m.whatsappLastCustomerAtMs = 1'767'225'000'000 + seed;
    m.senderProfileCode = QStringLiteral("profil-") + n;
    m.senderPhoneNumberId = QStringLiteral("phone-") + n;
    m.updatedAtMs = 1'767'225'800'000 + seed;
    return m;
}

} // namespace


// The outbox's stored records: their map format, the held statuses that no automatic path may
// leave, and the order of entries.
class OutboxRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    // Compares whole records after the trip through the map, so a value lost in either direction
    // shows for the fields set here. Some optional fields stay unset on purpose, to cover how
    // absence is stored.
    void storedMapsRoundTrip() {
        OutboxMessage message;
        message.localId = QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a10");
        message.conversationId = QStringLiteral("c-1");
        message.chatContext = QStringLiteral("whatsapp");
        message.senderContext = QStringLiteral("member");
        message.enqueueOrder = 7;
        message.createdAtMs = 1'767'225'600'123;
        message.type = QStringLiteral("voice");
        message.deliverySubtype = QStringLiteral("ptt");
        message.bodyText = QStringLiteral("Bonjour");
        message.mediaJson = QStringLiteral(R"([{"bucket":"chat_media","path":"a/b"}])");
        message.status = OutboxMessageStatus::awaitingReceipt;
        message.retryCount = 2;
        message.nextRetryAtMs = 5;
        message.lastError = QStringLiteral("E");
        message.whatsappLastCustomerAtMs = 1'767'225'000'000;
        message.updatedAtMs = 9;
        const Json map = message.toMap();
        // Fields without a value count as well: owner_member_id is not set above, yet it has its
        // key, holding null. A newly stored field changes this number.
        QCOMPARE(map.size(), size_t(23));
        // The status is stored as text and not as the enum's number, so reordering the enum does
        // not change the meaning of records already on disk.
        QCOMPARE(json::string(map["status"]), QStringLiteral("awaitingReceipt"));
        QVERIFY(map["owner_member_id"].is_null());
        QCOMPARE(OutboxMessage::fromMap(map), message);

        OutboxAttachment attachment;
        attachment.id = message.localId + QStringLiteral("-0");
        attachment.messageLocalId = message.localId;
        attachment.kind = QStringLiteral("image");
        attachment.localPath = QStringLiteral("/data/chat_outbox/x.png");
        attachment.bytesLength = 1200;
        attachment.remotePath = QStringLiteral("c/w/x.png");
        attachment.signedUrl = QStringLiteral("https://signed");
        const Json attachmentMap = attachment.toMap();
        QCOMPARE(attachmentMap.size(), size_t(16));
        // The attachment has 16 keys of its own, and equality is again checked on the whole
        // record, including the fields left at their defaults.
        QCOMPARE(OutboxAttachment::fromMap(attachmentMap), attachment);
    }

    // In rows that are not readable, the last three columns are fillers: the test returns before
    // it looks at them.
    void messageReading_data() {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("localId");
        QTest::addColumn<qint64>("enqueueOrder");
        QTest::addColumn<OutboxMessageStatus>("status");

        // Status names are matched without regard to case.
        QTest::newRow("status in capitals") << QByteArray(R"({"local_id":"a","status":"AWAITINGRECEIPT"})") << true << "a"
                                            << qint64(0) << OutboxMessageStatus::awaitingReceipt;
        // A status name the outbox does not know falls back to queued; it does not make the record
        // unreadable.
        QTest::newRow("status outside the outbox") << QByteArray(R"({"local_id":"a","status":"delivered"})") << true << "a"
                                                   << qint64(0) << OutboxMessageStatus::queued;
        // An explicit order wins over the creation time: the result is 4, not 99.
        QTest::newRow("old keys: order") << QByteArray(R"({"localId":"b","order":4,"created_at":99})") << true << "b"
                                         << qint64(4) << OutboxMessageStatus::queued;
        // With no order under either key, the creation time takes its place, so the entry gets
        // order 99.
        QTest::newRow("old keys: order from creation") << QByteArray(R"({"localId":"b","created_at":99})") << true << "b"
                                                       << qint64(99) << OutboxMessageStatus::queued;
        // 3.9 reads as 3; the fraction is dropped, not rounded up to 4.
        QTest::newRow("real numbers truncated") << QByteArray(R"({"local_id":"c","enqueue_order":3.9})") << true << "c"
                                                << qint64(3) << OutboxMessageStatus::queued;
        QTest::newRow("no local id") << QByteArray(R"({"conversation_id":"k"})") << false << "" << qint64(0)
                                     << OutboxMessageStatus::queued;
        QTest::newRow("local id of the wrong kind") << QByteArray(R"({"local_id":12})") << false << "" << qint64(0)
                                                    << OutboxMessageStatus::queued;
        // One value of the wrong kind refuses the whole record, even with a good local_id: the
        // text "2" is not converted to a number.
        QTest::newRow("wrong kind under another key") << QByteArray(R"({"local_id":"a","retry_count":"2"})") << false << ""
                                                      << qint64(0) << OutboxMessageStatus::queued;
        QTest::newRow("not a map") << QByteArray(R"(["local_id"])") << false << "" << qint64(0) << OutboxMessageStatus::queued;
    }

    void messageReading() {
        QFETCH(QByteArray, map);
        QFETCH(bool, readable);
        QFETCH(QString, localId);
        QFETCH(qint64, enqueueOrder);
        QFETCH(OutboxMessageStatus, status);
        const std::optional<OutboxMessage> message = OutboxMessage::fromMap(recordJson(map.constData()));
        // Compared before the early return, so a row that should be readable and is not fails here
        // instead of passing with nothing checked.
        QCOMPARE(message.has_value(), readable);
        if (!message) return;
        QCOMPARE(message->localId, localId);
        QCOMPARE(message->enqueueOrder, enqueueOrder);
        QCOMPARE(message->status, status);
        // No row gives a type, so this checks the default for every readable record.
        QCOMPARE(message->type, QStringLiteral("text"));
    }

    // `from` is the status of a message that carries an error, `to` is what the edit asks for, and
    // `result` is what the copy ends up with. A refused move is silent: the copy keeps its status
    // and its errors.
    void heldStatusesMoveOnlyToSentOrRejected_data() {
        QTest::addColumn<OutboxMessageStatus>("from");
        QTest::addColumn<OutboxMessageStatus>("to");
        QTest::addColumn<OutboxMessageStatus>("result");
        QTest::addColumn<bool>("errorsKept");
        using S = OutboxMessageStatus;
        QTest::newRow("awaiting -> queued refused") << S::awaitingReceipt << S::queued << S::awaitingReceipt << true;
        QTest::newRow("awaiting -> sending refused") << S::awaitingReceipt << S::sending << S::awaitingReceipt << true;
        QTest::newRow("awaiting -> failed refused") << S::awaitingReceipt << S::failed << S::awaitingReceipt << true;
        // Reaching sent drops the errors even though the message was held, while the rejection in
        // the next row keeps them.
        QTest::newRow("awaiting -> sent clears") << S::awaitingReceipt << S::sent << S::sent << false;
        QTest::newRow("awaiting -> rejected keeps") << S::awaitingReceipt << S::providerRejected << S::providerRejected << true;
        QTest::newRow("rejected -> queued refused") << S::providerRejected << S::queued << S::providerRejected << true;
        QTest::newRow("failed -> queued clears") << S::failed << S::queued << S::queued << false;
        // The status being left decides here, not the one being entered: sending is not held, so
        // the old error goes although awaitingReceipt is.
        QTest::newRow("sending -> awaiting clears") << S::sending << S::awaitingReceipt << S::awaitingReceipt << false;
    }

    void heldStatusesMoveOnlyToSentOrRejected() {
        QFETCH(OutboxMessageStatus, from);
        QFETCH(OutboxMessageStatus, to);
        QFETCH(OutboxMessageStatus, result);
        QFETCH(bool, errorsKept);
        // The edit touches nothing but the status, so whatever happens to the two error fields is
        // the work of copyWith.
        const OutboxMessage next = heldMessage(from).copyWith([to](OutboxMessage &m) { m.status = to; });
        QCOMPARE(next.status, result);
        QCOMPARE(next.lastError.has_value(), errorsKept);
        QCOMPARE(next.lastErrorLabel.has_value(), errorsKept);
    }

    void copyWithKeepsWhatItIsNotGiven() {
        OutboxMessage failed = heldMessage(OutboxMessageStatus::failed);
        failed.deliverySubtype = QStringLiteral("voice");
        const OutboxMessage retried = failed.copyWith([](OutboxMessage &m) { m.retryCount = 1; });
        QCOMPARE(retried.retryCount, qint64(1));
        QCOMPARE(retried.lastError, std::nullopt); // every change of a message not held clears the errors
        QCOMPARE(retried.deliverySubtype, QStringLiteral("voice"));

        // copyWith normalizes the subtype after the edit: "  PTT " loses its spaces and its
        // capitals and becomes "ptt".
        QCOMPARE(failed.copyWith([](OutboxMessage &m) { m.deliverySubtype = QStringLiteral("  PTT "); }).deliverySubtype,
                 QStringLiteral("ptt"));
        // Clearing a field differs from leaving it alone. The edit works on a record that already
        // holds the old subtype, so reset() removes it, while an edit that does not mention it
        // keeps "voice".
        QCOMPARE(failed.copyWith([](OutboxMessage &m) { m.deliverySubtype.reset(); }).deliverySubtype, std::nullopt);

        // Errors written inside the edit survive although the message is not held, because only
        // the old ones are dropped, before the edit runs.
        const OutboxMessage labelled = failed.copyWith([](OutboxMessage &m) {
            m.lastError = QStringLiteral("NETWORK");
            m.lastErrorLabel = outboxRetryingLabel(3, 10);
        });
        QCOMPARE(labelled.lastErrorLabel, QStringLiteral("Retrying 3/10..."));
        // The same error written again by the next retry is kept, not taken for no change.
        const OutboxMessage again = labelled.copyWith([](OutboxMessage &m) {
            m.retryCount = 4;
            m.lastError = QStringLiteral("NETWORK");
        });
        QCOMPARE(again.lastError, QStringLiteral("NETWORK"));
        // The label was not written again, so it is gone, even though the error beside it has the
        // same text as before.
        QCOMPARE(again.lastErrorLabel, std::nullopt);
        // The edit starts without the old errors, so it cannot carry them over by accident.
        failed.copyWith([](OutboxMessage &m) { QCOMPARE(m.lastError, std::nullopt); });
    }

    // An edit of any one field reaches the copy and leaves every other field as it was.
    void eachEditedFieldAloneReachesTheCopy() {
        // Works in two passes over all fields: the first proves that the two fixtures differ
        // everywhere, the second edits one field at a time. Without the first, a field equal in
        // both messages would hide an edit that never arrived.
        const OutboxMessage first = filledMessage(1);
        const OutboxMessage second = filledMessage(2);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            // The index travels as a type, std::integral_constant, because std::get needs it at
            // compile time and a plain function argument would not be a constant.
            const auto differ = [&]<std::size_t F>(std::integral_constant<std::size_t, F>) {
                // By default a failing QVERIFY2 returns from this lambda only, so the walk goes on
                // and the remaining fields are still checked.
                QVERIFY2(!(std::get<F>(outboxFields(first)) == std::get<F>(outboxFields(second))),
                         qPrintable(QStringLiteral("fixtures agree on field %1").arg(F)));
            };
            (differ(std::integral_constant<std::size_t, I>{}), ...);
        }(std::make_index_sequence<kOutboxFieldCount>{});

        // With 23 fields this makes 23 copies and 23 checks on each, 529 in all. E is the field
        // edited and F the field looked at.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            const auto editOne = [&]<std::size_t E>(std::integral_constant<std::size_t, E>) {
                // The reference tuples make this a plain assignment of field E from second into
                // the record that copyWith hands to the edit; first and second stay untouched.
                const OutboxMessage copy = first.copyWith(
                    [&second](OutboxMessage &m) { std::get<E>(outboxFields(m)) = std::get<E>(outboxFields(second)); });
                const auto checkField = [&]<std::size_t F>(std::integral_constant<std::size_t, F>) {
                    // For E = 4, field 4 of the copy must equal second's and the other 22 must
                    // equal first's.
                    const OutboxMessage &expected = F == E ? second : first;
                    QVERIFY2(std::get<F>(outboxFields(copy)) == std::get<F>(outboxFields(expected)),
                             qPrintable(QStringLiteral("editing field %1 left field %2 wrong").arg(E).arg(F)));
                };
                (checkField(std::integral_constant<std::size_t, I>{}), ...);
            };
            (editOne(std::integral_constant<std::size_t, I>{}), ...);
        }(std::make_index_sequence<kOutboxFieldCount>{});
    }

    // No deliverySubtype is set on these messages, so the answer comes from the type alone:
    // "audio" does not count as a voice message, "voice" does.
    void deliveryTypes() {
        OutboxMessage audio;
        audio.type = QStringLiteral("audio");
        QCOMPARE(audio.normalizedDeliverySubtype(), QStringLiteral("audio"));
        QVERIFY(!audio.hasExplicitVoiceIntent());
        OutboxMessage voice;
        voice.type = QStringLiteral("voice");
        QCOMPARE(voice.normalizedDeliverySubtype(), QStringLiteral("voice"));
        QVERIFY(voice.hasExplicitVoiceIntent());
        QVERIFY(isOutboxProviderChannel(QStringLiteral("WhatsApp")));
        QVERIFY(isOutboxProviderChannel(QStringLiteral("page_messenger")));
        // Channel names are matched without regard to case but are not trimmed, so a leading space
        // is enough to be refused.
        QVERIFY(!isOutboxProviderChannel(QStringLiteral(" whatsapp")));
        QVERIFY(!isOutboxProviderChannel(QStringLiteral("visitors")));
        // The display has fewer states than the outbox: a provider's refusal shows as failed, and
        // a message awaiting its receipt still shows as sending.
        QCOMPARE(outboxDisplayStatus(OutboxMessageStatus::providerRejected), DeliveryStatus::failed);
        QCOMPARE(outboxDisplayStatus(OutboxMessageStatus::awaitingReceipt), DeliveryStatus::sending);
        QCOMPARE(outboxDisplayStatus(OutboxMessageStatus::sent), DeliveryStatus::sent);
        QCOMPARE(outboxStatusDiagnostic(OutboxMessageStatus::awaitingReceipt), QStringLiteral("OutboxMessageStatus.awaitingReceipt"));
    }

    void attachmentReading() {
        const auto attachment = OutboxAttachment::fromMap(recordJson(R"({"id":"l-0","remote_url":"https:\/\/r","file_name":null})"));
        QVERIFY(attachment);
        // The map gives no signed URL, so the value of remote_url is used for it. The `\/` in the
        // text is JSON's escape for a plain slash.
        QCOMPARE(attachment->signedUrl, QStringLiteral("https://r"));
        // A null file_name is treated like a missing one and takes the default.
        QCOMPARE(attachment->fileName, QStringLiteral("file"));
        QCOMPARE(attachment->mimeType, QStringLiteral("application/octet-stream"));
        QCOMPARE(attachment->uploadStatus, QStringLiteral("pending"));
        // As with messages, a number given as text makes the whole record unreadable.
        QVERIFY(!OutboxAttachment::fromMap(recordJson(R"({"id":"l-0","bytes_length":"12"})")));

        const OutboxAttachment changed = attachment->copyWith([](OutboxAttachment &a) {
            a.remoteUrl.reset();
            a.mimeType = QStringLiteral("image/png");
        });
        QCOMPARE(changed.remoteUrl, std::nullopt);
        // The fallback to remote_url applies on reading only: once read, the two fields are
        // independent, and clearing one leaves the other.
        QCOMPARE(changed.signedUrl, QStringLiteral("https://r"));
        QCOMPARE(changed.mimeType, QStringLiteral("image/png"));

        OutboxAttachmentDraft draft;
        draft.uploadStatus = QStringLiteral("uploaded");
        draft.remoteBucket = QStringLiteral("chat_media");
        // The status and the bucket are already right, so the blank path alone decides: spaces
        // count as no path.
        draft.remotePath = QStringLiteral("  ");
        QVERIFY(!draft.isRemoteReusable());
        draft.remotePath = QStringLiteral("c/w/a.png");
        QVERIFY(draft.isRemoteReusable());
    }

    void entriesAndAttachmentsOrder() {
        QList<OutboxAttachment> attachments;
        // Ids are compared as text, not by their number, so "l-10" comes before "l-2" because '1'
        // sorts before '2'.
        for (int index : {2, 10, 0}) {
            OutboxAttachment attachment;
            attachment.id = QStringLiteral("l-%1").arg(index);
            attachments.append(attachment);
        }
        const QList<OutboxAttachment> sorted = OutboxEntry::sortedAttachments(attachments);
        QCOMPARE(sorted[0].id, QStringLiteral("l-0"));
        QCOMPARE(sorted[1].id, QStringLiteral("l-10"));
        QCOMPARE(sorted[2].id, QStringLiteral("l-2"));

        const auto entry = [](qint64 created, qint64 order, const char *id) {
            OutboxEntry e;
            e.message.createdAtMs = created;
            e.message.enqueueOrder = order;
            e.message.localId = QString::fromLatin1(id);
            return e;
        };
        // Creation time is compared first, then enqueue order, then local id. Each of the first
        // two checks sets the later keys the other way round: here 1 is before 2 although order 9
        // is above 0 and "z" is after "a".
        QVERIFY(compareOutboxEntries(entry(1, 9, "z"), entry(2, 0, "a")) < 0);
        QVERIFY(compareOutboxEntries(entry(2, 1, "z"), entry(2, 2, "a")) < 0);
        QVERIFY(compareOutboxEntries(entry(2, 2, "b"), entry(2, 2, "a")) > 0);
        QCOMPARE(compareOutboxEntries(entry(2, 2, "a"), entry(2, 2, "a")), 0);
        QVERIFY(OutboxEntry::empty().isEmpty());
    }

    // Missing text, JSON that is not a list, and text that is not JSON all give nullopt; none of
    // them throws.
    void mediaJsonParsing() {
        OutboxMessage message;
        QCOMPARE(message.parsedMedia(), std::nullopt);
        message.mediaJson = QStringLiteral("{\"a\":1}");
        QCOMPARE(message.parsedMedia(), std::nullopt);
        message.mediaJson = QStringLiteral("pas du json");
        QCOMPARE(message.parsedMedia(), std::nullopt);
        // Elements that are not objects are skipped: of the four, the 3 and the "x" go, so the
        // object with path "q" moves from index 3 to index 1.
        message.mediaJson = QStringLiteral(R"([{"path":"p"}, 3, "x", {"path":"q"}])");
        const auto media = message.parsedMedia();
        QVERIFY(media);
        QCOMPARE(media->size(), 2);
        QCOMPARE(json::string((*media)[1]["path"]), QStringLiteral("q"));
    }
};

KAVELIN_TEST(OutboxRecordsTest)
#include "outbox_records_test.moc"
