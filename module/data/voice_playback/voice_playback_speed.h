#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace kavelin::message {

// The playback speed of every voice player, one value the composition root owns: 1.0, 1.5, 2.0,
// 3.0 or 4.0, which the speed menu cycles through in this order.
class VoicePlaybackSpeed final : public QObject {
    Q_OBJECT
public:
    // The composition root's speed.
    static VoicePlaybackSpeed &current();
    VoicePlaybackSpeed() = default;
    static const QList<double> &steps();

    double value() const { return _value; }
    // A value outside the steps (2.5, 0, NaN) is stored as 1.0; listeners hear only of changes.
    void setValue(double value);
    // The next step after the present one (4.0 wraps to 1.0).
    void cycle();
    void cycleNext() { cycle(); }

signals:
    void changed(double value);

private:
    double _value = 1.0;
};

// The label of a speed on the inline pill: 1×, 1,5×, 2× (two decimals at most, a decimal comma).
QString formatVoicePlaybackSpeed(double speed);
// The same on the floating player: 1x, 1.5x, 2x.
QString formatVoiceFloatingSpeed(double speed);
// A playback time: mm:ss below an hour, h:mm:ss from one hour up (whole seconds, cut down).
QString formatVoicePlaybackDuration(qint64 milliseconds);

} // namespace kavelin::message
