/*
 * Counts the members of each row in raw JSON text, and checks that the async readers use a row
 * limit to refuse a text before parsing it. A row is the root object, or an object directly inside
 * the root list. The first test checks the count alone; the second runs the same texts through the
 * value reader and the document reader, which must refuse alike.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/json/json_async.h"
#include "runtime/json/json_row_width.h"

#include <QTest>

// The rows of a table's answer counted before it is read: a row's own members, never what they
// hold, and a row wider than the reader allows refuses the text.
class JsonRowWidthTest final : public QObject {
    Q_OBJECT
private slots:
    void theWidestRowIsCounted_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("widest");
        QTest::newRow("the root object") << QByteArray("{\"a\":1, \"b\":[1,2], \"c\":{\"d\":1,\"e\":2}}") << 10 << 3;
        QTest::newRow("the widest of the list's rows") << QByteArray("[{\"a\":1},{\"a\":1,\"b\":2,\"c\":3}, {\"a\":1,\"b\":2}]") << 10 << 3;
        // The first row has two members and the second one. Counting the commas or braces inside
        // the strings would give more.
        QTest::newRow("brackets, quotes and commas inside strings")
            << QByteArray("[{\"a\":\"},{\\\"x\\\":1,\",\"b\":\"]\"},{\"c,d\":\"\\\\\"}]") << 10 << 2;
        // The inner object has four members, over the limit of 3, but only the row's own id and
        // data count.
        QTest::newRow("a wide object a row holds is no row") << QByteArray("[{\"id\":1,\"data\":{\"a\":1,\"b\":2,\"c\":3,\"d\":4}}]") << 3 << 2;
        // Counting ends at the first member past the limit, so five members under a limit of 2
        // give 3. A result above the limit means too wide, not the true width.
        QTest::newRow("stops past its limit") << QByteArray("[{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}]") << 2 << 3;
        QTest::newRow("empty rows, other values") << QByteArray("[{}, 1, \"x\", [1,2,3], null]") << 10 << 0;
        QTest::newRow("no rows") << QByteArray("\"text\"") << 10 << 0;
        QTest::newRow("unterminated: what was counted") << QByteArray("[{\"a\":1,\"b\":2},{\"a\":") << 10 << 2;
    }
    void theWidestRowIsCounted() {
        QFETCH(QByteArray, text);
        QFETCH(int, limit);
        QFETCH(int, widest);
        QCOMPARE(json::widestRow(text, std::size_t(limit)), std::size_t(widest));
    }

    void aRowWiderThanAllowedRefusesTheTextUnread() {
        const QByteArray wide = "[{\"id\":1},{\"a\":1,\"b\":2,\"c\":3}]";
        // The widest row has three members: a limit of 2 refuses it and a limit of 3 lets it
        // through, so the limit itself is allowed.
        const json::RowsResult refused = await(json::readRowsAsync(wide, 2));
        QVERIFY(refused.tooWide);
        QVERIFY(!refused.read);
        const json::RowsResult read = await(json::readRowsAsync(wide, 3));
        QVERIFY(!read.tooWide);
        QVERIFY(read.read);
        QCOMPARE(read.read.value->size(), std::size_t(2));
        // The other refusals stay the reader's.
        const json::RowsResult unterminated = await(json::readRowsAsync("[{\"a\":1}", 3));
        // One member is within the limit, so the text reaches the parser, and the missing bracket
        // is reported as invalid rather than as too wide.
        QVERIFY(!unterminated.tooWide);
        QCOMPARE(unterminated.read.failure, json::ParseFailure::invalid);

        // Read into a document, the same refusals.
        const json::RowsDocumentResult refusedDocument = await(json::readRowsDocumentAsync(wide, 2));
        QVERIFY(refusedDocument.tooWide);
        QVERIFY(!refusedDocument.read);
        const json::RowsDocumentResult document = await(json::readRowsDocumentAsync(wide, 3));
        QVERIFY(!document.tooWide);
        QCOMPARE(document.read.root().size(), std::size_t(2));
        const json::RowsDocumentResult unterminatedDocument = await(json::readRowsDocumentAsync("[{\"a\":1}", 3));
        QVERIFY(!unterminatedDocument.tooWide);
        QCOMPARE(unterminatedDocument.read.failure, json::ParseFailure::invalid);
    }
};

KAVELIN_TEST(JsonRowWidthTest)
#include "json_row_width_test.moc"
