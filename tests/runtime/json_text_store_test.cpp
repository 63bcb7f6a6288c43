/*
 * Checks that texts handed out by json::TextStore behave like ordinary QStrings although they lie
 * in blocks the store shares among them. The decoding test takes QString::fromUtf8 as its
 * reference, row by row, while the other tests fill several blocks, drop the store, write to a
 * text and read values of a JSON document. Two helpers look beneath the QString interface: one at
 * the unit after the last character, the other at the block that owns the characters.
 */
#include "support/test_registry.h"

#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"

#include <QTest>
#include <vector>

// A page's texts as slices of shared blocks: each reads back as QString::fromUtf8 reads its bytes,
// stays NUL-terminated, outlives the store and the other texts, and becomes its own on a write.
namespace textstoretest {

bool terminated(const QString &text) { return text.utf16()[text.size()] == 0; }
// Identifies the owner, not the characters: texts in one block start at different addresses but
// have the same header pointer. data_ptr() does not detach, so looking leaves the sharing as it
// was.
const void *blockOf(const QString &text) { return const_cast<QString &>(text).data_ptr().d_ptr(); }

} // namespace textstoretest

using namespace textstoretest;

class JsonTextStoreTest final : public QObject {
    Q_OBJECT
private slots:
    void textsReadBackAsDecoded_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("short ASCII") << QByteArray("abc");
        QTest::newRow("ASCII past a word") << QByteArray("conversation-0123456789");
        QTest::newRow("accents after eight ASCII bytes") << QByteArray("Bonjour, \xc3\xa9t\xc3\xa9 \xc3\xa0 Lom\xc3\xa9");
        QTest::newRow("accent first") << QByteArray("\xc3\x89lodie");
        QTest::newRow("three-byte characters") << QByteArray("\xe6\x97\xa5\xe6\x9c\xac");
        // Eight bytes become six UTF-16 units, because the four-byte character turns into a
        // surrogate pair.
        QTest::newRow("outside the basic plane") << QByteArray("ok \xf0\x9f\x91\x8d!");
        QTest::newRow("a byte-order mark inside") << QByteArray("ab\xef\xbb\xbf" "cd");
        QTest::newRow("a byte-order mark first") << QByteArray("\xef\xbb\xbf" "x");
        // fromUtf8 drops a single leading mark, so the second one stays in the text as U+FEFF.
        QTest::newRow("two marks first") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "x");
        QTest::newRow("only a mark") << QByteArray("\xef\xbb\xbf");
        // 0xff never occurs in UTF-8, and the final 0xc3 opens a two-byte sequence that has no
        // second byte. The literal is split because the b would otherwise be read as part of the
        // hex escape.
        QTest::newRow("malformed bytes") << QByteArray("a\xff" "b\xc3");
        // The length is given because the constructor would otherwise stop at the NUL.
        QTest::newRow("a NUL inside") << QByteArray("a\0b", 3);
        QTest::newRow("just under its own block") << QByteArray(json::TextStore::kOwnBlockFrom - 1, 'x');
        QTest::newRow("its own block") << QByteArray(json::TextStore::kOwnBlockFrom, 'y');
        QTest::newRow("two marks first, its own block")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") + QByteArray(json::TextStore::kOwnBlockFrom, 'w');
    }
    void textsReadBackAsDecoded() {
        QFETCH(QByteArray, utf8);
        json::TextStore store;
        // Texts taken before and after the one under test would show a write that ran past either
        // of its ends.
        const QString before = store.text("before");
        const QString text = store.text({utf8.constData(), std::size_t(utf8.size())});
        const QString after = store.text("after");
        QCOMPARE(text, QString::fromUtf8(utf8));
        QVERIFY(terminated(text));
        QCOMPARE(before, u"before"_qs);
        QCOMPARE(after, u"after"_qs);
        QVERIFY(terminated(before));
    }

    void textsShareOneBlockUntilItIsFull() {
        json::TextStore store;
        std::vector<QString> texts;
        std::vector<QByteArray> written;
        // Enough texts to fill several blocks.
        for (int i = 0; i < 3000; ++i) {
            written.push_back(QByteArray("member ") + QByteArray::number(i) + (i % 3 ? "" : " \xc3\xa9"));
            texts.push_back(store.text({written.back().constData(), std::size_t(written.back().size())}));
        }
        QVERIFY(store.blocksTaken() > 1);
        QCOMPARE(blockOf(texts[0]), blockOf(texts[1]));
        // Slices lie back to back with one unit for the NUL: "member 0 é" has 10 units, so the
        // next text starts 11 units further on.
        QCOMPARE(texts[0].constData() + texts[0].size() + 1, texts[1].constData());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            QCOMPARE(texts[i], QString::fromUtf8(written[i]));
            QVERIFY(terminated(texts[i]));
        }
    }

    void textsOutliveTheStoreAndEachOther() {
        QString kept;
        QString neighbour;
        {
            json::TextStore store;
            const QString first = store.text("premier");
            kept = store.text("gard\xc3\xa9");
            neighbour = store.text("voisin");
        }
        QCOMPARE(kept, u"gardé"_qs);
        // Clearing the neighbour gives up its share of the block, which must not disturb the
        // characters of kept.
        neighbour.clear();
        QCOMPARE(kept, u"gardé"_qs);
        QVERIFY(terminated(kept));
        // Its block now has no other owner: it grows into the space after it.
        kept.append(u" et prolongé"_qs);
        QCOMPARE(kept, u"gardé et prolongé"_qs);
        kept.append(QString(json::TextStore::kBlockUnits, u'z'));
        // 17 is the five units of "gardé" plus the twelve of " et prolongé".
        QCOMPARE(kept.size(), qsizetype(17 + json::TextStore::kBlockUnits));
        QVERIFY(kept.endsWith(u"zzz"_qs));
    }

    void aWriteMakesATextItsOwn() {
        json::TextStore store;
        QString first = store.text("abc");
        const QString second = store.text("def");
        // The copy shares the characters of first, so the append below has to leave them as they
        // are.
        const QString copy = first;
        first.append(u"xyz"_qs);
        QCOMPARE(first, u"abcxyz"_qs);
        QCOMPARE(second, u"def"_qs);
        QCOMPARE(copy, u"abc"_qs);
        QVERIFY(terminated(second));
        QVERIFY(blockOf(first) != blockOf(second));

        QString changed = store.text("ghi");
        // The non-const operator[] detaches before the write, so neither the older text nor the
        // next one taken from the store sees the G.
        changed[0] = u'G';
        QCOMPARE(changed, u"Ghi"_qs);
        QCOMPARE(store.text("jkl"), u"jkl"_qs);
        QCOMPARE(second, u"def"_qs);
    }

    void emptyTextsAndOtherKinds() {
        json::TextStore store;
        // Null and empty differ in QString, so the store is held to whatever fromUtf8 answers for
        // zero bytes.
        QCOMPARE(store.text({}).isNull(), QString::fromUtf8("", 0).isNull());
        QVERIFY(store.text({}).isEmpty());
        QVERIFY(terminated(store.text({})));

        const json::Document document = json::readDocumentOrThrow(R"({"name":"Ama","empty":"","count":3})");
        const json::View root = document.root();
        QCOMPARE(store.string(root["name"]), u"Ama"_qs);
        QCOMPARE(store.string(root["empty"]).isNull(), root["empty"].string().isNull());
        QVERIFY(store.string(root["empty"]).isEmpty());
        // A number is not a string, so the caller's fallback comes back; a missing member without
        // a fallback gives a null text.
        QCOMPARE(store.string(root["count"], u"repli"_qs), u"repli"_qs);
        QVERIFY(store.string(root["absent"]).isNull());
    }
};

KAVELIN_TEST(JsonTextStoreTest)
#include "json_text_store_test.moc"
