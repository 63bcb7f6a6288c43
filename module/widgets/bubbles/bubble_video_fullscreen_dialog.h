#pragma once

#include "bubbles/bubble_video_player.h"

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>

class Clock;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace kavelin::message {

class ViewerGlassIconButton;

// The fitted box of a video of proportions `aspectRatio` in `room`: as high as the room when
// the room is wider than the video, else as wide, centred.
QRectF bubbleVideoFittedRect(const QRectF &room, double aspectRatio);

// A video full window: the label at the top, the player with its controls as large as the window
// allows at the video's proportions, a close button. Its own player starts where the inline one
// stood and plays at once; a video that cannot be played shows a crossed-out camera.
class BubbleVideoFullscreenDialog final : public QWidget {
    Q_OBJECT
public:
    BubbleVideoFullscreenDialog(QString url, QString label, double aspectRatio, std::optional<qint64> positionMs,
                                BubbleVideoPlayerFactory factory, Clock &clock, QWidget *parent = nullptr);
    ~BubbleVideoFullscreenDialog() override;

    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    double displayAspectRatio() const { return _aspectRatio; }
    BubbleVideoPlayer *player() const { return _player.get(); }
    QRectF playerRect() const;
    const QImage &backdrop() const { return _backdrop; }

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // What lies under the dialog, blurred once (a Gaussian of 4): at showing and on resizes.
    void captureBackdrop();
    QImage _backdrop;
    Task<void> initialize(QString url, std::optional<qint64> positionMs);
    void refreshControls();
    void layoutControls();

    QString _label;
    BubbleVideoPlayerFactory _factory;
    Clock *_clock;
    std::unique_ptr<BubbleVideoPlayer> _player;
    bool _loading = true;
    bool _failed = false;
    double _aspectRatio;
    ViewerGlassIconButton *_close;
    QToolButton *_playPause;
    QSlider *_slider;
    QLabel *_time;
    bool _seeking = false;
};

// Opens the dialog over `context`'s window; completes once it is closed.
Task<void> openBubbleVideoFullscreen(QPointer<QWidget> context, QString url, QString label, double aspectRatio,
                                     std::optional<qint64> positionMs, BubbleVideoPlayerFactory factory, Clock &clock);

} // namespace kavelin::message
