#include "chat_page_standin.h"
#include "support/test_registry.h"

#include "chat_page/chat_scroll_tracking.h"
#include "chat_page/chat_viewport_placement.h"
#include "conversation_list/message_list.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "ui/motion.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace kavelin::message;
using namespace kavelin::ui;

namespace {

constexpr qint64 kMs = 1000;

void wheelOver(QWidget *viewport) {
    QWheelEvent wheel(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
}

} // namespace

// The agent's own scrolls counted and saved, the page's moves not: the trust window, the 180 ms
// save after a burst, the switch save, the own-send scroll, and the record's keeping.
class ChatScrollTrackingTest final : public QObject {
    Q_OBJECT
private:
    ChatPageStandin _fx;
    std::shared_ptr<MemoryPreferencesStore> _preferences;

    ChatPage::Dependencies deps() {
        ChatPage::Dependencies d = _fx.deps();
        std::shared_ptr<MemoryPreferencesStore> store = _preferences;
        d.preferences = [store]() -> std::shared_ptr<PreferencesStore> { return store; };
        d.actorKey = [] { return QStringLiteral("uid:ag1|role:agent"); };
        return d;
    }

    std::unique_ptr<ChatPage> openPlaced(int messages) {
        _fx.seedMessages(messages);
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps());
        page->resize(900, 600);
        page->show();
        const bool placed = spinUntil([&] {
            return page->view() == ChatPage::View::content && !page->placement()->hidden() && page->viewModel().networkSettled &&
                   page->viewModel().messages().size() == messages;
        });
        // Laid out with room to scroll, then at the bottom. Rows measured after the reveal can
        // still grow the extent under a list the placement has let go; these cases are about
        // what the agent's scrolls save, so they start from the bottom either way.
        QScrollBar *bar = page->messageList()->verticalScrollBar();
        bool room = spinUntil([&] { return bar->maximum() > 200; });
        if (room && bar->value() != bar->maximum()) {
            page->messageList()->scrollToLatest();
            room = spinUntil([&] { return bar->value() == bar->maximum(); });
        }
        return placed && room ? std::move(page) : nullptr;
    }

    std::optional<TeamInboxMessageViewportState> stored() const {
        const TeamInboxManualViewportStateStore store([p = _preferences]() -> std::shared_ptr<PreferencesStore> { return p; },
                                                      [] { return QStringLiteral("uid:ag1|role:agent"); });
        return store.loadMessageNow(QString::fromLatin1(kPageConversation));
    }

private slots:
    void init() {
        motion::setInstant(true);
        _preferences = std::make_shared<MemoryPreferencesStore>();
        QVERIFY(_fx.start());
    }
    void cleanup() { QVERIFY(_fx.stop()); }

    // Recent means at most 700 ms before now, inclusive, for each pointer kind; a drag is
    // trusted alone; a horizontal notification never.
    void trustWindow_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qint64>("ageMicros");
        QTest::addColumn<bool>("dragging");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("nothing") << "none" << qint64(0) << false << false;
        QTest::newRow("drag alone") << "none" << qint64(0) << true << true;
        QTest::newRow("wheel now") << "wheel" << qint64(0) << false << true;
        QTest::newRow("wheel at 700 ms") << "wheel" << 700 * kMs << false << true;
        QTest::newRow("wheel at 701 ms") << "wheel" << 701 * kMs << false << false;
        QTest::newRow("press at 700 ms") << "down" << 700 * kMs << false << true;
        QTest::newRow("pressed move") << "move" << 100 * kMs << false << true;
        QTest::newRow("move without a button") << "hover" << 0LL << false << false;
        QTest::newRow("signal that is no wheel") << "signal" << 0LL << false << false;
    }
    void trustWindow() {
        QFETCH(QString, input);
        QFETCH(qint64, ageMicros);
        QFETCH(bool, dragging);
        QFETCH(bool, trusted);
        FakeClock clock;
        ChatTrustedUserScrollDetector detector(clock);
        if (input == QLatin1String("wheel")) detector.markPointerSignal(true);
        if (input == QLatin1String("signal")) detector.markPointerSignal(false);
        if (input == QLatin1String("down")) detector.markPointerDown();
        if (input == QLatin1String("move")) detector.markPointerMove(true);
        if (input == QLatin1String("hover")) detector.markPointerMove(false);
        clock.advance(ageMicros);
        QCOMPARE(detector.isTrustedUserScroll(true, dragging), trusted);
        QCOMPARE(detector.hasRecentTrustedScroll(), trusted);
        QVERIFY(!detector.isTrustedUserScroll(false, true));
    }

    // A wheel burst is counted per notification and written once, 180 ms after its last
    // notification, with that notification's values; the page's own placement wrote nothing.
    void aWheelBurstIsSavedOnceAfterItsLastNotification() {
        auto page = openPlaced(60);
        QVERIFY(page);
        ChatScrollTracker *tracker = page->scrollTracker();
        QScrollBar *bar = page->messageList()->verticalScrollBar();
        QVERIFY(bar->maximum() > 200);
        QCOMPARE(tracker->userScrollRevision(), 0); // the hidden placement's jumps are nobody's
        QVERIFY(!tracker->savePending());
        QSignalSpy saved(tracker, &ChatScrollTracker::saved);
        QWidget *viewport = page->messageList()->viewport();
        // Each wheel turn scrolls the list itself; then the wheel's smooth follow-up moves.
        for (int step = 1; step <= 3; ++step) {
            wheelOver(viewport);
            bar->setValue(bar->value() - 40);
            _fx.clock->advance(100 * kMs);
        }
        const int last = bar->value();
        QVERIFY(last < bar->maximum());
        QCOMPARE(tracker->userScrollRevision(), 6);
        QCOMPARE(saved.size(), 0);
        _fx.clock->advance(79 * kMs);
        QCOMPARE(saved.size(), 0);
        _fx.clock->advance(1 * kMs);
        QCOMPARE(saved.size(), 1);
        const auto record = stored();
        QVERIFY(record);
        QCOMPARE(record->pixels, double(last));
        QCOMPARE(record->maxScrollExtent, double(bar->maximum()));
        QCOMPARE(record->userScrollRevision, 6);
        QVERIFY(record->lastUserScrollAt);
        QVERIFY(!record->isDefaultBottomInitialState);
        QCOMPARE(record->anchorViewportDelta, 0.0);
    }

    // Moves nobody made with the pointer, long after the last wheel, are neither counted nor
    // saved; a drag of the bar is the agent's without any pointer stamp.
    void movesWithoutThePointerAreNotTheAgents() {
        auto page = openPlaced(60);
        QVERIFY(page);
        ChatScrollTracker *tracker = page->scrollTracker();
        QScrollBar *bar = page->messageList()->verticalScrollBar();
        tracker->detector().markPointerDown();
        _fx.clock->advance(701 * kMs);
        bar->setValue(bar->maximum() - 50);
        QCOMPARE(tracker->userScrollRevision(), 0);
        QVERIFY(!tracker->savePending());
        tracker->onScrolled(10, bar->maximum(), true);
        QCOMPARE(tracker->userScrollRevision(), 1);
        QVERIFY(tracker->savePending());
    }

    // The page going first drops a save still waiting; the switch save writes at once, and
    // only for a conversation the agent scrolled.
    void switchSavesAndDroppedSaves() {
        auto page = openPlaced(60);
        QVERIFY(page);
        ChatScrollTracker *tracker = page->scrollTracker();
        QSignalSpy saved(tracker, &ChatScrollTracker::saved);
        tracker->saveCurrentManualMessageViewport(QString::fromLatin1(kPageConversation), QStringLiteral("conversation_switch"));
        QCOMPARE(saved.size(), 0); // never scrolled
        tracker->onScrolled(30, 900, true);
        tracker->saveCurrentManualMessageViewport(QString::fromLatin1(kPageConversation), QStringLiteral("conversation_switch"));
        QCOMPARE(saved.size(), 1);
        QVERIFY(tracker->savePending()); // the debounced one still lands afterwards
        tracker->resetMessageViewportTracking();
        QCOMPARE(tracker->userScrollRevision(), 0);
        QVERIFY(!tracker->lastUserScrollAt());
        _preferences->remove(TeamInboxManualViewportStateStore::messageKey(QStringLiteral("uid:ag1|role:agent"),
                                                                       QString::fromLatin1(kPageConversation)));
        page.reset();
        _fx.clock->advance(500 * kMs);
        QVERIFY(!stored());
    }

    // After an own send the list goes to the bottom three times (the next frame, then 120 ms
    // apart), saving each time; a send to another conversation moves nothing.
    void anOwnSendMovesTheListToTheBottom() {
        auto page = openPlaced(60);
        QVERIFY(page);
        ChatScrollTracker *tracker = page->scrollTracker();
        QScrollBar *bar = page->messageList()->verticalScrollBar();
        tracker->onScrolled(0, bar->maximum(), true);
        bar->setValue(0);
        _fx.clock->advance(701 * kMs); // the drag is no longer recent
        QSignalSpy attempts(tracker, &ChatScrollTracker::ownSendScrolled);
        tracker->requestOwnOutboundSendScrollToBottom(QStringLiteral("another-conversation"));
        QCoreApplication::processEvents();
        QCOMPARE(attempts.size(), 0);
        const int revision = tracker->userScrollRevision();
        // Where each jump left the list, read as it lands: rows still being measured may grow the
        // extent afterwards, which the later jumps are there to catch.
        QList<int> belowBottom;
        connect(tracker, &ChatScrollTracker::ownSendScrolled, tracker,
                [&] { belowBottom.append(bar->maximum() - bar->value()); });
        tracker->requestOwnOutboundSendScrollToBottom(QString::fromLatin1(kPageConversation));
        QVERIFY(spinUntil([&] { return attempts.size() == 1; }));
        QCOMPARE(belowBottom, QList<int>{0});
        QCOMPARE(tracker->userScrollRevision(), revision); // its own jump is not counted
        for (int attempt = 1; attempt <= 2; ++attempt) {
            _fx.clock->advance(120 * kMs);
            QVERIFY(spinUntil([&] { return attempts.size() == attempt + 1; }));
        }
        _fx.clock->advance(1000 * kMs);
        QCoreApplication::processEvents();
        QCOMPARE(attempts.size(), 3);
        QCOMPARE(belowBottom, (QList<int>{0, 0, 0}));
        // Saved at the bottom of the list as it was when saved (rows measured between the jumps
        // and the save may move that bottom by a few pixels, at their own pace), never at the
        // agent's old place.
        const auto record = stored();
        QVERIFY(record);
        QVERIFY(record->maxScrollExtent > 0);
        QCOMPARE(record->pixels, record->maxScrollExtent);
    }

    // The record's text keeps every field; a text without a conversation, or not a record,
    // reads as none; the key encodes the id.
    void theRecordKeepsItsFields() {
        TeamInboxMessageViewportState state;
        state.conversationId = QStringLiteral("a/b c");
        state.pixels = 412.5;
        state.maxScrollExtent = 2000;
        state.lastUserScrollAt = TeamInboxHeldTime::local(Instant::fromMicros(1'767'225'600'000'000LL));
        state.userScrollRevision = 4;
        state.savedAt = TeamInboxHeldTime::local(Instant::fromMicros(1'767'225'601'000'000LL));
        const auto back = TeamInboxMessageViewportState::fromJson(state.toJson());
        QVERIFY(back);
        QCOMPARE(back->conversationId, state.conversationId);
        QCOMPARE(back->pixels, 412.5);
        QCOMPARE(back->maxScrollExtent, 2000.0);
        QCOMPARE(back->lastUserScrollAt->instant.micros(), state.lastUserScrollAt->instant.micros());
        QCOMPARE(back->userScrollRevision, 4);
        QCOMPARE(back->savedAt.instant.micros(), state.savedAt.instant.micros());
        QVERIFY(!TeamInboxMessageViewportState::fromJson(*json::parse(R"({"pixels":3})")));
        QCOMPARE(TeamInboxManualViewportStateStore::messageKey(QStringLiteral("uid:1"), QStringLiteral("a/b c")),
                 QStringLiteral("kavelin.viewport.actor.uid:1.messages.a%2Fb%20c"));
        QCOMPARE(ChatScrollTracker::isNearChatHistoryBottom(976, 1000), true);
        QCOMPARE(ChatScrollTracker::isNearChatHistoryBottom(975, 1000), false);
        QCOMPARE(ChatScrollTracker::isNearChatHistoryBottom(0, 0), true);
        QCOMPARE(ChatScrollTracker::chatHistoryDistanceFromTop(1200, 1000), 1000.0);
    }
};

KAVELIN_TEST(ChatScrollTrackingTest)
#include "chat_scroll_tracking_test.moc"
