/*
 * Keeps a chat's scroll bar on the latest message while the reader is at the bottom, and leaves it
 * alone once they scroll up. `_followLatest` holds that choice: user actions and a released slider
 * set it, while range changes and tail requests only act on it. Settling is spread over several
 * frames under a generation, and a newer settlement, a user action or a pause for history makes
 * the remaining passes stop. A separate function holds the reader's place when older messages are
 * put in above.
 */
#include "inbox_screen/kavelin_mature_chat_scroll.h"

#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kavelin::mature_workspace {

KavelinMatureFrameScheduler kavelinMatureDefaultFrameScheduler() {
    return [](std::function<void()> afterFrame) { QTimer::singleShot(0, std::move(afterFrame)); };
}

KavelinMatureChatScrollGuard::KavelinMatureChatScrollGuard(QScrollBar *scrollBar, KavelinMatureChatTailController *tail,
                                                           QString conversationId, KavelinMatureFrameScheduler frames,
                                                           QObject *parent)
    : QObject(parent), _conversationId(std::move(conversationId)), _frames(std::move(frames)) {
    bindScrollBar(scrollBar);
    attachTail(tail);
    // A newly opened conversation lands on its latest message.
    scheduleTailSettlement();
}

KavelinMatureChatScrollGuard::~KavelinMatureChatScrollGuard() {
    _settleGeneration.invalidate();
    detachTail();
    for (const auto &connection : _scrollConnections) disconnect(connection);
}

void KavelinMatureChatScrollGuard::bindScrollBar(QScrollBar *scrollBar) {
    // The old bar's connections are cut first, or it would go on steering this guard after the
    // switch.
    for (const auto &connection : _scrollConnections) disconnect(connection);
    _scrollConnections.clear();
    _scrollBar = scrollBar;
    if (!scrollBar) return;
    // Content that grows or shrinks moves the maximum, so a reader at the bottom has to be taken
    // there again.
    _scrollConnections << connect(scrollBar, &QAbstractSlider::rangeChanged, this, [this](int, int) {
        if (_followLatest) scheduleTailSettlement();
    });
    _scrollConnections << connect(scrollBar, &QAbstractSlider::actionTriggered, this,
                                  &KavelinMatureChatScrollGuard::onUserAction);
    _scrollConnections << connect(scrollBar, &QAbstractSlider::sliderReleased, this,
                                  &KavelinMatureChatScrollGuard::onScrollAtRest);
}

void KavelinMatureChatScrollGuard::setScrollBar(QScrollBar *scrollBar) {
    if (scrollBar == _scrollBar) return;
    bindScrollBar(scrollBar);
    // A different bar starts at the latest message, even if the reader had scrolled up in the old
    // one.
    _followLatest = true;
    scheduleTailSettlement();
}

void KavelinMatureChatScrollGuard::setConversationId(const QString &conversationId) {
    if (conversationId == _conversationId) return;
    _conversationId = conversationId;
    _followLatest = true;
    scheduleTailSettlement();
}

void KavelinMatureChatScrollGuard::setTailController(KavelinMatureChatTailController *tail) {
    if (tail == _tail) return;
    detachTail();
    attachTail(tail);
}

void KavelinMatureChatScrollGuard::attachTail(KavelinMatureChatTailController *tail) {
    _tail = tail;
    if (!tail) return;
    QPointer self = this;
    // The controller may outlive the guard, so the callback checks that the guard still exists.
    tail->_settle = [self]() {
        if (self) self->requestTailSettlement();
    };
    tail->_owner = this;
}

// If another guard has attached to the same controller meanwhile, its callback must survive this
// guard's end.
void KavelinMatureChatScrollGuard::detachTail() {
    // Only when the controller still holds this guard's own callback.
    if (_tail && _tail->_owner == this) {
        _tail->_settle = nullptr;
        _tail->_owner = nullptr;
    }
    _tail = nullptr;
}

void KavelinMatureChatScrollGuard::requestTailSettlement() {
    if (_followLatest) scheduleTailSettlement();
}

// A new generation stops the passes still under way, so repeated requests don't pile up.
void KavelinMatureChatScrollGuard::scheduleTailSettlement() {
    const quint64 generation = _settleGeneration.next();
    settleAfterFrame(generation, kSettlePasses);
}

// One pass is not enough when the layout goes on growing after the first frame. Each pass reads
// the maximum anew and then queues the next, until the count reaches 0 or the reader stops
// following.
void KavelinMatureChatScrollGuard::settleAfterFrame(quint64 generation, int passesLeft) {
    if (passesLeft <= 0 || !_frames) return;
    QPointer self = this;
    _frames([self, generation, passesLeft]() {
        if (!self || !self->_settleGeneration.isCurrent(generation) || !self->_followLatest) return;
        if (QScrollBar *bar = self->_scrollBar) {
            if (std::abs(bar->value() - bar->maximum()) > kTolerance) bar->setValue(bar->maximum());
        }
        self->settleAfterFrame(generation, passesLeft - 1);
    });
}

void KavelinMatureChatScrollGuard::returnToLatest() {
    _followLatest = true;
    scheduleTailSettlement();
}

void KavelinMatureChatScrollGuard::pauseForHistory() {
    _followLatest = false;
    // Without this, passes already queued would pull the reader back down if following were
    // switched on again before they ran.
    _settleGeneration.invalidate();
}

void KavelinMatureChatScrollGuard::handleLatestRequest(const QString &conversationId) {
    if (!conversationId.isEmpty() && conversationId == _conversationId) returnToLatest();
}

KavelinMatureChatScrollActions KavelinMatureChatScrollGuard::actions() {
    QPointer self = this;
    return {[self]() {
                if (self) self->returnToLatest();
            },
            [self]() {
                if (self) self->pauseForHistory();
            }};
}

void KavelinMatureChatScrollGuard::onUserAction(int action) {
    QScrollBar *bar = _scrollBar;
    if (!bar || action == QAbstractSlider::SliderNoAction) return;
    // The slider position already holds where the action goes; the value is still the old one.
    const int target = bar->sliderPosition();
    // Any move up stops following, however near the bottom it ends: from 1000 to 999 is enough. A
    // move down resumes it only within the tolerance of the maximum.
    if (target < bar->value()) {
        _followLatest = false;
    } else {
        _followLatest = std::max(0, bar->maximum() - target) <= kTolerance;
    }
    // Queued passes stop even when following stays on, so they don't fight the user's own
    // movement; the next range change starts new ones.
    _settleGeneration.invalidate();
}

// The end of a drag is judged by where the bar rests, whichever way it moved. It sets the choice
// but starts no settlement itself.
void KavelinMatureChatScrollGuard::onScrollAtRest() {
    QScrollBar *bar = _scrollBar;
    if (!bar) return;
    _followLatest = std::max(0, bar->maximum() - bar->value()) <= kTolerance;
}

// Older messages on top make the content longer by some amount, and the offset moves by the same.
// With an old maximum of 1000, an offset of 120 and a new maximum of 1600, the growth is 600 and
// the bar goes to 720. It waits one frame so that the new maximum can be read.
void preserveKavelinMatureVisibleMessage(QScrollBar *scrollBar, int previousMaximum, int previousOffset,
                                         KavelinMatureFrameScheduler frames) {
    if (!scrollBar || !frames) return;
    QPointer<QScrollBar> bar = scrollBar;
    frames([bar, previousMaximum, previousOffset]() {
        // A reader who is dragging, or has moved away since the offset was taken, keeps their own
        // position.
        if (!bar || bar->isSliderDown()) return;
        if (std::abs(bar->value() - previousOffset) > KavelinMatureChatScrollGuard::kTolerance) return;
        const int growth = bar->maximum() - previousMaximum;
        if (growth <= KavelinMatureChatScrollGuard::kTolerance) return;
        bar->setValue(std::clamp(previousOffset + growth, 0, bar->maximum()));
    });
}

// Phone and tablet builds never show these actions, whatever the width; elsewhere 719 hides them
// and 720 shows them.
bool showKavelinDesktopComposerActions(int logicalWidth) {
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
    Q_UNUSED(logicalWidth);
    return false;
#else
    return logicalWidth >= 720;
#endif
}

} // namespace kavelin::mature_workspace
