#include "support/test_registry.h"

#include "runtime/time/instant.h"

#include <QTest>

class TimeTest final : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsMicroseconds() {
        const auto instant = Instant::parseIso8601(QStringLiteral("2026-03-01T10:00:00.123456Z"));
        QVERIFY(instant);
        QCOMPARE(instant->micros() % 1'000'000, 123456);
        QCOMPARE(instant->toIsoUtc(), QStringLiteral("2026-03-01T10:00:00.123456Z"));
        QCOMPARE(instant->toIsoUtcMicros(), QStringLiteral("2026-03-01T10:00:00.123456Z"));
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("missing");
        QTest::addColumn<QString>("expected"); // empty: refused

        const int reject = int(Instant::MissingOffset::reject);
        const int utc = int(Instant::MissingOffset::utc);
        QTest::newRow("zulu millis") << "2026-03-01T10:00:00.123Z" << reject << "2026-03-01T10:00:00.123Z";
        QTest::newRow("offset") << "2026-03-01T11:30:00+01:30" << reject << "2026-03-01T10:00:00.000Z";
        QTest::newRow("negative offset") << "2026-02-28T23:00:00-11:00" << reject << "2026-03-01T10:00:00.000Z";
        QTest::newRow("compact offset") << "2026-03-01 11:00:00+0100" << reject << "2026-03-01T10:00:00.000Z";
        QTest::newRow("backend six digits") << "2026-03-01 10:00:00.5+00" << reject << "2026-03-01T10:00:00.500Z";
        QTest::newRow("nanoseconds truncated") << "2026-03-01T10:00:00.123456789Z" << reject << "2026-03-01T10:00:00.123456Z";
        QTest::newRow("no offset refused") << "2026-03-01T10:00:00" << reject << "";
        QTest::newRow("no offset as utc") << "2026-03-01T10:00:00" << utc << "2026-03-01T10:00:00.000Z";
        QTest::newRow("date only as utc") << "2026-03-01" << utc << "2026-03-01T00:00:00.000Z";
        QTest::newRow("impossible day") << "2026-02-30T10:00:00Z" << reject << "";
        QTest::newRow("hour 24") << "2026-03-01T24:00:00Z" << reject << "";
        QTest::newRow("garbage") << "demain" << utc << "";
        QTest::newRow("before 1970") << "1969-12-31T23:59:59.999999Z" << reject << "1969-12-31T23:59:59.999999Z";
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(int, missing);
        QFETCH(QString, expected);
        const auto instant = Instant::parseIso8601(text, Instant::MissingOffset(missing));
        if (expected.isEmpty()) {
            QVERIFY(!instant);
        } else {
            QVERIFY(instant);
            QCOMPARE(instant->toIsoUtc(), expected);
        }
    }

    void workspaceZoneDefaultsToDouala() {
        QCOMPARE(workspaceTimeZone().id(), QByteArray("Africa/Douala"));
        QCOMPARE(workspaceTimeZone(QStringLiteral("Nowhere/Atlantis")).id(), QByteArray("Africa/Douala"));
        QCOMPARE(workspaceTimeZone(QStringLiteral("Europe/Paris")).id(), QByteArray("Europe/Paris"));
        const auto instant = *Instant::parseIso8601(QStringLiteral("2026-03-01T10:00:00Z"));
        QCOMPARE(instant.toZone(workspaceTimeZone()).time().hour(), 11); // UTC+1 all year
    }
};

KAVELIN_TEST(TimeTest)
#include "time_test.moc"
