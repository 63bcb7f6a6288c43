#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace kavelin::message {

class BubbleVideoThreadPlayer;
struct BubbleVideoThreadState;

// The platform's video player as the video bubbles and their full-window dialog use it: a
// network (or own local) URL, prepared once, played, paused, sought, muted or not, looping or
// not; it reports its position, whether it plays, the video's proportions and its latest frame.
class BubbleVideoPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BubbleVideoPlayer() override = default;

    // Done once the video can play; throws when it cannot be loaded (the caller bounds the wait).
    virtual Task<void> initialize() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual void setVolume(double volume) = 0; // 0 … 1; 0 plays without any audio output
    virtual void setLooping(bool looping) = 0;

    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
    virtual bool isPlaying() const = 0;
    // Played to its end and stopped there (a play starts again from the start). A player that
    // cannot tell never reports it.
    virtual bool hasEnded() const { return false; }
    // Width over height of the loaded video; 1 while no video size is known.
    virtual double aspectRatio() const = 0;
    virtual QImage currentFrame() const = 0;

signals:
    // Position, playing state or proportions changed.
    void valueChanged();
    void frameChanged();
};

// Makes the player of one URL (tests give scripted ones).
using BubbleVideoPlayerFactory = std::function<std::unique_ptr<BubbleVideoPlayer>(const QUrl &source)>;

// The URL a player is given: the source when it parses with a scheme, else the file of that path.
QUrl bubbleVideoSafeUri(const QString &source);
// Whether a player may fetch `source` at all: https (plain http only to the approved backend
// origin on loopback) or a file of this client's own outbox entry; never another path or host.
bool bubbleVideoPlayable(const QString &source, const QStringList &ownLocalPaths = {});

// Qt Multimedia's player: its frames through a video sink (no widget), sound only once the
// volume is above 0 and the machine has an output device. The platform's player lives on the
// media thread (it opens its source synchronously); this side sends it the calls and mirrors its
// state and latest frame, so that no open, probe or teardown holds the UI thread.
class QtBubbleVideoPlayer final : public BubbleVideoPlayer {
    Q_OBJECT
public:
    explicit QtBubbleVideoPlayer(QUrl source, QObject *parent = nullptr);
    ~QtBubbleVideoPlayer() override;

    Task<void> initialize() override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    void setVolume(double volume) override;
    void setLooping(bool looping) override;
    qint64 positionMs() const override;
    qint64 durationMs() const override;
    bool isPlaying() const override;
    bool hasEnded() const override;
    double aspectRatio() const override;
    QImage currentFrame() const override;

    static BubbleVideoPlayerFactory factory();

signals:
    void opened();

private:
    void takeState();
    void takeFrame();
    template <typename Call>
    void send(Call call);

    std::shared_ptr<BubbleVideoThreadState> _state;
    BubbleVideoThreadPlayer *_media;
    bool _openSent = false;
    // What this side shows: the last state read, or what it asked for until the player says it
    // did it (a paint right after `play` or `seek` already shows them).
    qint64 _positionMs = 0;
    qint64 _durationMs = 0;
    bool _playing = false;
    bool _ended = false;
    QSize _videoSize;
    quint64 _commandsSent = 0;
    QImage _frame;
};

} // namespace kavelin::message
