/*
 * Presents a single decoded picture through the video player interface: initialize() waits for the
 * frame, and currentFrame() and aspectRatio() then answer from it. The destructor sets a stop flag
 * shared with the read.
 */
#include "management/kavelin_quick_reply_first_frame_player.h"

#include "chat_media/chat_media_video_thumbnail.h"

#include <QPointer>
#include <stdexcept>

namespace kavelin::management {

KavelinQuickReplyFirstFramePlayer::KavelinQuickReplyFirstFramePlayer(QUrl source, QSize bound, QObject *parent)
    : message::BubbleVideoPlayer(parent), _source(std::move(source)), _bound(bound) {}

KavelinQuickReplyFirstFramePlayer::~KavelinQuickReplyFirstFramePlayer() { _stop->store(true); }

Task<void> KavelinQuickReplyFirstFramePlayer::initialize() {
    if (!message::bubbleVideoPlayable(_source.toString())) throw std::runtime_error("video address refused");
    QPointer<KavelinQuickReplyFirstFramePlayer> self(this);
    // The read gets its own share of the flag, so the flag outlives a player destroyed during the
    // wait. After it, `self` is tested first because no member may be touched once the player is
    // gone.
    std::shared_ptr<std::atomic_bool> stop = _stop;
    QImage frame = co_await message::readChatMediaVideoFirstFrame(_source, _bound, stop);
    if (!self || stop->load()) throw std::runtime_error("player gone");
    if (frame.isNull()) throw std::runtime_error("video could not be loaded");
    _frame = std::move(frame);
    emit valueChanged();
    emit frameChanged();
}

// 1.0 stands in until a frame is there; 1920 x 1080 gives about 1.78.
double KavelinQuickReplyFirstFramePlayer::aspectRatio() const {
    return _frame.isNull() ? 1.0 : double(_frame.width()) / double(_frame.height());
}

message::BubbleVideoPlayerFactory KavelinQuickReplyFirstFramePlayer::factory(QSize bound) {
    return [bound](const QUrl &source) -> std::unique_ptr<message::BubbleVideoPlayer> {
        return std::make_unique<KavelinQuickReplyFirstFramePlayer>(source, bound);
    };
}

} // namespace kavelin::management
