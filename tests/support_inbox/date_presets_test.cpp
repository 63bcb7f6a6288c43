/*
 * Checks the date presets of the support inbox and the time zone rules under them. Each range case
 * resolves a preset key at a given now in a named zone and compares both ends as UTC instants.
 * Other cases cover the zone used when none is passed, the reading of zone names, week ranges by
 * offset, the preset list and month subtraction. The current zone is state that the presets share
 * through the timezone contract, so the services are rebuilt around every case.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_date_filter.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>
#include <optional>

using namespace kavelin::message;

namespace {

// Dereferences the parse result without a check, so it is only for literals in this file that are
// valid ISO 8601.
Instant presetInstant(const char *iso) {
    return *Instant::parseIso8601(QString::fromLatin1(iso));
}

} // namespace

// The 25 presets resolved to UTC ranges in the workspace's zone, and the zone names.
class DatePresetsTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Runs before each test function and each data row, so no case works with the services of the
    // one before.
    void init() { _root.emplace(); }
    void cleanup() { _root.reset(); }

    void presetRanges_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // Keeps the columns in the order of the data table: zone, now, key, start, end. All times
        // are UTC texts, also where the zone is not.
        const auto row = [](const char *name, const char *zone, const char *now, const char *key, const char *start,
                            const char *end) {
            QTest::newRow(name) << QString::fromLatin1(zone) << QString::fromLatin1(now) << QString::fromLatin1(key)
                                << QString::fromLatin1(start) << QString::fromLatin1(end);
        };
        // Douala is UTC+1 all year.
        row("today", "Africa/Douala", "2024-03-10T08:30:00Z", "today", "2024-03-09T23:00:00Z", "2024-03-10T08:30:00Z");
        // A past day ends exactly where the next one begins: yesterday's end, 23:00 UTC on 9
        // March, is the start of today in the row above.
        row("yesterday", "Africa/Douala", "2024-03-10T08:30:00Z", "yesterday", "2024-03-08T23:00:00Z", "2024-03-09T23:00:00Z");
        row("day before yesterday", "Africa/Douala", "2024-03-10T08:30:00Z", "day_before_yesterday", "2024-03-07T23:00:00Z",
            "2024-03-08T23:00:00Z");
        // Despite the doubled "before" the key means three local days back: 7 March in Douala,
        // when today is the 10th.
        row("three days back", "Africa/Douala", "2024-03-10T08:30:00Z", "before_before_yesterday", "2024-03-06T23:00:00Z",
            "2024-03-07T23:00:00Z");
        // Sunday 20:00 in Douala: the week began on Monday six days earlier.
        row("this week on Sunday", "Africa/Douala", "2024-03-10T19:00:00Z", "this_week", "2024-03-03T23:00:00Z",
            "2024-03-10T19:00:00Z");
        // Just after midnight on Monday in Douala (still Sunday in UTC).
        row("this week on Monday", "Africa/Douala", "2024-03-10T23:30:00Z", "this_week", "2024-03-10T23:00:00Z",
            "2024-03-10T23:30:00Z");
        // Last week is a full Monday to Monday range and ends at the start of this week, not seven
        // days before now.
        row("last week", "Africa/Douala", "2024-03-10T19:00:00Z", "last_week", "2024-02-25T23:00:00Z", "2024-03-03T23:00:00Z");
        // Goes back over the year's end: the range is December 2023 in local time, so its start
        // falls on 30 November in UTC.
        row("last month in January", "Africa/Douala", "2024-01-15T10:00:00Z", "last_month", "2023-11-30T23:00:00Z",
            "2023-12-31T23:00:00Z");
        row("this month", "Africa/Douala", "2024-01-15T10:00:00Z", "this_month", "2023-12-31T23:00:00Z", "2024-01-15T10:00:00Z");
        // 31 May 10:00 local minus three calendar months: 29 February in a leap year, 28 otherwise.
        row("three months leap", "Africa/Douala", "2024-05-31T09:00:00Z", "last_3mo", "2024-02-29T09:00:00Z",
            "2024-05-31T09:00:00Z");
        row("three months common", "Africa/Douala", "2023-05-31T09:00:00Z", "last_3mo", "2023-02-28T09:00:00Z",
            "2023-05-31T09:00:00Z");
        // Going back twelve months from 29 February lands in a common year, so the day is cut to
        // the 28th and doesn't run on into March. The time of day is kept.
        row("twelve months", "Africa/Douala", "2024-02-29T09:00:00Z", "last_12mo", "2023-02-28T09:00:00Z", "2024-02-29T09:00:00Z");
        // The microseconds survive the subtraction, so neither end is rounded to a second or a
        // minute.
        row("sixty minutes", "Africa/Douala", "2024-03-10T08:30:00.123456Z", "last_60m", "2024-03-10T07:30:00.123456Z",
            "2024-03-10T08:30:00.123456Z");
        // Counts back from now and keeps 08:30, unlike the calendar presets, which start at a
        // local midnight.
        row("seven days", "Africa/Douala", "2024-03-10T08:30:00Z", "last_7d", "2024-03-03T08:30:00Z", "2024-03-10T08:30:00Z");
        // There is no open start: "all" begins at the Unix epoch, so the range has two real ends
        // like the others.
        row("all", "Africa/Douala", "2024-03-10T08:30:00Z", "all", "1970-01-01T00:00:00Z", "2024-03-10T08:30:00Z");
        // A key that isn't in the list resolves as the last two hours, 06:30 to 08:30, instead of
        // failing. The next row expects the same two hours for a key written in another case.
        row("unknown key", "Africa/Douala", "2024-03-10T08:30:00Z", "next_week", "2024-03-10T06:30:00Z", "2024-03-10T08:30:00Z");
        row("key in other case", "Africa/Douala", "2024-03-10T08:30:00Z", "Last_2h", "2024-03-10T06:30:00Z",
            "2024-03-10T08:30:00Z");
        // Paris moved to summer time on 31 March 2024. On 1 April today begins at 00:00 +02:00, and
        // yesterday is the 24 elapsed hours before it (from 23:00 local on 30 March).
        row("today after a clock change", "Europe/Paris", "2024-04-01T12:00:00Z", "today", "2024-03-31T22:00:00Z",
            "2024-04-01T12:00:00Z");
        row("yesterday across a clock change", "Europe/Paris", "2024-04-01T12:00:00Z", "yesterday", "2024-03-30T22:00:00Z",
            "2024-03-31T22:00:00Z");
    }

    void presetRanges() {
        QFETCH(QString, zone);
        QFETCH(QString, now);
        QFETCH(QString, key);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const KavelinResolvedRange range =
            SupportInboxDateFilter::byKey(key).resolve(presetInstant(now.toLatin1().constData()), zone);
        // Compared as text with microseconds, so a mismatch prints two readable times.
        QCOMPARE(range.start.toIsoUtcMicros(), presetInstant(start.toLatin1().constData()).toIsoUtcMicros());
        QCOMPARE(range.end.toIsoUtcMicros(), presetInstant(end.toLatin1().constData()).toIsoUtcMicros());
    }

    // Without a zone the range is computed in the workspace's current zone, which the
    // settings read moves.
    void currentZoneIsUsedWhenNoneIsGiven() {
        // The steps below depend on their order: Douala is the zone at the start, and the update
        // then moves it for the rest of the function.
        KavelinTimezoneContract &contract = KavelinTimezoneContract::instance();
        QCOMPARE(contract.currentName(), QStringLiteral("Africa/Douala"));
        const Instant now = presetInstant("2024-03-10T08:30:00Z");
        QCOMPARE(SupportInboxDateFilter::byKey(QStringLiteral("today")).resolve(now).start, presetInstant("2024-03-09T23:00:00Z"));
        // The update trims the name and corrects its case, and returns the name it settled on.
        // Midnight in Tokyo, nine hours ahead, is 15:00 UTC the day before, so the same preset now
        // starts eight hours earlier than it did in Douala.
        QCOMPARE(contract.updateCurrent(QStringLiteral("  asia/tokyo ")), QStringLiteral("Asia/Tokyo"));
        QCOMPARE(SupportInboxDateFilter::byKey(QStringLiteral("today")).resolve(now).start, presetInstant("2024-03-09T15:00:00Z"));
        // A blank zone given explicitly is Douala's, not the current one.
        QCOMPARE(SupportInboxDateFilter::byKey(QStringLiteral("today")).resolve(now, QString()).start,
                 presetInstant("2024-03-09T23:00:00Z"));
        // 08:30 UTC plus nine hours. The current zone is still Tokyo: resolving with an explicit
        // blank zone did not change it.
        QCOMPARE(contract.localDateTime(now).time(), QTime(17, 30));
    }

    void zoneNames_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("exact") << "Europe/Paris" << "Europe/Paris";
        QTest::newRow("lower case with blanks") << "  europe/paris " << "Europe/Paris";
        // An unknown or blank name gives Douala instead of an error, so the result is always a
        // usable zone in these cases.
        QTest::newRow("no such zone") << "Mars/Olympus" << "Africa/Douala";
        QTest::newRow("blank") << "   " << "Africa/Douala";
        QTest::newRow("upper case") << "AMERICA/NEW_YORK" << "America/New_York";
    }

    void zoneNames() {
        QFETCH(QString, asked);
        QFETCH(QString, resolved);
        KavelinTimezoneContract &contract = KavelinTimezoneContract::instance();
        QCOMPARE(contract.resolveName(asked), resolved);
        QCOMPARE(contract.resolveName(asked), resolved); // the remembered answer
        // No name at all is treated like a blank one.
        QCOMPARE(contract.resolveName(std::nullopt), QStringLiteral("Africa/Douala"));
    }

    void weekOffsets() {
        KavelinTimezoneContract &contract = KavelinTimezoneContract::instance();
        const Instant sunday = presetInstant("2024-03-10T19:00:00Z");
        // Offset 0 is the whole week, up to the coming Monday at 00:00 local. The this_week preset
        // has the same start but ends at now, so the two aren't interchangeable.
        const KavelinResolvedRange thisWeek = contract.resolveWeekOffsetRange(sunday, 0);
        QCOMPARE(thisWeek.start, presetInstant("2024-03-03T23:00:00Z"));
        QCOMPARE(thisWeek.end, presetInstant("2024-03-10T23:00:00Z"));
        // The offset counts weeks into the past. This range ends at the instant where the one
        // above starts, so neighbouring weeks leave no gap.
        const KavelinResolvedRange lastWeek = contract.resolveWeekOffsetRange(sunday, 1);
        QCOMPARE(lastWeek.start, presetInstant("2024-02-25T23:00:00Z"));
        QCOMPARE(lastWeek.end, presetInstant("2024-03-03T23:00:00Z"));
    }

    void presetList() {
        const QList<SupportInboxDateFilter> &all = SupportInboxDateFilter::all();
        QCOMPARE(all.size(), 25);
        QCOMPARE(all.first().key, QStringLiteral("last_60m"));
        QCOMPARE(all.last().label, QStringLiteral("Toutes"));
        QCOMPARE(SupportInboxDateFilter::byKey(QStringLiteral("last_week")).label, QStringLiteral("Semaine passée"));
        QCOMPARE(SupportInboxDateFilter::byKey(QStringLiteral("before_before_yesterday")).shortLabel, QStringLiteral("J-3"));
        // Keys aren't trimmed: the leading blank makes this an unknown key, which gives the
        // last_2h preset, not today.
        QCOMPARE(SupportInboxDateFilter::byKey(QStringLiteral(" today")).key, QStringLiteral("last_2h"));
        // February has no 31st, so the day is cut to the last one of the month, 29 in 2024.
        QCOMPARE(subtractCalendarMonths(QDateTime(QDate(2024, 3, 31), QTime(10, 0), QTimeZone("Africa/Douala")), 1).date(),
                 QDate(2024, 2, 29));
        // More than twelve months carries into the year: January 2024 minus 13 is December 2022.
        // The 15th exists in every month and stays.
        QCOMPARE(subtractCalendarMonths(QDateTime(QDate(2024, 1, 15), QTime(10, 0), QTimeZone("Africa/Douala")), 13).date(),
                 QDate(2022, 12, 15));
    }
};

KAVELIN_TEST(DatePresetsTest)
#include "date_presets_test.moc"
