/*
 * Decides which scroll-bar changes come from the user and records where they left the
 * conversation. Pointer events on the viewport stamp times in the detector; a value change is
 * trusted when such a stamp is recent or the bar is dragged, and is then counted and saved after a
 * pause. An own send starts a separate chain of attempts that moves the list to the bottom and
 * writes the position at once. Both paths need a placement in the visibleInteractive phase, and
 * both look at the tracked conversation id, so it has to be set first.
 */
#include "chat_page/chat_scroll_tracking.h"

#include "chat_page/chat_viewport_placement.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "runtime/diagnostics/debug_log.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

namespace kavelin::message {

namespace chat_scroll_tracking_detail {

constexpr double nearBottomPixels = 24.0;

QString pixelsText(double value) { return QString::number(value, 'f', 1); }

} // namespace chat_scroll_tracking_detail

void ChatTrustedUserScrollDetector::markPointerMove(bool buttonPressed) {
    if (buttonPressed) _lastPointerMoveAt = _clock.now();
}

void ChatTrustedUserScrollDetector::markPointerSignal(bool wheel) {
    if (wheel) _lastPointerSignalAt = _clock.now();
}

bool ChatTrustedUserScrollDetector::recent(const std::optional<Instant> &at) const {
    if (!at) return false;
    // The window includes its end: an age of 700,000 µs is recent, 700,001 is not. A stamp later
    // than the clock's present time gives a negative age and is not recent.
    const qint64 age = _clock.now().micros() - at->micros();
    return age >= 0 && age <= recentWindowMicros;
}

bool ChatTrustedUserScrollDetector::hasRecentPointerInput() const {
    return recent(_lastPointerSignalAt) || recent(_lastPointerMoveAt) || recent(_lastPointerDownAt);
}

bool ChatTrustedUserScrollDetector::isTrustedUserScroll(bool vertical, bool dragging) {
    if (!vertical) return false;
    const bool trusted = dragging || hasRecentPointerInput();
    // This stamp is what noteUserScrollActivity checks for a scroll without a drag. It does not
    // prolong the trust, which rests on the pointer stamps alone, so movement that goes on after a
    // wheel turn stops being trusted 700 ms after the last turn.
    if (trusted) _lastTrustedScrollAt = _clock.now();
    return trusted;
}

ChatScrollTracker::ChatScrollTracker(ChatMessageScrollView *view, ChatViewportPlacement *placement, Clock &clock,
                                     TeamInboxManualViewportStateStore store, QObject *parent)
    : QObject(parent), _view(view), _placement(placement), _clock(clock), _store(std::move(store)), _detector(clock) {
    if (!_view) return;
    // The viewport receives the pointer events over the messages. Those on the scroll bar do not
    // pass through this filter, hence the slider signals below.
    _view->viewport()->installEventFilter(this);
    QScrollBar *bar = _view->verticalScrollBar();
    QPointer<ChatScrollTracker> self(this);
    connect(bar, &QScrollBar::sliderPressed, this, [self]() {
        if (self) self->_dragging = true;
    });
    connect(bar, &QScrollBar::sliderReleased, this, [self]() {
        if (self) self->_dragging = false;
    });
    // Fires for every change of value, whoever caused it; onScrolled does the sorting. A change by
    // keyboard alone brings neither a drag nor a pointer stamp and is not trusted.
    connect(bar, &QScrollBar::valueChanged, this, [self](int value) {
        if (!self || !self->_view) return;
        self->onScrolled(value, self->_view->verticalScrollBar()->maximum(), self->_dragging);
    });
}

ChatScrollTracker::~ChatScrollTracker() {
    // A save still waiting is dropped with the page.
    _saveTimer.cancel();
    _ownSendTimer.cancel();
}

bool ChatScrollTracker::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends this event in place of the second press of a double click, so it is stamped like a
    // press.
    case QEvent::MouseButtonDblClick:
        _detector.markPointerDown();
        break;
    case QEvent::MouseMove:
        _detector.markPointerMove(static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton);
        break;
    case QEvent::Wheel:
        _detector.markPointerSignal(true);
        break;
    default:
        break;
    }
    // Events are only observed: the base filter returns false, and the list still receives them.
    return QObject::eventFilter(watched, event);
}

bool ChatScrollTracker::programmaticMove() const { return _ownMove || (_placement && _placement->programmaticMove()); }

bool ChatScrollTracker::noteUserScrollActivity() {
    if (!_view || programmaticMove() || !_placement || _placement->phase() != ChatViewportPhase::visibleInteractive)
        return false;
    if (!_dragging && !_detector.hasRecentTrustedScroll()) return false;
    _lastUserScrollAt = _clock.now();
    // Counts changes of value, not gestures: one drag that changes the value 40 times adds 40.
    ++_userScrollRevision;
    _placement->userScrolled();
    debuglog::writeLine(QStringLiteral("[ChatUserScroll] conv=%1 source=scroll_notification pixels=%2 revision=%3")
                            .arg(_conversationId, chat_scroll_tracking_detail::pixelsText(_view->verticalScrollBar()->value()))
                            .arg(_userScrollRevision));
    return true;
}

void ChatScrollTracker::onScrolled(double pixels, double maxExtent, bool dragging) {
    const QString id = _conversationId.trimmed();
    if (id.isEmpty()) return;
    // The detector has to be asked first, as it sets the stamp that noteUserScrollActivity reads.
    // The placement is then checked again below, because userScrolled has been called on it in
    // between.
    const bool trusted = _detector.isTrustedUserScroll(true, dragging) && noteUserScrollActivity();
    QString skip;
    if (!trusted)
        skip = QStringLiteral("not_trusted_user_scroll");
    else if (programmaticMove())
        skip = QStringLiteral("programmatic_move");
    else if (!_placement || _placement->phase() != ChatViewportPhase::visibleInteractive)
        skip = QStringLiteral("chat_not_visible_interactive");
    else if (!_placement->conversationId().isEmpty() && _placement->conversationId() != id)
        skip = QStringLiteral("conversation_mismatch");
    if (!skip.isEmpty()) {
        debuglog::writeLine(QStringLiteral("[ChatViewportState] SKIP_SAVE conv=%1 pixels=%2 source=user_scroll reason=%3")
                                .arg(id, chat_scroll_tracking_detail::pixelsText(pixels), skip));
        return;
    }
    // Captured now rather than when the timer fires, so the record keeps this conversation and
    // position even if the page switches meanwhile.
    const TeamInboxMessageViewportState state = record(pixels, maxExtent);
    // Each trusted scroll restarts the wait: scrolls at 0, 100 and 200 ms give a single write at
    // 380 ms, with the position of the last.
    _saveTimer.cancel();
    QPointer<ChatScrollTracker> self(this);
    _saveTimer = _clock.singleShot(saveDebounceMicros, [self, state]() {
        if (self) self->write(state);
    });
    debuglog::writeLine(QStringLiteral("[ChatViewportState] SAVE conv=%1 pixels=%2 source=user_scroll trustedUser=true")
                            .arg(id, chat_scroll_tracking_detail::pixelsText(pixels)));
}

TeamInboxMessageViewportState ChatScrollTracker::record(double pixels, double maxExtent) const {
    TeamInboxMessageViewportState state;
    state.conversationId = _conversationId;
    state.pixels = pixels;
    state.maxScrollExtent = maxExtent;
    if (_lastUserScrollAt) state.lastUserScrollAt = TeamInboxHeldTime::local(*_lastUserScrollAt);
    state.userScrollRevision = _userScrollRevision;
    state.savedAt = TeamInboxHeldTime::local(_clock.now());
    return state;
}

void ChatScrollTracker::write(const TeamInboxMessageViewportState &state) {
    // A write that fails changes nothing on the page.
    _store.saveMessageNow(state);
    emit saved(state.conversationId);
}

void ChatScrollTracker::saveCurrentManualMessageViewport(const QString &conversationId, const QString &reason) {
    const QString id = conversationId.trimmed();
    // Without a counted user scroll since the last reset there is nothing of the user's to keep.
    // The position is read from the view but filed under the given id, so call this while the view
    // still shows that conversation.
    if (programmaticMove() || id.isEmpty() || !_view || !_lastUserScrollAt) return;
    const QScrollBar *bar = _view->verticalScrollBar();
    TeamInboxMessageViewportState state = record(bar->value(), bar->maximum());
    state.conversationId = id;
    write(state);
    debuglog::writeLine(QStringLiteral("[ChatViewportState] SAVE conv=%1 pixels=%2 source=%3 trustedUser=true")
                            .arg(id, chat_scroll_tracking_detail::pixelsText(bar->value()), reason));
}

void ChatScrollTracker::resetMessageViewportTracking() {
    _lastUserScrollAt.reset();
    _userScrollRevision = 0;
}

bool ChatScrollTracker::canScrollAfterOwnSend(const QString &conversationId) const {
    const QString id = conversationId.trimmed();
    return !id.isEmpty() && id == _conversationId.trimmed() && _placement && !_placement->hidden() &&
           _placement->phase() == ChatViewportPhase::visibleInteractive;
}

void ChatScrollTracker::requestOwnOutboundSendScrollToBottom(const QString &conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    // A new send replaces the follow-up attempt still waiting from the previous one.
    _ownSendTimer.cancel();
    scheduleOwnSend(id, 0, 0);
}

void ChatScrollTracker::scheduleOwnSend(const QString &conversationId, int attempt, qint64 delayMicros) {
    // Checked here and again when the attempt runs, since the page may switch conversation or hide
    // in between; the chain then simply ends.
    if (!canScrollAfterOwnSend(conversationId)) return;
    QPointer<ChatScrollTracker> self(this);
    auto run = [self, conversationId, attempt]() {
        // After the next frame: the sent bubble is in the list by then.
        QTimer::singleShot(0, self, [self, conversationId, attempt]() {
            if (self && self->canScrollAfterOwnSend(conversationId)) self->ownSendAttempt(conversationId, attempt);
        });
    };
    if (delayMicros <= 0) {
        run();
        return;
    }
    _ownSendTimer = _clock.singleShot(delayMicros, run);
}

void ChatScrollTracker::ownSendAttempt(const QString &conversationId, int attempt) {
    if (!_view) {
        if (attempt < 3) scheduleOwnSend(conversationId, attempt + 1, ownSendRetryMicros);
        return;
    }
    QScrollBar *bar = _view->verticalScrollBar();
    // Read anew at each attempt, because the maximum grows as the bubble lays out: 1000 at first,
    // perhaps 1080 at the next.
    const double target = bar->maximum();
    if (std::abs(bar->value() - target) > 0.5) {
        // Raised only around the call, so that value changes it causes directly count as
        // programmatic and do not raise the user's revision.
        _ownMove = true;
        _view->scrollToLatest();
        _ownMove = false;
    }
    // The short conversation's spacer stays: it shrinks by the new rows and keeps the list at the
    // bottom, where dropping it would throw the few rows up to the top.
    TeamInboxMessageViewportState state = record(target, bar->maximum());
    // Only the record carries the time of the send as a user scroll; _lastUserScrollAt and the
    // revision stay as they were.
    state.lastUserScrollAt = TeamInboxHeldTime::local(_clock.now());
    write(state);
    debuglog::writeLine(QStringLiteral("[ChatOutboundScroll] own send -> bottom conv=") + conversationId);
    emit ownSendScrolled(attempt);
    // Attempts 0, 1 and 2 run at roughly 0, 120 and 240 ms.
    if (attempt < 2) scheduleOwnSend(conversationId, attempt + 1, ownSendFollowUpMicros);
}

bool ChatScrollTracker::isNearChatHistoryBottom(double pixels, double maxExtent) {
    if (maxExtent <= 0) return true;
    // With an extent of 1000, 976 is near the bottom and 975 is not.
    return maxExtent - pixels <= chat_scroll_tracking_detail::nearBottomPixels;
}

double ChatScrollTracker::chatHistoryDistanceFromTop(double pixels, double maxExtent) {
    if (maxExtent <= 0) return 0;
    // Positions outside the range are pulled to its ends: with an extent of 1000, -5 gives 0 and
    // 1010 gives 1000.
    return std::clamp(pixels, 0.0, maxExtent);
}

} // namespace kavelin::message
