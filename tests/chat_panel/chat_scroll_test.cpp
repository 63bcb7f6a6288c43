#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_chat_scroll.h"

#include <QScrollBar>
#include <QTest>
#include <deque>
#include <memory>

using namespace kavelin::mature_workspace;

namespace {

// Frames stepped by hand: each step runs what was scheduled before it.
struct ManualFrames {
    std::deque<std::function<void()>> pending;
    KavelinMatureFrameScheduler scheduler() {
        return [this](std::function<void()> afterFrame) { pending.push_back(std::move(afterFrame)); };
    }
    void step() {
        auto now = std::move(pending);
        pending.clear();
        for (auto &callback : now) callback();
    }
    void stepAll(int frames = 5) {
        for (int i = 0; i < frames; ++i) step();
    }
};

// A timeline's scroll bar: `extent` pixels of content.
std::unique_ptr<QScrollBar> timeline(int maximum, int value) {
    auto bar = std::make_unique<QScrollBar>(Qt::Vertical);
    bar->setRange(0, maximum);
    bar->setPageStep(400);
    bar->setValue(value);
    return bar;
}

// What an agent's drag or wheel does: an action whose slider position is the target.
void userScrollTo(QScrollBar &bar, int target) {
    bar.setSliderPosition(target); // tracking: the value follows, actionTriggered(SliderMove) fires first
}

} // namespace

class ChatScrollTest final : public QObject {
    Q_OBJECT
private slots:
    void aNewGuardLandsOnTheLatestMessageAlsoWhenMediaGrowDuringTheNextFrames() {
        ManualFrames frames;
        auto bar = timeline(1000, 0);
        KavelinMatureChatTailController tail;
        KavelinMatureChatScrollGuard guard(bar.get(), &tail, QStringLiteral("c1"), frames.scheduler());
        QVERIFY(tail.isAttached());
        frames.step();
        QCOMPARE(bar->value(), 1000);
        bar->setMaximum(1300); // an image above finished loading
        frames.stepAll();
        QCOMPARE(bar->value(), 1300);
        QVERIFY(frames.pending.empty()); // three passes, then nothing
    }

    void readingHistoryIsNotMovedByNewMessages() {
        ManualFrames frames;
        auto bar = timeline(1000, 1000);
        KavelinMatureChatTailController tail;
        KavelinMatureChatScrollGuard guard(bar.get(), &tail, QStringLiteral("c1"), frames.scheduler());
        frames.stepAll();
        userScrollTo(*bar, 300);
        QVERIFY(!guard.followsLatest());
        bar->setMaximum(1500); // the 6 s reload brought messages
        tail.settle();          // the panel asks after an accepted reload
        frames.stepAll();
        QCOMPARE(bar->value(), 300);

        // Back down to within 0.5 px of the bottom: following again.
        userScrollTo(*bar, 1500);
        QVERIFY(guard.followsLatest());
        bar->setMaximum(1800);
        frames.stepAll();
        QCOMPARE(bar->value(), 1800);

        // A scroll that ends a pixel short of the bottom does not follow.
        userScrollTo(*bar, 1799);
        QVERIFY(!guard.followsLatest());
    }

    void theLatestActionAndARowTapReturnToTheBottom() {
        ManualFrames frames;
        auto bar = timeline(1000, 1000);
        KavelinMatureChatTailController tail;
        KavelinMatureChatScrollGuard guard(bar.get(), &tail, QStringLiteral("c1"), frames.scheduler());
        frames.stepAll();
        userScrollTo(*bar, 100);
        const KavelinMatureChatScrollActions actions = guard.actions();
        actions.latest();
        frames.step();
        QCOMPARE(bar->value(), 1000);

        userScrollTo(*bar, 100);
        guard.handleLatestRequest(QStringLiteral("c2")); // another conversation's row
        frames.stepAll();
        QCOMPARE(bar->value(), 100);
        guard.handleLatestRequest(QStringLiteral("c1"));
        frames.stepAll();
        QCOMPARE(bar->value(), 1000);

        // The history action stops following and cancels passes already scheduled.
        bar->setMaximum(1200);
        actions.history();
        frames.stepAll();
        QCOMPARE(bar->value(), 1000);
        QVERIFY(!guard.followsLatest());
    }

    void aDisposedGuardJumpsNoMoreAndLetsItsTailGo() {
        ManualFrames frames;
        auto bar = timeline(1000, 0);
        KavelinMatureChatTailController tail;
        auto guard = std::make_unique<KavelinMatureChatScrollGuard>(bar.get(), &tail, QStringLiteral("c1"), frames.scheduler());
        guard.reset();
        frames.stepAll();
        QCOMPARE(bar->value(), 0);
        QVERIFY(!tail.isAttached());
        tail.settle(); // harmless

        // A guard moved to another tail leaves the old one only if it still serves it.
        KavelinMatureChatTailController first;
        KavelinMatureChatTailController second;
        KavelinMatureChatScrollGuard a(bar.get(), &first, QStringLiteral("c1"), frames.scheduler());
        KavelinMatureChatScrollGuard b(bar.get(), &first, QStringLiteral("c1"), frames.scheduler()); // takes `first` over
        a.setTailController(&second);
        QVERIFY(first.isAttached()); // still b's
        QVERIFY(second.isAttached());
    }

    void aNewConversationOpensAtTheBottom() {
        ManualFrames frames;
        auto bar = timeline(1000, 1000);
        KavelinMatureChatTailController tail;
        KavelinMatureChatScrollGuard guard(bar.get(), &tail, QStringLiteral("c1"), frames.scheduler());
        frames.stepAll();
        userScrollTo(*bar, 10);
        guard.setConversationId(QStringLiteral("c2"));
        QVERIFY(guard.followsLatest());
        frames.stepAll();
        QCOMPARE(bar->value(), 1000);
    }

    void preserveVisibleMessage_data() {
        QTest::addColumn<int>("offsetBefore");
        QTest::addColumn<int>("maximumBefore");
        QTest::addColumn<int>("maximumAfter");
        QTest::addColumn<int>("scrolledTo"); // -1: the agent did not scroll in between
        QTest::addColumn<int>("expected");
        QTest::newRow("older page prepended") << 40 << 1000 << 1600 << -1 << 640;
        QTest::newRow("nothing grew") << 40 << 1000 << 1000 << -1 << 40;
        QTest::newRow("the agent scrolled in between") << 40 << 1000 << 1600 << 200 << 200;
        QTest::newRow("near the bottom") << 900 << 1000 << 1200 << -1 << 1100;
    }
    void preserveVisibleMessage() {
        QFETCH(int, offsetBefore);
        QFETCH(int, maximumBefore);
        QFETCH(int, maximumAfter);
        QFETCH(int, scrolledTo);
        QFETCH(int, expected);
        ManualFrames frames;
        auto bar = timeline(maximumBefore, offsetBefore);
        preserveKavelinMatureVisibleMessage(bar.get(), maximumBefore, offsetBefore, frames.scheduler());
        bar->setMaximum(maximumAfter);
        if (scrolledTo >= 0) bar->setValue(scrolledTo);
        frames.step();
        QCOMPARE(bar->value(), expected);
    }

    void desktopComposerActions() {
        QVERIFY(!showKavelinDesktopComposerActions(719));
        QVERIFY(showKavelinDesktopComposerActions(720));
    }
};

KAVELIN_TEST(ChatScrollTest)
#include "chat_scroll_test.moc"
