/*
 * Connects a list view to the coordinator: it measures the list, passes the frame on and carries
 * out the selection and scroll that come back. Work runs in queued calls, at most one waiting at a
 * time, and repeats after a frame interval while the answer is pending or `apply`. Detaching stops
 * this and hands the coordinator a last measurement to restore from.
 */
#include "inbox_screen/kavelin_mature_list_viewport_binding.h"

#include "conversation_list/conversation_tile_list_view.h"

#include <QScrollBar>

namespace kavelin::mature_workspace {

KavelinMatureListViewportBinding::KavelinMatureListViewportBinding(message::ConversationTileListView *list,
                                                                   KavelinMatureListViewportCoordinator *coordinator,
                                                                   Providers providers, Clock &clock)
    : _list(list), _coordinator(coordinator), _providers(std::move(providers)), _clock(clock) {
    // Starts from the current text, so the provider hears only of later changes.
    _lastRestoreText = _coordinator->lastResult().semanticsValue();
}

KavelinMatureListViewportBinding::~KavelinMatureListViewportBinding() {
    *_alive = false;
    // Still measures and asks the providers unless `detach` ran before, so the coordinator, the
    // clock and whatever the providers use must outlive this object.
    detach();
}

// Several requests before the queued call runs share one frame. The weak pointer keeps a call that
// arrives after destruction from touching `this`.
void KavelinMatureListViewportBinding::schedule() {
    if (_detached || _scheduled || !_list) return;
    _scheduled = true;
    QMetaObject::invokeMethod(_list, [alive = std::weak_ptr<bool>(_alive), this]() {
        if (alive.lock()) onFrame();
    }, Qt::QueuedConnection);
}

void KavelinMatureListViewportBinding::scheduleRetry() {
    if (_detached) return;
    _retry = _clock.singleShot(kFrameIntervalMicros, [alive = std::weak_ptr<bool>(_alive), this]() {
        if (!alive.lock()) return;
        if (_list) _list->viewport()->update();
        schedule();
    });
}

// The coordinator goes first, so the text reports the cancelled restore and the next frame carries
// the raised generation.
void KavelinMatureListViewportBinding::noteTrustedUserScroll() {
    if (_detached) return;
    _coordinator->noteTrustedUserScroll();
    reportRestoreText();
    schedule();
}

// Works once. The flag is set before measuring, so nothing new is scheduled from then on.
void KavelinMatureListViewportBinding::detach() {
    if (_detached) return;
    _detached = true;
    _retry = {};
    if (!_coordinator->isDisposed()) _coordinator->detach(frame(), _providers.selectedId());
}

// Empty when the list exists but can't be measured: hidden, without height, or with its first row
// not laid out. With no list at all it still returns a frame, marked as having no layout.
std::optional<KavelinMatureListViewportFrame> KavelinMatureListViewportBinding::frame() const {
    KavelinMatureListViewportFrame frame;
    frame.listKey = _providers.listKey();
    frame.generation = _coordinator->generation();
    frame.capturedAtMicros = _clock.monotonicMicros();
    frame.committed = _providers.committed();
    if (!_list) return frame; // no scroll position: a frame without layout
    frame.orderedIds = _list->conversationIds();
    if (!_list->isVisible() || _list->viewport()->height() <= 0) return std::nullopt;
    if (!frame.orderedIds.isEmpty() && !_list->visualRect(_list->model()->index(0, 0)).isValid()) return std::nullopt;
    const QScrollBar *bar = _list->verticalScrollBar();
    frame.pixels = bar->value();
    frame.maxScrollExtent = bar->maximum();
    frame.viewportDimension = _list->viewport()->height();
    frame.hasLayout = true;
    // Adding the scroll value turns viewport positions into content positions: at 300, a row drawn
    // at -20 has its top at 280.
    for (const message::ConversationTileListView::LaidOutRow &row : _list->laidOutRows(kMeasuredReach))
        frame.rows.append({row.conversationId, frame.pixels + row.rect.top(), double(row.rect.height())});
    return frame;
}

void KavelinMatureListViewportBinding::reportRestoreText() {
    const QString text = _coordinator->lastResult().semanticsValue();
    if (text == _lastRestoreText) return;
    _lastRestoreText = text;
    if (_providers.restoreTextChanged) _providers.restoreTextChanged(text);
}

void KavelinMatureListViewportBinding::onFrame() {
    // Cleared first, so a request made while this frame is handled queues another one.
    _scheduled = false;
    if (_detached || !_list) return;
    if (_list->isVisible()) _list->ensureLaidOut();
    const std::optional<KavelinMatureListViewportFrame> measured = frame();
    // A list not shown is not measured; it asks again once it is rebuilt or scrolled (waiting
    // here would keep the event loop busy for as long as it stays hidden).
    if (!measured) return;
    const std::optional<QString> selected = _providers.selectedId();
    const KavelinMatureListRestoreResult result = _coordinator->evaluate(*measured, selected);
    if (result.status == KavelinMatureListRestoreStatus::apply) {
        // The selection is restored before scrolling, and the list is tested again afterwards
        // because the callback may have removed it.
        if (result.selectedId && result.selectedId != selected && _providers.restoreSelection)
            _providers.restoreSelection(*result.selectedId);
        // Rounding to whole scroll bar steps shifts the offset by at most 0.5, well inside the
        // coordinator's tolerance of 2.
        if (result.targetOffset && _list && measured->hasLayout)
            _list->verticalScrollBar()->setValue(int(std::lround(*result.targetOffset)));
    }
    reportRestoreText();
    // An `apply` needs another frame to be verified, a pending answer another try. Idle, confirmed
    // and failed end the loop until something calls `schedule` again.
    if (result.status == KavelinMatureListRestoreStatus::pending || result.status == KavelinMatureListRestoreStatus::apply)
        scheduleRetry();
}

} // namespace kavelin::mature_workspace
