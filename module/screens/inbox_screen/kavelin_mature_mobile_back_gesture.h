#pragma once

#include "runtime/clock/clock.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

// The narrow layout's way back from the open conversation: a rightward drag across it returns to
// the list. Only rightward movement counts and saturates at 160 px; a drag that ends at 72 px or
// more, or faster than 650 px/s, runs the back action. Nothing moves on screen meanwhile, and
// the conversation's own widgets still receive their presses and drags (the filter only
// watches); drags that start in a text field or a scroll bar are theirs.
class KavelinMatureMobileBackGesture final : public QObject {
    Q_OBJECT
public:
    static constexpr double kMaxDistance = 160;
    static constexpr double kBackDistance = 72;
    static constexpr double kBackVelocity = 650; // px/s along the drag
    static constexpr int kSlop = 8;               // px before a press becomes a horizontal drag

    // `active`: whether the gesture applies now (the one-pane layout).
    KavelinMatureMobileBackGesture(QWidget *target, std::function<void()> back, std::function<bool()> active,
                                   Clock &clock);
    ~KavelinMatureMobileBackGesture() override;

    // The decision, step by step.
    void start();
    void update(double dx);
    // True when it ran the back action. `velocity`: px/s along the drag, none counts as 0.
    bool end(std::optional<double> velocity);
    void cancel();
    double distance() const { return _distance; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ownsDrag(QWidget *widget) const;

    QPointer<QWidget> _target;
    std::function<void()> _back;
    std::function<bool()> _active;
    Clock &_clock;
    double _distance = 0;
    bool _pressed = false;
    bool _dragging = false;
    QPoint _pressAt;
    QPoint _lastAt;
    qint64 _lastMicros = 0;
    double _velocity = 0;
};

} // namespace kavelin::mature_workspace
