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
        QCOMPARE(keys, (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid")}));
        QCOMPARE(json::dump(*value), QByteArray(R"({"zeta":1,"alpha":2,"mid":3})"));
    }

    void integerIsNotReal() {
        const auto value = json::parse(R"({"a":1,"b":1.0,"c":"1"})");
        QVERIFY(value);
        QVERIFY(json::isInteger((*value)["a"]));
        QVERIFY(!json::isInteger((*value)["b"]));
        QVERIFY((*value)["b"].is_number_float());
        QVERIFY(!json::isInteger((*value)["c"]));
        QCOMPARE(json::dump((*value)["b"]), QByteArray("1.0"));
    }

    void textAndMembers() {
        const auto value = json::parse(QStringLiteral(R"({"name":"Aïcha 😀","n":null})").toUtf8());
        QVERIFY(value);
        QCOMPARE(json::string(json::member(*value, "name")), QStringLiteral("Aïcha 😀"));
        QCOMPARE(json::string(json::member(*value, "n"), QStringLiteral("x")), QStringLiteral("x"));
        QVERIFY(json::member(*value, "absent").is_null());
        QVERIFY(json::member(Json::array(), "name").is_null());
        Json written = QStringLiteral("é");
        QCOMPARE(written.get<QString>(), QStringLiteral("é"));
    }

    void refusesWhatIsNotJson() {
        QVERIFY(!json::parse("{"));
        QVERIFY(!json::parse(""));
        QVERIFY(!json::parse("{} trailing"));
    }
};

KAVELIN_TEST(JsonTest)
#include "json_test.moc"
