/*
 * Runs the deferral decision over a table of presets and gaps. The table gives each gap as a
 * length and a distance from the start of a fixed three-hour slice; the test turns these into two
 * time ranges and compares the answer with the expected one.
 */
#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "inbox_sync/inbox_delta_policy.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

// When a window served from its cached first slice drains an older gap before its delta.
class DeltaPolicyTest final : public QObject {
    Q_OBJECT

private slots:
    void olderGapGoesFirst_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<qint64>("gapHours");
        QTest::addColumn<qint64>("gapEndsBeforeSliceByHours");
        QTest::addColumn<bool>("deferred");
        QTest::newRow("a week, a long older gap") << "last_7d" << qint64(24) << qint64(0) << true;
        QTest::newRow("a week, a gap under 4 h") << "last_7d" << qint64(3) << qint64(0) << false;
        QTest::newRow("a week, a gap of exactly 4 h") << "last_7d" << qint64(4) << qint64(2) << true;
        QTest::newRow("all, an older gap") << "all" << qint64(48) << qint64(1) << true;
        QTest::newRow("two hours is no long preset") << "last_2h" << qint64(24) << qint64(0) << false;
        QTest::newRow("today is no long preset") << "today" << qint64(24) << qint64(0) << false;
        QTest::newRow("a gap reaching into the slice") << "last_7d" << qint64(24) << qint64(-1) << false;
    }
    void olderGapGoesFirst() {
        QFETCH(QString, preset);
        QFETCH(qint64, gapHours);
        QFETCH(qint64, gapEndsBeforeSliceByHours);
        QFETCH(bool, deferred);
        const Instant sliceStart = at("2026-03-02T09:00:00Z");
        const KavelinResolvedRange initial{sliceStart, at("2026-03-02T12:00:00Z")};
        // A positive distance puts the gap's end before the slice, a negative one inside it. For
        // the gap of exactly 4 h, 2 h before the 09:00 slice, the gap runs from 03:00 to 07:00;
        // with -1 it ends at 10:00.
        const Instant gapEnd = sliceStart.plusMicros(-seconds(3600) * gapEndsBeforeSliceByHours);
        const KavelinResolvedRange gap{gapEnd.plusMicros(-seconds(3600) * gapHours), gapEnd};
        QCOMPARE(inboxShouldDeferDeltaForOlderGap(preset, gap, initial), deferred);
        // Without a gap nothing is deferred, even for the presets whose row expects true.
        QVERIFY(!inboxShouldDeferDeltaForOlderGap(preset, std::nullopt, initial));
    }
};

KAVELIN_TEST(DeltaPolicyTest)
#include "delta_policy_test.moc"
