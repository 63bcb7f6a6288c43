/*
 * Checks the basic promises of the JSON layer: key order, integers kept apart from reals, member
 * look-up, and refusal of bad input. The table of refusals runs each text through the reader that
 * returns a reason and, for refused texts, through the one that throws, and both must name the
 * same failure. The last test checks the depth measure by itself, including that it stops early.
 */
#include "support/test_registry.h"

#include "runtime/json/json.h"

#include <QTest>

class JsonTest final : public QObject {
    Q_OBJECT
private slots:
    void objectKeepsItsKeyOrder() {
        const auto value = json::parse(R"({"zeta":1,"alpha":2,"mid":3})");
        QVERIFY(value);
        QStringList keys;
        for (auto it = value->begin(); it != value->end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        // A map sorted by key would give alpha, mid, zeta; the order of the text has to survive
        // both iteration and dump.
        QCOMPARE(keys, (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid")}));
        QCOMPARE(json::dump(*value), QByteArray(R"({"zeta":1,"alpha":2,"mid":3})"));
    }

    void integerIsNotReal() {
        const auto value = json::parse(R"({"a":1,"b":1.0,"c":"1"})");
        QVERIFY(value);
        QVERIFY(json::isInteger((*value)["a"]));
        // 1.0 is whole in value but was written as a real, and dump keeps its ".0", so the
        // difference survives a round trip.
        QVERIFY(!json::isInteger((*value)["b"]));
        QVERIFY((*value)["b"].is_number_float());
        QVERIFY(!json::isInteger((*value)["c"]));
        QCOMPARE(json::dump((*value)["b"]), QByteArray("1.0"));
    }

    void textAndMembers() {
        const auto value = json::parse(QStringLiteral(R"({"name":"Aïcha 😀","n":null})").toUtf8());
        QVERIFY(value);
        QCOMPARE(json::string(json::member(*value, "name")), QStringLiteral("Aïcha 😀"));
        // A member that is null gives the fallback, just as if it held no string.
        QCOMPARE(json::string(json::member(*value, "n"), QStringLiteral("x")), QStringLiteral("x"));
        QVERIFY(json::member(*value, "absent").is_null());
        // Looking up a name in something that is not an object gives null, so callers can chain
        // look-ups without checking the kind first.
        QVERIFY(json::member(Json::array(), "name").is_null());
        Json written = QStringLiteral("é");
        QCOMPARE(written.get<QString>(), QStringLiteral("é"));
    }

    void refusesWhatIsNotJson() {
        QVERIFY(!json::parse("{"));
        QVERIFY(!json::parse(""));
        QVERIFY(!json::parse("{} trailing"));
    }

    // The one reader of outside bytes: every refusal is typed, none recurses or throws.
    void boundaryRefusesWithAReason_data() {
        QTest::addColumn<QByteArray>("text");
        // A value of 1 stands for the default cap, not for one byte: the test sets the limit only
        // when the column is above 1.
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("expected"); // -1: accepted, else the ParseFailure
        const auto deep = [](int depth, char open, char close) {
            return QByteArray(depth, open) + QByteArray(depth, close);
        };
        const int invalid = int(json::ParseFailure::invalid);
        const int tooDeep = int(json::ParseFailure::tooDeep);
        const int tooLarge = int(json::ParseFailure::tooLarge);
        QTest::newRow("at the depth limit") << deep(256, '[', ']') << 1 << -1;
        QTest::newRow("one past the limit") << deep(257, '[', ']') << 1 << tooDeep;
        QTest::newRow("100 000 arrays") << deep(100000, '[', ']') << 1 << tooDeep;
        // Never closed, so invalid as well, but the depth is what must be reported.
        QTest::newRow("100 000 objects, never closed") << QByteArray(100000, '{') << 1 << tooDeep;
        QTest::newRow("deep inside a member") << ("{\"a\":" + deep(300, '[', ']') + "}") << 1 << tooDeep;
        QTest::newRow("brackets inside a string do not count")
            << ("[\"" + QByteArray(5000, '[') + "\"]") << 1 << -1;
        QTest::newRow("an escaped quote keeps the string open")
            << ("[\"\\\"" + QByteArray(5000, '{') + "\"]") << 1 << -1;
        // Unmatched closers must not push the depth around: the text is refused as invalid, not as
        // too deep.
        QTest::newRow("closers first never deepen") << (QByteArray(5000, ']') + "[]") << 1 << invalid;
        QTest::newRow("over the size cap") << QByteArray(R"(["0123456789"])") << 8 << tooLarge;
        // The text is 6 bytes long and the cap is 6, so the cap itself is allowed; the row above
        // has 14 bytes against 8.
        QTest::newRow("just at the size cap") << QByteArray(R"(["01"])") << 6 << -1;
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("[\"\xff\xfe\"]") << 1 << invalid;
        QTest::newRow("a lone surrogate escape") << QByteArray(R"(["\ud800"])") << 1 << invalid;
        QTest::newRow("a real out of range") << QByteArray("[1e400]") << 1 << invalid;
        QTest::newRow("a negative real out of range") << QByteArray("[-1e400]") << 1 << invalid;
        // Too long for 64 bits but well within the range of a double, so it is accepted with a
        // loss of digits, unlike 1e400, which no finite double can hold.
        QTest::newRow("an integer past 64 bits becomes a real") << QByteArray("[123456789012345678901234567890]") << 1 << -1;
        QTest::newRow("NaN is no JSON") << QByteArray("[NaN]") << 1 << invalid;
    }
    void boundaryRefusesWithAReason() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxBytes);
        QFETCH(int, expected);
        json::ParseLimits limits;
        if (maxBytes > 1) limits.maxBytes = maxBytes;
        const json::ParseResult result = json::read(text, limits);
        if (expected < 0) {
            QVERIFY2(result.value.has_value(), json::parseFailureName(result.failure));
            // A value that passed can be copied, dumped and read back: none of it recurses deeper.
            const Json copy = *result.value;
            QCOMPARE(json::parse(json::dump(copy)).has_value(), true);
        } else {
            QVERIFY(!result.value);
            QCOMPARE(int(result.failure), expected);
            try {
                json::readOrThrow(text, limits);
                // Reached only if readOrThrow returned normally; an exception of another type is
                // not caught here and fails the test too.
                QFAIL("no error");
            } catch (const json::ParseError &error) {
                QCOMPARE(int(error.failure()), expected);
            }
        }
    }

    void depthIsMeasuredWithoutRecursion() {
        // The brackets open as object, list, object, list, which makes 4; the three inside the
        // string do not count.
        QCOMPARE(json::nestingDepth("{\"a\":[1,{\"b\":[]}],\"c\":\"[[[\"}", 100), 4);
        // Measuring stops one past the limit, so a million open brackets give 301. A result above
        // the limit says only that the text is too deep.
        QCOMPARE(json::nestingDepth(QByteArray(1'000'000, '['), 300), 301);
        QCOMPARE(json::nestingDepth("", 10), 0);
    }
};

KAVELIN_TEST(JsonTest)
#include "json_test.moc"
