/*
 * Drives an outbox queue against a fixture disk and a clock moved by hand, and checks which
 * entries are sent, in what order and when the next run is due. One test class calls the recovery
 * steps directly and reads the stored message back; the other runs the whole queue with scripted
 * send attempts. Those attempts pass through a shared set of operations that logs them before the
 * script decides whether the entry is sent, fails, hangs or throws. The queue uses the same
 * operations again when a timer starts a later run, so the log and the flags captured by a script
 * must live until the test ends.
 */
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "outbox_queue_fixture.h"
#include "outbox_test_types.h"

#include "outbox_records/outbox_delivery_type.h"
#include "runtime/async/shared_completion.h"

#include <QTest>

namespace {

// One second in microseconds, the unit of the clock's advance and of the delay options. Message
// times are in milliseconds, so advancing by 2 * kLoopSec moves nowMs() by 2000.
constexpr qint64 kLoopSec = 1'000'000;

// What the scripted send attempts did, in order.
struct LoopSendLog {
    // Filled before the attempt runs, so an attempt that fails or hangs is listed too, and an
    // entry that is retried appears twice.
    QStringList sent; // local ids, in the order they were attempted
    // Attempts begun and not yet ended. maxActive keeps the highest value reached: 1 means that no
    // two attempts overlapped.
    int active = 0;
    int maxActive = 0;
};

// A send attempt that marks its entry sent: what a successful pipeline leaves.
Task<void> loopMarkSent(OutboxQueueDisk *disk, OutboxEntry entry) {
    // The change goes through the disk by local id, not through the entry, which is this
    // coroutine's own copy. The next pass of the queue therefore sees the entry as sent.
    disk->set(entry.message.localId, [&](OutboxMessage &m) {
        m.status = OutboxMessageStatus::sent;
        m.serverMessageId = m.localId;
    });
    co_return;
}

// Builds the operations handed to the queue. An empty attempt means that every send succeeds, and
// the default ready means that the backend is up. The disk and the log are held by reference or
// pointer, so both must outlive the operations and any attempt still suspended.
OutboxQueueService::Operations loopOperationsFor(OutboxQueueDisk &disk, LoopSendLog &log,
                                             std::function<Task<void>(OutboxEntry)> attempt = {},
                                             std::function<bool()> ready = [] { return true; }) {
    OutboxQueueService::Operations ops;
    ops.isReady = std::move(ready);
    ops.reconcile = [&disk](OutboxEntry entry) { return disk.reconcile->reconcileWithRemote(std::move(entry)); };
    OutboxQueueDisk *d = &disk;
    LoopSendLog *l = &log;
    // This lambda is a coroutine: its parameter lives in the coroutine frame, but d, l and attempt
    // live in the closure. The closure must therefore still exist when a suspended attempt resumes
    // and reads them.
    ops.sendEntry = [d, l, attempt](OutboxEntry entry) -> Task<void> {
        l->sent.append(entry.message.localId);
        // The increment comes before the comparison, so the attempt counts itself: alone it gives
        // 1, and one started while another is suspended gives 2.
        l->maxActive = std::max(l->maxActive, ++l->active);
        if (attempt) co_await attempt(entry);
        else co_await loopMarkSent(d, entry);
        // Reached when the attempt ends, not when the queue stops waiting for it. An attempt
        // abandoned at its time-out stays counted until it is released.
        --l->active;
    };
    return ops;
}

} // namespace

// Putting an entry back on track: a retry after a delay or a give-up, the time-out of a send,
// a send stuck too long, sends cut by the end of the previous process, connectivity back.
class QueueRecoveryTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the _data slot first, then the slot of the same name once per row. QFETCH finds
    // a column by its name, so the variables there must keep the names and types declared here.
    void aTransientFailureRetriesOrGivesUp_data() {
        QTest::addColumn<qint64>("retryCount");
        QTest::addColumn<bool>("keepRetrying");
        QTest::addColumn<OutboxMessageStatus>("cached");
        QTest::addColumn<OutboxMessageStatus>("status");
        QTest::addColumn<qint64>("retryAfter");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("dueInSeconds");
        // The limit is inclusive: a count of 9 becomes 10 and is still queued. The delays in these
        // rows fit two seconds per retry, capped at 30: retry 1 gives 2 s, retry 10 gives 20 s,
        // and retry 51 would give 102 s but stays at 30 s.
        QTest::newRow("9 of 10: the tenth retry") << qint64(9) << false << OutboxMessageStatus::sending
                                                  << OutboxMessageStatus::queued << qint64(10) << "Retrying 10/10..." << qint64(20);
        // With ten retries used up the count stays at 10, no retry time is set, and the label is
        // the caller's own text instead of the retry progress.
        QTest::newRow("10 of 10: given up") << qint64(10) << false << OutboxMessageStatus::sending
                                            << OutboxMessageStatus::failed << qint64(10) << "Échec" << qint64(0);
        QTest::newRow("first failure") << qint64(0) << false << OutboxMessageStatus::sending << OutboxMessageStatus::queued
                                       << qint64(1) << "Retrying 1/10..." << qint64(2);
        // keepRetrying lifts the limit but not the cap on the delay, and the label still counts
        // against 10.
        QTest::newRow("keep retrying past any limit") << qint64(50) << true << OutboxMessageStatus::sending
                                                      << OutboxMessageStatus::queued << qint64(51) << "Retrying 51/10..."
                                                      << qint64(30);
        // A failure reported late must not undo a status the entry has reached meanwhile. For
        // sent, and for awaitingReceipt below, the count, label and retry time all stay as they
        // were.
        QTest::newRow("already sent: untouched") << qint64(3) << false << OutboxMessageStatus::sent
                                                 << OutboxMessageStatus::sent << qint64(3) << "" << qint64(0);
        QTest::newRow("held: untouched") << qint64(3) << false << OutboxMessageStatus::awaitingReceipt
                                         << OutboxMessageStatus::awaitingReceipt << qint64(3) << "" << qint64(0);
    }
    void aTransientFailureRetriesOrGivesUp() {
        QFETCH(qint64, retryCount);
        QFETCH(bool, keepRetrying);
        QFETCH(OutboxMessageStatus, cached);
        QFETCH(OutboxMessageStatus, status);
        QFETCH(qint64, retryAfter);
        QFETCH(QString, label);
        QFETCH(qint64, dueInSeconds);
        OutboxQueueDisk disk;
        // Both the cached message and the entry passed to the recovery come from this call, so the
        // status under test is in place before the failure is reported.
        const OutboxEntry entry = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA), [&](OutboxMessage &m) {
            m.status = cached;
            m.retryCount = retryCount;
        });
        OutboxQueueRecovery::TransientOptions options;
        options.keepRetrying = keepRetrying;
        await(disk.queue->recovery().handleTransientFailure(entry.attachments, QStringLiteral("HTTP_503"),
                                                            QStringLiteral("Échec"), entry.message, QStringLiteral("test"),
                                                            options));
        const OutboxMessage &after = disk.message(entry.message.localId);
        QCOMPARE(after.status, status);
        QCOMPARE(after.retryCount, retryAfter);
        QCOMPARE(after.lastErrorLabel.value_or(QString()), label);
        // A retry time of 0 means that none is set, so it is compared as 0 rather than as a large
        // negative difference. The division drops any part of a second.
        QCOMPARE(after.nextRetryAtMs == 0 ? 0 : (after.nextRetryAtMs - disk.nowMs()) / 1000, dueInSeconds);
        // What the cache says is what the next start reads.
        disk.reopen();
        QCOMPARE(disk.message(entry.message.localId).status, status);
    }

    void aGiveUpAsksTheServerFirstOnlyWhenTold() {
        // The backend is not ready here: reconciling finds nothing, so the entry fails.
        OutboxQueueDisk disk;
        // Ten retries are already used up, so this failure takes the give-up path, the one on
        // which reconcileBeforeFail matters.
        const OutboxEntry entry = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA),
                                           [](OutboxMessage &m) { m.retryCount = 10; });
        OutboxQueueRecovery::TransientOptions options;
        options.reconcileBeforeFail = true;
        await(disk.queue->recovery().handleTransientFailure(entry.attachments, QStringLiteral("X"), QStringLiteral("Échec"),
                                                            entry.message, {}, options));
        QCOMPARE(disk.message(entry.message.localId).status, OutboxMessageStatus::failed);
    }

    void aTimedOutSendIsRetriedAfterTheAmbiguousFloor() {
        OutboxQueueDisk disk;
        const OutboxEntry entry = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA),
                                           [](OutboxMessage &m) { m.status = OutboxMessageStatus::sending; });
        // Taken before the time-out, as the real attempt would do. The number identifies this
        // attempt, so the check at the end can show that the time-out made it stale.
        const qint64 generation = disk.queue->policy().beginSend(entry.message.localId);
        // The limit passed in ends up in the error text in whole seconds: 25,000,000 microseconds
        // gives send_timeout_25s.
        await(disk.queue->recovery().handleSendTimeout(entry, 25 * kLoopSec));
        const OutboxMessage &after = disk.message(entry.message.localId);
        QCOMPARE(after.status, OutboxMessageStatus::queued);
        QCOMPARE(after.lastError.value_or(QString()), QStringLiteral("send_timeout_25s"));
        // A send that timed out may still have arrived, so the wait is 8 s where an ordinary first
        // failure waits 2 s.
        QCOMPARE(after.nextRetryAtMs - disk.nowMs(), qint64(8000));
        // The abandoned attempt stops at its next check.
        QVERIFY(disk.queue->policy().shouldAbortSend(entry.message.localId, generation));
    }

    void aSendIsStuckAtTheLimitNotBefore() {
        OutboxQueueDisk disk;
        const OutboxEntry entry = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA),
                                           [](OutboxMessage &m) { m.status = OutboxMessageStatus::sending; });
        // The two steps bracket the limit: at 119 s the entry is left alone, and at 119 + 1 = 120
        // s exactly it is queued again.
        disk.clock.advance(119 * kLoopSec);
        await(disk.queue->recovery().failStuckEntries());
        QCOMPARE(disk.message(entry.message.localId).status, OutboxMessageStatus::sending);
        disk.clock.advance(1 * kLoopSec);
        await(disk.queue->recovery().failStuckEntries());
        QCOMPARE(disk.message(entry.message.localId).status, OutboxMessageStatus::queued);
        QCOMPARE(disk.message(entry.message.localId).lastError.value_or(QString()), QStringLiteral("send_timeout_stuck"));
    }

    void sendsCutByTheLastProcessAreQueuedAgain_data() {
        QTest::addColumn<qint64>("retryCount");
        QTest::addColumn<qint64>("dueMs");
        QTest::addColumn<QString>("label");
        // The delays fit the retry after the stored count, at two seconds each, kept between 8 s
        // and 30 s: count 0 gives 2 and is raised to 8, count 4 gives 5 * 2 = 10, count 20 gives
        // 42 and is cut to 30. The label shows the stored count and is empty for 0.
        QTest::newRow("never retried") << qint64(0) << qint64(8000) << "";
        QTest::newRow("retried 4 times") << qint64(4) << qint64(10000) << "Retrying 4/10...";
        QTest::newRow("retried 20 times") << qint64(20) << qint64(30000) << "Retrying 20/10...";
    }
    void sendsCutByTheLastProcessAreQueuedAgain() {
        QFETCH(qint64, retryCount);
        QFETCH(qint64, dueMs);
        QFETCH(QString, label);
        OutboxQueueDisk disk;
        const OutboxEntry entry = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA), [&](OutboxMessage &m) {
            m.status = OutboxMessageStatus::sending;
            m.retryCount = retryCount;
            m.lastError = QStringLiteral("X");
        });
        // Stands for the end of one process and the start of the next: the entry comes back from
        // the store still marked as sending. The queue is built again before its recovery is used.
        disk.reopen();
        disk.build();
        disk.queue->recovery().resetStuckSending();
        const OutboxMessage &after = disk.message(entry.message.localId);
        QCOMPARE(after.status, OutboxMessageStatus::queued);
        // Being cut off is not counted as a failed try, so the count is kept, while the old error
        // is cleared.
        QCOMPARE(after.retryCount, retryCount);
        QCOMPARE(after.nextRetryAtMs - disk.nowMs(), dueMs);
        QCOMPARE(after.lastErrorLabel.value_or(QString()), label);
        QVERIFY(!after.lastError);
        // A second reopening shows that the reset was written to the store and not just to the
        // cache.
        disk.reopen();
        QCOMPARE(disk.message(entry.message.localId).status, OutboxMessageStatus::queued);
    }

    void connectivityBackMakesItsFailuresDueNow() {
        OutboxQueueDisk disk;
        int publishes = 0;
        // The count is a running total for the whole test. With nothing to resume it must stay 0,
        // as an update without a change would wake the listeners for nothing.
        Subscription counting = disk.repository->onUpdates([&](const QList<OutboxEntry> &) { ++publishes; });
        QCOMPARE(disk.queue->recovery().resumeConnectivityRetries(), 0);
        QCOMPARE(publishes, 0);
        // The error text is what marks this failure as one of connectivity. The other entry waits
        // just as long, but HTTP_503 means that a server did answer, so its delay stands.
        const OutboxEntry lost = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA), [&](OutboxMessage &m) {
            m.retryCount = 3;
            m.nextRetryAtMs = disk.nowMs() + 60'000;
            m.lastError = QStringLiteral("Failed host lookup: api");
        });
        const OutboxEntry other = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA), [&](OutboxMessage &m) {
            m.nextRetryAtMs = disk.nowMs() + 60'000;
            m.lastError = QStringLiteral("HTTP_503");
        });
        QCOMPARE(disk.queue->recovery().resumeConnectivityRetries(), 1);
        // One update covers the resume, and adding the two entries must not have raised the total.
        QCOMPARE(publishes, 1);
        // A time of 0 makes the entry due at once. The retry count also starts again from 0, so
        // failures while offline do not use up the limit.
        QCOMPARE(disk.message(lost.message.localId).nextRetryAtMs, qint64(0));
        QCOMPARE(disk.message(lost.message.localId).retryCount, qint64(0));
        QCOMPARE(disk.message(lost.message.localId).lastErrorLabel.value_or(QString()),
                 QStringLiteral("Connexion retablie - renvoi en cours."));
        QVERIFY(disk.message(other.message.localId).nextRetryAtMs > 0);
    }
};

// The one queue loop: in order within a conversation, one send at a time, timers for the
// backend's readiness, retries and receipts.
class QueueLoopTest final : public QObject {
    Q_OBJECT
private slots:
    void aRetryingMessageHoldsBackItsConversationOnly() {
        OutboxQueueDisk disk;
        const QString a = QString::fromLatin1(OutboxQueueDisk::conversationA);
        const QString first = disk.add(a).message.localId;
        const QString second = disk.add(a).message.localId;
        const QString third = disk.add(a).message.localId;
        const QString elsewhere = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationB)).message.localId;
        LoopSendLog log;
        // Captured by reference because the second attempt on this entry comes from a timer run,
        // after processQueue has returned, and must see that the failure has already happened.
        bool failedOnce = false;
        OutboxQueueDisk *d = &disk;
        auto attempt = [d, &failedOnce, first](OutboxEntry entry) -> Task<void> {
            if (entry.message.localId == first && !failedOnce) {
                failedOnce = true;
                OutboxQueueRecovery::TransientOptions options;
                // The override replaces the usual delay, so the due time is exactly 2000 ms ahead
                // whatever the retry count.
                options.retryDelayOverride = 2 * kLoopSec;
                co_await d->queue->recovery().handleTransientFailure(entry.attachments, QStringLiteral("HTTP_503"),
                                                                     QStringLiteral("Échec"), entry.message, {}, options);
                co_return;
            }
            co_await loopMarkSent(d, entry);
        };
        await(disk.queue->processQueue(loopOperationsFor(disk, log, attempt)));
        // The second and third entries are ready themselves but wait behind the first, which keeps
        // the order of the conversation. The entry of the other conversation goes out in the same
        // run.
        QCOMPARE(log.sent, QStringList({first, elsewhere}));
        QCOMPARE(disk.message(second).status, OutboxMessageStatus::queued);
        QCOMPARE(disk.queue->dueAtMs(), std::optional<qint64>(disk.nowMs() + 2000));
        disk.clock.advance(2 * kLoopSec); // the due timer runs the queue
        // Advancing the clock only starts the run, and its coroutines go on in the event loop.
        // Both conditions are needed: the fifth id is logged before its attempt has ended.
        QVERIFY(spinUntil([&] { return log.sent.size() == 5 && !disk.queue->isRunning(); }));
        // Skips the two attempts of the first run. The first entry is logged again because this is
        // its retry.
        QCOMPARE(log.sent.mid(2), QStringList({first, second, third}));
        QCOMPARE(log.maxActive, 1);
    }

    void aFailedMessageHoldsNothingBack() {
        OutboxQueueDisk disk;
        const QString a = QString::fromLatin1(OutboxQueueDisk::conversationA);
        // A failed entry has no retry to wait for, so it is passed over without being sent and the
        // later one goes out. If it held its place, the conversation would stay blocked.
        disk.add(a, [](OutboxMessage &m) { m.status = OutboxMessageStatus::failed; });
        const QString later = disk.add(a).message.localId;
        LoopSendLog log;
        await(disk.queue->processQueue(loopOperationsFor(disk, log)));
        QCOMPARE(log.sent, QStringList({later}));
    }

    void aRunAskedForDuringASendIsAnotherPassNotASecondRun() {
        OutboxQueueDisk disk;
        const QString a = QString::fromLatin1(OutboxQueueDisk::conversationA);
        const QString first = disk.add(a).message.localId;
        // Copies share one state, so completing this one also resumes the attempt that captured a
        // copy.
        SharedCompletion<bool> release;
        OutboxQueueDisk *d = &disk;
        auto attempt = [d, release](OutboxEntry entry) -> Task<void> {
            co_await release;
            co_await loopMarkSent(d, entry);
        };
        LoopSendLog log;
        const auto ops = loopOperationsFor(disk, log, attempt);
        // Not awaited here, as the run cannot end before the release. It starts within the call:
        // the queue is already running on the next line and the first attempt is suspended.
        auto running = disk.queue->processQueue(ops);
        QVERIFY(disk.queue->isRunning());
        const QString second = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationB)).message.localId;
        await(disk.queue->processQueue(ops)); // returns at once: the running run takes it
        QCOMPARE(log.sent, QStringList({first}));
        release.complete(true);
        QVERIFY(spinUntil([&] { return !disk.queue->isRunning(); }));
        // The second attempt awaits the same completion, which is already done by then, so it goes
        // straight on. maxActive at 1 shows that it began after the first had ended.
        QCOMPARE(log.sent, QStringList({first, second}));
        QCOMPARE(log.maxActive, 1);
    }

    void aBackendNotReadyStartsOneReadyTimer() {
        OutboxQueueDisk disk;
        const QString id = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA)).message.localId;
        bool ready = false;
        LoopSendLog log;
        // Captured by reference, so that setting the flag later also changes the answer for the
        // run started by the timer.
        const auto ops = loopOperationsFor(disk, log, {}, [&ready] { return ready; });
        await(disk.queue->processQueue(ops));
        QVERIFY(disk.queue->hasReadyTimer());
        // The baseline for the checks below: two more runs must neither add a timer nor start the
        // pending one afresh.
        const int timers = disk.clock.pendingTimers();
        disk.clock.advance(2 * kLoopSec);
        await(disk.queue->processQueue(ops));
        await(disk.queue->processQueue(ops));
        QCOMPARE(disk.clock.pendingTimers(), timers);
        QVERIFY(log.sent.isEmpty());
        ready = true;
        // The total is 2 + 3 = 5 s from the first run. Had the runs at 2 s restarted the timer, it
        // would be due at 7 s and nothing would be sent here.
        disk.clock.advance(3 * kLoopSec); // 5 s after the first run
        QVERIFY(spinUntil([&] { return !log.sent.isEmpty() && !disk.queue->isRunning(); }));
        QCOMPARE(log.sent, QStringList({id}));
        QVERIFY(!disk.queue->hasReadyTimer());
    }

    void theDueTimerFollowsTheNearestRetryOrReceiptCheck() {
        OutboxQueueDisk disk;
        const QString a = QString::fromLatin1(OutboxQueueDisk::conversationA);
        disk.add(a, [](OutboxMessage &m) { m.status = OutboxMessageStatus::awaitingReceipt; });
        LoopSendLog log;
        const auto ops = loopOperationsFor(disk, log);
        await(disk.queue->processQueue(ops));
        QCOMPARE(disk.queue->dueAtMs(), std::optional<qint64>(disk.nowMs() + 30'000));
        // Placed in the other conversation, so that its own retry time alone decides when it goes
        // out. The nearer of 30 s and 12 s wins, and the due time moves forward.
        disk.add(QString::fromLatin1(OutboxQueueDisk::conversationB),
                 [&](OutboxMessage &m) { m.nextRetryAtMs = disk.nowMs() + 12'000; });
        await(disk.queue->processQueue(ops));
        QCOMPARE(disk.queue->dueAtMs(), std::optional<qint64>(disk.nowMs() + 12'000));
        QVERIFY(log.sent.isEmpty());
        disk.clock.advance(12 * kLoopSec);
        QVERIFY(spinUntil([&] { return log.sent.size() == 1 && !disk.queue->isRunning(); }));
        // Only the receipt check is left: every 30 s.
        QCOMPARE(disk.queue->dueAtMs(), std::optional<qint64>(disk.nowMs() + 30'000));
    }

    void aHungSendIsATimeOutAndTheNextEntryGoesOn() {
        OutboxQueueDisk disk;
        const QString hung = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA)).message.localId;
        const QString next = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationB)).message.localId;
        SharedCompletion<bool> never;
        OutboxQueueDisk *d = &disk;
        auto attempt = [d, never, hung](OutboxEntry entry) -> Task<void> {
            if (entry.message.localId == hung) {
                // Leaves the entry as a real attempt would while it waits for its answer, so the
                // time-out finds it in the sending state.
                d->set(hung, [](OutboxMessage &m) { m.status = OutboxMessageStatus::sending; });
                co_await never;
            }
            co_await loopMarkSent(d, entry);
        };
        LoopSendLog log;
        auto running = disk.queue->processQueue(loopOperationsFor(disk, log, attempt));
        QCOMPARE(log.sent, QStringList({hung}));
        disk.clock.advance(25 * kLoopSec); // the text time-out
        QVERIFY(spinUntil([&] { return !disk.queue->isRunning(); }));
        // Once the time-out has handled the first entry, the same run moves on to the next without
        // waiting for the hung coroutine.
        QCOMPARE(log.sent, QStringList({hung, next}));
        QCOMPARE(disk.message(hung).status, OutboxMessageStatus::queued);
        QCOMPARE(disk.message(hung).lastError.value_or(QString()), QStringLiteral("send_timeout_25s"));
        QCOMPARE(disk.message(next).status, OutboxMessageStatus::sent);
    }

    // An attempt abandoned at its time-out may still reach its provider: until it ends, neither
    // it nor a later entry of its conversation starts another send; another conversation goes on.
    void anAbandonedAttemptHoldsItsConversationUntilItEnds() {
        OutboxQueueDisk disk;
        const QString a = QString::fromLatin1(OutboxQueueDisk::conversationA);
        const QString hung = disk.add(a).message.localId;
        const QString after = disk.add(a).message.localId;
        const QString other = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationB)).message.localId;
        SharedCompletion<bool> release;
        OutboxQueueDisk *d = &disk;
        int hungCalls = 0;
        auto attempt = [d, release, hung, &hungCalls](OutboxEntry entry) -> Task<void> {
            // The counter goes up only for the hung entry, and its first call alone waits. The
            // retry falls through and is marked sent. maxActive is not checked in this test, since
            // the abandoned attempt still counts as active while the other entry is sent.
            if (entry.message.localId == hung && ++hungCalls == 1) {
                d->set(hung, [](OutboxMessage &m) { m.status = OutboxMessageStatus::sending; });
                co_await release;
                co_return; // its late end changes nothing: the time-out handled the entry
            }
            co_await loopMarkSent(d, entry);
        };
        LoopSendLog log;
        auto running = disk.queue->processQueue(loopOperationsFor(disk, log, attempt));
        disk.clock.advance(25 * kLoopSec); // the text time-out
        QVERIFY(spinUntil([&] { return !disk.queue->isRunning(); }));
        QCOMPARE(log.sent, QStringList({hung, other}));
        QVERIFY(disk.queue->hasAbandonedAttempt(a));
        // Well past the retry time of the timed-out entry: nothing of its conversation starts.
        const std::optional<qint64> due = disk.queue->dueAtMs();
        QVERIFY(due);
        // Converts milliseconds to microseconds before adding the margin: a due time 8000 ms away
        // gives 8 s + 60 s = 68 s.
        disk.clock.advance((*due - disk.nowMs()) * 1000 + 60 * kLoopSec);
        QVERIFY(spinUntil([&] { return !disk.queue->isRunning(); }));
        QCOMPARE(log.sent, QStringList({hung, other}));
        QCOMPARE(disk.message(after).status, OutboxMessageStatus::queued);
        release.complete(true); // the abandoned attempt ends: the conversation goes on, in order
        // The clock is not moved after the release, so it is the end of the abandoned attempt, not
        // a timer, that sets the queue going again.
        QVERIFY(spinUntil([&] { return log.sent.size() == 4 && !disk.queue->isRunning(); }));
        QCOMPARE(log.sent.mid(2), QStringList({hung, after}));
        QVERIFY(!disk.queue->hasAbandonedAttempt(a));
        QCOMPARE(disk.message(after).status, OutboxMessageStatus::sent);
    }

    // A run ended by an error (a store write that failed inside the attempt) still leaves a
    // timer: the entry goes out later without anyone asking.
    void aRunEndedByAFailedWriteStillSetsTheDueTimer() {
        OutboxQueueDisk disk;
        const QString id = disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA)).message.localId;
        bool storeBroken = true;
        OutboxQueueDisk *d = &disk;
        auto attempt = [d, &storeBroken](OutboxEntry entry) -> Task<void> {
            // Thrown before the entry is changed, so it stays queued. The error passes through the
            // send operation and the run to whoever awaits processQueue, which the catch below
            // confirms.
            if (storeBroken) throw OutboxStoreError("OUTBOX_STORE_WRITE_FAILED");
            co_await loopMarkSent(d, entry);
        };
        LoopSendLog log;
        const auto ops = loopOperationsFor(disk, log, attempt);
        bool failed = false;
        try {
            await(disk.queue->processQueue(ops));
        } catch (const OutboxStoreError &) {
            failed = true;
        }
        QVERIFY(failed);
        // The entry has no retry time of its own, as no recovery step ran for it, so the wait of 5
        // s comes from the queue.
        QCOMPARE(disk.queue->dueAtMs(), std::optional<qint64>(disk.nowMs() + 5000));
        storeBroken = false;
        disk.clock.advance(5 * kLoopSec);
        // Two log lines for one entry: the attempt that threw was logged first, then the one
        // started by the timer.
        QVERIFY(spinUntil([&] { return log.sent.size() == 2 && !disk.queue->isRunning(); }));
        QCOMPARE(disk.message(id).status, OutboxMessageStatus::sent);
        // With the entry sent and no receipt awaited, there is nothing left to wake up for, so no
        // due time remains.
        QVERIFY(!disk.queue->dueAtMs());
    }

    void anAttemptThatChangesNothingDoesNotSpin() {
        OutboxQueueDisk disk;
        disk.add(QString::fromLatin1(OutboxQueueDisk::conversationA));
        LoopSendLog log;
        auto nothing = [](OutboxEntry) -> Task<void> { co_return; };
        // The entry is as sendable after the attempt as before it. If the run took it again each
        // time, this await would never return, so one attempt per run has to be enough.
        await(disk.queue->processQueue(loopOperationsFor(disk, log, nothing)));
        QCOMPARE(log.sent.size(), 1);
    }
};

// The .moc include has to stay below both classes: they are declared with Q_OBJECT in a .cpp file,
// and the generated code needs their full definitions.
KAVELIN_TEST(QueueRecoveryTest)
KAVELIN_TEST(QueueLoopTest)
#include "queue_loop_test.moc"
