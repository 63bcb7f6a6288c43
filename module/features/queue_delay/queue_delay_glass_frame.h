#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "runtime/clock/clock.h"

class QVBoxLayout;

namespace kavelin::relance {

// The frosted frame of the Queue Delay dialog: a rounded panel over a blurred picture of what
// lies below it, a translucent surface of the look, a thin outline and a soft shadow. The dialog
// lays its content out on it. Qt Widgets has no backdrop filter: the picture below is taken when
// the frame is shown, resized or moved over the window, never on every frame.
class QueueDelayGlassFrame final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 30;
    static constexpr double kBlurSigma = 14;
    static constexpr double kSurfaceOpacity = 0.82;
    // While the frame is dragged, the picture is taken again once it has rested this long.
    static constexpr int kMovedRefreshMs = 100;

    explicit QueueDelayGlassFrame(QWidget *parent = nullptr);

    // The blurred picture below the frame (none before it was first shown over a window).
    const QImage &backdrop() const { return _backdrop; }
    // Takes the picture below again.
    void refreshBackdrop();
    // The clock of the rest after a drag (the process's by default; tests pass their own).
    void setClock(Clock &clock) { _clock = &clock; }
    // The dialogs and popups the form opens over itself draw the same frame with their own
    // corners and surface.
    void setRadius(int radius);
    int radius() const { return _radius; }
    void setSurfaceOpacity(double opacity);
    // A frame in a window of its own (a drop-down's popup) has nothing below it in that window:
    // the picture is taken of `below` (the window it opens over) where the frame lies on screen.
    void setBackdropWindow(QWidget *below);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QImage pictureBelow() const;

    QImage _backdrop;
    QPointer<QWidget> _below;
    int _radius = kRadius;
    double _surfaceOpacity = kSurfaceOpacity;
    QPoint _backdropOrigin; // where the frame sat in its window when the picture was taken
    bool _pending = true;
    Clock *_clock = &Clock::shared();
    Timer _moved; // a single shot, restarted at each move
};

// Lays `dialog` out on a frame of the given corners that fills it (the dialog itself stays
// translucent) and returns the frame; `column` receives the frame's content column.
QueueDelayGlassFrame *frostQueueDelayDialog(QWidget *dialog, int radius, QVBoxLayout *&column);

// Gives `widget` its look's palette: the overlay that holds a dialog carries none.
void applyQueueDelayLookPalette(QWidget *widget);

} // namespace kavelin::relance
