/*
 * Drives one call through coroutines that share the controller's flags. startOf prepares the audio
 * and sends the connect; a periodic timer then runs refreshOf, which looks up the state, fetches
 * the answer and asks for a hang-up when the audio fails or is late. hangupOf releases the audio
 * before cancelOf tells the server, and the polls repeat a cancel that has not led to an end.
 * _callState changes only in adopt, which refuses stale states, and notify passes the outcome to
 * the ringback and the listeners. The controller may be destroyed during a co_await, so self is
 * tested again before it is used.
 */
#include "calls/whatsapp_call_controller.h"

#include "calls/whatsapp_call_ringback.h"

namespace kavelin::message {

namespace call_controller {
namespace {

const QString kNotConfirmed = QStringLiteral("La connexion n’est pas confirmée. La vérification ne relance pas l’appel.");
const QString kAudioFailed = QStringLiteral("La connexion audio n’a pas pu être établie.");
const QString kAudioLate = QStringLiteral("Le délai de connexion audio a expiré.");
const QString kNotYetConfirmed =
    QStringLiteral("Le serveur ne confirme pas encore l’état de l’appel. Aucun appel n’est relancé.");
const QString kCancelUnconfirmed =
    QStringLiteral("Microphone arrêté. L’annulation doit encore être confirmée par le serveur.");
const QString kLinkLost = QStringLiteral("La liaison audio a été interrompue.");

// No state yet counts as open: a connect may have reached the server although no reply came back.
bool openState(const std::optional<WhatsAppCallState> &state) { return !state || !state->terminal(); }

// Takes the transport by value, so the shared audio state outlives a controller destroyed
// meanwhile. Errors stop here because the callers either do not wait for the result or must go on
// to the cancel.
Task<void> endQuietly(WhatsAppAudioTransport transport) {
    try {
        co_await transport.end();
    } catch (...) {
    }
}

} // namespace
} // namespace call_controller

WhatsAppCallController::WhatsAppCallController(WhatsAppAudioTransport transport,
                                               std::shared_ptr<const WhatsAppCallingRepository> repository,
                                               QString conversationId,
                                               std::shared_ptr<WhatsAppCallRingbackAudio> ringback, Clock *clock,
                                               QObject *parent)
    : QObject(parent), _conversationId(std::move(conversationId)), _commandId(newWhatsAppCallCommandId()),
      _repository(std::move(repository)), _transport(std::move(transport)), _ringback(std::move(ringback)),
      _clock(clock ? *clock : Clock::shared()) {}

WhatsAppCallController::~WhatsAppCallController() { dispose(); }

Instant WhatsAppCallController::serverNow() const { return _repository->serverNow(); }

// Turns false as soon as a hang-up is requested, without waiting for the server to confirm it.
bool WhatsAppCallController::isActive() const {
    return _started && call_controller::openState(_callState) && !_hangupRequested;
}

// answered() reads the clock, so a state still named "ringing" that carries a connection time no
// longer rings.
bool WhatsAppCallController::isRinging() const {
    return isActive() && _callState && _callState->state == QLatin1StringView("ringing") && !answered();
}

// Once started, a hang-up request is not enough to close: the server must have reported a terminal
// state or, in reply to a cancel, a pending termination.
bool WhatsAppCallController::canClose() const {
    if (!_started) return true;
    if (_callState && _callState->terminal()) return true;
    return _endConfirmed;
}

QString WhatsAppCallController::durationLabel() const { return _callClock.label(serverNow()); }

// The order of the tests matters. A requested hang-up hides the server's state until that state is
// terminal, and the preparation is tested before the state because _started is already set by
// then. A missing or unlisted state falls through to the last text.
QString WhatsAppCallController::label() const {
    const bool open = call_controller::openState(_callState);
    if (_hangupRequested && open)
        return _endConfirmed ? QStringLiteral("Microphone arrêté · fin en attente.")
                             : QStringLiteral("Microphone arrêté · annulation en cours…");
    if (_preparing) return QStringLiteral("Préparation du microphone…");
    if (!_started) return QStringLiteral("Appel audio WhatsApp");
    const QString state = _callState ? _callState->state : QString();
    if (state == QLatin1StringView("connected"))
        return mediaConnected() ? QStringLiteral("Appel audio connecté")
                                : QStringLiteral("Client connecté ; établissement de l’audio…");
    if (state == QLatin1StringView("ringing")) return QStringLiteral("Le téléphone du client sonne…");
    if (state == QLatin1StringView("ended")) return QStringLiteral("Appel terminé");
    if (state == QLatin1StringView("rejected")) return QStringLiteral("Appel refusé");
    if (state == QLatin1StringView("cancelled")) return QStringLiteral("Appel annulé");
    if (state == QLatin1StringView("ending")) return QStringLiteral("Fin de l’appel en attente de confirmation Meta…");
    if (state == QLatin1StringView("unknown")) return QStringLiteral("État de l’appel à vérifier.");
    return QStringLiteral("Établissement de l’appel…");
}

// Silent after dispose, so a coroutine finishing late cannot set the disposed ringback ringing
// again.
void WhatsAppCallController::notify() {
    if (_disposed) return;
    if (_ringback) _ringback->setRinging(isRinging());
    emit changed();
}

// Returns false and changes nothing for a state that is behind: an open one after a terminal one,
// a lower version, or another session's. With version 4 held, 3 is refused while another 4 is
// accepted, so an unchanged poll still counts as a successful one.
bool WhatsAppCallController::adopt(const WhatsAppCallState &state) {
    if (_callState) {
        if (_callState->terminal() && !state.terminal()) return false;
        if (state.version < _callState->version) return false;
        if (_callState->sessionId && state.sessionId && *_callState->sessionId != *state.sessionId) return false;
    }
    _callState = state;
    // Comes before the answered() test below, which depends on the start recorded here.
    _callClock.observe(state, serverNow());
    if (state.terminal()) {
        _tickTimer.cancel();
    } else if (answered() && !_hangupRequested && !_tickTimer.isActive()) {
        QPointer<WhatsAppCallController> self(this);
        // The tick changes no state; it only emits changed again so that the duration shown moves
        // on.
        _tickTimer = _clock.periodic(kTickMicros, [self]() {
            if (self) self->notify();
        });
    }
    return true;
}

// Several paths call this, so a running timer is left alone and there is at most one.
void WhatsAppCallController::schedule() {
    if (_pollTimer.isActive() || _disposed) return;
    QPointer<WhatsAppCallController> self(this);
    _pollTimer = _clock.periodic(kPollMicros, [self]() {
        if (!self) return;
        // A tick that falls during a running poll returns at once on _refreshing, so slow lookups
        // do not pile up.
        auto poll = self->refresh();
        (void)poll;
    });
}

// May be reached from several paths for the same call, since the transport closes its audio only
// once.
void WhatsAppCallController::endTransport() {
    auto ending = call_controller::endQuietly(_transport);
    (void)ending;
}

// The three public entry points hand a QPointer to a static coroutine, so that no coroutine frame
// relies on a this pointer that may dangle after an await.
Task<void> WhatsAppCallController::startAfterUserGesture() { return startOf(QPointer<WhatsAppCallController>(this)); }

Task<void> WhatsAppCallController::refresh() { return refreshOf(QPointer<WhatsAppCallController>(this)); }

Task<void> WhatsAppCallController::hangup() { return hangupOf(QPointer<WhatsAppCallController>(this)); }

Task<void> WhatsAppCallController::startOf(QPointer<WhatsAppCallController> self) {
    if (!self || self->_started || self->_disposed) co_return;
    // Set before the first co_await, so a second press during the preparation returns above and
    // cannot send another connect.
    self->_started = true;
    self->_preparing = true;
    self->notify();
    // Stays ahead of the first co_await, while the press is still being handled.
    if (self->_ringback) self->_ringback->armAfterUserGesture();
    // Kept by value: the controller may go while a step is on the wire.
    const WhatsAppAudioTransport transport = self->_transport;
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_repository;
    const QString conversationId = self->_conversationId;
    const QString commandId = self->_commandId;
    bool failed = false;
    bool cancelAfter = false;
    try {
        const QString offer = co_await transport.prepareAfterUserGesture();
        if (!self) co_return;
        // A hang-up during the preparation means that no connect is sent at all.
        if (!self->_hangupRequested && !self->_disposed) {
            // The audio deadline runs from just before the connect, on the monotonic clock, so a
            // change of the system time cannot move it.
            self->_connectStartedMicros = self->_clock.monotonicMicros();
            self->_preparing = false;
            self->notify();
            const WhatsAppCallState state = co_await repository->connect(conversationId, commandId, offer);
            if (!self) co_return;
            if (!self->_disposed) {
                self->adopt(state);
                // The hang-up sent its own cancel while the connect was still on its way and may
                // have overtaken it, so the cancel is sent again now that the connect has
                // answered.
                cancelAfter = self->_hangupRequested;
            }
        }
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    // After a hang-up a failure here is expected, as ending the transport also ends its
    // preparation, so the notice is left alone.
    if (failed && !self->_disposed && !self->_hangupRequested) {
        self->_notice = call_controller::kNotConfirmed;
        // The audio preparation failed or was ended: nothing will carry this call.
        if (transport.phase() == WhatsAppAudioPhase::ended) {
            // Set directly rather than through hangupOf, since the audio has already ended. It
            // also makes the later polls repeat the cancel if the one below fails.
            self->_hangupRequested = true;
            cancelAfter = true;
        }
    }
    if (cancelAfter) {
        co_await cancelOf(self);
        if (!self) co_return;
    }
    self->_preparing = false;
    if (!self->_disposed) {
        // Polling starts even when the connect failed: looking up the command id is how the
        // controller learns whether the server took the call.
        if (call_controller::openState(self->_callState)) self->schedule();
        else self->endTransport();
    }
    self->notify();
}

// One poll: a lookup, then at most one follow-up. A terminal state releases the audio and stops
// the polls, a requested hang-up repeats the cancel, and a known session without an applied answer
// asks for that answer. A state refused by adopt leads to none of these and leaves the notice as
// it was.
Task<void> WhatsAppCallController::refreshOf(QPointer<WhatsAppCallController> self) {
    if (!self || self->_disposed || self->_refreshing || !self->_started) co_return;
    self->_refreshing = true;
    const WhatsAppAudioTransport transport = self->_transport;
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_repository;
    const QString conversationId = self->_conversationId;
    const QString commandId = self->_commandId;
    // C++ forbids co_await inside a catch handler, so the outcomes are noted in these variables
    // and acted on after the try block.
    bool failed = false;
    bool cancelAgain = false;
    std::optional<QString> answer;
    std::optional<QString> hangupNotice;
    try {
        const WhatsAppCallState state = co_await repository->lookup(conversationId, commandId);
        if (!self) co_return;
        if (!self->_disposed && self->adopt(state)) {
            self->_notice.reset();
            if (state.terminal()) {
                self->endTransport();
                self->_pollTimer.cancel();
            } else if (self->_hangupRequested) {
                cancelAgain = true;
            } else if (!self->_answerApplied && state.sessionId) {
                WhatsAppCallAnswer reply;
                bool unusable = false;
                try {
                    reply = co_await repository->answer(*state.sessionId);
                } catch (const WhatsAppCallingError &error) {
                    // Any other error goes to the outer handler and counts as a failed poll;
                    // _answerApplied is still false, so the next poll asks again.
                    if (error.code() != QLatin1StringView("INVALID_AUDIO_SESSION")) throw;
                    unusable = true;
                }
                if (!self) co_return;
                if (unusable) {
                    // A ready answer no audio can take: it ends the call as one failing to apply does.
                    if (!self->_disposed && !self->_hangupRequested) {
                        self->_answerApplied = true;
                        hangupNotice = call_controller::kAudioFailed;
                    }
                } else if (!self->_disposed && !self->_hangupRequested) {
                    if (reply.status == QLatin1StringView("ready")) {
                        self->_answerApplied = true; // never asked again, whatever applying it gives
                        answer = reply.answer.value_or(QString());
                    } else if (reply.status == QLatin1StringView("expired") || reply.status == QLatin1StringView("ended")) {
                        // A status other than these leaves both variables empty, and the next poll
                        // asks for the answer again.
                        hangupNotice = call_controller::kAudioLate;
                    }
                }
            }
        }
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (answer) {
        try {
            // Applied outside the lookup's try block, so that a failure here ends the call instead
            // of passing for a failed poll.
            co_await transport.applyAnswer(*answer);
        } catch (...) {
            hangupNotice = call_controller::kAudioFailed;
        }
        if (!self) co_return;
    }
    if (cancelAgain) {
        co_await cancelOf(self);
        if (!self) co_return;
    }
    if (failed && !self->_disposed) self->_notice = call_controller::kNotYetConfirmed;
    self->_refreshing = false;
    // Checked after failed lookups too, so an unreachable server cannot keep a call without audio
    // open. With a connect begun at 10 s, a poll at exactly 135 s lets the call go on and the
    // first one after that ends it.
    if (!hangupNotice && !self->_hangupRequested && !self->mediaConnected() &&
        call_controller::openState(self->_callState) && self->_connectStartedMicros &&
        self->_clock.monotonicMicros() - *self->_connectStartedMicros > kAudioDeadlineMicros)
        hangupNotice = call_controller::kAudioLate;
    // Tested again because the agent may have hung up during the awaits above; the notice of that
    // hang-up must not be replaced.
    if (hangupNotice && !self->_disposed && !self->_hangupRequested) {
        self->_notice = *hangupNotice;
        auto ending = hangupOf(self);
        (void)ending;
    }
    self->notify();
}

// Only the first request gets past the guard. Later ones complete at once, without waiting for the
// cancel in progress.
Task<void> WhatsAppCallController::hangupOf(QPointer<WhatsAppCallController> self) {
    if (!self || !self->_started || self->_disposed || self->_hangupRequested) co_return;
    self->_hangupRequested = true;
    // Talk time stops at the request; the server's later end time cannot lengthen it, because the
    // clock keeps the earliest stop.
    self->_callClock.stop(self->serverNow());
    self->_tickTimer.cancel();
    self->_preparing = false;
    self->notify();
    // A failure to release the audio never stops the cancel, nor reaches the button.
    co_await call_controller::endQuietly(self->_transport);
    if (!self) co_return;
    co_await cancelOf(self);
    if (!self) co_return;
    self->notify();
}

// Cancels by command id, so it works before any state or session has been received. A failure is
// not thrown to the caller: it becomes a notice and a running poll timer.
Task<void> WhatsAppCallController::cancelOf(QPointer<WhatsAppCallController> self) {
    if (!self || self->_disposed) co_return;
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_repository;
    const QString conversationId = self->_conversationId;
    const QString commandId = self->_commandId;
    std::optional<WhatsAppCallState> state;
    try {
        state = co_await repository->cancelCommand(conversationId, commandId);
    } catch (...) {
    }
    if (!self || self->_disposed) co_return;
    if (!state) {
        // A late failure of an older cancel says nothing once the end is confirmed.
        if (self->_endConfirmed || (self->_callState && self->_callState->terminal())) co_return;
        // The polls run the cancel again until the server reports an end.
        self->_notice = call_controller::kCancelUnconfirmed;
        self->schedule();
        co_return;
    }
    self->adopt(*state);
    // Read from _callState rather than from the reply, which adopt may have refused as stale.
    self->_endConfirmed = self->_callState && (self->_callState->terminal() || self->_callState->terminationPending);
    // While the termination is only pending the polls go on, to pick up the terminal state.
    if (state->terminal()) self->_pollTimer.cancel();
}

void WhatsAppCallController::toggleMute() {
    _transport.setMuted(!_transport.muted());
    notify();
}

void WhatsAppCallController::onMediaConnected() {
    _transport.mediaConnected();
    notify();
}

// Ignored once a hang-up is requested, since releasing the audio can itself bring the link down.
void WhatsAppCallController::onMediaDisconnected() {
    if (_hangupRequested || !isActive()) return;
    _notice = call_controller::kLinkLost;
    auto ending = hangup();
    (void)ending;
}

void WhatsAppCallController::dispose() {
    if (_disposed) return;
    if (_started && call_controller::openState(_callState) && !_endConfirmed) {
        // cancelOf would stop at _disposed, so this last cancel runs on its own copies. They are
        // passed as parameters, not captured: a coroutine's parameters live in its frame, while
        // the captures would vanish with the temporary lambda at the end of this statement.
        auto last = [](std::shared_ptr<const WhatsAppCallingRepository> repository, QString conversationId,
                       QString commandId) -> Task<void> {
            try {
                co_await repository->cancelCommand(conversationId, commandId);
            } catch (...) {
            }
        }(_repository, _conversationId, _commandId);
        (void)last;
    }
    _disposed = true;
    _pollTimer.cancel();
    _tickTimer.cancel();
    if (_ringback) _ringback->dispose();
    endTransport();
}

} // namespace kavelin::message
