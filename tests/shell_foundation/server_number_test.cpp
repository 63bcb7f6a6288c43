#include "support/test_registry.h"

#include "runtime/json/json.h"
#include "server_numbers/server_number.h"

#include <QTest>

using namespace kavelin::utils;

// Numbers from outside as counts and amounts: what a record can hold, or nothing, never a
// number converted as it stands.
class ServerNumberTest final : public QObject {
    Q_OBJECT
private slots:
    void aCountIsReadWithinItsRange_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<QString>("read"); // "none": refused
        QTest::newRow("an integer") << "42" << 0 << "42";
        QTest::newRow("a real, truncated") << "2.9" << 0 << "2";
        QTest::newRow("the largest int") << "2147483647" << 0 << "2147483647";
        QTest::newRow("one past it") << "2147483648" << 0 << "none";
        QTest::newRow("1e308") << "1e308" << 0 << "none";
        QTest::newRow("-1e308") << "-1e308" << std::numeric_limits<int>::min() << "none";
        QTest::newRow("past 64 bits") << "18446744073709551616" << 0 << "none";
        QTest::newRow("unsigned past int64") << "18446744073709551615" << 0 << "none";
        QTest::newRow("negative for a count") << "-1" << 0 << "none";
        QTest::newRow("negative allowed") << "-1" << -5 << "-1";
        QTest::newRow("a text") << "\"3\"" << 0 << "none";
        QTest::newRow("null") << "null" << 0 << "none";
    }
    void aCountIsReadWithinItsRange() {
        QFETCH(QString, json);
        QFETCH(int, minimum);
        QFETCH(QString, read);
        const Json value = json::readOrThrow(("[" + json + "]").toUtf8()).at(0);
        const std::optional<int> count = checkedInt(value, minimum);
        QCOMPARE(count ? QString::number(*count) : QStringLiteral("none"), read);
    }

    void aRealIsConvertedOnlyWithinRange() {
        QCOMPARE(checkedIntegerOfReal(1e308, 0, 10), std::nullopt);
        QCOMPARE(checkedIntegerOfReal(9.3e18, 0, std::numeric_limits<qint64>::max()), std::nullopt);
        QCOMPARE(checkedIntegerOfReal(std::numeric_limits<double>::quiet_NaN(), 0, 10), std::nullopt);
        QCOMPARE(checkedIntegerOfReal(-std::numeric_limits<double>::infinity(), -10, 10), std::nullopt);
        QCOMPARE(checkedIntegerOfReal(-3.7, -10, 10), std::optional<qint64>(-3));
        QCOMPARE(checkedIntegerOfReal(10.9, 0, 10), std::optional<qint64>(10));
    }

    void anAmountIsAPriceOrNothing_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("possible");
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("a price") << "990000" << true;
        QTest::newRow("a real price") << "1290.5" << true;
        QTest::newRow("a trillion") << "1000000000000" << true;
        QTest::newRow("past a trillion") << "1000000000001" << false;
        QTest::newRow("99 999 999 999 999") << "99999999999999" << false;
        QTest::newRow("1e308") << "1e308" << false;
        QTest::newRow("negative") << "-1" << false;
        QTest::newRow("a text") << "\"5\"" << false;
    }
    void anAmountIsAPriceOrNothing() {
        QFETCH(QString, json);
        QFETCH(bool, possible);
        const Json value = json::readOrThrow(("[" + json + "]").toUtf8()).at(0);
        QCOMPARE(checkedAmount(value).has_value(), possible);
        if (value.is_number()) QCOMPARE(isPossibleAmount(value.get<double>()), possible);
        QVERIFY(!isPossibleAmount(std::numeric_limits<double>::infinity()));
        QVERIFY(!isPossibleAmount(std::numeric_limits<double>::quiet_NaN()));
    }
};

KAVELIN_TEST(ServerNumberTest)
#include "server_number_test.moc"
