#pragma once

#include "bubbles/bubble_video_player.h"
#include "runtime/clock/clock.h"

#include <QImage>
#include <QObject>
#include <QUrl>
#include <memory>

namespace kavelin::management {

// The first frame of a stored video: a muted player on the address, initialised within 20 s,
// paused at the start. Loading, ready (the frame can be drawn) or failed (a plain video mark);
// only the newest address may set ready or failed, and the disposal stops a load still running.
class KavelinQuickReplyVideoThumbnail final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kInitializeMicros = seconds(20);

    KavelinQuickReplyVideoThumbnail(message::BubbleVideoPlayerFactory players, Clock *clock = nullptr, QObject *parent = nullptr);
    ~KavelinQuickReplyVideoThumbnail() override;

    // Starts again for another address; the same address changes nothing.
    void setAddress(const QUrl &address);
    QUrl address() const { return _address; }
    bool ready() const { return _ready; }
    bool failed() const { return _failed; }
    // The paused first frame while ready.
    QImage frame() const;
    quint64 generation() const { return _generation; }

signals:
    void changed();

private:
    Task<void> load();

    message::BubbleVideoPlayerFactory _players;
    Clock *_clock;
    QUrl _address;
    std::shared_ptr<message::BubbleVideoPlayer> _player;
    bool _ready = false;
    bool _failed = false;
    quint64 _generation = 0;
};

} // namespace kavelin::management
