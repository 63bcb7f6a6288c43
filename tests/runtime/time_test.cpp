/*
 * Checks Instant's ISO 8601 reader and UTC writers, and the zone used for a workspace. Two slower
 * implementations in the anonymous namespace serve as oracles: texts go through both readers under
 * the three missing-offset rules, and microsecond counts go through both writers in the short and
 * the long form. Fixed tables hold the edge cases and seeded random rounds mix them further. The
 * zone tests change a setting that outlives a single call, so they put it back to blank when done.
 */
#include "support/test_registry.h"
#include "runtime/time/current_workspace_zone.h"

#include "runtime/time/instant.h"

#include <QDate>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

namespace {

// The pattern reader the hand parser replaced, kept as the oracle of what is accepted and what
// each text means.
std::optional<qint64> patternParseIso8601(const QString &input, Instant::MissingOffset missing) {
    // Groups 1 to 3 are the date, 4 to 7 the time and 8 the offset. The time may be missing as a
    // whole, seconds may be missing from a time, and a fraction needs seconds before it. An offset
    // may follow a bare date, so "2026-03-01 +01" matches.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,12}))?)?)?"
        "\\s*(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)?$"));
    // trimmed() also removes spaces outside ASCII, such as U+00A0 and U+3000, but only at the
    // ends; what stands before the offset is left to the pattern.
    const QString text = input.trimmed();
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern only counts digits; QDate refuses 30 February, month 13 and year 0, which its
    // calendar does not have.
    if (!date.isValid()) return std::nullopt;
    // A group that did not take part is empty and toInt() gives 0, so a bare date means midnight
    // and a missing second means 0.
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    qint64 fraction = 0;
    if (!match.captured(7).isEmpty()) {
        // Brings the fraction to exactly six digits: "5" is padded to 500000, and "123456789" is
        // cut, not rounded, to 123456.
        QString digits = match.captured(7).left(6);
        while (digits.size() < 6) digits += QLatin1Char('0');
        fraction = digits.toLongLong();
    }
    // Julian day 2440588 is 1970-01-01, so the difference counts days from the epoch and is
    // negative before it. The time of day is added in microseconds: 10:00:00.5 gives
    // 36'000'500'000.
    qint64 micros = (date.toJulianDay() - 2440588) * 86'400'000'000LL
                    + ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL + fraction;
    const QString zone = match.captured(8);
    // Without an offset the rule given by the caller decides: reject refuses, utc keeps the value
    // as computed, and local works it out again.
    if (zone.isEmpty()) {
        if (missing == Instant::MissingOffset::reject) return std::nullopt;
        // The local reading goes through QDateTime, which applies the machine's zone for that
        // date. It counts in milliseconds and was given whole seconds, so the fraction is added
        // separately.
        if (missing == Instant::MissingOffset::local)
            micros = QDateTime(date, QTime(hour, minute, second), Qt::LocalTime).toMSecsSinceEpoch() * 1000 + fraction;
    } else if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        // The offset says how far the written time is ahead of UTC, so it is subtracted: 11:30 at
        // +01:30 becomes 10:00, and 23:00 at -11:00 becomes 10:00 on the next day.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString rest = zone.mid(1);
        rest.remove(QLatin1Char(':'));
        const int offsetHours = rest.left(2).toInt();
        // Once the colon is gone the pattern leaves two or four digits, so "+01" has no minutes
        // and "+01:30" and "+0130" read alike.
        const int offsetMinutes = rest.size() >= 4 ? rest.mid(2, 2).toInt() : 0;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        micros -= sign * (offsetHours * 60LL + offsetMinutes) * 60LL * 1'000'000LL;
    }
    return micros;
}

// The text writer the in-place one replaced, kept as the oracle of the exact UTC texts.
QString patternIsoUtc(qint64 micros, bool alwaysMicros) {
    qint64 days = micros / 86'400'000'000LL;
    qint64 rest = micros % 86'400'000'000LL;
    // Division truncates towards zero, so an instant before the epoch leaves a negative rest.
    // Moving one day back makes it a time of day again: -1 becomes day -1 with 86'399'999'999,
    // that is 1969-12-31T23:59:59.999999.
    if (rest < 0) {
        rest += 86'400'000'000LL;
        --days;
    }
    const QDate date = QDate::fromJulianDay(days + 2440588);
    const qint64 seconds = rest / 1'000'000LL;
    const qint64 fraction = rest % 1'000'000LL;
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // The first arg() call fills %1 with the year padded to four digits; the second fills the
    // other five places in one go.
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6")
                      .arg(date.year(), 4, 10, QLatin1Char('0'))
                      .arg(two(date.month()), two(date.day()), two(seconds / 3600), two(seconds / 60 % 60), two(seconds % 60));
    // The short form has three digits when nothing is lost by it: 123000 is written .123, but
    // 123456 needs six. With alwaysMicros the first becomes .123000.
    if (alwaysMicros || fraction % 1000 != 0) out += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    else out += QStringLiteral(".%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

// Reduces the answer to optional microseconds, the oracle's own type, so one comparison covers
// both a refusal and a wrong value.
std::optional<qint64> handParse(const QString &text, Instant::MissingOffset missing) {
    const auto instant = Instant::parseIso8601(text, missing);
    return instant ? std::optional<qint64>(instant->micros()) : std::nullopt;
}

constexpr Instant::MissingOffset kAllMissing[] = {Instant::MissingOffset::reject, Instant::MissingOffset::utc,
                                                  Instant::MissingOffset::local};

} // namespace

class TimeTest final : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsMicroseconds() {
        const auto instant = Instant::parseIso8601(QStringLiteral("2026-03-01T10:00:00.123456Z"));
        QVERIFY(instant);
        // The remainder of the count is checked as well as the text, so a writer and a reader that
        // both dropped digits could not agree by accident.
        QCOMPARE(instant->micros() % 1'000'000, 123456);
        QCOMPARE(instant->toIsoUtc(), QStringLiteral("2026-03-01T10:00:00.123456Z"));
        QCOMPARE(instant->toIsoUtcMicros(), QStringLiteral("2026-03-01T10:00:00.123456Z"));
    }

    // The missing-offset rule travels as an int column and parse() casts it back to the enum.
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("missing");
        QTest::addColumn<QString>("expected"); // empty: refused

        const int reject = int(Instant::MissingOffset::reject);
        const int utc = int(Instant::MissingOffset::utc);
        QTest::newRow("zulu millis") << "2026-03-01T10:00:00.123Z" << reject << "2026-03-01T10:00:00.123Z";
        // Each accepted offset row is another spelling of 2026-03-01T10:00Z: here 11:30 less one
        // and a half hours.
        QTest::newRow("offset") << "2026-03-01T11:30:00+01:30" << reject << "2026-03-01T10:00:00.000Z";
        QTest::newRow("negative offset") << "2026-02-28T23:00:00-11:00" << reject << "2026-03-01T10:00:00.000Z";
        QTest::newRow("compact offset") << "2026-03-01 11:00:00+0100" << reject << "2026-03-01T10:00:00.000Z";
        QTest::newRow("backend six digits") << "2026-03-01 10:00:00.5+00" << reject << "2026-03-01T10:00:00.500Z";
        // The seventh to ninth digits are dropped; rounding would give .123457.
        QTest::newRow("nanoseconds truncated") << "2026-03-01T10:00:00.123456789Z" << reject << "2026-03-01T10:00:00.123456Z";
        QTest::newRow("no offset refused") << "2026-03-01T10:00:00" << reject << "";
        QTest::newRow("no offset as utc") << "2026-03-01T10:00:00" << utc << "2026-03-01T10:00:00.000Z";
        QTest::newRow("date only as utc") << "2026-03-01" << utc << "2026-03-01T00:00:00.000Z";
        QTest::newRow("impossible day") << "2026-02-30T10:00:00Z" << reject << "";
        QTest::newRow("hour 24") << "2026-03-01T24:00:00Z" << reject << "";
        QTest::newRow("garbage") << "demain" << utc << "";
        // One microsecond before the epoch is the count -1, which must be written as the end of
        // the previous day and not as a negative time.
        QTest::newRow("before 1970") << "1969-12-31T23:59:59.999999Z" << reject << "1969-12-31T23:59:59.999999Z";
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(int, missing);
        QFETCH(QString, expected);
        const auto instant = Instant::parseIso8601(text, Instant::MissingOffset(missing));
        // An empty expectation means refusal; otherwise the instant is compared by its UTC text,
        // which brings the different offsets to one form.
        if (expected.isEmpty()) {
            QVERIFY(!instant);
        } else {
            QVERIFY(instant);
            QCOMPARE(instant->toIsoUtc(), expected);
        }
    }

    // Every text gives what the pattern reader gave: the same instant or the same refusal.
    void sameAnswersAsThePatternReader_data() {
        QTest::addColumn<QString>("text");
        const char *const texts[] = {
            "2026-03-01T10:00:00.123456Z", "2026-03-01T10:00:00.123456+00:00", "2026-03-01 10:00:00.5+00",
            "2026-03-01", "2026-03-01Z", "2026-03-01 Z", "2026-03-01 +01", "2026-03-01T10:00", "2026-03-01T10:00Z",
            "2026-03-01T10:00:00", "2026-03-01T10:00:00,25Z", "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00.",
            "2026-03-01T10:00:00.123456789012Z", "2026-03-01T10:00:00.1234567890123Z", "2026-03-01T10Z",
            "2026-03-01T10", "2026-03-01T1:00Z", "2026-03-01T10:0Z", "2026-03-01T10:00:5Z", "2026-03-01t10:00Z",
            "2026-03-01T10:00:00z", "2026-03-01T10:00:00 \t Z", "2026-03-01T10:00:00\v+01", "2026-03-01T10:00:00\f-0130",
            "  2026-03-01T10:00:00Z \n", "2026-03-01T10:00:00+0130", "2026-03-01T10:00:00+01:30",
            "2026-03-01T10:00:00+013", "2026-03-01T10:00:00+01:", "2026-03-01T10:00:00+01:3", "2026-03-01T10:00:00+1",
            "2026-03-01T10:00:00+24", "2026-03-01T10:00:00+23:59", "2026-03-01T10:00:00-23:59", "2026-03-01T10:00:00+00:60",
            "2026-03-01T10:00:00-00:00", "2026-03-01T10:00:00+01:30:00", "2026-03-01T10:00:00ZZ", "2026-03-01T10:00:00Z ",
            "2026-03-01T23:59:59.999999Z", "2026-03-01T24:00:00Z", "2026-03-01T23:60:00Z", "2026-03-01T23:59:60Z",
            "2026-02-29T00:00:00Z", "2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
            "2026-04-31T00:00:00Z", "2026-12-31T00:00:00Z", "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z",
            "2026-01-00T00:00:00Z", "0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999Z",
            "1969-12-31T23:59:59.999999Z", "1970-01-01T00:00:00Z", "1583-10-15T00:00:00Z", "1582-10-10T00:00:00Z",
            "26-03-01", "2026-3-01", "2026/03/01", "20260301", "2026-03-01T", "2026-03-01 ", "2026-03-01  10:00Z",
            "2026-03-01T10:00:00.123 Z", "2026-03-01T10:00:00.12a3Z", "+2026-03-01", "-2026-03-01", "", " ", "demain",
            "2026-03-01T10:00:00.000000000000000000001Z", "2026-03-01T10:00:00.1+05:45", "1999-12-31 23:59:59-12",
        };
        // The text doubles as the row name, so a failure shows which one it was.
        for (const char *text : texts) QTest::newRow(text) << QString::fromLatin1(text);
        // Non-ASCII digits, spaces and letters.
        QTest::newRow("arabic digits") << QStringLiteral("\u0662\u0660\u0662\u0666-03-01");
        // U+FF34 takes exactly four hex digits, so the 10:00 after it is the time. The oracle
        // takes only an ASCII T or a space there and refuses the text.
        QTest::newRow("fullwidth T") << QStringLiteral("2026-03-01\uFF3410:00Z");
        // Accepted by the oracle, since trimming removes these spaces before the pattern sees the
        // text.
        QTest::newRow("nbsp around") << QStringLiteral("\u00A02026-03-01T10:00Z\u00A0");
        QTest::newRow("nbsp before offset") << QStringLiteral("2026-03-01T10:00\u00A0Z");
        QTest::newRow("next line before offset") << QStringLiteral("2026-03-01T10:00\u0085Z");
        QTest::newRow("ideographic space around") << QStringLiteral("\u30002026-03-01T10:00Z\u3000");
        // U+2212 looks like a minus, but the pattern knows only the ASCII + and -.
        QTest::newRow("minus sign") << QStringLiteral("2026-03-01T10:00\u221201:00");
    }

    void sameAnswersAsThePatternReader() {
        QFETCH(QString, text);
        // No expected value is written down: the oracle supplies it under each of the three rules,
        // so a text refused under reject can still be compared as UTC or local time.
        for (const auto missing : kAllMissing) QCOMPARE(handParse(text, missing), patternParseIso8601(text, missing));
    }

    // Texts put together from the pieces each part of the form may take, right or wrong.
    void sameAnswersOnRandomTexts() {
        const char *const years[] = {"2026", "2024", "1900", "2000", "0000", "0001", "9999", "1969", "202", "20a6"};
        const char *const months[] = {"-01", "-02", "-12", "-13", "-00", "-1", "/03", "-09"};
        const char *const days[] = {"-01", "-28", "-29", "-30", "-31", "-32", "-00", "-1"};
        const char *const times[] = {"", "T10:00", " 23:59", "T24:00", "T10:60", "t10:00", "T1:00", "T10", "T10:00:00",
                                     "T23:59:59", "T10:00:60", "T10:00:5", " 00:00:00"};
        const char *const fractions[] = {"", ".5", ",25", ".123456", ".1234567", ".123456789012", ".1234567890123", ".", ".a"};
        const char *const spaces[] = {"", " ", "\t", "  ", "\v", "\r\n"};
        const char *const zones[] = {"", "Z", "z", "+00", "-00:00", "+01:30", "+0130", "-11", "+24", "+00:60", "+1",
                                     "+01:", "+013", "ZZ", "+01:30:00", "x"};
        // A fixed seed gives the same sequence on each run, so a failure can be repeated.
        QRandomGenerator random(20261216);
        // The list is taken by reference so that it stays an array and std::size can count it;
        // bounded() excludes its upper limit, so the index stays inside.
        const auto pick = [&random](const auto &list) {
            return QString::fromLatin1(list[random.bounded(int(std::size(list)))]);
        };
        for (int round = 0; round < 20000; ++round) {
            // The parts are picked independently, so a fraction may follow a bare date or a time
            // without seconds. Such texts matter as much as correct ones, since both readers must
            // refuse the same ones.
            const QString text = pick(spaces) + pick(years) + pick(months) + pick(days) + pick(times) + pick(fractions)
                                 + pick(spaces) + pick(zones) + pick(spaces);
            for (const auto missing : kAllMissing)
                QVERIFY2(handParse(text, missing) == patternParseIso8601(text, missing), qPrintable(text));
        }
    }

    // The UTC texts are those of the pattern writer, millisecond and microsecond forms, around
    // the epoch, day and year ends, the first and last four-digit years and beyond them.
    void utcTextsMatchThePatternWriter() {
        // The hand-picked counts lie on both sides of a change: 86'400'000'000 - 1 is the last
        // microsecond of the first day, and 253'402'300'799'999'999 is the last of year 9999,
        // after which years take five digits.
        QList<qint64> instants = {0, 1, -1, 999, 1000, 1'000'000, -1'000'000, 86'400'000'000LL - 1, 86'400'000'000LL,
                                  -86'400'000'000LL, 1'772'359'200'123'000LL, 1'772'359'200'123'456LL,
                                  1'772'359'200'000'001LL, 951'782'400'000'000LL, 253'402'300'799'999'999LL,
                                  253'402'300'800'000'000LL, -62'135'596'800'000'000LL, -62'135'596'800'000'001LL,
                                  -62'167'219'200'000'000LL, -70'000'000'000'000'000LL};
        QRandomGenerator random(20261217);
        // Taking away half the span centres the picks on 1970. 260'000'000'000 seconds are roughly
        // 8'239 years, so they run from far before year 1 to a little past year 10200.
        for (int round = 0; round < 20000; ++round) {
            // Years from before the first to after the last with four digits.
            qint64 micros = qint64(random.bounded(520'000'000'000'000'000.0)) - 260'000'000'000'000'000LL;
            // Without this step about one pick in a thousand would end on a whole millisecond and
            // the short form would hardly be met. The remainder has the sign of the count, so this
            // works before the epoch too: -1'234'567 becomes -1'234'000.
            if (round % 2) micros -= micros % 1000; // the millisecond form
            instants.append(micros);
        }
        for (const qint64 micros : std::as_const(instants)) {
            const Instant instant = Instant::fromMicros(micros);
            // Both writers are asked about the same count, as the choice of three or six digits in
            // toIsoUtc() depends on the value while toIsoUtcMicros() keeps six.
            QCOMPARE(instant.toIsoUtc(), patternIsoUtc(micros, false));
            QCOMPARE(instant.toIsoUtcMicros(), patternIsoUtc(micros, true));
        }
    }

    // Without an id the zone is the current workspace's, set by the inbox settings; an id given
    // still names its own zone.
    void theCurrentWorkspaceZoneIsTheDefault_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("another zone") << "Africa/Abidjan" << QByteArray("Africa/Abidjan");
        // Blanks around the id and its letter case are forgiven, and the zone still reports the
        // usual spelling.
        QTest::newRow("in another case") << " africa/abidjan " << QByteArray("Africa/Abidjan");
        // An id that names no zone falls back to Africa/Douala, just as a blank one does.
        QTest::newRow("unknown") << "Nowhere/Atlantis" << QByteArray("Africa/Douala");
        QTest::newRow("blank") << "" << QByteArray("Africa/Douala");
    }
    void theCurrentWorkspaceZoneIsTheDefault() {
        QFETCH(QString, current);
        QFETCH(QByteArray, zone);
        // The setting is kept between calls: workspaceTimeZone() takes no argument below and still
        // has to know it.
        setCurrentWorkspaceTimeZone(current);
        QCOMPARE(workspaceTimeZone().id(), zone);
        QCOMPARE(workspaceTimeZone(QStringLiteral("Europe/Paris")).id(), QByteArray("Europe/Paris"));
        // Puts the blank setting back, which both checks the return to the default and leaves it
        // in place for workspaceZoneDefaultsToDouala().
        setCurrentWorkspaceTimeZone({});
        QCOMPARE(workspaceTimeZone().id(), QByteArray("Africa/Douala"));
    }

    void workspaceZoneDefaultsToDouala() {
        QCOMPARE(workspaceTimeZone().id(), QByteArray("Africa/Douala"));
        // An unknown id passed as an argument ends at the same default as an unknown current zone.
        QCOMPARE(workspaceTimeZone(QStringLiteral("Nowhere/Atlantis")).id(), QByteArray("Africa/Douala"));
        QCOMPARE(workspaceTimeZone(QStringLiteral("Europe/Paris")).id(), QByteArray("Europe/Paris"));
        const auto instant = *Instant::parseIso8601(QStringLiteral("2026-03-01T10:00:00Z"));
        QCOMPARE(instant.toZone(workspaceTimeZone()).time().hour(), 11); // UTC+1 all year
    }
};

KAVELIN_TEST(TimeTest)
#include "time_test.moc"
