/*
 * Pins the shared text rules as tables of input and expected output: phone clean-up and country
 * look-up, member name cleaning, and the choice of a bubble kind for a message. The phone and name
 * cases call the rules directly on strings. The template cases first build a Message from the
 * shared customer fields, since the kind depends on metadata, type and text together.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "inbox_rules/kavelin_display_name_rules.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/support_channel_rules.h"
#include "chat_rules/chat_template_bubble_kind.h"

#include <QTest>

using namespace kavelin::message;

using presentation::messageWith;

// The shared phone, country, channel and template rules; the cases are the
// ones the presentation rules rely on.
class PresentationSharedRulesTest final : public QObject {
    Q_OBJECT
private slots:
    // The shared phone, country and channel rules, on the cases the presentation rules rely on.
    void phones() {
        QCOMPARE(normalizePhone(QStringLiteral(" (+237) 6.99-00 00 00 ")), QStringLiteral("+237699000000"));
        // A masked number lacks digits, so it comes back as typed instead of being squeezed into a
        // wrong number.
        QCOMPARE(normalizePhone(QStringLiteral("+237 6** ** 00")), QStringLiteral("+237 6** ** 00"));
        // A star among words is no mask: the digits are kept and given a plus.
        QCOMPARE(normalizePhone(QStringLiteral("appel*moi 237")), QStringLiteral("+237"));
        QCOMPARE(normalizePhone(QStringLiteral("aucun")), QString());
        QCOMPARE(isoFromPhone(QStringLiteral("00 33 6 12 34 56 78")), std::optional<QString>(QStringLiteral("FR")));
        QCOMPARE(isoFromPhone(QStringLiteral("+1 415 555 0100")), std::optional<QString>(QStringLiteral("US")));
        QCOMPARE(isoFromPhone(QStringLiteral("+7 495 000 00 00")), std::nullopt);
        QCOMPARE(isoFromPhone(QStringLiteral("+262 7 00 00 00")), std::optional<QString>(QStringLiteral("RE")));
        // A two-letter hint is trimmed, put in capitals and preferred to the dial code: SN here,
        // although +237 is Cameroon.
        QCOMPARE(isoFromPhone(QStringLiteral("+237 6"), QStringLiteral(" sn ")), std::optional<QString>(QStringLiteral("SN")));
        // Three letters are no ISO hint, so the dial code 225 decides and gives CI.
        QCOMPARE(isoFromPhone(QStringLiteral("+225 07"), QStringLiteral("SEN")), std::optional<QString>(QStringLiteral("CI")));
        QCOMPARE(normalizeSupportInboxChannel(QStringLiteral("visitors")), QStringLiteral("webvisitor"));
        // Only the plural "visitors" is renamed; the singular passes through unchanged.
        QCOMPARE(normalizeSupportInboxChannel(QStringLiteral("visitor")), QStringLiteral("visitor"));
        QCOMPARE(normalizeSupportInboxChannel(QStringLiteral("support")), QStringLiteral("members"));
    }

    // A prospect's phone as typed, kept as one international number of the chosen country.
    void phonesWithTheirCountryCode_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("stored");
        QTest::newRow("national, Cameroon") << " 6 70 00 00 09 " << "CM" << "+237670000009";
        // France drops the trunk 0 before the code goes in front: 0612345678 becomes +33 and
        // 612345678. The country may be in small letters.
        QTest::newRow("national with trunk 0, France") << "06 12 34 56 78" << "fr" << "+33612345678";
        // Ivorian numbers keep their 0, so the ten digits follow +225 whole.
        QTest::newRow("a 0 that belongs to the number") << "07 07 12 34 56" << "CI" << "+2250707123456";
        // A code typed with + or 00 wins over the chosen country.
        QTest::newRow("already international") << "+33 6 12 34 56 78" << "CM" << "+33612345678";
        QTest::newRow("international by 00") << "00225 07 07 12 34 56" << "CM" << "+2250707123456";
        // The code is already there and must not be added twice, which would give
        // +237237670000009.
        QTest::newRow("the country's code without +") << "237 670 00 00 09" << "CM" << "+237670000009";
        QTest::newRow("Canada") << "514 555 0100" << "CA" << "+15145550100";
        // With no dial code to add, the digits only get a plus.
        QTest::newRow("unknown country") << "670000009" << "ZZ" << "+670000009";
        QTest::newRow("masked") << "+237 6** ** 00" << "CM" << "+237 6** ** 00";
        QTest::newRow("nothing") << "  " << "CM" << "";
    }
    void phonesWithTheirCountryCode() {
        QFETCH(QString, typed);
        QFETCH(QString, country);
        QFETCH(QString, stored);
        QCOMPARE(phoneWithCountryCode(typed, country), stored);
    }

    void memberNames() {
        QCOMPARE(cleanKavelinDisplayName(QStringLiteral("  Jean   Test 3d ")), QStringLiteral("Jean Test"));
        // The country name between dashes shrinks to its code, and the trailing "12 W" is dropped.
        QCOMPARE(cleanKavelinDisplayName(QStringLiteral("Awa -cameroun- 12 W")), QStringLiteral("Awa -CM-"));
        // Here the suffix is the whole name; dropping it would leave nothing, so it stays.
        QCOMPARE(cleanKavelinDisplayName(QStringLiteral("3d")), QStringLiteral("3d"));
        QVERIFY(isInvalidKavelinDisplayPlaceholder(QStringLiteral("-cm-")));
        QVERIFY(isInvalidKavelinDisplayPlaceholder(QStringLiteral("12 W")));
        QVERIFY(isInvalidKavelinDisplayPlaceholder(QStringLiteral("Image envoyée")));
        // The bare code passes, while "-cm-" between dashes is a placeholder.
        QVERIFY(!isInvalidKavelinDisplayPlaceholder(QStringLiteral("FR")));
        QVERIFY(isInvoiceOnlyDisplayName(QStringLiteral("Facture #004512")));
        QVERIFY(isInvoiceOnlyDisplayName(QStringLiteral("B7K2X")));
        QVERIFY(isInvoiceOnlyDisplayName(QStringLiteral("004512-CM-")));
        QCOMPARE(canonicalKavelinMemberName(QStringLiteral("Facture 004512 - Awa Ngono")), std::optional<QString>("Awa Ngono"));
        QCOMPARE(canonicalKavelinMemberName(QStringLiteral("004512 -CM- Awa Ngono")), std::optional<QString>("Awa Ngono"));
        // Once the invoice part is removed no name is left, so the answer is empty rather than the
        // invoice text.
        QVERIFY(!canonicalKavelinMemberName(QStringLiteral("facture 004512")));
    }

    void templateKinds_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        // The enum travels as an int, so it needs no metatype of its own and a failure prints a
        // number.
        QTest::addColumn<int>("kind");
        using K = ChatTemplateBubbleKind;
        const QString plain = QStringLiteral("Bonjour");
        QTest::newRow("plain text") << QByteArray("{}") << "text" << plain << int(K::none);
        QTest::newRow("plain template") << QByteArray("{}") << "template" << plain << int(K::whatsapp);
        // The mark is looked for inside nested lists, with blanks and case ignored.
        QTest::newRow("queue delay deep in a list")
            << QByteArray(R"({"items":[{"source_kind":" Queue_Delay_Ombrevo "}]})") << "text" << plain << int(K::queueDelay);
        QTest::newRow("grace 6") << QByteArray(R"({"relance_family":"grace_6"})") << "template" << plain << int(K::tovardine);
        QTest::newRow("norvane ombrevo name") << QByteArray(R"({"template_name":"norvane_ombrevo_rappel"})") << "text" << plain
                                              << int(K::queueDelay);
        // This row and the next share their metadata; only the type differs. A sequence sent as
        // text is an ordinary bubble, one sent as a template takes its product's kind.
        QTest::newRow("sequence as text") << QByteArray(R"({"automation_kind":"workspace_sequence","source_kind":"mirlak_template"})")
                                          << "text" << plain << int(K::none);
        QTest::newRow("sequence as template")
            << QByteArray(R"({"automation_kind":"workspace_sequence","source_kind":"mirlak_template"})") << "template" << plain
            << int(K::mirlak);
        // A source kind that names no known product still turns a plain text into a general
        // WhatsApp template bubble.
        QTest::newRow("unknown product") << QByteArray(R"({"source_kind":"erp_sync"})") << "text" << plain << int(K::whatsapp);
        QTest::newRow("debug first line") << QByteArray("{}") << "text" << "TEMPLATE QUENDO - rappel\r\nBonjour" << int(K::quendo);
        QTest::newRow("debug first line alone") << QByteArray("{}") << "text" << "  Template Mirlak - promo  " << int(K::mirlak);
        // Several CRs before the line feed still belong to the line end.
        QTest::newRow("debug first line, lone CRs") << QByteArray("{}") << "text" << "Relance Queue Delay - a\r\r\nsuite"
                                                    << int(K::queueDelay);
        QTest::newRow("debug words on a later line") << QByteArray("{}") << "text" << "Bonjour\r\ntemplate quendo - x"
                                                     << int(K::none);
        // A lone CR does not start a new line: the first line is "ab", the CR and the template
        // words, so it does not open with them.
        QTest::newRow("debug first line with a CR inside") << QByteArray("{}") << "text" << "ab\rtemplate quendo - x\nsuite"
                                                           << int(K::none);
        QTest::newRow("debug name mid line") << QByteArray("{}") << "text"
                                             << QStringLiteral("Rappel envoyé : NORVANE_Ombrevo_j3 — ") + QString(400, QLatin1Char('x'))
                                             << int(K::queueDelay);
        // Metadata outranks the debug words: the same opening without a mark, above, gives quendo.
        QTest::newRow("debug first line with a mark")
            << QByteArray(R"({"message_origin":"crm"})") << "text" << "template quendo - rappel" << int(K::whatsapp);
        // A support AI reply is no template bubble, even with the template type and a template
        // name.
        QTest::newRow("support AI with a template name")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply","template_name":"x"})")
            << "template" << plain << int(K::none);
    }

    void templateKinds() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(int, kind);
        MessageFields fields = presentation::customerFields();
        fields.metadata = presentation::jsonOf(metadata);
        fields.type = type;
        fields.text = text;
        QCOMPARE(int(chatTemplateBubbleKindFor(Message(fields))), kind);
    }

    void outboundMirror() {
        // messageWith defaults to the text type, so a provider id alone does not make a mirror;
        // the next case adds the template type.
        QVERIFY(!isOutboundTemplateMirrorMessage(messageWith(R"({"meta_message_id":"x"})")));
        QVERIFY(isOutboundTemplateMirrorMessage(messageWith(R"({"meta_message_id":" wamid.1 "})", "template")));
        QVERIFY(isOutboundTemplateMirrorMessage(
            messageWith(R"({"visibility_status":" Revealed_On_Inbound_Reply "})", "template")));
        // An id made of blanks counts as no id, even on a template.
        QVERIFY(!isOutboundTemplateMirrorMessage(messageWith(R"({"provider_message_id":"  "})", "template")));
    }
};

KAVELIN_TEST(PresentationSharedRulesTest)
#include "presentation_shared_rules_test.moc"
