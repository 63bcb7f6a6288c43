#pragma once

#include <QList>
#include <QObject>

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
    // Values outside the steps are ignored.
    void setValue(double value);
    // The next step after the present one (4.0 wraps to 1.0).
    void cycle();

signals:
    void changed(double value);

private:
    double _value = 1.0;
};

} // namespace kavelin::message
