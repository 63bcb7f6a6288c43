#pragma once

#include <QWidget>

namespace kavelin::access {

// The page shown while the session or the access decision is being read.
class KavelinAccessLoadingPage final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinAccessLoadingPage(QWidget *parent = nullptr);
};

// A circular progress indicator that turns while shown (still when motion is instant).
class KavelinProgressRing final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinProgressRing(int size = 36, double strokeWidth = 3, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    double _stroke;
    int _angle = 0;
    int _timer = 0;
};

} // namespace kavelin::access
