/*
 * Runs a QMediaPlayer for a video bubble and publishes what it does through a lock-protected
 * BubbleVideoThreadState. The player's signals lead to report() and checkOpened(), the sink's to
 * takeFrame(); these write the state under its lock and emit their own signals once it is
 * released. play, pause and seek carry a command number that done() records, so a reader can tell
 * which commands have been carried out. The player is created on first use, and
 * bubbleVideoMediaThread() supplies one shared thread.
 */
#include "bubbles/bubble_video_thread_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

namespace kavelin::message {

namespace {

QThread *mediaThread = nullptr;

void stopMediaThread() {
    // Cleared before the wait, so a second run finds null and does nothing.
    QThread *thread = std::exchange(mediaThread, nullptr);
    if (!thread) return;
    thread->quit();
    // A network open that never answers keeps the thread in the platform's call: the program
    // leaves without it rather than hang on the way out.
    if (thread->wait(QDeadlineTimer(3000))) delete thread;
}

} // namespace

// The pointer has no lock, so calls must come from one thread. The post routine is registered
// along with the thread and runs when the QCoreApplication is destroyed.
QThread *bubbleVideoMediaThread() {
    if (!mediaThread) {
        mediaThread = new QThread;
        mediaThread->setObjectName(QStringLiteral("kavelin-video"));
        mediaThread->start();
        qAddPostRoutine(stopMediaThread);
    }
    return mediaThread;
}

BubbleVideoThreadPlayer::BubbleVideoThreadPlayer(QUrl source, std::shared_ptr<BubbleVideoThreadState> state)
    : _source(std::move(source)), _state(std::move(state)) {}

BubbleVideoThreadPlayer::~BubbleVideoThreadPlayer() {
    if (_player) _player->stop();
}

// Called by each command, so none depends on open() having run. The objects become children of
// this one, so the call must be made on the thread it lives on.
void BubbleVideoThreadPlayer::makePlayer() {
    if (_player) return;
#if defined(Q_OS_LINUX)
    // The GStreamer backend of Qt 6.4 crashes here without its base plug-ins; FFmpeg's plays in process.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    // Qt Multimedia picks its backend on first use, so the variable above has to be set before
    // this line.
    _player = new QMediaPlayer(this);
    _sink = new QVideoSink(this);
    _player->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, &BubbleVideoThreadPlayer::takeFrame);
    connect(_player, &QMediaPlayer::positionChanged, this, &BubbleVideoThreadPlayer::report);
    connect(_player, &QMediaPlayer::durationChanged, this, &BubbleVideoThreadPlayer::report);
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &BubbleVideoThreadPlayer::report);
    connect(_player, &QMediaPlayer::metaDataChanged, this, &BubbleVideoThreadPlayer::report);
    // Connected before report so that, on a status change, the verdict on opening is stored first.
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, &BubbleVideoThreadPlayer::checkOpened);
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, &BubbleVideoThreadPlayer::report);
    connect(_player, &QMediaPlayer::errorOccurred, this, &BubbleVideoThreadPlayer::checkOpened);
}

void BubbleVideoThreadPlayer::open() {
    makePlayer();
    // Set before setSource(), which may signal a status at once; the direct checkOpened() call
    // catches a result that is already there.
    _opening = true;
    _player->setSource(_source);
    checkOpened();
}

void BubbleVideoThreadPlayer::checkOpened() {
    // Only the first verdict counts: later errors and status changes stop here, so opened is
    // emitted at most once per open().
    if (!_opening) return;
    const QMediaPlayer::MediaStatus status = _player->mediaStatus();
    const bool failed = _player->error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia;
    if (!failed && (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia)) return;
    _opening = false;
    // Media that loads with sound but no video track counts as failed.
    const bool ready = !failed && _player->hasVideo();
    {
        // The inner block releases the lock before report(), which takes the same non-recursive
        // mutex and would deadlock.
        QMutexLocker locked(&_state->lock);
        _state->open = ready ? BubbleVideoThreadState::Open::ready : BubbleVideoThreadState::Open::failed;
    }
    report();
    emit opened();
}

void BubbleVideoThreadPlayer::report() {
    if (!_player) return;
    {
        QMutexLocker locked(&_state->lock);
        _state->positionMs = _player->position();
        _state->durationMs = _player->duration();
        _state->playing = _player->playbackState() == QMediaPlayer::PlayingState;
        // A pause halfway is not an end: the media status must also be EndOfMedia.
        _state->ended = !_state->playing && _player->mediaStatus() == QMediaPlayer::EndOfMedia;
        _state->videoSize = _sink->videoSize();
    }
    emit stateChanged();
}

void BubbleVideoThreadPlayer::takeFrame(const QVideoFrame &frame) {
    if (!frame.isValid()) return;
    // Converted before the lock is taken, so readers of the state do not wait for it.
    QImage image = frame.toImage();
    bool post = false;
    {
        QMutexLocker locked(&_state->lock);
        _state->frame = std::move(image);
        // Only the frame that turns framePosted true is signalled. If three frames arrive while it
        // stays true, the first emits frameReady and the other two just replace the image, so the
        // reader gets the newest.
        post = !std::exchange(_state->framePosted, true);
    }
    if (post) emit frameReady();
}

void BubbleVideoThreadPlayer::done(quint64 command) {
    {
        QMutexLocker locked(&_state->lock);
        // The number never goes back: with 7 recorded, finishing 5 leaves 7.
        _state->commandsDone = std::max(_state->commandsDone, command);
    }
    report();
}

void BubbleVideoThreadPlayer::play(quint64 command) {
    makePlayer();
    _player->play();
    done(command);
}

void BubbleVideoThreadPlayer::pause(quint64 command) {
    makePlayer();
    _player->pause();
    done(command);
}

void BubbleVideoThreadPlayer::seek(qint64 positionMs, quint64 command) {
    makePlayer();
    _player->setPosition(positionMs);
    done(command);
}

void BubbleVideoThreadPlayer::setVolume(double volume) {
    makePlayer();
    if (volume <= 0) {
        // Muted: no audio output at all (a muted preview needs no sound device).
        if (_output) {
            // Detached before deletion so that the player does not keep an output that is about to
            // go. The next volume above 0 builds a new one.
            _player->setAudioOutput(nullptr);
            _output->deleteLater();
            _output = nullptr;
        }
        return;
    }
    // Without any output device the backend's audio renderer would crash: the video plays silent.
    if (QMediaDevices::audioOutputs().isEmpty()) return;
    if (!_output) {
        _output = new QAudioOutput(this);
        _player->setAudioOutput(_output);
    }
    _output->setVolume(float(volume));
}

void BubbleVideoThreadPlayer::setLooping(bool looping) {
    makePlayer();
    // With a single loop the media reaches EndOfMedia, which report() turns into ended.
    _player->setLoops(looping ? QMediaPlayer::Infinite : 1);
}

} // namespace kavelin::message
