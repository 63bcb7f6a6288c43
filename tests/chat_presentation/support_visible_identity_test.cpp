/*
 * Checks how a support conversation gets its visible name and its customer phone from several
 * uncertain sources. Small filters come first: they decide whether a text is a placeholder, a
 * structured label or proof of a member. The name resolver is then run over candidates ranked by
 * precedence, with the phone and the channel's label as last resorts. Later tests ask the same
 * questions again in another order, because answers are remembered between calls and must not leak
 * from one question to another. The last ones read names and phones out of loosely typed JSON,
 * where blanks and the word null count as nothing.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_values/support_visible_identity.h"
#include "runtime/json/json_text_store.h"

#include <QTest>

using namespace kavelin::message;

using presentation::jsonOf;

// The customerPhone table stores lists of Json in its columns, and Qt Test moves column values
// through the meta-type system.
Q_DECLARE_METATYPE(QList<Json>)

namespace {

// A null string becomes a missing candidate. An empty but non-null string stays a present one, so
// the tables must use a null QString for "none".
std::optional<QString> opt(const QString &value) { return value.isNull() ? std::nullopt : std::optional<QString>(value); }

} // namespace

class SupportVisibleIdentityTest final : public QObject {
    Q_OBJECT
private slots:
    // Whether a name is a placeholder depends on the name, the channel and the support flag
    // together. Groups of rows hold the name and change one of the others, to show which rules are
    // general and which belong to WhatsApp support.
    void placeholders_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("support");
        QTest::addColumn<bool>("invalid");

        QTest::newRow("question marks, members") << "???" << "members" << false << true;
        QTest::newRow("question marks, whatsapp") << "??" << "whatsapp" << true << true;
        // The next three rows keep the name and vary the rest: "Visiteur" is refused on WhatsApp
        // in support, but accepted on members, and accepted on WhatsApp once the support flag is
        // off.
        QTest::newRow("Visiteur on whatsapp support") << "Visiteur" << "whatsapp" << true << true;
        QTest::newRow("Visiteur on members") << "Visiteur" << "members" << true << false;
        QTest::newRow("Visiteur on whatsapp outside support") << "Visiteur" << " WhatsApp " << false << false;
        // The synthetic shape is a date followed by a number and a letter, as in "05Mar24 10W".
        // The word in front is optional, as the next row shows, and the same text is a valid name
        // on members.
        QTest::newRow("synthetic name on whatsapp") << "Client 05Mar24 10W" << "whatsapp" << true << true;
        QTest::newRow("bare synthetic on whatsapp") << "12Jan24 3D" << "whatsapp" << true << true;
        QTest::newRow("synthetic name on members") << "Client 05Mar24 10W" << "members" << true << false;
        // An artefact is two or three letters between hyphens, in either case and with blanks
        // allowed around or between them. Four letters or a digit break the shape: "-CMR-" is
        // refused as a name while "-CMRX-" and "-C1-" pass.
        QTest::newRow("country artefact") << "-CM-" << "members" << false << true;
        QTest::newRow("country artefact with blanks") << "- cm -" << "webvisitor" << true << true;
        QTest::newRow("three-letter artefact") << "-CMR-" << "members" << false << true;
        QTest::newRow("four letters are no artefact") << "-CMRX-" << "members" << false << false;
        QTest::newRow("spaced letters artefact") << "- c m -" << "members" << false << true;
        QTest::newRow("digit in an artefact") << "-C1-" << "members" << false << false;
        // An ending such as "3D" is not enough to make a name synthetic. Without a date before it,
        // a real customer's name must survive on WhatsApp too.
        QTest::newRow("age ending without a date on whatsapp") << "Awa 3D" << "whatsapp" << true << false;
        QTest::newRow("contact placeholder") << "Contact Inconnu" << "messenger" << true << true;
        QTest::newRow("null word") << " Null " << "members" << false << true;
        QTest::newRow("real name") << "Awa Ngono" << "whatsapp" << true << false;
        QTest::newRow("business name on whatsapp") << "Kavelin" << "whatsapp" << true << true;
    }

    void placeholders() {
        QFETCH(QString, name);
        QFETCH(QString, channel);
        QFETCH(bool, support);
        QFETCH(bool, invalid);
        QCOMPARE(isInvalidPlaceholderName(name, channel, support), invalid);
    }

    // A structured label mixes a name with codes. A country token between hyphens is enough alone,
    // while a bracket, a date or an age needs a second sign beside it.
    void structuredLabels_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("structured");
        QTest::newRow("country token") << "Jean -CM- Test" << true;
        QTest::newRow("leading code with age") << "INV-0042 -SN- 3D" << true;
        QTest::newRow("bracket with date") << "[VIP] 05Mar24" << true;
        // The date and the age are separated by other text here, which makes a label. In "Client
        // 05Mar24 10W" they touch, which is the synthetic shape instead, so that row expects
        // false.
        QTest::newRow("date and age") << "Awa 05Mar24 x 3D" << true;
        QTest::newRow("bracket alone") << "Awa [VIP]" << false;
        QTest::newRow("synthetic name is no label") << "Client 05Mar24 10W" << false;
        QTest::newRow("plain") << "Awa Ngono" << false;
    }

    void structuredLabels() {
        QFETCH(QString, name);
        QFETCH(bool, structured);
        QCOMPARE(looksLikeStructuredSupportMemberDisplay(name), structured);
    }

    // The visible name's precedence, one row per step.
    void visibleName_data() {
        // The columns follow the order of precedence being shown, not the order of the fields in
        // the candidates struct. The last column, "name", is the expected result.
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("fallbackLabel");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("computed");
        QTest::addColumn<QString>("unknownContact");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("fallbackName");
        QTest::addColumn<QString>("profileKind");
        QTest::addColumn<QString>("ageLabel");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QString>("name");
        // Being null, this turns into a missing candidate through opt. The phone and the fallback
        // label are passed as plain strings, so their rows write "" for none.
        const QString n; // none

        // The lower sources are filled as well, so the row proves that the member name wins over
        // them and not merely that it is accepted.
        QTest::newRow("member name first") << "whatsapp" << "Contact support" << "+237699000000" << "Awa Ngono" << "Calc" << "Inconnue"
                                           << "Raw" << "Row" << n << n << false << true << "Awa Ngono";
        QTest::newRow("member phone-like name falls to the phone")
            << "whatsapp" << "Contact support" << "+237 6 99 00 00 00" << "+237 6 99 00 00 00" << n << n << n << n << n << n
            << false << true << "+237 6 99 00 00 00";
        // The computed name beats the unknown contact's name "Inconnue" here because the member is
        // resolved. The following rows set that flag to false and show what else can admit a
        // computed name.
        QTest::newRow("computed for a resolved member") << "whatsapp" << "Contact support" << "" << n << "Paul Etoundi" << "Inconnue"
                                                        << n << n << n << n << true << true << "Paul Etoundi";
        // With no resolved member, no profile kind and no age label, nothing vouches for the
        // computed name. It is passed over and the raw WhatsApp name is used.
        QTest::newRow("computed skipped for a non-member") << "whatsapp" << "Contact support" << "" << n << "Paul Etoundi" << n
                                                           << "Raw Name" << n << n << n << false << true << "Raw Name";
        // The profile kind unknown_whatsapp puts the unknown contact's name ahead of the computed
        // one, even though both are present.
        QTest::newRow("unknown contact before computed") << "whatsapp" << "Contact support" << "" << n << "Paul Etoundi"
                                                         << "Mme Inconnue" << n << n << "unknown_whatsapp" << n << false << true
                                                         << "Mme Inconnue";
        // The kind whatsapp_profile lets the computed name in without a resolved member, and ahead
        // of the raw name.
        QTest::newRow("computed for an unknown whatsapp profile") << "whatsapp" << "Contact support" << "" << n << "Paul Etoundi"
                                                                  << n << "Raw Name" << n << "whatsapp_profile" << n << false
                                                                  << true << "Paul Etoundi";
        // The age label does two things: its presence admits the computed name, and its text "3d"
        // is then cut from the end, leaving "Paul Etoundi".
        QTest::newRow("computed when an age label is present") << "whatsapp" << "Contact support" << "" << n << "Paul Etoundi 3d"
                                                               << n << n << n << n << "3d" << false << true << "Paul Etoundi";
        // The label differs from the name's ending in case, and a space, a tab and a space stand
        // before it. The whole ending goes, blanks included, so no trailing space is left in the
        // visible name.
        QTest::newRow("age label stripped, case ignored") << "whatsapp" << "Contact support" << "" << n << n
                                                         << "Paul Etoundi \t Contact depuis 30 JOURS" << n << n << n
                                                         << "contact depuis 30 jours" << false << true << "Paul Etoundi";
        // Stripping works on the end of the name. A label in the middle is left alone, since
        // cutting it would join or lose parts of the real name.
        QTest::newRow("age label inside the name kept") << "whatsapp" << "Contact support" << "" << n << n
                                                        << "Paul Contact depuis 30 jours Etoundi" << n << n << n
                                                        << "Contact depuis 30 jours" << false << true
                                                        << "Paul Contact depuis 30 jours Etoundi";
        // A blank must stand before the label. Otherwise the label's text is the tail of a longer
        // word, and cutting it would damage the name.
        QTest::newRow("age label without a blank before it kept") << "whatsapp" << "Contact support" << "" << n << n
                                                                  << "PaulContact depuis 30 jours" << n << n << n
                                                                  << "Contact depuis 30 jours" << false << true
                                                                  << "PaulContact depuis 30 jours";
        // The case-insensitive comparison has to cover accented letters: "ANNÉES" in the name
        // matches "années" in the label.
        QTest::newRow("accented age label stripped") << "whatsapp" << "Contact support" << "" << n << n
                                                     << QStringLiteral("Awa Ngono Client depuis 2 ANNÉES") << n << n << n
                                                     << QStringLiteral("client depuis 2 années") << false << true << "Awa Ngono";
        // No age label is supplied here, yet the short "3d" ending is still removed, from a member
        // name and on the members channel.
        QTest::newRow("age suffix stripped") << "members" << "Contact support" << "" << "Jean Test 3d" << n << n << n << n << n << n
                                             << false << true << "Jean Test";
        // The row's own display name ranks low, but still above the phone, which is also filled in
        // here.
        QTest::newRow("row display name late") << "whatsapp" << "Contact support" << "+237699000000" << n << n << n << n
                                               << "Boutique Awa" << n << n << false << true << "Boutique Awa";
        // The country token makes the row name a structured label. For a contact who is not a
        // resolved member it is refused, and the phone takes its place.
        QTest::newRow("structured row name refused for a non-member")
            << "whatsapp" << "Contact support" << "+237699000000" << n << n << n << n << "Jean -CM- Test" << n << n << false
            << true << "+237699000000";
        // The row name repeats the generic label "Contact support", which is a placeholder and not
        // a name, so the phone wins.
        QTest::newRow("phone") << "whatsapp" << "Contact support" << "+237699000000" << n << n << n << n << "Contact support" << n
                               << n << false << true << "+237699000000";
        // With no candidate, no phone and an empty label, the visitors channel still yields a text
        // to show, "Visiteur".
        QTest::newRow("visitors alone") << "visitors" << "" << "" << n << n << n << n << n << n << n << false << false << "Visiteur";
        // A label that merely repeats the channel's name is replaced by "Contact support". The
        // next row shows a label that says something, "Client Messenger", being kept.
        QTest::newRow("placeholder label on whatsapp") << "whatsapp" << "WhatsApp" << "" << n << n << n << n << n << n << n << false
                                                       << false << "Contact support";
        QTest::newRow("usable fallback label") << "messenger" << "Client Messenger" << "" << n << n << n << n << n << n << n
                                               << false << false << "Client Messenger";
    }

    void visibleName() {
        QFETCH(QString, channel);
        QFETCH(QString, fallbackLabel);
        QFETCH(QString, phone);
        QFETCH(QString, member);
        QFETCH(QString, computed);
        QFETCH(QString, unknownContact);
        QFETCH(QString, raw);
        QFETCH(QString, fallbackName);
        QFETCH(QString, profileKind);
        QFETCH(QString, ageLabel);
        QFETCH(bool, resolved);
        QFETCH(bool, strip);
        QFETCH(QString, name);
        // Designated initializers must follow the order in which the struct declares its fields,
        // so this order cannot be rearranged to match the table's columns.
        const QString visible = resolveEffectiveSupportDisplayName(
            channel, fallbackLabel, true, phone,
            SupportDisplayNameCandidates{.computedDisplayName = opt(computed),
                                         .memberDisplayName = opt(member),
                                         .unknownContactDisplayName = opt(unknownContact),
                                         .rawWhatsappDisplayName = opt(raw),
                                         .fallbackDisplayName = opt(fallbackName),
                                         .contactAgeLabel = opt(ageLabel),
                                         .profileKind = opt(profileKind),
                                         .isMemberResolved = resolved,
                                         .stripContactAgeLabel = strip});
        QCOMPARE(visible, name);
    }

    void memberIdentity() {
        // Each of the five positive checks offers a single piece of evidence, so a failure names
        // the rule that broke. Here it is the channel itself, matched despite its capital and the
        // blanks around it.
        QVERIFY(hasSupportResolvedMemberIdentity(QStringLiteral(" Members "), false, std::nullopt, std::nullopt));
        QVERIFY(hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), false, std::nullopt, QStringLiteral("Member")));
        QVERIFY(hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), true, std::nullopt, std::nullopt));
        QVERIFY(hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), false, std::nullopt, std::nullopt, QStringLiteral("m-1")));
        // A real display name is evidence of a member. The next two lines show names that are not:
        // the generic word "Support", and "Facture 12345", which names an invoice.
        QVERIFY(hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), false, QStringLiteral("Awa Ngono"), std::nullopt));
        QVERIFY(!hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), false, QStringLiteral("Support"), std::nullopt));
        QVERIFY(!hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), false, QStringLiteral("Facture 12345"), std::nullopt));
        // An identifier that spells null, with blanks around it, counts as no identifier, unlike
        // "m-1" above.
        QVERIFY(!hasSupportResolvedMemberIdentity(QStringLiteral("whatsapp"), false, std::nullopt, std::nullopt, QStringLiteral(" null ")));
    }

    // The gate keeps its answers: the same name asked under another channel, conversation kind or
    // slot gets that question's own answer, in either order of asking.
    void gateAnswersAreKeptPerQuestion() {
        struct Question {
            const char *name;
            const char *channel;
            bool support;
            bool allowStructured;
            bool strip;
        };
        // Neighbouring entries repeat a name and change one input: the channel between 0 and 1,
        // the support flag between 0 and 2 and between 4 and 5, permission for structured names
        // between 3 and 4, and stripping between 6 and 7. An answer remembered under too small a
        // key would show up as a wrong one.
        const Question questions[] = {
            {"Visiteur", "whatsapp", true, false, true},    {"Visiteur", "members", true, false, true},
            {"Visiteur", "whatsapp", false, false, true},   {"Jean -CM- Test", "whatsapp", true, true, true},
            {"Jean -CM- Test", "whatsapp", true, false, true}, {"Jean -CM- Test", "whatsapp", false, false, true},
            {"Awa  Ngono 3D", "whatsapp", true, false, true}, {"Awa  Ngono 3D", "whatsapp", true, false, false},
            {" Awa Ngono ", "whatsapp", true, false, true},  {"+237 699 11 22 33", "whatsapp", true, false, true},
        };
        QList<std::optional<QString>> firstRound;
        for (const Question &q : questions)
            firstRound.append(supportCandidateVisibleName(QString::fromUtf8(q.name), QString::fromUtf8(q.channel), q.support,
                                                          q.allowStructured, q.strip));
        // These literals anchor the first round, so that the comparison below cannot pass on two
        // equally wrong rounds for them. Entry 0 is refused on WhatsApp support while the same
        // name passes in entries 1 and 2; entry 9 is a phone number and so never a name.
        QCOMPARE(firstRound[0], std::nullopt);
        QCOMPARE(firstRound[1], QStringLiteral("Visiteur"));
        QCOMPARE(firstRound[2], QStringLiteral("Visiteur"));
        QVERIFY(firstRound[3].has_value());
        QCOMPARE(firstRound[4], std::nullopt);
        QVERIFY(firstRound[5].has_value());
        QCOMPARE(firstRound[9], std::nullopt);
        // Going backwards gives each repeated name a different predecessor: "Visiteur" is now
        // asked outside support first and on WhatsApp support last. The index is a signed int
        // because an unsigned one could never fall below zero and end the loop.
        for (int i = int(std::size(questions)) - 1; i >= 0; --i) {
            const Question &q = questions[i];
            QCOMPARE(supportCandidateVisibleName(QString::fromUtf8(q.name), QString::fromUtf8(q.channel), q.support,
                                                 q.allowStructured, q.strip),
                     firstRound[i]);
        }
    }

    // The finished names are kept too: the same name under another age label, or none, gets its
    // own answer in either order of asking.
    void finishedNamesAreKeptPerLabel() {
        // A null pointer stands for "no label". The name and the strip flag stay the same in all
        // calls, so the label is the sole difference between the questions.
        const auto name = [](const char *label) {
            return resolveEffectiveSupportDisplayName(
                QStringLiteral("whatsapp"), QStringLiteral("Contact support"), true, QString(),
                SupportDisplayNameCandidates{.unknownContactDisplayName = QStringLiteral("Awa Ngono Client depuis 2 ans"),
                                             .contactAgeLabel = label ? std::optional<QString>(QString::fromUtf8(label))
                                                                      : std::nullopt,
                                             .stripContactAgeLabel = true});
        };
        // The first round works the answers out and the second asks again once all three have been
        // given. "Client depuis 3 ans" does not match the ending "Client depuis 2 ans", so that
        // name stays whole, as it does without a label.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(name("Client depuis 2 ans"), QStringLiteral("Awa Ngono"));
            QCOMPARE(name(nullptr), QStringLiteral("Awa Ngono Client depuis 2 ans"));
            QCOMPARE(name("Client depuis 3 ans"), QStringLiteral("Awa Ngono Client depuis 2 ans"));
        }
    }

    // The rules keep their answers per thread, beyond the page whose texts they were asked about:
    // what they keep is their own, never a text sharing that page's text block.
    void rememberedAnswersKeepNoPageTexts() {
        // The three texts come from one store so that they share a block. The name and the label
        // are passed to the rules; the third text is not, and serves to watch the block.
        json::TextStore texts;
        const QString name = texts.text("Aïcha Bello Ngono de la boutique 77");
        const QString label = texts.text("Contact depuis 30 jours et deux semaines");
        QString neighbour = texts.text("Bonjour, je voudrais savoir si la commande est partie");
        // This is the reference count in the header of the string's data block, so a copy of the
        // name or the label kept anywhere would raise it. A string literal would not do here,
        // since it has no such header.
        const int holders = neighbour.data_ptr().d_ptr()->ref_.loadRelaxed();
        // Two channels make two separate questions, so there are more answers to remember and more
        // chances to keep a page text by mistake.
        for (const QString &channel : {QStringLiteral("whatsapp"), QStringLiteral("members")}) {
            QVERIFY(!isInvalidPlaceholderName(name, channel, true));
            QVERIFY(supportCandidateVisibleName(name, channel, true, true));
            QVERIFY(!resolveEffectiveSupportDisplayName(channel, QStringLiteral("Contact support"), true, QString(),
                                                        SupportDisplayNameCandidates{.memberDisplayName = name,
                                                                                     .contactAgeLabel = label,
                                                                                     .stripContactAgeLabel = true})
                         .isEmpty());
        }
        // The candidates built in the loop have been destroyed by now, and their copies of the
        // texts with them. A higher count would mean that something still holds the page's block.
        QCOMPARE(neighbour.data_ptr().d_ptr()->ref_.loadRelaxed(), holders);
    }

    void rawWhatsappName() {
        // A key that is present but blank does not stop the search: "raw_name" is skipped and
        // "wa_display_name" is used.
        QCOMPARE(extractSupportRawWhatsappDisplayName(jsonOf(R"({"raw_name":"  ","wa_display_name":"Awa"})")), QStringLiteral("Awa"));
        // The sources are read in argument order, so the second one is reached because the first
        // is empty. Inside it, "profile_name" goes before "name".
        QCOMPARE(extractSupportRawWhatsappDisplayName(jsonOf(R"({})"), jsonOf(R"({"profile_name":"Paul","name":"X"})")),
                 QStringLiteral("Paul"));
        // The word "null" is treated as no name and an absent source is skipped, which leaves the
        // third source to answer.
        QCOMPARE(extractSupportRawWhatsappDisplayName(jsonOf(R"({"requester_display_name":"null"})"), Json(),
                                                      jsonOf(R"({"full_name":"Marie Claire"})")),
                 QStringLiteral("Marie Claire"));
        QVERIFY(!extractSupportRawWhatsappDisplayName(jsonOf(R"({"name":"not read from the row"})")));
    }

    void identityMaps() {
        // A map may arrive as a JSON object or as a string holding one, and both decode. An array,
        // a null, broken text or a bare number gives no map rather than an error.
        QVERIFY(decodeSupportIdentityMap(jsonOf(R"({"a":1})")));
        QCOMPARE(json::dump(*decodeSupportIdentityMap(Json("{\"member_display_name\":\"Awa\"}"))),
                 QByteArray(R"({"member_display_name":"Awa"})"));
        QVERIFY(!decodeSupportIdentityMap(Json("[1,2]")));
        QVERIFY(!decodeSupportIdentityMap(Json("null")));
        QVERIFY(!decodeSupportIdentityMap(Json("{broken")));
        QVERIFY(!decodeSupportIdentityMap(Json(12)));
        // Absent, blank and "NULL" values are passed over, the last in any case. The number 237 is
        // then taken as text, before the "x" behind it.
        QCOMPARE(firstSupportIdentityText({Json(), Json("  "), Json("NULL"), Json(237), Json("x")}), QStringLiteral("237"));
    }

    // The business's own number never becomes the customer's phone, however it is written.
    void customerPhone_data() {
        QTest::addColumn<QList<Json>>("candidates");
        QTest::addColumn<QList<Json>>("excluded");
        QTest::addColumn<QString>("phone");
        // Numbers are compared after normalization. The first candidate becomes +237699112233,
        // equal to the excluded one, so the second is taken; it loses its brackets and hyphens and
        // gains a plus sign.
        QTest::newRow("business number skipped")
            << QList<Json>{Json("+237 6 99 11 22 33"), Json("(237) 677-445-566")} << QList<Json>{Json("+237699112233")}
            << "+237677445566";
        // When the candidates are all excluded the result is an empty string, not the business
        // number as a last resort.
        QTest::newRow("both candidates are the business") << QList<Json>{Json("237699112233"), Json("+237.699.112.233")}
                                                          << QList<Json>{Json("+237 699 112 233")} << "";
        QTest::newRow("00 prefix is the same number") << QList<Json>{Json("00237699112233"), Json("+33612345678")}
                                                      << QList<Json>{Json("+237699112233")} << "+33612345678";
        // The phone may come as a JSON number. This one does not fit in 32 bits, so it has to be
        // read as a 64-bit integer.
        QTest::newRow("digits as a number") << QList<Json>{Json(), Json(237677445566LL)} << QList<Json>{} << "+237677445566";
        // The blank entry in the excluded list must exclude nothing, and the word null must not be
        // taken for a phone.
        QTest::newRow("blank and null skipped") << QList<Json>{Json(" "), Json("null"), Json("+221 77 000 00 00")}
                                                << QList<Json>{Json("")} << "+221770000000";
    }

    void customerPhone() {
        QFETCH(QList<Json>, candidates);
        QFETCH(QList<Json>, excluded);
        QFETCH(QString, phone);
        QCOMPARE(firstNormalizedSupportCustomerPhone(candidates, excluded), phone);
        // The function also accepts a braced list of pointers to the candidates, which must agree
        // with the list form. Such a list has a fixed length in the source, hence one branch for
        // two candidates and one for three, the sizes the table uses.
        if (candidates.size() == 2)
            QCOMPARE(firstNormalizedSupportCustomerPhone({&candidates[0], &candidates[1]}, excluded), phone);
        else if (candidates.size() == 3)
            QCOMPARE(firstNormalizedSupportCustomerPhone({&candidates[0], &candidates[1], &candidates[2]}, excluded), phone);
    }

    void senderNumberMatch() {
        QVERIFY(supportPhoneMatchesSenderDisplayNumber(QStringLiteral("237 699 11 22 33"), QStringLiteral("+237699112233")));
        QVERIFY(supportPhoneMatchesSenderDisplayNumber(QStringLiteral("00237699112233"), QStringLiteral("+237699112233")));
        // Two missing numbers are equal as values but are not a match, otherwise a sender without
        // a number would pass for the customer. The word "null" on both sides is handled alike.
        QVERIFY(!supportPhoneMatchesSenderDisplayNumber(std::nullopt, std::nullopt));
        QVERIFY(!supportPhoneMatchesSenderDisplayNumber(QStringLiteral("null"), QStringLiteral("null")));
        QVERIFY(!supportPhoneMatchesSenderDisplayNumber(QStringLiteral("+237677445566"), QStringLiteral("+237699112233")));
    }
};

KAVELIN_TEST(SupportVisibleIdentityTest)
#include "support_visible_identity_test.moc"
