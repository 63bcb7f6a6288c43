/*
 * Feeds small JSON values to the lenient readers and pins down what they answer. Two tables drive
 * most of it: a slot ending in _data lists inputs with an expected answer per column, and the slot
 * of the same name parses each input and compares the readers' answers with that row. A value of
 * the wrong kind is expected to give an empty optional or false, not an exception. The last tests
 * cover values nested too deep to print and objects carried inside a string.
 */
#include "support/test_registry.h"

#include "runtime/json/json_document.h"
#include "runtime/json/json_lenient.h"

#include <QTest>

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json lenientInput(const QByteArray &text) {
    return *json::parse(text);
}

// Has to be a typed optional: QTest checks each streamed value's type against its column, and a
// bare std::nullopt would not match.
const std::optional<qint64> none;

} // namespace

// One row per kind of outside value, one column per reading rule: a rule that changes shows in
// every value it reads differently.
class JsonLenientTest final : public QObject {
    Q_OBJECT
private slots:
    void integerVariants_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<std::optional<qint64>>("whole");
        QTest::addColumn<std::optional<qint64>>("truncated");
        QTest::addColumn<std::optional<qint64>>("rounded");
        QTest::addColumn<std::optional<qint64>>("wholeOrText");
        QTest::addColumn<std::optional<qint64>>("truncatedOrText");
        using O = std::optional<qint64>;
        QTest::newRow("integer") << QByteArray("7") << O(7) << O(7) << O(7) << O(7) << O(7);
        QTest::newRow("negative integer") << QByteArray("-7") << O(-7) << O(-7) << O(-7) << O(-7) << O(-7);
        // Truncating goes toward zero, so 3.9 gives 3 and -3.9 gives -3, while rounding gives 4
        // and -4. The whole-number readers refuse any real.
        QTest::newRow("real 3.9") << QByteArray("3.9") << none << O(3) << O(4) << none << O(3);
        QTest::newRow("real -3.9") << QByteArray("-3.9") << none << O(-3) << O(-4) << none << O(-3);
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, where rounding to even would
        // give 2 and -2.
        QTest::newRow("real 2.5") << QByteArray("2.5") << none << O(2) << O(3) << none << O(2);
        QTest::newRow("real -2.5") << QByteArray("-2.5") << none << O(-2) << O(-3) << none << O(-2);
        // The kind of number decides, not its value: 7.0 is parsed as a real, so the whole-number
        // readers refuse it.
        QTest::newRow("real 7.0") << QByteArray("7.0") << none << O(7) << O(7) << none << O(7);
        QTest::newRow("real beyond 64 bits") << QByteArray("1e19") << none << none << none << none << none;
        // An integer must not pass through a double on its way: the nearest double is
        // 9223372036854775808, one past the range of qint64.
        QTest::newRow("largest integer")
            << QByteArray("9223372036854775807") << O(9223372036854775807LL) << O(9223372036854775807LL)
            << O(9223372036854775807LL) << O(9223372036854775807LL) << O(9223372036854775807LL);
        // Fits an unsigned 64-bit integer but not qint64, where a plain cast would wrap it to -1.
        QTest::newRow("unsigned beyond 64-bit signed") << QByteArray("18446744073709551615") << none << none << none
                                                       << none << none;
        QTest::newRow("integer text with blanks") << QByteArray("\" 42 \"") << none << none << none << O(42) << O(42);
        // Text has to spell an integer once trimmed: even the truncating reader refuses "3.0"
        // here, though it takes the number 3.9 as 3.
        QTest::newRow("real text") << QByteArray("\"3.0\"") << none << none << none << none << none;
        QTest::newRow("word") << QByteArray("\"sept\"") << none << none << none << none << none;
        QTest::newRow("flag") << QByteArray("true") << none << none << none << none << none;
        QTest::newRow("null") << QByteArray("null") << none << none << none << none << none;
        QTest::newRow("list") << QByteArray("[1]") << none << none << none << none << none;
    }
    void integerVariants() {
        QFETCH(QByteArray, input);
        QFETCH(std::optional<qint64>, whole);
        QFETCH(std::optional<qint64>, truncated);
        QFETCH(std::optional<qint64>, rounded);
        QFETCH(std::optional<qint64>, wholeOrText);
        QFETCH(std::optional<qint64>, truncatedOrText);
        const Json value = lenientInput(input);
        QCOMPARE(json::lenient::wholeNumber(value), whole);
        QCOMPARE(json::lenient::truncatedNumber(value), truncated);
        QCOMPARE(json::lenient::roundedNumber(value), rounded);
        QCOMPARE(json::lenient::wholeNumberOrIntegerText(value), wholeOrText);
        QCOMPARE(json::lenient::truncatedNumberOrIntegerText(value), truncatedOrText);
    }

    // The text column keeps strings untouched, writes other values as JSON and turns null into an
    // empty string. The nullable column is that text trimmed, and empty when nothing is left.
    void textAndFlagVariants_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("nullable");
        QTest::addColumn<bool>("flag");
        using T = std::optional<QString>;
        QTest::newRow("text with blanks") << QByteArray("\" Boutique \"") << " Boutique " << T("Boutique") << false;
        QTest::newRow("blank text") << QByteArray("\"  \"") << "  " << T() << false;
        QTest::newRow("null") << QByteArray("null") << "" << T() << false;
        QTest::newRow("real keeps its spelling") << QByteArray("1.0") << "1.0" << T("1.0") << false;
        QTest::newRow("integer one") << QByteArray("1") << "1" << T("1") << true;
        QTest::newRow("flag true") << QByteArray("true") << "true" << T("true") << true;
        QTest::newRow("flag false") << QByteArray("false") << "false" << T("false") << false;
        QTest::newRow("text T") << QByteArray("\" T \"") << " T " << T("T") << true;
        QTest::newRow("text yes") << QByteArray("\"yes\"") << "yes" << T("yes") << false;
        QTest::newRow("map") << QByteArray("{\"a\":1}") << "{\"a\":1}" << T("{\"a\":1}") << false;
        QTest::newRow("one character") << QByteArray("\"x\"") << "x" << T("x") << false;
        QTest::newRow("a tab at the end") << QByteArray("\"a\\t\"") << "a\t" << T("a") << false;
        QTest::newRow("a no-break space at the end") << QByteArray("\"a\\u00a0\"") << "a\u00a0" << T("a") << false;
        QTest::newRow("a next-line at the end") << QByteArray("\"a\\u0085\"") << "a\u0085" << T("a") << false;
        QTest::newRow("an em space first") << QByteArray("\"\\u2003b\"") << "\u2003b" << T("b") << false;
        // Trimming removes Unicode spaces such as U+00A0 and U+2003, but a delete is a control
        // character and stays.
        QTest::newRow("a delete at the end") << QByteArray("\"~\\u007f\"") << "~\x7f" << T("~\x7f") << false;
    }
    void textAndFlagVariants() {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, nullable);
        QFETCH(bool, flag);
        const Json value = lenientInput(input);
        QCOMPARE(json::lenient::text(value), text);
        QCOMPARE(json::lenient::nullableText(value), nullable);
        // The same of the answer read in place.
        QCOMPARE(json::lenient::nullableText(json::readDocument(input).root()), nullable);
        QCOMPARE(json::lenient::trimmedText(value, QStringLiteral("repli")), nullable.value_or(QStringLiteral("repli")));
        QCOMPARE(json::lenient::flagOrFlagText(value), flag);
        // Stricter than the flag column: the integer 1 and the text " T " count as true there, but
        // here only the JSON boolean does.
        QCOMPARE(json::lenient::isTrueFlag(value), value.is_boolean() && flag);
        QCOMPARE(json::lenient::isFalseFlag(value), input == "false");
    }

    // A hundred levels still parse but are too deep to write out, so the outermost bracket picks
    // the mark. The one-level map in the table above is written in full.
    void deepValuesGiveAMarkInsteadOfText() {
        QByteArray deep;
        for (int i = 0; i < 100; ++i) deep += "[";
        for (int i = 0; i < 100; ++i) deep += "]";
        QCOMPARE(json::lenient::text(lenientInput(deep)), QStringLiteral("[…]"));
        QCOMPARE(json::lenient::text(lenientInput("{\"a\":" + deep + "}")), QStringLiteral("{…}"));
    }

    void objectOrObjectText() {
        QCOMPARE(json::lenient::objectOrObjectText(lenientInput("{\"a\":1}")), std::optional<Json>(Json{{"a", 1}}));
        // Json built from a string literal is a string value holding that text, not a parsed
        // object, so this is the case where the reader has to parse once more.
        QCOMPARE(json::lenient::objectOrObjectText(Json("{\"a\":1}")), std::optional<Json>(Json{{"a", 1}}));
        QVERIFY(!json::lenient::objectOrObjectText(Json("[1]")));
        QVERIFY(!json::lenient::objectOrObjectText(Json("{broken")));
        QVERIFY(!json::lenient::objectOrObjectText(lenientInput("[1]")));
    }
};

KAVELIN_TEST(JsonLenientTest)
#include "json_lenient_test.moc"
