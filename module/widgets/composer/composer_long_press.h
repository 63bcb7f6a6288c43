#pragma once

#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <functional>

class QWidget;

namespace kavelin::message {

// A left press held still on a widget for half a second, timed on the composer's clock. When it
// fires on a button, the button is let go so that the release does not also click it.
class ComposerLongPress final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 holdMicros = millis(500);
    static constexpr double slop = 18; // movement that turns the press into a drag

    // `enabled` is asked at each press; `action` receives the press position in `target`.
    ComposerLongPress(QWidget *target, std::function<Clock &()> clock, std::function<bool()> enabled,
                      std::function<void(QPointF)> action);

    bool pending() const { return _timer.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fire();

    QPointer<QWidget> _target;
    std::function<Clock &()> _clock;
    std::function<bool()> _enabled;
    std::function<void(QPointF)> _action;
    Timer _timer;
    QPointF _origin;
};

} // namespace kavelin::message
