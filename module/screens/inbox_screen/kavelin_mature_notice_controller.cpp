/*
 * Keeps at most one notice with one timer, and tells listeners through changed() when it is shown
 * or dismissed. Each accepted show() takes the next sequence number as the notice's id, and after
 * dispose() show() does nothing.
 */
#include "inbox_screen/kavelin_mature_notice_controller.h"

#include <QPointer>

namespace kavelin::mature_workspace {

KavelinMatureNoticeController::KavelinMatureNoticeController(Clock *clock, QObject *parent)
    : QObject(parent), _clock(clock ? clock : &Clock::shared()) {}

KavelinMatureNoticeController::~KavelinMatureNoticeController() { dispose(); }

void KavelinMatureNoticeController::show(const QString &message, KavelinMatureNoticeOptions options) {
    if (_disposed) return;
    const QString text = message.trimmed();
    if (text.isEmpty()) return;
    // The old timer must go first: with A shown at 0 s and B at 3 s, B stays until 7 s instead of
    // leaving with A at 4 s.
    _timer.cancel();
    ++_sequence;
    KavelinMatureNoticeData notice;
    notice.id = _sequence;
    notice.message = text;
    notice.actionLabel = options.actionLabel;
    notice.action = std::move(options.onAction);
    _current = std::move(notice);
    emit changed();
    // A listener of changed() may have disposed this controller, and then no timer is started.
    if (_disposed) return;
    QPointer self = this;
    _timer = _clock->singleShot(options.durationMicros.value_or(kDefaultDurationMicros), [self]() {
        if (self) self->dismiss();
    });
}

void KavelinMatureNoticeController::dismiss() {
    _timer.cancel();
    if (!_current) return;
    _current.reset();
    emit changed();
}

void KavelinMatureNoticeController::bindScope(const QVariant &scope) {
    if (scope == _scope) return;
    _scope = scope;
    _timer.cancel();
    _current.reset();
}

void KavelinMatureNoticeController::dispose() {
    if (_disposed) return;
    _disposed = true;
    _timer.cancel();
}

} // namespace kavelin::mature_workspace
