/*
 * Checks how issue and accountability answers are decoded from JSON, how elapsed time becomes a
 * label, and when two phone numbers match or which of their digits differ. No server takes part:
 * the values are built in memory and a FakeClock supplies the time of receipt. Two builders give a
 * complete answer that a data row then changes, so a failing row points at the rule it exercises.
 * Qt Test pairs a _data method with the test of the same name, runs that test once per row and
 * lets it fetch the columns by name.
 */
#include "support/test_registry.h"

#include "reconciliation_fixture.h"

#include "reconciliation/qvtr_reconciliation_issue.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>

using namespace kavelin::reconciliation;
using namespace Qt::StringLiterals;


namespace recordstest {

// The unpatched value keeps the order the decoder asks for: first presentation at 10:00, server
// time at 12:00, and no presentation to the author. A patch can set a member to null but cannot
// remove it.
Json accountability(Json patch = Json::object()) {
    Json value{{"server_now", "2026-03-02T12:00:00Z"},
               {"observation", "0123456789abcdef0123456789abcdef"},
               {"first_presented_at", "2026-03-02T10:00:00Z"},
               {"author_presented_at", nullptr},
               {"episode_id", "ep-7"},
               {"author", Json{{"label", "Awa Ndiaye"}, {"code", "AG-01"}, {"status", "mapped"}}}};
    // Members are replaced whole, not merged: a patch of "author" drops the label, code and status
    // together.
    for (auto it = patch.begin(); it != patch.end(); ++it) value[it.key()] = it.value();
    return value;
}

// Carries a valid accountability by default. To spoil only that part, a row passes a patched
// accountability() as the member; to leave a key out altogether, it erases the key from a copy.
Json issue(Json patch = Json::object()) {
    Json value{{"conversation_id", "c-1"},
               {"contact_key", "wa:+237699000111"},
               {"state", "phone_mismatch"},
               {"conversation_phone", "+237 6 99 00 01 11"},
               {"bill_ref", "FAC-1"},
               {"invoice_phone", "+237 6 99 00 01 12"},
               {"invoice_call", "07 11 22 33"},
               {"accountability", accountability()}};
    for (auto it = patch.begin(); it != patch.end(); ++it) value[it.key()] = it.value();
    return value;
}

// "x" under a digit that is flagged, "." elsewhere.
QString flagsText(const QList<bool> &flags) {
    QString text;
    for (bool f : flags) text.append(f ? u'x' : u'.');
    return text;
}

} // namespace recordstest

// The issue and accountability records as the answers are read, and the phone rules.
class RecordsTest final : public QObject {
    Q_OBJECT
private slots:
    // Null and absent phones both read as empty, while a wrong type or an absent contact key fails
    // the whole issue. Rows that fail leave the last two columns at values the test does not
    // fetch.
    void issueDecoding_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("failure"); // empty: decoded
        QTest::addColumn<QString>("conversationPhone");
        QTest::addColumn<bool>("hasAccountability");
        QTest::newRow("complete") << recordstest::issue() << QString() << u"+237 6 99 00 01 11"_s << true;
        QTest::newRow("null phone is empty") << recordstest::issue(Json{{"conversation_phone", nullptr}}) << QString() << QString() << true;
        QTest::newRow("absent phone is empty") << [] { Json v = recordstest::issue(); v.erase("conversation_phone"); return v; }()
                                                << QString() << QString() << true;
        // "ABC" is no valid observation, so the accountability is refused, yet the issue around it
        // still decodes with its phone intact.
        QTest::newRow("bad accountability only drops it")
            << recordstest::issue(Json{{"accountability", recordstest::accountability(Json{{"observation", "ABC"}})}}) << QString()
            << u"+237 6 99 00 01 11"_s << false;
        QTest::newRow("no contact key") << [] { Json v = recordstest::issue(); v.erase("contact_key"); return v; }()
                                         << u"BRISSEL_ISSUE_INVALID"_s << QString() << false;
        QTest::newRow("numeric state") << recordstest::issue(Json{{"state", 3}}) << u"BRISSEL_ISSUE_INVALID"_s << QString() << false;
        QTest::newRow("numeric invoice phone") << recordstest::issue(Json{{"invoice_phone", 237699}}) << u"BRISSEL_ISSUE_INVALID"_s
                                               << QString() << false;
        QTest::newRow("not a map") << Json::array({1}) << u"BRISSEL_ISSUE_INVALID"_s << QString() << false;
    }
    // Both outcomes go through one body: a decoded value is compared inside the try, a refused one
    // by its code in the catch.
    void issueDecoding() {
        QFETCH(Json, value);
        QFETCH(QString, failure);
        FakeClock clock;
        try {
            const QvtrReconciliationIssue read = QvtrReconciliationIssue::fromBrissel(value, clock);
            // Reached only when nothing was thrown, so a row that names a failure code has to stop
            // here.
            QVERIFY2(failure.isEmpty(), "decoded a value that must fail");
            QFETCH(QString, conversationPhone);
            QFETCH(bool, hasAccountability);
            QCOMPARE(read.conversationPhone, conversationPhone);
            QCOMPARE(read.accountability.has_value(), hasAccountability);
        } catch (const InvoiceCheckFormatError &error) {
            // For a row that should decode, the expected code is empty, so an unexpected format
            // error fails this comparison too.
            QCOMPARE(error.code(), failure);
        }
    }

    // The accepted order is first presentation, then author, then server time. With 10:00 and
    // 12:00 as the outer bounds, an author time of 11:00 passes while 09:00 and 13:00 are refused.
    void accountabilityDecoding_data() {
        using recordstest::accountability;
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("status");
        QTest::newRow("complete") << accountability() << true << u"mapped"_s;
        QTest::newRow("never presented") << accountability(Json{{"first_presented_at", nullptr}}) << true << u"mapped"_s;
        // A text that is no time is treated like null and does not refuse the record. An absent
        // server time does, as the last rows show.
        QTest::newRow("unparsable presentation counts as none") << accountability(Json{{"first_presented_at", "hier"}}) << true << u"mapped"_s;
        QTest::newRow("author not a map") << accountability(Json{{"author", "Awa"}}) << true << u"unknown"_s;
        QTest::newRow("author shown after the team")
            << accountability(Json{{"author_presented_at", "2026-03-02T11:00:00Z"}}) << true << u"mapped"_s;
        // An observation is 32 lower-case hexadecimal digits: this one has the length but the
        // wrong case, the next has the case but only 31 digits.
        QTest::newRow("upper-case observation") << accountability(Json{{"observation", "0123456789ABCDEF0123456789ABCDEF"}}) << false << QString();
        QTest::newRow("short observation") << accountability(Json{{"observation", "0123456789abcdef0123456789abcde"}}) << false << QString();
        QTest::newRow("no server time") << accountability(Json{{"server_now", nullptr}}) << false << QString();
        // One second past the server's 12:00:00 is enough to refuse the record.
        QTest::newRow("first presented in the future") << accountability(Json{{"first_presented_at", "2026-03-02T12:00:01Z"}}) << false << QString();
        // The author cannot have been shown an issue that the team was not, so an author time
        // needs a first presentation beside it.
        QTest::newRow("author without the team")
            << accountability(Json{{"first_presented_at", nullptr}, {"author_presented_at", "2026-03-02T11:00:00Z"}}) << false << QString();
        QTest::newRow("author before the team") << accountability(Json{{"author_presented_at", "2026-03-02T09:00:00Z"}}) << false << QString();
        QTest::newRow("author after the server") << accountability(Json{{"author_presented_at", "2026-03-02T13:00:00Z"}}) << false << QString();
        QTest::newRow("not a map") << Json("x") << false << QString();
    }
    void accountabilityDecoding() {
        QFETCH(Json, value);
        QFETCH(bool, accepted);
        FakeClock clock;
        const auto record = BrisselAccountability::decode(value, clock);
        QCOMPARE(record.has_value(), accepted);
        // A refused value leaves no record whose status could be read.
        if (!record) return;
        QFETCH(QString, status);
        QCOMPARE(record->authorStatus(), status);
    }

    // Ages are the server's time plus the receipt stopwatch: moving the wall clock changes nothing.
    void agesFollowTheServerClock() {
        // The record is decoded while the server says 12:00 and the first presentation was at
        // 09:45, which gives 2 h 15 min at receipt.
        FakeClock clock;
        const auto record = BrisselAccountability::decode(
            recordstest::accountability(Json{{"first_presented_at", "2026-03-02T09:45:00Z"}, {"author_presented_at", nullptr}}), clock);
        QVERIFY(record);
        QCOMPARE(brisselElapsedLabel(*record->currentElapsedMicros(record->firstPresentedAt())), u"02 h 15 min"_s);
        clock.setNow(Instant::fromMicros(0)); // the machine's clock thrown back decades
        // Twenty-five minutes on the stopwatch turn 2 h 15 min into 2 h 40 min. An age taken from
        // the wall clock, now at the epoch, would come out negative and be shown as zero.
        clock.advance(seconds(25 * 60));
        QCOMPARE(brisselElapsedLabel(*record->currentElapsedMicros(record->firstPresentedAt())), u"02 h 40 min"_s);
        // Without a presentation there is no age at all, which is different from an age of zero.
        QVERIFY(!record->currentElapsedMicros(record->authorPresentedAt()));
    }

    // Minutes are cut off, not rounded: 185 min 30 s reads 03 h 05 min. Hours do not roll over
    // into days, so 7385 min is 123 h and 5 min.
    void elapsedLabel_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("label");
        QTest::newRow("nothing") << qint64(0) << u"00 h 00 min"_s;
        QTest::newRow("negative") << -seconds(600) << u"00 h 00 min"_s;
        QTest::newRow("a minute short") << seconds(59) << u"00 h 00 min"_s;
        QTest::newRow("three hours five") << seconds(185 * 60 + 30) << u"03 h 05 min"_s;
        QTest::newRow("over a hundred hours") << seconds(7385 * 60) << u"123 h 05 min"_s;
    }
    void elapsedLabel() {
        QFETCH(qint64, micros);
        QFETCH(QString, label);
        QCOMPARE(brisselElapsedLabel(micros), label);
    }

    // The rule over its range: every minute of four days and a half, the seconds within a
    // minute, hundreds of hours and negative spans.
    void elapsedLabelAcrossItsRange() {
        // 6500 minutes are 108 h 20 min, so the sweep passes the step from two to three hour
        // digits. The extra 59 s must leave each label at its whole minute.
        for (qint64 minutes = -5; minutes <= 6500; ++minutes)
            for (const qint64 extra : {qint64(0), seconds(59)}) {
                const qint64 micros = minutes * 60'000'000 + extra;
                // Integer division drops the seconds towards zero, and the maximum lifts negative
                // spans to zero, so -5 min gives 00 h 00 min.
                const qint64 whole = std::max<qint64>(0, micros / 60'000'000);
                // The width of 2 is a minimum: 5 becomes 05, while 108 keeps its three digits.
                const QString label = QStringLiteral("%1 h %2 min")
                                          .arg(whole / 60, 2, 10, QLatin1Char('0'))
                                          .arg(whole % 60, 2, 10, QLatin1Char('0'));
                // The message carries the microseconds, because a bare failure inside the loop
                // would not tell which span went wrong.
                QVERIFY2(brisselElapsedLabel(micros) == label, qPrintable(QString::number(micros)));
            }
    }

    // Only digits are compared, and their count must lie between 8 and 15, so equal numbers of 7
    // or 16 digits still do not match. An empty bill reference rules out a match even when the
    // numbers are the same.
    void phonesMatch_data() {
        QTest::addColumn<QString>("conversationPhone");
        QTest::addColumn<QString>("invoicePhone");
        QTest::addColumn<QString>("billRef");
        QTest::addColumn<bool>("match");
        QTest::newRow("same digits, other writing") << u"+221 77 123 45 67"_s << u"(221) 771-234-567"_s << u"F-9"_s << true;
        QTest::newRow("one digit apart") << u"+221 77 123 45 67"_s << u"+221 77 123 45 68"_s << u"F-9"_s << false;
        QTest::newRow("eight digits") << u"7712 3456"_s << u"77123456"_s << u"F-9"_s << true;
        QTest::newRow("seven digits, equal") << u"771 2345"_s << u"7712345"_s << u"F-9"_s << false;
        QTest::newRow("fifteen digits") << u"123456789012345"_s << u"+123456789012345"_s << u"F-9"_s << true;
        QTest::newRow("sixteen digits, equal") << u"1234567890123456"_s << u"1234567890123456"_s << u"F-9"_s << false;
        QTest::newRow("no invoice found") << u"+221 77 123 45 67"_s << u"+221 77 123 45 67"_s << QString() << false;
        QTest::newRow("invoice without number") << u"+221 77 123 45 67"_s << QString() << u"F-9"_s << false;
    }
    // With the state set to a phone mismatch, settledByPhones() must give the same answer as
    // phonesMatch() in every row.
    void phonesMatch() {
        QFETCH(QString, conversationPhone);
        QFETCH(QString, invoicePhone);
        QFETCH(QString, billRef);
        QFETCH(bool, match);
        QvtrReconciliationIssue issue;
        issue.state = QString::fromLatin1(kPhoneMismatch);
        issue.conversationPhone = conversationPhone;
        issue.invoicePhone = invoicePhone;
        issue.billRef = billRef;
        QCOMPARE(issue.phonesMatch(), match);
        QCOMPARE(issue.settledByPhones(), match);
        // Only the phone states are settled by matching numbers.
        issue.state = QString::fromLatin1(kContactUnregistered);
        // This tells most in the rows whose numbers match: there the state alone keeps the issue
        // open.
        QVERIFY(!issue.settledByPhones());
    }

    // The flags have one mark per character of the shown text, spaces and signs included, so they
    // line up with what is displayed.
    void differingDigits_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("flags");
        QTest::newRow("same length, two apart") << u"+1 555 0199"_s << u"+1 555 0100"_s << u".........xx"_s;
        QTest::newRow("identical") << u"44 20 71"_s << u"442071"_s << u"........"_s;
        // The numbers are aligned, not compared place by place: in 330612 against 33612 only the
        // extra 0 is flagged, and the 6, 1 and 2 after it still count as equal.
        QTest::newRow("extra digit in the shown") << u"+33 06 12"_s << u"+33 6 12"_s << u"....x...."_s;
        // A digit that only the other number has leaves no mark, since there is no shown character
        // to put it under.
        QTest::newRow("digit missing from the shown") << u"98 76"_s << u"98 765"_s << u"....."_s;
        QTest::newRow("nothing to compare with") << u"+49 (30) 1"_s << QString() << u".xx..xx..x"_s;
        // Either the 7 or the 8 of "78" can be paired with "870", but not both in order. The 7 is
        // given up and flagged, and the 8 is kept.
        QTest::newRow("tie gives up the shown digit") << u"78"_s << u"870"_s << u"x."_s;
        QTest::newRow("no digits") << u"+ - ()"_s << u"12"_s << u"......"_s;
    }
    void differingDigits() {
        QFETCH(QString, shown);
        QFETCH(QString, other);
        QFETCH(QString, flags);
        QCOMPARE(recordstest::flagsText(differingPhoneDigits(shown, other)), flags);
    }
};

KAVELIN_TEST(RecordsTest)
#include "records_test.moc"
