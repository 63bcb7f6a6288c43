/*
 * Holds the shared voice playback speed and limits it to a fixed list of steps, through which
 * cycle() moves by way of setValue().
 */
#include "message/chat/services/voice/voice_playback_speed.h"

#include "runtime/composition/composition_slot.h"

namespace kavelin::message {

VoicePlaybackSpeed &VoicePlaybackSpeed::current() { return CompositionSlot<VoicePlaybackSpeed>::get(); }

const QList<double> &VoicePlaybackSpeed::steps() {
    static const QList<double> values{1.0, 1.5, 2.0, 3.0, 4.0};
    return values;
}

void VoicePlaybackSpeed::setValue(double value) {
    if (!steps().contains(value)) return;
    const bool differs = value != _value;
    _value = value;
    // Sent after the value is stored, so a slot that reads value() gets the new speed.
    if (differs) emit changed(_value);
}

void VoicePlaybackSpeed::cycle() {
    const qsizetype index = steps().indexOf(_value);
    setValue(steps().at((index + 1) % steps().size()));
}

} // namespace kavelin::message
