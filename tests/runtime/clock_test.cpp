#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/clock/clock_guard.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>
#include <memory>

class ClockTest final : public QObject {
    Q_OBJECT
private slots:
    void periodicTimerOnTheFakeClock() {
        FakeClock clock;
        QList<qint64> firedAt;
        Timer timer = clock.periodic(seconds(6), [&]() { firedAt.append(clock.monotonicMicros()); });
        clock.advance(seconds(5));
        QVERIFY(firedAt.isEmpty());
        clock.advance(seconds(13));
        QCOMPARE(firedAt, (QList<qint64>{seconds(6), seconds(12), seconds(18)}));
        timer.cancel();
        clock.advance(seconds(60));
        QCOMPARE(firedAt.size(), 3);
    }

    void droppingTheHandleCancels() {
        FakeClock clock;
        int fired = 0;
        {
            Timer timer = clock.singleShot(millis(120), [&]() { ++fired; });
        }
        clock.advance(seconds(1));
        QCOMPARE(fired, 0);
    }

    void timersFireInDueOrderAndMayCancelThemselves() {
        FakeClock clock;
        QStringList order;
        Timer late = clock.singleShot(millis(300), [&]() { order.append(QStringLiteral("late")); });
        Timer self;
        self = clock.periodic(millis(100), [&]() {
            order.append(QStringLiteral("tick"));
            if (order.size() == 2) self.cancel();
        });
        clock.advance(seconds(1));
        QCOMPARE(order, (QStringList{QStringLiteral("tick"), QStringLiteral("tick"), QStringLiteral("late")}));
    }

    // A cancelled time-out lets go of what its callback holds at once, whether the clock is ever
    // advanced or not: thousands of request time-outs on a clock a bench never advances hold nothing.
    void cancelledTimersReleaseWhatTheyHold() {
        FakeClock clock;
        auto held = std::make_shared<int>(7);
        std::weak_ptr<int> watch = held;
        Timer kept = clock.singleShot(seconds(30), [held]() {});
        Timer cancelled = clock.singleShot(seconds(15), [held = std::move(held)]() {});
        cancelled.cancel();
        QVERIFY(!watch.expired()); // the live timer still holds its copy
        kept.cancel();
        QVERIFY(watch.expired());

        int fired = 0;
        Timer live = clock.singleShot(seconds(20), [&]() { ++fired; });
        for (int i = 0; i < 5000; ++i) {
            auto payload = std::make_shared<int>(i);
            watch = payload;
            Timer timeOut = clock.singleShot(seconds(15), [payload = std::move(payload)]() {});
        }
        QVERIFY(watch.expired());
        QCOMPARE(clock.pendingTimers(), 1);
        clock.advance(seconds(20));
        QCOMPARE(fired, 1);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // A guard answers for its clock while it lives; once the clock ended, the guard (and a guard
    // made from it) keeps the last time it read and starts timers that never fire, touching
    // nothing of the freed clock.
    void aGuardOutlivesItsClock() {
        auto clock = std::make_unique<FakeClock>();
        ClockGuard guard(*clock);
        ClockGuard inner(guard);
        int fired = 0;
        Timer timer = guard.singleShot(seconds(1), [&]() { ++fired; });
        clock->advance(seconds(2));
        QCOMPARE(fired, 1);
        QCOMPARE(guard.monotonicMicros(), seconds(2));
        QCOMPARE(guard.now(), clock->now());
        QVERIFY(guard.alive() && inner.alive());
        const Instant last = clock->now();
        Timer late = inner.periodic(seconds(1), [&]() { ++fired; });
        clock.reset();
        QVERIFY(!guard.alive() && !inner.alive());
        QCOMPARE(guard.monotonicMicros(), seconds(2));
        QCOMPARE(guard.now(), last);
        QCOMPARE(inner.monotonicMicros(), 0); // it read no time before the end
        Timer after = guard.singleShot(0, [&]() { ++fired; });
        QVERIFY(!after.isActive());
        ClockGuard fromEnded(guard);
        QVERIFY(!fromEnded.alive());
        QCOMPARE(fromEnded.monotonicMicros(), seconds(2));
        late.cancel();
        QCOMPARE(fired, 1);
    }

    // Cancelling a periodic timer from its own callback stops it without harming the call under way.
    void aTimerCancelledInItsOwnCallbackFinishesThatCall() {
        FakeClock clock;
        int ticks = 0;
        QString seen;
        Timer self;
        const QString text = QStringLiteral("kept");
        self = clock.periodic(millis(100), [&, text]() {
            ++ticks;
            self.cancel();
            seen = text; // the callback's own capture, read after the cancel
        });
        clock.advance(seconds(1));
        QCOMPARE(ticks, 1);
        QCOMPARE(seen, text);
    }

    void sleepResumesWhenTimeAdvances() {
        FakeClock clock;
        const Instant before = clock.now();
        auto task = clock.sleep(millis(250));
        QVERIFY(!task.isReady());
        clock.advance(millis(249));
        QVERIFY(!task.isReady());
        clock.advance(millis(1));
        QVERIFY(task.isReady());
        QCOMPARE(clock.now().microsSince(before), millis(250));
    }
};

KAVELIN_TEST(ClockTest)
#include "clock_test.moc"
