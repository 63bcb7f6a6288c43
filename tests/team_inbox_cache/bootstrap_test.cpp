/*
 * Checks three steps of starting a team inbox from cached data: handing stored rows to a listener
 * in growing batches, turning JSON into conversation rows and back, and deciding whether a fetch
 * is still needed. The batch tests record the size of each batch inside the listener, whose return
 * value says whether to continue, and await drives the restore to its end. The JSON tests compare
 * decoded fields, and the decision test is a plain table. The slots share no state, so they can
 * run in any order.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "inbox_seed/team_inbox_bootstrap.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so both
// names, and the column names and types read by QFETCH, must stay in step.
class BootstrapTest final : public QObject {
    Q_OBJECT
private slots:
    // Sizes follow 1, 3, 7, 15 and so on, doubling plus one, and the last batch is cut to the rows
    // available: ten rows give 1, 3, 7, then 10 instead of 15. An empty list still produces one
    // batch of size 0, so the listener hears about it.
    void progressiveBatches_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("none") << 0 << QList<int>{0};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("ten") << 10 << QList<int>{1, 3, 7, 10};
        QTest::newRow("255") << 255 << QList<int>{1, 3, 7, 15, 31, 63, 127, 255};
        QTest::newRow("256") << 256 << QList<int>{1, 3, 7, 15, 31, 63, 127, 255, 256};
        // The restore stops at 256 rows, so the last 44 of these 300 never reach the listener.
        QTest::newRow("300 keeps 256") << 300 << QList<int>{1, 3, 7, 15, 31, 63, 127, 255, 256};
    }
    void progressiveBatches() {
        QFETCH(int, rows);
        QFETCH(QList<int>, batches);
        QList<int> input;
        for (int i = 0; i < rows; ++i) input.append(i);
        QList<int> sizes;
        bool prefixes = true;
        await(restoreConversationListProgressively<int>(input, [&](const TeamInboxProgressiveCacheBatch<int> &batch) {
            sizes.append(int(batch.rows.size()));
            // Batches are cumulative: each holds all rows from the start, not just the new ones.
            // Sizes alone would not notice wrong or reordered rows.
            prefixes = prefixes && batch.rows == input.first(batch.rows.size());
            return true;
        }));
        QCOMPARE(sizes, batches);
        QVERIFY(prefixes);
    }

    // The first batch is handed out at once; each later one only after the event loop turned.
    void yieldsBetweenBatches() {
        QList<int> sizes;
        Task<void> restore = restoreConversationListProgressively<int>({1, 2, 3, 4}, [&](const auto &batch) {
            sizes.append(int(batch.rows.size()));
            return true;
        });
        QCOMPARE(sizes, QList<int>{1});
        // One turn of the event loop releases exactly one more batch.
        QCoreApplication::processEvents();
        QCOMPARE(sizes, (QList<int>{1, 3}));
        await(std::move(restore));
        QCOMPARE(sizes, (QList<int>{1, 3, 4}));
    }

    void listenerStops() {
        QList<int> sizes;
        // Parentheses matter here: they make 100 copies of 7, while braces would make a list of
        // two numbers.
        QList<int> input(100, 7);
        await(restoreConversationListProgressively<int>(input, [&](const auto &batch) {
            sizes.append(int(batch.rows.size()));
            // The size was appended just before, so the first call returns true (1 < 2) and the
            // second false, which ends the restore before a batch of 7.
            return sizes.size() < 2;
        }));
        QCOMPARE(sizes, (QList<int>{1, 3}));
    }

    void decodeRows() {
        // Of seven elements three survive. A bare number, a missing id, a numeric last_text and a
        // string in label_ids each drop their row without harming its neighbours, while a numeric
        // source only falls back to the default passed in. The id may also come from conv_id, and
        // the unread count may be text.
        const Json value = *json::parse(R"([
            {"conversation_id":"c1","display_name":"Awa","last_time":"2026-12-16T10:00:00Z",
             "last_message_id":"m9","last_delivery_message_id":"m9","last_delivery_status":"read"},
            {"conv_id":"c2","source":"personal","unread_count":"3"},
            3,
            {"conversation_id":"c3","source":7},
            {"conversation_id":"c4","last_text":5},
            {"display_name":"no id"},
            {"conversation_id":"c5","label_ids":"x"}
        ])");
        const QList<InboxConversationLocal> rows = decodeInboxConversationLocalList(value, u"teamSupport"_s);
        QStringList ids;
        for (const InboxConversationLocal &row : rows) ids.append(row.fields().id + u'/' + row.fields().source);
        QCOMPARE(ids, (QStringList{u"c1/teamSupport"_s, u"c2/personal"_s, u"c3/teamSupport"_s}));
        QCOMPARE(rows[0].fields().displayName, u"Awa"_s);
        QCOMPARE(rows[0].fields().lastTime, Instant::parseIso8601(u"2026-12-16T10:00:00Z"_s));
        QCOMPARE(rows[1].fields().unreadCount, 3);
        QCOMPARE(rows[0].inboxDeliveryReceipt(), (InboxDeliveryReceipt{u"m9"_s, DeliveryStatus::read}));
        QCOMPARE(rows[1].inboxDeliveryReceipt(), std::nullopt);
        QVERIFY(decodeInboxConversationLocalList(Json(), u"teamSupport"_s).isEmpty());
        QVERIFY(decodeInboxConversationLocalList(*json::parse(R"({"a":1})"), u"teamSupport"_s).isEmpty());
    }

    // A row the cache wrote reads back as the same row.
    void cachedRowRoundTrip() {
        InboxConversationLocalFields f;
        f.id = u"c1"_s;
        f.source = u"teamSupport"_s;
        f.channel = u"whatsapp"_s;
        f.displayName = u"Awa"_s;
        f.phone = u"+237600000000"_s;
        f.labelIds = {u"l1"_s};
        f.labels = uR"([{"id":"l1"}])"_s;
        f.assignedToMemberId = u"m1"_s;
        f.isBlocked = true;
        f.lastText = u"Bonjour"_s;
        f.conversationStatus = u"open"_s;
        f.lastTime = Instant::parseIso8601(u"2026-12-16T10:00:00.000123Z"_s);
        f.updateTime = f.lastTime;
        f.firstTime = Instant::parseIso8601(u"2026-12-01T10:00:00Z"_s);
        f.unreadCount = 2;
        const InboxConversationLocal row(f);
        // The decoder wants an array, so the single cached map is wrapped in one; a bare object
        // would decode to an empty list.
        const QList<InboxConversationLocal> back = decodeInboxConversationLocalList(Json::array({row.toCacheMap()}), u"teamSupport"_s);
        // QCOMPARE leaves the slot on failure, so first() is not reached on an empty list.
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().fields(), f);
    }

    // Completeness is checked ahead of the row count: a complete cache with 0 rows means an empty
    // inbox, not a miss. Only when it is incomplete do the rows choose between partial_seed and
    // cache_miss, and both of those fetch.
    void decisions_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("fetch");
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<QString>("reason");
        QTest::newRow("complete, nothing shown") << 0 << true << false << false << u"complete"_s;
        QTest::newRow("complete, rows shown") << 5 << true << false << false << u"complete"_s;
        QTest::newRow("partial seed") << 5 << false << true << true << u"partial_seed"_s;
        QTest::newRow("cache miss") << 0 << false << true << false << u"cache_miss"_s;
    }
    void decisions() {
        QFETCH(int, rows);
        QFETCH(bool, complete);
        QFETCH(bool, fetch);
        QFETCH(bool, seeded);
        QFETCH(QString, reason);
        QCOMPARE(TeamInboxBootstrapController::decide(rows, complete), (TeamInboxBootstrapDecision{fetch, seeded, reason}));
    }
};

KAVELIN_TEST(BootstrapTest)

#include "bootstrap_test.moc"
