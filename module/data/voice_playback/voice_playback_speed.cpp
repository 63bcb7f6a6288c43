/*
 * Keeps the one shared playback speed and writes speeds and times as the voice players show them.
 * Speeds enter through setValue, which swaps a value outside steps() for 1.0, so cycle can find
 * the present one by its index. Both speed labels go through speedNumber and differ in decimal
 * sign and suffix.
 */
#include "voice_playback/voice_playback_speed.h"

#include "runtime/composition/composition_slot.h"

#include <algorithm>
#include <cmath>

namespace kavelin::message {

VoicePlaybackSpeed &VoicePlaybackSpeed::current() { return CompositionSlot<VoicePlaybackSpeed>::get(); }

const QList<double> &VoicePlaybackSpeed::steps() {
    static const QList<double> values{1.0, 1.5, 2.0, 3.0, 4.0};
    return values;
}

void VoicePlaybackSpeed::setValue(double value) {
    if (!steps().contains(value)) value = 1.0;
    const bool differs = value != _value;
    _value = value;
    // Emitted after the store, so a listener that reads value() gets the new speed.
    if (differs) emit changed(_value);
}

void VoicePlaybackSpeed::cycle() {
    const qsizetype index = steps().indexOf(_value);
    // At 4.0 the index is 4, and (4 + 1) % 5 gives 0, the first step.
    setValue(steps().at((index + 1) % steps().size()));
}

namespace voice_playback_speed {
namespace {

QString speedNumber(double speed, QChar decimal) {
    if (std::isfinite(speed) && speed == std::trunc(speed)) return QString::number(qint64(speed));
    QString text = QString::number(speed, 'f', 2);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    // 2.001 is written "2.00", cut to "2." and ends here as "2".
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    text.replace(QLatin1Char('.'), decimal);
    return text;
}

} // namespace
} // namespace voice_playback_speed

QString formatVoicePlaybackSpeed(double speed) {
    return voice_playback_speed::speedNumber(speed, QLatin1Char(',')) + QChar(0x00D7);
}

QString formatVoiceFloatingSpeed(double speed) {
    return voice_playback_speed::speedNumber(speed, QLatin1Char('.')) + QLatin1Char('x');
}

// 3725999 ms are 3725 seconds: 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05". A negative
// time gives "00:00".
QString formatVoicePlaybackDuration(qint64 milliseconds) {
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = two((seconds / 60) % 60) + QLatin1Char(':') + two(seconds % 60);
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesAndSeconds : minutesAndSeconds;
}

} // namespace kavelin::message
