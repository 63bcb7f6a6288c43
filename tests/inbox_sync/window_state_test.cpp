/*
 * Drives SupportInboxWindowState through the life of one window and checks what it plans to read
 * next. A state is built from an end instant, a preset and the clock; tests then report ranges as
 * loaded or deferred and ask for the next range. Loaded ranges that touch become one block, and
 * progress is measured from the window end back to the first hole. Deferred slices come back when
 * the fake clock reaches their retry instant, so no test has to wait. The last slot checks when a
 * stored manifest can replace the first read.
 */
#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_window_state.h"
#include "inbox_sync/support_window_reuse.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

// One hour in microseconds, the unit of plusMicros() and of the coverage the state reports.
constexpr qint64 kStateHour = seconds(3600);

// The older edge comes first: hoursBack(end, 3, 1) runs from three hours before end to one hour
// before it. Swapped arguments would give a range that ends before it starts.
KavelinResolvedRange hoursBack(Instant end, int fromHours, int toHours) {
    return {end.plusMicros(-kStateHour * fromHours), end.plusMicros(-kStateHour * toHours)};
}

} // namespace

// The plan of one support window on the fake clock: hot slices, the first read, merged
// coverage, how far back it is loaded, deferral with its retry instant and the history steps.
class WindowStateTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;
    // Shared with each state built below, so advancing it makes a deferred slice due at once.
    // init() sets it back, because one test moves it.
    FakeClock _clock;
    const Instant _now = at("2026-03-10T08:30:00Z");

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _root.emplace(_clock, TestServices::Plugins::none);
        _clock.setNow(_now);
        // "today" starts at local midnight, so its length and its slice count depend on this zone.
        KavelinTimezoneContract::instance().updateCurrent(QStringLiteral("Africa/Douala"));
    }
    void cleanup() { _root.reset(); }

    void slicesAndInitialRange_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("slices");
        QTest::addColumn<qint64>("initialMicros");
        // The first read stops at 24 hours for the long presets, last_7d and all. The three
        // shorter windows are read whole.
        QTest::newRow("last_7d: eight slices, a day first") << "last_7d" << 8 << kStateHour * 24;
        QTest::newRow("last_60m: one slice, the whole window") << "last_60m" << 1 << kStateHour;
        QTest::newRow("last_2h: two slices") << "last_2h" << 2 << kStateHour * 2;
        QTest::newRow("all: a day first") << "all" << 8 << kStateHour * 24;
        // 08:30Z is 09:30 in Douala: today is 9 h 30 long, read whole.
        QTest::newRow("today: the whole day so far") << "today" << 5 << kStateHour * 9 + seconds(1800);
    }
    void slicesAndInitialRange() {
        QFETCH(QString, preset);
        QFETCH(int, slices);
        QFETCH(qint64, initialMicros);
        SupportInboxWindowState state(_now, SupportInboxDateFilter::byKey(preset), _clock);
        QCOMPARE(state.hotSlices().size(), slices);
        // Slices are listed newest first, and the first is the last full hour, which even the
        // shortest preset here can hold.
        QCOMPARE(state.hotSlices().first().range, hoursBack(_now, 1, 0));
        QCOMPARE(state.initialRange().end, _now);
        QCOMPARE(state.initialRange().end.microsSince(state.initialRange().start), initialMicros);
    }

    // A 40-minute "today" (00:40 in the zone) has one slice of 40 minutes, read whole.
    void shortDayIsOneSlice() {
        // The state takes its end from this argument. _clock still stands at 08:30 on the next UTC
        // day and must not stretch the range.
        const Instant justAfterMidnight = at("2026-03-09T23:40:00Z");
        SupportInboxWindowState state(justAfterMidnight, SupportInboxDateFilter::byKey(QStringLiteral("today")), _clock);
        QCOMPARE(state.hotSlices().size(), 1);
        // A full-hour slice would reach back past midnight, so the single slice has to shrink to
        // the 40 minutes the day has.
        QCOMPARE(state.initialRange(), state.range());
        QCOMPARE(state.range().end.microsSince(state.range().start), seconds(40 * 60));
    }

    void loadedRangesMerge() {
        SupportInboxWindowState state(_now, SupportInboxDateFilter::byKey(QStringLiteral("last_7d")), _clock);
        state.markLoaded(hoursBack(_now, 1, 0));
        // This range starts at three hours and ends at one, exactly where the first begins.
        // Touching is enough to merge, so one block of three hours remains.
        state.markLoaded(hoursBack(_now, 3, 1));
        QCOMPARE(state.coveredAbsoluteRanges().size(), 1);
        QCOMPARE(state.loadedFrom(), _now.plusMicros(-kStateHour * 3));
        QCOMPARE(state.coverage(), kStateHour * 3);
        const auto &hot = state.hotSlices();
        QVERIFY(state.loadedSliceKeys().contains(hot[0].key));
        QVERIFY(state.loadedSliceKeys().contains(hot[1].key));
        QVERIFY(!state.loadedSliceKeys().contains(hot[2].key));
        // The next read starts where the block stops: three hours are loaded, so it asks for the
        // hour before them.
        QCOMPARE(state.hydrationRange(false), std::optional(hoursBack(_now, 4, 3)));

        // A block that does not reach the window end leaves nothing loaded from the end.
        SupportInboxWindowState gap(_now, SupportInboxDateFilter::byKey(QStringLiteral("last_7d")), _clock);
        gap.markLoaded(hoursBack(_now, 10, 5));
        // The hours from 10 to 5 back are loaded, but progress counts from the window end, where
        // nothing is. loadedFrom() therefore stays at the end and coverage() at zero.
        QCOMPARE(gap.loadedFrom(), _now);
        QCOMPARE(gap.coverage(), 0);
        // Holes are searched from the old end, so the first one begins at the start of the seven
        // days and not at the newest hours, which are missing too.
        QCOMPARE(gap.firstUncoveredRange()->start, gap.range().start);
    }

    void deferredSliceWaitsForItsRetry() {
        SupportInboxWindowState state(_now, SupportInboxDateFilter::byKey(QStringLiteral("last_2h")), _clock);
        // Both slices are copied out, so their keys and ranges stay usable whatever the calls
        // below do to the state.
        const auto first = state.hotSlices().first();
        const auto second = state.hotSlices()[1];
        state.markDeferred(first.range, seconds(8));
        // The slice that touches it is put off with it.
        QCOMPARE(state.deferredRetryAt(first.key), std::optional(_now.plusMicros(seconds(8))));
        QCOMPARE(state.deferredRetryAt(second.key), std::optional(_now.plusMicros(seconds(8))));
        // Both slices of the window are put off and neither is due, so there is nothing to read,
        // even with due slices allowed.
        QCOMPARE(state.hydrationRange(true), std::nullopt);
        QCOMPARE(state.deferredHydrationRange({}), std::nullopt);
        // One microsecond short of the retry instant is still too early. The next step lands
        // exactly on it, and that already counts as due.
        _clock.advance(seconds(8) - 1);
        QCOMPARE(state.deferredHydrationRange({}), std::nullopt);
        _clock.advance(1);
        QCOMPARE(state.deferredHydrationRange({}), std::optional(first.range));
        // The set names slices to pass over, so with the first one excluded the second, due at the
        // same instant, is offered.
        QCOMPARE(state.deferredHydrationRange({first.key}), std::optional(second.range));
        QCOMPARE(state.hydrationRange(true), std::optional(first.range));
        // Put off without a time, a slice is due at once for a later run, never for this one.
        QCOMPARE(state.hydrationRange(false), std::nullopt);
        state.markLoaded(first.range);
        // Loading a slice also ends its deferral. Otherwise it would be offered for reading again.
        QVERIFY(!state.deferredSliceKeys().contains(first.key));
        QVERIFY(state.loadedSliceKeys().contains(first.key));
        state.markDeferred(second.range, std::nullopt);
        // The earlier eight-second retry is replaced by none. An empty instant does not mean the
        // slice is not deferred: the next line still offers it.
        QCOMPARE(state.deferredRetryAt(second.key), std::nullopt);
        QCOMPARE(state.deferredHydrationRange({}), std::optional(second.range));
    }

    void historySteps_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("coveredHours");
        QTest::addColumn<qint64>("lookback");
        QTest::newRow("under 12 h: 12 h") << "last_30d" << 5 << kStateHour * 12;
        QTest::newRow("under 48 h: 48 h") << "last_30d" << 30 << kStateHour * 48;
        // The lookback counts from the window end, not from what is loaded. With 80 hours covered
        // the target is 80 + 168 = 248 hours, so the step reads the week before the covered part.
        QTest::newRow("80 h: 80 h and a week") << "last_30d" << 80 << kStateHour * (80 + 24 * 7);
    }
    void historySteps() {
        QFETCH(QString, preset);
        QFETCH(int, coveredHours);
        QFETCH(qint64, lookback);
        SupportInboxWindowState state(_now, SupportInboxDateFilter::byKey(preset), _clock);
        // Stands in for earlier reads: the window counts as loaded from this instant to its end,
        // without marking single ranges.
        state.seedCoverageFrom(_now.plusMicros(-kStateHour * coveredHours));
        const auto next = state.nextHistoryRange();
        // QVERIFY leaves the slot when it fails, so the empty optional is not dereferenced below.
        QVERIFY(next);
        QCOMPARE(next->start, _now.plusMicros(-lookback));
        QCOMPARE(next->end, _now.plusMicros(-kStateHour * coveredHours));
    }

    // Loaded and complete manifest slices stand in for a first read only without a gap.
    void manifestReuse() {
        const auto query = TeamInboxQueryState::fromFilters(QStringLiteral("uid:u|role:agent"), _now, false,
                                                            QStringLiteral("all"), QStringLiteral("whatsapp"),
                                                            SupportInboxDateFilter::byKey(QStringLiteral("last_2h")),
                                                            std::nullopt, InboxSource::teamSupport,
                                                            QStringLiteral("all"), std::nullopt);
        // Builds a finished slice for the manifest. The key is derived from the range, so slices
        // of different ranges cannot share one.
        const auto slice = [](KavelinResolvedRange range, bool complete) {
            TeamInboxWindowSliceManifest s;
            s.key = supportSliceKey(range);
            s.rangeStart = TeamInboxHeldTime::utc(range.start);
            s.rangeEnd = TeamInboxHeldTime::utc(range.end);
            s.loaded = true;
            s.complete = complete;
            return s;
        };
        const KavelinResolvedRange target = hoursBack(_now, 2, 0);
        TeamInboxWindowManifest::Changes both;
        // The two hours meet at one hour back and together fill the two-hour target.
        both.slices = QList<TeamInboxWindowSliceManifest>{slice(hoursBack(_now, 1, 0), true), slice(hoursBack(_now, 2, 1), true)};
        const auto whole = TeamInboxWindowManifest::empty(query, _now).copyWith(both);
        QVERIFY(SupportInboxWindowReuseProbe::manifestHasReusableCoverage(whole, target));
        TeamInboxWindowManifest::Changes holed;
        // Just the newest hour is there. The hour before it is a hole, so the target is not
        // covered.
        holed.slices = QList<TeamInboxWindowSliceManifest>{slice(hoursBack(_now, 1, 0), true)};
        const auto partial = TeamInboxWindowManifest::empty(query, _now).copyWith(holed);
        QVERIFY(!SupportInboxWindowReuseProbe::manifestHasReusableCoverage(partial, target));
        SupportInboxWindowState state(_now, SupportInboxDateFilter::byKey(QStringLiteral("last_2h")), _clock);
        // Manifest, target and state are the same in both calls. The first argument alone decides,
        // and full coverage does not outweigh a false there. The state has nothing loaded, so the
        // reuse granted below rests on the manifest.
        QVERIFY(!SupportInboxWindowReuseProbe::canReuseInitialSlice(false, target, whole, state));
        QVERIFY(SupportInboxWindowReuseProbe::canReuseInitialSlice(true, target, whole, state));
    }
};

KAVELIN_TEST(WindowStateTest)
#include "window_state_test.moc"
