/*
 * Checks how one inbox row, given as JSON, becomes the fields a conversation shows: name, phone,
 * country, status, counts, times and the preview line. The rows go through
 * InboxConversationLocal::fromMap with a fixed time and a source, "personal" or "teamSupport", and
 * the source changes some of the rules. The cases cover values that are absent, values of a looser
 * kind that are converted, and values that get the whole row refused. The last test sends rows
 * through the cache map and back, where the computed preview has to stay as it was.
 */
#include "support/test_registry.h"

#include "chat_models/inbox_conversation_local.h"
#include "chat_models/inbox_conversation_preview.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// A fixed time, so that a row without times of its own can be compared exactly.
const Instant kNow = Instant::fromMicros(1'767'225'600'000'000LL);

// The default source is the support inbox; tests of personal rows have to say so, as names and
// statuses are read differently there.
InboxConversationLocalFields read(const Json &row, const char *source = "teamSupport") {
    return InboxConversationLocal::fromMap(row, QString::fromLatin1(source), kNow).fields();
}

// Lays the extras over a minimal personal row and returns lastText, which after fromMap holds the
// computed preview and not the text that was put in.
QString preview(const Json &extra, bool fromCustomer) {
    Json row{{"conv_id", "c1"}, {"last_message_from_customer", fromCustomer}};
    for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
    return read(row, "personal").lastText;
}

} // namespace

// Qt Test runs each private slot as a test of its own. The slots share no members, so their order
// does not matter.
class ConversationLocalTest final : public QObject {
    Q_OBJECT
private slots:
    // For support rows the name falls from the customer's own name to the phone number, then to a
    // fixed label: "Visiteur" for a web visitor, "Contact support" otherwise.
    void fallbacks() {
        // The bare personal row: defaults everywhere, the name as given or "???".
        auto f = read(Json{{"conv_id", "c1"}, {"display_name", "Awa"}}, "personal");
        QCOMPARE(f.id, QStringLiteral("c1"));
        QCOMPARE(f.channel, QStringLiteral("members"));
        QCOMPARE(f.conversationStatus, QStringLiteral("open"));
        // The row has no time in it, so the time passed to fromMap is used.
        QCOMPARE(f.updateTime, std::optional<Instant>(kNow));
        QCOMPARE(f.displayName, QStringLiteral("Awa"));
        QCOMPARE(read(Json{{"conv_id", "c1"}}, "personal").displayName, QStringLiteral("???"));

        struct Case {
            const char *name;
            Json row;
            QString displayName, phone;
            std::optional<QString> country, countryIso;
        };
        // In the second case phone_e164 and sender_display_number are the same number once the
        // spaces are dropped, so that number is ruled out and "phone" is taken instead: "+241 66
        // 12 34 56" becomes +24166123456, and its +241 prefix gives GA. When the business number
        // is the only one, the row ends up with neither phone nor country. A country given as "cm"
        // fills only the ISO code, in capitals, while "Cameroun" is kept as the name and gives CM
        // as well. Metadata may arrive as JSON text and is still read.
        const QList<Case> cases{
            {"web visitor without name or phone", Json{{"conversation_id", "c"}, {"channel", "WebVisitor"}},
             QStringLiteral("Visiteur"), QString(), std::nullopt, std::nullopt},
            {"the business number is never the customer's",
             Json{{"conversation_id", "c"}, {"channel", "whatsapp"}, {"phone_e164", "+24177000001"},
                  {"sender_display_number", "+241 77 00 00 01"}, {"phone", "+241 66 12 34 56"}},
             QStringLiteral("+24166123456"), QStringLiteral("+24166123456"), std::nullopt, QStringLiteral("GA")},
            {"only the business number: no phone",
             Json{{"conversation_id", "c"}, {"channel", "whatsapp"}, {"phone_e164", "+24177000001"},
                  {"conversation_metadata", Json{{"sender_display_number", "+24177000001"}}}},
             QStringLiteral("Contact support"), QString(), std::nullopt, std::nullopt},
            {"a country given as a code", Json{{"conversation_id", "c"}, {"country", "cm"}}, QStringLiteral("Contact support"),
             QString(), std::nullopt, QStringLiteral("CM")},
            {"metadata text names the customer",
             Json{{"conversation_id", "c"}, {"channel", "whatsapp"},
                  {"metadata", "{\"member_display_name\":\"Jean Mba\",\"phone_e164\":\"+237690000001\"}"}, {"country", "Cameroun"}},
             QStringLiteral("Jean Mba"), QStringLiteral("+237690000001"), QStringLiteral("Cameroun"), QStringLiteral("CM")},
        };
        for (const Case &c : cases) {
            const auto got = read(c.row);
            QVERIFY2(got.displayName == c.displayName, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + got.displayName));
            // An absent phone counts as empty here. The two country fields are compared as
            // optionals, so there an empty string would not pass for an absent value.
            QVERIFY2(got.phone.value_or(QString()) == c.phone, c.name);
            QVERIFY2(got.country == c.country, c.name);
            QVERIFY2(got.countryIso == c.countryIso, c.name);
        }
    }

    // Values are accepted in looser kinds than the fields have: numbers as text, 1 for true,
    // numeric ids for text ids.
    void valuesOfEveryKind() {
        auto f = read(Json{{"conv_id", "c1"},
                           {"label_ids", Json::array({1, 2})},
                           {"labels", Json::array({Json{{"id", 1}, {"name", "VIP"}}})},
                           {"unread_count", "7"},
                           {"is_blocked", 1},
                           {"blocked_at", "2026-01-01T10:00:00Z"},
                           {"last_duration_ms", 65400.7},
                           {"status", "Closed"},
                           {"storage_bucket", "  chat-media  "},
                           {"presence_member_id", "m9"}},
                      "personal");
        QCOMPARE(f.labelIds, QStringList({QStringLiteral("1"), QStringLiteral("2")}));
        // Labels are held as JSON text and compared as such, so spacing and key order count.
        QCOMPARE(f.labels, QStringLiteral("[{\"id\":1,\"name\":\"VIP\"}]"));
        QCOMPARE(f.unreadCount, 7);
        QVERIFY(f.isBlocked);
        QCOMPARE(f.blockedAt, Instant::parseIso8601(QStringLiteral("2026-01-01T10:00:00Z")));
        // Fractions are cut off, not rounded: 65400.7 gives 65400, and the count of 2.9 below
        // gives 2, not 3.
        QCOMPARE(f.lastDurationMs, std::optional<qint64>(65400));
        // A personal row does read "status", and puts it in lower case.
        QCOMPARE(f.conversationStatus, QStringLiteral("closed"));
        QCOMPARE(f.storageBucket, std::optional<QString>(QStringLiteral("chat-media")));
        QCOMPARE(f.presenceMemberId, std::optional<QString>(QStringLiteral("m9")));
        QCOMPARE(read(Json{{"conv_id", "c"}, {"unread_count", 2.9}}).unreadCount, 2);
        // A count that is not a number falls back to 0 and keeps the row, unlike the wrong kinds
        // in refusedRows().
        QCOMPARE(read(Json{{"conv_id", "c"}, {"unread_count", "x"}}).unreadCount, 0);
        // A support row reads its status from the conversation keys, never "status".
        QCOMPARE(read(Json{{"conv_id", "c"}, {"status", "closed"}}).conversationStatus, QStringLiteral("open"));
        // The last time falls back through the message, update and creation times.
        QCOMPARE(read(Json{{"conv_id", "c"}, {"created_at", "2026-01-01T08:00:00Z"}}).lastTime,
                 Instant::parseIso8601(QStringLiteral("2026-01-01T08:00:00Z")));
    }

    // The limits of the loose reading. A row needs a conversation id, and that id must be text: 12
    // is refused although numeric label ids are converted. Label ids in one string are not split
    // at the comma, a time given as a number is not taken for a timestamp, and an object is no
    // text. Each of these throws, so one bad field refuses the whole row instead of leaving that
    // field empty.
    void refusedRows() {
        const QList<Json> rows{
            Json{{"display_name", "sans id"}},
            Json{{"conv_id", 12}},
            Json{{"conv_id", "c"}, {"avatar_url", 3}},
            Json{{"conv_id", "c"}, {"label_ids", "1,2"}},
            Json{{"conv_id", "c"}, {"blocked_at", 1767225600}},
            Json{{"conv_id", "c"}, {"last_text", Json::object()}},
        };
        for (const Json &row : rows)
            QVERIFY_THROWS_EXCEPTION(InboxConversationRowError, InboxConversationLocal::fromMap(row, QStringLiteral("personal"), kNow));
    }

    // The preview is worked out from type, text, mime type, duration and direction together. The
    // direction sets the ending, "reçue" or "envoyée", in the gender of the noun: "Image reçue"
    // but "Sticker reçu".
    void previews() {
        const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D");
        const QString smileys = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x83");
        struct Case {
            const char *name;
            Json extra;
            bool fromCustomer;
            QString expected;
        };
        // Durations are in milliseconds: 65400 is 65 whole seconds, shown as 1:05, and 3725000 is
        // 3725 s, that is 3600 + 120 + 5, shown as 1:02:05. A file name in the text of an image is
        // not shown. A label such as "[Sticker]" beats the type "image", and the mime type decides
        // when type and text say nothing. An emoji is taken out of a reaction whether it comes as
        // JSON or after "reaction: ". A JSON payload that matches nothing gives an empty preview,
        // so raw JSON does not reach the list.
        const QList<Case> cases{
            {"image with a file name", Json{{"last_type", "image"}, {"last_text", "IMG_001.jpg"}}, true, QStringLiteral("Image reçue")},
            {"outgoing text", Json{{"last_type", "text"}, {"last_text", "Bonjour"}}, false, QStringLiteral("Bonjour")},
            {"sent voice with duration", Json{{"last_type", "voice"}, {"last_text", ""}, {"last_duration_ms", 65400}}, false,
             QStringLiteral("1:05 envoyée")},
            {"received voice without duration", Json{{"last_type", "ptt"}}, true, QStringLiteral("Note vocale")},
            {"long voice", Json{{"last_type", "audio"}, {"duration_ms", 3725000}}, true, QStringLiteral("1:02:05")},
            {"empty text, image type", Json{{"last_type", "image"}, {"last_text", ""}}, false, QStringLiteral("Image envoyée")},
            {"button without text", Json{{"last_type", "button"}}, true, QStringLiteral("Réponse bouton")},
            {"sent button without text", Json{{"last_type", "button"}}, false, QStringLiteral("Réponse bouton envoyée")},
            {"reaction payload", Json{{"last_type", "reaction"}, {"last_text", "{\"emoji\":\"" + thumbs.toStdString() + "\"}"}},
             true, QStringLiteral("Réaction ") + thumbs},
            {"reaction text", Json{{"last_type", "reaction"}, {"last_text", ("reaction: " + thumbs).toStdString()}}, true,
             QStringLiteral("Réaction ") + thumbs},
            {"emoji-only text", Json{{"last_type", "text"}, {"last_text", smileys.toStdString()}}, true,
             QStringLiteral("Emoji ") + smileys},
            {"sent emoji-only text", Json{{"last_type", "text"}, {"last_text", smileys.toStdString()}}, false,
             QStringLiteral("Emoji ") + smileys + QStringLiteral(" envoyée")},
            {"payload that matches nothing", Json{{"last_type", "template"}, {"last_text", "{\"type\":\"carousel\"}"}}, true, QString()},
            {"sticker by mime", Json{{"last_text", ""}, {"last_mime_type", "image/webp"}}, true, QStringLiteral("Sticker reçu")},
            {"pdf document", Json{{"last_text", "{\"type\":\"document\",\"mime_type\":\"application/pdf\"}"}}, false,
             QStringLiteral("Fichier envoyé")},
            {"sticker label", Json{{"last_type", "image"}, {"last_text", "[Sticker]"}}, true, QStringLiteral("Sticker reçu")},
            {"video", Json{{"last_type", "video_message"}}, false, QStringLiteral("Vidéo envoyée")},
        };
        for (const Case &c : cases) {
            // The flag is the row's last_message_from_customer: true gives the received wording,
            // false the sent one.
            const QString got = preview(c.extra, c.fromCustomer);
            QVERIFY2(got == c.expected, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + got));
        }
        QCOMPARE(inbox_conversation_preview::formatDuration(42'000), QStringLiteral("0:42"));
        // Half a second shows as 0:01, so a very short note does not read as having no length.
        QCOMPARE(inbox_conversation_preview::formatDuration(500), QStringLiteral("0:01"));
    }

    // A row read back from the cache keeps its preview: " envoyée" comes from the raw type and
    // text once, and is never appended to the preview again.
    void cachedPreviewIsKept() {
        const QString smileys = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The text "reaction" holds no emoji to take out, so it is kept as it is, and the sent
        // ending is added because the message is not from the customer.
        const auto first = InboxConversationLocal::fromMap(
            Json{{"conv_id", "c1"}, {"last_type", "reaction"}, {"last_text", "reaction"}, {"last_message_from_customer", false}},
            QStringLiteral("personal"), kNow);
        QCOMPARE(first.fields().lastText, QStringLiteral("reaction envoyée"));
        // Two trips through the cache. A second ending would show after the first as "reaction
        // envoyée envoyée"; the other trip checks that a map written from a row already read back
        // behaves the same way.
        auto again = InboxConversationLocal::fromMap(first.toCacheMap(), QStringLiteral("personal"), kNow);
        again = InboxConversationLocal::fromMap(again.toCacheMap(), QStringLiteral("personal"), kNow);
        QCOMPARE(again.fields().lastText, QStringLiteral("reaction envoyée"));
        QCOMPARE(again.fields().lastType, first.fields().lastType);
        QCOMPARE(again.fields().id, QStringLiteral("c1"));
        // Labels turn into JSON text on the first read. After the cache they must be that same
        // text, not a string quoted a second time.
        const auto labelled = InboxConversationLocal::fromMap(
            Json{{"conv_id", "c3"}, {"labels", Json::array({Json{{"id", "l1"}}})}}, QStringLiteral("personal"), kNow);
        QCOMPARE(InboxConversationLocal::fromMap(labelled.toCacheMap(), QStringLiteral("personal"), kNow).fields().labels,
                 QStringLiteral("[{\"id\":\"l1\"}]"));
        // Here both a prefix and an ending could be doubled. The row does not say who sent the
        // message, and it is worded as sent.
        const auto emoji = InboxConversationLocal::fromMap(
            Json{{"conv_id", "c2"}, {"last_type", "text"}, {"last_text", smileys.toStdString()}}, QStringLiteral("personal"), kNow);
        QCOMPARE(InboxConversationLocal::fromMap(emoji.toCacheMap(), QStringLiteral("personal"), kNow).fields().lastText,
                 QStringLiteral("Emoji ") + smileys + QStringLiteral(" envoyée"));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included at the end for its
// Q_OBJECT parts to be built.
KAVELIN_TEST(ConversationLocalTest)
#include "conversation_local_test.moc"
