#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/async/generation.h"
#include "runtime/async/in_flight_map.h"
#include "runtime/async/keyed_serial_queue.h"
#include "runtime/async/off_thread.h"
#include "runtime/async/reloaded_value.h"
#include "runtime/async/serial_queue.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSemaphore>
#include <QThreadPool>
#include <QTest>

namespace {

Task<int> awaitValue(SharedCompletion<int> completion) {
    co_return co_await completion;
}

Task<void> awaitDone(SharedCompletion<void> completion) {
    co_await completion;
}

// A GET that registers its abort with the signal, as every backend request does.
Task<QByteArray> fetch(QNetworkAccessManager *manager, QUrl url, AbortSignal signal) {
    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    const int id = signal.onAbort([reply]() { reply->abort(); });
    co_await reply;
    signal.remove(id);
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) throw std::runtime_error("network");
    co_return reply->readAll();
}

Task<void> appendAfter(SharedCompletion<void> gate, QStringList *order, QString name) {
    co_await gate;
    order->append(name);
}

} // namespace

class AsyncTest final : public QObject {
    Q_OBJECT
private slots:
    void sharedCompletionWithThreeCallers_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("value") << false;
        QTest::newRow("error") << true;
    }

    void sharedCompletionWithThreeCallers() {
        QFETCH(bool, fails);
        SharedCompletion<int> completion;
        std::vector<Task<int>> callers;
        for (int i = 0; i < 3; ++i)
            callers.push_back(awaitValue(completion));
        for (auto &caller : callers)
            QVERIFY(!caller.isReady());

        if (fails)
            completion.fail(std::make_exception_ptr(std::runtime_error("refused")));
        else
            completion.complete(42);
        QVERIFY(!completion.complete(7)); // the first settlement wins

        for (auto &caller : callers) {
            QVERIFY(caller.isReady());
            if (fails) {
                QVERIFY(awaitError(std::move(caller)) != nullptr);
            } else {
                QCOMPARE(await(std::move(caller)), 42);
            }
        }
    }

    void timeoutAbortsTheRequest() {
        // A server that accepts and never answers.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QPointer<QTcpSocket> peer;
        connect(&server, &QTcpServer::newConnection, this, [&]() { peer = server.nextPendingConnection(); });

        FakeClock clock;
        QNetworkAccessManager manager;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/slow").arg(server.serverPort()));
        auto task = withTimeout<QByteArray>(clock, seconds(5), [&](AbortSignal signal) {
            return fetch(&manager, url, signal);
        }, QStringLiteral("slow"));

        QTRY_VERIFY(peer != nullptr);
        clock.advance(seconds(4));
        QVERIFY(!task.isReady());
        clock.advance(seconds(1));
        QVERIFY(task.isReady());

        auto error = awaitError(std::move(task));
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const TimeoutError &timeout) {
            QCOMPARE(timeout.operation(), QStringLiteral("slow"));
        } catch (...) {
            QFAIL("expected a time-out");
        }
        // The request itself was aborted: the server sees its connection close.
        QTRY_VERIFY(!peer || peer->state() == QAbstractSocket::UnconnectedState);
    }

    void timeoutPassesAValueThrough() {
        FakeClock clock;
        auto task = withTimeout<int>(clock, seconds(1), [](AbortSignal) -> Task<int> { co_return 5; });
        QCOMPARE(await(std::move(task)), 5);
        QCOMPARE(clock.pendingTimers(), 0); // the expiry timer went with the task
    }

    void serialQueueRunsInOrder() {
        SerialQueue queue;
        QStringList order;
        SharedCompletion<void> firstGate;
        auto first = queue.run<void>([&]() { return appendAfter(firstGate, &order, QStringLiteral("first")); });
        auto second = queue.run<void>([&]() -> Task<void> {
            order.append(QStringLiteral("second"));
            co_return;
        });
        QCOMPARE(queue.pending(), 2);
        QVERIFY(order.isEmpty()); // the second waits behind the first
        firstGate.complete();
        QCOMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QVERIFY(queue.isIdle());
    }

    void serialQueueGoesOnAfterAFailure() {
        SerialQueue queue;
        auto failing = queue.run<int>([]() -> Task<int> { throw std::runtime_error("boom"); co_return 0; });
        auto next = queue.run<int>([]() -> Task<int> { co_return 2; });
        QVERIFY(awaitError(std::move(failing)) != nullptr);
        QCOMPARE(await(std::move(next)), 2);
    }

    // Jobs of one key wait for each other, a failure included; another key does not wait; a key
    // is held only while it has work.
    void keyedSerialQueueOrdersEachKeyAlone() {
        KeyedSerialQueue<QString> queue;
        QStringList order;
        SharedCompletion<void> gateA;
        const QString a = QStringLiteral("a");
        const QString b = QStringLiteral("b");
        auto first = queue.run<void>(a, [&]() -> Task<void> {
            co_await appendAfter(gateA, &order, QStringLiteral("a1"));
            throw std::runtime_error("a1 failed");
        });
        auto second = queue.run<int>(a, [&]() -> Task<int> {
            order.append(QStringLiteral("a2"));
            co_return 2;
        });
        auto other = queue.run<void>(b, [&]() -> Task<void> {
            order.append(QStringLiteral("b1"));
            co_return;
        });
        QCOMPARE(order, QStringList{QStringLiteral("b1")});
        QVERIFY(queue.isBusy(a));
        QVERIFY(!queue.isBusy(b));
        QCOMPARE(queue.busyKeys(), 1);

        gateA.complete();
        QVERIFY(awaitError(std::move(first)) != nullptr);
        QCOMPARE(await(std::move(second)), 2);
        await(std::move(other));
        QCOMPARE(order, (QStringList{QStringLiteral("b1"), QStringLiteral("a1"), QStringLiteral("a2")}));
        QCOMPARE(queue.busyKeys(), 0);

        // A job queued from inside the last one of its key still waits for it.
        SharedCompletion<void> gateC;
        std::optional<Task<void>> queuedInside;
        auto outer = queue.run<void>(a, [&]() -> Task<void> {
            queuedInside = queue.run<void>(a, [&]() -> Task<void> {
                order.append(QStringLiteral("inner"));
                co_return;
            });
            co_await appendAfter(gateC, &order, QStringLiteral("outer"));
        });
        gateC.complete();
        await(std::move(outer));
        await(std::move(*queuedInside));
        QCOMPARE(order.mid(3), (QStringList{QStringLiteral("outer"), QStringLiteral("inner")}));
        QCOMPARE(queue.busyKeys(), 0);
    }

    // Idle means every key's jobs ended, those queued while waiting included.
    void keyedSerialQueueIdleAfterEveryKey() {
        KeyedSerialQueue<QString> queue;
        await(queue.whenIdle()); // nothing queued: at once
        SharedCompletion<void> gateA;
        SharedCompletion<void> gateB;
        QStringList order;
        auto a = queue.run<void>(QStringLiteral("a"), [&]() { return appendAfter(gateA, &order, QStringLiteral("a")); });
        auto b = queue.run<void>(QStringLiteral("b"), [&]() { return appendAfter(gateB, &order, QStringLiteral("b")); });
        auto idle = queue.whenIdle();
        gateA.complete();
        QVERIFY(!idle.isReady());
        SharedCompletion<void> gateLate;
        auto late = queue.run<void>(QStringLiteral("a"), [&]() { return appendAfter(gateLate, &order, QStringLiteral("late")); });
        gateB.complete();
        QVERIFY(!idle.isReady());
        gateLate.complete();
        await(std::move(idle));
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("late")}));
        QCOMPARE(queue.busyKeys(), 0);
    }

    void inFlightMapJoinsOneAttempt() {
        InFlightMap<QString, int> inFlight;
        SharedCompletion<int> backend;
        int starts = 0;
        auto start = [&]() -> Task<int> {
            ++starts;
            return awaitValue(backend);
        };
        auto a = inFlight.join(QStringLiteral("k"), start);
        auto b = inFlight.join(QStringLiteral("k"), start);
        QCOMPARE(starts, 1);
        backend.complete(9);
        QCOMPARE(await(std::move(a)), 9);
        QCOMPARE(await(std::move(b)), 9);
        QVERIFY(!inFlight.isRunning(QStringLiteral("k")));
    }

    // Callers while an attempt runs share its outcome, a failure included; once it settled, the next
    // call starts anew.
    void singleFlightJoinsTheRunningAttemptOnly() {
        auto flight = std::make_unique<SingleFlight<int>>();
        std::vector<SharedCompletion<int>> backends;
        auto start = [&]() -> Task<int> {
            backends.emplace_back();
            return awaitValue(backends.back());
        };
        auto a = flight->join(start);
        auto b = flight->join(start);
        QCOMPARE(backends.size(), size_t(1));
        QVERIFY(flight->isRunning());
        backends[0].fail(std::make_exception_ptr(std::runtime_error("refused")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(a)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(b)));
        QVERIFY(!flight->isRunning());

        auto c = flight->join(start);
        QCOMPARE(backends.size(), size_t(2));
        // The owner goes away while the attempt runs: the caller still gets its value.
        flight.reset();
        backends[1].complete(7);
        QCOMPARE(await(std::move(c)), 7);
    }

    void singleFlightOfNothingSettlesEveryJoiner() {
        SingleFlight<void> flight;
        SharedCompletion<void> backend;
        int starts = 0;
        auto start = [&]() -> Task<void> {
            ++starts;
            return awaitDone(backend);
        };
        auto a = flight.join(start);
        auto b = flight.join(start);
        backend.complete();
        await(std::move(a));
        await(std::move(b));
        QCOMPARE(starts, 1);
        // Already settled work: the call returns at once and leaves nothing running.
        SharedCompletion<void> done;
        done.complete();
        await(flight.join([&]() { ++starts; return awaitDone(done); }));
        QCOMPARE(starts, 2);
        QVERIFY(!flight.isRunning());
    }

    void reloadedValueIsKeptForTheAgeOfItsLoad() {
        FakeClock clock;
        ReloadedValue<int> value(clock, seconds(45));
        int loads = 0;
        int handed = -1;
        SharedCompletion<int> backend;
        const ReloadedValue<int>::Load load = [&](int inForce) {
            ++loads;
            handed = inForce;
            return awaitValue(backend);
        };
        // Unreachable: the kept value, without a load.
        QCOMPARE(await(value.get(false, load)), 0);
        QCOMPARE(loads, 0);
        // Callers during a load join it; the answer is kept. The age counts from the load's start.
        Task<int> a = value.get(true, load);
        Task<int> b = value.get(true, load);
        QCOMPARE(loads, 1);
        QCOMPARE(handed, 0);
        clock.advance(seconds(10));
        backend.complete(7);
        QCOMPARE(await(std::move(a)), 7);
        QCOMPARE(await(std::move(b)), 7);
        QCOMPARE(value.value(), 7);
        clock.advance(seconds(35) - 1);
        QCOMPARE(await(value.get(true, load)), 7);
        QCOMPARE(loads, 1);
        // Old enough: the next load is handed the value in force. One that throws keeps nothing,
        // and the call after it loads again.
        clock.advance(1);
        backend = SharedCompletion<int>();
        Task<int> c = value.get(true, load);
        QCOMPARE(loads, 2);
        QCOMPARE(handed, 7);
        backend.fail(std::make_exception_ptr(std::runtime_error("down")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(c)));
        QCOMPARE(value.value(), 7);
        backend = SharedCompletion<int>();
        backend.complete(8);
        QCOMPARE(await(value.get(true, load)), 8);
        QCOMPARE(loads, 3);
    }

    // Work of ours off the UI thread never takes the threads of Qt's global pool, which painting
    // hands its pieces to and waits for: while two jobs of ours run, on a machine whose global
    // pool has two threads, a piece of painting queued there still runs.
    void ownWorkLeavesTheGlobalPoolFree() {
        QThreadPool &global = *QThreadPool::globalInstance();
        const int saved = global.maxThreadCount();
        global.setMaxThreadCount(2);
        QSemaphore running, release;
        const auto job = [&]() -> Task<int> {
            co_return co_await OffThread<int>([&]() {
                running.release();
                release.acquire();
                return 1;
            });
        };
        auto first = started(job());
        auto second = started(job());
        const bool bothRunning = QTest::qWaitFor([&]() { return running.available() == 2; });
        bool pieceRan = false;
        QObject home;
        global.start([&]() { QMetaObject::invokeMethod(&home, [&]() { pieceRan = true; }, Qt::QueuedConnection); });
        const bool ran = QTest::qWaitFor([&]() { return pieceRan; });
        release.release(2);
        QTRY_VERIFY(first->has_value() && second->has_value());
        global.waitForDone();
        global.setMaxThreadCount(saved);
        QVERIFY(bothRunning);
        QVERIFY(ran);
        QCOMPARE(**first + **second, 2);
    }

    void generationDiscardsStaleAnswers() {
        Generation generation;
        const auto first = generation.next();
        const auto second = generation.next();
        QVERIFY(!generation.isCurrent(first));
        QVERIFY(generation.isCurrent(second));
        // Invalidating refuses the token in hand without handing out a new one.
        generation.invalidate();
        QVERIFY(!generation.isCurrent(second));
        QVERIFY(generation.isCurrent(generation.current()));
        QVERIFY(generation.next() > second);
    }
};

KAVELIN_TEST(AsyncTest)
#include "async_test.moc"
