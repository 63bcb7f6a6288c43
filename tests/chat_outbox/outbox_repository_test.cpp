/*
 * Tests the outbox repository by saving through it, closing and opening the store with reopen(),
 * and comparing what comes back. reopen() gives the number of records that start set aside, so 0
 * means that all of them were readable. Stored and cached messages are separate: cases that need a
 * message in both call saveMessage and then replaceInCache. Where the raw records matter, a case
 * opens the boxes of disk.sqlite itself. Each case or table row has its own OutboxDisk, so nothing
 * passes from one to the next.
 */
#include "support/test_registry.h"

#include "outbox_store_fixture.h"
#include "outbox_test_types.h"

#include "runtime/diagnostics/debug_log.h"

#include <QTest>

namespace {

// Messages all belong to conversation c-1 unless a case changes that, and the text contains the
// id, so two messages are not equal by chance.
OutboxMessage message(const QString &id, qint64 createdAtMs, qint64 order,
                      OutboxMessageStatus status = OutboxMessageStatus::queued) {
    OutboxMessage m;
    m.localId = id;
    m.conversationId = QStringLiteral("c-1");
    m.chatContext = QStringLiteral("whatsapp");
    m.senderContext = QStringLiteral("member");
    m.createdAtMs = createdAtMs;
    m.updatedAtMs = createdAtMs;
    m.enqueueOrder = order;
    m.bodyText = QStringLiteral("Bonjour ") + id;
    m.status = status;
    return m;
}

OutboxAttachment attachment(const QString &messageId, int index) {
    OutboxAttachment a;
    // The index becomes part of the id, and attachments sort by id as text. Cases choose indexes
    // such as 2 and 10 to make that visible.
    a.id = messageId + QLatin1Char('-') + QString::number(index);
    a.messageLocalId = messageId;
    a.kind = QStringLiteral("image");
    // Only a path is recorded; no file is created here, so these cases must not need the
    // attachment's content.
    a.localPath = QStringLiteral("/copies/") + a.id;
    a.bytesLength = 10 + index;
    return a;
}

// Keeps the order of the list, so comparing its result checks the sorting as well as which entries
// are there.
QStringList ids(const QList<OutboxEntry> &entries) {
    QStringList out;
    for (const OutboxEntry &entry : entries)
        out.append(entry.message.localId);
    return out;
}

} // namespace

// The outbox's store over a real SQLite file: what a start finds again, what it repairs or sets
// aside, the provider hold against stale copies, and a write that fails leaving nothing of it.
class OutboxRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    void aStartFindsEveryEntryAgainInOutboxOrder() {
        OutboxDisk disk;
        // Has the latest creation time but the middle order, 2. It must come last, after "c" with
        // order 3, because creation time is compared before order.
        OutboxMessage visitor = message(QStringLiteral("b"), 2000, 2);
        visitor.senderContext = QStringLiteral("visitor");
        visitor.visitorSessionToken = QStringLiteral("vst-secret");
        OutboxEntry withFiles{message(QStringLiteral("a"), 1000, 1), {}};
        for (int i : {0, 2, 10})
            withFiles.attachments.append(attachment(QStringLiteral("a"), i));
        disk.repository->saveNewEntry(withFiles);
        disk.repository->saveNewEntry(OutboxEntry{visitor, {}});
        disk.repository->saveNewEntry(OutboxEntry{message(QStringLiteral("c"), 1000, 3), {}});

        QCOMPARE(disk.reopen(), 0);
        const auto &entries = disk.repository->entries();
        // "a" and "c" were both created at 1000 and are separated by their orders, 1 and 3; "b"
        // follows at 2000.
        QCOMPARE(ids(entries), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
        QStringList attachmentIds;
        for (const auto &a : entries.first().attachments)
            attachmentIds.append(a.id);
        // Saved as 0, 2, 10 and returned in text order, where "a-10" comes before "a-2".
        QCOMPARE(attachmentIds, (QStringList{QStringLiteral("a-0"), QStringLiteral("a-10"), QStringLiteral("a-2")}));
        // The whole record can be compared because "a" has no session token; for "b" the token is
        // missing after a start.
        QCOMPARE(entries.first().message, withFiles.message);
        // The session token never reached the disk; its key is there, null.
        const Json stored = *disk.sqlite->open(QString::fromLatin1(OutboxRepository::messagesBox))->get("b");
        QVERIFY(stored.contains("visitor_session_token") && stored["visitor_session_token"].is_null());
        QVERIFY(!disk.repository->findByLocalId(QStringLiteral("b")).message.visitorSessionToken);
        // One more than the highest order found, which is 3.
        QCOMPARE(disk.repository->nextEnqueueOrder(), qint64(4));
        // An unknown id gives an empty entry, not an exception, so callers have to test isEmpty().
        QVERIFY(disk.repository->findByLocalId(QStringLiteral("zz")).isEmpty());
    }

    void duplicateAndMissingOrdersAreRenumberedAndSaved_data() {
        QTest::addColumn<QList<qint64>>("stored"); // for messages created at 1, 2, 3… ms
        QTest::addColumn<QList<qint64>>("expected");
        QTest::addColumn<qint64>("next");
        // The first 5 stays and the second moves to 6. That number now belongs to it, so the
        // stored 6 moves on to 7, and the next free order is 8.
        QTest::newRow("5, 5, 6") << QList<qint64>{5, 5, 6} << QList<qint64>{5, 6, 7} << qint64(8);
        // An order of 0 counts as missing and is replaced by the first valid one, 1.
        QTest::newRow("a lone 0") << QList<qint64>{0} << QList<qint64>{1} << qint64(2);
        // A negative order counts as missing too. It gets 1, below the existing 9, which stays as
        // it is.
        QTest::newRow("negative then high") << QList<qint64>{-3, 9} << QList<qint64>{1, 9} << qint64(10);
        // Orders need to be positive and distinct, not rising with creation time: 4, 2, 7 is left
        // alone.
        QTest::newRow("distinct stay") << QList<qint64>{4, 2, 7} << QList<qint64>{4, 2, 7} << qint64(8);
    }
    void duplicateAndMissingOrdersAreRenumberedAndSaved() {
        QFETCH(QList<qint64>, stored);
        QFETCH(QList<qint64>, expected);
        QFETCH(qint64, next);
        OutboxDisk disk;
        // Creation times 1, 2, 3 fix the sequence in which entries come back, so the orders read
        // later line up with the row's lists whatever their values.
        for (int i = 0; i < stored.size(); ++i)
            disk.repository->saveMessage(message(QString(QChar(u'a' + i)), i + 1, stored.at(i)));
        disk.reopen();
        QList<qint64> orders;
        for (const auto &entry : disk.repository->entries())
            orders.append(entry.message.enqueueOrder);
        QCOMPARE(orders, expected);
        QCOMPARE(disk.repository->nextEnqueueOrder(), next);
        disk.reopen(); // the repair was saved: a second start finds the same orders
        orders.clear();
        for (const auto &entry : disk.repository->entries())
            orders.append(entry.message.enqueueOrder);
        QCOMPARE(orders, expected);
    }

    void anUnreadableRecordIsSetAsideAndTheRestStarts() {
        OutboxDisk disk;
        disk.repository->saveMessage(message(QStringLiteral("good"), 1, 1));
        auto messages = disk.sqlite->open(QString::fromLatin1(OutboxRepository::messagesBox));
        // Written straight into the box, past the repository, which would not produce such
        // records. This one has its id but a number as its text; the next has no id at all.
        QVERIFY(messages->put(QStringLiteral("bad"), Json{{"local_id", "bad"}, {"body_text", 42}, {"note", "privé"}}));
        QVERIFY(messages->put(QStringLiteral("nokey"), Json{{"body_text", "x"}}));
        // Has to exist before reopen(), since the lines it must catch are logged during that
        // start.
        LogCapture log;
        QCOMPARE(disk.reopen(), 2);
        QCOMPARE(ids(disk.repository->entries()), QStringList{QStringLiteral("good")});
        // Opened again after reopen(), because the earlier handle came from before the restart.
        messages = disk.sqlite->open(QString::fromLatin1(OutboxRepository::messagesBox));
        QCOMPARE(messages->keys(), QStringList{QStringLiteral("good")});
        auto aside = disk.sqlite->open(QString::fromLatin1(OutboxRepository::setAsideBox));
        QCOMPARE(aside->keys().size(), 2);
        QVERIFY(log.contains(QStringLiteral("bad")));
        QVERIFY(!log.contains(QStringLiteral("privé"))); // logged by key, never by content
        // The records set aside have left the messages box, so the next start does not meet or
        // count them again.
        QCOMPARE(disk.reopen(), 0);
    }

    void aHeldMessageIsNotOverwrittenByAStaleCopy_data() {
        QTest::addColumn<OutboxMessageStatus>("cached");
        QTest::addColumn<OutboxMessageStatus>("incoming");
        QTest::addColumn<OutboxMessageStatus>("written");
        using S = OutboxMessageStatus;
        QTest::newRow("awaiting, queued comes") << S::awaitingReceipt << S::queued << S::awaitingReceipt;
        QTest::newRow("awaiting, failed comes") << S::awaitingReceipt << S::failed << S::awaitingReceipt;
        QTest::newRow("awaiting, sent comes") << S::awaitingReceipt << S::sent << S::sent;
        // A refusal is final against an older state: the message does not go back to waiting for a
        // receipt.
        QTest::newRow("rejected, awaiting comes") << S::providerRejected << S::awaitingReceipt << S::providerRejected;
        QTest::newRow("awaiting, rejected comes") << S::awaitingReceipt << S::providerRejected << S::providerRejected;
        // A sent message is not put back to awaiting its receipt, yet the next row shows that
        // queued does replace sent. The protection depends on the pair of statuses, not on the
        // cached one alone.
        QTest::newRow("sent, awaiting comes") << S::sent << S::awaitingReceipt << S::sent;
        QTest::newRow("sent, queued comes") << S::sent << S::queued << S::queued;
        QTest::newRow("queued, sending comes") << S::queued << S::sending << S::sending;
    }
    void aHeldMessageIsNotOverwrittenByAStaleCopy() {
        QFETCH(OutboxMessageStatus, cached);
        QFETCH(OutboxMessageStatus, incoming);
        QFETCH(OutboxMessageStatus, written);
        OutboxDisk disk;
        const OutboxMessage current = message(QStringLiteral("m"), 1, 1, cached);
        disk.repository->saveMessage(current);
        // The current message is put in the store and in the cache before the stale copy arrives,
        // so both have something to protect.
        disk.repository->replaceInCache(current);
        OutboxMessage stale = current;
        stale.status = incoming;
        // A second change besides the status, to show whether a refused copy is dropped as a whole
        // or merged in part.
        stale.bodyText = QStringLiteral("changé");
        disk.repository->saveMessage(stale);
        disk.repository->replaceInCache(stale);
        // Checks the cache; after the reopen below, the same check is made on what was stored. A
        // guard on only one of them would let the two drift apart until the next start.
        QCOMPARE(disk.repository->findByLocalId(QStringLiteral("m")).message.status, written);
        disk.reopen();
        const OutboxMessage &onDisk = disk.repository->findByLocalId(QStringLiteral("m")).message;
        QCOMPARE(onDisk.status, written);
        // Kept means kept whole: the stale copy's other changes are dropped too.
        QCOMPARE(*onDisk.bodyText, written == cached ? *current.bodyText : QStringLiteral("changé"));
    }

    void aFailedWriteLeavesNothingOfTheEntry_data() {
        QTest::addColumn<int>("failing");
        QTest::newRow("first attachment") << 1;
        QTest::newRow("second attachment") << 2;
        // The attachments are written before the message, so with two attachments the message is
        // the third write.
        QTest::newRow("the message") << 3;
    }
    void aFailedWriteLeavesNothingOfTheEntry() {
        QFETCH(int, failing);
        OutboxDisk disk;
        disk.store->failWriteNumber = failing;
        OutboxEntry entry{message(QStringLiteral("m"), 1, 1),
                          {attachment(QStringLiteral("m"), 0), attachment(QStringLiteral("m"), 1)}};
        QVERIFY_THROWS_EXCEPTION(OutboxStoreError, disk.repository->saveNewEntry(entry));
        disk.reopen();
        QVERIFY(disk.repository->entries().isEmpty());
        // Looks into the box itself: attachments left without a message would not show up in
        // entries().
        QVERIFY(disk.sqlite->open(QString::fromLatin1(OutboxRepository::attachmentsBox))->keys().isEmpty());
    }

    void attachmentsFollowTheirMessageAndWatchersGetSnapshots() {
        OutboxDisk disk;
        disk.repository->publish(); // nobody listens: nothing to do
        const OutboxMessage m = message(QStringLiteral("m"), 1, 1);
        disk.repository->replaceInCache(m, QList<OutboxAttachment>{attachment(QStringLiteral("m"), 0)});
        OutboxAttachment uploaded = attachment(QStringLiteral("m"), 0);
        uploaded.uploadStatus = QStringLiteral("uploaded");
        // Has the same id, m-0, as the cached attachment and so replaces it; m-1 on the next line
        // is new and is added, which makes two.
        disk.repository->saveAttachment(uploaded);
        disk.repository->saveAttachment(attachment(QStringLiteral("m"), 1));
        disk.repository->saveAttachment(attachment(QStringLiteral("orphan"), 0)); // box only
        const OutboxEntry &cached = disk.repository->findByLocalId(QStringLiteral("m"));
        QCOMPARE(cached.attachments.size(), 2);
        QCOMPARE(cached.attachments.first().uploadStatus, QStringLiteral("uploaded"));
        QCOMPARE(disk.repository->loadAttachments(QStringLiteral("orphan")).size(), 1);

        // Declared before the subscription and so destroyed after it, because the listener writes
        // into it by reference.
        QList<QStringList> seen;
        auto watch = disk.repository->watchConversation(QStringLiteral("c-1"),
                                                        [&](const QList<OutboxEntry> &e) { seen.append(ids(e)); });
        // The listener is called once on subscribing, with the entries as they are, before another
        // publish().
        QCOMPARE(seen, (QList<QStringList>{{QStringLiteral("m")}}));
        OutboxMessage other = message(QStringLiteral("o"), 0, 2);
        other.conversationId = QStringLiteral("c-2");
        disk.repository->replaceInCache(other);
        // Created at 0, before "m" at 1, so it must be listed first despite its higher order.
        disk.repository->replaceInCache(message(QStringLiteral("n"), 0, 3));
        disk.repository->publish();
        // Only the last list is compared: the number of notifications is left open, but the
        // message of c-2 must not be in it.
        QCOMPARE(seen.last(), (QStringList{QStringLiteral("n"), QStringLiteral("m")}));
    }
};

KAVELIN_TEST(OutboxRepositoryTest)
#include "outbox_repository_test.moc"
