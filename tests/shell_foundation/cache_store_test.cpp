#include "support/async_test.h"
#include "support/test_registry.h"

#include "cache/memory_cache_store.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>

using namespace kavelin::cache;

class CacheStoreTest final : public QObject {
    Q_OBJECT
private slots:
    void stableIds_data() {
        QTest::addColumn<QString>("nameSpace");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stableId");
        QTest::newRow("empty parts hash \"::\"") << "" << "" << "v2_980630f5";
        QTest::newRow("colliding pair, first") << "ns" << "k617558" << "v2_f0ef13d3";
        QTest::newRow("colliding pair, second") << "ns" << "k1249020" << "v2_f0ef13d3";
    }
    void stableIds() {
        QFETCH(QString, nameSpace);
        QFETCH(QString, key);
        QFETCH(QString, stableId);
        const CacheKey cacheKey(nameSpace, key);
        QCOMPARE(cacheKey.stableId(), stableId);
        QCOMPARE(cacheKey.storeId(), nameSpace + QStringLiteral("::") + stableId);
    }

    void hashesUtf16Units() {
        // "é" is one unit 0x00E9 and "😀" two surrogate units: the hash sees units, not bytes.
        QCOMPARE(fnv1a32(QStringLiteral("a")), 0xe40c292cu);
        const QString composed = QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80");
        const QString fromUnits = QString(QChar(0x00E9)) + QChar(0xD83D) + QChar(0xDE00);
        QCOMPARE(fnv1a32(composed), fnv1a32(fromUnits));
        quint32 expected = 0x811C9DC5u;
        for (quint16 unit : {quint16(0x00E9), quint16(0xD83D), quint16(0xDE00)}) {
            expected ^= unit;
            expected *= 16777619u;
        }
        QCOMPARE(fnv1a32(composed), expected);
    }

    void expiryAndOverwrite() {
        FakeClock clock;
        MemoryCacheStore store(clock);
        const CacheKey key(QStringLiteral("chat_media_urls"), QStringLiteral("m1"));
        await(store.write(key, CacheEntry{QStringLiteral("first"), clock.now().plusMicros(1000), 1}));
        await(store.write(key, CacheEntry{QStringLiteral("second"), clock.now().plusMicros(1000), 1}));
        QCOMPARE(store.size(), 1);
        clock.advance(1000);
        QCOMPARE(await(store.read(key))->payload, QStringLiteral("second")); // equal to now: still there
        clock.advance(1);
        QVERIFY(!await(store.read(key)));
        QCOMPARE(store.size(), 1); // reading leaves the expired entry in place
        await(store.remove(CacheKey(QStringLiteral("chat_media_urls"), QStringLiteral("never"))));
        await(store.remove(key));
        QCOMPARE(store.size(), 0);
        await(store.write(key, CacheEntry{QStringLiteral("forever"), std::nullopt, 6}));
        clock.advance(seconds(86400));
        QCOMPARE(await(store.read(key))->version, 6);
    }

    void collidingKeysKeepTheirOwnSlots() {
        FakeClock clock;
        MemoryCacheStore store(clock);
        const CacheKey first(QStringLiteral("ns"), QStringLiteral("k617558"));
        const CacheKey second(QStringLiteral("ns"), QStringLiteral("k1249020"));
        QCOMPARE(first.stableId(), second.stableId());
        await(store.write(first, CacheEntry{QStringLiteral("one"), std::nullopt, 1}));
        await(store.write(second, CacheEntry{QStringLiteral("two"), std::nullopt, 1}));
        QCOMPARE(await(store.read(first))->payload, QStringLiteral("one"));
        QCOMPARE(await(store.read(second))->payload, QStringLiteral("two"));
    }

    void staleness() {
        FakeClock clock;
        const Instant fetched = clock.now();
        QVERIFY(cacheIsStale(std::nullopt, clock));
        clock.advance(600'000'000);
        QVERIFY(!cacheIsStale(fetched, clock));
        clock.advance(1);
        QVERIFY(cacheIsStale(fetched, clock));
    }
};

KAVELIN_TEST(CacheStoreTest)
#include "cache_store_test.moc"
