/*
 * Checks how text is counted and matched beyond ASCII, and how UUIDs are made and recognised. The
 * counting rows give the size of one string in UTF-16 units, code points and graphemes, and the
 * same rows check that splitting into clusters loses nothing. The UUID test mixes a known
 * name-based result with near misses that must be refused.
 */
#include "support/test_registry.h"

#include "runtime/ids/uuid.h"
#include "runtime/text/text.h"

#include <QTest>

class TextIdsTest final : public QObject {
    Q_OBJECT
private slots:
    void counts_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("utf16");
        QTest::addColumn<int>("codePoints");
        QTest::addColumn<int>("graphemes");
        QTest::newRow("ascii") << QStringLiteral("Bonjour") << 7 << 7 << 7;
        // The e and U+0301 form one grapheme but two code points, while U+00E9 is a single code
        // point: 4, 4 and 3.
        QTest::newRow("accent combining") << QStringLiteral("e\u0301t\u00e9") << 4 << 4 << 3;
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80") << 2 << 1 << 1;
        // Three emoji of two units each and two joiners of one unit make 8 units and 5 code
        // points, shown as one grapheme.
        QTest::newRow("family zwj") << QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7")
                                    << 8 << 5 << 1;
        QTest::newRow("flag") << QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB2") << 4 << 2 << 1;
        QTest::newRow("empty") << QString() << 0 << 0 << 0;
    }

    void counts() {
        QFETCH(QString, value);
        QFETCH(int, utf16);
        QFETCH(int, codePoints);
        QFETCH(int, graphemes);
        QCOMPARE(int(value.size()), utf16);
        QCOMPARE(text::codePointCount(value), codePoints);
        QCOMPARE(text::graphemeCount(value), graphemes);
        QCOMPARE(int(text::graphemeClusters(value).size()), graphemes);
        // Joining the clusters must rebuild the value, so none is dropped, repeated or reordered.
        QCOMPARE(text::graphemeClusters(value).join(QString()), value);
    }

    void asciiClassesStayAscii() {
        // Arabic-Indic digits: \d must refuse them in the ASCII form and accept them in the
        // Unicode form.
        const QString arabicDigits = QStringLiteral("\u0661\u0662\u0663");
        QVERIFY(!text::asciiRegex(QStringLiteral("^\\d+$")).match(arabicDigits).hasMatch());
        QVERIFY(text::unicodeRegex(QStringLiteral("^\\d+$")).match(arabicDigits).hasMatch());
        QVERIFY(text::asciiRegex(QStringLiteral("\\bid\\b")).match(QStringLiteral("mon id 3")).hasMatch());
    }

    void uuids() {
        const QString random = uuid::v4();
        QVERIFY(uuid::isUuid(random));
        // Index 14 is the first character of the third group (8 digits, a dash, 4 digits, a dash),
        // where the version is written.
        QCOMPARE(random.at(14), QLatin1Char('4'));
        QVERIFY(random != uuid::v4());
        // RFC 4122 name-based example: DNS namespace, "www.example.com".
        QCOMPARE(uuid::v5(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), QStringLiteral("www.example.com")),
                 QStringLiteral("2ed6657d-e927-568b-95e1-2665a8aea6a2"));
        QVERIFY(uuid::isUuid(QStringLiteral("2ED6657D-E927-568B-95E1-2665A8AEA6A2")));
        QVERIFY(!uuid::isUuid(QStringLiteral("{2ed6657d-e927-568b-95e1-2665a8aea6a2}")));
        QVERIFY(!uuid::isUuid(QStringLiteral("2ed6657d-e927-568b-95e1-2665a8aea6a")));
        QVERIFY(!uuid::isUuid(QStringLiteral("2ed6657d-e927-568b-95e1-2665a8aea6a2 ")));
        // In a regular expression a plain $ also matches before a final newline, so this row
        // guards against a check that relies on it.
        QVERIFY(!uuid::isUuid(QStringLiteral("2ed6657d-e927-568b-95e1-2665a8aea6a2\n")));
    }
};

KAVELIN_TEST(TextIdsTest)
#include "text_ids_test.moc"
