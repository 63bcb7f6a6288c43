/*
 * Feeds a table of name inputs to presentKavelinDisplayName and compares the shown text, the
 * tooltip, the member flag and the source that supplied the name. The customer rows come first and
 * show which candidate name wins, what is rejected as a placeholder or invoice number, and how age
 * and country reach the tooltip. The member rows follow and show that a member's name keeps its
 * number and country prefix. Several rows copy an earlier input and change one field, so an edit
 * to the earlier one also alters those.
 */
#include "support/test_registry.h"

#include "display_names/kavelin_display_name_presentation.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

// Lets QTest store the input struct in a data column. The macro specialises a template, so it has
// to stand at global scope with the qualified name.
Q_DECLARE_METATYPE(kavelin::message::KavelinDisplayNameInputs)

namespace presentertest {

// Sets just the channel and display name; the other fields keep their defaults, so a row shows
// exactly which extra inputs it depends on.
KavelinDisplayNameInputs customer(const QString &displayName) {
    KavelinDisplayNameInputs in;
    in.channel = u"whatsapp"_s;
    in.displayName = displayName;
    return in;
}

} // namespace presentertest

class NamePresenterTest final : public QObject {
    Q_OBJECT
private slots:
    void presented_data() {
        using presentertest::customer;
        QTest::addColumn<KavelinDisplayNameInputs>("inputs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("source");

        // Both names are placeholders, so the phone becomes the text. The tooltip then holds it
        // twice, once as the name and once as the phone, and +237 gives the country CM.
        auto phoneOnly = customer(u"Client"_s);
        phoneOnly.unknownContactDisplayName = u"support"_s;
        phoneOnly.phone = u"+237 699 00 00 00"_s;
        QTest::newRow("placeholders and a plus phone") << phoneOnly << u"+237 699 00 00 00"_s
                                                       << u"+237 699 00 00 00 | +237 699 00 00 00 | Pays : CM"_s << false
                                                       << u"phone"_s;

        // Without a plus, twelve digits read as an invoice number and cannot be the shown name.
        // The tooltip still lists them and still derives CM from 237.
        auto bareDigits = customer(u"Client"_s);
        bareDigits.phone = u"237699000000"_s;
        QTest::newRow("bare digits are an invoice number") << bareDigits << u"Contact support"_s
                                                           << u"Contact support | 237699000000 | Pays : CM"_s << false
                                                           << u"fallback"_s;

        QTest::newRow("nothing at all") << customer(u"  "_s) << u"Contact support"_s << u"Contact support"_s << false
                                        << u"fallback"_s;

        // The raw name wins over the display name. Its "3D" is cut from the text, while the
        // tooltip keeps the full form and lists the age apart.
        auto raw = customer(u"Boutique Plus"_s);
        raw.rawWhatsappDisplayName = u"Boutique Plus 3D"_s;
        QTest::newRow("raw whatsapp name with its age") << raw << u"Boutique Plus"_s
                                                        << u"Boutique Plus 3D | Age conversation : 3D"_s << false
                                                        << u"raw_whatsapp"_s;

        auto aged = raw;
        // The given label is trimmed and replaces the 3D found in the name; the name in the
        // tooltip stays as it was.
        aged.contactAgeLabel = u" 5D "_s;
        QTest::newRow("given age wins") << aged << u"Boutique Plus"_s << u"Boutique Plus 3D | Age conversation : 5D"_s
                                        << false << u"raw_whatsapp"_s;

        auto nullAge = raw;
        // The word NULL counts as no label, so the age falls back to the 3D read from the name.
        nullAge.contactAgeLabel = u"NULL"_s;
        QTest::newRow("null age is absent") << nullAge << u"Boutique Plus"_s
                                            << u"Boutique Plus 3D | Age conversation : 3D"_s << false << u"raw_whatsapp"_s;

        auto unknown = customer(u"Awa"_s);
        unknown.unknownContactDisplayName = u"Awa 2W"_s;
        QTest::newRow("unknown contact") << unknown << u"Awa"_s << u"Awa 2W | Age conversation : 2W"_s << false
                                         << u"unknown_contact"_s;

        auto computed = customer(u"Client"_s);
        // The tooltip has a single entry because the cleaned name equals the shown text and there
        // is no phone or age to add.
        computed.computedDisplayName = u"Boutique - gabon - Plus"_s;
        QTest::newRow("computed with a country") << computed << u"Boutique -GA- Plus"_s << u"Boutique -GA- Plus"_s << false
                                                 << u"computed"_s;

        auto countryGiven = customer(u"Awa"_s);
        countryGiven.phone = u"+237 6 99"_s;
        // The two-letter code is upper-cased and beats the CM that the phone prefix would give.
        countryGiven.countryIso = u"ci"_s;
        QTest::newRow("given country wins") << countryGiven << u"Awa"_s << u"Awa | +237 6 99 | Pays : CI"_s << false
                                            << u"display"_s;

        auto countryIgnored = countryGiven;
        countryIgnored.countryIso = u"CIV"_s;
        QTest::newRow("three-letter country ignored") << countryIgnored << u"Awa"_s << u"Awa | +237 6 99 | Pays : CM"_s
                                                      << false << u"display"_s;

        // Two better-placed candidates fail, one as an invoice number and one as a placeholder,
        // which leaves the display name. The tooltip still opens with the rejected "12345".
        auto cleanedDiffers = customer(u"Awa"_s);
        cleanedDiffers.computedDisplayName = u"12345"_s;
        cleanedDiffers.rawWhatsappDisplayName = u"Client"_s;
        QTest::newRow("invoice-like computed name skipped") << cleanedDiffers << u"Awa"_s << u"12345 | Awa"_s << false
                                                            << u"display"_s;

        auto invoiceMember = customer(u"Boutique Plus"_s);
        // For a customer the invoice prefix would be noise, but here it is part of the identity:
        // only the blanks around the country code are tightened.
        invoiceMember.memberDisplayName = u"Facture 12345 - CM - Boutique Plus"_s;
        invoiceMember.isMemberResolved = true;
        QTest::newRow("member keeps its canonical identity") << invoiceMember << u"Facture 12345 -CM- Boutique Plus"_s
                                                             << u"Facture 12345 -CM- Boutique Plus"_s << true << u"member"_s;

        auto kindOnly = customer(u"A1B2C3"_s);
        // The kind is trimmed and compared without regard to case. Both names look like codes or
        // invoice numbers, so the member flag holds while the text falls back.
        kindOnly.profileKind = u" Member "_s;
        kindOnly.memberDisplayName = u"12345"_s;
        QTest::newRow("member kind without a name") << kindOnly << u"Contact support"_s << u"Contact support"_s << true
                                                    << u"member_fallback"_s;

        auto kindPhone = kindOnly;
        // Unlike the customer rows, the tooltip carries the phone alone, with no country entry.
        kindPhone.phone = u"+237 699 00 00 00"_s;
        QTest::newRow("member kind shows its plus phone") << kindPhone << u"+237 699 00 00 00"_s << u"+237 699 00 00 00"_s
                                                          << true << u"member_fallback"_s;

        auto channelMember = customer(u"Awa Ngono"_s);
        // The channel by itself makes this a member: no kind is set and the resolved flag is left
        // alone.
        channelMember.channel = u" Members "_s;
        channelMember.computedDisplayName = u"Awa Ngono"_s;
        QTest::newRow("members channel") << channelMember << u"Awa Ngono"_s << u"Awa Ngono"_s << true << u"member"_s;

        auto computedMember = customer(u"Awa"_s);
        computedMember.profileKind = u"member"_s;
        // The computed name beats "Awa", and the source reads "member" rather than "computed".
        computedMember.computedDisplayName = u"004512 - ML - Awa Traoré"_s;
        QTest::newRow("computed name of a member kind") << computedMember << u"004512 -ML- Awa Traoré"_s
                                                        << u"004512 -ML- Awa Traoré"_s << true << u"member"_s;
    }
    void presented() {
        QFETCH(KavelinDisplayNameInputs, inputs);
        QFETCH(QString, text);
        QFETCH(QString, tooltip);
        QFETCH(bool, member);
        QFETCH(QString, source);
        const KavelinPresentedName presented = presentKavelinDisplayName(inputs);
        // The text is compared first since QCOMPARE returns at the first mismatch; the source
        // catches a right text reached through the wrong rule.
        QCOMPARE(presented.text, text);
        QCOMPARE(presented.tooltip, tooltip);
        QCOMPARE(presented.isMember, member);
        QCOMPARE(presented.source, source);
    }
};

KAVELIN_TEST(NamePresenterTest)

#include "name_presenter_test.moc"
