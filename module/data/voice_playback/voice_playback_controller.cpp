/*
 * Turns play, pause, seek and stop calls into one published playback state. Starting a note takes
 * a new number from _request, and after the slow steps that number is checked again before the
 * state is touched. play() and restartCurrentTrack() each find a URL and end in
 * activateResolvedTrack(), which gives the load to _sourceLoader and leaves the running playback
 * to watchPlay(). Signals of the player come back through the handle methods, which ignore them
 * while _armed is false, so events of the old source don't reach the state of a note that is still
 * loading.
 */
#include "voice_playback/voice_playback_controller.h"

#include "voice_playback/voice_playback_speed.h"
#include "runtime/composition/composition_slot.h"

#include <QPointer>

namespace kavelin::message {

// The state's length is used first and the player's is the fallback. With neither known, length is
// 0 and the position test is skipped, so a new note at 0 of 0 doesn't count as finished. At 5000
// of 5000 it does, even if the player still reports ready.
bool isVoicePlaybackCompleted(const VoicePlaybackState &state, const VoicePlaybackPlayer &player) {
    const qint64 length = state.duration > 0 ? state.duration : player.duration().value_or(0);
    return player.processingState() == VoicePlaybackProcessingState::completed || (length > 0 && state.position >= length);
}

VoicePlaybackController &VoicePlaybackController::instance() { return CompositionSlot<VoicePlaybackController>::get(); }

// _sourceLoader takes a reference to *_player, so _player must stay declared before it in the
// class.
VoicePlaybackController::VoicePlaybackController(std::unique_ptr<VoicePlaybackPlayer> player, Clock &clock, QObject *parent)
    : QObject(parent), _player(std::move(player)), _sourceLoader(*_player, clock) {
    connect(_player.get(), &VoicePlaybackPlayer::positionChanged, this, &VoicePlaybackController::handlePosition);
    connect(_player.get(), &VoicePlaybackPlayer::durationChanged, this, &VoicePlaybackController::handleDuration);
    connect(_player.get(), &VoicePlaybackPlayer::playerStateChanged, this, &VoicePlaybackController::handlePlayerState);
    _speedListener = connect(&VoicePlaybackSpeed::current(), &VoicePlaybackSpeed::changed, this,
                             [this](double speed) { _player->setSpeed(speed); });
}

// The speed lambda uses _player, which is destroyed before the QObject base drops its connections,
// so this one is cut first.
VoicePlaybackController::~VoicePlaybackController() { disconnect(_speedListener); }

// The number catches a newer request even for the same note; the track test also fails once stop()
// has cleared _current.
bool VoicePlaybackController::requestIsCurrent(quint64 request, const QString &trackId) const {
    return _request.isCurrent(request) && _current && _current->id == trackId;
}

void VoicePlaybackController::publish(VoicePlaybackState next) {
    if (next == _state) return;
    _state = std::move(next);
    emit stateChanged(_state);
}

// The edit works on a copy, so the other overload can still compare the result with the old state.
void VoicePlaybackController::publish(const std::function<void(VoicePlaybackState &)> &edit) {
    VoicePlaybackState next = _state;
    edit(next);
    publish(std::move(next));
}

// Rethrowing is the way to sort an exception_ptr by type. A null pointer or any other type falls
// through to the general text.
QString VoicePlaybackController::errorTextFor(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const VoicePlaybackNoOutputError &) {
        return QStringLiteral("Lecture audio impossible : aucune sortie audio sur cet appareil.");
    } catch (const VoicePlaybackOutputUnusableError &) {
        return QStringLiteral("Lecture audio impossible : sortie audio inutilisable.");
    } catch (...) {
    }
    return QStringLiteral("Lecture audio impossible : la note n’a pas pu être lue.");
}

void VoicePlaybackController::setErrorState(std::exception_ptr error) {
    // Without an output nothing could be heard, whatever else failed: the note is not at fault.
    const QString text = _player->hasOutput() ? errorTextFor(error) : errorTextFor(std::make_exception_ptr(VoicePlaybackNoOutputError()));
    // The error flag makes the next togglePlay() go through play() and a fresh load, unless the
    // note counts as completed and is restarted.
    publish([&text](VoicePlaybackState &s) {
        s.playing = false;
        s.loading = false;
        s.error = true;
        s.errorText = text;
    });
}

Task<void> VoicePlaybackController::play(VoiceTrack track) {
    QPointer<VoicePlaybackController> self(this);
    // These three values describe the old note and state, so they must be read before _current and
    // _state are replaced below.
    const bool same = isCurrent(track);
    const bool completed = isVoicePlaybackCompleted(_state, *_player);
    // The same note stopped at 3000 of 10000 loads again at 3000; one that reached 10000, or
    // another note, begins at 0.
    const bool keepPosition = same && !completed && !(_state.duration > 0 && _state.position >= _state.duration);
    const quint64 request = _request.next();
    _current = track;
    // Stays false until the loader calls job.arm, just before it starts the new source.
    _armed = false;
    _handledCompletion.reset();
    publish(VoicePlaybackState{.trackId = track.id,
                               .conversationId = track.conversationId,
                               .url = same ? _state.url : std::nullopt,
                               .title = track.displayTitle(),
                               .position = keepPosition ? _state.position : 0,
                               .duration = track.durationMs ? *track.durationMs : (same ? _state.duration : 0),
                               .playing = false,
                               .loading = true,
                               .error = false});
    // The old note is silenced before the URL is looked up, as that may take a while. A failed
    // pause doesn't keep the new note from loading.
    if (!same && _player->playing()) {
        try {
            co_await _player->pause();
        } catch (...) {
        }
        if (!self) co_return;
    }
    if (!requestIsCurrent(request, track.id)) co_return;
    const std::optional<QString> url = co_await VoiceTrackUrlResolver::resolve(track);
    // The controller may be gone or a newer request may have begun during the wait, so self is
    // tested before any member is used.
    if (!self || !requestIsCurrent(request, track.id)) co_return;
    if (!url || url->trimmed().isEmpty()) {
        setErrorState();
        co_return;
    }
    co_await activateResolvedTrack(track, url->trimmed(), request, true, false);
}

Task<void> VoicePlaybackController::activateResolvedTrack(VoiceTrack track, QString url, quint64 request, bool reload,
                                                          bool restart) {
    QPointer<VoicePlaybackController> self(this);
    const QString trackId = track.id;
    if (!requestIsCurrent(request, trackId)) co_return;
    VoicePlaybackSourceLoader::Job job;
    // The callbacks hold a QPointer, so a job that outlives the controller gets false instead of
    // reaching a dead object.
    job.isCurrent = [self, request, trackId]() { return self && self->requestIsCurrent(request, trackId); };
    job.arm = [self]() {
        if (self) self->_armed = true;
    };
    job.position = _state.position;
    job.reload = reload;
    job.url = url;
    job.speed = VoicePlaybackSpeed::current().value();
    job.restart = restart;
    std::optional<VoicePlaybackSourceActivation> activation;
    try {
        activation = co_await _sourceLoader.activate(std::move(job));
    } catch (...) {
        activation.reset();
        // A failure of a superseded request is dropped, or it would mark the newer note as failed.
        if (self && requestIsCurrent(request, trackId)) setErrorState(std::current_exception());
        co_return;
    }
    if (!self || !activation || !requestIsCurrent(request, trackId)) co_return;
    // The player's measured length wins, then the one sent with the track, then the one already
    // shown.
    const qint64 duration = activation->duration ? *activation->duration : track.durationMs.value_or(_state.duration);
    publish(VoicePlaybackState{.trackId = trackId,
                               .conversationId = track.conversationId,
                               .url = url,
                               .title = track.displayTitle(),
                               .position = activation->position,
                               .duration = duration,
                               .playing = true,
                               .loading = false,
                               .error = false});
    // Not awaited here: a later failure reaches the state through watchPlay().
    if (activation->playing) watchPlay(std::move(*activation->playing), request, true);
}

// A normal end changes nothing. An exception becomes the error state only while the request is
// still current; requireTrack adds that the note must be the same too.
Task<void> VoicePlaybackController::watchPlay(Task<void> playing, quint64 request, bool requireTrack) {
    QPointer<VoicePlaybackController> self(this);
    const std::optional<QString> trackId = _current ? std::optional<QString>(_current->id) : std::nullopt;
    try {
        co_await std::move(playing);
    } catch (...) {
        if (!self || !_request.isCurrent(request)) co_return;
        if (requireTrack && (!trackId || !requestIsCurrent(request, *trackId))) co_return;
        setErrorState(std::current_exception());
    }
}

Task<void> VoicePlaybackController::togglePlay(VoiceTrack track) {
    if (isCurrent(track)) {
        // A second tap during loading is ignored, so it neither pauses nor starts another load.
        if (_state.loading) co_return;
        if (_state.playing) {
            co_await pause();
            co_return;
        }
        if (isVoicePlaybackCompleted(_state, *_player)) {
            co_await restartCurrentTrack(track);
            co_return;
        }
        // Without a URL, or after an error, there is no usable source to resume, so the note goes
        // through play() again.
        if (_state.url && !_state.url->isEmpty() && !_state.error) {
            co_await resume();
            co_return;
        }
    }
    co_await play(track);
}

Task<void> VoicePlaybackController::toggleCurrent() {
    if (!_current) co_return;
    const VoiceTrack track = *_current;
    co_await togglePlay(track);
}

Task<void> VoicePlaybackController::resume() {
    if (isVoicePlaybackCompleted(_state, *_player) && _current) {
        const VoiceTrack track = *_current;
        co_await restartCurrentTrack(track);
        co_return;
    }
    const quint64 request = _request.next();
    _handledCompletion.reset();
    // Armed before play(), because a pause during loading may have left it false and position
    // events would then be lost.
    _armed = true;
    Task<void> started = _player->play();
    // Published before the task is awaited, so that an error found by watchPlay() is written last
    // and stays.
    publish([](VoicePlaybackState &s) {
        s.playing = true;
        s.loading = false;
        s.error = false;
        s.errorText.clear();
    });
    co_await watchPlay(std::move(started), request, false);
}

Task<void> VoicePlaybackController::restartCurrentTrack(VoiceTrack track) {
    QPointer<VoicePlaybackController> self(this);
    const quint64 request = _request.next();
    // Must be worked out before the publish below clears the error flag. When false, the loaded
    // source is kept and the loader only seeks to 0.
    const bool reload = isVoicePlaybackCompleted(_state, *_player) || _state.error || !_state.url ||
                        _state.url->trimmed().isEmpty();
    _armed = false;
    publish([](VoicePlaybackState &s) {
        s.playing = false;
        s.loading = true;
        s.error = false;
        s.errorText.clear();
    });
    std::optional<QString> url;
    if (reload) {
        url = co_await VoiceTrackUrlResolver::resolve(track);
        if (!self) co_return;
    } else {
        url = _state.url->trimmed();
    }
    if (!_request.isCurrent(request)) co_return;
    if (!url || url->trimmed().isEmpty()) {
        setErrorState();
        co_return;
    }
    _current = track;
    _handledCompletion.reset();
    co_await activateResolvedTrack(track, url->trimmed(), request, reload, true);
}

Task<void> VoicePlaybackController::pause() {
    QPointer<VoicePlaybackController> self(this);
    // Comes before the wait, so a load in progress gives up at its next check instead of starting
    // to play.
    _request.invalidate();
    // A note that was already playing stays armed, so its last position can still arrive after the
    // pause.
    if (_state.loading) _armed = false;
    if (_player->playing()) co_await _player->pause();
    if (!self) co_return;
    publish([](VoicePlaybackState &s) {
        s.playing = false;
        s.loading = false;
    });
}

Task<void> VoicePlaybackController::seek(qint64 positionMs) {
    if (!_current || _state.loading) co_return;
    QPointer<VoicePlaybackController> self(this);
    // Reuses the current number, because a seek doesn't replace the playback it belongs to.
    const quint64 request = _request.current();
    const QString trackId = _current->id;
    qint64 target = std::max<qint64>(0, positionMs);
    // With a length of 8000, 9500 becomes 8000 and -200 becomes 0; with an unknown length only the
    // lower bound holds.
    if (_state.duration > 0) target = std::min(target, _state.duration);
    std::function<bool()> stillCurrent = [self, request, trackId]() { return self && self->requestIsCurrent(request, trackId); };
    const bool done = co_await _sourceLoader.seek(stillCurrent, target);
    if (done && self && requestIsCurrent(request, trackId)) publish([target](VoicePlaybackState &s) { s.position = target; });
}

Task<void> VoicePlaybackController::seekTrack(VoiceTrack track, qint64 positionMs) {
    if (_state.trackId != std::optional<QString>(track.id) || _state.conversationId != track.conversationId || _state.loading)
        co_return;
    co_await seek(positionMs);
}

Task<void> VoicePlaybackController::stop() {
    QPointer<VoicePlaybackController> self(this);
    // All of this is cleared before the wait, so signals sent while the player stops find no
    // current note and are ignored.
    _request.invalidate();
    _current.reset();
    _armed = false;
    _handledCompletion.reset();
    std::exception_ptr failure;
    try {
        co_await _player->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    publish(VoicePlaybackState{});
    // Rethrown only after the empty state is published, so listeners see the stop even when the
    // player failed.
    if (failure) std::rethrow_exception(failure);
}

void VoicePlaybackController::handlePosition(qint64 positionMs) {
    if (!_current || !_armed) return;
    publish([positionMs](VoicePlaybackState &s) { s.position = positionMs; });
}

void VoicePlaybackController::handleDuration(qint64 durationMs) {
    // A length of 0 or less would wipe out the one already known.
    if (!_current || !_armed || durationMs <= 0) return;
    publish([durationMs](VoicePlaybackState &s) { s.duration = durationMs; });
}

void VoicePlaybackController::handlePlayerState(VoicePlaybackProcessingState state) {
    if (!_current || !_armed) return;
    if (state != _player->processingState()) return; // an older event
    if (state == VoicePlaybackProcessingState::completed) {
        // The player may report completion twice for one note; without this mark the next note
        // would be started twice.
        if (_handledCompletion == _current->id) return;
        _handledCompletion = _current->id;
        if (!_current->next) {
            publish([](VoicePlaybackState &s) {
                // The last position event can fall short, say 4980 of 5000, so the position is
                // moved to the full length.
                s.position = s.duration;
                s.playing = false;
                s.loading = false;
            });
            return;
        }
        const VoiceTrack next = *_current->next;
        play(next);
        return;
    }
    // The position is kept, so only the playing and loading flags fall.
    if (state == VoicePlaybackProcessingState::idle) {
        publish([](VoicePlaybackState &s) {
            s.playing = false;
            s.loading = false;
        });
    }
}

} // namespace kavelin::message
