/*
 * Keeps track of a call the server still reports as active for a conversation, and lets it be
 * ended. refresh asks for the active call and, while one is held, a timer repeats the question;
 * finish cancels the held call and then asks once more. Both raise _generation, so the reply to an
 * overtaken request is dropped. adopt decides what is held and remembers finished commands.
 */
#include "calls/whatsapp_call_recovery.h"

namespace kavelin::message {

WhatsAppCallRecovery::WhatsAppCallRecovery(std::shared_ptr<const WhatsAppCallingRepository> repository,
                                           QString conversationId, Clock *clock, QObject *parent)
    : QObject(parent), _repository(std::move(repository)), _conversationId(std::move(conversationId)),
      _clock(clock ? *clock : Clock::shared()) {}

WhatsAppCallRecovery::~WhatsAppCallRecovery() { dispose(); }

void WhatsAppCallRecovery::notify() {
    if (!_disposed) emit changed();
}

// A single shot armed again after each answer, so timed polls do not overlap. With no call held
// nothing is armed, and polling rests until refresh is called again.
void WhatsAppCallRecovery::schedule() {
    _timer.cancel();
    if (!_activeCall || _busy || _disposed) return;
    QPointer<WhatsAppCallRecovery> self(this);
    _timer = _clock.singleShot(kPollMicros, [self]() {
        if (!self) return;
        auto task = self->refresh();
        (void)task;
    });
}

// A terminal call is remembered by its command id and not held. The list drops its oldest ids
// beyond kFinishedMemory.
void WhatsAppCallRecovery::adopt(const std::optional<WhatsAppActiveCall> &active) {
    if (!active) {
        _activeCall.reset();
        return;
    }
    if (active->state.terminal() && !_finishedCommandIds.contains(active->commandId)) {
        _finishedCommandIds.append(active->commandId);
        while (_finishedCommandIds.size() > kFinishedMemory) _finishedCommandIds.removeFirst();
    }
    // A late or stale reply that still shows a finished call as active cannot bring it back.
    if (_finishedCommandIds.contains(active->commandId)) {
        _activeCall.reset();
        return;
    }
    // Versions are compared only within one command; a different command replaces the held call
    // whatever its version.
    if (_activeCall && _activeCall->commandId == active->commandId && active->state.version < _activeCall->state.version)
        return;
    _activeCall = active;
}

Task<void> WhatsAppCallRecovery::refresh() { return refreshOf(QPointer<WhatsAppCallRecovery>(this)); }

Task<void> WhatsAppCallRecovery::finish() { return finishOf(QPointer<WhatsAppCallRecovery>(this)); }

// Does not set _busy, so a newer refresh or a finish can overtake it; the generation test after
// the await then drops this reply.
Task<void> WhatsAppCallRecovery::refreshOf(QPointer<WhatsAppCallRecovery> self) {
    if (!self || self->_disposed || self->_busy) co_return;
    const quint64 generation = ++self->_generation;
    self->_timer.cancel();
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_repository;
    const QString conversationId = self->_conversationId;
    bool failed = false;
    std::optional<WhatsAppActiveCall> active;
    try {
        active = co_await repository->active(conversationId);
    } catch (...) {
        failed = true;
    }
    if (!self || self->_disposed || self->_generation != generation) co_return;
    if (failed) {
        // The held call is kept on a failure, so the schedule below tries again if there is one.
        self->_notice = QStringLiteral("Appel précédent à vérifier avant de rappeler.");
    } else {
        self->adopt(active);
        self->_notice.reset();
    }
    self->notify();
    self->schedule();
}

Task<void> WhatsAppCallRecovery::finishOf(QPointer<WhatsAppCallRecovery> self) {
    if (!self || !self->_activeCall || self->_busy || self->_disposed) co_return;
    // Copied because adopt may replace or clear _activeCall during the awaits below.
    const WhatsAppActiveCall target = *self->_activeCall;
    const quint64 generation = ++self->_generation;
    self->_timer.cancel();
    self->_busy = true;
    self->notify();
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_repository;
    const QString conversationId = self->_conversationId;
    const auto current = [&self, generation]() { return self && !self->_disposed && self->_generation == generation; };
    try {
        std::optional<WhatsAppActiveCall> seen = co_await repository->active(conversationId);
        // While _busy is set only dispose can raise the generation, so returning here without
        // clearing _busy cannot block an object still in use.
        if (!current()) co_return;
        self->adopt(seen);
        self->_notice.reset();
        // Asking first ensures that only the call chosen at the start is cancelled. If another one
        // is active it is now held and only reported; if none is, adopt has already cleared the
        // held call.
        if (seen && seen->commandId != target.commandId) {
            self->_notice = QStringLiteral("Un autre appel est actif. Vérifiez-le avant de le terminer.");
        } else if (seen) {
            const WhatsAppCallState cancelled = co_await repository->cancelCommand(conversationId, target.commandId);
            if (!current()) co_return;
            // Adopted before asking again: a terminal result puts the command on the finished
            // list, so a lagging active reply cannot restore it. A result not yet terminal stays
            // held.
            self->adopt(WhatsAppActiveCall{target.commandId, cancelled});
            const std::optional<WhatsAppActiveCall> after = co_await repository->active(conversationId);
            if (!current()) co_return;
            self->adopt(after);
            self->_notice.reset();
        }
    } catch (...) {
        if (!current()) co_return;
        self->_notice = QStringLiteral("Fin de l’appel à vérifier.");
    }
    if (!current()) co_return;
    self->_busy = false;
    self->notify();
    self->schedule();
}

void WhatsAppCallRecovery::dispose() {
    _disposed = true;
    // Makes the replies still on their way fail their generation test.
    ++_generation;
    _timer.cancel();
}

} // namespace kavelin::message
