/*
 * Paints a saturation and brightness field with a hue strip under it, and turns presses and drags
 * into a colour. `colorAt` maps a point to a colour, filling in the parts the point does not set
 * from the stored ones; `pick` stores the changed part, repaints and reports. Painting and hit
 * testing share the same two rectangles, so the marks sit where a press would land.
 */
#include "label_colors/kavelin_color_area.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kavelin::workspace_actions {

KavelinColorArea::KavelinColorArea(int width, std::function<void(QColor)> changed, QWidget *parent)
    : QWidget(parent), _changed(std::move(changed)) {
    setObjectName(QStringLiteral("kavelin-color-area"));
    // For width 200 the field is 130 high and the strip runs from 140 to 152, which leaves 6 below
    // it for the ring that overhangs the strip.
    setFixedSize(width, int(width * 0.65) + 28);
    setCursor(Qt::CrossCursor);
}

void KavelinColorArea::setColor(const QColor &color) {
    const QColor hsv = color.toHsv();
    // A grey has no hue: the strip keeps the one it shows.
    if (hsv.hsvHue() >= 0) _hue = hsv.hsvHue();
    _saturation = hsv.hsvSaturation();
    _value = hsv.value();
    update();
}

QRectF KavelinColorArea::areaRect() const { return QRectF(0, 0, width(), width() * 0.65); }
QRectF KavelinColorArea::hueRect() const { return QRectF(8, width() * 0.65 + 10, width() - 16, 12); }

QColor KavelinColorArea::colorAt(QPointF at) const {
    const QRectF area = areaRect();
    int hue = _hue, saturation = _saturation, value = _value;
    // The first 4 pixels under the field still belong to it, with brightness clamped to 0. The
    // test is made for each point, so a drag across this edge switches from one part to the other.
    if (at.y() <= area.bottom() + 4) {
        // At width 200, x = 50 gives 63 (63.75 cut to an integer). Clamping keeps a drag that
        // leaves the widget in range.
        saturation = std::clamp(int((at.x() - area.left()) / area.width() * 255), 0, 255);
        value = std::clamp(int(255 - (at.y() - area.top()) / area.height() * 255), 0, 255);
    } else {
        const QRectF strip = hueRect();
        hue = std::clamp(int((at.x() - strip.left()) / strip.width() * 359), 0, 359);
    }
    return QColor::fromHsv(hue, saturation, value);
}

void KavelinColorArea::pick(QPointF at) {
    const QColor picked = colorAt(at);
    const QRectF area = areaRect();
    if (at.y() <= area.bottom() + 4) {
        _saturation = picked.hsvSaturation();
        _value = picked.value();
    } else {
        _hue = picked.hsvHue();
    }
    update();
    // `color()` is built in HSV form; the callback gets the RGB form because QColor's equality
    // also compares the form.
    if (_changed) _changed(color().toRgb());
}

void KavelinColorArea::mousePressEvent(QMouseEvent *event) { pick(event->position()); }
void KavelinColorArea::mouseMoveEvent(QMouseEvent *event) { pick(event->position()); }

void KavelinColorArea::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = areaRect();
    QPainterPath clip;
    clip.addRoundedRect(area, 12, 12);
    p.save();
    p.setClipPath(clip);
    // White to the pure hue sets the saturation, then transparent to black over it sets the
    // brightness; the black layer must come second.
    QLinearGradient across(area.topLeft(), area.topRight());
    across.setColorAt(0, Qt::white);
    across.setColorAt(1, QColor::fromHsv(_hue, 255, 255));
    p.fillRect(area, across);
    QLinearGradient down(area.topLeft(), area.bottomLeft());
    down.setColorAt(0, QColor(0, 0, 0, 0));
    down.setColorAt(1, Qt::black);
    p.fillRect(area, down);
    p.restore();
    const QPointF mark(area.left() + area.width() * _saturation / 255.0, area.top() + area.height() * (1 - _value / 255.0));
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark, 7, 7);
    const QRectF strip = hueRect();
    QLinearGradient hues(strip.topLeft(), strip.topRight());
    // The modulo brings the seventh stop back to hue 0, so the strip starts and ends in red.
    for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, 255));
    QPainterPath rounded;
    rounded.addRoundedRect(strip, 6, 6);
    p.fillPath(rounded, hues);
    const double x = strip.left() + strip.width() * _hue / 359.0;
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(QPointF(x, strip.center().y()), 8, 8);
}

} // namespace kavelin::workspace_actions
