#pragma once

#include "bubbles/bubble_video_player.h"

#include <QImage>
#include <QSize>
#include <QUrl>
#include <atomic>
#include <memory>

namespace kavelin::management {

// A still video preview: the first frame of a network video, read and decoded off the UI thread
// (the platform player opens a network address on the thread that sets it, which would freeze
// the window for as long as the server takes). It never plays; its release stops a read still
// running.
class KavelinQuickReplyFirstFramePlayer final : public message::BubbleVideoPlayer {
    Q_OBJECT
public:
    KavelinQuickReplyFirstFramePlayer(QUrl source, QSize bound, QObject *parent = nullptr);
    ~KavelinQuickReplyFirstFramePlayer() override;

    // Done once the first frame arrived; throws when the address is refused or has no frame.
    Task<void> initialize() override;
    void play() override {}
    void pause() override {}
    void seek(qint64) override {}
    void setVolume(double) override {}
    void setLooping(bool) override {}
    qint64 positionMs() const override { return 0; }
    qint64 durationMs() const override { return 0; }
    bool isPlaying() const override { return false; }
    double aspectRatio() const override;
    QImage currentFrame() const override { return _frame; }

    static message::BubbleVideoPlayerFactory factory(QSize bound);

private:
    QUrl _source;
    QSize _bound;
    QImage _frame;
    std::shared_ptr<std::atomic_bool> _stop = std::make_shared<std::atomic_bool>(false);
};

} // namespace kavelin::management
