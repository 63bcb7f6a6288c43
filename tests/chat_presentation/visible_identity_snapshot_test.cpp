/*
 * Decides whether newly arrived identity data should replace what a conversation shows now.
 * Snapshots are built from one WhatsApp baseline, so that two of them differ just in the fields a
 * case is about. The comparison is tested first, on pairs of current and incoming snapshots, then
 * the tiers and the score that rank a single snapshot. A better source of the name counts as
 * progress, as does a phone or a country gained under the same name, while a weaker source must
 * not displace a stronger one.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_rules/support_visible_identity_snapshot.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The label "Contact support" is a placeholder, so this baseline has tier 0 and adds no name of
// its own to the snapshots built on it.
SupportVisibleIdentitySnapshot whatsapp() {
    SupportVisibleIdentitySnapshot s;
    s.channel = QStringLiteral("whatsapp");
    s.fallbackLabel = QStringLiteral("Contact support");
    return s;
}

SupportVisibleIdentitySnapshot withMember(const QString &name, const QString &phone = {}) {
    SupportVisibleIdentitySnapshot s = whatsapp();
    s.memberDisplayName = name;
    // An empty argument leaves the phone field untouched instead of setting it to an empty text.
    if (!phone.isEmpty()) s.phone = phone;
    return s;
}

SupportVisibleIdentitySnapshot withPhone(const QString &phone) {
    SupportVisibleIdentitySnapshot s = whatsapp();
    s.phone = phone;
    return s;
}

SupportVisibleIdentitySnapshot withRaw(const QString &raw, const QString &phone = {}) {
    SupportVisibleIdentitySnapshot s = whatsapp();
    s.rawWhatsappDisplayName = raw;
    if (!phone.isEmpty()) s.phone = phone;
    return s;
}

} // namespace

// Lets whole snapshots be stored as column values in the improvement table.
Q_DECLARE_METATYPE(SupportVisibleIdentitySnapshot)

class VisibleIdentitySnapshotTest final : public QObject {
    Q_OBJECT
private slots:
    void improvement_data() {
        QTest::addColumn<SupportVisibleIdentitySnapshot>("current");
        QTest::addColumn<SupportVisibleIdentitySnapshot>("incoming");
        QTest::addColumn<bool>("improved");

        // Case and repeated spaces do not make a new name, so a mere respelling causes no update.
        QTest::newRow("same member name in other case and spacing")
            << withMember("Jean Test", "+237699000000") << withMember("JEAN  TEST", "+237699000000") << false;
        QTest::newRow("phone only, then a raw WhatsApp name") << withPhone("+237699000000") << withRaw("Awa Ngono") << true;
        // The incoming phone is data the current snapshot lacks, but it would replace a name of
        // tier 7 with a phone of tier 3.
        QTest::newRow("credible name never lost for a phone") << withMember("Jean Test") << withPhone("+237699000000") << false;
        QTest::newRow("same name gains a phone") << withRaw("Awa Ngono") << withRaw("Awa Ngono", "+237699000000") << true;
        QTest::newRow("identical") << withRaw("Awa Ngono", "+237699000000") << withRaw("Awa Ngono", "+237699000000") << false;
        // Both names set below are placeholders. The current snapshot therefore counts as having
        // no name, and a bare phone is already a gain.
        SupportVisibleIdentitySnapshot placeholders = whatsapp();
        placeholders.fallbackDisplayName = QStringLiteral("Contact support");
        placeholders.rawWhatsappDisplayName = QStringLiteral("WhatsApp");
        QTest::newRow("placeholders, then a phone") << placeholders << withPhone("+237699000000") << true;
        // The country is the one difference from the plain raw-name snapshot. The two rows below
        // compare the pair in both directions: gaining it is progress, losing it is not.
        SupportVisibleIdentitySnapshot withCountry = withRaw("Awa Ngono");
        withCountry.countryIso = QStringLiteral("cm");
        QTest::newRow("equal tier, country gained") << withRaw("Awa Ngono") << withCountry << true;
        QTest::newRow("country lost is no improvement") << withCountry << withRaw("Awa Ngono") << false;
        // The source outweighs the extras: a raw name with phone and country scores 54, while a
        // member name starts at 7 × 10 = 70 without either.
        QTest::newRow("member beats raw name") << withRaw("Awa N.", "+237699000000") << withMember("Awa Ngono") << true;
        QTest::newRow("raw name does not replace a member") << withMember("Awa Ngono") << withRaw("Awa N.") << false;
        SupportVisibleIdentitySnapshot structuredRow = whatsapp();
        structuredRow.fallbackDisplayName = QStringLiteral("Jean -CM- Test");
        QTest::newRow("structured row name is not credible for a non-member") << withPhone("+237699000000") << structuredRow
                                                                               << false;
        // The profile kind is what makes this computed name credible, as no resolved member is set
        // here.
        SupportVisibleIdentitySnapshot computedForUnknown = whatsapp();
        computedForUnknown.computedDisplayName = QStringLiteral("Paul Etoundi");
        computedForUnknown.profileKind = QStringLiteral("whatsapp_profile");
        QTest::newRow("computed name of an unknown profile beats a phone") << withPhone("+237699000000") << computedForUnknown
                                                                           << true;
    }

    void improvement() {
        QFETCH(SupportVisibleIdentitySnapshot, current);
        QFETCH(SupportVisibleIdentitySnapshot, incoming);
        QFETCH(bool, improved);
        QCOMPARE(hasImprovedVisibleIdentity(current, incoming), improved);
    }

    void tiersAndScores() {
        // Each snapshot carries one usable source, so the tier tells which source was recognized.
        // From strongest to weakest: member, computed for a resolved member, raw WhatsApp name,
        // phone, row name, label.
        QCOMPARE(supportVisibleIdentityTier(withMember("Awa Ngono")), 7);
        SupportVisibleIdentitySnapshot resolved = whatsapp();
        resolved.isMemberResolved = true;
        resolved.computedDisplayName = QStringLiteral("Awa Ngono");
        QCOMPARE(supportVisibleIdentityTier(resolved), 6);
        QCOMPARE(supportVisibleIdentityTier(withRaw("Awa")), 5);
        QCOMPARE(supportVisibleIdentityTier(withPhone("+237699000000")), 3);
        SupportVisibleIdentitySnapshot row = whatsapp();
        row.fallbackDisplayName = QStringLiteral("Boutique Awa");
        QCOMPARE(supportVisibleIdentityTier(row), 2);
        SupportVisibleIdentitySnapshot label = whatsapp();
        label.fallbackLabel = QStringLiteral("Client fidèle");
        QCOMPARE(supportVisibleIdentityTier(label), 1);
        // The generic label earns nothing, unlike "Client fidèle" just above, which is worth tier
        // 1.
        QCOMPARE(supportVisibleIdentityTier(whatsapp()), 0);
        // Tier × 10, + 3 for the phone, + 1 for the country its dial code gives.
        QCOMPARE(supportVisibleIdentityScore(withRaw("Awa", "+237699000000")), 54);
        // The name shown comes from the same source that set the tier: the raw name at tier 5, not
        // the phone beside it.
        QCOMPARE(resolveEffectiveSupportDisplayNameFromSnapshot(withRaw("Awa", "+237699000000")), QStringLiteral("Awa"));
    }
};

KAVELIN_TEST(VisibleIdentitySnapshotTest)
#include "visible_identity_snapshot_test.moc"
