#pragma once

#include "feedback/snack_bar.h"
#include "runtime/clock/clock.h"

#include <QWidget>

class QLabel;
class QScrollArea;

namespace kavelin::message {

// A shown snack bar: its rounded box, content, action and close icon, and its display timer
// on the bar's clock (the root's when it names none).
class SnackBarView final : public QWidget {
    Q_OBJECT
public:
    explicit SnackBarView(const SnackBar &bar, int defaultRadius, QWidget *parent = nullptr);

    const SnackBar &bar() const { return _bar; }
    QWidget *content() const { return _content; }
    // The height it wants at `width`, before any cap.
    int heightForWidthHint(int width) const;
    void setMaximumContentHeight(int height) { _maxContentHeight = height; }
    // Starts the display timer (not for persistent bars).
    void startTimer();
    // Closes the bar (its messenger removes it from the window).
    void dismiss();
    bool isDismissed() const { return _dismissed; }

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutParts();

    SnackBar _bar;
    int _radius;
    int _maxContentHeight = QWIDGETSIZE_MAX;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QWidget *_action = nullptr;
    QWidget *_close = nullptr;
    Timer _timer;
    bool _dismissed = false;
};

} // namespace kavelin::message
