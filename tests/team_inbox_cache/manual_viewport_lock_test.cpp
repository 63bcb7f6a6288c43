/*
 * Tests the lock that moves a chat's scroll position while hidden, using a fake scroll in place of
 * a real list. A target is clamped to the scroll's extents and compared with the current offset,
 * and a jump happens when they differ by more than half a pixel. jumpToHiddenForChat asks a guard
 * first, while jumpToHiddenUnchecked goes straight to the move. The lock's programmatic flag has
 * to be up during the jump and down afterwards, even when the jump throws.
 */
#include "support/test_registry.h"

#include "team_inbox_cache/team_inbox_manual_viewport_lock.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

namespace locktest {

// A list position the test sets; it records each jump and what the lock's flag was during it.
class FakeScroll final : public ManualViewportScroll {
public:
    bool attached = true;
    double at = 0;
    double min = 0;
    double max = 800;
    bool throws = false;
    QList<double> jumps;
    QList<bool> flagDuringJump;
    const ManualViewportLock *lock = nullptr;
    // Mutable because the const getters count their reads; this lets a test show that a detached
    // list was not asked for its offset or extents.
    mutable int positionReads = 0;

    bool hasPosition() const override { return attached; }
    double offset() const override {
        ++positionReads;
        return at;
    }
    double minScrollExtent() const override {
        ++positionReads;
        return min;
    }
    double maxScrollExtent() const override {
        ++positionReads;
        return max;
    }
    // The flag is noted before the possible throw, so a failed jump still leaves a record of it,
    // while jumps and the offset stay untouched.
    void jumpTo(double offset) override {
        flagDuringJump << (lock && lock->isProgrammaticJump());
        if (throws) throw std::runtime_error("layout gone");
        jumps << offset;
        at = offset;
    }
};

} // namespace locktest

// The chat's one hidden jump: the guard's say, the half-pixel rule, the clamp, the flag.
class ManualViewportLockTest final : public QObject {
    Q_OBJECT
private slots:
    void jumpFollowsTheHalfPixelRuleAndTheExtents_data() {
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("target");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<double>("landed");
        // The target 1000 is first clamped to 800, and 800 - 799.6 = 0.4 is too small a move.
        // Comparing before the clamp would see about 200 and jump.
        QTest::newRow("clamped to 800, 0.4 away: no jump") << 799.6 << 800.0 << 1000.0 << false << 799.6;
        QTest::newRow("0.6 away: jumps") << 799.4 << 800.0 << 800.0 << true << 800.0;
        // 799.5 is exact in binary, so the distance is exactly 0.5 and pins the limit: a move
        // needs more than that.
        QTest::newRow("exactly 0.5 away: no jump") << 799.5 << 800.0 << 800.0 << false << 799.5;
        QTest::newRow("equal: no jump") << 800.0 << 800.0 << 800.0 << false << 800.0;
        QTest::newRow("below the minimum: clamped to 0") << 40.0 << 800.0 << -100.0 << true << 0.0;
        // With a maximum of 0, the target 500 is clamped to 0, where the list already stands.
        QTest::newRow("a list that fits: target 0") << 0.0 << 0.0 << 500.0 << false << 0.0;
    }
    void jumpFollowsTheHalfPixelRuleAndTheExtents() {
        QFETCH(double, at);
        QFETCH(double, max);
        QFETCH(double, target);
        QFETCH(bool, moved);
        QFETCH(double, landed);
        ManualViewportLock lock;
        locktest::FakeScroll scroll;
        scroll.lock = &lock;
        scroll.at = at;
        scroll.max = max;
        QCOMPARE(lock.jumpToHiddenUnchecked(scroll, target), moved);
        QCOMPARE(scroll.at, landed);
        QCOMPARE(scroll.jumps.size(), moved ? 1 : 0);
        // One entry that is true means one jump, made with the flag raised.
        if (moved) QCOMPARE(scroll.flagDuringJump, QList<bool>{true});
        QVERIFY(!lock.isProgrammaticJump());
    }

    void aListWithoutPositionIsNotAsked() {
        ManualViewportLock lock;
        locktest::FakeScroll scroll;
        scroll.attached = false;
        QVERIFY(!lock.jumpToHiddenUnchecked(scroll, 400));
        QCOMPARE(scroll.positionReads, 0);
        QVERIFY(scroll.jumps.isEmpty());
    }

    void theGuardIsAskedWithEveryFieldAndTheCaller() {
        ManualViewportLock lock;
        QCOMPARE(toString(lock.mode()), QStringLiteral("ManualViewportLockMode.chatInitialOnly"));
        locktest::FakeScroll scroll;
        ManualViewportJumpAsk ask;
        ask.conversationId = QStringLiteral("c1");
        ask.openRevision = 3;
        ask.userScrollRevision = 2;
        ask.phase = QStringLiteral("openingHidden");
        ask.planOpenRevision = 3;
        ask.planUserScrollRevision = 2;
        ask.planMode = QStringLiteral("defaultBottomNoState");
        QList<ManualViewportJumpAsk> asked;
        bool allow = false;
        const ManualViewportGuard guard = [&asked, &allow](const ManualViewportJumpAsk &a) {
            asked << a;
            return allow;
        };
        // Refused by the guard, so the scroll must not move even though 0 and 800 are far apart.
        QVERIFY(!lock.jumpToHiddenForChat(scroll, ask, 800, guard));
        QVERIFY(scroll.jumps.isEmpty());
        allow = true;
        QVERIFY(lock.jumpToHiddenForChat(scroll, ask, 800, guard));
        QCOMPARE(scroll.jumps, QList<double>{800});
        ManualViewportJumpAsk expected = ask;
        // The test's ask leaves the caller unset; the lock fills it in before asking. The other
        // fields must reach the guard unchanged, in the refused call and the allowed one alike.
        expected.caller = QStringLiteral("chat_state_fields.applyPendingManualMessageViewportRestore");
        QCOMPARE(asked, (QList<ManualViewportJumpAsk>{expected, expected}));
        // Allowed but already in place: no move.
        QVERIFY(!lock.jumpToHiddenForChat(scroll, ask, 800, guard));
        QVERIFY(!lock.jumpToHiddenForChat(scroll, ask, 800, ManualViewportGuard{}));
    }

    void aThrowingJumpClearsTheFlagAndPassesTheError() {
        ManualViewportLock lock;
        locktest::FakeScroll scroll;
        scroll.lock = &lock;
        scroll.throws = true;
        bool thrown = false;
        try {
            lock.jumpToHiddenUnchecked(scroll, 600);
        } catch (const std::runtime_error &) {
            thrown = true;
        }
        QVERIFY(thrown);
        // Shows that the flag was really raised before the throw, so the check below proves it was
        // cleared and not that it was never set.
        QCOMPARE(scroll.flagDuringJump, QList<bool>{true});
        QVERIFY(!lock.isProgrammaticJump());
    }
};

KAVELIN_TEST(ManualViewportLockTest)
#include "manual_viewport_lock_test.moc"
