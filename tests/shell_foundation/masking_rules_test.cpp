#include "support/test_registry.h"

#include "text_rules/masking_rules.h"

#include <QTest>

using namespace kavelin::utils;

namespace {

// A monospace paragraph: every UTF-16 unit is 10 px wide, lines are 20 px tall and wrap after
// `perLine` units; `height` clips what lies below.
class GridParagraph final : public MaskParagraphLayout {
public:
    GridParagraph(int length, int perLine, qreal height, bool ellipsis = false, bool rtl = false)
        : _length(length), _perLine(perLine), _height(height), _ellipsis(ellipsis), _rtl(rtl) {}
    QSizeF size() const override { return {qreal(_perLine * 10), _height}; }
    QList<QRectF> boxesForRange(int start, int end) const override {
        QList<QRectF> boxes;
        end = std::min(end, _length);
        for (int i = start; i < end;) {
            const int line = i / _perLine;
            const int lineEnd = std::min(end, (line + 1) * _perLine);
            const int column = i % _perLine;
            const qreal x = _rtl ? (_perLine - column - (lineEnd - i)) * 10.0 : column * 10.0;
            boxes.append(QRectF(x, line * 20.0, (lineEnd - i) * 10.0, 20.0));
            i = lineEnd;
        }
        return boxes;
    }
    bool isEllipsisedSingleLine() const override { return _ellipsis; }
    bool isRightToLeft() const override { return _rtl; }

private:
    int _length, _perLine;
    qreal _height;
    bool _ellipsis, _rtl;
};

} // namespace

class MaskingRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void maskWords_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one word") << "Alpha" << "Al***";
        QTest::newRow("two words") << "Alpha Bravo" << "Alpha *****";
        QTest::newRow("front ends inside a word") << "Alpha Bravo Charlie" << "Alpha Bra** *******";
        QTest::newRow("one character") << "A" << "*";
        QTest::newRow("two characters keep the first") << "Ab" << "A*";
        QTest::newRow("sender code") << "WA12" << "WA**";
        QTest::newRow("hyphenated") << "Bravo-Delta 42" << "Bravo-D**** **";
        QTest::newRow("single space") << " " << " ";
        QTest::newRow("phone shaped") << "+33 123 456 789" << "+33 123 4** ***";
        QTest::newRow("letter makes it text") << "+33 12a" << "+33 ***";
        QTest::newRow("emoji is one cluster of two units") << QString::fromUtf8("ab\xF0\x9F\x98\x80")
                                                           << QStringLiteral("a***");
        QTest::newRow("flag stays") << QString::fromUtf8("abc\xF0\x9F\x87\xA8\xF0\x9F\x87\xB2")
                                    << QString::fromUtf8("ab*\xF0\x9F\x87\xA8\xF0\x9F\x87\xB2");
        QTest::newRow("inline placeholder stays") << QStringLiteral("abc\uFFFC") << QStringLiteral("ab*\uFFFC");
    }
    void maskWords() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString masked = tutorialMaskWords(input);
        QCOMPARE(masked, expected);
        QCOMPARE(masked.size(), input.size());
    }

    void maskPhone_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("double zero") << "0049 1512 3456" << "0049 1512 ****";
        QTest::newRow("one-digit code 1") << "+1 555 010 0199" << "+1 555 01* ****";
        QTest::newRow("one-digit code 7") << "+7 900 000 00 00" << "+7 900 00* ** **";
        QTest::newRow("three-digit code") << "+237 690 000 000" << "+237 690 0** ***";
        QTest::newRow("national") << "06 12 34 56 78" << "06 12 3* ** **";
        QTest::newRow("shorter than the code") << "+3" << "+3";
        QTest::newRow("leading space before plus") << "  +33 6 12" << "  +33 6 **";
        QTest::newRow("empty") << "" << "";
    }
    void maskPhone() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(tutorialMaskPhone(input), expected);
    }

    void sensitiveValues() {
        QCOMPARE(maskSensitiveAgentName(QStringLiteral("   "), true), QStringLiteral("Agent assigné"));
        QCOMPARE(maskSensitiveAgentName(QStringLiteral(" Alpha "), false), QStringLiteral("Alpha"));
        QCOMPARE(maskSensitiveAgentName(QStringLiteral(" Alpha "), true), QStringLiteral("Al***"));
        QCOMPARE(maskSensitiveSenderCode(QStringLiteral(" wa7 "), true), QStringLiteral("wa7"));
        QCOMPARE(maskSensitiveSenderCode(QStringLiteral(" wa7 "), false), QStringLiteral(" wa7 "));
        QCOMPARE(maskSensitiveSenderCode(QStringLiteral(" Shop "), true), QStringLiteral("Sh**"));
        QVERIFY(maskSensitiveSenderCode(QString(), true).isNull());
        QCOMPARE(maskSensitiveNumber(QString(), true, QStringLiteral("—")), QStringLiteral("—"));
        QCOMPARE(maskSensitiveNumber(QStringLiteral(" 0612345678 "), true), QStringLiteral("06123*****"));
        QCOMPARE(maskSensitiveNumber(QStringLiteral(" 0612345678 "), false), QStringLiteral("0612345678"));
        QCOMPARE(maskSensitiveFreeText(QStringLiteral("  "), true), QStringLiteral(""));
        QCOMPARE(maskSensitiveFreeText(QStringLiteral(" Alpha "), true), QStringLiteral("Al***"));
    }

    void firstVisibleLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("perLine");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<bool>("ellipsis");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QString>("visible");
        // "abcd efgh" wraps after 5 units: line one "abcd " (centre at 25 px), line two "efgh".
        QTest::newRow("second line masked") << "abcd efgh" << 5 << 40.0 << false << false << "ab** ****"
                                            << "ab** ****";
        QTest::newRow("clipped line has no box") << "abcd efgh" << 5 << 20.0 << false << false << "ab** ****"
                                                 << "ab** ";
        QTest::newRow("not laid out") << "ab cd" << 5 << 0.0 << false << false << "*****" << "";
        // One ellipsised line of 4 units in a 40 px wide paragraph whose text is longer: half is 20 px.
        QTest::newRow("clipped ellipsised line") << "abcdefgh" << 4 << 20.0 << true << false << "ab******"
                                                 << "ab**";
        // A short first line: half of its own width, or half of the paragraph once ellipsised.
        QTest::newRow("short line") << "ab" << 4 << 20.0 << false << false << "a*" << "a*";
        QTest::newRow("ellipsis uses half the width") << "ab" << 4 << 20.0 << true << false << "ab" << "ab";
        QTest::newRow("right to left keeps the right half") << "abcd" << 4 << 20.0 << false << true << "ab**"
                                                            << "ab**";
    }
    void firstVisibleLine() {
        QFETCH(QString, text);
        QFETCH(int, perLine);
        QFETCH(qreal, height);
        QFETCH(bool, ellipsis);
        QFETCH(bool, rtl);
        QFETCH(QString, masked);
        QFETCH(QString, visible);
        const GridParagraph paragraph(int(text.size()), perLine, height, ellipsis, rtl);
        const auto result = tutorialMaskFirstVisibleLine(paragraph, text);
        QCOMPARE(result.masked, masked);
        QCOMPARE(result.visible, visible);
    }
};

KAVELIN_TEST(MaskingRulesTest)
#include "masking_rules_test.moc"
