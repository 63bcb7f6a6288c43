/*
 * Drives the outbox service over real store files in a temporary folder, with a clock that moves
 * only when a case advances it and connectivity that the case reports. ServiceFixture wires these
 * into the service and supplies a send step that records the id and, unless told not to, writes
 * the entry back as sent. Calling make() again acts as a restart: the old service goes and a new
 * one is built over the same folder. Cases usually call idle() before they change entries or count
 * attempts, so that a running queue does not interfere.
 */
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "outbox_test_types.h"

#include "outbox_view_model/chat_outbox_vm_source.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_repository.h"
#include "plugin_api/connectivity.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/ids/uuid.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr const char *kServiceConversation = "5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b00c3";

// The platform's connectivity as a test reports it.
class ScriptedConnectivity final : public Connectivity {
public:
    bool online = true;
    bool isOnline() const override { return online; }
    Subscription onChanged(std::function<void(bool)> listener) override { return _listeners.listen(std::move(listener)); }
    // The flag is set before the listeners run, so one that asks isOnline() gets the new value.
    // Listeners are told even when the value has not changed, which lets a case send the same
    // report twice.
    void report(bool value) {
        online = value;
        _listeners.notify(value);
    }

private:
    Listeners<bool> _listeners;
};

// The service over a real outbox file; the backend counts as ready, and the send attempt marks
// each entry sent (or does nothing, when the case wants entries to stay).
struct ServiceFixture {
    // Outlives each service that make() builds, which is how a new one finds the entries of the
    // one before.
    QTemporaryDir dir;
    FakeClock clock;
    ScriptedConnectivity connectivity;
    bool storeOpens = true;
    QString refusedFolder; // a folder whose store does not open
    bool sendMarksSent = true;
    QStringList attempts;
    // Declared last, so it is destroyed first: it holds plain pointers to the clock and the
    // connectivity, and callbacks that use this fixture.
    std::unique_ptr<ChatOutboxService> service;

    ServiceFixture() { make(); }
    void make() {
        // Destroys the old service before the new one exists; otherwise both would be alive over
        // the same folder until the assignment at the end.
        service.reset();
        ChatOutboxService::Dependencies d;
        d.clock = &clock;
        d.supportFolder = dir.path();
        d.openStore = [this](const QString &folder) -> std::shared_ptr<BoxStore> {
            // A null store stands for one that does not open. The switches are read through the
            // fixture when the service asks for a store, so a case sets them and then calls make()
            // for a fresh start.
            if (!storeOpens) return nullptr;
            // The added slash makes the whole folder name match, not just the end of a longer
            // name.
            if (!refusedFolder.isEmpty() && folder.endsWith(QLatin1Char('/') + refusedFolder)) return nullptr;
            return SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder);
        };
        d.connectivity = &connectivity;
        d.isReady = [] { return true; };
        // The entry is taken by value, so the coroutine has its own copy for as long as it runs.
        d.sendEntry = [this](OutboxEntry entry) -> Task<void> {
            // Recorded before the early return, so attempts counts sends that leave the entry
            // unsent as well.
            attempts.append(entry.message.localId);
            if (!sendMarksSent) co_return;
            OutboxMessage sent = entry.message.copyWith([](OutboxMessage &m) { m.status = OutboxMessageStatus::sent; });
            // Store first, then cache, then publish, so watchers are told only when both hold the
            // new status.
            service->repository().saveMessage(sent);
            service->repository().replaceInCache(sent);
            service->repository().publish();
        };
        service = std::make_unique<ChatOutboxService>(std::move(d));
    }
    // Returns once the message is queued, which may be before it is sent; cases follow it with
    // idle() when they need the queue at rest. It is also called on services that never had
    // init().
    OutboxEntry enqueue(const QString &text) {
        return await(service->enqueueTextMessage(text, QStringLiteral("members"), QString::fromLatin1(kServiceConversation),
                                                 QStringLiteral("member"), std::nullopt, std::nullopt, std::nullopt));
    }
    void set(const QString &localId, const std::function<void(OutboxMessage &)> &edit) {
        // Edits a plain copy and not through copyWith, so errors survive and the status can be set
        // directly. The repository still refuses a stale status over a held one, so a message
        // cannot be taken out of awaitingReceipt to queued this way.
        OutboxMessage m = service->repository().findByLocalId(localId).message;
        edit(m);
        service->repository().saveMessage(m);
        service->repository().replaceInCache(m);
        service->repository().publish();
    }
    OutboxMessageStatus status(const QString &localId) { return service->repository().findByLocalId(localId).message.status; }
    // A failed QVERIFY here returns from idle() only; the calling case goes on, with the failure
    // recorded.
    void idle() { QVERIFY(spinUntil([&] { return !service->queue().isRunning(); })); }
};

// The outer optional tells whether the wait has ended, the inner one what it found. This lets a
// case see a wait that is still pending. The id is passed by value because the coroutine may
// outlast the caller's argument.
Task<void> serviceWaitInto(ChatOutboxService *service, QString localId, std::optional<std::optional<OutboxEntry>> *out) {
    QSet<QString> ids;
    ids.insert(localId);
    *out = co_await service->waitForFirstFailure(QString::fromLatin1(kServiceConversation), ids);
}

} // namespace

// The outbox service: its start, what it shows when its store cannot open, the agent's retry,
// the wait for a first failure, the view model's source and connectivity coming back.
class ChatOutboxServiceTest final : public QObject {
    Q_OBJECT
private slots:
    void aStoreThatOpensNowhereLeavesAnEmptyOutbox() {
        ServiceFixture f;
        f.storeOpens = false;
        // The fixture's constructor has already built a service with a store that opens, so the
        // switch needs a new one.
        f.make();
        await(f.service->init());
        QVERIFY(f.service->startFailed());
        QList<QList<OutboxEntry>> lists;
        Subscription watch = f.service->watchOutboxForConversation(QString::fromLatin1(kServiceConversation),
                                                                   [&](const QList<OutboxEntry> &e) { lists.append(e); });
        // Even without a store, a watcher gets its first list at once, and it is empty.
        QCOMPARE(lists.size(), 1);
        QVERIFY(lists.first().isEmpty());
        // The clock is not advanced here, so the wait must end by itself and not by its time
        // limit.
        QVERIFY(!await(f.service->waitForFirstFailure(QString::fromLatin1(kServiceConversation), {QStringLiteral("x")})));
        bool refused = false;
        try {
            // Enqueueing has to throw: returning normally would suggest that a message was kept
            // when there is nowhere to keep it.
            f.enqueue(QStringLiteral("Bonjour"));
        } catch (const std::exception &error) {
            refused = QString::fromUtf8(error.what()).contains(QLatin1String("Outbox unavailable (init failed)"));
        }
        QVERIFY(refused);
    }

    void anEnqueuedMessageIsSentAndSeenByTheViewModel() {
        ServiceFixture f;
        ChatOutboxVmSource source(*f.service);
        QList<QList<OutboxEntry>> lists;
        const int watch = source.watchConversation(QString::fromLatin1(kServiceConversation),
                                                   [&](const QList<OutboxEntry> &e) { lists.append(e); });
        // The first list may come after watchConversation returns, so the case waits for it before
        // it looks.
        QVERIFY(spinUntil([&] { return !lists.isEmpty(); }));
        QVERIFY(lists.first().isEmpty());
        const OutboxEntry entry = f.enqueue(QStringLiteral("Bonjour"));
        f.idle();
        QVERIFY(spinUntil([&] { return f.status(entry.message.localId) == OutboxMessageStatus::sent; }));
        QCOMPARE(f.attempts, QStringList({entry.message.localId}));
        QCOMPARE(lists.last().size(), 1);
        QCOMPARE(lists.last().first().message.status, OutboxMessageStatus::sent);
        source.unwatch(watch);
        // Counted after unwatch(), so the second message, which is sent as well, must not add a
        // list.
        const int seen = int(lists.size());
        f.enqueue(QStringLiteral("Encore"));
        f.idle();
        QCOMPARE(int(lists.size()), seen);
        // A new process finds both on disk.
        f.make();
        await(f.service->init());
        QCOMPARE(f.service->repository().entries().size(), 2);
    }

    // Entries queued while the outbox's own folder would not open wait in the fallback folder;
    // the next start that opens the own folder moves them there and sends them, after what
    // was queued there before, and the fallback keeps no copy that a later start could resend.
    void entriesLeftInTheFallbackFolderGoOutOnceTheOwnFolderOpens() {
        ServiceFixture f;
        // Leaves the entry unsent, so there is still something to send after the restarts.
        f.sendMarksSent = false;
        const OutboxEntry before = f.enqueue(QStringLiteral("Avant"));
        f.idle();
        f.refusedFolder = QString::fromLatin1(ChatOutboxService::storeFolderName);
        f.make();
        const OutboxEntry stranded = f.enqueue(QStringLiteral("Pendant la panne"));
        f.idle();
        // Only the entry just queued is visible; the earlier one stays in the folder that does not
        // open.
        QCOMPARE(f.service->repository().entries().size(), 1); // the fallback store alone
        f.refusedFolder.clear();
        f.sendMarksSent = true;
        // From here on the list holds only what the next service sends.
        f.attempts.clear();
        f.make();
        await(f.service->init());
        f.idle();
        QVERIFY(spinUntil([&] { return f.status(stranded.message.localId) == OutboxMessageStatus::sent; }));
        QCOMPARE(f.attempts, QStringList({before.message.localId, stranded.message.localId}));
        // The fallback store began without the earlier entry, so the order given there says
        // nothing about the two together; after the move the stranded entry must rank behind.
        QVERIFY(f.service->repository().findByLocalId(stranded.message.localId).message.enqueueOrder >
                f.service->repository().findByLocalId(before.message.localId).message.enqueueOrder);
        // The own folder refused again: the fallback holds nothing to send twice.
        f.refusedFolder = QString::fromLatin1(ChatOutboxService::storeFolderName);
        f.attempts.clear();
        f.make();
        await(f.service->init());
        f.idle();
        QVERIFY(f.service->repository().entries().isEmpty());
        QVERIFY(f.attempts.isEmpty());
    }

    // retryAfter is not read in rows where nothing is sent again; there the case checks only that
    // the status has not changed.
    void theAgentsRetry_data() {
        QTest::addColumn<OutboxMessageStatus>("before");
        QTest::addColumn<qint64>("retryCount");
        QTest::addColumn<bool>("sentAgain");
        QTest::addColumn<qint64>("retryAfter");
        // A failed message starts afresh, its count going from 10 to 0, while the queued one in
        // the next row keeps its 3.
        QTest::newRow("failed after 10 retries") << OutboxMessageStatus::failed << qint64(10) << true << qint64(0);
        QTest::newRow("queued for a later retry") << OutboxMessageStatus::queued << qint64(3) << true << qint64(3);
        QTest::newRow("sent") << OutboxMessageStatus::sent << qint64(0) << false << qint64(0);
        QTest::newRow("refused by the provider") << OutboxMessageStatus::providerRejected << qint64(0) << false << qint64(0);
    }
    void theAgentsRetry() {
        QFETCH(OutboxMessageStatus, before);
        QFETCH(qint64, retryCount);
        QFETCH(bool, sentAgain);
        QFETCH(qint64, retryAfter);
        ServiceFixture f;
        f.sendMarksSent = false;
        const OutboxEntry entry = f.enqueue(QStringLiteral("Bonjour"));
        f.idle();
        f.attempts.clear();
        f.set(entry.message.localId, [&](OutboxMessage &m) {
            m.status = before;
            m.retryCount = retryCount;
            // The next retry is a minute away and the clock stands still, so an attempt can come
            // only from retryMessage().
            m.nextRetryAtMs = f.clock.now().millis() + 60'000;
        });
        await(f.service->retryMessage(entry.message.localId));
        f.idle();
        QCOMPARE(f.attempts.size(), sentAgain ? 1 : 0);
        const OutboxMessage &m = f.service->repository().findByLocalId(entry.message.localId).message;
        if (sentAgain) {
            QCOMPARE(m.retryCount, retryAfter);
            QCOMPARE(m.nextRetryAtMs, qint64(0));
        } else {
            QCOMPARE(m.status, before);
        }
    }

    void theFirstFailureIsAwaitedForFourSecondsAtMost() {
        ServiceFixture f;
        f.sendMarksSent = false;
        const OutboxEntry rejected = f.enqueue(QStringLiteral("Refusé"));
        const OutboxEntry hanging = f.enqueue(QStringLiteral("En cours"));
        f.idle();
        f.set(rejected.message.localId, [](OutboxMessage &m) { m.status = OutboxMessageStatus::providerRejected; });
        f.set(hanging.message.localId, [](OutboxMessage &m) { m.status = OutboxMessageStatus::sending; });
        // One failure is enough: the wait returns the rejected entry although the other is still
        // sending, and the clock has not moved.
        const auto found = await(f.service->waitForFirstFailure(QString::fromLatin1(kServiceConversation),
                                                                {rejected.message.localId, hanging.message.localId}));
        QVERIFY(found);
        QCOMPARE(found->message.localId, rejected.message.localId);
        // Declared before the task that writes to it, so it is destroyed after that task.
        std::optional<std::optional<OutboxEntry>> none;
        auto waiting = serviceWaitInto(f.service.get(), hanging.message.localId, &none);
        // The limit counts from when the service sets its timer, so the clock must not move before
        // one is pending.
        QVERIFY(spinUntil([&] { return f.clock.pendingTimers() > 0; }));
        // 3'999'000 and the later 1'000 make 4'000'000, the four seconds counted in microseconds.
        // The two steps check both sides of the limit.
        f.clock.advance(3'999'000);
        // Gives a timer that fired too early the chance to finish the wait, so the check below can
        // catch it.
        QCoreApplication::processEvents();
        QVERIFY(!none);
        f.clock.advance(1'000);
        QVERIFY(spinUntil([&] { return none.has_value(); }));
        // The wait ended with an empty result: running out of time is not reported as a failure of
        // the message.
        QVERIFY(!*none);
    }

    void connectivityBackResendsWhatFailedForLackOfIt() {
        ServiceFixture f;
        f.sendMarksSent = false;
        const OutboxEntry entry = f.enqueue(QStringLiteral("Bonjour"));
        f.idle();
        f.attempts.clear();
        f.set(entry.message.localId, [&](OutboxMessage &m) {
            m.status = OutboxMessageStatus::queued;
            // Five minutes ahead on a clock that does not move, so the retry time cannot cause the
            // attempt seen below.
            m.nextRetryAtMs = f.clock.now().millis() + 300'000;
            m.lastError = QStringLiteral("NETWORK_UNAVAILABLE");
        });
        f.connectivity.report(false); // no transport: nothing
        f.connectivity.report(false); // the same report again: nothing
        f.idle();
        QVERIFY(f.attempts.isEmpty());
        f.connectivity.report(true);
        // Waits for the attempt itself, since idle() could return before the queue has started.
        QVERIFY(spinUntil([&] { return !f.attempts.isEmpty(); }));
        QCOMPARE(f.attempts, QStringList({entry.message.localId}));
        // The send step leaves the entry as it is, so the label set for the resend can still be
        // read here.
        QCOMPARE(f.service->repository().findByLocalId(entry.message.localId).message.lastErrorLabel.value_or(QString()),
                 QStringLiteral("Connexion retablie - renvoi en cours."));
    }
};

KAVELIN_TEST(ChatOutboxServiceTest)
#include "outbox_service_test.moc"
