/*
 * Checks how shared contact cards and click-to-WhatsApp referrals are read from message metadata.
 * The contact tests hand JSON straight to ChatSharedContact::parse and look at names, phone
 * numbers, duplicates and limits. The referral test is table-driven: referral_data() turns each
 * entry of kReferralCases into a row, and referral() wraps its metadata in a message before
 * reading it.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"
#include "contact_referral_cases.h"

#include "chat_models/chat_shared_contact.h"
#include "chat_models/click_to_whatsapp_referral.h"

#include <QTest>

using namespace kavelin::message;

namespace {

Message withMetadata(const Json &metadata) {
    MessageFields fields = whatsappFields();
    fields.metadata = metadata;
    return Message(fields);
}

} // namespace

class SharedContactReferralTest final : public QObject {
    Q_OBJECT
private slots:
    // A phone is compared as three parts: the number as displayed, its label, and the E.164 form.
    // For the first one, "+237 6 77 00 00 01" stays as written for display and loses its blanks in
    // the E.164 form.
    void contactCardAsWhatsappSendsIt() {
        const auto contacts = ChatSharedContact::parse(jsonOf(kWhatsappContactCard));
        QCOMPARE(contacts.size(), 1);
        const ChatSharedContact &card = contacts.first();
        QCOMPARE(card.name, QStringLiteral("Aïcha Ndiaye"));
        QCOMPARE(card.phones.size(), 3);
        QCOMPARE(card.phones[0], (SharedContactPhone{QStringLiteral("+237 6 77 00 00 01"), QStringLiteral("CELL"),
                                                     QStringLiteral("+237677000001")}));
        // The second spelling of the same number is a duplicate.
        QCOMPARE(card.phones[1], (SharedContactPhone{QStringLiteral("+241062000002"), QString(), QStringLiteral("+241062000002")}));
        // A national number has no E.164 form but is still shown.
        QCOMPARE(card.phones[2], (SharedContactPhone{QStringLiteral("677 00 00 02"), QStringLiteral("HOME"), std::nullopt}));
    }

    void namesEntriesAndLimits() {
        // 150 cards with distinct names, C0 to C149, so the result of 100 comes from the limit and
        // not from dropped duplicates.
        Json many = Json::array();
        for (int i = 0; i < 150; ++i)
            many.push_back(Json{{"name", Json{{"first_name", "C" + std::to_string(i)}}}});
        QCOMPARE(ChatSharedContact::parse(Json{{"contacts", many}}).size(), 100);

        Json phones = Json::array();
        // Twelve different numbers, 237677000010 to 237677000021, again so that only the limit can
        // bring them down to 10. The card has no name and therefore gets the fallback checked
        // below.
        for (int i = 0; i < 12; ++i) phones.push_back(Json{{"wa_id", "2376770000" + std::to_string(10 + i)}});
        const auto busy = ChatSharedContact::parse(Json{{"contacts", Json::array({Json{{"phones", phones}}})}});
        QCOMPARE(busy.size(), 1);
        QCOMPARE(busy.first().phones.size(), 10);
        QCOMPARE(busy.first().name, QStringLiteral("Contact partagé"));

        // Entries as JSON text decode; invalid text, empty cards and non-text names are skipped.
        const auto mixed = ChatSharedContact::parse(jsonOf(kMixedEntries));
        QCOMPARE(mixed.size(), 2);
        QCOMPARE(mixed[0].name, QStringLiteral("Jean Mba"));
        QCOMPARE(mixed[1].name, QStringLiteral("Ngo Bassa"));

        // The list under "wa" wins even when it is empty and given as text: the valid card in the
        // outer "contacts" is not used instead.
        QVERIFY(ChatSharedContact::parse(jsonOf(R"({"wa":{"contacts":"[]"},"contacts":[{"name":{"first_name":"X"}}]})")).isEmpty());
        QVERIFY(ChatSharedContact::parse(Json()).isEmpty());
        // A single card in place of a list is not accepted.
        QVERIFY(ChatSharedContact::parse(jsonOf(R"({"contacts":{"name":"x"}})")).isEmpty());
    }

    // Qt Test calls referral() once for each row added here.
    void referral_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("source");  // sourceUri, empty when none
        QTest::addColumn<QString>("preview"); // previewUrl, empty when none
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("video");
        for (const ReferralCase &c : kReferralCases)
            QTest::newRow(c.name) << QByteArray(c.metadata) << c.present << QString::fromUtf8(c.source)
                                  << QString::fromUtf8(c.preview) << QString::fromUtf8(c.label) << c.video;
    }

    void referral() {
        QFETCH(QByteArray, metadata);
        QFETCH(bool, present);
        QFETCH(QString, source);
        QFETCH(QString, preview);
        QFETCH(QString, label);
        QFETCH(bool, video);
        const auto referral = ClickToWhatsAppReferral::fromMessage(withMetadata(jsonOf(metadata)));
        QCOMPARE(referral.has_value(), present);
        // A row without a referral ends here, so its remaining columns are not compared.
        if (!referral) return;
        // An absent URI becomes a null QString, which compares equal to the empty text in the row.
        // The preview below is handled in the same way.
        QCOMPARE(referral->sourceUri() ? referral->sourceUri()->toString() : QString(), source);
        QCOMPARE(referral->previewUrl().value_or(QString()), preview);
        QCOMPARE(referral->sourceLabel(), label);
        QCOMPARE(referral->isVideo(), video);
    }
};

KAVELIN_TEST(SharedContactReferralTest)
#include "shared_contact_referral_test.moc"
