/*
 * Checks the value rules behind quick replies: which rows count as active, how search text and
 * channels are normalised and matched, and how loosely typed JSON becomes suggestions and media.
 * Input is written as JSON text and parsed in the test, so a row can carry wrong types, nulls or
 * missing keys on purpose. The slots share no state and need no clock or server, so their order
 * does not matter. QTest runs a slot once for each row of the slot with the same name plus _data.
 */
#include "support/test_registry.h"

#include "chat_models/quick_reply_media.h"
#include "chat_models/quick_reply_rules.h"
#include "chat_models/quick_reply_suggestion.h"

#include <QTest>

using namespace kavelin::message;

namespace {

Json recRow(const char *text) { return json::readOrThrow(QByteArray(text)); }

} // namespace

// QTest finds the tests through the meta-object data that moc generates, so each one must stay
// under private slots. An ordinary method would compile but not run as a test.
class QuickReplyRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void activeFlag_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("active");
        QTest::newRow("absent") << "{}" << true;
        QTest::newRow("null") << R"({"is_active": null})" << true;
        QTest::newRow("true") << R"({"is_active": true})" << true;
        QTest::newRow("false") << R"({"is_active": false})" << false;
        // Text flags are compared without case or outer blanks, so "Disabled " still switches the
        // reply off.
        QTest::newRow("disabled, capitals and blank") << R"({"is_active": "Disabled "})" << false;
        QTest::newRow("inactive") << R"({"isActive": "inactive"})" << false;
        QTest::newRow("number 0") << R"({"is_active": 0})" << false;
        QTest::newRow("text 0") << R"({"is_active": "0"})" << false;
        QTest::newRow("number 1") << R"({"is_active": 1})" << true;
        QTest::newRow("is_active decides over isActive") << R"({"is_active": true, "isActive": false})" << true;
        // The presence of is_active decides, not its value: a null there reads as active and
        // isActive is not consulted, although it says false.
        QTest::newRow("is_active null over isActive false") << R"({"is_active": null, "isActive": false})" << true;
    }
    void activeFlag() {
        QFETCH(QString, row);
        QFETCH(bool, active);
        QCOMPARE(quickReplyMapIsActive(json::readOrThrow(row.toUtf8())), active);
    }

    void searchText_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        // Outer blanks, all leading slashes and capitals go, and each inner run of whitespace
        // becomes one space. The blanks stand before the slashes here, so a slash test on the raw
        // first character would miss them.
        QTest::newRow("slashes, word and blanks") << "  //Bonjour    Madame " << "bonjour madame";
        QTest::newRow("tabs and newlines") << "/Prix\t\n livraison" << "prix livraison";
        QTest::newRow("only blanks") << "   " << "";
        // A slash alone leaves empty text, and empty text matches any title, as
        // titleMatchIsAPrefix checks.
        QTest::newRow("lone slash") << "/" << "";
    }
    void searchText() {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeQuickReplySearchText(input), normalized);
    }

    // Prefix, not substring: a title that holds the words further on does not match.
    void titleMatchIsAPrefix() {
        // Both sides are normalised before the comparison: the query becomes "bonjour madame",
        // which begins the lowercased title.
        QVERIFY(quickReplyTitleMatches(QStringLiteral("//Bonjour    Madame"), QStringLiteral("Bonjour madame, merci")));
        QVERIFY(!quickReplyTitleMatches(QStringLiteral("//Bonjour    Madame"), QStringLiteral("Dites bonjour madame")));
        QVERIFY(quickReplyTitleMatches(QString(), QStringLiteral("n'importe quoi")));
        // The label is the trimmed title, and the trimmed shortcut only when the title is blank.
        QCOMPARE(quickReplySearchLabelFromMap(recRow(R"({"shortcut": " tarifs ", "title": "   "})")), QStringLiteral("tarifs"));
        QCOMPARE(quickReplySearchLabelFromMap(recRow(R"({"shortcut": "tarifs", "title": " Nos prix "})")), QStringLiteral("Nos prix"));
    }

    void channels_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("filter"); // "-" for none
        QTest::addColumn<bool>("fits");
        QTest::newRow("members reply, whatsapp conversation") << "members" << "whatsapp" << false;
        QTest::newRow("members reply, members conversation") << "members" << "members" << true;
        QTest::newRow("livechat counts as members") << "livechat" << "members" << true;
        // WhatsApp, Messenger and web chat all fall under the visitors audience, while a reply for
        // "all" fits any known one.
        QTest::newRow("all reply fits visitors") << "all" << "messenger" << true;
        QTest::newRow("visitors reply, web chat") << "visitors" << "webvisitor" << true;
        QTest::newRow("unknown reply with a filter") << "sms" << "whatsapp" << false;
        // An unrecognised reply channel fails even with no filter, so this function alone is
        // stricter than filterQuickReplyMaps, which keeps such a row when there is no filter.
        QTest::newRow("unknown reply without filter") << "sms" << "-" << false;
        QTest::newRow("no filter takes any audience") << "members" << "-" << true;
        QTest::newRow("filter all takes any audience") << "visitors" << "all" << true;
    }
    void channels() {
        QFETCH(QString, reply);
        QFETCH(QString, filter);
        QFETCH(bool, fits);
        // The column type QString has no way to say "no filter", so "-" is turned into nullopt
        // here.
        const std::optional<QString> channel = filter == QLatin1String("-") ? std::nullopt : std::optional<QString>(filter);
        QCOMPARE(quickReplyMatchesChannel(Json(reply.toStdString()), channel), fits);
    }

    void filterKeepsOrderAndSkipsChannelWithoutFilter() {
        // Each row tests one rule: members only, unknown channel, no channel at all, inactive by
        // the text "false", and a title that does not begin with "sal".
        const QuickReplyRows rows{recRow(R"({"id": "1", "channel": "members", "title": "Salut équipe"})"),
                                  recRow(R"({"id": "2", "channel": "sms", "title": "Salut sms"})"),
                                  recRow(R"({"id": "3", "title": "Salut client"})"),
                                  recRow(R"({"id": "4", "title": "Salut inactif", "is_active": "false"})"),
                                  recRow(R"({"id": "5", "channel": "visitors", "title": "Au revoir"})")};
        // Reduces rows to their ids, so that one comparison checks both which rows stay and their
        // order.
        const auto ids = [](const QuickReplyRows &list) {
            QStringList result;
            for (const Json &r : list) result << json::string(r["id"]);
            return result;
        };
        // Without a filter the channel is not looked at, which is why the "sms" row 2 stays. Row 4
        // drops out as inactive and row 5 by its title.
        QCOMPARE(ids(filterQuickReplyMaps(rows, QStringLiteral("/sal"), std::nullopt)), (QStringList{"1", "2", "3"}));
        // A row without a channel counts as "all", so row 3 fits WhatsApp while 1 (members) and 2
        // (unknown) do not.
        QCOMPARE(ids(filterQuickReplyMaps(rows, QStringLiteral("sal"), QStringLiteral("whatsapp"))), (QStringList{"3"}));
        // Empty text lets row 5 through the title check, but its visitors channel then fails
        // against members.
        QCOMPARE(ids(filterQuickReplyMaps(rows, QString(), QStringLiteral("members"))), (QStringList{"1", "3"}));
    }

    void suggestionReader() {
        const auto reply = QuickReplySuggestion::fromMap(recRow(R"({"id": 42, "channel": null, "title": "  ", "shortcut": "prix",
            "content": "Nos prix", "sort_order": 3, "updated_at": "2026-01-10T09:00:00Z",
            "media": [{"url": "b.jpg", "sort_order": 2}, "not a map", {"url": "a.mp4", "type": "video/mp4", "sort_order": 1}]})"));
        // A numeric id is turned into text, so 42 reads as "42".
        QCOMPARE(reply.id(), QStringLiteral("42"));
        QCOMPARE(reply.channel(), QStringLiteral("all"));
        QCOMPARE(reply.titleOrShortcut(), QStringLiteral("prix"));
        QCOMPARE(reply.sortOrder(), 3);
        // The row has no last_used_at, so the value comes from updated_at.
        QVERIFY(reply.lastUsedAt().has_value());
        QCOMPARE(reply.media().size(), 2);
        // Media are ordered by sort_order, not by their place in the list: a.mp4 (1) comes before
        // b.jpg (2). The text element between them is dropped.
        QCOMPARE(reply.media()[0].path(), QStringLiteral("a.mp4"));
        QCOMPARE(reply.media()[1].path(), QStringLiteral("b.jpg"));
        // Blanks around a title only matter for deciding whether it is empty. The title itself is
        // returned untouched, unlike the trimmed search label.
        QCOMPARE(QuickReplySuggestion::fromMap(recRow(R"({"title": " Bonjour "})")).titleOrShortcut(), QStringLiteral(" Bonjour "));
    }

    // A bad row still reads: defaults for the bad fields, the bad media element skipped.
    void badRowsGetDefaults() {
        const auto reply = QuickReplySuggestion::fromMap(recRow(R"({"id": "r1", "sort_order": "3", "media": "oops",
            "last_used_at": 12, "updated_at": "2026-01-10T09:00:00Z"})"));
        // The text "3" is not converted to a number and gives the default 0.
        QCOMPARE(reply.sortOrder(), 0);
        QVERIFY(reply.media().isEmpty());
        // A last_used_at of the wrong type yields no date at all: updated_at steps in when the key
        // is absent, not when its value is bad.
        QVERIFY(!reply.lastUsedAt().has_value());
        const auto mixed = QuickReplySuggestion::fromMap(recRow(R"({"sort_order": 1.5,
            "quick_reply_media": [{"url": "ok.jpg"}, {"url": "bad.jpg", "sort_order": "x"}]})"));
        // A fraction is not truncated to 1 but replaced by 0.
        QCOMPARE(mixed.sortOrder(), 0);
        // A bad sort_order costs a media element its place, whereas the same fault in the reply
        // itself only resets the field to 0.
        QCOMPARE(mixed.media().size(), 1);
        QCOMPARE(mixed.media()[0].path(), QStringLiteral("ok.jpg"));
        QCOMPARE(QuickReplySuggestion::fromMap(recRow(R"({"last_used_at": "pas une date"})")).lastUsedAt(), std::nullopt);
        QCOMPARE(QuickReplySuggestion::fromMap(Json("not a map")).channel(), QStringLiteral("all"));
    }

    void singleMediaUrl() {
        // With both lists null the single media_url is tried, and a blank one must not create an
        // empty media entry.
        QVERIFY(QuickReplySuggestion::fromMap(recRow(R"({"media": null, "quick_reply_media": null, "media_url": "  "})"))
                    .media()
                    .isEmpty());
        const auto video = QuickReplySuggestion::fromMap(recRow(R"({"media_url": " chat/a.mp4 ", "media_type": "video/mp4"})"));
        QCOMPARE(video.media().size(), 1);
        QCOMPARE(video.media()[0].path(), QStringLiteral("chat/a.mp4"));
        QCOMPARE(video.media()[0].mediaType(), QStringLiteral("video/mp4"));
        const auto plain = QuickReplySuggestion::fromMap(recRow(R"({"media_url": "x.png"})"));
        // Without a media_type the single media is taken to be an image.
        QCOMPARE(plain.media()[0].type(), QStringLiteral("image"));
    }

    void effectiveType_data() {
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("type");
        // An empty type falls back to media_type. Images and videos are cut to the part before the
        // slash, in lower case; "Application/PDF" below keeps both parts.
        QTest::newRow("empty type, video media type") << R"({"type": "", "media_type": "VIDEO/MP4"})" << "video";
        QTest::newRow("image") << R"({"type": "image/png"})" << "image";
        QTest::newRow("document") << R"({"type": "Application/PDF"})" << "application/pdf";
        // Keys that are present but empty end as "file", while absent keys in the next row take
        // the default "image".
        QTest::newRow("both empty") << R"({"type": "", "media_type": ""})" << "file";
        QTest::newRow("defaults") << "{}" << "image";
    }
    void effectiveType() {
        QFETCH(QString, media);
        QFETCH(QString, type);
        QCOMPARE(QuickReplyMedia::fromMap(json::readOrThrow(media.toUtf8()))->effectiveType(), type);
    }

    void payloadFillsOnlyMissingKeys() {
        // Only path is given, so the payload copies it into url and takes name from its last
        // segment: "dir/photo.jpg" gives "photo.jpg".
        const auto kept = QuickReplyMedia::fromMap(recRow(R"({"bucket": "quick_media", "path": "dir/photo.jpg", "sort_order": 4})"));
        const Json payload = kept->toPayload();
        QCOMPARE(json::string(payload["bucket"]), QStringLiteral("quick_media"));
        QCOMPARE(json::string(payload["url"]), QStringLiteral("dir/photo.jpg"));
        QCOMPARE(json::string(payload["name"]), QStringLiteral("photo.jpg"));
        QCOMPARE(json::string(payload["type"]), QStringLiteral("image"));
        QCOMPARE(payload["sort_order"].get<int>(), 4);
        // A blank bucket counts as missing and takes the default. This row has url without path,
        // so the copy goes the other way.
        const Json blank = QuickReplyMedia::fromMap(recRow(R"({"bucket": "  ", "url": "a/b.pdf", "type": "document"})"))->toPayload();
        QCOMPARE(json::string(blank["bucket"]), QStringLiteral("chat_media"));
        QCOMPARE(json::string(blank["path"]), QStringLiteral("a/b.pdf"));
        QCOMPARE(json::string(blank["type"]), QStringLiteral("document"));
        QCOMPARE(blank["sort_order"].get<int>(), 0);
    }

    void shortcutNormalization() {
        // Unlike search text, a shortcut keeps its capitals; only the slashes and extra blanks go,
        // including those between the slashes and the word.
        QCOMPARE(QuickRepliesSupport::normalizeShortcut(QStringLiteral("  //  tarifs ")), QStringLiteral("tarifs"));
        QCOMPARE(QuickRepliesSupport::normalizeShortcut(QStringLiteral(" //Bonjour \t  Madame ")), QStringLiteral("Bonjour Madame"));
        QCOMPARE(normalizeQuickReplyChannelForSearch(QStringLiteral("WA")), std::optional<QString>(QStringLiteral("visitors")));
        // A channel that is not text gives no channel instead of an error.
        QCOMPARE(normalizeQuickReplyChannelForSearch(Json(3)), std::nullopt);
    }
};

KAVELIN_TEST(QuickReplyRecordsTest)
#include "quick_reply_records_test.moc"
