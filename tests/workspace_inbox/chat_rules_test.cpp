/*
 * Checks the pure functions that read phone numbers, channel names, Messenger names and template
 * metadata for the chat screens. Qt Test calls a slot ending in _data first, then runs its partner
 * once per row, and QFETCH picks the columns by name, so names and types must agree in both. The
 * template tests build a message through templateMessage and pass it to the classifiers, while the
 * metadata tests at the end call the JSON walkers directly. No state is shared between slots. The
 * class is declared in a .cpp file, which is why the .moc file is included at the end.
 */
#include "support/test_registry.h"
#include "inbox_test_support.h"

#include "chat_models/message.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "chat_rules/messenger_visible_identity.h"
#include "chat_rules/phone_country_utils.h"
#include "chat_rules/support_channel.h"

using namespace kavelin::message;

namespace {

// A null pointer becomes an absent value, while "" becomes a present but empty text, so a caller
// can build both cases.
std::optional<QString> opt(const char *text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// Builds an outgoing WhatsApp message by an agent with status "sent", in which just the type,
// metadata, text and two optional ids vary. The external id is absent unless given, which
// outboundTemplates relies on to tell a delivered template from one without proof of delivery.
Message templateMessage(const char *type, const QByteArray &metadata, const char *text = "Bonjour",
                        const char *waType = nullptr, const char *externalId = nullptr) {
    return Message(MessageFields{
        .id = QStringLiteral("m1"),
        .convId = QStringLiteral("c1"),
        .channel = QStringLiteral("whatsapp"),
        .externalMessageId = opt(externalId),
        .text = QString::fromUtf8(text),
        .type = QString::fromLatin1(type),
        .waMessageType = opt(waType),
        .metadata = inboxJson(metadata),
        .sender = QStringLiteral("agent"),
        .senderRole = QStringLiteral("agent"),
        .status = QStringLiteral("sent"),
    });
}

} // namespace

// Lets QVariant carry the enum, which addColumn and QFETCH need in templateKinds. The macro has to
// stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(ChatTemplateBubbleKind)

class ChatRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void phoneNormalisation_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Digits are kept and the rest dropped: 237, 6, 70, 00, 00, 01 join to 237670000001, with
        // one plus put in front.
        QTest::newRow("punctuated 237") << " +237 (6) 70.00-00-01 " << "+237670000001";
        QTest::newRow("no digits") << "abc" << "";
        QTest::newRow("blank") << "   " << "";
        // A masked number is trimmed but keeps its inner spaces and asterisks, since stripping it
        // to digits would give +237601, a different number. The next row shows that an asterisk
        // among letters doesn't count as a mask.
        QTest::newRow("masked kept") << " +237 6** ** 01 " << "+237 6** ** 01";
        QTest::newRow("asterisk with letters") << "tel*237x" << "+237";
        // The international 00 is left in place here and gets a plus before it.
        // comparablePhoneDigits, tested below, is the one that drops it.
        QTest::newRow("leading 00 kept") << "00 237 670" << "+00237670";
    }
    void phoneNormalisation() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(normalizePhone(input), expected);
        // Doesn't depend on the row, so it is repeated for each; an absent number gives the same
        // empty text as a blank one.
        QCOMPARE(normalizePhone(std::nullopt), QString());
    }

    void countryFromPhone_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("expected");
        // Here 00 is read as the international prefix, so the country code looked up is 33.
        QTest::newRow("00 33 France") << "00 33 6 12 34 56 78" << "" << "FR";
        QTest::newRow("code 1") << "+1 415 555 0100" << "" << "US";
        QTest::newRow("code 7 unknown") << "+7 495 000 00 00" << "" << "";
        QTest::newRow("262 7 Reunion") << "+262 7 00 00 00" << "" << "RE";
        // The longest matching code has to win: 2 and 22 are also prefixes of 225, and stopping at
        // one of them would miss Côte d'Ivoire.
        QTest::newRow("225 beats 2 and 22") << "+225 07 00 00 00" << "" << "CI";
        // The hint is trimmed and upper-cased, then taken before the number is looked at, so code
        // 33 doesn't give FR.
        QTest::newRow("hint wins") << "+33 6 00" << " sn " << "SN";
        // A hint that isn't two letters long is passed over without an error, and code 237
        // decides.
        QTest::newRow("three-letter hint ignored") << "+237 6 70" << "SEN" << "CM";
        QTest::newRow("no phone no hint") << "" << "" << "";
    }
    void countryFromPhone() {
        QFETCH(QString, phone);
        QFETCH(QString, hint);
        QFETCH(QString, expected);
        // An empty hint column stands for no hint at all, because the table holds plain QString
        // values.
        const auto iso = isoFromPhone(phone, hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
        QCOMPARE(iso.value_or(QString()), expected);
    }

    // The business number written "+237…" and the row's "00237…" are one number.
    void businessNumberComparison() {
        QVERIFY(isSamePhoneNumber(QStringLiteral("+237 699 00 00 00"), QStringLiteral("00237699000000")));
        QVERIFY(!isSamePhoneNumber(QStringLiteral("+237 699 00 00 00"), QStringLiteral("+237 699 00 00 01")));
        // A masked number doesn't match even an identical one, as the hidden digits could differ.
        QVERIFY(!isSamePhoneNumber(QStringLiteral("+237 6** ** 00"), QStringLiteral("+237 6** ** 00")));
        // Two missing numbers are not the same number; otherwise rows without a phone would match
        // one another.
        QVERIFY(!isSamePhoneNumber(QString(), QString()));
        QCOMPARE(comparablePhoneDigits(QStringLiteral("00 237 6")), QStringLiteral("2376"));
    }

    void channels() {
        QCOMPARE(normalizeSupportInboxChannel(QStringLiteral("visitors")), QStringLiteral("webvisitor"));
        QCOMPARE(normalizeSupportInboxChannel(QStringLiteral("support")), QStringLiteral("members"));
        // The plural "visitors" is renamed but the singular passes through unchanged, though
        // isKavelinSupportChannel below accepts it as well.
        QCOMPARE(normalizeSupportInboxChannel(QStringLiteral("visitor")), QStringLiteral("visitor"));
        QVERIFY(isMessengerSupportChannel(QStringLiteral(" FB_Messenger ")));
        QVERIFY(!isMessengerSupportChannel(QStringLiteral("whatsapp")));
        QVERIFY(isMessengerSupportChannel(QStringLiteral("\tMESSENGER\n")));
        // Lower-cased, not case-folded: a long s stays itself.
        QVERIFY(!isMessengerSupportChannel(QStringLiteral("me\u017F\u017Fenger")));
        QVERIFY(isKavelinSupportChannel(QStringLiteral("Visitor")));
        QVERIFY(isKavelinSupportChannel(QStringLiteral("page_messenger")));
        QVERIFY(!isKavelinSupportChannel(QStringLiteral("norvane")));
        // A Messenger conversation gives the composer no phone, even when one is passed in.
        QCOMPARE(supportComposerPhone(QStringLiteral("messenger"), QStringLiteral("+237")), std::nullopt);
        QCOMPARE(supportComposerPhone(QStringLiteral("whatsapp"), QStringLiteral("+237")), QStringLiteral("+237"));
    }

    void messengerNames() {
        // Candidates are tried in order: the first is absent, the second is all digits and so an
        // id rather than a name, and the third is taken.
        QCOMPARE(messengerContactDisplayName({std::nullopt, QStringLiteral("1234567890"), QStringLiteral("Contact Messenger")}),
                 QStringLiteral("Contact Messenger"));
        QCOMPARE(messengerContactDisplayName({QStringLiteral("  Paul  ")}), QStringLiteral("Paul"));
        QCOMPARE(messengerContactDisplayName({QStringLiteral("UNKNOWN"), QStringLiteral("Awa")}), QStringLiteral("Awa"));
        // A page name made of digits alone is refused too, but here the result is absent instead
        // of a placeholder.
        QCOMPARE(messengerPageDisplayName(QStringLiteral("104938201")), std::nullopt);
        QCOMPARE(messengerPageDisplayName(QStringLiteral(" Boutique ")), QStringLiteral("Boutique"));
        QCOMPARE(messengerComposerHint(std::nullopt), QStringLiteral("Chatter avec Contact Messenger..."));
    }

    void templateKinds_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("text");
        QTest::addColumn<ChatTemplateBubbleKind>("expected");
        using K = ChatTemplateBubbleKind;
        QTest::newRow("plain text") << "text" << QByteArray("{}") << "Bonjour" << K::none;
        QTest::newRow("bare template") << "template" << QByteArray("{}") << "Bonjour" << K::whatsapp;
        QTest::newRow("queue delay, blanks and capitals")
            << "text" << QByteArray(R"({"source_kind":"  Queue_Delay_OMBREVO "})") << "x" << K::queueDelay;
        // The search goes through lists as well as maps, and the first map, {"a":1}, doesn't end
        // it.
        QTest::newRow("queue delay in a map in a list")
            << "text" << QByteArray(R"({"items":[{"a":1},{"source_kind":"queue_delay_ombrevo"}]})") << "x" << K::queueDelay;
        QTest::newRow("grace 6 is a follow-up") << "template" << QByteArray(R"({"relance_family":"grace_6"})") << "x"
                                                << K::tovardine;
        QTest::newRow("ombrevo template name wins over the family")
            << "text" << QByteArray(R"({"template_name":"norvane_ombrevo_offer"})") << "x" << K::queueDelay;
        // This row and the next carry the same metadata. For a workspace sequence the message type
        // decides: as "text" it is no template, as "template" its source_kind gives the product.
        QTest::newRow("sequence as text") << "text"
                                          << QByteArray(R"({"automation_kind":"workspace_sequence","source_kind":"mirlak_template"})")
                                          << "x" << K::none;
        QTest::newRow("sequence as template")
            << "template" << QByteArray(R"({"automation_kind":"workspace_sequence","source_kind":"mirlak_template"})")
            << "x" << K::mirlak;
        QTest::newRow("unknown product is a WhatsApp template")
            << "text" << QByteArray(R"({"source_kind":"acme"})") << "x" << K::whatsapp;
        // Just the first line is matched, without regard to case, and the Windows line ending must
        // not become part of it.
        QTest::newRow("debug first line") << "text" << QByteArray("{}") << "TEMPLATE Quendo - facture\r\nligne" << K::quendo;
        // With a message_origin in the metadata the text is no longer used to find the product, so
        // the same line gives the general WhatsApp kind instead of quendo.
        QTest::newRow("debug line with a mark")
            << "text" << QByteArray(R"({"message_origin":"x"})") << "Template quendo - facture" << K::whatsapp;
        // Both the "template" type and the quendo name would point to a template, yet the support
        // AI marks outrank them.
        QTest::newRow("support AI is never a template")
            << "template"
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply","template_name":"quendo_x"})")
            << "x" << K::none;
        QTest::newRow("quendo test flag") << "template" << QByteArray(R"({"quendo_test":true})") << "x" << K::quendo;
        QTest::newRow("mirlak name") << "text" << QByteArray(R"({"meta_template_name":"Mirlak_promo"})") << "x" << K::mirlak;
    }
    void templateKinds() {
        QFETCH(QString, type);
        QFETCH(QByteArray, metadata);
        QFETCH(QString, text);
        QFETCH(ChatTemplateBubbleKind, expected);
        // The temporary byte arrays live until the end of this statement, long enough because
        // templateMessage copies both texts into QStrings.
        const Message message = templateMessage(type.toLatin1().constData(), metadata, text.toUtf8().constData());
        QCOMPARE(chatTemplateBubbleKindFor(message), expected);
        // Ties the two functions together: a message mirrors a template exactly when its kind is
        // not none.
        QCOMPARE(isTemplateMirrorMessage(message), expected != ChatTemplateBubbleKind::none);
    }

    void followUpFamilies() {
        const Message lock = templateMessage("text", R"({"relance_family":"grace_6"})");
        QCOMPARE(tovardineBubbleFamilyFor(lock), TovardineBubbleFamily::lock6);
        // The dereference needs a value; the comparison above leaves the slot first if there is
        // none.
        QCOMPARE(tovardineBubbleFamilyLabel(*tovardineBubbleFamilyFor(lock)), QStringLiteral("+6 LOCK"));
        const Message legacy = templateMessage("text", R"({"template_name":"norvane_ombrevo_offer"})");
        QCOMPARE(tovardineBubbleFamilyFor(legacy), TovardineBubbleFamily::qdl);
        QCOMPARE(tovardineBubbleFamilyFor(templateMessage("text", "{}")), std::nullopt);
        // The family is found from a part inside the template name, with other text before and
        // after it.
        const Message byName = templateMessage("template", R"({"template_name":"x_payment_ldate_v2"})");
        QCOMPARE(tovardineBubbleFamilyFor(byName), TovardineBubbleFamily::payment);
    }

    void outboundTemplates() {
        // An external id alone isn't enough: the message must be a template and also show that it
        // went out.
        QVERIFY(!isOutboundTemplateMirrorMessage(templateMessage("text", "{}", "x", nullptr, "wamid.1")));
        QVERIFY(isOutboundTemplateMirrorMessage(templateMessage("template", "{}", "x", nullptr, " wamid.1 ")));
        // A template without an external id, provider id or revealed status is not yet counted as
        // outbound.
        QVERIFY(!isOutboundTemplateMirrorMessage(templateMessage("template", "{}")));
        const char *const rawJson1 = R"({"visibility_status":" Revealed_On_Inbound_Reply "})";
        QVERIFY(isOutboundTemplateMirrorMessage(
            templateMessage("template", rawJson1)));
        const char *const rawJson2 = R"({"provider_message_id":"p1"})";
        QVERIFY(isOutboundTemplateMirrorMessage(templateMessage("template", rawJson2)));
        // The text "true" is not accepted for this flag.
        const char *const rawJson3 = R"({"template_revealed_on_inbound_reply":"true"})";
        QVERIFY(!isOutboundTemplateMirrorMessage(
            templateMessage("template", rawJson3)));
    }

    void bodyOnlyDepth() {
        Json six = Json{{"template_body_only_v1", true}};
        Json seven = six;
        // Both start from the same flag map. After the loops the flag lies under six "n" keys in
        // one and seven in the other, the last depth searched and the first one missed.
        for (int i = 0; i < 6; ++i) six = Json{{"n", six}};
        for (int i = 0; i < 7; ++i) seven = Json{{"n", seven}};
        QVERIFY(templateBodyOnlyMetadata(six));
        QVERIFY(!templateBodyOnlyMetadata(seven));
        // Unlike the template kind search, this one does not enter lists.
        QVERIFY(!templateBodyOnlyMetadata(Json{{"l", Json::array({Json{{"template_body_only_v1", true}}})}}));
        QVERIFY(!templateBodyOnlyMetadata(Json{{"tovardine_body_only_v1", "true"}}));
    }

    void metadataWalk() {
        // Three maps are found: {"x":1}, {"y":2} and {"z":3}. The starting map is not counted, the
        // text under "c" is skipped, and a list inside a list is entered.
        const Json map = inboxJson(R"({"a":{"x":1},"b":[{"y":2},[{"z":3}]],"c":"t"})");
        const auto maps = templateMetadataMaps(map);
        QCOMPARE(int(maps.size()), 3);
        // Last value first: the list under "b" is walked before the map under "a".
        const char *const rawJson4 = R"({"z":3})";
        COMPARE_INBOX_JSON(*maps.front(), inboxJson(rawJson4));
        const char *const rawJson5 = R"({"x":1})";
        COMPARE_INBOX_JSON(*maps.back(), inboxJson(rawJson5));
        const char *const rawJson6 = R"({"n":{"template_name":" ABC "}})";
        // The deep reader trims and lower-cases what it finds; the plain reader below trims but
        // keeps the capitals.
        QCOMPARE(templateDeepMetadataString(inboxJson(rawJson6), "template_name"),
                 QStringLiteral("abc"));
        const char *const rawJson7 = R"({"k":" Ab "})";
        QCOMPARE(templateMetadataPlainString(inboxJson(rawJson7), "k"), QStringLiteral("Ab"));
    }
};

KAVELIN_TEST(ChatRulesTest)
#include "chat_rules_test.moc"
