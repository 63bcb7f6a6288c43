/*
 * Drives one hidden open at a time. open() resets the per-open state, hides the list and arms the
 * failsafe; noteRendered() then feeds in the row count and load state, and is ignored unless it
 * names the conversation last opened. Once the rows are worth placing, attempt() runs on each
 * settle of the list or from one queued call, jumps to the end and compares the result with the
 * previous pass. The ways out of hiding meet in reveal(), which stops the failsafe and tells
 * listeners. Delayed callbacks carry the open revision they were made for, so one left from an
 * earlier conversation does nothing.
 */
#include "chat_page/chat_viewport_placement.h"

#include "conversation_list/chat_message_scroll_view.h"
#include "team_inbox_cache/team_inbox_manual_viewport_lock.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "team_inbox_cache/team_inbox_message_viewport_memory.h"
#include "runtime/diagnostics/debug_log.h"

#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace viewport_placement {

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// The message list's scroll bar as the lock moves it; a jump to the end goes through the list's
// own bottom placement, which also drops its kept anchor.
class ListScroll final : public ManualViewportScroll {
public:
    // The view may be null here, and the offset and extent getters dereference it, so
    // hasPosition() has to be asked first.
    explicit ListScroll(ChatMessageScrollView *view) : _view(view) {}
    bool hasPosition() const override { return _view != nullptr; }
    double offset() const override { return _view->verticalScrollBar()->value(); }
    double minScrollExtent() const override { return _view->verticalScrollBar()->minimum(); }
    double maxScrollExtent() const override { return _view->verticalScrollBar()->maximum(); }
    void jumpTo(double offset) override {
        // Anything within the lock's tolerance of the end counts as the end, so a target a
        // fraction short still gets the list's own bottom placement instead of a plain bar value.
        if (offset >= maxScrollExtent() - ManualViewportLock::tolerance) _view->scrollToLatest();
        else _view->verticalScrollBar()->setValue(int(std::lround(offset)));
    }

private:
    ChatMessageScrollView *_view;
};

// The page's scroll guard for the hidden first placement: once per open, before it shows.
bool mayPlaceHidden(const ManualViewportJumpAsk &ask) {
    return !ask.alreadyVisible && !ask.consumed && ask.openRevision == ask.planOpenRevision &&
           ask.userScrollRevision == ask.planUserScrollRevision;
}

} // namespace viewport_placement

ChatViewportPlacement::ChatViewportPlacement(ChatMessageScrollView *view, Clock &clock, QObject *parent)
    : QObject(parent), _view(view), _clock(clock) {
    // Each settle of the list is a frame of the placement.
    connect(view, &ChatMessageScrollView::settled, this, [this]() {
        if (!_chatVisible) attempt();
    });
}

// The id is compared trimmed, and a blank one leaves the current state alone. For another
// conversation the revision goes up before startFailsafe() captures it, and the signal comes last,
// so a listener already sees hidden() as true and the counters cleared.
void ChatViewportPlacement::open(const QString &conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    if (id == _conversationId && !_chatVisible) return; // the open in progress goes on
    if (id == _conversationId && _consumed) return;     // already placed
    _conversationId = id;
    ++_openRevision;
    _chatVisible = false;
    _consumed = false;
    _phase = ChatViewportPhase::openingHidden;
    _rendered = 0;
    _loadState = {};
    _attempts = 0;
    _stableFrames = 0;
    _lastMax.reset();
    _defaultBottomApplied = false;
    _shortFits = false;
    _revealReason.clear();
    debuglog::writeLine(QStringLiteral("[ChatOpenPlan] created conversation=%1 mode=defaultBottomNoState revision=%2")
                            .arg(id)
                            .arg(_openRevision));
    startFailsafe();
    emit visibilityChanged(false);
}

// The timer acts only if this object lives, the list is still hidden and the revision is the one
// captured here. It scrolls first and reveals second, so the list does not appear at its old
// offset; without a view it still reveals.
void ChatViewportPlacement::startFailsafe() {
    const int revision = _openRevision;
    QPointer<ChatViewportPlacement> self(this);
    _failsafe = _clock.singleShot(failsafeMicros, [self, revision]() {
        if (!self || self->_chatVisible || self->_openRevision != revision) return;
        // Bounded: whatever the layout does, the list is shown at its bottom now.
        debuglog::writeLine(QStringLiteral("[ChatOpenPlan] retry hidden placement reason=failsafe_timeout conversation=") +
                            self->_conversationId);
        if (self->_view) self->_view->scrollToLatest();
        self->reveal(QStringLiteral("failsafe"));
    });
}

// With no rows there is nothing to place. A full cache or a recent network load qualifies at once,
// while a preview has to wait until both load steps are over, since more rows may still replace
// it.
bool ChatViewportPlacement::eligible() const {
    if (_rendered <= 0) return false;
    switch (_loadState.source) {
    case KavelinMessageLoadSource::cacheFull:
    case KavelinMessageLoadSource::networkRecent: return true;
    case KavelinMessageLoadSource::previewOnly:
    case KavelinMessageLoadSource::none: break;
    }
    // A load whose cache read and network step both ended shows what it has.
    return _loadState.cacheRead && _loadState.ready;
}

// Rows of a conversation that is no longer the open one are dropped here. The count and load state
// are stored even after the reveal, but only a hidden list goes on to a placement. A finished load
// with no messages is revealed directly, because eligible() would refuse it until the failsafe.
void ChatViewportPlacement::noteRendered(const QString &conversationId, int messageCount,
                                         const KavelinMessageLoadState &loadState) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || id != _conversationId) return;
    _rendered = messageCount;
    _loadState = loadState;
    if (_chatVisible) return;
    if (messageCount == 0 && loadState.ready) {
        reveal(QStringLiteral("empty_load_completed"));
        return;
    }
    if (!eligible() || _attemptQueued) return;
    // After the list took the new rows in: its settle follows, or this queued attempt.
    _attemptQueued = true;
    QPointer<ChatViewportPlacement> self(this);
    const int revision = _openRevision;
    QTimer::singleShot(0, this, [self, revision]() {
        if (!self) return;
        self->_attemptQueued = false;
        if (self->_openRevision == revision && !self->_chatVisible) self->attempt();
    });
    if (_view) _view->requestSettle();
}

// Runs once per layout pass until reveal(). The programmatic jump check keeps a settle raised by
// the jump itself from starting a second attempt inside the first.
void ChatViewportPlacement::attempt() {
    if (_chatVisible || _consumed || _lock.isProgrammaticJump() || !_view || !eligible()) return;
    QScrollBar *bar = _view->verticalScrollBar();
    const double max = bar->maximum();
    const bool fits = max <= 1.0;
    // An extent not ready yet: a few waits, then placement with whatever there is.
    if (_rendered >= 4 && fits && _attempts < extentWaits && _view->viewport()->height() > 0 && !_lastMax) {
        ++_attempts;
        debuglog::writeLine(QStringLiteral("[ChatOpenPlan] waiting reason=max_scroll_extent_not_ready attempt=%1").arg(_attempts));
        _view->requestSettle();
        return;
    }
    viewport_placement::ListScroll scroll(_view.data());
    ManualViewportJumpAsk ask;
    ask.alreadyVisible = _chatVisible;
    ask.conversationId = _conversationId;
    ask.openRevision = _openRevision;
    ask.consumed = _consumed;
    ask.phase = QStringLiteral("openingHidden");
    ask.planOpenRevision = _openRevision;
    ask.planMode = QStringLiteral("defaultBottomNoState");
    const bool needsMove = _lock.jumpToHiddenForChat(scroll, ask, max, viewport_placement::mayPlaceHidden);
    _defaultBottomApplied = true;
    _shortFits = fits;
    // The maximum is read again because the jump can make the list lay out more rows and grow its
    // extent.
    const double maxNow = bar->maximum();
    const bool changed = !_lastMax || std::abs(*_lastMax - maxNow) > 0.5;
    const bool aligned = std::abs(bar->value() - maxNow) <= 1.0;
    // A move, a changed extent or a bar off the end restarts the count. With a steady maximum of
    // 840, the first pass has no earlier value and gives 0, the second gives 1 and the third gives
    // 2, which reveals. If the maximum becomes 900 on the third pass, the count falls back to 0.
    _stableFrames = needsMove || changed || !aligned ? 0 : _stableFrames + 1;
    _lastMax = maxNow;
    // A list that fits has no offset left to drift, so one aligned pass without a move is enough.
    const bool stable = (fits && !needsMove && aligned) || _stableFrames >= stableFramesNeeded;
    debuglog::writeLine(QStringLiteral("[ChatOpenPlan] hidden layout stability conv=%1 frames=%2 stable=%3 moved=%4 aligned=%5 "
                                       "fits=%6 max=%7")
                            .arg(_conversationId)
                            .arg(_stableFrames)
                            .arg(stable)
                            .arg(needsMove)
                            .arg(aligned)
                            .arg(fits)
                            .arg(viewport_placement::oneDecimal(maxNow)));
    if (stable) {
        reveal(QStringLiteral("restore_done"));
        return;
    }
    _view->requestSettle(); // the next frame
}

// Only the first reason counts, as later calls return at once. State is settled before the signal
// so that listeners read the final phase. The bottom and fit flags are kept, so a short
// conversation retains its spacer after it is shown.
void ChatViewportPlacement::reveal(const QString &reason) {
    if (_chatVisible) return;
    _chatVisible = true;
    _consumed = true;
    _phase = ChatViewportPhase::visibleInteractive;
    _attempts = 0;
    _stableFrames = 0;
    _lastMax.reset();
    _failsafe.cancel();
    _revealReason = reason;
    debuglog::writeLine(QStringLiteral("[ChatOpenPlan] visible=true reason=") + reason);
    emit visibilityChanged(true);
}

// Clearing these flags makes topSpacerFor() return 0 from then on, until another open places a
// list that fits.
void ChatViewportPlacement::userScrolled() {
    if (_lock.isProgrammaticJump() || _phase != ChatViewportPhase::visibleInteractive) return;
    // The short conversation's spacer goes with the agent's first own scroll.
    _defaultBottomApplied = false;
    _shortFits = false;
}

double ChatViewportPlacement::topSpacerFor(int messageCount, double height, const KavelinMessageLoadState &loadState,
                                           std::optional<double> rowsHeight) const {
    if (!_defaultBottomApplied || !_shortFits || messageCount <= 0 ||
        loadState.source == KavelinMessageLoadSource::previewOnly)
        return 0;
    // Whole pixels: a fraction over the height would make the list scroll by one.
    if (rowsHeight && *rowsHeight > 0) return std::max(0.0, std::floor(height - *rowsHeight));
    return kavelinDefaultBottomTopSpacer(messageCount, height);
}

} // namespace kavelin::message
