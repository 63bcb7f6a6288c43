/*
 * Runs one load per accepted address: a player is created, initialised under a time limit, muted,
 * paused and rewound, then its first usable frame is kept and the player let go. Listeners hear
 * `changed` when a load starts, when it settles and when the frame arrives. `_generation` orders
 * overlapping loads: each takes a new number, and one that finds its number outdated after the
 * wait leaves the state alone.
 */
#include "management/kavelin_quick_reply_video_thumbnail.h"

#include "management/kavelin_quick_reply_first_frame_player.h"
#include "runtime/async/timeout.h"

#include <QPointer>

namespace kavelin::management {

// The clock is held by plain pointer and used by each load, so one passed in must outlive the
// loads.
KavelinQuickReplyVideoThumbnail::KavelinQuickReplyVideoThumbnail(message::BubbleVideoPlayerFactory players, Clock *clock, QObject *parent)
    : QObject(parent), _players(players ? std::move(players) : KavelinQuickReplyFirstFramePlayer::factory(kFrameBound)),
      _clock(clock ? clock : &Clock::shared()) {}

KavelinQuickReplyVideoThumbnail::~KavelinQuickReplyVideoThumbnail() {
    ++_generation; // a load still running changes nothing
    _player.reset();
}

void KavelinQuickReplyVideoThumbnail::setAddress(const QUrl &address) {
    if (address == _address && (_player || _failed)) return;
    _address = address;
    Task<void> loading = load();
    Q_UNUSED(loading);
}

QImage KavelinQuickReplyVideoThumbnail::frame() const { return _ready ? _frame : QImage(); }

void KavelinQuickReplyVideoThumbnail::takeFrame() {
    // A frame that arrives before initialisation ends is ignored here; `load` calls again once
    // `_ready` is set and picks it up.
    if (!_ready || !_player) return;
    QImage frame = _player->currentFrame();
    if (frame.isNull()) return;
    // A 1920x1080 frame becomes 960x540; one already within the bound keeps its size.
    if (frame.width() > kFrameBound.width() || frame.height() > kFrameBound.height())
        frame = frame.scaled(kFrameBound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _frame = std::move(frame);
    // Released after the signal that brought the frame has returned to the player.
    std::shared_ptr<message::BubbleVideoPlayer> player = std::move(_player);
    // The move above has already emptied `_player`, so `holdsPlayer` is false when `changed` is
    // emitted; the copy in the lambda keeps the player alive until the event loop runs.
    QMetaObject::invokeMethod(this, [player]() mutable { player.reset(); }, Qt::QueuedConnection);
    emit changed();
}

Task<void> KavelinQuickReplyVideoThumbnail::load() {
    const quint64 mine = ++_generation;
    _player.reset();
    _frame = QImage();
    _ready = false;
    _failed = false;
    emit changed();
    QPointer<KavelinQuickReplyVideoThumbnail> self(this);
    const auto current = [self, mine]() { return self && self->_generation == mine; };
    std::shared_ptr<message::BubbleVideoPlayer> player;
    bool failed = false;
    try {
        player = std::shared_ptr<message::BubbleVideoPlayer>(_players(_address));
        if (!player) throw std::runtime_error("no player");
        _player = player;
        message::BubbleVideoPlayer *raw = player.get();
        connect(raw, &message::BubbleVideoPlayer::frameChanged, this, [this, raw]() {
            if (_player.get() == raw) takeFrame();
        });
        // The lambda holds its own reference, so a newer load that resets `_player` does not
        // destroy the player being initialised.
        const auto initialize = [player](AbortSignal) { return player->initialize(); };
        co_await withTimeout<void>(*_clock, kInitializeMicros, initialize, QStringLiteral("quick_reply_video_thumbnail"));
        if (!current()) co_return; // the newer load or the disposal releases this player
        player->setVolume(0);
        player->pause();
        player->seek(0);
    } catch (...) {
        failed = true;
    }
    // Tested after the catch, so a late timeout or error of an outdated load cannot mark the newer
    // address as failed.
    if (!current()) co_return;
    if (failed) {
        _failed = true;
        _player.reset();
    } else {
        _ready = true;
    }
    emit changed();
    if (self) takeFrame(); // a listener may have let the card go
}

} // namespace kavelin::management
