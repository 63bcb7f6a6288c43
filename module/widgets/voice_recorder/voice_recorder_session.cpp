/*
 * Takes a voice note from the microphone to its hand-over: guard, draft restore, recording with
 * pauses, review playback, then sending or cancelling. The steps are coroutines that change one
 * shared _state and call refresh() so the view follows. The session can be deleted or closed
 * during an await, hence the QPointer tests after them, and a start also carries a gate token that
 * tells whether something newer overtook it. stopRecording() shares one running stop between
 * callers, a send asked for meanwhile waits as sendRequested, and close() takes effect once.
 */
#include "voice_recorder/voice_recorder_session.h"

#include "chat_services/chat_backend_failure.h"
#include "voice_playback/voice_outbox_files.h"
#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_recorder_platform.h"
#include "voice_playback/voice_track.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "audio_checks/voice_waveform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <stdexcept>

namespace kavelin::message {

namespace {

const QString kPrepareFailed = QStringLiteral("La note vocale n'a pas pu etre preparee. Reessayez.");
const QString kNotTaken =
    QStringLiteral("L'envoi n'a pas pu démarrer. Votre note vocale est conservée. Réessayez ou vérifiez la conversation.");
const QString kReviewPrefix = QStringLiteral("voice-recorder-review:");

} // namespace

// Gives a file that holds the note under `fileName`. Without bytes, an existing `path` that
// already has this base name is returned as it is; otherwise the bytes, or the content read from
// `path`, are written into the folder, by default the outbox. Having neither bytes nor path
// throws, as do an unreadable source and a folder or file that cannot be written.
QString VoiceNotePayload::fileOnDisk(QString folder) const {
    if (bytes.isEmpty()) {
        if (path && QFileInfo(*path).fileName() == fileName && QFileInfo::exists(*path)) return *path;
        if (!path) throw std::runtime_error("EMPTY_VOICE_SOURCE");
    }
    if (folder.isEmpty()) folder = voiceOutboxFolder();
    if (!QDir().mkpath(folder)) throw std::runtime_error("VOICE_FILE_UNWRITABLE");
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray content = bytes;
    if (content.isEmpty()) {
        QFile source(*path);
        if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error("VOICE_FILE_UNREADABLE");
        content = source.readAll();
    }
    const QString target = QDir(folder).filePath(fileName);
    // The same note sent again (a retry) finds its file as it was written.
    if (QFileInfo(target).size() == content.size() && QFileInfo::exists(target)) return target;
    // What is left at the target here has another size than the note. It must go first, because
    // NewOnly refuses to open an existing file.
    QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(content) != content.size() || !out.flush()) {
        // A failed open, a short write or a failed flush ends the same way, so no half-written
        // note stays under this name.
        out.remove();
        throw std::runtime_error("VOICE_FILE_UNWRITABLE");
    }
    return target;
}

VoiceRecorderSession::VoiceRecorderSession(Inputs inputs, QObject *parent) : QObject(parent), _inputs(std::move(inputs)) {
    if (!_inputs.clock) _inputs.clock = &Clock::shared();
    if (_inputs.tempFolder.isEmpty()) _inputs.tempFolder = QDir::tempPath();
    RecorderDraftRecovery::Inputs recovery;
    recovery.channel = _inputs.channel;
    recovery.conversationId = _inputs.conversationId;
    recovery.currentUserId = _inputs.currentUserId;
    recovery.store = _inputs.drafts;
    recovery.clock = _inputs.clock;
    // The recovery works on this session's own _state, which is why initialize() only has to
    // refresh after a successful restore.
    _recovery = std::make_unique<RecorderDraftRecovery>(_state, std::move(recovery));
    _platform = _inputs.makePlatform ? _inputs.makePlatform() : std::make_unique<DesktopVoiceRecorderPlatform>();
    _sampling = new VoiceRecorderSampling(*_inputs.clock, this);
    connect(_sampling, &VoiceRecorderSampling::changed, this, [this]() {
        _state.samples = _sampling->samples();
        refresh();
    });
    // The system took the microphone: the recording pauses, nothing is lost.
    connect(_platform.get(), &VoiceRecorderPlatform::interrupted, this, [this]() { pause(); });
}

VoiceRecorderSession::~VoiceRecorderSession() {
    // Set first, so that refresh() emits nothing while the parts below are shut down.
    _closed = true;
    _gate.cancel();
    _sampling->stop();
    // The player may be the shared instance and busy with something else, so it is stopped only
    // when it holds this session's track.
    if (const std::optional<QString> id = reviewTrackId(); id && player().state().trackId == id) player().stop();
    try {
        _platform->stop(); // the platform's stop finishes at once; its file is kept
    } catch (...) {
    }
    removeReviewFile();
}

VoicePlaybackController &VoiceRecorderSession::player() const {
    return _inputs.player ? *_inputs.player : VoicePlaybackController::instance();
}

bool VoiceRecorderSession::isReviewTrackId(const std::optional<QString> &id) { return id && id->startsWith(kReviewPrefix); }

void VoiceRecorderSession::refresh() {
    if (!_closed) emit changed();
}

qint64 VoiceRecorderSession::elapsedMs() const {
    // Adds the finished stretches to the running one: 3,000,000 microseconds banked and 1,500,000
    // running give 4500 ms. The clock is monotonic, so a change of the system time does not
    // disturb the length.
    qint64 micros = _stopwatchMicros;
    if (_stopwatchSince) micros += _inputs.clock->monotonicMicros() - *_stopwatchSince;
    return micros / 1000;
}

void VoiceRecorderSession::startStopwatch() {
    // Starting a running stopwatch keeps the earlier start, so no time is lost.
    if (!_stopwatchSince) _stopwatchSince = _inputs.clock->monotonicMicros();
}

void VoiceRecorderSession::stopStopwatch() {
    // A second stop adds nothing. nativeStop() relies on this: the stopwatch is already stopped if
    // the note was paused, and enterReview() stops it again.
    if (!_stopwatchSince) return;
    _stopwatchMicros += _inputs.clock->monotonicMicros() - *_stopwatchSince;
    _stopwatchSince.reset();
}

QString VoiceRecorderSession::buildPath() const {
    // The name comes from the time in milliseconds and counts up while taken: if voice_1000.m4a
    // exists, voice_1001.m4a is tried.
    qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    const QDir folder(_inputs.tempFolder);
    QString path = folder.filePath(QStringLiteral("voice_%1.m4a").arg(stamp));
    while (QFileInfo::exists(path)) path = folder.filePath(QStringLiteral("voice_%1.m4a").arg(++stamp));
    return QDir::toNativeSeparators(path);
}

void VoiceRecorderSession::close(bool accepted) {
    if (_closed) return;
    if (accepted) _recovery->markHandedOff();
    // The page holds the note now (its own file, or the draft store): the recording can go.
    if (accepted && _recordedFile && _state.bytes && !_state.bytes->isEmpty()) QFile::remove(*_recordedFile);
    // Set before the signal and the callback, so a call back into close() from either one returns
    // at once and the outcome is reported a single time.
    _closed = true;
    removeReviewFile();
    emit closed(accepted);
    if (_inputs.onClose) _inputs.onClose(accepted);
}

Task<void> VoiceRecorderSession::initialize() {
    QPointer<VoiceRecorderSession> self(this);
    if (_inputs.startGuard) {
        // A local copy keeps the function alive while its task is suspended, even if the session
        // and its _inputs are deleted meanwhile.
        const auto guard = _inputs.startGuard;
        bool allowed = false;
        try {
            allowed = co_await guard();
        } catch (...) {
            // A guard that throws counts as a refusal.
            allowed = false;
        }
        if (!self) co_return;
        if (!allowed) {
            close(false);
            co_return;
        }
    }
    if (_closed) co_return;
    const bool restored = co_await _recovery->restore();
    if (!self || _closed) co_return;
    // A restored draft ends the opening here, and the microphone is not touched.
    if (restored) {
        refresh();
        co_return;
    }
    co_await start();
}

Task<void> VoiceRecorderSession::start() {
    QPointer<VoiceRecorderSession> self(this);
    // The token marks this start. After each wait it is compared again, so a start overtaken by a
    // newer one or by cancel() no longer changes the state.
    const quint64 token = _gate.begin();
    _sampling->stop();
    if (!isCurrent(token)) co_return;
    _state.resetForStart();
    _sampling->clear();
    _stopwatchMicros = 0;
    _stopwatchSince.reset();
    refresh();
    try {
        if (_inputs.startGuard) {
            // The guard is asked here as well because restart() comes straight to start() without
            // passing through initialize().
            const auto guard = _inputs.startGuard;
            const bool allowed = co_await guard();
            if (!self) co_return;
            if (!allowed) {
                if (isCurrent(token)) {
                    _state.markCancelled();
                    close(false);
                }
                co_return;
            }
        }
        if (!isCurrent(token)) co_return;
        if (_inputs.playClick) {
            // A click that fails must not keep the recording from starting.
            try {
                _inputs.playClick();
            } catch (...) {
            }
        }
        co_await nativeStart(token);
    } catch (const VoiceRecorderUnavailable &refused) {
        if (self && isCurrent(token)) {
            _state.markStartFailed(refused.message());
            refresh();
        }
    } catch (const std::exception &failure) {
        // The device's own words go to the log; the agent reads a French reason, short enough
        // for the recorder's one line.
        debuglog::write(QStringLiteral("[VoiceRecorder]"), QStringLiteral("start failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(failure.what()).left(300)}});
        // A failure from an overtaken start is logged above but not shown, since the state now
        // belongs to something newer.
        if (self && isCurrent(token)) {
            _state.markStartFailed(QStringLiteral("Enregistrement indisponible: micro inutilisable"));
            refresh();
        }
    } catch (...) {
        if (self && isCurrent(token)) {
            _state.markStartFailed(QStringLiteral("Enregistrement indisponible: erreur inconnue"));
            refresh();
        }
    }
}

Task<void> VoiceRecorderSession::nativeStart(quint64 token) {
    QPointer<VoiceRecorderSession> self(this);
    // The permission answer may take long, as the user can be asked, so deletion and token are
    // checked before anything is started.
    const bool allowed = co_await _platform->hasPermission();
    if (!self || !isCurrent(token)) co_return;
    if (!allowed) {
        _state.markStartFailed(QStringLiteral("Permission micro refusee"));
        refresh();
        co_return;
    }
    const QString path = buildPath();
    co_await _platform->start(path);
    if (!self) co_return;
    if (!isCurrent(token)) {
        // Overtaken while the microphone started: nothing keeps running, nothing is left.
        try {
            const std::optional<QString> left = co_await _platform->stop();
            if (left) QFile::remove(*left);
        } catch (...) {
        }
        co_return;
    }
    // Remembered only once the microphone runs; cancel() and close() use it to remove the file.
    // The stopwatch starts here too, so waiting for permission and device does not count towards
    // the length.
    _recordedFile = path;
    _stopwatchMicros = 0;
    _stopwatchSince.reset();
    startStopwatch();
    _sampling->start(*_platform);
    _state.markStartReady();
    refresh();
}

Task<void> VoiceRecorderSession::pause() {
    if (!_state.recording || _state.paused) co_return;
    QPointer<VoiceRecorderSession> self(this);
    try {
        // The platform goes first: if it fails, the state, stopwatch and sampling stay as they
        // were and the recording simply continues.
        co_await _platform->pause();
    } catch (...) {
        co_return;
    }
    // The recording may have been stopped during the wait; marking it paused then would undo the
    // review state.
    if (!self || !_state.recording) co_return;
    // Stopwatch and sampling halt together, so the length and the waveform both leave out the
    // pause.
    stopStopwatch();
    _sampling->setPaused(true);
    _state.enterPaused();
    refresh();
}

Task<void> VoiceRecorderSession::resume() {
    if (!_state.recording || !_state.paused) co_return;
    QPointer<VoiceRecorderSession> self(this);
    try {
        co_await _platform->resume();
    } catch (...) {
        co_return;
    }
    if (!self || !_state.recording) co_return;
    // Counterpart of pause(): a new stretch begins, and the banked time stays. Paused after 3 s
    // and resumed, the count goes on from 3 s.
    startStopwatch();
    _sampling->setPaused(false);
    _state.enterRecording();
    refresh();
}

Task<void> VoiceRecorderSession::stopRecording(bool toReview) {
    if (_stopOperation) {
        // A caller who comes while a stop is running waits for that one and gets its result or
        // failure. Its own `toReview` is not used; the first caller's choice holds.
        const SharedCompletion<void> running = *_stopOperation;
        co_await running;
        co_return;
    }
    QPointer<VoiceRecorderSession> self(this);
    const SharedCompletion<void> operation;
    const quint64 generation = ++_stopGeneration;
    // Stored before innerStop() begins, so that a call arriving through refresh() already finds
    // the running operation.
    _stopOperation = operation;
    settle(innerStop(toReview), operation);
    std::exception_ptr failure;
    try {
        co_await operation;
    } catch (...) {
        failure = std::current_exception();
    }
    // The generation makes sure only the operation this call began is cleared, not a later one.
    // The failure is held back until then; thrown earlier, it would leave the finished operation
    // in place and later stops would merely repeat its result.
    if (self && _stopGeneration == generation) _stopOperation.reset();
    if (failure) std::rethrow_exception(failure);
}

Task<void> VoiceRecorderSession::innerStop(bool toReview) {
    QPointer<VoiceRecorderSession> self(this);
    std::exception_ptr failure;
    try {
        // When nothing records and a source is already there, as with a restored draft, the
        // platform has nothing to stop and only the phase changes.
        if (!_state.recording && _state.hasUsableSource()) {
            _state.enterReview();
            refresh();
        } else {
            co_await nativeStop(toReview);
        }
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the failure is kept, a waiting send is
        // dealt with first, and only then is it thrown on.
        failure = std::current_exception();
    }
    if (!self) co_return;
    _state.preparing = false;
    refresh();
    co_await resumePendingSend();
    if (failure) std::rethrow_exception(failure);
}

Task<void> VoiceRecorderSession::nativeStop(bool toReview) {
    QPointer<VoiceRecorderSession> self(this);
    _state.preparing = true;
    _state.error.reset();
    refresh();
    try {
        const std::optional<QString> path = co_await _platform->stop();
        if (!self) co_return;
        _state.recording = false;
        _state.paused = false;
        stopStopwatch();
        if (!path || path->trimmed().isEmpty()) throw std::runtime_error("VOICE_FILE_MISSING");
        _state.path = *path;
        _state.mimeType = kRecorderNoteMime;
        // At least 1, so that a very short note does not count as having no length.
        _state.durationMs = qMax<qint64>(1, elapsedMs());
        _state.enterReview();
        refresh();
        _sampling->stop();
        cacheWaveform(*path);
        // A stop for listening also goes through enterReview(), which makes sure there is a
        // waveform to show; a stop for sending skips that.
        if (toReview) enterReview(*path);
        co_await persistDraft(QStringLiteral("ready"));
        if (!self) co_return;
    } catch (...) {
        if (!self) co_return;
        // A failed draft save lands here as well. The path is set by then, so the note still goes
        // to review with the error beside it and can be sent again; without a usable source only
        // the error remains.
        _state.error = kPrepareFailed;
        if (_state.hasUsableSource()) _state.enterReview();
    }
    _state.preparing = false;
    refresh();
}

void VoiceRecorderSession::enterReview(const QString &path) {
    _sampling->stop();
    // With no sample at all, cacheWaveform() would store nothing; one value of 0.2 gives the note
    // a waveform to find.
    if (_state.samples.isEmpty()) _state.samples.append(0.2);
    cacheWaveform(path);
    _state.path = path;
    if (_state.durationMs < 1) _state.durationMs = qMax<qint64>(1, elapsedMs());
    stopStopwatch();
    _state.enterReview();
    refresh();
}

void VoiceRecorderSession::cacheWaveform(const QString &path) const {
    const QList<double> samples = _state.snapshotSamples();
    if (samples.isEmpty()) return;
    // Under the full path and the base name: the sent note's bubble finds it by either.
    utils::VoiceWaveformMemory::put(path, samples);
    utils::VoiceWaveformMemory::put(QFileInfo(path).fileName(), samples);
}

Task<void> VoiceRecorderSession::persistDraft(QString stage) {
    // The lambda captures the recovery and the stage, not the session. The time limit keeps a
    // stuck store from holding up the stop or the send for good.
    RecorderDraftRecovery *recovery = _recovery.get();
    auto save = [recovery, stage](AbortSignal) { return recovery->save(stage); };
    co_await withTimeout<void>(*_inputs.clock, kDraftSaveLimitMicros, save, QStringLiteral("voice_draft_save"));
    // Saving may have taken the temporary recording away. Its name is then forgotten, so nothing
    // later tries to remove it.
    if (_recordedFile && !QFileInfo::exists(*_recordedFile)) _recordedFile.reset();
}

Task<void> VoiceRecorderSession::preview() {
    // The wish to play is noted before the stop, which may take a while. Playback begins below
    // only if the stop ended in review without an error.
    if (_state.phase != RecorderPhase::review) _state.requestReviewAutoplay();
    QPointer<VoiceRecorderSession> self(this);
    try {
        co_await stopRecording(true);
    } catch (...) {
    }
    if (self && _state.autoplayRequest > 0 && _state.phase == RecorderPhase::review && !_state.error) toggleReview();
}

Task<void> VoiceRecorderSession::send() {
    stopReviewPlayback();
    if (_state.starting || _state.accepted || _state.sending || _busy) co_return;
    if (_state.preparing) {
        // The stop still running picks this up: innerStop() calls resumePendingSend() once the
        // file is ready.
        _state.sendRequested = true;
        refresh();
        co_return;
    }
    QPointer<VoiceRecorderSession> self(this);
    // Set before stopRecording(), whose end calls resumePendingSend(). That call sees _busy and
    // returns, so the note is sent once, by the sendPreparedNow() below, and not twice.
    _busy = true;
    _state.error.reset();
    _state.notice.reset();
    _state.sendRequested = true;
    refresh();
    try {
        if (_state.recording) {
            co_await stopRecording(false);
            if (!self) co_return;
            if (_state.error) {
                _busy = false;
                _state.sendRequested = false;
                refresh();
                co_return;
            }
        }
        if (!_state.preparing && _state.sendRequested && !_closed) co_await sendPreparedNow();
    } catch (...) {
    }
    if (!self) co_return;
    _busy = false;
    // On an error the request is dropped. Otherwise a later stop would take it for a waiting send.
    if (_state.error) {
        _state.sendRequested = false;
        refresh();
    }
}

Task<void> VoiceRecorderSession::resumePendingSend() {
    if (!_state.sendRequested || _state.preparing || _state.recording || _state.sending || _busy || _closed) co_return;
    // The waiting send goes ahead only with a usable note and no error; else the request is
    // dropped below and the user has to ask again.
    if (!_state.error && _state.hasUsableSource()) {
        QPointer<VoiceRecorderSession> self(this);
        _busy = true;
        co_await sendPreparedNow();
        if (self) _busy = false;
        co_return;
    }
    _state.sendRequested = false;
    refresh();
}

VoiceNotePayload VoiceRecorderSession::payloadFromState() {
    VoiceNotePayload payload;
    // The name is built from the draft's id, so a retry carries the same name: an id of a1 gives
    // voice_a1.m4a each time. fileOnDisk() can then find the file already written, and the attempt
    // matches acceptance reports by it.
    payload.fileName = QStringLiteral("voice_") + _state.ensureDraftId() + QStringLiteral(".m4a");
    payload.durationMs = qMax<qint64>(1, _state.durationMs);
    // Held bytes win over the path, because a restored draft's path need not name a real file.
    if (_state.bytes && !_state.bytes->isEmpty()) {
        payload.bytes = *_state.bytes;
        return payload;
    }
    const QString path = _state.path.value_or(QString());
    if (path.isEmpty()) throw std::runtime_error("EMPTY_VOICE_SOURCE");
    payload.path = path;
    return payload;
}

Task<void> VoiceRecorderSession::sendPreparedNow() {
    if (_state.accepted || _state.sending) co_return;
    QPointer<VoiceRecorderSession> self(this);
    _state.sending = true;
    _state.error.reset();
    refresh();
    try {
        // The draft is stored as queued before the hand-over, so the note is kept should the send
        // fail. If storing fails, the page is not called and the catch below shows the reason.
        co_await persistDraft(QStringLiteral("queued"));
        if (!self) co_return;
        const VoiceNotePayload payload = payloadFromState();
        if (!_inputs.onSend) {
            _state.error = QStringLiteral("Conversation introuvable pour la note vocale");
            refresh();
        } else {
            const auto attempt = std::make_shared<RecorderSendAttempt>(payload.fileName);
            // The callback owns copies of the function and the payload, so it does not reach into
            // the session if that is deleted while the page is sending.
            const Send onSend = _inputs.onSend;
            // Named before the await (a lambda inside a co_await expression is destroyed twice by g++ 12).
            const RecorderSendAttempt::Callback callback = [onSend, payload](std::shared_ptr<RecorderSendAttempt> a) {
                return onSend(payload, std::move(a));
            };
            const bool taken = co_await attempt->run(callback);
            if (!self) co_return;
            if (taken) {
                // State and flags are settled before close(), which silences refresh(); the view
                // therefore still gets the accepted state.
                _state.markAccepted();
                _state.sending = false;
                _state.sendRequested = false;
                refresh();
                close(true);
                co_return;
            }
            _state.phase = RecorderPhase::review;
            // A notice the page reported during the attempt says more than the general text, so it
            // comes first.
            _state.error = attempt->notice().value_or(kNotTaken);
            refresh();
        }
    } catch (...) {
        if (!self) co_return;
        // Once accepted, a late exception must not bring the note back to review, where it could
        // be sent a second time.
        if (!_state.accepted) {
            _state.phase = RecorderPhase::review;
            _state.error = friendlyChatSendFailureMessage(std::current_exception());
            refresh();
        }
    }
    _state.sending = false;
    _state.sendRequested = false;
    refresh();
}

Task<void> VoiceRecorderSession::cancel() {
    // While the note is being prepared or sent, cancelling is refused, so its file is not pulled
    // away from a running step. An accepted note is closed as accepted and not discarded.
    if (_state.sending || _state.preparing || _state.sendRequested || _closed) co_return;
    if (_state.accepted) {
        close(true);
        co_return;
    }
    QPointer<VoiceRecorderSession> self(this);
    stopReviewPlayback();
    try {
        // A draft that cannot be discarded does not stop the cancelling.
        co_await _recovery->discard();
    } catch (...) {
    }
    if (!self || _closed) co_return;
    // Makes a start still waiting for permission or device stale; nativeStart() then stops the
    // microphone and removes the file itself.
    _gate.cancel();
    _state.markCancelled();
    try {
        const std::optional<QString> left = co_await _platform->stop();
        if (left) QFile::remove(*left);
    } catch (...) {
    }
    if (!self) co_return;
    _sampling->stop();
    _state.clearPrepared();
    _state.sendRequested = false;
    _state.bytes.reset();
    _state.mimeType = kRecorderDefaultMime;
    // The platform may have returned no file, for instance when the recording was stopped earlier,
    // so the remembered one is removed too. If both name the same file, the second removal finds
    // nothing.
    if (_recordedFile) QFile::remove(*_recordedFile);
    _recordedFile.reset();
    close(false);
}

Task<void> VoiceRecorderSession::restart() {
    if (_state.starting || _state.preparing || _state.sending || _state.sendRequested || _closed) co_return;
    // Playback ends before its file is removed, since the player may still be reading it.
    stopReviewPlayback();
    removeReviewFile();
    co_await start();
}

Task<void> VoiceRecorderSession::download() {
    QPointer<VoiceRecorderSession> self(this);
    co_await _recovery->download();
    if (self) refresh();
}

std::optional<QString> VoiceRecorderSession::reviewTrackId() const {
    const QString path = _state.path.value_or(QString()).trimmed();
    if (path.isEmpty()) return std::nullopt;
    const qsizetype held = _state.bytes ? _state.bytes->size() : 0;
    // The id holds all that makes the sound differ. A path /tmp/v.m4a of 4500 ms without held
    // bytes gives the prefix, then /tmp/v.m4a:4500:0: and the type. If one of these changes, the
    // player sees another track and reviewTrack() writes a new file.
    return kReviewPrefix + path + QLatin1Char(':') + QString::number(_state.durationMs) + QLatin1Char(':') +
           QString::number(held) + QLatin1Char(':') + _state.mimeType.trimmed();
}

std::optional<VoiceTrack> VoiceRecorderSession::reviewTrack() {
    const std::optional<QString> id = reviewTrackId();
    if (!id) return std::nullopt;
    const QString path = _state.path.value_or(QString()).trimmed();
    const qsizetype held = _state.bytes ? _state.bytes->size() : 0;
    VoiceTrack track;
    track.id = *id;
    track.durationMs = _state.durationMs;
    track.title = QStringLiteral("Pre-ecoute note vocale");
    QString source = path;
    if (held > 0) {
        // The note is heard from its own bytes, in a private file removed at close: a restored
        // draft's name is not a file, and the temporary recording is gone once stored.
        if (_reviewFileKey != track.id || !QFileInfo::exists(_reviewFile)) {
            // Reached when the file is missing or was written for another id; a matching file is
            // used again, so repeated play and seek calls do not rewrite it.
            removeReviewFile();
            QTemporaryDir dir(QDir(_inputs.tempFolder).filePath(QStringLiteral("kavelin-review-XXXXXX")));
            // The directory object ends with this block and would take the file along. The folder
            // is removed by removeReviewFile() instead, or below if writing fails.
            dir.setAutoRemove(false);
            if (dir.isValid()) {
                QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QFile file(dir.filePath(QFileInfo(path).fileName().isEmpty() ? QStringLiteral("voice.m4a")
                                                                             : QFileInfo(path).fileName()));
                if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    file.write(*_state.bytes) == held) {
                    _reviewFile = file.fileName();
                    _reviewFileKey = track.id;
                } else {
                    QDir(dir.path()).removeRecursively();
                }
            }
        }
        // If the bytes could not be written there is no track, and toggleReview() and seekReview()
        // then do nothing.
        if (_reviewFileKey != track.id) return std::nullopt;
        source = _reviewFile;
    }
    const QString lower = source.toLower();
    const bool uri = lower.startsWith(QLatin1String("file:")) || lower.startsWith(QLatin1String("content:")) ||
                     lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
                     lower.startsWith(QLatin1String("data:"));
    track.url = uri ? source : QUrl::fromLocalFile(source).toString();
    return track;
}

void VoiceRecorderSession::removeReviewFile() {
    if (_reviewFile.isEmpty()) return;
    // Deletes the whole folder around the file, so _reviewFile may only ever name a file in the
    // folder reviewTrack() made for it. A recording's path put there would take the temporary
    // folder with it.
    QDir(QFileInfo(_reviewFile).absolutePath()).removeRecursively();
    _reviewFile.clear();
    _reviewFileKey.clear();
}

void VoiceRecorderSession::stopReviewPlayback() {
    // Compares the prefix and not the exact id, because the id changes with path, length and
    // bytes, and a playback begun under an earlier id has to stop as well.
    if (isReviewTrackId(player().state().trackId)) player().stop();
}

void VoiceRecorderSession::toggleReview() {
    const std::optional<VoiceTrack> track = reviewTrack();
    if (track) player().togglePlay(*track);
}

Task<void> VoiceRecorderSession::seekReview(double fraction) {
    const std::optional<VoiceTrack> track = reviewTrack();
    if (!track || _state.durationMs <= 0) co_return;
    // A fraction outside 0 to 1 is held at the nearest end. Half of 9001 ms is 4500.5 and rounds
    // to 4501.
    const qint64 target = qRound64(_state.durationMs * std::clamp(fraction, 0.0, 1.0));
    VoicePlaybackController *shared = &player();
    QPointer<VoicePlaybackController> alive(shared);
    // Seeking needs the note to be the player's current track, so it is played first if it is not.
    // During that wait the player may go away or move to another track, hence the second check.
    if (!shared->isCurrent(*track)) co_await shared->play(*track);
    if (alive && shared->isCurrent(*track)) co_await shared->seek(target);
}

} // namespace kavelin::message
