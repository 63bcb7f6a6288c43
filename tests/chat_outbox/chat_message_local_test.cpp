/*
 * Feeds small JSON message rows to two readers, `ChatMessageLocal::fromMap` and
 * `ChatMessageRowMapper`, and compares what each makes of the same text. The mapper is run twice,
 * over a parsed `Json` tree and over the root of a `json::Document`, and the two records must be
 * equal. Most slots are table driven: a `_data` slot supplies rows and the slot of the same name
 * runs once for each of them. A `FakeClock` stands behind every mapper, so generated ids and times
 * can be written down as constants. The remaining slots check how two cached rows are ordered,
 * which spellings a medium accepts and what counts as a date.
 */
#include "support/test_registry.h"

#include "local_rows/chat_message_local.h"
#include "chat_repository/chat_message_row_mapper.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json_document.h"

#include <QTest>

using namespace kavelin::message;

namespace {

Json localRow(const char *text) {
    return json::readOrThrow(QByteArray(text));
}

// Gives the mapper its second kind of input. The function has to return a document and a plain
// helper cannot fail a QTest slot for its caller, so an unreadable literal aborts the whole run
// through `qFatal`. The document is moved out of the local result, which ends with this call.
json::Document documentOf(const char *text) {
    json::DocumentResult read = json::readDocument(QByteArray(text));
    if (!read) qFatal("unreadable test row");
    return std::move(*read.document);
}

} // namespace

// The two readers of a message row: the cache's `fromMap` and the view's row mapper, which
// differ on purpose (ids, defaults, MIME lookup, times).
class ChatMessageLocalTest final : public QObject {
    Q_OBJECT
private slots:
    void readersDiffer_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("fromMapValue"); // "<refused>" when fromMap refuses the row
        QTest::addColumn<QString>("mapperValue");

        QTest::newRow("client id stands in for the id")
            << QByteArray(R"({"client_message_id": "c-1", "conversation_id": "k"})") << "id" << "<refused>" << "c-1";
        QTest::newRow("client id kept") << QByteArray(R"({"client_message_id": "c-1", "conversation_id": "k"})")
                                        << "clientMessageId" << "<refused>" << "c-1";
        // The fake clock stands at 2026-01-01T00:00:00Z, which is 1767225600 seconds after the
        // epoch, so in microseconds the generated id is 1767225600000000. The row still lacks an
        // id for the cache, which refuses it.
        QTest::newRow("generated id is now in microseconds")
            << QByteArray(R"({"conversation_id": "k"})") << "id" << "<refused>" << "1767225600000000";
        QTest::newRow("generated id is also the client id")
            << QByteArray(R"({"conversation_id": "k"})") << "clientMessageId" << "<refused>" << "1767225600000000";
        // A client id inside `metadata` is enough to keep the mapper from generating one: the id
        // is "m-9" and not the clock value.
        QTest::newRow("metadata client id as id")
            << QByteArray(R"({"conversation_id": "k", "metadata": {"client_message_id": "m-9"}})") << "id"
            << "<refused>" << "m-9";
        // A medium may be a bare string instead of an object. Both readers keep it, but the mapper
        // derives "image/jpeg" from the ".jpg" ending while the cache falls back to the general
        // binary type.
        QTest::newRow("jpg text medium: MIME by extension")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "media": ["a/b/photo.jpg"]})") << "mime"
            << "application/octet-stream" << "image/jpeg";
        QTest::newRow("jpg text medium: file url from media")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "media": ["a/b/photo.jpg"]})") << "fileUrl"
            << "<none>" << "a/b/photo.jpg";
        // With no path given, the signed link itself becomes `path` in both readers. The `\/` in
        // the literal is the JSON escape for a plain slash, so the expected value has none.
        QTest::newRow("signed url is the only reference")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "media": [{"signed_url": "https:\/\/s/x.png?t=1"}]})")
            << "path" << "https://s/x.png?t=1" << "https://s/x.png?t=1";
        // An entry with a name but nothing to fetch is dropped by itself. The row survives with
        // zero media, unlike the wrong-kind bucket further down, which costs the whole row.
        QTest::newRow("medium without reference skipped")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "media": [{"name": "x"}]})") << "mediaCount" << "0" << "0";
        // The row states no role. The mapper infers one from whichever sender id is present, while
        // the cache ignores the id here and keeps its default, "visitor".
        QTest::newRow("sender member id: role")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "sender_member_id": "m"})") << "senderRole"
            << "visitor" << "member";
        QTest::newRow("assistant id: role")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "assistant_id": "a"})") << "senderRole" << "visitor"
            << "assistant";
        // The stored status is a starting point that other fields can raise: a provider id lifts
        // "queued" to "sent", and in the next case a read time overrides even "failed".
        QTest::newRow("queued with provider id is sent")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "status": "queued", "external_message_id": "wamid.1"})")
            << "status" << "sent" << "sent";
        QTest::newRow("read time wins over status")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "status": "failed", "read_at": "2026-01-01T10:00:00Z"})")
            << "status" << "read" << "read";
        QTest::newRow("accepted counts as sent")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "status": "accepted"})") << "status" << "sent" << "sent";
        // An unrecognised status word is no reason for refusal; both readers fall back to
        // "queued".
        QTest::newRow("unknown status is queued")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "status": "bounced"})") << "status" << "queued" << "queued";
        QTest::newRow("channel default") << QByteArray(R"({"id": "1", "conversation_id": "k"})") << "channel"
                                         << "visitors" << "members";
        // When both keys are present the readers pick different ones: the cache takes
        // `conversation_id`, the mapper takes `conv_id`. Swapping the order in either would file
        // such rows under another conversation.
        QTest::newRow("conversation key order") << QByteArray(R"({"id": "1", "conversation_id": "a", "conv_id": "b"})")
                                                << "convId" << "a" << "b";
        QTest::newRow("normalized text only in the cache")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "normalized_text": "Bonjour"})") << "text" << "Bonjour"
            << "<none>";
        QTest::newRow("missing creation time") << QByteArray(R"({"id": "1", "conversation_id": "k"})") << "createdAt"
                                               << "<none>" << "2026-01-01T00:00:00.000Z";
        // The values are joined with commas for the comparison. The cache filters the list down to
        // "m-1"; the mapper's joined text is empty, so "m-1" does not reach the view's record.
        QTest::newRow("blockers: null and empty dropped")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "blocker_member_ids": [null, "m-1", ""]})")
            << "blockers" << "m-1" << "";
        QTest::newRow("duration real: cache refuses, view truncates")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "duration": 2.7})") << "duration" << "<refused>" << "2";
        QTest::newRow("text of the wrong kind refused by both")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "type": 5})") << "type" << "<refused>" << "<refused>";
        // A number where a date belongs refuses the row. A text that is no date is milder, as the
        // "hier" case shows: the time stays unset, the row is kept, and its status remains "sent"
        // instead of becoming delivered.
        QTest::newRow("date of the wrong kind refused by both")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "read_at": 17})") << "status" << "<refused>" << "<refused>";
        QTest::newRow("bucket of the wrong kind refused by both")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "media": [{"path": "p", "bucket": 3}]})") << "mediaCount"
            << "<refused>" << "<refused>";
        QTest::newRow("unparsable date gives no time")
            << QByteArray(R"({"id": "1", "conversation_id": "k", "delivered_at": "hier", "status": "sent"})") << "status"
            << "sent" << "sent";
        // A null id counts as a missing one: the cache refuses the row and the mapper generates an
        // id from the clock.
        QTest::newRow("id required by the cache")
            << QByteArray(R"({"conversation_id": "k", "id": null})") << "id" << "<refused>" << "1767225600000000";
    }

    void readersDiffer() {
        QFETCH(QByteArray, row);
        QFETCH(QString, field);
        QFETCH(QString, fromMapValue);
        QFETCH(QString, mapperValue);
        // Turns one field of a record into text. Refusal is tested first, so the later lines may
        // dereference freely. A misspelt field name yields "<unknown field>", which no table row
        // expects, so the mistake fails the test instead of passing quietly.
        const auto valueOf = [&field](const std::optional<ChatMessageLocal> &message) -> QString {
            if (!message) return QStringLiteral("<refused>");
            const auto opt = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("<none>"); };
            if (field == QLatin1String("id")) return message->id;
            if (field == QLatin1String("clientMessageId")) return opt(message->clientMessageId);
            // An empty media list must be caught before `first()`, which requires at least one
            // element.
            if (field == QLatin1String("mime")) return message->media.isEmpty() ? QString() : message->media.first().mime;
            if (field == QLatin1String("path")) return message->media.isEmpty() ? QString() : message->media.first().path;
            if (field == QLatin1String("fileUrl")) return opt(message->fileUrl);
            if (field == QLatin1String("mediaCount")) return QString::number(message->media.size());
            if (field == QLatin1String("senderRole")) return message->senderRole;
            if (field == QLatin1String("status")) return deliveryStatusText(message->status);
            if (field == QLatin1String("channel")) return message->channel;
            if (field == QLatin1String("convId")) return message->convId;
            if (field == QLatin1String("text")) return opt(message->text);
            if (field == QLatin1String("type")) return message->type;
            if (field == QLatin1String("createdAt")) return message->createdAt ? message->createdAt->toIsoUtc() : QStringLiteral("<none>");
            if (field == QLatin1String("blockers")) return message->blockerMemberIds.join(QLatin1Char(','));
            if (field == QLatin1String("duration")) return message->duration ? QString::number(*message->duration) : QStringLiteral("<none>");
            return QStringLiteral("<unknown field>");
        };
        // The clock is new for each table row and is not advanced, so the mapper calls below read
        // the same moment. Without that, the whole-record comparison would fail on rows whose id
        // or creation time is generated.
        FakeClock clock;
        const Json parsed = localRow(row.constData());
        QCOMPARE(valueOf(ChatMessageLocal::fromMap(parsed)), fromMapValue);
        QCOMPARE(valueOf(ChatMessageRowMapper(clock).map(parsed)), mapperValue);
        // The realtime path reads the frame's document in place: the same record.
        const json::Document document = documentOf(row.constData());
        const auto fromTree = ChatMessageRowMapper(clock).map(parsed);
        const auto fromDocument = ChatMessageRowMapper(clock).map(document.root());
        // `QCOMPARE` leaves the slot on failure, so past this line both optionals agree, and
        // testing `fromTree` is enough to dereference both.
        QCOMPARE(fromDocument.has_value(), fromTree.has_value());
        if (fromTree) QVERIFY(*fromDocument == *fromTree);
    }

    // A bare realtime row read with defaults is the row with the defaults written into its null
    // or absent keys, read plainly (what the realtime path did with a copy of each row).
    void defaultsReadAsIfWrittenIntoTheRow_data() {
        // The rows cover each state of the two defaulted keys: absent, null, filled, empty and of
        // the wrong kind. An empty string or the number 7 is not null, so the default must not
        // replace it; the number then leads to a refusal. For the row with `conv_id` "k3", the
        // default goes into `conversation_id`, which the mapper ranks below `conv_id`.
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("bare row") << QByteArray(R"({"id": "m1", "text": "Bonjour"})");
        QTest::newRow("no id: the client id becomes the id") << QByteArray(R"({"text": "Bonjour"})");
        QTest::newRow("null keys") << QByteArray(R"({"id": null, "conversation_id": null, "client_message_id": null})");
        QTest::newRow("own keys win") << QByteArray(R"({"id": "m1", "conversation_id": "k2", "client_message_id": "c2"})");
        QTest::newRow("conv_id beside a null conversation id") << QByteArray(R"({"conv_id": "k3", "conversation_id": null})");
        QTest::newRow("a message id before the client id") << QByteArray(R"({"message_id": "m4"})");
        QTest::newRow("metadata client id") << QByteArray(R"({"id": null, "metadata": {"client_message_id": "meta"}})");
        QTest::newRow("a client id of the wrong kind is refused") << QByteArray(R"({"id": "m1", "client_message_id": 7})");
        QTest::newRow("an empty conversation id stays") << QByteArray(R"({"id": "m1", "conversation_id": ""})");
    }
    // Builds the expected record by writing the defaults into a copy of the row and mapping it
    // plainly, then maps the untouched row with the defaults passed as arguments. Both the tree
    // and the document form have to match that record, including whether the row is refused.
    void defaultsReadAsIfWrittenIntoTheRow() {
        QFETCH(QByteArray, row);
        FakeClock clock;
        ChatMessageRowMapper mapper(clock);
        const Json bare = localRow(row.constData());
        Json filled = bare;
        // `bare` must stay unchanged because it is mapped again below, so the defaults go into
        // `filled`. The null test also covers an absent key, which lets one condition serve both.
        if (json::member(filled, "conversation_id").is_null()) filled["conversation_id"] = "k-default";
        if (json::member(filled, "client_message_id").is_null()) filled["client_message_id"] = "c-default";
        const auto expected = mapper.map(filled);
        const auto mapped =
            mapper.map(bare, {.conversationId = QStringLiteral("k-default"), .clientMessageId = QStringLiteral("c-default")});
        QCOMPARE(mapped.has_value(), expected.has_value());
        if (expected) QVERIFY(*mapped == *expected);
        const json::Document document = documentOf(row.constData());
        const auto inPlace = mapper.map(document.root(), {.conversationId = QStringLiteral("k-default"),
                                                          .clientMessageId = QStringLiteral("c-default")});
        QCOMPARE(inPlace.has_value(), expected.has_value());
        if (expected) QVERIFY(*inPlace == *expected);
        // Without defaults nothing is filled in.
        const auto plain = mapper.map(bare);
        // The empty conversation id is expected just where the row names none. A row with "k2" or
        // "k3" is left out by the null tests, and a refused row has no record to look at.
        if (plain && json::member(bare, "conversation_id").is_null() && json::member(bare, "conv_id").is_null())
            QCOMPARE(plain->convId, QString());
    }

    // Here the values do not matter: a reader must return a record or an empty optional for any
    // JSON, since an exception would end the slot, and the tree and the document must lead to the
    // same answer.
    void anyJsonGivesARowOrARefusal() {
        FakeClock clock;
        ChatMessageRowMapper mapper(clock);
        // The inputs aim at places where the two forms could part ways: roots that are not
        // objects, containers where text is expected, numbers such as 1e300 that no 64-bit integer
        // can hold, padded numeric text, control characters, and repeated keys, where both forms
        // must settle on the same occurrence.
        for (const char *text : {"null", "[]", "3", "\"x\"", R"({"media": {"a": 1}})", R"({"metadata": [1]})",
                                 R"({"id": [], "conversation_id": {}})", R"({"media": [null, 1, [], {"path": {}}]})",
                                 R"({"client_enqueue_order": 1e300, "duration": -1e300})",
                                 R"({"id": "1", "direction": " Outbound ", "metadata": {"direction": "inbound", "x": [1]}})",
                                 R"({"id": "1", "sender_kind": null, "metadata": {"sender_kind": "member"}})",
                                 R"({"id": "1", "metadata": {"sender_member_id": "m\u0001", "direction": "sideways"}})",
                                 R"({"id": "1", "media": [{"path": "p", "durationMs": 3.5}]})",
                                 R"({"id": "1", "client_enqueue_order": " 12 ", "media": [{"path": "a.ogg", "mime": ""}]})",
                                 R"({"id": "1", "id": "2", "metadata": {"k": 1, "k": 2}})"}) {
            const Json value = localRow(text);
            (void)ChatMessageLocal::fromMap(value);
            const auto fromTree = mapper.map(value);
            const json::Document document = documentOf(text);
            const auto fromDocument = mapper.map(document.root());
            QCOMPARE(fromDocument.has_value(), fromTree.has_value());
            if (fromTree) QVERIFY(*fromDocument == *fromTree);
        }
    }

    // Delivery rank decides first and time breaks ties. Delivered at 10:00 therefore beats sent at
    // 12:00, so a late "sent" update cannot undo a delivery. Within one rank a later time wins, a
    // time beats no time, and equal or missing times on both sides give false. The times come from
    // different keys on purpose: `edited_at`, `updated_at` and `created_at` all count.
    void isNewerThan_data() {
        QTest::addColumn<QByteArray>("mine");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<bool>("newer");
        QTest::newRow("delivered beats a later sent")
            << QByteArray(R"({"id":"1","conversation_id":"k","delivered_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:00:00Z"})")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","updated_at":"2026-01-01T12:00:00Z"})") << true;
        QTest::newRow("sent loses to delivered")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","updated_at":"2026-01-01T12:00:00Z"})")
            << QByteArray(R"({"id":"1","conversation_id":"k","delivered_at":"2026-01-01T10:00:00Z"})") << false;
        QTest::newRow("same rank, later time")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","edited_at":"2026-01-01T12:00:00Z"})")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","updated_at":"2026-01-01T11:00:00Z"})") << true;
        QTest::newRow("same rank, a time against none")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","created_at":"2026-01-01T12:00:00Z"})")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent"})") << true;
        QTest::newRow("no time is never newer")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent"})")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent"})") << false;
        QTest::newRow("equal times are not newer")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","created_at":"2026-01-01T12:00:00Z"})")
            << QByteArray(R"({"id":"1","conversation_id":"k","status":"sent","updated_at":"2026-01-01T12:00:00Z"})") << false;
    }

    void isNewerThan() {
        QFETCH(QByteArray, mine);
        QFETCH(QByteArray, theirs);
        QFETCH(bool, newer);
        const auto a = ChatMessageLocal::fromMap(localRow(mine.constData()));
        const auto b = ChatMessageLocal::fromMap(localRow(theirs.constData()));
        // The table is meant to hold rows the cache accepts. This stops on a refused one before
        // the optionals are dereferenced.
        QVERIFY(a && b);
        QCOMPARE(a->isNewerThan(*b), newer);
    }

    // Uses the alternative spellings in one medium: `remote_path` fills `path`, `media_type` fills
    // `mime`, `file_name` fills `name` and `public_url` fills `url`. Each value is distinct, so a
    // key read into the wrong field shows up.
    void mediumMapReadsEveryAlias() {
        const auto row = ChatMessageLocal::fromMap(localRow(
            R"({"id":"1","conversation_id":"k","media":[{"remote_path":"w/c/v.ogg","media_type":"audio/ogg","bucket":"chat_media",
                "file_name":"v.ogg","duration_ms":4200,"local_path":"/tmp/v.ogg","public_url":"https:\/\/p","signedUrl":"https:\/\/s"}]})"));
        QVERIFY(row);
        // Checked before `first()`, which needs a non-empty list.
        QCOMPARE(row->media.size(), 1);
        const MessageMedia &medium = row->media.first();
        QCOMPARE(medium.path, QStringLiteral("w/c/v.ogg"));
        QCOMPARE(medium.mime, QStringLiteral("audio/ogg"));
        QCOMPARE(medium.bucket, QStringLiteral("chat_media"));
        QCOMPARE(medium.name, QStringLiteral("v.ogg"));
        QCOMPARE(medium.durationMs, qint64(4200));
        QCOMPARE(medium.localPath, QStringLiteral("/tmp/v.ogg"));
        QCOMPARE(medium.url, QStringLiteral("https://p"));
        QCOMPARE(medium.signedUrl, QStringLiteral("https://s"));
    }

    // Accepts text that parses and nothing else. Unreadable text, null and a number all give an
    // empty optional; 12 is not taken for a count of seconds.
    void parseChatMessageDateReadsOnlyText() {
        QCOMPARE(parseChatMessageDate(Json("2026-03-01T10:00:00Z")), Instant::parseIso8601(QStringLiteral("2026-03-01T10:00:00Z")));
        QCOMPARE(parseChatMessageDate(Json("pas une date")), std::nullopt);
        QCOMPARE(parseChatMessageDate(Json()), std::nullopt);
        QCOMPARE(parseChatMessageDate(Json(12)), std::nullopt);
    }
};

// The class with `Q_OBJECT` is defined in a .cpp file, so the moc output has to be included at the
// end of that same file, after the class.
KAVELIN_TEST(ChatMessageLocalTest)
#include "chat_message_local_test.moc"
