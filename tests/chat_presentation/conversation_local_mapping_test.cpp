/*
 * Checks how a support inbox row, given as JSON, becomes the local conversation record and then
 * its cache map. Each row goes through SupportInboxConversation::fromMap and the mapping, and the
 * tests read the resulting fields. They concentrate on derived values: renamed channels, dropped
 * avatars, times filled in from other times, a country code taken from the phone number, and the
 * preview text.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_rules/support_inbox_conversation_local_mapping.h"

#include <QTest>

using namespace kavelin::message;

using presentation::at;
using presentation::jsonOf;

namespace {

InboxConversationLocal mapped(const QByteArray &row) {
    return SupportInboxConversationLocalMapping::toInboxConversationLocal(SupportInboxConversation::fromMap(jsonOf(row)),
                                                                          QStringLiteral("teamSupport"));
}

// A missing time gets a visible marker, so it can share a column with real ones. Present times
// print with milliseconds: 08:00:00Z in a row reads 08:00:00.000Z here.
QString timeText(const std::optional<Instant> &time) { return time ? time->toIsoUtc() : QStringLiteral("<none>"); }

} // namespace

class ConversationLocalMappingTest final : public QObject {
    Q_OBJECT
private slots:
    void channelKindAndAvatar_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("avatar");
        // Only the channel is renamed; conversationKind stays support, as the test slot checks for
        // every row.
        QTest::newRow("support becomes members") << QByteArray(R"({"channel":"support","avatar_url":"cdn.example/a.png"})")
                                                 << "members" << true;
        QTest::newRow("visitors") << QByteArray(R"({"channel":"visitors"})") << "webvisitor" << false;
        // On WhatsApp the avatar survives only with the member profile kind. This row has a URL
        // and a name but no profile_kind, so the avatar is dropped.
        QTest::newRow("whatsapp non-member loses the avatar")
            << QByteArray(R"({"channel":"whatsapp","avatar_url":"cdn.example/a.png","raw_name":"Awa"})") << "whatsapp"
            << false;
        QTest::newRow("whatsapp member keeps it")
            << QByteArray(R"({"channel":"whatsapp","avatar_url":"cdn.example/a.png","profile_kind":"member"})")
            << "whatsapp" << true;
    }

    void channelKindAndAvatar() {
        QFETCH(QByteArray, row);
        QFETCH(QString, channel);
        QFETCH(bool, avatar);
        const InboxConversationLocal local = mapped(row);
        QCOMPARE(local.fields().channel, channel);
        QCOMPARE(local.fields().conversationKind, QStringLiteral("support"));
        QCOMPARE(local.fields().source, QStringLiteral("teamSupport"));
        QCOMPARE(local.fields().avatarUrl.has_value(), avatar);
    }

    void times_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("update");
        QTest::newRow("only created") << QByteArray(R"({"created_at":"2026-03-01T08:00:00Z"})") << "2026-03-01T08:00:00.000Z"
                                      << "2026-03-01T08:00:00.000Z" << "2026-03-01T08:00:00.000Z";
        // The update time is kept at 09:00 although the last message came at 18:40; it is not
        // raised to match.
        QTest::newRow("older update kept") << QByteArray(R"({"last_message_at":"2026-03-02T18:40:00Z","updated_at":"2026-03-02T09:00:00Z",
                                                           "conversation_created_at":"2026-02-20T10:00:00Z"})")
                                           << "2026-03-02T18:40:00.000Z" << "2026-02-20T10:00:00.000Z" << "2026-03-02T09:00:00.000Z";
        // The latest message's update at 18:05 wins over the read time of 18:00 and fills all
        // three fields. The read time is used only in the next row, where nothing else is given.
        QTest::newRow("update from the latest message")
            << QByteArray(R"({"read_at":"2026-03-02T18:00:00Z","latest_message_updated_at":"2026-03-02T18:05:00Z"})")
            << "2026-03-02T18:05:00.000Z" << "2026-03-02T18:05:00.000Z" << "2026-03-02T18:05:00.000Z";
        QTest::newRow("read time last") << QByteArray(R"({"read_at":"2026-03-02T18:00:00Z"})") << "2026-03-02T18:00:00.000Z"
                                        << "2026-03-02T18:00:00.000Z" << "2026-03-02T18:00:00.000Z";
        QTest::newRow("no time") << QByteArray("{}") << "<none>" << "<none>" << "<none>";
    }

    void times() {
        QFETCH(QByteArray, row);
        QFETCH(QString, last);
        QFETCH(QString, first);
        QFETCH(QString, update);
        // Held by value because the object from mapped() is destroyed at the end of this
        // statement; a reference into it would dangle.
        const InboxConversationLocalFields f = mapped(row).fields();
        QCOMPARE(timeText(f.lastTime), last);
        QCOMPARE(timeText(f.firstTime), first);
        QCOMPARE(timeText(f.updateTime), update);
    }

    void countryNameAndIso() {
        // The three hints disagree on purpose: the name and the +237 prefix point to Cameroon, the
        // code to Senegal. Each given value must be kept as it is, and only the phone loses its
        // spaces.
        const InboxConversationLocalFields f =
            mapped(R"({"country":"Cameroun","country_iso":"SN","phone":"+237 6 77 44 55 66"})").fields();
        QCOMPARE(f.country, std::optional<QString>(QStringLiteral("Cameroun")));
        QCOMPARE(f.countryIso, std::optional<QString>(QStringLiteral("SN")));
        QCOMPARE(f.phone, std::optional<QString>(QStringLiteral("+237677445566")));
        // With no code in the row, +221 yields SN. The country name is not filled in from it.
        const InboxConversationLocalFields byPhone = mapped(R"({"phone":"+221 77 000 00 00"})").fields();
        QCOMPARE(byPhone.countryIso, std::optional<QString>(QStringLiteral("SN")));
        QVERIFY(!byPhone.country);
    }

    void previewNameLabelsAndReceipt() {
        const InboxConversationLocal local = mapped(R"({
            "conv_id":"c-1","channel":"whatsapp","display_name":"Boutique Awa","last_type":"image",
            "last_message_from_customer":false,"labels":[],"label_ids":["l-1"],"duration":"12000",
            "last_message_id":"m-1","last_delivery_message_id":"m-1","last_delivery_status":"delivered"})");
        const InboxConversationLocalFields &f = local.fields();
        QCOMPARE(f.id, QStringLiteral("c-1"));
        // The preview comes from last_type, and last_message_from_customer being false selects the
        // wording for a sent image.
        QCOMPARE(f.lastText, QStringLiteral("Image envoyée"));
        QCOMPARE(f.displayName, QStringLiteral("Boutique Awa"));
        // Labels are kept as JSON text, so an empty array is the string [] and not an empty
        // string. The label ids are a separate list and do not fill it.
        QCOMPARE(f.labels, QStringLiteral("[]"));
        QCOMPARE(f.labelIds, QStringList{QStringLiteral("l-1")});
        // The row gives the duration as a string; it has to arrive as a number.
        QCOMPARE(f.lastDurationMs, std::optional<qint64>(12000));
        // The row carries no status, so open is the default.
        QCOMPARE(f.conversationStatus, QStringLiteral("open"));
        QCOMPARE(local.inboxDeliveryReceipt(), std::optional(InboxDeliveryReceipt{"m-1", DeliveryStatus::delivered}));
        // A row without delivery fields must give no receipt at all, not one with an empty id.
        QVERIFY(!mapped("{}").inboxDeliveryReceipt());

        const Json cache = local.toCacheMap();
        // The cache map stores the id and the kind under two keys each, and both copies must
        // agree.
        for (const char *key : {"conversation_id", "conv_id"}) QCOMPARE(json::string(cache.at(key)), QStringLiteral("c-1"));
        for (const char *key : {"conversation_kind", "channel_kind"})
            QCOMPARE(json::string(cache.at(key)), QStringLiteral("support"));
        QCOMPARE(json::string(cache.at("last_text")), QStringLiteral("Image envoyée"));
        // The row has no avatar_url, and the cache entry is expected to read as null, not as an
        // empty string.
        QVERIFY(cache.at("avatar_url").is_null());
    }
};

KAVELIN_TEST(ConversationLocalMappingTest)
#include "conversation_local_mapping_test.moc"
