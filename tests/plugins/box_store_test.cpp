/*
 * Exercises the SQLite box store on files in temporary folders and in memory: a batch across
 * boxes, values read back after a reopen, one shared box per name, and a path that can't be
 * opened. The tests of persistence close the first store by leaving a scope before they open
 * another on the same file, so what they read has come from the disk. Both stores are addressed
 * through named boxes, each with its own keys.
 */
#include "support/test_registry.h"

#include "plugins/sqlite_box_store.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class BoxStoreTest final : public QObject {
    Q_OBJECT
private slots:
    void aDurableStoreWritesAheadAndABatchLandsWhole() {
        QTemporaryDir dir;
        // Neither level of this folder exists yet, so opening the store has to create both.
        const QString folder = dir.filePath(QStringLiteral("outbox/nested"));
        {
            // The in-memory store is a temporary that is gone after this statement; the durable
            // store has to work without it.
            auto store = SqliteBoxStore::inMemory()->openDurableIn(folder);
            QVERIFY(store);
            // One batch over two boxes. The entry without a value is a removal, and removing a key
            // that was never there must not fail the batch.
            QVERIFY(store->writeAll({BoxWrite{QStringLiteral("messages"), QStringLiteral("m"), Json{{"n", 1}}},
                                     BoxWrite{QStringLiteral("attachments"), QStringLiteral("m-0"), Json(true)},
                                     BoxWrite{QStringLiteral("messages"), QStringLiteral("gone"), std::nullopt}}));
            // Checked while the store is open: SQLite deletes the -wal file when the last
            // connection closes cleanly.
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/boxes.sqlite-wal")));
        }
        {
            // The journal mode is the file's: any later connection sees it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(folder + QStringLiteral("/boxes.sqlite"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        }
        // Runs after the inner scope has destroyed db and query. Qt warns that a connection is
        // still in use if either is alive at this point.
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        SqliteBoxStore reopened(folder + QStringLiteral("/boxes.sqlite"));
        // One entry, the key m: the removal in the batch left no empty row behind.
        QCOMPARE(reopened.open(QStringLiteral("messages"))->entries().size(), 1);
        QVERIFY(reopened.open(QStringLiteral("attachments"))->get(QStringLiteral("m-0")));
        // An empty folder name gives no store at all.
        QVERIFY(!SqliteBoxStore::inMemory()->openDurableIn(QString()));
    }

    void survivesAReopen() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("boxes.sqlite"));
        {
            SqliteBoxStore store(path);
            auto outbox = store.open(QStringLiteral("chat_outbox_messages_v1"));
            QVERIFY(outbox);
            QVERIFY(outbox->put(QStringLiteral("local-1"), Json{{"text", "Bonjour"}, {"order", 1}}));
            // 2.0 is written as a floating number so that the reopened store can be checked for
            // the number's kind, not just its value; it must not come back as the integer 2.
            QVERIFY(outbox->put(QStringLiteral("local-2"), Json{{"text", "Ça va ?"}, {"order", 2.0}}));
            // The same key in another box. It must outlast the removal of local-1 from the outbox
            // further down.
            QVERIFY(store.open(QStringLiteral("other"))->put(QStringLiteral("local-1"), Json(true)));
        }
        SqliteBoxStore reopened(path);
        auto outbox = reopened.open(QStringLiteral("chat_outbox_messages_v1"));
        QCOMPARE(outbox->keys(), (QStringList{QStringLiteral("local-1"), QStringLiteral("local-2")}));
        const auto second = outbox->get(QStringLiteral("local-2"));
        QVERIFY(second);
        QCOMPARE(json::string((*second)["text"]), QStringLiteral("Ça va ?"));
        QVERIFY((*second)["order"].is_number_float());
        QVERIFY(outbox->remove(QStringLiteral("local-1")));
        QVERIFY(!outbox->get(QStringLiteral("local-1")));
        QCOMPARE(reopened.open(QStringLiteral("other"))->keys().size(), 1); // boxes are apart
    }

    void aBoxIsOpenedOnce() {
        auto store = SqliteBoxStore::inMemory();
        auto a = store->open(QStringLiteral("kavelin_voice_recovery_v1"));
        auto b = store->open(QStringLiteral("kavelin_voice_recovery_v1"));
        // The same object, not an equal one, which is why the clear() through a is visible through
        // b.
        QCOMPARE(a.get(), b.get());
        QVERIFY(a->put(QStringLiteral("k"), Json::array({1, 2})));
        QVERIFY(a->clear());
        QVERIFY(b->keys().isEmpty());
    }

    void anUnopenableStoreGivesNoBox() {
        QTemporaryDir dir;
        // A plain file stands where the store's folder would have to be, so the database can't be
        // created under it.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SqliteBoxStore store(dir.filePath(QStringLiteral("file/boxes.sqlite")));
        // The failure shows as a closed store and a null box, so callers have to test the box
        // before using it.
        QVERIFY(!store.isOpen());
        QVERIFY(!store.open(QStringLiteral("x")));
    }
};

KAVELIN_TEST(BoxStoreTest)
#include "box_store_test.moc"
