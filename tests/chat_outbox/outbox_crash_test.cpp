#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "outbox_store_fixture.h"

#include "inbox_outbox/kavelin_mature_outbox_store.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

struct ChildRun {
    QStringList acked;       // local ids whose enqueue returned
    QHash<QString, QString> ends; // local id → "SENT", "RETRIED" or "FAILED", once written
    QHash<QString, int> files; // attachments each acknowledged entry has
    int exitCode = 0;
    bool crashed = false;
};

// Runs the child on `data` until it acknowledged `kill` enqueues (then kills it with SIGKILL:
// it is in the middle of the next one) or, with kill 0, until it ends by itself.
ChildRun runChild(const QString &data, quint32 seed, int kill, const QString &abortAt = {}) {
    QProcess child;
    QStringList args{data, QString::number(seed)};
    if (!abortAt.isEmpty()) args.append(abortAt);
    child.start(QStringLiteral(KAVELIN_OUTBOX_CRASH_CHILD), args);
    ChildRun run;
    QByteArray pending;
    const auto readLines = [&] {
        pending += child.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (parts.size() == 2) run.ends.insert(QString::fromUtf8(parts.at(1)), QString::fromUtf8(parts.at(0)));
            if (parts.size() == 3 && parts.at(0) == "ACK") {
                run.acked.append(QString::fromUtf8(parts.at(1)));
                run.files.insert(run.acked.last(), parts.at(2).toInt());
            }
        }
    };
    spinUntil([&] {
        readLines();
        return (kill > 0 && run.acked.size() >= kill) || child.state() == QProcess::NotRunning;
    });
    if (child.state() != QProcess::NotRunning) child.kill();
    child.waitForFinished(-1);
    readLines();
    run.exitCode = child.exitCode();
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    return run;
}

// Everything the outbox in `data` holds must be whole: each message with the attachments its
// text announces, each copy present with the stored length.
void verifyWhole(const QString &data, const ChildRun &run, QSet<QString> &everAcked) {
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    OutboxRepository repository;
    repository.init(plugin.openDurableIn(data + QStringLiteral("/outbox")));
    QCOMPARE(repository.rehydrateCache(), 0);
    for (const QString &id : run.acked)
        everAcked.insert(id);
    for (const QString &id : everAcked) {
        const OutboxEntry &entry = repository.findByLocalId(id);
        QVERIFY2(!entry.isEmpty(), qPrintable(QStringLiteral("acknowledged entry lost: ") + id));
        if (run.files.contains(id)) QCOMPARE(entry.attachments.size(), run.files.value(id));
    }
    for (const OutboxEntry &entry : repository.entries()) {
        const int announced = entry.message.bodyText->section(QStringLiteral("files="), 1).toInt();
        QCOMPARE(entry.attachments.size(), announced);
        for (const OutboxAttachment &attachment : entry.attachments) {
            const QFileInfo copy(attachment.localPath);
            QVERIFY2(copy.exists(), qPrintable(attachment.localPath));
            QCOMPARE(copy.size(), attachment.bytesLength);
        }
    }
}

// The inbox screen's messages in `data`: every one the child showed is there, and every one
// there is whole (each file its text announces, at its stored length). The next start's load
// leaves no file without its message.
void verifyInboxWhole(const QString &data, const ChildRun &run, QSet<QString> &everAcked) {
    using kavelin::mature_workspace::KavelinMatureOutboxStore;
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    KavelinMatureOutboxStore store(plugin.openDurableIn(data + QStringLiteral("/outbox")),
                                   data + QStringLiteral("/workspace_outbox"));
    QVERIFY(store.isOpen());
    for (const QString &id : run.acked)
        everAcked.insert(id);
    QHash<QString, KavelinMatureOutboxStore::Stored> byId;
    for (const KavelinMatureOutboxStore::Stored &stored : store.all())
        byId.insert(stored.clientMessageId, stored);
    for (const QString &id : everAcked) {
        QVERIFY2(byId.contains(id), qPrintable(QStringLiteral("shown message lost: ") + id));
        if (run.files.contains(id)) QCOMPARE(byId.value(id).draft.attachments.size(), run.files.value(id));
    }
    for (const KavelinMatureOutboxStore::Stored &stored : std::as_const(byId)) {
        QCOMPARE(stored.draft.attachments.size(), stored.draft.text.section(QStringLiteral("files="), 1).toInt());
        for (const PendingAttachment &attachment : stored.draft.attachments) {
            const QFileInfo copy(attachment.file().path);
            QVERIFY2(copy.isFile(), qPrintable(attachment.file().path));
            QCOMPARE(copy.size(), attachment.sizeBytes());
        }
    }
    store.load(QStringLiteral("user-1"), QStringLiteral("8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0001"));
    const QStringList folders = QDir(data + QStringLiteral("/workspace_outbox")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders)
        QVERIFY2(byId.contains(folder), qPrintable(QStringLiteral("files without their message: ") + folder));
}

} // namespace

// Durability shown, not assumed: a child process enqueues and is killed at random points; every
// enqueue it acknowledged is found again whole, and nothing half-written is ever found.
class OutboxCrashTest final : public QObject {
    Q_OBJECT
private slots:
    void killedAtRandomPointsTheOutboxLosesNothingItAcknowledged() {
        QTemporaryDir dir;
        const quint32 base = QRandomGenerator::global()->generate();
        QRandomGenerator random(base);
        QSet<QString> everAcked;
        for (int round = 0; round < 8; ++round) {
            const int kill = 1 + int(random.bounded(12));
            const ChildRun run = runChild(dir.path(), base + quint32(round), kill);
            QVERIFY2(run.crashed, qPrintable(QStringLiteral("seed %1 round %2").arg(base).arg(round)));
            QVERIFY(run.acked.size() >= kill);
            verifyWhole(dir.path(), run, everAcked);
            if (QTest::currentTestFailed()) QFAIL(qPrintable(QStringLiteral("seed %1 round %2").arg(base).arg(round)));
        }
    }

    void killedWhileSendingEveryWrittenEndStaysAndCutSendsAreQueuedAgain() {
        QTemporaryDir dir;
        const quint32 base = QRandomGenerator::global()->generate();
        QRandomGenerator random(base);
        QSet<QString> everAcked;
        QHash<QString, QString> ends;
        for (int round = 0; round < 6; ++round) {
            const QString context = QStringLiteral("seed %1 round %2").arg(base).arg(round);
            const ChildRun run = runChild(dir.path(), base + quint32(round), 1 + int(random.bounded(15)), QStringLiteral("send"));
            QVERIFY2(run.crashed, qPrintable(context));
            for (auto it = run.ends.constBegin(); it != run.ends.constEnd(); ++it)
                ends.insert(it.key(), it.value());
            verifyWhole(dir.path(), run, everAcked);
            SqliteBoxStore plugin(QStringLiteral(":memory:"));
            OutboxRepository repository;
            repository.init(plugin.openDurableIn(dir.filePath(QStringLiteral("outbox"))));
            repository.rehydrateCache();
            for (auto it = ends.constBegin(); it != ends.constEnd(); ++it) {
                const OutboxMessage &m = repository.findByLocalId(it.key()).message;
                // An end written stays; only a later round may move a retried entry on (a give-up
                // counts its retries as none).
                if (it.value() == QLatin1String("SENT")) QCOMPARE(m.status, OutboxMessageStatus::sent);
                if (it.value() == QLatin1String("FAILED")) QCOMPARE(m.status, OutboxMessageStatus::failed);
                if (it.value() == QLatin1String("RETRIED"))
                    QVERIFY2(m.retryCount >= 1 || m.status == OutboxMessageStatus::failed, qPrintable(context));
            }
            // The next start requeues what the kill cut in the middle of its send.
            FakeClock clock;
            OutboxReconcile reconcile(repository, clock);
            OutboxQueueService queue(repository, reconcile, clock);
            queue.recovery().resetStuckSending();
            for (const OutboxEntry &entry : repository.entries())
                QVERIFY2(entry.message.status != OutboxMessageStatus::sending, qPrintable(context));
            if (QTest::currentTestFailed()) QFAIL(qPrintable(context));
        }
    }

    // The inbox screen's road over the same store: the child is killed while it writes
    // messages of one to three files (most kills land between two files of a message, or
    // between its last file and its record).
    void killedAtRandomPointsTheInboxLosesNothingItShowed() {
        QTemporaryDir dir;
        const quint32 base = QRandomGenerator::global()->generate();
        QRandomGenerator random(base);
        QSet<QString> everAcked;
        for (int round = 0; round < 8; ++round) {
            const int kill = 1 + int(random.bounded(12));
            const ChildRun run = runChild(dir.path(), base + quint32(round), kill, QStringLiteral("inbox"));
            QVERIFY2(run.crashed, qPrintable(QStringLiteral("seed %1 round %2").arg(base).arg(round)));
            QVERIFY(run.acked.size() >= kill);
            verifyInboxWhole(dir.path(), run, everAcked);
            if (QTest::currentTestFailed()) QFAIL(qPrintable(QStringLiteral("seed %1 round %2").arg(base).arg(round)));
        }
    }

    void endedBetweenTheUnitsOfAnInboxMessageItIsWholeOrAbsent_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("stored");
        QTest::newRow("files written, record not") << "inbox:before:workspace_outbox_sends_v1" << 0;
        QTest::newRow("record written") << "inbox:after:workspace_outbox_sends_v1" << 1;
    }
    void endedBetweenTheUnitsOfAnInboxMessageItIsWholeOrAbsent() {
        QFETCH(QString, step);
        QFETCH(int, stored);
        QTemporaryDir dir;
        const ChildRun run = runChild(dir.path(), 7, 0, step);
        QCOMPARE(run.exitCode, 86);
        QVERIFY(run.acked.isEmpty()); // the screen never showed it returned
        QSet<QString> none;
        verifyInboxWhole(dir.path(), run, none);
        SqliteBoxStore plugin(QStringLiteral(":memory:"));
        kavelin::mature_workspace::KavelinMatureOutboxStore store(plugin.openDurableIn(dir.filePath(QStringLiteral("outbox"))),
                                                                  dir.filePath(QStringLiteral("workspace_outbox")));
        QCOMPARE(int(store.all().size()), stored);
    }

    void endedAtEachStepOfTheWriteTheEntryIsWholeOrAbsent_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("stored");
        QTest::newRow("before the attachments") << "before:chat_outbox_attachments_v1" << false;
        QTest::newRow("before the message") << "before:chat_outbox_messages_v1" << false;
        QTest::newRow("after the write") << "after:chat_outbox_messages_v1" << true;
    }
    void endedAtEachStepOfTheWriteTheEntryIsWholeOrAbsent() {
        QFETCH(QString, step);
        QFETCH(bool, stored);
        QTemporaryDir dir;
        const ChildRun run = runChild(dir.path(), 7, 0, step);
        QCOMPARE(run.exitCode, 86);
        QVERIFY(run.acked.isEmpty()); // the caller never heard back
        QSet<QString> none;
        verifyWhole(dir.path(), run, none);
        SqliteBoxStore plugin(QStringLiteral(":memory:"));
        OutboxRepository repository;
        repository.init(plugin.openDurableIn(dir.filePath(QStringLiteral("outbox"))));
        repository.rehydrateCache();
        QCOMPARE(repository.entries().size(), stored ? 1 : 0);
        // A copy made before the end and never stored is gone at the next start.
        OutboxAttachmentReader reader(dir.filePath(QStringLiteral("support")));
        reader.removeUnreferencedCopies(repository.entries());
        int copies = 0;
        for (const OutboxEntry &entry : repository.entries())
            copies += int(entry.attachments.size());
        QDir folder(reader.outboxFolder());
        int onDisk = 0;
        QDirIterator files(reader.outboxFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            ++onDisk;
        }
        QCOMPARE(onDisk, copies);
    }
};

KAVELIN_TEST(OutboxCrashTest)
#include "outbox_crash_test.moc"
