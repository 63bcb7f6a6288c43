/*
 * Draws a faint full circle and a 100-degree arc that runs round it every 1100 ms while shown,
 * each finished turn starting the next, unless motion is instant.
 */
#include "shell_kit/kavelin_busy_ring.h"

#include "ui/motion.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kavelin::shell {

using namespace kavelin::ui;

KavelinBusyRing::KavelinBusyRing(int size, double stroke, QColor color, QWidget *parent)
    : QWidget(parent), _size(size), _stroke(stroke), _color(std::move(color)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void KavelinBusyRing::setColor(const QColor &color) {
    _color = color;
    update();
}

void KavelinBusyRing::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the stroke plus half a pixel keeps the pen's outer edge inside the widget.
    const double inset = _stroke / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QColor track = _color;
    track.setAlphaF(0.18);
    p.setPen(QPen(track, _stroke));
    p.drawEllipse(box);
    QPen pen(_color, _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts sixteenths of a degree anticlockwise from three o'clock: phase 0 gives 1440, the
    // top, and phase 0.25 gives 0, a quarter turn clockwise.
    const int start = int(90 * 16 - _phase * 360 * 16);
    p.drawArc(box, start, -100 * 16);
}

void KavelinBusyRing::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    turn();
}

void KavelinBusyRing::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (_animation) _animation->stop();
}

void KavelinBusyRing::turn() {
    if (motion::isInstant() || _animation || !isVisible()) return;
    QPointer<KavelinBusyRing> self = this;
    _animation = motion::animate(
        this, 1100,
        [self](double t) {
            if (!self) return;
            self->_phase = t;
            self->update();
        },
        [self]() {
            if (!self) return;
            // Cleared before turn, which returns at once while _animation is set; otherwise the
            // ring would stop after one turn.
            self->_animation = nullptr;
            self->turn();
        },
        QEasingCurve::Linear);
}

} // namespace kavelin::shell
