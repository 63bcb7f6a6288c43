/*
 * Polls the shift access on a periodic timer and tells the owner once a read blocks one of the
 * watched workspaces. Each tick enters check(), which starts a coroutine that awaits the reader
 * and passes a plain bool to a callback. That callback clears the busy flag and, on a block, stops
 * the timer before calling out. The widget at the end hosts the page and owns the controller that
 * does this work.
 */
#include "shift_access/kavelin_shift_access_watch.h"

#include "shift_access/kavelin_shift_access_reader.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::shift_access {

namespace {

// Takes the ids by value, so a list change during the read can't alter what this check compares.
Task<void> runShiftWatchCheck(QPointer<KavelinShiftAccessWatchController> self, KavelinShiftAccessReader *reader,
                              std::function<void(bool blocked)> done, QStringList ids) {
    bool blocked = false;
    try {
        const KavelinShiftAccessSnapshot snapshot = co_await reader->read();
        blocked = snapshot.blocks(ids);
    } catch (...) {
        blocked = false; // skipped: the next tick tries again
    }
    // Also reached after a failed read, because done is what clears the busy flag; without it
    // later ticks would return early. The guard is tested after the await, as the controller may
    // be gone by then.
    if (self) done(blocked);
}

} // namespace

KavelinShiftAccessWatchController::KavelinShiftAccessWatchController(QStringList workspaceIds,
                                                                     std::function<void()> onBlocked,
                                                                     Dependencies dependencies, qint64 intervalMicros,
                                                                     QObject *parent)
    : QObject(parent),
      _clock(dependencies.clock ? *dependencies.clock : Clock::shared()),
      _reader(dependencies.reader ? *dependencies.reader : KavelinShiftAccessReader::shared()),
      _workspaceIds(std::move(workspaceIds)),
      _onBlocked(std::move(onBlocked)),
      _interval(intervalMicros) {
    start();
}

void KavelinShiftAccessWatchController::start() {
    _timer.cancel();
    if (_workspaceIds.isEmpty()) return;
    QPointer self = this;
    _timer = _clock.periodic(_interval, [self]() {
        if (self) self->check();
    });
}

void KavelinShiftAccessWatchController::setWorkspaceIds(const QStringList &workspaceIds) {
    bool dropped = false;
    // From [a, b] to [b, c] drops a and restarts the timer; from [a, b] to [a, b, c] drops
    // nothing, so the current rhythm continues.
    for (const QString &id : _workspaceIds)
        if (!workspaceIds.contains(id)) dropped = true;
    _workspaceIds = workspaceIds;
    if (dropped) start();
}

void KavelinShiftAccessWatchController::check() {
    if (_busy) return;
    _busy = true;
    QPointer self = this;
    std::function<void(bool)> done = [self](bool blocked) {
        if (!self) return;
        self->_busy = false;
        if (!blocked) return;
        // Stopped before calling out, so no further tick follows even if the callback throws.
        self->_timer.cancel();
        // The gate may replace this page from inside the callback: call a copy.
        const std::function<void()> onBlocked = self->_onBlocked;
        try {
            if (onBlocked) onBlocked();
        } catch (...) {
        }
    };
    runShiftWatchCheck(self, &_reader, done, _workspaceIds);
}

KavelinShiftAccessWatch::KavelinShiftAccessWatch(QStringList workspaceIds, std::function<void()> onBlocked,
                                                 QWidget *child,
                                                 KavelinShiftAccessWatchController::Dependencies dependencies,
                                                 QWidget *parent)
    : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("kavelin-shift-access-watch"));
    _controller = new KavelinShiftAccessWatchController(std::move(workspaceIds), std::move(onBlocked), dependencies,
                                                        KavelinShiftAccessWatchController::defaultIntervalMicros, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout reparents the page to this widget, which then owns it.
    layout->addWidget(child);
}

} // namespace kavelin::shift_access
