#pragma once

#include "bubbles/bubble_video_player.h"

#include <QObject>
#include <QString>
#include <memory>

class Clock;

namespace kavelin::message {

// The inline player of one video bubble: a muted preview that loops over the first five seconds
// once the player is ready, playback with sound from the start on a tap, a retry after a failure.
// Late answers are dropped through a generation number and the disposed flag.
class BubbleVideoInlineSession final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 initTimeoutMicros = 10'000'000;
    static constexpr qint64 previewLoopMs = 5000;

    BubbleVideoInlineSession(QString identity, QString source, BubbleVideoPlayerFactory factory, Clock &clock,
                             QObject *parent = nullptr);
    ~BubbleVideoInlineSession() override;

    void start();
    void initializePreview(bool animated = false);
    void startPlayback();
    void retryPreview();
    void update(const QString &identity, const QString &source);
    void dispose();
    // Play or pause once playback runs (a tap on the playing video).
    void togglePlayback();

    const QString &identity() const { return _identity; }
    const QString &source() const { return _source; }
    double aspectRatio() const;
    bool loading() const { return _loading; }
    bool previewReady() const { return _previewReady; }
    bool previewFailed() const { return _previewFailed; }
    bool animatedPreviewFailed() const { return _animatedPreviewFailed; }
    bool animatedPreviewActive() const { return _animatedPreviewActive; }
    bool playbackStarted() const { return _playbackStarted; }
    bool disposed() const { return _disposed; }
    BubbleVideoPlayer *player() const { return _player.get(); }
    // Worth keeping while off screen: preparing, prepared, playing or failed in its animation.
    bool wantsKeepAlive() const;

    // The ratio last reported for a media identity (16/9 when none); tests reset it.
    static double cachedAspectRatio(const QString &identity);
    static void resetAspectRatioCacheForTests();

signals:
    void changed();
    void frameChanged();

private:
    Task<void> runPreview(bool animated);
    Task<void> runPlayback();
    void startAnimatedPreview(int generation);
    void stopAnimatedPreview();
    void valueChanged();
    void rememberAspectRatio();
    void disposeControllers();
    void reset();
    void notify();

    QString _identity;
    QString _source;
    BubbleVideoPlayerFactory _factory;
    Clock *_clock;
    std::unique_ptr<BubbleVideoPlayer> _player;
    int _generation = 0;
    bool _loading = false;
    bool _previewReady = false;
    bool _previewFailed = false;
    bool _animatedPreviewFailed = false;
    bool _playbackStarted = false;
    bool _animatedPreviewActive = false;
    bool _loopSeekPending = false;
    bool _disposed = false;
    double _aspectRatio;
};

} // namespace kavelin::message
