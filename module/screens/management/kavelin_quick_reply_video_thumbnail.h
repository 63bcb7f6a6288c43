#pragma once

#include "bubbles/bubble_video_player.h"
#include "runtime/clock/clock.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <memory>

namespace kavelin::management {

// The first frame of a stored video: a muted player on the address (by default one that reads
// the first frame off the UI thread), initialised within 20 s, paused at the start. Loading, ready (the frame can be drawn) or failed (a plain video mark);
// only the newest address may set ready or failed, and the disposal stops a load still running.
// Once the first frame arrived it is kept at most at the cover's size and the player released:
// a paused player holds its decoder and its frame buffers for as long as it lives.
class KavelinQuickReplyVideoThumbnail final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kInitializeMicros = seconds(20);
    static constexpr QSize kFrameBound{960, 600};

    KavelinQuickReplyVideoThumbnail(message::BubbleVideoPlayerFactory players, Clock *clock = nullptr, QObject *parent = nullptr);
    ~KavelinQuickReplyVideoThumbnail() override;

    // Starts again for another address; the same address changes nothing.
    void setAddress(const QUrl &address);
    QUrl address() const { return _address; }
    bool ready() const { return _ready; }
    bool failed() const { return _failed; }
    // The paused first frame while ready (none until it arrived).
    QImage frame() const;
    // The player is still held (loading, or ready and waiting for its first frame).
    bool holdsPlayer() const { return bool(_player); }
    quint64 generation() const { return _generation; }

signals:
    void changed();

private:
    Task<void> load();
    // Keeps the player's frame when it has one and lets the player go.
    void takeFrame();

    message::BubbleVideoPlayerFactory _players;
    Clock *_clock;
    QUrl _address;
    std::shared_ptr<message::BubbleVideoPlayer> _player;
    QImage _frame;
    bool _ready = false;
    bool _failed = false;
    quint64 _generation = 0;
};

} // namespace kavelin::management
