/*
 * Declares a spinner that needs no start or stop call, because being shown or hidden drives its
 * animation.
 */
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace kavelin::message {

// The small indeterminate spinner of bubbles and media cards.
class BubbleSpinner final : public QWidget {
    Q_OBJECT
public:
    BubbleSpinner(int size, double stroke, QColor color, QWidget *parent = nullptr);
    void setColor(QColor color);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    double _stroke;
    QColor _color;
    // The fraction of a full turn, 0 to 1, written by the animation and read when painting.
    double _turn = 0;
    // Null until the first show; the widget owns it as its parent.
    QPointer<QVariantAnimation> _animation;
};

} // namespace kavelin::message
