#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace kavelin::shell {

// A circular progress indicator of a given size and stroke; it turns while shown (still when
// animations are instant, as in tests).
class KavelinBusyRing final : public QWidget {
    Q_OBJECT
public:
    KavelinBusyRing(int size, double stroke, QColor color, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void turn();

    int _size;
    double _stroke;
    QColor _color;
    double _phase = 0;
    QPointer<QVariantAnimation> _animation;
};

} // namespace kavelin::shell
