#include "support/test_registry.h"

#include "text_rules/display_name_rules.h"

#include <QTest>

using namespace kavelin::utils;

namespace {
QDateTime at(int year, int month, int day, int hour = 10) { return QDateTime(QDate(year, month, day), QTime(hour, 0)); }
} // namespace

class DisplayNameRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void stripTitle_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("stripRef");
        QTest::addColumn<QString>("expected");
        QTest::newRow("honorific with dot") << "Mme. Alpha Bravo" << true << "Alpha Bravo";
        QTest::newRow("two honorifics") << "MR/MRS Alpha" << true << "Alpha";
        QTest::newRow("long honorifics") << "Monsieur/Madame Alpha" << true << "Alpha";
        QTest::newRow("comma") << "Mlle, Alpha" << true << "Alpha";
        QTest::newRow("honorific only") << "Madame" << true << "";
        QTest::newRow("reference code") << "QZ123 Alpha" << true << "Alpha";
        QTest::newRow("reference kept") << "QZ123 Alpha" << false << "QZ123 Alpha";
        QTest::newRow("honorific after code stays") << "AB12 Mme Alpha" << true << "Mme Alpha";
        QTest::newRow("bracketed tag") << "M. [VIP] Alpha" << true << "Alpha";
        QTest::newRow("trailing number") << "Alpha 12" << true << "Alpha 12";
        QTest::newRow("word beginning like one") << "Meridan" << true << "Meridan";
        QTest::newRow("glued by a dot") << "M.Alpha" << true << "M.Alpha";
    }
    void stripTitle() {
        QFETCH(QString, input);
        QFETCH(bool, stripRef);
        QFETCH(QString, expected);
        QCOMPARE(stripTitlePrefix(input, stripRef), expected);
        QCOMPARE(sanitizeDisplayName(input, stripRef), expected);
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two words") << "Alpha Bravo" << "" << "" << "" << "AB";
        QTest::newRow("hyphen") << "Alpha-Bravo Charlie" << "" << "" << "" << "AB";
        QTest::newRow("honorific") << "Mme Alpha Bravo" << "" << "" << "" << "AB";
        QTest::newRow("leading code") << "42 Alpha" << "" << "" << "" << "A";
        QTest::newRow("first name and second word") << "Zulu Yankee" << "Alpha" << "" << "" << "AY";
        QTest::newRow("last name only") << "Zulu" << "" << "Bravo" << "" << "B";
        QTest::newRow("first name and fallback") << "Zulu" << "Alpha" << "" << "xray" << "AX";
        QTest::newRow("first and last") << "" << "alpha" << "bravo" << "" << "AB";
        QTest::newRow("two first names") << "" << "alpha bravo" << "" << "" << "AB";
        QTest::newRow("fallback only") << "" << "" << "" << "zulu" << "Z";
        QTest::newRow("nothing usable") << "!! ??" << "" << "" << "" << "QZ";
        QTest::newRow("accented") << QStringLiteral("élodie") << "" << "" << "" << QStringLiteral("É");
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QCOMPARE(avatarInitials(name, first, last, fallback), expected);
    }

    void presentIdentity_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        const QDateTime june = at(2024, 6, 1);
        QTest::newRow("active") << QStringLiteral("QZ123 -CM- Alpha Bravo 05MAR24 [actif]") << june
                                << QStringLiteral("QZ123 -CM- Alpha Bravo 05MAR24 \u2705");
        QTest::newRow("support over") << QStringLiteral("QZ123 -CM- Alpha Bravo 05MAR24 [actif]") << at(2024, 10, 1)
                                      << QStringLiteral("QZ123-CM-\u231B Alpha Bravo 05MAR24 \u2705");
        QTest::newRow("suspended") << QStringLiteral("QZ123 -CM- Alpha Bravo suspendu") << june
                                   << QStringLiteral("QZ123\u26D4-CM- Alpha Bravo");
        QTest::newRow("hourglass without date") << QStringLiteral("QZ123 -CM- Alpha Bravo \u231B") << june
                                                << QStringLiteral("QZ123-CM-\u231B Alpha Bravo");
        QTest::newRow("suspended without country") << QStringLiteral("Alpha Bravo suspended") << june
                                                   << QStringLiteral("Alpha Bravo");
        QTest::newRow("suspended alone") << QStringLiteral("[Suspendu]") << june << QStringLiteral("\u26D4");
        QTest::newRow("repeated check marks") << QStringLiteral("QZ123 -CM- Alpha Bravo actif \u2705") << june
                                              << QStringLiteral("QZ123 -CM- Alpha Bravo \u2705");
        QTest::newRow("empty") << QStringLiteral("   ") << june << QString();
    }
    void presentIdentity() {
        QFETCH(QString, input);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(presentContactStatusIdentity(input, now), expected);
    }

    void identityShape() {
        QVERIFY(looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ123 -CM- Alpha [actif]")));
        QVERIFY(looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ123-CM- Alpha [ inactif ]")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ123 -CM- Alpha")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("Alpha actif")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ123 -CM- Alpha inactif")));
        // The code's letters and digits may end inside their run; a blank or a hyphen sits
        // only before its two letters; a name written in other letters keeps the pattern's answer.
        QVERIFY(looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZCM- Alpha [actif]")));
        QVERIFY(looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ1 CM- Alpha [actif]")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ1 - CM- Alpha [actif]")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("Client 1 -CM- [actif]")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ1 -C1- Alpha [actif]")));
        QVERIFY(looksLikeCanonicalContactMemberIdentity(QStringLiteral("QZ123 -CM- \u00C9lodie [actif]")));
        QVERIFY(!looksLikeCanonicalContactMemberIdentity(QStringLiteral("\u00C9lodie-CM- [actif]")));
        QCOMPARE(stripContactIdentityMarkers(QStringLiteral("QZ1\u26D4-CM-\u231B Alpha \u2705")),
                 QStringLiteral("QZ1 -CM- Alpha \u2705"));
    }

    void invoiceYears_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("one digit in the past") << "05MAR4" << QDate(2024, 3, 5);
        QTest::newRow("one digit wraps a decade") << "05MAR7" << QDate(2017, 3, 5);
        QTest::newRow("two digits") << "05-mar-25" << QDate(2025, 3, 5);
        QTest::newRow("next year") << "05MAR27" << QDate(2027, 3, 5);
        QTest::newRow("previous century") << "05MAR28" << QDate(1928, 3, 5);
        QTest::newRow("no such day") << "31FEB24" << QDate();
        QTest::newRow("unknown month") << "05XYZ24" << QDate();
        QTest::newRow("day zero") << "00MAR24" << QDate();
    }
    void invoiceYears() {
        QFETCH(QString, text);
        QFETCH(QDate, expected);
        const auto date = contactInvoiceDateFromIdentity(QStringLiteral("QZ1 -CM- Alpha ") + text, at(2026, 3, 10));
        QCOMPARE(date.value_or(QDate()), expected);
    }

    void supportEnd() {
        QCOMPARE(contactSupportEndAt(QDate(2024, 8, 31)), QDate(2025, 2, 28));
        QCOMPARE(contactSupportEndAt(QDate(2023, 8, 31)), QDate(2024, 2, 29));
        QVERIFY(isContactSupportExpired(at(2024, 9, 5, 0), QDate(2024, 3, 5)));
        QVERIFY(!isContactSupportExpired(at(2024, 9, 4, 23), QDate(2024, 3, 5)));
    }
};

KAVELIN_TEST(DisplayNameRulesTest)
#include "display_name_rules_test.moc"
