/*
 * Offers ordinary calls and getters on the caller's thread while the real player works on the
 * media thread. Calls travel there as queued lambdas; answers come back through a shared state
 * guarded by a mutex, with queued signals to say that there is something to read. Play, pause and
 * seek are numbered, and this side shows the outcome it asked for until the shared state has
 * caught up with the last number sent. The source is opened by initialize(), not by the
 * constructor.
 */
#include "bubbles/bubble_video_player.h"

#include "bubbles/bubble_image_loader.h"

#include "bubbles/bubble_video_thread_player.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <stdexcept>
#include <utility>

namespace kavelin::message {

// A scheme of one letter is taken for a drive letter: a path such as C:/clips/a.mp4 becomes a
// local file, while an https address is returned as parsed.
QUrl bubbleVideoSafeUri(const QString &source) {
    const QString trimmed = source.trimmed();
    const QUrl url(trimmed);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1) return url;
    return QUrl::fromLocalFile(trimmed);
}

// Blank sources and data URLs are refused here. The rest is decided by the image loader's rule, so
// a change to that rule changes which videos may play too.
bool bubbleVideoPlayable(const QString &source, const QStringList &ownLocalPaths) {
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
    return BubbleImageLoader::isFetchable(trimmed, ownLocalPaths);
}

// The media object gets no parent here, because Qt does not move an object with a parent to
// another thread. The queued connections bring its signals back to this object's thread.
QtBubbleVideoPlayer::QtBubbleVideoPlayer(QUrl source, QObject *parent)
    : BubbleVideoPlayer(parent), _state(std::make_shared<BubbleVideoThreadState>()),
      _media(new BubbleVideoThreadPlayer(std::move(source), _state)) {
    _media->moveToThread(bubbleVideoMediaThread());
    connect(_media, &BubbleVideoThreadPlayer::stateChanged, this, &QtBubbleVideoPlayer::takeState, Qt::QueuedConnection);
    connect(_media, &BubbleVideoThreadPlayer::frameReady, this, &QtBubbleVideoPlayer::takeFrame, Qt::QueuedConnection);
    connect(_media, &BubbleVideoThreadPlayer::opened, this, &QtBubbleVideoPlayer::opened, Qt::QueuedConnection);
}

QtBubbleVideoPlayer::~QtBubbleVideoPlayer() {
    // Stopped and destroyed on the media thread, after any call still queued for it.
    disconnect(_media, nullptr, this, nullptr);
    _media->deleteLater();
}

template <typename Call>
void QtBubbleVideoPlayer::send(Call call) {
    // With `_media` as context the lambda runs on the media thread, and Qt drops it if that object
    // is destroyed first. The pointer is copied so that the lambda does not read `this`, which may
    // be gone by then.
    QMetaObject::invokeMethod(_media, [media = _media, call = std::move(call)]() { call(*media); }, Qt::QueuedConnection);
}

// Repeated calls share one open() and wait for the same result. The state is read before each
// wait, so an answer that came earlier is not missed.
Task<void> QtBubbleVideoPlayer::initialize() {
    QPointer<QtBubbleVideoPlayer> self = this;
    if (!_openSent) {
        _openSent = true;
        send([](BubbleVideoThreadPlayer &media) { media.open(); });
    }
    const auto openState = [this]() {
        QMutexLocker locked(&_state->lock);
        return _state->open;
    };
    while (self && openState() == BubbleVideoThreadState::Open::pending) co_await qCoro(this, &QtBubbleVideoPlayer::opened);
    // Thrown before openState() is called again, since that lambda reads `_state` through `this`.
    if (!self) throw std::runtime_error("player gone");
    if (openState() != BubbleVideoThreadState::Open::ready) throw std::runtime_error("video could not be loaded");
    // Read directly, so that duration and size are there when the caller goes on, even if the
    // queued stateChanged has not arrived yet.
    takeState();
}

void QtBubbleVideoPlayer::takeState() {
    {
        QMutexLocker locked(&_state->lock);
        _durationMs = _state->durationMs;
        _videoSize = _state->videoSize;
        // After a play numbered 4 and a seek numbered 5, a state with 4 commands done still
        // describes the time before the seek, and taking it would make the position jump back.
        // Duration and size do not depend on commands and are taken regardless.
        if (_state->commandsDone >= _commandsSent) {
            _positionMs = _state->positionMs;
            _playing = _state->playing;
            _ended = _state->ended;
        }
    }
    // Emitted after the lock is released, so a slot that ends up reading the shared state again
    // does not block on it.
    emit valueChanged();
}

void QtBubbleVideoPlayer::takeFrame() {
    {
        QMutexLocker locked(&_state->lock);
        _frame = _state->frame;
        _state->framePosted = false;
    }
    emit frameChanged();
}

void QtBubbleVideoPlayer::play() {
    // After the end the platform's player starts again from the start.
    if (std::exchange(_ended, false)) _positionMs = 0;
    _playing = true;
    const quint64 command = ++_commandsSent;
    send([command](BubbleVideoThreadPlayer &media) { media.play(command); });
}

void QtBubbleVideoPlayer::pause() {
    _playing = false;
    const quint64 command = ++_commandsSent;
    send([command](BubbleVideoThreadPlayer &media) { media.pause(command); });
}

void QtBubbleVideoPlayer::seek(qint64 positionMs) {
    // Shown at once, before the media thread has moved. Clearing `_ended` keeps the next play()
    // from going back to 0.
    _positionMs = positionMs;
    _ended = false;
    const quint64 command = ++_commandsSent;
    send([positionMs, command](BubbleVideoThreadPlayer &media) { media.seek(positionMs, command); });
}

void QtBubbleVideoPlayer::setVolume(double volume) {
    send([volume](BubbleVideoThreadPlayer &media) { media.setVolume(volume); });
}

void QtBubbleVideoPlayer::setLooping(bool looping) {
    send([looping](BubbleVideoThreadPlayer &media) { media.setLooping(looping); });
}

qint64 QtBubbleVideoPlayer::positionMs() const { return _positionMs; }
qint64 QtBubbleVideoPlayer::durationMs() const { return _durationMs; }
bool QtBubbleVideoPlayer::isPlaying() const { return _playing; }
bool QtBubbleVideoPlayer::hasEnded() const { return _ended; }

// Uses the latest frame's size while no video size is reported, and 1.0 when neither is known. A
// video of 1920 by 1080 gives about 1.78.
double QtBubbleVideoPlayer::aspectRatio() const {
    QSize size = _videoSize;
    if (size.isEmpty() && !_frame.isNull()) size = _frame.size();
    return size.isEmpty() ? 1.0 : double(size.width()) / double(size.height());
}

QImage QtBubbleVideoPlayer::currentFrame() const { return _frame; }

BubbleVideoPlayerFactory QtBubbleVideoPlayer::factory() {
    return [](const QUrl &source) -> std::unique_ptr<BubbleVideoPlayer> { return std::make_unique<QtBubbleVideoPlayer>(source); };
}

} // namespace kavelin::message
