/*
 * Shows one video over the whole window with a player of its own, a progress slider, a time label
 * and a painted frame. The constructor builds the child controls and starts a coroutine that makes
 * the player, waits for it under a time limit, and then hands it to the dialog or marks the dialog
 * failed. After that the player's signals drive the display: a new frame repaints, and a changed
 * value refreshes the controls. Painting, control layout and the click that closes the dialog
 * share the rectangle of playerRect(), so they have to change together. The function at the end
 * opens the dialog as a popup and waits for it to close.
 */
#include "bubbles/bubble_video_fullscreen_dialog.h"

#include "chat_kit/painted_icon.h"
#include "chat_kit/viewer_chrome.h"

#include "popups/kavelin_popups.h"
#include "runtime/async/timeout.h"
#include "ui/snapshot_blur.h"
#include "runtime/clock/clock.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <cmath>

namespace kavelin::message {

namespace bubble_video_dialog {
namespace {

// In microseconds, so ten seconds: the longest the dialog waits for a player to load before it
// shows the crossed-out camera.
constexpr qint64 initTimeoutMicros = 10'000'000;
const QColor solidBackdrop(6, 8, 12, 235);

// Minutes are not folded into hours: 3,725,000 ms reads 62:05. Milliseconds are cut off, not
// rounded, so 59,999 reads 00:59, and a negative time reads 00:00.
QString timeText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The 20 matches the icon size of the play button, and the shapes drawn in refreshControls() keep
// their coordinates between 0 and 20.
QIcon glyph(const std::function<void(QPainter &)> &draw) { return paintedIcon(20, draw); }

// A crossed-out camera in the middle of `r`.
void paintDialogCrossedCamera(QPainter &p, const QRectF &r, const QColor &color) {
    // The shapes sit at fixed offsets from the centre, so the mark stays about 36 by 28 px however
    // large `r` is.
    const QPointF c = r.center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 16, c.y() - 10, 22, 20), 3, 3);
    p.drawPolygon(QPolygonF({QPointF(c.x() + 8, c.y() - 4), QPointF(c.x() + 16, c.y() - 9), QPointF(c.x() + 16, c.y() + 9),
                             QPointF(c.x() + 8, c.y() + 4)}));
    p.drawLine(QPointF(c.x() - 18, c.y() - 14), QPointF(c.x() + 18, c.y() + 14));
    p.restore();
}

} // namespace
} // namespace bubble_video_dialog

using namespace bubble_video_dialog;

// Compares the room's width with the width the video would need at full height. In a room of 800
// by 400 a 16:9 video needs 711, so the box is 711 by 400. In 600 by 400 that width does not fit,
// so the box is 600 by 337.5 and the spare height is split above and below.
QRectF bubbleVideoFittedRect(const QRectF &room, double aspectRatio) {
    // A ratio that is zero, negative, infinite or NaN would give a useless box in the divisions
    // below, so 16:9 takes its place.
    const double r = std::isfinite(aspectRatio) && aspectRatio > 0 ? aspectRatio : 16.0 / 9.0;
    const double w = room.width();
    const double h = room.height();
    QSizeF size = w >= h * r ? QSizeF(h * r, h) : QSizeF(w, w / r);
    return QRectF(room.center().x() - size.width() / 2, room.center().y() - size.height() / 2, size.width(), size.height());
}

// The ratio passed in is provisional: it shapes the panel while the video loads, and the player's
// own ratio replaces it later. The clock is kept by address and used by the loading coroutine, so
// it must still exist while that runs.
BubbleVideoFullscreenDialog::BubbleVideoFullscreenDialog(QString url, QString label, double aspectRatio,
                                                         std::optional<qint64> positionMs, BubbleVideoPlayerFactory factory,
                                                         Clock &clock, QWidget *parent)
    : QWidget(parent), _label(label.trimmed()), _factory(std::move(factory)), _clock(&clock),
      _aspectRatio(std::isfinite(aspectRatio) && aspectRatio > 0 ? aspectRatio : 16.0 / 9.0) {
    setObjectName(QStringLiteral("bubble_video_fullscreen_dialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    _close = new ViewerGlassIconButton(ViewerMenuIcon::close, QStringLiteral("Fermer"), this);
    _close->setObjectName(QStringLiteral("bubble_video_fullscreen_close_button"));
    connect(_close, &QToolButton::clicked, this, [this]() { closeKavelinPopup(this); });
    _playPause = new QToolButton(this);
    _playPause->setObjectName(QStringLiteral("bubble_video_fullscreen_play"));
    _playPause->setAutoRaise(true);
    _playPause->setFixedSize(36, 36);
    _playPause->setIconSize(QSize(20, 20));
    connect(_playPause, &QToolButton::clicked, this, [this]() {
        if (!_player) return;
        if (_player->isPlaying()) _player->pause();
        else _player->play();
        // QtBubbleVideoPlayer sets its playing flag inside play() and pause() but emits nothing
        // there, so the icon is refreshed here instead of waiting for the next valueChanged.
        refreshControls();
    });
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("bubble_video_fullscreen_progress"));
    // Empty until a duration is known. refreshControls() then makes the range run in milliseconds,
    // so the slider's value can go straight to seek().
    _slider->setRange(0, 0);
    // While the handle is held, refreshControls() leaves the slider's value alone; otherwise a
    // position report would pull the handle away from the pointer.
    connect(_slider, &QSlider::sliderPressed, this, [this]() { _seeking = true; });
    // The seek is sent once, at release, with the final value. Dragging in between does not move
    // the video.
    connect(_slider, &QSlider::sliderReleased, this, [this]() {
        _seeking = false;
        if (_player) _player->seek(_slider->value());
    });
    _time = new QLabel(this);
    _time->setObjectName(QStringLiteral("bubble_video_fullscreen_time"));
    QPalette palette = _time->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    _time->setPalette(palette);
    // There is no player yet, so this hides the play button, the slider and the time label until
    // loading is over.
    refreshControls();
    // Started last, because initialize() lays out and refreshes the controls created above, and
    // when no player can be made it gets there without waiting.
    auto running = initialize(std::move(url), positionMs);
}

BubbleVideoFullscreenDialog::~BubbleVideoFullscreenDialog() {
    // A dialog closed while its video still loads has no player here: the coroutine owns it until
    // the load has succeeded.
    if (_player) _player->pause();
}

// The player stays in the local `made` until it has loaded, so player() is null during the wait. A
// load that succeeds and one that fails meet at the bottom, where the loading state ends and
// stateChanged() is emitted once.
Task<void> BubbleVideoFullscreenDialog::initialize(QString url, std::optional<qint64> positionMs) {
    // Qt clears this pointer when the dialog is destroyed, so it has to be tested after the wait
    // and before a member is used.
    QPointer self = this;
    // A source that bubbleVideoPlayable() refuses does not reach the factory. It counts as a
    // failure, just as an empty factory or a null player does.
    std::unique_ptr<BubbleVideoPlayer> made =
        (_factory && bubbleVideoPlayable(url)) ? _factory(bubbleVideoSafeUri(url)) : nullptr;
    bool failed = !made;
    if (made) {
        try {
            BubbleVideoPlayer *player = made.get();
            const auto work = [player](AbortSignal) { return player->initialize(); };
            Task<void> initializing = withTimeout<void>(*_clock, initTimeoutMicros, work, QStringLiteral("video dialog"));
            co_await std::move(initializing);
            if (!self) co_return; // closed meanwhile: what it made goes
            _aspectRatio = player->aspectRatio() > 0 ? player->aspectRatio() : _aspectRatio;
            // The seek comes before the first play, so playback begins where the inline player
            // stood. A missing position or 0 needs no seek.
            if (positionMs && *positionMs > 0) player->seek(*positionMs);
            player->setVolume(1);
        } catch (...) {
            // A load error and a timeout end here alike, and the reason is not kept. `made` still
            // owns the player and destroys it when the coroutine ends.
            failed = true;
        }
    }
    // Needed a second time: a wait that ends with an exception skips the check inside the try
    // block, and the dialog may be gone by then.
    if (!self) co_return;
    if (failed) {
        _failed = true;
    } else {
        // The connections are made after the load, so signals from the loading phase do not reach
        // the dialog. The refresh further down picks up the state reached by then.
        _player = std::move(made);
        connect(_player.get(), &BubbleVideoPlayer::frameChanged, this, [this]() { update(); });
        connect(_player.get(), &BubbleVideoPlayer::valueChanged, this, [this]() {
            // Differences below 0.001 are ignored: going from 1.7778 to 1.7780 does not move the
            // controls.
            if (_player && _player->aspectRatio() > 0 && std::abs(_player->aspectRatio() - _aspectRatio) >= 0.001) {
                _aspectRatio = _player->aspectRatio();
                layoutControls();
            }
            refreshControls();
        });
        BubbleVideoPlayer *player = _player.get();
        // After the frame that shows the player, when the dialog still holds it.
        QTimer::singleShot(0, this, [self, player]() {
            if (self && self->_player.get() == player) player->play();
        });
    }
    // Cleared once `_player` or `_failed` is set, because paintEvent() tests `_loading` first and
    // then relies on those two.
    _loading = false;
    layoutControls();
    refreshControls();
    update();
    emit stateChanged();
}

// The room leaves 24 px at each side, 72 px at the top for the label and close button, and 76 px
// at the bottom for the control row and panel edge. A window of 1280 by 720 leaves 1232 by 572,
// where a 16:9 video gets about 1017 by 572.
QRectF BubbleVideoFullscreenDialog::playerRect() const {
    const QRectF room = QRectF(rect()).adjusted(16 + 8, 64 + 8, -16 - 8, -24 - 8 - 44);
    return bubbleVideoFittedRect(room, _aspectRatio);
}

// Reads the player's state anew at each call, so it may follow a change of whatever kind. Without
// a player it hides the playback controls and stops.
void BubbleVideoFullscreenDialog::refreshControls() {
    const bool ready = _player && !_failed;
    _playPause->setVisible(ready);
    _slider->setVisible(ready);
    _time->setVisible(ready);
    if (!ready) return;
    const bool playing = _player->isPlaying();
    // The tooltip and icon stand for what a click will do, so a playing video shows the pause
    // bars.
    _playPause->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Lecture"));
    _playPause->setIcon(glyph([playing](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        if (playing) {
            p.drawRect(QRectF(5, 3, 4, 14));
            p.drawRect(QRectF(11, 3, 4, 14));
        } else {
            p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(5, 17), QPointF(16, 10)}));
        }
    }));
    const qint64 duration = std::max<qint64>(0, _player->durationMs());
    _slider->setRange(0, int(duration));
    // A position past the duration is held at the end, and with a duration of 0 the slider stays
    // at 0.
    if (!_seeking) _slider->setValue(int(std::clamp<qint64>(_player->positionMs(), 0, duration)));
    const QString time = timeText(_player->positionMs()) + QStringLiteral(" / ") + timeText(duration);
    // The text has whole seconds, so several position reports can give the same string. Comparing
    // first saves a new layout for those.
    if (time != _time->text()) {
        _time->setText(time);
        layoutControls(); // the label takes its new width, whole
    }
}

// Needs the current window size and `_aspectRatio`, since it works from playerRect(). The row
// starts 6 px under the player and is 36 px high, which keeps it inside the panel that ends 52 px
// under the player.
void BubbleVideoFullscreenDialog::layoutControls() {
    _close->move(width() - 8 - _close->width(), 8);
    const QRectF player = playerRect();
    const int y = int(player.bottom()) + 6;
    _playPause->move(int(player.left()), y);
    _time->adjustSize();
    // Centres the label on the 36 px button: a label 16 px high starts 10 px below the top of the
    // row.
    _time->move(int(player.right()) - _time->width(), y + (36 - _time->height()) / 2);
    // The slider takes what the button with its gap (44 px) and the label with its gap (12 px)
    // leave. A player 1017 px wide and a label of 80 px leave 881 px. The width is not allowed
    // below 40 px.
    _slider->setGeometry(int(player.left()) + 44, y + 8, std::max(40, int(player.width()) - 44 - _time->width() - 12), 20);
}

void BubbleVideoFullscreenDialog::resizeEvent(QResizeEvent *) {
    layoutControls();
    // While the dialog is hidden no snapshot is taken here; showEvent() takes one when it appears.
    if (isVisible()) captureBackdrop();
}

void BubbleVideoFullscreenDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    captureBackdrop();
}

void BubbleVideoFullscreenDialog::captureBackdrop() {
    // The dialog sits in a frame of the window's popup layer: what the window paints under that
    // layer, cut to the dialog's own place.
    QWidget *layer = this;
    while (layer->parentWidget() && !layer->parentWidget()->isWindow()) layer = layer->parentWidget();
    // `layer` is now the ancestor directly below the window. It is the dialog itself when there is
    // nothing to climb, and if the dialog is also a window there is no layer to look beneath, so
    // the plain backdrop is painted.
    if (layer == this && isWindow()) {
        _backdrop = QImage();
        return;
    }
    const QImage below = ui::snapshot_blur::snapshotBelow(layer);
    if (below.isNull()) {
        // Dropped, not kept, so that a snapshot from an earlier size is not stretched over the
        // dialog.
        _backdrop = QImage();
        return;
    }
    const double ratio = below.devicePixelRatio();
    const QPoint at = mapTo(layer, QPoint(0, 0));
    // copy() counts in device pixels, so the dialog's place is scaled first. At a ratio of 2, a
    // dialog of 400 by 300 at (100, 50) is cut out as 800 by 600 at (200, 100).
    QImage mine = below.copy(QRectF(QPointF(at) * ratio, QSizeF(size()) * ratio).toRect());
    mine.setDevicePixelRatio(ratio);
    _backdrop = ui::snapshot_blur::blur(mine, 4);
    update();
}

void BubbleVideoFullscreenDialog::mouseReleaseEvent(QMouseEvent *event) {
    // A click beside the player and its controls closes it (the barrier of the dialog).
    const QRectF kept = playerRect().adjusted(-8, -8, 8, 52);
    // The kept area is the rectangle paintEvent() draws the glass panel with, 8 px around the
    // player and 52 px below it. If one changes, the other must follow, or clicks on the visible
    // panel would close the dialog.
    if (!kept.contains(event->position())) closeKavelinPopup(this);
}

// Paints from back to front: backdrop, tint, label chip, glass panel, then one of three contents.
// The loading arc and the failure mark return early, so the code after them can count on a player.
void BubbleVideoFullscreenDialog::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The viewers' look: the dark backdrop under the overlay tint, glass from the look's palette.
    const ViewerChromePalette look = viewerChromePalette(this);
    if (!_backdrop.isNull()) p.drawImage(rect(), _backdrop);
    else p.fillRect(rect(), bubble_video_dialog::solidBackdrop); // nothing under it to blur
    p.fillRect(rect(), look.overlay);
    // The label chip at the top, clear of the close button.
    if (!_label.isEmpty()) {
        QFont font = p.font();
        font.setPixelSize(14);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        // Centred, kept 16 px from the left and 72 px from the right (clear of "Fermer").
        const double room = std::max(40.0, width() - 16.0 - 72.0);
        // The 26 px are the chip's padding, 13 at each side. A label too long for the rest ends in
        // an ellipsis.
        const QString text = metrics.elidedText(_label, Qt::ElideRight, room - 26);
        const double w = metrics.horizontalAdvance(text) + 26;
        // In a window 600 px wide, a chip of 500 px would start at 50 if centred and run to 550,
        // into the close button's space. The upper bound of 28 (600 - 72 - 500) moves it left. The
        // inner max keeps that bound from falling below 16, since std::clamp needs its limits in
        // order.
        const double left = std::clamp((width() - w) / 2, 16.0, std::max(16.0, width() - 72.0 - w));
        QRectF chip(left, 8, w, std::ceil(metrics.height()) + 18);
        p.setBrush(viewerGlassPanelFill(look, 0.5));
        p.setPen(QPen(look.border, 1));
        p.drawRoundedRect(chip, 14, 14);
        p.setPen(look.primaryText);
        p.drawText(chip, Qt::AlignCenter, text);
    }
    // The glass panel around the player.
    const QRectF player = playerRect();
    p.setPen(QPen(look.border, 1));
    p.setBrush(viewerGlassPanelFill(look, 0.42));
    p.drawRoundedRect(player.adjusted(-8, -8, 8, 52), 14, 14);
    p.setPen(Qt::NoPen);
    QPainterPath clip;
    clip.addRoundedRect(player, 16, 16);
    if (_loading) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree. The arc starts at twelve o'clock, and
        // the negative span takes it 270 degrees clockwise.
        p.drawArc(QRectF(player.center() - QPointF(22, 22), QSizeF(44, 44)), 90 * 16, -270 * 16);
        return;
    }
    if (_failed || !_player) {
        QLinearGradient fallback(player.topLeft(), player.bottomRight());
        fallback.setColorAt(0, QColor(0, 0, 0, 194));
        fallback.setColorAt(1, QColor(0x60, 0x7d, 0x8b, 140));
        p.fillPath(clip, fallback);
        paintDialogCrossedCamera(p, player, QColor(255, 255, 255, 217));
        return;
    }
    // The black stays visible until a first frame is there, and beside a frame whose proportions
    // differ from the box.
    p.fillPath(clip, Qt::black);
    const QImage frame = _player->currentFrame();
    if (!frame.isNull()) {
        p.save();
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fitted by the frame's own size, not by `_aspectRatio`, so a frame that disagrees with
        // the reported proportions is not stretched.
        p.drawImage(bubbleVideoFittedRect(player, double(frame.width()) / std::max(1, frame.height())), frame);
        p.restore();
    }
}

Task<void> openBubbleVideoFullscreen(QPointer<QWidget> context, QString url, QString label, double aspectRatio,
                                     std::optional<qint64> positionMs, BubbleVideoPlayerFactory factory, Clock &clock) {
    // A context that is already destroyed or a blank URL opens nothing, and the task completes at
    // once.
    if (!context || url.trimmed().isEmpty()) co_return;
    // Capturing the reference by value would copy the clock itself. The pointer lets the dialog
    // use the caller's clock.
    Clock *clockPointer = &clock;
    const KavelinPopupBuilder builder = [url, label, aspectRatio, positionMs, factory, clockPointer](QWidget *) -> QWidget * {
        return new BubbleVideoFullscreenDialog(url, label, aspectRatio, positionMs, factory, *clockPointer);
    };
    KavelinGeneralDialogOptions options;
    options.barrierLabel = QStringLiteral("Fermer la video");
    options.transitionDurationMs = 180;
    options.nativePositioning = true; // the dialog fills the window and places itself
    Task<QVariant> shown = showKavelinGeneralDialog(context, builder, options);
    co_await std::move(shown);
}

} // namespace kavelin::message
