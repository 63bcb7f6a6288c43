/*
 * Checks the pure rules that turn raw backend values into what is shown of a partner: flags and
 * dates, the reference and status in a name, the six-month term with its labels, and the choice of
 * the counterpart. Nothing here needs a backend or a clock, since the current day is passed in as
 * a value. The cases share no state and can run in any order.
 */
#include "support/test_registry.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "partner_loader/partner_data.h"

#include <QTest>

using namespace kavelin::message;
namespace r = kavelin::message::partner_rules;

namespace {

// Dereferences the parsed value unchecked, so the text has to be a valid ISO 8601 time.
Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

} // namespace

class PartnerRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void valuesAndDates() {
        // Spaces round a reference are cut, and one that is blank becomes no value, so callers
        // never meet an empty reference.
        QCOMPARE(r::safeBill(QStringLiteral("  AB12 ")), std::optional<QString>(QStringLiteral("AB12")));
        QCOMPARE(r::safeBill(QStringLiteral("   ")), std::nullopt);
        // A number other than 0 is true, and so is "true" in capitals; "yes" and null count as
        // false.
        const QList<std::pair<Json, bool>> flags{{Json(0), false}, {Json(2), true}, {Json("TRUE"), true},
                                                 {Json("yes"), false}, {Json(), false}, {Json(true), true}};
        for (const auto &[value, expected] : flags) QCOMPARE(r::parseBool(value), expected);
        QVERIFY(!r::maybeSingleRow(Json::array()));
        // An array is not enough: its entry has to be an object to count as a row.
        QVERIFY(!r::maybeSingleRow(Json::array({1})));
        QVERIFY(r::maybeSingleRow(Json::array({Json{{"a", 1}}})));
        QVERIFY(!r::parseDate(Json("pas une date")));

        // Member since: the creation time within 30 hours of a declared midnight, else the date.
        const auto midnight = r::parseDate(Json("2024-03-01"));
        QVERIFY(midnight);
        // Both creation times are on the day after the declared one. 04:00 is still inside the
        // window, so the creation time is taken; 06:00 is outside, so the declared midnight stays.
        QCOMPARE(r::resolveMemberSince(midnight, at("2024-03-02T04:00:00Z")), std::optional<Instant>(at("2024-03-02T04:00:00Z")));
        QCOMPARE(r::resolveMemberSince(midnight, at("2024-03-02T06:00:00Z")), midnight);
        QCOMPARE(r::resolveMemberSince(std::nullopt, at("2024-03-02T06:00:00Z")),
                 std::optional<Instant>(at("2024-03-02T06:00:00Z")));
        const auto withTime = r::parseDate(Json("2024-03-01T09:15:00+01:00"));
        // 09:15 at +01:00 is 08:15 UTC, only 45 minutes before the creation. The declared value
        // still wins, because it has a time of day of its own.
        QCOMPARE(r::resolveMemberSince(withTime, at("2024-03-01T09:00:00Z")), withTime);
    }

    void namesAndReferences() {
        struct Case {
            QString name;
            std::optional<QString> bill, status;
        };
        // Position decides: AB12 counts in brackets at the front but not at the end, and a status
        // counts at the end but not at the front.
        const QList<Case> cases{
            {QStringLiteral("(AB12) Jean Dupont"), QStringLiteral("AB12"), std::nullopt},
            {QStringLiteral("Jean AB12"), std::nullopt, std::nullopt},
            {QStringLiteral("ABCDEFGHIJKL123 Jean"), std::nullopt, std::nullopt},
            {QStringLiteral("Jean Dupont [actif]"), std::nullopt, QStringLiteral("actif")},
            {QStringLiteral("[actif] Jean"), std::nullopt, std::nullopt},
        };
        for (const Case &c : cases) {
            QCOMPARE(r::extractBillRef(c.name), c.bill);
            QCOMPARE(r::extractStatus(c.name), c.status);
        }
        QCOMPARE(r::decorateName(QStringLiteral("  Jean Dupont [VIP] ")), QStringLiteral("Jean Dupont"));
    }

    void sixMonthsAndLabels() {
        // 31 August plus six months would be 31 February, so the day is cut to the last of that
        // month: 28 in 2027, and 29 in the leap year 2028. It never spills into March.
        QCOMPARE(r::addSixMonths(QDate(2026, 8, 31)), QDate(2027, 2, 28));
        QCOMPARE(r::addSixMonths(QDate(2027, 8, 31)), QDate(2028, 2, 29));
        QCOMPARE(r::addSixMonths(QDate(2026, 7, 15)), QDate(2027, 1, 15));
        // Days up to 6, weeks of 7 from 7, months of 30 from 30, years of 365 from 365, with a
        // started unit counted in full: 29 / 7 is 4.1 and gives 5W, 364 / 30 is 12.1 and gives
        // 13M. Negative counts stay in days.
        const QList<std::pair<qint64, QString>> labels{
            {0, QStringLiteral("0D")},   {6, QStringLiteral("6D")},    {7, QStringLiteral("1W")},
            {8, QStringLiteral("2W")},   {29, QStringLiteral("5W")},   {30, QStringLiteral("1M")},
            {31, QStringLiteral("2M")},  {364, QStringLiteral("13M")}, {365, QStringLiteral("1Y")},
            {366, QStringLiteral("2Y")}, {-3, QStringLiteral("-3D")},
        };
        for (const auto &[days, label] : labels) QCOMPARE(r::elapsedLabel(days), label);
        // Calendar days: six months ago to the day is "0D", one day more is "-1D".
        const QDate today(2026, 12, 16);
        QCOMPARE(r::remainingSupportLabel(QDate(2026, 6, 16), today), std::optional<QString>(QStringLiteral("0D")));
        QCOMPARE(r::remainingSupportLabel(QDate(2026, 6, 15), today), std::optional<QString>(QStringLiteral("-1D")));
        // The term ends on 1 March 2027, 75 days after 16 December; 75 / 30 is 2.5, which gives
        // 3M.
        QCOMPARE(r::remainingSupportLabel(QDate(2026, 9, 1), today), std::optional<QString>(QStringLiteral("3M")));
        QCOMPARE(r::remainingSupportLabel(std::nullopt, today), std::nullopt);
    }

    void conversationCounterpart() {
        // Fields are filled from the weakest to the strongest and none is cleared, so each step
        // shows that the new one wins over all those set before it.
        PartnerConversationInfo info;
        info.requesterMemberId = QStringLiteral("req");
        info.creatorMemberId = QStringLiteral("cre");
        QCOMPARE(info.pickCounterpart(), std::optional<QString>(QStringLiteral("req")));
        // The blank entry is passed over, so the first usable id is chosen and not simply the
        // first in the list.
        info.memberIds = {QStringLiteral(" "), QStringLiteral("m1")};
        QCOMPARE(info.pickCounterpart(), std::optional<QString>(QStringLiteral("m1")));
        info.directMemberB = QStringLiteral("b");
        QCOMPARE(info.pickCounterpart(), std::optional<QString>(QStringLiteral("b")));
        info.directMemberA = QStringLiteral("a");
        QCOMPARE(info.pickCounterpart(), std::optional<QString>(QStringLiteral("a")));
        // The capital letter is deliberate input: the kind has to match whatever its case. The
        // kind then stays the same while the channel changes, so the kind alone does not make a
        // support conversation.
        info.kind = QStringLiteral("Support");
        info.channel = QStringLiteral("whatsapp");
        QVERIFY(info.isSupportInbox());
        info.channel = QStringLiteral("members");
        QVERIFY(!info.isSupportInbox());
    }
};

KAVELIN_TEST(PartnerRulesTest)
#include "partner_rules_test.moc"
