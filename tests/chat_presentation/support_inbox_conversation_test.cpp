/*
 * Pins how an inbox row of loose JSON becomes a SupportInboxConversation: which key wins, how
 * values are cleaned and what stands in when they are missing or odd. Most cases go from JSON text
 * through read or fromMap and then look at getters. Others run the same row through the parser's
 * different readers and demand equal records, so a change to one reader has to be made in the
 * others. Delivery receipts are kept apart from the record, in the current TestServices root,
 * which is why their case nests two roots.
 */
#include "support/test_registry.h"
#include "support/test_services.h"
#include "presentation_fixtures.h"

#include "chat_models/inbox_sender_identity.h"
#include "chat_models/support_inbox_conversation.h"
#include "chat_values/support_inbox_last_type.h"
#include "inbox_row_samples.h"

#include <QTest>

using namespace kavelin::message;

using presentation::at;
using presentation::jsonOf;

namespace {

SupportInboxConversation read(const QByteArray &row) { return SupportInboxConversation::fromMap(jsonOf(row)); }

// Keeps an absent value apart from an empty one in comparisons, and shows which it was when a case
// fails.
QString supportOrNone(const std::optional<QString> &value) { return value.value_or(QStringLiteral("<none>")); }



} // namespace

class SupportInboxConversationTest final : public QObject {
    Q_OBJECT
private slots:
    void windowRowSettlesWhatScreensNeed() {
        const SupportInboxConversation c = read(inboxsamples::windowRow());
        QCOMPARE(c.convId(), QStringLiteral("c7d1a0e2-4b7f-4c1e-8d2a-5e6f7a8b9c0d"));
        QCOMPARE(c.channel(), QStringLiteral("whatsapp"));
        // The first phone is the business's own number: the next candidate is the customer's.
        QCOMPARE(supportOrNone(c.phone()), QStringLiteral("+237677445566"));
        QCOMPARE(supportOrNone(c.phoneNorm()), QStringLiteral("<none>"));
        QCOMPARE(supportOrNone(c.country()), QStringLiteral("Cameroun"));
        QCOMPARE(supportOrNone(c.countryIso()), QStringLiteral("CM"));
        QCOMPARE(supportOrNone(c.rawWhatsappDisplayName()), QStringLiteral("Awa N."));
        QCOMPARE(c.displayName(), QStringLiteral("Awa N."));
        QCOMPARE(supportOrNone(c.lastType()), QStringLiteral("image"));
        QCOMPARE(c.lastMessageAt(), std::optional(at("2026-03-02T18:40:00Z")));
        QCOMPARE(c.lastCreatedAt(), std::optional(at("2026-03-02T17:40:00Z")));
        QCOMPARE(c.status(), QStringLiteral("open"));
        QCOMPARE(c.unreadCount(), qint64(2));
        // An id reading "null" is kept as text and counted, hence two ids; the label list below is
        // a separate value and is not used to fill them in.
        QCOMPARE(c.labelIds(), (QStringList{"l-1", "null"}));
        QCOMPARE(c.labelCount(), qsizetype(2));
        QCOMPARE(c.labelsJson(), QStringLiteral(R"([{"id":"l-1","name":"VIP"},{"id":"l-2","name":"Payé"}])"));
        QVERIFY(!c.isBlocked());
        QVERIFY(c.lastMessageFromCustomer());
        QCOMPARE(supportOrNone(c.senderProfileCode()), QStringLiteral("WA12"));
        // This is the business's side of the chat, the number the customer's phone above must not
        // be taken from.
        QCOMPARE(supportOrNone(c.senderDisplayNumber()), QStringLiteral("+237699112233"));
        QCOMPARE(supportOrNone(c.senderWabaId()), QStringLiteral("1022334455"));
        QCOMPARE(c.inboxDeliveryReceipt(), std::optional(InboxDeliveryReceipt{"m-41", DeliveryStatus::read}));
    }

    void defaults() {
        // An empty object still gives a usable record: text and counts have defaults, while phone,
        // receipt and profile code stay absent rather than empty.
        const SupportInboxConversation c = read("{}");
        QCOMPARE(c.convId(), QString());
        QCOMPARE(c.channel(), QStringLiteral("members"));
        QCOMPARE(c.status(), QStringLiteral("open"));
        QCOMPARE(c.unreadCount(), qint64(0));
        QCOMPARE(c.labelsJson(), QStringLiteral("[]"));
        QCOMPARE(c.displayName(), QStringLiteral("Contact support"));
        QVERIFY(!c.phone());
        QVERIFY(!c.inboxDeliveryReceipt());
        QVERIFY(!c.senderProfileCode());
    }

    // The receipts ride beside conversations in the root's side table: a second root (a test's
    // own) sees none of the first one's, which are there again once it ends.
    void receiptsBelongToTheRootThatReadThem() {
        TestServices first;
        const SupportInboxConversation c = read(inboxsamples::windowRow());
        const auto receipt = std::optional(InboxDeliveryReceipt{"m-41", DeliveryStatus::read});
        QCOMPARE(c.inboxDeliveryReceipt(), receipt);
        QCOMPARE(InboxDeliveryReceiptProjection::liveEntryCount(), 1);
        {
            // From here to the closing brace the second root is the current one. The conversation
            // c lives on, but its receipt is looked up in the current root, so it finds none.
            TestServices second;
            QVERIFY(!c.inboxDeliveryReceipt());
            QCOMPARE(InboxDeliveryReceiptProjection::liveEntryCount(), 0);
            const SupportInboxConversation again = read(inboxsamples::windowRow());
            QCOMPARE(again.inboxDeliveryReceipt(), receipt);
        }
        QCOMPARE(c.inboxDeliveryReceipt(), receipt);
        // Still one entry: the row read under the second root left nothing behind in the first.
        QCOMPARE(InboxDeliveryReceiptProjection::liveEntryCount(), 1);
    }

    void keyPrecedence_data() {
        QTest::addColumn<QByteArray>("row");
        // Names the getter to ask; the slot below turns its answer into text, so one table can
        // cover numbers, flags, dates and optional values.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("only conversation_id") << QByteArray(R"({"conversation_id":"c-2"})") << "convId" << "c-2";
        QTest::newRow("conv_id wins") << QByteArray(R"({"conv_id":"c-1","conversation_id":"c-2"})") << "convId" << "c-1";
        QTest::newRow("id kept untrimmed") << QByteArray(R"({"conv_id":" c-1 "})") << "convId" << " c-1 ";
        // Only a missing channel becomes "members"; an empty one is kept as it came.
        QTest::newRow("empty channel stays empty") << QByteArray(R"({"channel":""})") << "channel" << "";
        // An empty first key still stops the search: the status falls back to "open" and the
        // "closed" under the second key is not used. The next row shows that an absent first key
        // does let the second one answer, in small letters.
        QTest::newRow("empty first status counts as nothing")
            << QByteArray(R"({"conversation_status":"","conversation_state":"closed"})") << "status" << "open";
        QTest::newRow("second status key when the first is absent")
            << QByteArray(R"({"conversation_state":"Closed"})") << "status" << "closed";
        // Fractions are cut, not rounded: 3.9 unread messages read as 3.
        QTest::newRow("unread 3.9") << QByteArray(R"({"unread_count":3.9})") << "unread" << "3";
        QTest::newRow("unread text") << QByteArray(R"({"unread_count":"7"})") << "unread" << "7";
        QTest::newRow("unread no number") << QByteArray(R"({"unread_count":"sept"})") << "unread" << "0";
        QTest::newRow("blocked TRUE") << QByteArray(R"({"is_blocked":"TRUE"})") << "blocked" << "true";
        // As text, "true" in either case blocks, but "yes" does not and blanks are not trimmed; as
        // a number, 2 blocks and 0 does not.
        QTest::newRow("blocked yes") << QByteArray(R"({"is_blocked":"yes"})") << "blocked" << "false";
        QTest::newRow("blocked 2") << QByteArray(R"({"is_blocked":2})") << "blocked" << "true";
        QTest::newRow("blocked 0") << QByteArray(R"({"is_blocked":0})") << "blocked" << "false";
        QTest::newRow("blocked with a leading blank") << QByteArray(R"({"is_blocked":" true"})") << "blocked" << "false";
        QTest::newRow("blocked second key") << QByteArray(R"({"blocked":true})") << "blocked" << "true";
        // The expected text is the country name, a bar, then the ISO code. Two letters are taken
        // for a code, so the name stays absent.
        QTest::newRow("two-letter country goes to the ISO") << QByteArray(R"({"country":"cm"})") << "country" << "<none>|CM";
        // The name is kept as given and the ISO code comes from the dial code 237.
        QTest::newRow("country name and dial code") << QByteArray(R"({"country":"Cameroun","phone":"+237 6 77 44 55 66"})")
                                                    << "country" << "Cameroun|CM";
        QTest::newRow("ISO hint wins over the phone") << QByteArray(R"({"country_code":"sn","phone":"+237677445566"})")
                                                      << "country" << "<none>|SN";
        QTest::newRow("member name from metadata text")
            << inboxsamples::memberNameInMetadataTextRow()
            << "name" << "Awa Ngono";
        // Metadata may come as JSON text, but it must hold an object; an array is ignored and the
        // row's own display name is used.
        QTest::newRow("metadata array text is no metadata")
            << QByteArray(R"({"channel":"whatsapp","metadata":"[1]","display_name":"Boutique Awa"})") << "name" << "Boutique Awa";
        // Without its blanks the sender's number equals the phone, so the phone is dropped.
        // Nothing is left to name the contact, and the fallback appears rather than the business's
        // own number.
        QTest::newRow("only phone is the business number")
            << QByteArray(R"({"channel":"whatsapp","phone_e164":"+237699112233","sender_display_number":"+237 699 112 233"})")
            << "name" << "Contact support";
        // The business number is also found two maps down, and 00237 matches +237, so the
        // customer's phone ends up absent.
        QTest::newRow("business number in the nested metadata")
            << QByteArray(R"({"channel":"whatsapp","phone":"00237699112233","metadata":{"metadata":{"display_phone_number":"+237699112233"}}})")
            << "phone" << "<none>";
        QTest::newRow("visitor fallback") << QByteArray(R"({"channel":"visitors"})") << "name" << "Visiteur";
        QTest::newRow("label colour second key") << QByteArray("{\"label_color_hex\":\"#FF8800\"}") << "labelColor" << "#FF8800";
        // A value that is no list is still written out as JSON, which is why the quotes are part
        // of the expected text.
        QTest::newRow("labels not a list") << QByteArray(R"({"labels":"VIP"})") << "labelsJson" << "\"VIP\"";
        QTest::newRow("unparsable date") << QByteArray(R"({"last_message_at":"hier"})") << "lastMessageAt" << "<none>";
        // Douala is one hour ahead of UTC, so 18:40 without an offset is 17:40 UTC.
        QTest::newRow("time without offset is Douala time")
            << QByteArray(R"({"last_message_at":"2026-03-02 18:40:00"})") << "lastMessageAt" << "2026-03-02T17:40:00.000Z";
    }

    void keyPrecedence() {
        QFETCH(QByteArray, row);
        QFETCH(QString, field);
        QFETCH(QString, value);
        const SupportInboxConversation c = read(row);
        QString actual;
        // A field name without a branch leaves actual empty, so a new name in the table needs its
        // own branch here.
        if (field == QLatin1String("convId")) actual = c.convId();
        else if (field == QLatin1String("channel")) actual = c.channel();
        else if (field == QLatin1String("status")) actual = c.status();
        else if (field == QLatin1String("unread")) actual = QString::number(c.unreadCount());
        else if (field == QLatin1String("blocked")) actual = c.isBlocked() ? QStringLiteral("true") : QStringLiteral("false");
        else if (field == QLatin1String("country")) actual = supportOrNone(c.country()) + QLatin1Char('|') + supportOrNone(c.countryIso());
        else if (field == QLatin1String("name")) actual = c.displayName();
        else if (field == QLatin1String("phone")) actual = supportOrNone(c.phone());
        else if (field == QLatin1String("labelColor")) actual = supportOrNone(c.labelColor());
        else if (field == QLatin1String("labelsJson")) actual = c.labelsJson();
        else if (field == QLatin1String("lastMessageAt")) actual = c.lastMessageAt() ? c.lastMessageAt()->toIsoUtc() : QStringLiteral("<none>");
        QCOMPARE(actual, value);
    }

    // A row and its metadata are read through a one-pass index up to 64 members and through the
    // map's own look-up past that: the same record either way, whatever the row holds.
    void sameRecordThroughEitherLookUp() {
        QList<QByteArray> rows{inboxsamples::windowRow(), inboxsamples::memberNameInMetadataTextRow(),
                               inboxsamples::oddValuesRow()};
        // Puts the business number at two depths and the names under camel-case keys, so the
        // readers have to agree on nested maps and not only on the row's top level.
        rows << QByteArray(R"({"conv_id":"c-1","conversation_id":"c-2","channel":"whatsapp","phone":"00237699112233",)"
                           R"("conversation_metadata":{"phoneNorm":"237677445566","memberDisplayName":"Awa Ngono",)"
                           R"("sender_identity":{"sender_display_number":"+237 699 112 233"},)"
                           R"("metadata":{"display_phone_number":"+237699112233"}},"is_blocked":"TRUE"})")
             << json::dump(Json{{"conversation_state", "Closed"},
                                {"labels_ids", Json::array({"l-1", nullptr})},
                                {"label_color_hex", "#FF8800"},
                                {"metadata", QString::fromUtf8(json::dump(Json{{"computed_display_name", "Paul"},
                                                                               {"profile_kind", "unknown_whatsapp"}}))}});
        for (const QByteArray &text : rows) {
            const Json row = jsonOf(text);
            // Taken from the row before padding: filler keys mean nothing to the parser, so the
            // padded rows below must give exactly this record.
            const SupportInboxConversationParsedData expected = parseSupportInboxConversation(row);
            // The one-pass read and the reader that looks each key up give the same record.
            QVERIFY2(parseSupportInboxConversation(SupportInboxRow(json::View(row))) == expected, text.constData());
            // One filler count stays below the limit of 64 members and the other passes it: the
            // row with six members grows to 36, then to 76.
            for (const int filler : {30, 70}) {
                Json padded = row;
                for (int i = 0; i < filler; ++i) padded[QStringLiteral("zz_filler_%1").arg(i).toStdString()] = i;
                // The nested maps are padded as well, since each has its own member count.
                // Metadata held as text is no object and is left alone.
                for (const char *key : {"conversation_metadata", "metadata"})
                    if (padded.contains(key) && padded[key].is_object())
                        for (int i = 0; i < filler; ++i) padded[key][QStringLiteral("zz_filler_%1").arg(i).toStdString()] = i;
                QVERIFY2(parseSupportInboxConversation(padded) == expected, text.constData());
            }
        }
    }

    // Read from a document, a key given twice answers its last value, in the row and in its maps,
    // whether a map is small (searched in place) or large (found through its slot table): the
    // one-pass read agrees with the reader that looks each key up.
    void repeatedKeysOfADocumentAnswerTheirLastValue() {
        QByteArray filler;
        // Each piece starts with a comma, so the whole can be appended after a map's last member,
        // and an empty padding still leaves valid JSON.
        for (int i = 0; i < 12; ++i) filler += QByteArray(R"(,"zz_filler_)") + QByteArray::number(i) + "\":" + QByteArray::number(i);
        for (const QByteArray &padding : {QByteArray(), filler}) {
            // Written as raw text so that the repeated keys reach the reader as they stand. The
            // padding goes into both the metadata map and the row, taking them from 5 and 7
            // written members to 17 and 19.
            const QByteArray text = R"({"conv_id":"c-1","channel":"whatsapp","phone":"+237600000001","phone":"+237677445566",)"
                                    R"("conversation_metadata":{"memberDisplayName":"Awa","memberDisplayName":"Awa Ngono",)"
                                    R"("sender_identity":{"sender_display_number":"+237 611","sender_display_number":"+237 699 112 233"},)"
                                    R"("profile_kind":"unknown_whatsapp","profile_kind":"member")" +
                                    padding + R"(},"display_name":"Paul","display_name":"Client Paul")" + padding + "}";
            const json::DocumentResult read = json::readDocument(text);
            // The document must have parsed before its root is used; on failure QVERIFY2 prints
            // the text and leaves the slot.
            QVERIFY2(read.document, text.constData());
            const SupportInboxConversationParsedData expected = parseSupportInboxConversation(SupportInboxRow(read.root()));
            // The reference reader is checked against known values first. Otherwise two readers
            // that both kept the first value would still agree with each other below.
            QCOMPARE(expected.phone.value_or(QString()), QStringLiteral("+237677445566"));
            QCOMPARE(expected.memberDisplayName.value_or(QString()), QStringLiteral("Awa Ngono"));
            QCOMPARE(expected.profileKind.value_or(QString()), QStringLiteral("member"));
            QVERIFY2(parseSupportInboxRowRead(SupportInboxRowRead(read.root())) == expected, text.constData());
        }
    }

    // A phone norm that is the business's own number is dropped, whatever the form of either.
    void phoneNormOfTheBusinessNumberIsDropped() {
        struct Case {
            const char *phoneNorm;
            const char *businessNumber;
            const char *expected; // nullptr: dropped
        };
        // The first six differ only in +, 00, blanks or punctuation, so they are the same number
        // and are dropped. The rest stay as written: another last digit, a single leading 0, which
        // is no international prefix, and a number that is only the start of the other. Without
        // digits nothing matches, not even "abc" with itself.
        for (const Case &c : {Case{"237699112233", "+237 699 112 233", nullptr}, Case{"+237699112233", "+237699112233", nullptr},
                              Case{"00237699112233", "+237699112233", nullptr}, Case{"237699112233", "00237699112233", nullptr},
                              Case{"237 699 112 233", "+237699112233", nullptr}, Case{"(237) 699-112-233", "237699112233", nullptr},
                              Case{"237699112234", "+237699112233", "237699112234"}, Case{"0237699112233", "+237699112233", "0237699112233"},
                              Case{"+2376991122", "+237699112233", "+2376991122"}, Case{"237699112233", "n/a", "237699112233"},
                              Case{"abc", "abc", "abc"}}) {
            const Json row{{"conv_id", "c-1"}, {"channel", "whatsapp"}, {"phone_norm", c.phoneNorm},
                           {"sender_display_number", c.businessNumber}};
            const QString label = QStringLiteral("%1 / %2").arg(QLatin1String(c.phoneNorm), QLatin1String(c.businessNumber));
            const SupportInboxConversation record = SupportInboxConversation::fromMap(row);
            QCOMPARE(supportOrNone(record.phoneNorm()), c.expected ? QString::fromLatin1(c.expected) : QStringLiteral("<none>"));
            // The one-pass reader has to drop or keep the same norm as fromMap; the label tells
            // which pair failed.
            QVERIFY2(record.fields() == parseSupportInboxConversation(SupportInboxRow(json::View(row))), qPrintable(label));
        }
    }

    // Times are read with the blanks of either kind around them; ids keep their text as it came.
    void timesAndIdsInTheirForms() {
        const std::optional<Instant> expected = at("2026-03-02T18:40:00Z");
        // The doubled backslash leaves \t for the JSON parser, which turns it into a tab. The last
        // text has a no-break space in front and an em space behind, and 19:40 at +01:00 is 18:40
        // UTC.
        for (const char *text : {"2026-03-02T18:40:00Z", " 2026-03-02T18:40:00Z\\t", "2026-03-02T19:40:00+01:00",
                                 "\u00a02026-03-02T18:40:00Z\u2003"}) {
            const Json row = jsonOf(QByteArray(R"({"conv_id":"c-1","last_message_at":")") + text + "\"}");
            QCOMPARE(SupportInboxConversation::fromMap(row).lastMessageAt(), expected);
        }
        // A month 13, a letter after the Z, an empty text and the word "null" each give no time at
        // all, rather than a guess or an error.
        for (const char *text : {"2026-13-02T18:40:00Z", "2026-03-02T18:40:00Zé", "", "null"}) {
            const Json row = jsonOf(QByteArray(R"({"last_message_at":")") + text + "\"}");
            QCOMPARE(SupportInboxConversation::fromMap(row).lastMessageAt(), std::optional<Instant>());
        }
        // The first of each pair is raw JSON, quotes included: the number 12 becomes the text
        // "12", while a quoted "null" is an ordinary id. Blanks and accents stay.
        for (const auto &[id, expectedId] : {std::pair{R"("c-1")", "c-1"}, std::pair{R"(" c-1 ")", " c-1 "}, std::pair{R"("null")", "null"},
                                             std::pair{R"(12)", "12"}, std::pair{R"("Clé-1")", "Clé-1"}}) {
            const Json row = jsonOf(QByteArray(R"({"conv_id":)") + id + "}");
            QCOMPARE(SupportInboxConversation::fromMap(row).convId(), QString::fromUtf8(expectedId));
        }
    }

    // A declared "text" is the type unless another hint says more.
    void lastTypeOfDeclaredTexts() {
        // A sticker emoji, a mime type or another type key can replace a declared "text", but the
        // words "[sticker]" in the message cannot. A null is no hint: a null last_type lets
        // message_type answer, and the media type then turns that text into a video.
        for (const auto &[row, expected] :
             {std::pair{R"({"last_type":"text"})", "text"}, std::pair{R"({"last_type":"text","sticker_emoji":"😀"})", "sticker"},
              std::pair{R"({"last_type":"text","mime_type":"image/png"})", "image"},
              std::pair{R"({"last_type":"text","last_text":"[sticker]"})", "text"},
              std::pair{R"({"last_type":"Text","last_kind":"voice"})", "voice"}, std::pair{R"({"last_type":" text "})", "text"},
              std::pair{R"({"last_type":null,"message_type":"text","media_type":"video"})", "video"},
              std::pair{R"({"last_type":"text","last_media_type":null})", "text"}}) {
            const Json json = jsonOf(row);
            QCOMPARE(supportOrNone(SupportInboxConversation::fromMap(json).lastType()), QString::fromUtf8(expected));
            // The resolver is also called directly on the row, so the record and the stand-alone
            // rule cannot drift apart.
            QCOMPARE(supportOrNone(resolveSupportInboxLastType(json)), QString::fromUtf8(expected));
        }
    }

    void senderIdentity() {
        const Json bare = jsonOf(R"({"channel":"whatsapp"})");
        // A WhatsApp row with no sender details falls back to the plain code "WA".
        QCOMPARE(supportOrNone(InboxSenderIdentity::fromMap(bare, "whatsapp").effectiveProfileCode("whatsapp")), QStringLiteral("WA"));
        // Once the row is marked as enriched, a missing code is taken as truly missing and the
        // "WA" fallback no longer applies; other channels never had it.
        const Json enriched = jsonOf(R"({"metadata":{"senderIdentityEnriched":"yes"}})");
        QVERIFY(!InboxSenderIdentity::fromMap(enriched, "whatsapp").effectiveProfileCode("whatsapp"));
        QVERIFY(!InboxSenderIdentity::fromMap(bare, "messenger").effectiveProfileCode("messenger"));
        // The identity is also found under payload with camel-case keys; its name is trimmed and
        // its code put in capitals.
        const Json named = jsonOf(R"({"payload":{"senderIdentity":{"display_name":" Kavelin Douala ","profile_code":"wa3"}}})");
        const InboxSenderIdentity identity = InboxSenderIdentity::fromMap(named, "whatsapp");
        QCOMPARE(supportOrNone(identity.effectiveProfileCode("whatsapp")), QStringLiteral("WA3"));
        QCOMPARE(supportOrNone(identity.effectiveDisplayName()), QStringLiteral("Kavelin Douala"));
        // A legacy "QZ<digits>" code is its "WA<digits>"; nothing else is renamed.
        for (const auto &[code, effective] : {std::pair{"qz12", "WA12"}, std::pair{" QZ7 ", "WA7"}, std::pair{"QZ", "QZ"},
                                              std::pair{"QZ1a", "QZ1A"}, std::pair{"XQZ1", "XQZ1"}}) {
            const Json row{{"sender_profile_code", code}};
            QCOMPARE(supportOrNone(InboxSenderIdentity::fromMap(row, "whatsapp").effectiveProfileCode("whatsapp")),
                     QString::fromLatin1(effective));
        }
    }

    void deltaRows() {
        // Passed in as the fallback time, and set later than the row's own 18:41 so the checks can
        // tell which of the two was used.
        const Instant now = at("2026-03-02T19:00:00Z");
        const SupportInboxDeltaRow full = supportInboxDeltaFromMap(
            jsonOf(inboxsamples::deltaRowWithTextPayload()),
            now);
        QCOMPARE(full.convId, QStringLiteral("c-9"));
        QCOMPARE(full.updatedAt, at("2026-03-02T18:41:00Z"));
        QVERIFY(full.matchesQuery);
        // Checked before the conversation is dereferenced on the next line.
        QVERIFY(full.conversation);
        QCOMPARE(supportOrNone(full.conversation->lastText()), QStringLiteral("Merci"));

        // An unreadable date falls back to now, and a payload that is an array gives no
        // conversation. The row is still returned, with an empty id and no query match.
        const SupportInboxDeltaRow bare = supportInboxDeltaFromMap(jsonOf(R"({"updated_at":"bientôt","payload":[1]})"), now);
        QCOMPARE(bare.convId, QString());
        QCOMPARE(bare.updatedAt, now);
        QVERIFY(!bare.matchesQuery);
        QVERIFY(!bare.conversation);
    }

    // Any JSON gives a record; nothing throws.
    void oddValuesNeverThrow() {
        // The first three are valid JSON but no objects, so no key can be found in them; the
        // record must still have a name to show.
        for (const QByteArray &row : {QByteArray("[]"), QByteArray("null"), QByteArray("\"x\""),
                                     inboxsamples::oddValuesRow()}) {
            const SupportInboxConversation c = read(row);
            QVERIFY(!c.displayName().isEmpty());
        }
    }
};

KAVELIN_TEST(SupportInboxConversationTest)
#include "support_inbox_conversation_test.moc"
