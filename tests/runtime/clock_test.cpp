#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"

#include <QTest>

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
