/*
 * Turns requests from a poller and a realtime channel into runs that never overlap. request()
 * marks itself pending and runs only when nothing else runs, the app is in the foreground and the
 * owner's gate is open. Otherwise the mark stays until a later request or notifyIdle(), which the
 * end of a run calls and the owner must call when its gate opens.
 */
#include "inbox_screen/kavelin_mature_chat_refresh.h"

#include <QPointer>
#include <exception>

namespace kavelin::mature_workspace {

KavelinMatureChatRefresh::KavelinMatureChatRefresh(MayRun mayRun, Run run, Environment environment, QObject *parent)
    : QObject(parent), _mayRun(std::move(mayRun)), _run(std::move(run)), _environment(std::move(environment)) {
    QPointer self = this;
    _poller = std::make_unique<KavelinMatureLifecyclePoller>(
        [self]() -> Task<void> {
            if (!self) return []() -> Task<void> { co_return; }();
            return self->request();
        },
        _environment.lifecycle, *_environment.clock);
}

KavelinMatureChatRefresh::~KavelinMatureChatRefresh() { dispose(); }

void KavelinMatureChatRefresh::start(const QString &workspaceId, std::optional<qint64> interval) {
    if (_disposed) return;
    if (_workspaceId != workspaceId) {
        // The old workspace's channel goes before the new one is made, so its events can't ask for
        // runs here any more.
        _realtime.reset();
        QPointer self = this;
        _realtime = std::make_unique<KavelinMatureRealtimeInvalidation>(
            [self]() -> Task<void> {
                if (!self) return []() -> Task<void> { co_return; }();
                return self->request();
            },
            KavelinMatureRealtimeInvalidation::CanFlush{}, KavelinMatureRealtimeInvalidation::CatalogRefresh{},
            *_environment.clock);
        _realtime->start(workspaceId, _environment.client);
        _workspaceId = workspaceId;
    }
    if (interval)
        _poller->restart();
    else
        _poller->start();
}

Task<void> KavelinMatureChatRefresh::request() {
    if (_disposed) co_return;
    _pending = true;
    // The mark is a flag and not a count: three requests during one run lead to a single further
    // run.
    if (_running || !_poller->isForeground() || !_mayRun()) co_return;
    _pending = false;
    _running = true;
    QPointer self = this;
    std::exception_ptr failure;
    try {
        co_await _run();
    } catch (...) {
        failure = std::current_exception();
    }
    // This comes before the rethrow, so a failed run still lets a pending request through.
    if (self) {
        _running = false;
        notifyIdle();
    }
    if (failure) std::rethrow_exception(failure);
}

void KavelinMatureChatRefresh::notifyIdle() {
    if (_disposed || !_pending || _running || !_poller->isForeground()) return;
    if (!_mayRun()) return;
    // Nobody awaits this task, so it swallows the failure.
    [](QPointer<KavelinMatureChatRefresh> self) -> Task<void> {
        try {
            if (self) co_await self->request();
        } catch (...) {
        }
    }(this);
}

void KavelinMatureChatRefresh::dispose() {
    if (_disposed) return;
    _disposed = true;
    _pending = false;
    if (_realtime) _realtime->dispose();
    if (_poller) _poller->dispose();
}

} // namespace kavelin::mature_workspace
