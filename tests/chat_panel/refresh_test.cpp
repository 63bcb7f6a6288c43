/*
 * Checks how the open chat is kept current: a poller that repeats a run, an invalidation that
 * gathers changes into one delayed flush, and a refresh that joins requests and polling. Time is a
 * FakeClock moved by hand, so many tests stop just short of a deadline, check that nothing ran,
 * then step over it. HeldWork takes the place of the reload callback; with hold set, its runs stay
 * open until releaseAll, which lets a test act in the middle of a run. Its counters add up over a
 * whole test.
 */
#include "chat_panel_test_support.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_chat_refresh.h"
#include "inbox_screen/kavelin_mature_lifecycle_poller.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>
#include <memory>
#include <stdexcept>

using namespace kavelin::mature_workspace;

namespace {

// A callback whose runs are counted and can be held open until the test releases them.
struct HeldWork {
    int started = 0;
    int finished = 0;
    int inFlight = 0;
    // The highest number of runs open at the same moment; 1 at the end of a test shows that no two
    // runs overlapped.
    int maxInFlight = 0;
    // Read when a run starts, so a change affects later runs and not one already waiting.
    bool hold = false;
    // Read when a run ends, after its gate, so a held run fails too if this is set by the time it
    // is released.
    bool fail = false;
    // One gate per held run. The copy kept here and the one the run awaits share their state, so
    // completing either resumes the run.
    QList<SharedCompletion<void>> gates;

    // The callback keeps a pointer to this object, so the tests declare the HeldWork before the
    // poller or refresh that uses it and it is destroyed after them.
    std::function<Task<void>()> callback() {
        return [this]() -> Task<void> { return run(this); };
    }
    // A static coroutine taking the pointer as a parameter keeps it in its own frame, so a
    // suspended run does not depend on the lambda that started it.
    static Task<void> run(HeldWork *work) {
        ++work->started;
        ++work->inFlight;
        work->maxInFlight = std::max(work->maxInFlight, work->inFlight);
        if (work->hold) {
            SharedCompletion<void> gate;
            work->gates.append(gate);
            co_await gate;
        }
        --work->inFlight;
        // Counted before the throw, so a failed run is a finished one as well.
        ++work->finished;
        if (work->fail) throw std::runtime_error("run failed");
    }
    void releaseAll() {
        // The list is copied and emptied before any gate completes, because completing one can
        // start the next run at once. That run appends its own gate, which must stay in the list
        // for the next releaseAll.
        const auto open = gates;
        gates.clear();
        for (auto gate : open) gate.complete();
    }
};

} // namespace

class LifecyclePollerTest final : public QObject {
    Q_OBJECT
private slots:
    void runsEverySixSecondsInTheForegroundOnlyOnceStarted() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork work;
        KavelinMatureLifecyclePoller poller(work.callback(), lifecycle, clock);
        clock.advance(seconds(30));
        QCOMPARE(work.started, 0); // no timer before start
        poller.start();
        // One clock unit short of the deadline. The 30 s that passed before start do not count
        // towards the wait.
        clock.advance(seconds(6) - 1);
        QCOMPARE(work.started, 0);
        clock.advance(1);
        QCOMPARE(work.started, 1);
        clock.advance(seconds(12));
        // The first run came 6 s after start, the next two at 12 s and 18 s.
        QCOMPARE(work.started, 3);
        // restart: a fresh 6 s wait.
        clock.advance(seconds(3));
        poller.restart();
        // The wait before restart had 3 s left, so these 5 s would have reached its deadline if
        // restart had kept it.
        clock.advance(seconds(5));
        QCOMPARE(work.started, 3);
        clock.advance(seconds(1));
        QCOMPARE(work.started, 4);
    }

    void backgroundStopsTheTimerAndComingBackRunsAtOnce() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork work;
        KavelinMatureLifecyclePoller poller(work.callback(), lifecycle, clock);
        poller.start();
        // Being inactive already counts as background; it does not take paused or hidden to stop
        // the timer.
        lifecycle->setState(AppLifecycleState::inactive);
        QVERIFY(!poller.isForeground());
        QVERIFY(!poller.hasPendingTimer());
        clock.advance(seconds(60));
        QCOMPARE(work.started, 0);
        lifecycle->setState(AppLifecycleState::resumed);
        QCOMPARE(work.started, 1); // at once
        // The run on coming back is followed by a full 6 s wait of its own.
        clock.advance(seconds(6));
        QCOMPARE(work.started, 2);
        // A stopped poller ignores the lifecycle.
        poller.stop();
        // This pair of changes makes a started poller run at once, as above.
        lifecycle->setState(AppLifecycleState::paused);
        lifecycle->setState(AppLifecycleState::resumed);
        clock.advance(seconds(60));
        QCOMPARE(work.started, 2);
    }

    void aRunAskedForWhileOneIsInFlightRunsOnceRightAfter() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork work;
        work.hold = true;
        KavelinMatureLifecyclePoller poller(work.callback(), lifecycle, clock);
        poller.start();
        clock.advance(seconds(6));
        QCOMPARE(work.started, 1);
        QVERIFY(poller.isInFlight());
        // Two returns to the foreground while the run is held: one rerun, later.
        for (int i = 0; i < 2; ++i) {
            lifecycle->setState(AppLifecycleState::hidden);
            lifecycle->setState(AppLifecycleState::resumed);
        }
        clock.advance(seconds(30)); // no timer while a run is in flight
        QCOMPARE(work.started, 1);
        work.releaseAll();
        // The clock has not moved since the release: the rerun starts while the first run is being
        // ended, and waits on a new gate that the next releaseAll opens.
        QCOMPARE(work.started, 2); // right after
        QCOMPARE(work.maxInFlight, 1);
        work.releaseAll();
        QCOMPARE(work.started, 2);
        // The regular wait resumes once the rerun has ended.
        clock.advance(seconds(6));
        QCOMPARE(work.started, 3);
        // The third run was held as well, so it is let go before the poller and its work are
        // destroyed.
        work.releaseAll();
    }

    void failingRunsKeepRepeatingAndStopOrDisposeEndThem() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork work;
        work.fail = true;
        // Held by pointer so that the test can destroy the poller while the clock still exists and
        // then count the timers left on it.
        auto poller = std::make_unique<KavelinMatureLifecyclePoller>(work.callback(), lifecycle, clock);
        poller->start();
        clock.advance(seconds(18));
        // Each of these runs threw, at 6, 12 and 18 s, and the next one was still scheduled.
        QCOMPARE(work.started, 3);

        // stop during a run: it finishes and nothing follows.
        work.hold = true;
        clock.advance(seconds(6));
        QCOMPARE(work.started, 4);
        poller->stop();
        // The run was started before stop and still throws at its end, since fail is set; neither
        // that nor its ending may schedule another.
        work.releaseAll();
        clock.advance(seconds(60));
        QCOMPARE(work.started, 4);

        // A stopped poller can be started again, so dispose has a live timer to cancel here.
        poller->start();
        poller->dispose();
        QVERIFY(!poller->hasPendingTimer());
        lifecycle->setState(AppLifecycleState::inactive);
        lifecycle->setState(AppLifecycleState::resumed);
        clock.advance(seconds(60));
        QCOMPARE(work.started, 4);
        poller.reset();
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void pollAfterRetry_data() {
        QTest::addColumn<int>("retryOffsetSeconds"); // 0: no retry time
        QTest::addColumn<bool>("calls");
        QTest::newRow("retry time one second ahead") << 1 << false;
        QTest::newRow("retry time passed") << -1 << true;
        QTest::newRow("no retry time") << 0 << true;
    }
    void pollAfterRetry() {
        QFETCH(int, retryOffsetSeconds);
        QFETCH(bool, calls);
        FakeClock clock;
        std::optional<Instant> retryAfter;
        // Offset 0 leaves the optional empty. Otherwise the time is relative to the clock: 1 gives
        // a moment still to come, -1 one already past.
        if (retryOffsetSeconds) retryAfter = clock.now().plusMicros(seconds(retryOffsetSeconds));
        HeldWork work;
        // The clock does not move in this test, so with a retry time ahead the call has to end by
        // skipping the callback, not by waiting for that time.
        await(pollKavelinMatureAfterRetry(retryAfter, work.callback(), clock));
        QCOMPARE(work.started, calls ? 1 : 0);
    }
};

class RealtimeInvalidationFlushTest final : public QObject {
    Q_OBJECT
private slots:
    void aBurstOfChangesGivesOneReload120MsAfterTheFirst() {
        FakeClock clock;
        HeldWork reloads;
        KavelinMatureRealtimeInvalidation invalidation(reloads.callback(), {}, {}, clock);
        // The changes fall at 0, 5, up to 45 ms and the clock ends at 50 ms, which leaves 70 ms of
        // the first change's 120. A delay restarted by each change would end only at 165 ms.
        for (int i = 0; i < 10; ++i) {
            invalidation.invalidate();
            clock.advance(millis(5));
        }
        QCOMPARE(reloads.started, 0);
        clock.advance(millis(120 - 50) - 1);
        QCOMPARE(reloads.started, 0);
        clock.advance(1);
        QCOMPARE(reloads.started, 1);
        clock.advance(seconds(5));
        QCOMPARE(reloads.started, 1);
        QVERIFY(!invalidation.isDirty());
    }

    void aBusyOwnerDefersTheFlushUntilItsNextNotify() {
        FakeClock clock;
        HeldWork reloads;
        bool idle = false;
        KavelinMatureRealtimeInvalidation invalidation(reloads.callback(), [&idle]() { return idle; }, {}, clock);
        invalidation.invalidate();
        clock.advance(seconds(10));
        QCOMPARE(reloads.started, 0);
        // The change is kept while the owner is busy, which gives notifyIdle something to flush
        // later.
        QVERIFY(invalidation.isDirty());
        idle = true;
        clock.advance(seconds(10)); // nothing retries by itself
        QCOMPARE(reloads.started, 0);
        invalidation.notifyIdle(); // the owner published
        clock.advance(millis(120));
        QCOMPARE(reloads.started, 1);
    }

    void aChangeDuringAFlushGivesExactlyOneMoreFlush() {
        FakeClock clock;
        HeldWork reloads;
        reloads.hold = true;
        KavelinMatureRealtimeInvalidation invalidation(reloads.callback(), {}, {}, clock);
        invalidation.invalidate();
        clock.advance(millis(120));
        QCOMPARE(reloads.started, 1);
        // Three changes during the held flush are remembered as one: the count goes from 1 to 2
        // after the release and stays there.
        for (int i = 0; i < 3; ++i) invalidation.invalidate();
        clock.advance(seconds(1));
        QCOMPARE(reloads.started, 1); // never two flushes at once
        reloads.releaseAll();
        clock.advance(millis(120));
        QCOMPARE(reloads.started, 2);
        reloads.releaseAll();
        clock.advance(seconds(1));
        QCOMPARE(reloads.started, 2);
    }

    void aCatalogChangeRefreshesTheCatalogFirstAndItsFailureSkipsTheReload() {
        FakeClock clock;
        QStringList order;
        bool catalogFails = false;
        KavelinMatureRealtimeInvalidation invalidation(
            [&order]() -> Task<void> {
                order << QStringLiteral("reload");
                co_return;
            },
            {},
            [&order, &catalogFails]() -> Task<void> {
                order << QStringLiteral("catalog");
                if (catalogFails) throw std::runtime_error("labels unavailable");
                co_return;
            },
            clock);
        invalidation.invalidate(true);
        // A plain change after a catalog change must not cancel the catalog part; both are served
        // by one flush.
        invalidation.invalidate();
        clock.advance(millis(120));
        QCOMPARE(order, (QStringList{"catalog", "reload"}));
        catalogFails = true;
        invalidation.invalidate(true);
        clock.advance(millis(120));
        // Only the catalog entry was added: its exception ended the flush before the reload.
        QCOMPARE(order, (QStringList{"catalog", "reload", "catalog"}));
        // A failed flush leaves the instance working.
        invalidation.invalidate();
        // The catalog callback would still throw, so a flush that tried it again would leave
        // "catalog" as the last entry. Ending on "reload" shows that the failed refresh is not
        // carried over to the next plain change.
        clock.advance(millis(120));
        QCOMPARE(order.last(), QStringLiteral("reload"));
    }

    void disposeCancelsThePendingFlushAndLaterChanges() {
        FakeClock clock;
        HeldWork reloads;
        KavelinMatureRealtimeInvalidation invalidation(reloads.callback(), {}, {}, clock);
        invalidation.invalidate();
        invalidation.dispose();
        clock.advance(seconds(1));
        invalidation.invalidate();
        // After dispose neither a new change nor an idle notice may set a timer, which the count
        // of pending timers confirms.
        invalidation.notifyIdle();
        clock.advance(seconds(1));
        QCOMPARE(reloads.started, 0);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void noChannelWithoutABackendClient() {
        FakeClock clock;
        HeldWork reloads;
        KavelinMatureRealtimeInvalidation invalidation(reloads.callback(), {}, {}, clock);
        invalidation.start(QString::fromLatin1(kChatWorkspace)); // the process-wide client is not ready
        QVERIFY(!invalidation.isStarted());
    }
};

class ChatRefreshTest final : public QObject {
    Q_OBJECT
private slots:
    void requestsWaitForThePanelsLoadAndCollapseIntoOne() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork runs;
        runs.hold = true;
        // The idle callback reads this by reference, so the test decides when the panel counts as
        // loading.
        bool latestInFlight = true;
        KavelinMatureChatRefresh refresh([&latestInFlight]() { return !latestInFlight; }, runs.callback(),
                                         {lifecycle, &clock, nullptr});
        refresh.start(QString::fromLatin1(kChatWorkspace));
        // A latest load runs: requests only mark pending.
        refresh.request();
        refresh.request();
        QCOMPARE(runs.started, 0);
        QVERIFY(refresh.isPending());
        // The notice alone does not start a run; the idle callback is asked again and still says
        // no.
        refresh.notifyIdle(); // still in flight
        QCOMPARE(runs.started, 0);
        latestInFlight = false;
        refresh.notifyIdle(); // the load ended
        QCOMPARE(runs.started, 1);
        QVERIFY(refresh.isRunning());
        // While the run runs, the poller's and further requests collapse into one.
        clock.advance(seconds(6));
        refresh.request();
        QCOMPARE(runs.started, 1);
        runs.releaseAll();
        QCOMPARE(runs.started, 2); // by notifyIdle at the end of the run
        QCOMPARE(runs.maxInFlight, 1);
        runs.releaseAll();
        QVERIFY(!refresh.isPending());
        QVERIFY(!refresh.isRunning());
    }

    void theSixSecondPollerRunsTheReloadAndWaitsInTheBackground() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork runs;
        KavelinMatureChatRefresh refresh([]() { return true; }, runs.callback(), {lifecycle, &clock, nullptr});
        refresh.start(QString::fromLatin1(kChatWorkspace));
        clock.advance(seconds(6) - 1);
        QCOMPARE(runs.started, 0);
        clock.advance(1);
        QCOMPARE(runs.started, 1);
        clock.advance(seconds(12));
        QCOMPARE(runs.started, 3);
        lifecycle->setState(AppLifecycleState::paused);
        refresh.request(); // marks pending only
        clock.advance(seconds(60));
        QCOMPARE(runs.started, 3);
        lifecycle->setState(AppLifecycleState::resumed); // the poller runs at once
        // The request marked in the background and the poller's return to the foreground give one
        // run between them, from 3 to 4.
        QCOMPARE(runs.started, 4);
        // start again with an interval: a fresh 6 s wait, same workspace keeps its channel.
        clock.advance(seconds(4));
        // The wait under way had 2 s left, so the 5 s below would run the reload if this call had
        // not begun a new one.
        refresh.start(QString::fromLatin1(kChatWorkspace), seconds(6));
        clock.advance(seconds(5));
        QCOMPARE(runs.started, 4);
        clock.advance(seconds(1));
        QCOMPARE(runs.started, 5);
        refresh.dispose();
        clock.advance(seconds(60));
        refresh.request();
        QCOMPARE(runs.started, 5);
    }

    void aFailingRunIsPassedOnAndLeavesTheRefreshIdle() {
        FakeClock clock;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        HeldWork runs;
        runs.fail = true;
        KavelinMatureChatRefresh refresh([]() { return true; }, runs.callback(), {lifecycle, &clock, nullptr});
        // The task returned by request carries the run's exception to whoever awaits it.
        QVERIFY(awaitError(refresh.request()) != nullptr);
        QVERIFY(!refresh.isRunning());
        runs.fail = false;
        await(refresh.request());
        // Both runs count, the failed one included, so the second request did start a run after
        // the failure.
        QCOMPARE(runs.finished, 2);
    }
};

// The .moc file included at the end holds Qt's generated code for the Q_OBJECT classes defined in
// this .cpp, through which Qt Test finds their slots.
KAVELIN_TEST(LifecyclePollerTest)
KAVELIN_TEST(RealtimeInvalidationFlushTest)
KAVELIN_TEST(ChatRefreshTest)
#include "refresh_test.moc"
