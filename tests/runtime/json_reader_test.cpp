#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/json/json.h"
#include "runtime/json/json_async.h"
#include "runtime/json/json_reference_reader.h"

#include <QTest>
#include <algorithm>
#include <string>

namespace {

QString describe(const json::ParseResult &result) {
    if (!result) return QStringLiteral("refused: %1").arg(QString::fromLatin1(json::parseFailureName(result.failure)));
    const Json &value = *result.value;
    const char *kind = value.is_number_unsigned() ? "unsigned"
                       : value.is_number_integer() ? "integer"
                       : value.is_number_float()   ? "real"
                                                   : value.type_name();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(kind), QString::fromUtf8(json::dump(value)));
}

// A flat object of `count` members "k0":0, "k1":1, ...
QByteArray flatObject(int count) {
    std::string text = "{";
    text.reserve(std::size_t(count) * 14);
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    return QByteArray(text.data(), qsizetype(text.size()));
}

QStringList keysOf(const Json &object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

} // namespace

class JsonReaderTest final : public QObject {
    Q_OBJECT
private slots:
    // The fast reader makes the value nlohmann's parser makes of the same text: same kinds of
    // numbers, same refusals. Texts the fast parser refuses go to nlohmann's, so both columns
    // hold for every row.
    void sameValueAsTheReferenceReader_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << QByteArray("0") << "unsigned 0";
        QTest::newRow("minus zero real") << QByteArray("-0.0") << "real -0.0";
        QTest::newRow("a real that is whole") << QByteArray("1.0") << "real 1.0";
        QTest::newRow("exponent") << QByteArray("1E2") << "real 100.0";
        QTest::newRow("smallest integer") << QByteArray("-9223372036854775808") << "integer -9223372036854775808";
        QTest::newRow("largest unsigned") << QByteArray("18446744073709551615") << "unsigned 18446744073709551615";
        QTest::newRow("past 64 bits: a real") << QByteArray("18446744073709551616") << "real 1.8446744073709552e+19";
        QTest::newRow("below the smallest integer: a real") << QByteArray("-9223372036854775809")
                                                           << "real -9.223372036854776e+18";
        QTest::newRow("underflow to zero") << QByteArray("1e-400") << "real 0.0";
        QTest::newRow("smallest subnormal") << QByteArray("4.9e-324") << "real 5e-324";
        QTest::newRow("real out of range") << QByteArray("1e400") << "refused: invalid";
        QTest::newRow("escapes") << QByteArray("[\"\\u0000\\n\\\"\\\\\\/\\ud83d\\ude00\"]") << "array [\"\\u0000\\n\\\"\\\\/😀\"]";
        QTest::newRow("lone surrogate") << QByteArray(R"("\udc00")") << "refused: invalid";
        QTest::newRow("overlong UTF-8") << QByteArray("\"\xc0\x80\"") << "refused: invalid";
        QTest::newRow("byte-order mark first") << QByteArray("\xef\xbb\xbf[1]") << "array [1]";
        QTest::newRow("white space around") << QByteArray(" \t\r\n{ \"a\" : [ ] } \n") << "object {\"a\":[]}";
        QTest::newRow("leading zero") << QByteArray("01") << "refused: invalid";
        QTest::newRow("trailing comma") << QByteArray("[1,]") << "refused: invalid";
        QTest::newRow("trailing bytes") << QByteArray("{} {}") << "refused: invalid";
        QTest::newRow("nothing but space") << QByteArray("  ") << "refused: invalid";
        QTest::newRow("a bare string") << QByteArray("\"é\"") << "string \"é\"";
        QTest::newRow("literals") << QByteArray("[true,false,null]") << "array [true,false,null]";
        QTest::newRow("a key repeated: first place, last value")
            << QByteArray(R"({"a":1,"b":2,"a":{"x":[3]}})") << "object {\"a\":{\"x\":[3]},\"b\":2}";
        QTest::newRow("a key repeated in a large object")
            << (flatObject(40).chopped(1) + R"(,"k3":"again","k39":null})")
            << "object " + QString::fromUtf8(flatObject(40))
                               .replace(QStringLiteral("\"k3\":3"), QStringLiteral("\"k3\":\"again\""))
                               .replace(QStringLiteral("\"k39\":39"), QStringLiteral("\"k39\":null"));
    }
    void sameValueAsTheReferenceReader() {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QCOMPARE(describe(json::read(text)), expected);
        QCOMPARE(describe(json::readByReference(text)), expected);
    }

    // The one difference: simdjson reads "-0" as the integer 0 without its sign, which becomes
    // the unsigned 0; nlohmann's parser made a signed 0. Same value, same text when written.
    void minusZeroIsZero() {
        const Json fast = *json::read("-0").value;
        const Json reference = *json::readByReference("-0").value;
        QVERIFY(fast == reference);
        QVERIFY(fast.is_number_integer() && reference.is_number_integer());
        QCOMPARE(json::dump(fast), QByteArray("0"));
        QCOMPARE(json::dump(reference), QByteArray("0"));
    }

    // A NUL byte ends the text for nlohmann's lexer, which then accepted whatever followed it.
    void aNulByteIsNoEndOfText() {
        const QByteArray texts[] = {QByteArray("[1]\0garbage", 11), QByteArray("{\"a\":1}\0", 8),
                                    QByteArray("[\"a\0b\"]", 7), QByteArray("\0", 1)};
        for (const QByteArray &text : texts) {
            QCOMPARE(describe(json::read(text)), QStringLiteral("refused: invalid"));
            QCOMPARE(describe(json::readByReference(text)), QStringLiteral("refused: invalid"));
        }
    }

    // The depth bound holds on the fast path too, at the same place as before.
    void depthBoundOnTheFastPath() {
        for (const int limit : {1, 2, 64, 256}) {
            json::ParseLimits limits;
            limits.maxDepth = limit;
            const QByteArray at = QByteArray(limit, '[') + QByteArray(limit, ']');
            const QByteArray past = "{\"a\":" + QByteArray(limit, '[') + QByteArray(limit, ']') + "}";
            QVERIFY2(json::read(at, limits).value.has_value(), qPrintable(QString::number(limit)));
            QCOMPARE(int(json::read(past, limits).failure), int(json::ParseFailure::tooDeep));
            QVERIFY(json::read("7", json::ParseLimits{64, 0}).value.value_or(Json()) == Json(7));
            QCOMPARE(int(json::read("[]", json::ParseLimits{64, 0}).failure), int(json::ParseFailure::tooDeep));
        }
        // Deeper than the fast parser's own bound, and invalid past the limit: refused as too deep.
        QCOMPARE(int(json::read(QByteArray(2000, '[') + QByteArray(2000, ']')).failure), int(json::ParseFailure::tooDeep));
        QCOMPARE(int(json::read(QByteArray(300, '[') + "x").failure), int(json::ParseFailure::tooDeep));
    }

    // A flat object of 200,000 members: every key in order, each found, a repeated key in
    // place. (With the linear member look-up of before, this took minutes.)
    void aLargeFlatObjectIsReadWhole() {
        QByteArray text = flatObject(200'000);
        text.insert(text.size() - 1, R"(,"k100":"last")");
        const json::ParseResult result = json::read(text, json::ParseLimits::ofSize(text.size()));
        QVERIFY(result);
        const Json &value = *result.value;
        QCOMPARE(value.size(), std::size_t(200'000));
        int index = 0;
        for (auto it = value.begin(); it != value.end(); ++it, ++index)
            if (it.key() != "k" + std::to_string(index)) QFAIL(qPrintable(QStringLiteral("key %1 out of place").arg(index)));
        for (int i = 0; i < 200'000; i += 997) {
            const std::string key = "k" + std::to_string(i);
            QVERIFY(json::member(value, key) == (i == 100 ? Json() : Json(i)));
        }
        QVERIFY(json::member(value, "k100") == Json("last"));
        QVERIFY(json::member(value, "k200000").is_null());
        QVERIFY(*json::readByReference(text).value == value);
    }

    // The members' index stays true through every change, below and above its threshold.
    void membersStayFoundThroughChanges_data() {
        QTest::addColumn<int>("count");
        for (const int count : {0, 1, 15, 16, 17, 100, 5000}) QTest::newRow(qPrintable(QString::number(count))) << count;
    }
    void membersStayFoundThroughChanges() {
        QFETCH(int, count);
        Json object = Json::object();
        for (int i = 0; i < count; ++i) object["m" + std::to_string(i)] = i;
        QCOMPARE(object.size(), std::size_t(count));
        // emplace and insert leave a present member as it is; [] and assignment replace it.
        if (count > 0) {
            QVERIFY(!object.emplace("m0", "other").second);
            QVERIFY(object["m0"] == Json(0));
        }
        object["m0"] = "zero";
        QCOMPARE(keysOf(object).first(), QStringLiteral("m0"));
        // Erasing keeps the order of the rest, and everything left is still found.
        for (int i = 1; i < count; i += 3) QCOMPARE(object.erase("m" + std::to_string(i)), std::size_t(1));
        QCOMPARE(object.erase("absent"), std::size_t(0));
        const Json copy = object; // the copy holds its own index
        object["added"] = true;
        for (const Json *value : {static_cast<const Json *>(&object), &copy}) {
            int previous = -1;
            for (auto it = value->begin(); it != value->end(); ++it) {
                if (it.key() == "added") continue;
                const int index = std::stoi(it.key().substr(1));
                QVERIFY(index > previous);
                previous = index;
            }
            for (int i = 0; i < count; ++i) {
                const std::string key = "m" + std::to_string(i);
                const bool erased = i % 3 == 1;
                QCOMPARE(value->contains(key), !erased);
                if (!erased && i > 0) QVERIFY(json::member(*value, key) == Json(i));
            }
        }
        QVERIFY(object.contains("added"));
        QVERIFY(!copy.contains("added"));
        QVERIFY(object.find("added").value() == Json(true));
        object.erase(object.find("added"));
        QVERIFY(object == copy);
        // Equality keeps seeing the order, as it did.
        if (count >= 3) {
            Json reordered = Json::object();
            auto members = keysOf(copy);
            std::reverse(members.begin(), members.end());
            for (const QString &key : members) reordered[key.toStdString()] = copy[key.toStdString()];
            QVERIFY(reordered != copy);
        }
    }

    // Large texts are read on a pool thread and handed back here; small ones at once. Both give
    // what read() gives, refusals included.
    void readAsyncGivesWhatReadGives_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qsizetype>("maxBytes");
        const QByteArray large = flatObject(40'000);
        QVERIFY(large.size() >= json::kOffThreadFrom);
        QTest::newRow("small") << QByteArray(R"({"a":[1,2.5,"x"]})") << json::ParseLimits::kDefaultMaxBytes;
        QTest::newRow("large") << large << json::ParseLimits::kDefaultMaxBytes;
        QTest::newRow("large and broken") << large.chopped(1) << json::ParseLimits::kDefaultMaxBytes;
        QTest::newRow("large and too deep")
            << (QByteArray(300, '[') + QByteArray(json::kOffThreadFrom, ' ') + QByteArray(300, ']'))
            << json::ParseLimits::kDefaultMaxBytes;
        QTest::newRow("over its cap") << large << qsizetype(1000);
    }
    void readAsyncGivesWhatReadGives() {
        QFETCH(QByteArray, text);
        QFETCH(qsizetype, maxBytes);
        const json::ParseLimits limits = json::ParseLimits::ofSize(maxBytes);
        QCOMPARE(describe(await(json::readAsync(text, limits))), describe(json::read(text, limits)));
    }
};

KAVELIN_TEST(JsonReaderTest)
#include "json_reader_test.moc"
