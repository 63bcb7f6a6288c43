/*
 * Checks the message record: its construction, copying with edits, object identity and the
 * matching of two versions of one message. A Message is a handle on fields that its copies share,
 * and copyWith builds a new object from edited fields. Two rules of copyWith shape most tests: an
 * optional emptied by the edit keeps its old value, and interactive content never passes to the
 * copy. Whole records are compared by a positional walk over their fields, fed by fixtures that
 * fill each of them.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/message.h"

#include <QTest>
#include <tuple>
#include <type_traits>
#include <utility>

using namespace kavelin::message;

namespace {

// Two sets of the record's fields walked side by side, by position; the bindings name all of
// them, so a field added to MessageFields and not here does not compile.
template<typename Check>
void eachMessageFieldPair(const MessageFields &left, const MessageFields &right, Check check) {
    // Structured bindings must name exactly as many variables as there are fields, here 37, and
    // they bind in declaration order: l00 is id, l18 is interactivePayload, l36 is uploading.
    const auto &[l00, l01, l02, l03, l04, l05, l06, l07, l08, l09, l10, l11, l12, l13, l14, l15, l16, l17, l18,
                 l19, l20, l21, l22, l23, l24, l25, l26, l27, l28, l29, l30, l31, l32, l33, l34, l35, l36] = left;
    const auto &[r00, r01, r02, r03, r04, r05, r06, r07, r08, r09, r10, r11, r12, r13, r14, r15, r16, r17, r18,
                 r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31, r32, r33, r34, r35, r36] = right;
    // std::tie holds references, not copies, so the check receives the fields themselves and may
    // compare their addresses, as everyFieldReachesTheCopy does.
    const auto l = std::tie(l00, l01, l02, l03, l04, l05, l06, l07, l08, l09, l10, l11, l12, l13, l14, l15,
                            l16, l17, l18, l19, l20, l21, l22, l23, l24, l25, l26, l27, l28, l29, l30, l31,
                            l32, l33, l34, l35, l36);
    const auto r = std::tie(r00, r01, r02, r03, r04, r05, r06, r07, r08, r09, r10, r11, r12, r13, r14, r15,
                            r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31,
                            r32, r33, r34, r35, r36);
    // The fold over the comma operator calls check once for each index, from 0 up. The two
    // elements have the field's own type, so check has to be generic.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (check(int(I), std::get<I>(l), std::get<I>(r)), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(l)>>{});
}

// A record with every field set; two different seeds differ in every field.
MessageFields filledFields(int seed) {
    const QString n = QString::number(seed);
    // Seed 1 and minute 2 add 3600 + 120 = 3720 seconds to the base. The minutes used run from 0
    // to 5, below the hour between seeds, so no two times coincide within a record or between
    // neighbouring seeds.
    const auto time = [seed](int minute) {
        return Instant::fromMicros((1'772'359'200LL + seed * 3600 + minute * 60) * 1'000'000LL);
    };
    // Booleans and alternating texts depend on parity alone, so a pair to be compared needs one
    // odd and one even seed, like 1 and 2. Seeds 1 and 3 would agree on the channel, for example.
    const bool odd = seed % 2 == 1;
    // A new field needs a value here that differs between seeds 1 and 2; with its default in both,
    // the fixture check in everyFieldReachesTheCopy fails.
    return MessageFields{
        .id = QStringLiteral("m-") + n,
        .convId = QStringLiteral("c-") + n,
        .channel = odd ? QStringLiteral("whatsapp") : QStringLiteral("messenger"),
        .clientMessageId = QStringLiteral("client-") + n,
        .externalMessageId = QStringLiteral("wamid.") + n,
        .clientEnqueueOrder = seed,
        .clientQueuedAt = time(1),
        .text = QStringLiteral("texte ") + n,
        .type = odd ? QStringLiteral("image") : QStringLiteral("video"),
        .fileUrl = QStringLiteral("chat_media/") + n,
        .media = {MessageMedia{.path = QStringLiteral("chat_media/") + n, .mime = QStringLiteral("image/jpeg")}},
        .localPath = QStringLiteral("/tmp/") + n,
        .fileName = QStringLiteral("photo-") + n,
        .mimeType = odd ? QStringLiteral("image/jpeg") : QStringLiteral("video/mp4"),
        .durationMs = seed * 1000,
        .senderName = QStringLiteral("Awa ") + n,
        .buttonText = QStringLiteral("Oui ") + n,
        .waMessageType = odd ? QStringLiteral("image") : QStringLiteral("video"),
        .interactivePayload = Json{{"button", seed}},
        .metadata = Json{{"seed", seed}},
        .fromUser = odd,
        .sender = odd ? QStringLiteral("visitor") : QStringLiteral("assistant"),
        .senderRole = odd ? QStringLiteral("visitor") : QStringLiteral("member"),
        .visitorId = QStringLiteral("v-") + n,
        .memberId = QStringLiteral("mem-") + n,
        .assistantId = QStringLiteral("as-") + n,
        .blockerMemberIds = {QStringLiteral("b-") + n},
        .timestamp = time(0),
        .deliveredAt = time(2),
        .readAt = time(3),
        .editedAt = time(4),
        .deletedAt = time(5),
        .status = odd ? QStringLiteral("sent") : QStringLiteral("read"),
        .lastError = QStringLiteral("erreur ") + n,
        .lastErrorLabel = QStringLiteral("Échec ") + n,
        .isOutbox = odd,
        .uploading = !odd,
    };
}

} // namespace

// Failures inside the walks name a field by its position, which is its place in the declaration of
// MessageFields counted from 0.
class MessageRecordTest final : public QObject {
    Q_OBJECT
private slots:
    void constructionFillsDefaultsAndKeepsMicroseconds() {
        const Message message(whatsappFields());
        // All six decimals must survive; rounding to milliseconds would lose the 456.
        QCOMPARE(message.timestamp().toIsoUtcMicros(), QStringLiteral("2026-03-01T10:00:00.123456Z"));
        QVERIFY(message.metadata().is_object() && message.metadata().empty());
        QVERIFY(message.interactivePayload().is_object());
        QVERIFY(message.media().isEmpty());
        QVERIFY(!message.clientMessageId());
        QVERIFY(!message.fromUser() && !message.isOutbox() && !message.uploading());

        // A producer handing a null map still yields a message whose maps are never null.
        MessageFields fields = whatsappFields();
        // Json() is a null value, not an empty object, and the constructor has to replace it.
        fields.metadata = Json();
        QVERIFY(Message(fields).metadata().is_object());
    }

    void copyWithoutArgumentsIsAnotherObjectWithTheSameFields() {
        MessageFields fields = whatsappFields();
        fields.interactivePayload = jsonOf(R"({"button":{"id":"b1"}})");
        fields.metadata = jsonOf(R"({"wa_last_status":"sent","zeta":1,"alpha":2})");
        const Message original(fields);
        const Message copy = original.copyWith();

        // The copy is another object but the same message, since its id is unchanged.
        QVERIFY(!copy.isSameObject(original));
        QVERIFY(copy.isSameMessageAs(original));
        MessageFields expected = original.fields();
        // The one expected difference: the button given to the original is dropped by the copy,
        // even though the edit never touched it.
        expected.interactivePayload = Json::object();
        QCOMPARE(copy.fields() == expected, true);
        // The dump shows that the metadata keeps its key order, with zeta still ahead of alpha.
        QCOMPARE(json::dump(copy.metadata()), QByteArray(R"({"wa_last_status":"sent","zeta":1,"alpha":2})"));
    }

    void absentArgumentsKeepTheOldValue() {
        MessageFields fields = whatsappFields();
        fields.readAt = at("2026-03-01T10:05:00Z");
        fields.media = {MessageMedia{.path = QStringLiteral("chat_media/a.jpg"), .mime = QStringLiteral("image/jpeg")}};
        const Message original(fields);

        // Writing nullopt can't clear an optional through copyWith: the read time stays 10:05.
        const Message kept = original.copyWith([](MessageFields &f) { f.readAt = std::nullopt; });
        QCOMPARE(kept.status(), QStringLiteral("sent"));
        QCOMPARE(kept.readAt(), fields.readAt);

        // An empty list is a value, not an absence; a null map is no value.
        const Message cleared = original.copyWith([](MessageFields &f) {
            f.media = QList<MessageMedia>{};
            f.metadata = Json();
        });
        QVERIFY(cleared.media().isEmpty());
        QVERIFY(cleared.metadata().is_object());

        // Interactive content is dropped even when the edit itself supplies it, while the status
        // set in the same edit goes through.
        const Message replaced = original.copyWith([](MessageFields &f) {
            f.interactivePayload = jsonOf(R"({"list":[1]})");
            f.status = QStringLiteral("read");
        });
        QVERIFY(replaced.interactivePayload().empty());
        QCOMPARE(replaced.status(), QStringLiteral("read"));
        // The edit works on a separate set of fields, so the original is untouched.
        QCOMPARE(original.status(), QStringLiteral("sent"));
    }

    // Every field given to a copy arrives in it. The fixtures differ in every field, which the
    // positional walk checks, so a field added to the record and not to them fails here.
    void everyFieldReachesTheCopy() {
        const MessageFields first = filledFields(1);
        const MessageFields second = filledFields(2);
        // This guard comes first because a field equal in both fixtures would pass the next walk
        // even if the copy had lost it. A failed QVERIFY2 returns from the lambda only, so the
        // walk still reaches the other fields.
        eachMessageFieldPair(first, second, [](int index, const auto &a, const auto &b) {
            QVERIFY2(!(a == b), qPrintable(QStringLiteral("fixtures agree on field %1").arg(index)));
        });

        const Message original(first);
        // Replaces the whole set at once. No optional in the second fixture is empty, so the rule
        // that keeps old values doesn't interfere.
        const Message copy = original.copyWith([&second](MessageFields &f) { f = second; });
        // A reference into the copy, needed for the address comparison below, so the copy must
        // outlive it.
        const MessageFields &got = copy.fields();
        eachMessageFieldPair(got, second, [&got](int index, const auto &a, const auto &b) {
            // The address singles out the one exempt field. Its type wouldn't do, since metadata
            // is also JSON and does have to reach the copy.
            if (static_cast<const void *>(&a) == &got.interactivePayload)
                QVERIFY2(got.interactivePayload == Json::object(), "a copy carries no interactive content");
            else
                QVERIFY2(a == b, qPrintable(QStringLiteral("field %1 did not reach the copy").arg(index)));
        });
    }

    // Emptying any optional keeps its old value; every other field takes what the edit wrote.
    void emptiedOptionalsKeepTheirValues() {
        const MessageFields first = filledFields(1);
        // Every optional is empty here and the other fields have their defaults, so a single edit
        // tries to clear the whole record.
        const MessageFields blank{};
        const Message copy = Message(first).copyWith([&blank](MessageFields &f) { f = blank; });
        eachMessageFieldPair(copy.fields(), first, [](int index, const auto &field, const auto &old) {
            // Optionals are recognised at compile time by has_value, so an optional added later is
            // covered without a change here. The walk passes over the other fields.
            if constexpr (requires { field.has_value(); })
                QVERIFY2(field && field == old, qPrintable(QStringLiteral("optional field %1 was cleared").arg(index)));
        });
        // The second walk takes the complement: fields that aren't optional must hold the blank
        // value, which shows that the old value is kept for optionals alone.
        eachMessageFieldPair(copy.fields(), blank, [](int index, const auto &field, const auto &written) {
            if constexpr (!requires { field.has_value(); })
                QVERIFY2(field == written, qPrintable(QStringLiteral("field %1 kept its old value").arg(index)));
        });
    }

    void handleCopiesAreTheSameObjectButRebuiltMessagesAreNot() {
        const Message a(whatsappFields());
        const Message sameHandle = a;
        // Built from equal fields, this is a separate object with the same id: the same message,
        // but not the same object.
        const Message rebuilt(whatsappFields());
        QVERIFY(sameHandle.isSameObject(a));
        QCOMPARE(sameHandle.identity(), a.identity());
        QVERIFY(!rebuilt.isSameObject(a));
        QVERIFY(rebuilt.isSameMessageAs(a));

        Message source(whatsappFields());
        // Moving a handle has to leave the source sharing the data, as a copy would; an emptied
        // source would make the next two lines read through null.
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
        // The ids differ, srv-9 against c-77, and the client ids match once " c-77 " is trimmed.
        // This is how a server row finds the local copy it replaces.
        QTest::newRow("outbox copy and server row by client id")
            << "c-77" << "c-77" << QString() << "srv-9" << " c-77 " << "wamid.X" << true;
        QTest::newRow("by provider id") << "m1" << QString() << "wamid.HBgM" << "m2" << QString() << "wamid.HBgM" << true;
        // A blank and an empty client id are both present, yet neither identifies anything, so
        // they mustn't pair two unrelated messages.
        QTest::newRow("blank client ids do not match") << "m1" << " " << QString() << "m2" << "" << QString() << false;
        // The same holds for the main id: two empty ones are equal as text but no match.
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
        // Tests isNull, not isEmpty, so "" in the table becomes a present but empty id while
        // QString() becomes an absent one.
        const auto optional = [](const QString &v) { return v.isNull() ? std::nullopt : std::optional<QString>(v); };
        // Both sides start from the same fixture and differ only in their ids, so equal text,
        // sender and time can't be what makes a match.
        MessageFields a = whatsappFields();
        a.id = idA;
        a.clientMessageId = optional(clientA);
        a.externalMessageId = optional(externalA);
        MessageFields b = whatsappFields();
        b.id = idB;
        b.clientMessageId = optional(clientB);
        b.externalMessageId = optional(externalB);
        QCOMPARE(Message(a).isSameMessageAs(Message(b)), matches);
        // Matching has to give the same answer in both directions, whichever side holds the id
        // with blanks.
        QCOMPARE(Message(b).isSameMessageAs(Message(a)), matches);
    }
};

KAVELIN_TEST(MessageRecordTest)
#include "message_record_test.moc"
