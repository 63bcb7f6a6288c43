/*
 * Runs one inline video from a muted, looping preview to playback with sound, over a player that
 * the factory supplies. start() launches the runPreview coroutine, which prepares a player, keeps
 * it and plays it silently; startPlayback() rewinds that same player and turns the sound on, or
 * prepares one first if none is ready. The player's valueChanged drives the loop and the aspect
 * ratio, which a static cache shares between sessions. Because runPreview can be suspended while
 * the session is retried, updated, disposed or destroyed, it checks _generation and _disposed
 * after its wait before changing the session.
 */
#include "bubbles/bubble_video_session.h"

#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <cmath>

namespace kavelin::message {

namespace bubble_video_session {
namespace {

constexpr double defaultAspectRatio = 16.0 / 9.0;

// Shared by the sessions of the process without a lock, so they have to stay on one thread.
// Entries leave only through resetAspectRatioCacheForTests(); a later session for the same
// identity starts with the known ratio.
QHash<QString, double> &aspectRatioCache() {
    static QHash<QString, double> cache;
    return cache;
}

bool usable(double ratio) { return std::isfinite(ratio) && ratio > 0; }

} // namespace
} // namespace bubble_video_session

using namespace bubble_video_session;

double BubbleVideoInlineSession::cachedAspectRatio(const QString &identity) {
    // An unknown identity yields 0, which usable() refuses, so the result is 16/9.
    const double cached = aspectRatioCache().value(identity, 0);
    return usable(cached) ? cached : defaultAspectRatio;
}

void BubbleVideoInlineSession::resetAspectRatioCacheForTests() { aspectRatioCache().clear(); }

// The ratio is looked up with _identity because the parameter has been moved from by then; this
// relies on _identity being declared before _aspectRatio. The clock is kept as a pointer and must
// outlive the session.
BubbleVideoInlineSession::BubbleVideoInlineSession(QString identity, QString source, BubbleVideoPlayerFactory factory,
                                                   Clock &clock, QObject *parent)
    : QObject(parent), _identity(std::move(identity)), _source(std::move(source)), _factory(std::move(factory)), _clock(&clock),
      _aspectRatio(cachedAspectRatio(_identity)) {}

BubbleVideoInlineSession::~BubbleVideoInlineSession() {
    dispose();
}

double BubbleVideoInlineSession::aspectRatio() const { return usable(_aspectRatio) ? _aspectRatio : defaultAspectRatio; }

bool BubbleVideoInlineSession::wantsKeepAlive() const {
    return !_disposed && (_loading || _previewReady || _playbackStarted || _animatedPreviewActive || _animatedPreviewFailed);
}

void BubbleVideoInlineSession::notify() {
    if (!_disposed) emit changed();
}

void BubbleVideoInlineSession::start() {
    if (!_source.trimmed().isEmpty()) initializePreview(true);
}

void BubbleVideoInlineSession::initializePreview(bool animated) {
    auto running = runPreview(animated);
}

Task<void> BubbleVideoInlineSession::runPreview(bool animated) {
    // _animatedPreviewFailed is left out of this guard, so a tap can try again after a failed
    // animation, while _previewFailed blocks until reset() clears it.
    if (_disposed || _loading || _previewReady || _previewFailed || _source.trimmed().isEmpty()) co_return;
    const int generation = ++_generation;
    _loading = true;
    notify();
    QPointer self = this;
    std::unique_ptr<BubbleVideoPlayer> made = _factory ? _factory(bubbleVideoSafeUri(_source)) : nullptr;
    bool failed = !made;
    if (made) {
        try {
            BubbleVideoPlayer *player = made.get();
            const auto work = [player](AbortSignal) { return player->initialize(); };
            Task<void> initializing = withTimeout<void>(*_clock, initTimeoutMicros, work, QStringLiteral("video player"));
            co_await std::move(initializing);
            // retryPreview() and update() raise _generation: a preparation begun as 1 that wakes
            // to find 2 leaves without touching _loading, which now belongs to the newer run.
            if (!self || self->_disposed || self->_generation != generation) co_return; // `made` goes with it
            player->pause();
            player->setVolume(0);
            player->setLooping(false);
        } catch (...) {
            failed = true;
        }
    }
    // The catch path arrives here unchecked, so the session must be tested before its members are
    // read.
    if (!self) co_return;
    if (_disposed || _generation != generation) co_return;
    if (failed) {
        made.reset();
        if (animated) _animatedPreviewFailed = true;
        else _previewFailed = true;
    } else {
        _player = std::move(made);
        connect(_player.get(), &BubbleVideoPlayer::valueChanged, this, &BubbleVideoInlineSession::valueChanged);
        connect(_player.get(), &BubbleVideoPlayer::frameChanged, this, &BubbleVideoInlineSession::frameChanged);
        rememberAspectRatio();
        _previewReady = true;
        _previewFailed = false;
        _animatedPreviewFailed = false;
        if (animated) startAnimatedPreview(generation);
    }
    _loading = false;
    notify();
}

void BubbleVideoInlineSession::startAnimatedPreview(int generation) {
    if (_disposed || _generation != generation || _playbackStarted || !_player) return;
    _player->setVolume(0);
    _player->seek(0);
    _player->play();
    _animatedPreviewActive = true;
    notify();
}

void BubbleVideoInlineSession::stopAnimatedPreview() {
    if (!_animatedPreviewActive) return;
    _animatedPreviewActive = false;
    if (_player) _player->pause();
    notify();
}

void BubbleVideoInlineSession::valueChanged() {
    rememberAspectRatio();
    if (_playbackStarted) notify(); // the progress and the pause mark follow the player
    // At 4980 ms nothing happens; at 5010 ms the player goes back to 0. _loopSeekPending keeps a
    // player that reports from inside seek() or play() from re-entering this step.
    if (!_player || !_animatedPreviewActive || _playbackStarted || _loopSeekPending) return;
    if (_player->positionMs() < previewLoopMs) return;
    // Back to the start: the preview loops over its first five seconds.
    _loopSeekPending = true;
    _player->seek(0);
    // The flags are read again because a slot run during the seek may have stopped the preview or
    // begun playback.
    if (_animatedPreviewActive && !_playbackStarted) _player->play();
    _loopSeekPending = false;
}

void BubbleVideoInlineSession::rememberAspectRatio() {
    if (!_player) return;
    const double ratio = _player->aspectRatio();
    // Written as !(ratio > 0) so that NaN is refused too. Differences under 0.001 are ignored:
    // 1.7780 after 1.7778 changes nothing, 0.5625 is stored and announced.
    if (!(ratio > 0) || std::abs(ratio - _aspectRatio) < 0.001) return;
    aspectRatioCache().insert(_identity, ratio);
    _aspectRatio = ratio;
    notify();
}

void BubbleVideoInlineSession::startPlayback() {
    auto running = runPlayback();
}

Task<void> BubbleVideoInlineSession::runPlayback() {
    if (_disposed || _loading || _source.trimmed().isEmpty() || (_playbackStarted && _player)) co_return;
    if (_animatedPreviewFailed) {
        _animatedPreviewFailed = false;
        notify();
    }
    QPointer self = this;
    if (!_previewReady) {
        Task<void> preparing = runPreview(false);
        co_await std::move(preparing);
        if (!self || _disposed) co_return;
    }
    _loading = true;
    notify();
    // A failed runPreview(false) leaves no player, and the session then ends in the failed state
    // with _loading cleared.
    if (!_player) {
        _previewFailed = true;
        _loading = false;
        notify();
        co_return;
    }
    stopAnimatedPreview();
    _player->setLooping(false);
    // The preview's player is reused, so one that had reached 3200 ms goes back to 0 before the
    // sound comes on.
    _player->seek(0);
    _player->setVolume(1);
    _playbackStarted = true;
    rememberAspectRatio();
    notify();
    // After the frame that shows the controls, when the session still holds this player.
    BubbleVideoPlayer *player = _player.get();
    QTimer::singleShot(0, this, [self, player]() {
        if (self && !self->_disposed && self->_player.get() == player) player->play();
    });
    _loading = false;
    notify();
}

void BubbleVideoInlineSession::togglePlayback() {
    if (!_player || !_playbackStarted) return;
    if (_player->isPlaying()) _player->pause();
    else _player->play();
    notify();
}

void BubbleVideoInlineSession::retryPreview() {
    // Raised first so that a suspended preparation drops its player on waking. reset() must come
    // before initializePreview(), whose guard would otherwise return on _previewFailed or
    // _loading.
    ++_generation;
    disposeControllers();
    reset();
    notify();
    initializePreview(true);
}

void BubbleVideoInlineSession::update(const QString &identity, const QString &source) {
    if (identity == _identity && source == _source) return;
    ++_generation;
    disposeControllers();
    const bool newIdentity = identity != _identity;
    _identity = identity;
    _source = source;
    // A new source for the same identity keeps the ratio already measured.
    if (newIdentity) _aspectRatio = cachedAspectRatio(identity);
    reset();
    notify();
    start();
}

// Lets go of the player but leaves _loading, _previewReady and _playbackStarted alone;
// retryPreview() and update(), which go on using the session, follow it with reset().
void BubbleVideoInlineSession::disposeControllers() {
    _animatedPreviewActive = false;
    _animatedPreviewFailed = false;
    _loopSeekPending = false;
    if (_player) {
        // Disconnected before the pause so that a change signalled by it cannot come back into
        // valueChanged() during the teardown.
        disconnect(_player.get(), nullptr, this, nullptr);
        _player->pause();
        _player.reset();
    }
}

void BubbleVideoInlineSession::reset() {
    _loading = false;
    _previewReady = false;
    _previewFailed = false;
    _animatedPreviewFailed = false;
    _playbackStarted = false;
    _animatedPreviewActive = false;
}

void BubbleVideoInlineSession::dispose() {
    if (_disposed) return;
    // Set before the teardown, which silences notify() and makes a second call, such as the
    // destructor's after an explicit dispose(), return at once.
    _disposed = true;
    ++_generation;
    disposeControllers();
}

} // namespace kavelin::message
