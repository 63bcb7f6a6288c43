/*
 * Cuts long lists out of raw JSON text before it is parsed, then parses what is left to check it.
 * Each row names one list by its path from the root and a number of items to keep. The call
 * rewrites the text in place and reports through the bound how many items the list held before the
 * cut.
 */
#include "support/test_registry.h"

#include "runtime/json/json.h"
#include "runtime/json/json_list_bound.h"

#include <QTest>

// The items a reader leaves unread: the text that stays is the same value with its long lists
// cut at their bounds; a text of another shape stays as it came.
class JsonListBoundTest final : public QObject {
    Q_OBJECT
private slots:
    void aListKeepsItsFirstItems_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<int>("max");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<int>("sent");
        using P = QStringList;
        // Kept is compared after parsing and dumping, so it is written without the blanks of the
        // input. Sent counts the whole list: 4 items came, 2 stay.
        QTest::newRow("the root list") << QByteArray("[1, 2, 3, 4]") << P{} << 2 << QByteArray("[1,2]") << 4;
        QTest::newRow("none of it") << QByteArray("[{\"a\":1},{\"a\":2}]") << P{} << 0 << QByteArray("[]") << 2;
        QTest::newRow("shorter than its bound") << QByteArray("[1,2]") << P{} << 5 << QByteArray("[1,2]") << 2;
        QTest::newRow("an empty list") << QByteArray("{\"rows\": [ ]}") << P{"rows"} << 1 << QByteArray("{\"rows\":[]}") << 0;
        QTest::newRow("a member, the members after it kept")
            << QByteArray("{\"total\":9,\"rows\":[{\"x\":\"]\"},{\"x\":\"[\\\"}\"},{\"x\":3}],\"after\":[1,2,3]}") << P{"rows"} << 1
            << QByteArray("{\"total\":9,\"rows\":[{\"x\":\"]\"}],\"after\":[1,2,3]}") << 3;
        // The second item ends in an escaped backslash, so the quote after it closes the string.
        // Taking it for an escaped quote would run on into "c" and miscount the items.
        QTest::newRow("a nested member")
            << QByteArray("{\"preview\":{\"message_blocks\":{\"lines\":[\"a\",\"b\\\\\",\"c\"]},\"n\":1}}") << P{"preview", "message_blocks", "lines"} << 2
            << QByteArray("{\"preview\":{\"message_blocks\":{\"lines\":[\"a\",\"b\\\\\"]},\"n\":1}}") << 3;
        QTest::newRow("another list of the same name deeper")
            << QByteArray("{\"x\":{\"rows\":[1,2,3]},\"rows\":[4,5,6]}") << P{"rows"} << 1
            << QByteArray("{\"x\":{\"rows\":[1,2,3]},\"rows\":[4]}") << 3;
        QTest::newRow("not a list") << QByteArray("{\"rows\":{\"a\":1}}") << P{"rows"} << 0 << QByteArray("{\"rows\":{\"a\":1}}") << 0;
        // With no closing bracket there is no full count, so sent stays 0 and even the items past
        // the bound remain.
        QTest::newRow("unterminated: left to the reader") << QByteArray("[1,2,3") << P{} << 1 << QByteArray("[1,2,3") << 0;
    }
    void aListKeepsItsFirstItems() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, path);
        QFETCH(int, max);
        QFETCH(QByteArray, kept);
        QFETCH(int, sent);
        json::ListBound bound;
        for (const QString &name : path) bound.path.push_back(name.toStdString());
        bound.maxItems = std::size_t(max);
        std::vector<json::ListBound> bounds{bound};
        QByteArray cut = text;
        json::leaveItemsUnread(cut, bounds);
        // Read from the vector, which holds a copy: the local bound never receives the count.
        QCOMPARE(bounds.front().sent, std::size_t(sent));
        const std::optional<Json> read = json::parse(cut);
        // Text that does not parse must come back byte for byte, so that the reader refuses what
        // was really sent.
        if (!json::parse(text)) {
            QCOMPARE(cut, text);
            return;
        }
        QVERIFY(read);
        QCOMPARE(json::dump(*read), kept);
    }
};

KAVELIN_TEST(JsonListBoundTest)
#include "json_list_bound_test.moc"
