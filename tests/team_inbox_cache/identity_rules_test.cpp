/*
 * Checks the rules that merge an incoming conversation row with the cached one, so that a poorer
 * update does not wipe out a known name, phone or country. Most tests build both rows with one
 * helper, change a few fields, pass them through a second helper that applies the merge, and
 * compare the resulting fields. Both rows have the same id, source, channel and sender number, so
 * only the identity fields can sway the outcome. An empty cached side stands for a conversation
 * being written for the first time.
 */
#include "support/test_registry.h"

#include "team_inbox_cache/team_inbox_cache_identity_rules.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

namespace identitytest {

// Optional arguments left out stay unset, which the merge treats as unknown and may fill from the
// cached row.
InboxConversationLocalFields row(const QString &displayName, OptionalText phone = {}, OptionalText country = {},
                                 OptionalText countryIso = {}) {
    InboxConversationLocalFields f;
    f.id = u"c1"_s;
    f.source = u"teamSupport"_s;
    f.channel = u"whatsapp"_s;
    f.displayName = displayName;
    f.phone = std::move(phone);
    f.country = std::move(country);
    f.countryIso = std::move(countryIso);
    // Any phone with the digits 237670000001 therefore counts as the business's own, so tests that
    // expect a phone to survive must use another number.
    f.senderDisplayNumber = u"+237 670 000 001"_s;
    return f;
}

// Returns plain fields only, so a test that looks at the delivery receipt has to call the rule
// directly.
InboxConversationLocalFields written(const std::optional<InboxConversationLocalFields> &cached,
                                     const InboxConversationLocalFields &incoming) {
    // The first branch is spelled as an optional because the conditional needs a type that nullopt
    // can convert to.
    const std::optional<InboxConversationLocal> held =
        cached ? std::optional<InboxConversationLocal>(InboxConversationLocal(*cached)) : std::nullopt;
    return TeamInboxCacheIdentityRules::preserveVisibleIdentity(held, InboxConversationLocal(incoming)).fields();
}

} // namespace identitytest

class CacheIdentityRulesTest final : public QObject {
    Q_OBJECT
private slots:
    // Without a cached row only the country cleaning and the sender-number rule apply.
    void countryFields_data() {
        QTest::addColumn<OptionalText>("country");
        QTest::addColumn<OptionalText>("iso");
        QTest::addColumn<OptionalText>("phone");
        QTest::addColumn<OptionalText>("writtenCountry");
        QTest::addColumn<OptionalText>("writtenIso");
        // A two-letter code in the country field is trimmed, upper-cased and moved to the ISO
        // field, leaving the country unset. It also outranks the phone, whose +237 would have
        // given CM.
        QTest::newRow("code in the country field wins over the phone")
            << OptionalText(u" ci "_s) << OptionalText(u""_s) << OptionalText(u"+237 699 00 00 00"_s) << OptionalText()
            << OptionalText(u"CI"_s);
        // A two-letter ISO value comes first of all: sn becomes SN although the country field says
        // ci. That code is still cleared from the country field.
        QTest::newRow("iso field wins") << OptionalText(u"ci"_s) << OptionalText(u"sn"_s) << OptionalText(u"+237 699"_s)
                                        << OptionalText() << OptionalText(u"SN"_s);
        // CMR has three letters and is not taken as an ISO code, and Cameroun is a name, so the
        // phone decides: +225 gives CI. The name is kept even though it disagrees with the code.
        QTest::newRow("dialling prefix") << OptionalText(u"Cameroun"_s) << OptionalText(u"CMR"_s)
                                         << OptionalText(u"+225 07 00"_s) << OptionalText(u"Cameroun"_s) << OptionalText(u"CI"_s);
        // The word null in either case counts as no value, and without a phone there is nothing to
        // derive a code from.
        QTest::newRow("null words") << OptionalText(u"NULL"_s) << OptionalText(u"null"_s) << OptionalText()
                                    << OptionalText() << OptionalText();
    }
    void countryFields() {
        QFETCH(OptionalText, country);
        QFETCH(OptionalText, iso);
        QFETCH(OptionalText, phone);
        QFETCH(OptionalText, writtenCountry);
        QFETCH(OptionalText, writtenIso);
        const auto result = identitytest::written(std::nullopt, identitytest::row(u"Awa"_s, phone, country, iso));
        QCOMPARE(result.country, writtenCountry);
        QCOMPARE(result.countryIso, writtenIso);
    }

    // Numbers are compared without their punctuation: (+237) 670-000-001 and +237 670 000 001 are
    // the same number, so the phone is dropped.
    void businessNumberIsNeverTheCustomers() {
        // Another formatting of the sender's own number.
        auto incoming = identitytest::row(u"Awa Ngono"_s, u"(+237) 670-000-001"_s);
        QCOMPARE(identitytest::written(std::nullopt, incoming).phone, OptionalText());
        // Nor taken back from a cached row that held it.
        auto cached = identitytest::row(u"Awa Ngono"_s, u"+237670000001"_s);
        // A missing incoming phone would normally be filled from the cache; here the cached one is
        // the sender's own, so the result stays unset.
        QCOMPARE(identitytest::written(cached, identitytest::row(u"Awa Ngono"_s)).phone, OptionalText());
        QVERIFY(!TeamInboxCacheIdentityRules::snapshotOf(cached).phone);
    }

    void cachedIdentityBetter() {
        auto cached = identitytest::row(u"Awa Ngono"_s, u"+237 699 00 00 02"_s, u"Cameroun"_s);
        cached.computedDisplayName = u"Awa N."_s;
        cached.rawDisplayName = u"Awa Ngono 3D"_s;
        cached.contactAgeLabel = u"3D"_s;
        // The phones are equal, so the names decide: Client ranks below a personal name. The
        // cached identity then wins as a whole, and Gabon does not replace Cameroun.
        auto incoming = identitytest::row(u"Client"_s, u"+237 699 00 00 02"_s, u"Gabon"_s);
        incoming.computedDisplayName = u"support"_s;
        // Argument order matters: the incoming row comes first, the cached one second.
        QVERIFY(!TeamInboxCacheIdentityRules::hasImprovedIdentity(InboxConversationLocal(incoming), InboxConversationLocal(cached)));
        const auto result = identitytest::written(cached, incoming);
        QCOMPARE(result.displayName, u"Awa Ngono"_s);
        QCOMPARE(result.computedDisplayName, OptionalText(u"Awa N."_s));
        QCOMPARE(result.rawDisplayName, OptionalText(u"Awa Ngono 3D"_s));
        QCOMPARE(result.phone, OptionalText(u"+237 699 00 00 02"_s));
        QCOMPARE(result.country, OptionalText(u"Cameroun"_s));
        // Neither row sets an ISO code; CM is derived from the +237 prefix.
        QCOMPARE(result.countryIso, OptionalText(u"CM"_s));
        QCOMPARE(result.contactAgeLabel, OptionalText(u"3D"_s));
    }

    // The better incoming name replaces the cached one, but its unset phone, country and profile
    // kind are filled from the cache. Winning on the name must not erase what only the older row
    // knew.
    void incomingBetterNameKeepsTheCachedPhone() {
        auto cached = identitytest::row(u"Client"_s, u"+237 699 00 00 03"_s, u"Cameroun"_s);
        cached.profileKind = u"customer"_s;
        const auto incoming = identitytest::row(u"Awa Ngono"_s);
        QVERIFY(TeamInboxCacheIdentityRules::hasImprovedIdentity(InboxConversationLocal(incoming), InboxConversationLocal(cached)));
        const auto result = identitytest::written(cached, incoming);
        QCOMPARE(result.displayName, u"Awa Ngono"_s);
        QCOMPARE(result.phone, OptionalText(u"+237 699 00 00 03"_s));
        QCOMPARE(result.country, OptionalText(u"Cameroun"_s));
        QCOMPARE(result.countryIso, OptionalText(u"CM"_s));
        QCOMPARE(result.profileKind, OptionalText(u"customer"_s));
    }

    // With equal names and phones neither side wins, so the results are combined: the resolved
    // flag is true if either row has it, and the cached age label fills the unset incoming one.
    void tieKeepsWhatEitherKnows() {
        auto cached = identitytest::row(u"Awa Ngono"_s, u"+237 699 00 00 04"_s);
        cached.isMemberResolved = true;
        cached.contactAgeLabel = u"2W"_s;
        auto incoming = identitytest::row(u"Awa Ngono"_s, u"+237 699 00 00 04"_s);
        const auto result = identitytest::written(cached, incoming);
        QVERIFY(result.isMemberResolved);
        QCOMPARE(result.contactAgeLabel, OptionalText(u"2W"_s));
        // The other way round too: the incoming flag is never dropped.
        incoming.isMemberResolved = true;
        cached.isMemberResolved = false;
        QVERIFY(identitytest::written(cached, incoming).isMemberResolved);
    }

    void receiptStaysAttached() {
        InboxConversationLocal incoming(identitytest::row(u"Awa"_s));
        // The receipt is attached through the row's identity, not through its fields, so it must
        // be set before the merge to show that the returned row still carries it.
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(incoming.identity(),
                                                                InboxDeliveryReceipt::fromProjection(Json{
                                                                    {"last_message_id", "m1"},
                                                                    {"last_delivery_message_id", "m1"},
                                                                    {"last_delivery_status", "read"}}));
        const InboxConversationLocal result = TeamInboxCacheIdentityRules::preserveVisibleIdentity(std::nullopt, incoming);
        // Guards the dereference below, since QVERIFY leaves the slot when the receipt is absent.
        QVERIFY(result.inboxDeliveryReceipt());
        QCOMPARE(result.inboxDeliveryReceipt()->messageId, u"m1"_s);
    }
};

KAVELIN_TEST(CacheIdentityRulesTest)

#include "identity_rules_test.moc"
