/*
 * Draws a three-quarter arc that makes one clockwise turn per second while the widget is shown.
 * The first show creates the endless animation and every show starts it; each tick stores the turn
 * and asks for a repaint, and hiding stops the ticks.
 */
#include "bubbles/bubble_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kavelin::message {

BubbleSpinner::BubbleSpinner(int size, double stroke, QColor color, QWidget *parent)
    : QWidget(parent), _size(size), _stroke(stroke), _color(color) {
    setObjectName(QStringLiteral("kavelin.bubble.spinner"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BubbleSpinner::setColor(QColor color) {
    _color = color;
    update();
}

void BubbleSpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setStartValue(0.0);
        _animation->setEndValue(1.0);
        _animation->setDuration(1000);
        _animation->setLoopCount(-1);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _turn = v.toDouble();
            update();
        });
    }
    _animation->start();
}

void BubbleSpinner::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (_animation) _animation->stop();
}

void BubbleSpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Half the stroke lies outside the arc's path, so the box shrinks by that much plus half a
    // pixel for the smoothed edge.
    const double inset = _stroke / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Negative angles turn clockwise: a turn of 0.25 gives -1440 sixteenths, or 90 degrees.
    p.drawArc(box, int(-_turn * 360 * 16), 270 * 16);
}

} // namespace kavelin::message
