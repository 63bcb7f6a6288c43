#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace kavelin::workspace_actions {

// The free colour choice of the label editors: saturation and brightness across a rounded area,
// the hue on a strip under it; opaque colours only, no value labels. A press or a drag picks
// and reports the colour; `setColor` moves the marks without reporting.
class KavelinColorArea final : public QWidget {
    Q_OBJECT
public:
    KavelinColorArea(int width, std::function<void(QColor)> changed, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return QColor::fromHsv(_hue, _saturation, _value); }
    // The colour a press at `at` picks (the area above the strip, else the hue strip).
    QColor colorAt(QPointF at) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRectF areaRect() const;
    QRectF hueRect() const;
    void pick(QPointF at);

    std::function<void(QColor)> _changed;
    int _hue = 0;
    int _saturation = 0;
    int _value = 0;
};

} // namespace kavelin::workspace_actions
