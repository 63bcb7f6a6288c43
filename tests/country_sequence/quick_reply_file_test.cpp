#include "support/test_registry.h"

#include "support/loopback_wait.h"

#include "chat_services/quick_reply_cache.h"
#include "runtime/clock/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

using namespace kavelin::message;

namespace {

const QString kScope = QStringLiteral("user:agent-1|ws:8a1d3c52");
const QString kOtherScope = QStringLiteral("user:agent-1|ws:other");

QuickReplyRows rows(int n) {
    QuickReplyRows out;
    for (int i = 0; i < n; ++i)
        out.append(Json{{"id", QStringLiteral("qr-%1").arg(i).toStdString()}, {"shortcut", "bonjour"}, {"content", "Bonjour é 👋"}});
    return out;
}

QByteArray gzipped(const QByteArray &text) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(text.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QString fileIn(const QTemporaryDir &dir) { return dir.filePath(QStringLiteral("QuickReplies/cache.json.gz")); }

void writeFile(const QTemporaryDir &dir, const QByteArray &bytes) {
    QDir().mkpath(dir.filePath(QStringLiteral("QuickReplies")));
    QFile out(fileIn(dir));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// Waits for the store's flush that the fake clock started.
bool flushed(QuickRepliesFileStore &store, FakeClock &clock) {
    QSignalSpy spy(&store, &QuickRepliesFileStore::flushed);
    clock.advance(QuickRepliesFileStore::kFlushDelayMicros);
    return spinUntil([&] { return !spy.isEmpty(); }) && spy.first().first().toBool();
}

} // namespace

// The quick-replies file: written 800 ms after the last write, read back by the next store over
// the same folder for its own scope only, and unreadable files reading as none.
class QuickReplyFileTest final : public QObject {
    Q_OBJECT
private slots:
    void roundTripForItsScopeOnly() {
        QTemporaryDir dir;
        FakeClock clock;
        {
            QuickRepliesFileStore store(dir.path(), clock);
            store.write(kScope, rows(2));
            QCOMPARE(store.read(kScope)->size(), 2); // from memory at once
            QVERIFY(flushed(store, clock));
        }
        QuickRepliesFileStore next(dir.path(), clock); // a restart
        QCOMPARE(next.read(kScope), std::optional<QuickReplyRows>(rows(2)));
        QVERIFY(!next.read(kOtherScope));
        // Readers of the first format find their keys; the scope is one more.
        QFile in(fileIn(dir));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QCOMPARE(quint8(bytes.at(0)), quint8(0x1f));
        QCOMPARE(quint8(bytes.at(1)), quint8(0x8b));
        QCOMPARE(QuickRepliesFileStore::decodePayload(bytes)->scope, kScope);
        // Cleared at sign-out: the file goes, nothing is offered.
        next.clearAll();
        QVERIFY(!QFile::exists(fileIn(dir)));
        QVERIFY(!next.read(kScope));
    }

    void unreadableFilesReadAsNone_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = QuickRepliesFileStore::encodePayload(kScope, rows(3), 1);
        QTest::newRow("truncated") << good.left(good.size() - 6);
        QTest::newRow("not gzip") << QByteArray("{\"v\":1,\"scope\":\"x\",\"items\":[{\"id\":\"a\"}]}");
        QTest::newRow("raw deflate") << good.mid(10);
        QTest::newRow("not json") << gzipped("v=1 items=none");
        QTest::newRow("empty") << QByteArray();
    }
    void unreadableFilesReadAsNone() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        FakeClock clock;
        writeFile(dir, bytes);
        QuickRepliesFileStore store(dir.path(), clock);
        QVERIFY(!store.read(kScope));
        QVERIFY(!QuickRepliesFileStore::decodePayload(bytes) || QuickRepliesFileStore::decodePayload(bytes)->items.isEmpty());
    }

    // An array-only file is read as the items of a payload, but it records no scope: it is
    // offered to nobody.
    void anArrayOnlyFileIsOfferedToNobody() {
        const QByteArray bytes = gzipped(R"([{"id":"a","shortcut":"x"},3,{"id":"b"}])");
        const auto decoded = QuickRepliesFileStore::decodePayload(bytes);
        QVERIFY(decoded);
        QCOMPARE(decoded->items.size(), 2);
        QVERIFY(decoded->scope.isEmpty());
        QTemporaryDir dir;
        FakeClock clock;
        writeFile(dir, bytes);
        QuickRepliesFileStore reader(dir.path(), clock);
        QVERIFY(!reader.read(kScope));
        QVERIFY(!reader.read(QString()));
    }

    // Writes within 800 ms replace one another and restart the wait; an empty list keeps the
    // file; a folder removed meanwhile is made again.
    void debounceOnTheFakeClock() {
        QTemporaryDir dir;
        FakeClock clock;
        QuickRepliesFileStore store(dir.path(), clock);
        store.write(kScope, rows(1));
        clock.advance(QuickRepliesFileStore::kFlushDelayMicros - 1);
        QVERIFY(!QFile::exists(fileIn(dir)));
        store.write(kScope, rows(4));
        clock.advance(QuickRepliesFileStore::kFlushDelayMicros - 1);
        QVERIFY(store.flushPending());
        QVERIFY(!QFile::exists(fileIn(dir)));
        QDir(dir.filePath(QStringLiteral("QuickReplies"))).removeRecursively();
        QSignalSpy spy(&store, &QuickRepliesFileStore::flushed);
        clock.advance(1);
        QVERIFY(spinUntil([&] { return !spy.isEmpty(); }));
        QVERIFY(spy.first().first().toBool());
        store.write(kScope, {});
        QVERIFY(!store.flushPending());
        QuickRepliesFileStore next(dir.path(), clock);
        QCOMPARE(next.read(kScope)->size(), 4);
    }

    void anotherScopeOverwritesTheFile() {
        QTemporaryDir dir;
        FakeClock clock;
        {
            QuickRepliesFileStore store(dir.path(), clock);
            store.write(kScope, rows(2));
            store.write(kOtherScope, rows(1));
            QVERIFY(flushed(store, clock));
            QCOMPARE(store.read(kScope)->size(), 2); // still in this store's memory
        }
        QuickRepliesFileStore next(dir.path(), clock);
        QVERIFY(!next.read(kScope));
        QCOMPARE(next.read(kOtherScope)->size(), 1);
    }
};

KAVELIN_TEST(QuickReplyFileTest)
#include "quick_reply_file_test.moc"
