/*
 * Refuses desktop capture by exception, and turns a platform's level signals into a bounded list
 * of smoothed waveform samples. A level signal adds a sample at once, while a periodic tick adds a
 * faint random filler when none has come for fillerAfterMicros. Both go through pushSample, which
 * stamps the time the tick compares against.
 */
#include "message/chat/services/voice/voice_recorder_platform.h"

#include "runtime/clock/clock.h"
#include "utils/audio/voice_waveform.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QPointer>
#include <QRandomGenerator>

namespace kavelin::message {

Task<bool> DesktopVoiceRecorderPlatform::hasPermission() { co_return true; }

Task<void> DesktopVoiceRecorderPlatform::start(QString) {
    if (QMediaDevices::audioInputs().isEmpty()) throw VoiceRecorderUnavailable(QStringLiteral("aucun micro détecté"));
    // Capture and in-process AAC encoding are not built yet: refuse plainly rather than pretend.
    throw VoiceRecorderUnavailable(QStringLiteral("la capture n'est pas encore prise en charge"));
    // Not reached, but it makes this function a coroutine, so the throws go to the Task's promise
    // instead of leaving straight from the call.
    co_return;
}

Task<void> DesktopVoiceRecorderPlatform::pause() { co_return; }
Task<void> DesktopVoiceRecorderPlatform::resume() { co_return; }
Task<std::optional<QString>> DesktopVoiceRecorderPlatform::stop() { co_return std::nullopt; }

VoiceRecorderSampling::VoiceRecorderSampling(Clock &clock, QObject *parent) : QObject(parent), _clock(&clock) {
    random = []() { return QRandomGenerator::global()->generateDouble(); };
}

VoiceRecorderSampling::~VoiceRecorderSampling() { stop(); }

void VoiceRecorderSampling::start(VoiceRecorderPlatform &platform) {
    // Ends an earlier run first, so a second start does not leave two connections feeding samples.
    stop();
    _running = true;
    _paused = false;
    _levels = connect(&platform, &VoiceRecorderPlatform::level, this, [this](double dbfs) {
        if (_running && !_paused) pushSample(utils::VoiceWaveformNormalizer::fromDb(dbfs));
    });
    // The QPointer turns null when this object is destroyed, so a late tick does nothing.
    QPointer<VoiceRecorderSampling> self(this);
    _ticker = std::make_shared<Timer>(_clock->periodic(tickMicros, [self]() {
        if (self) self->tick();
    }));
}

void VoiceRecorderSampling::stop() {
    _running = false;
    _ticker.reset();
    disconnect(_levels);
}

void VoiceRecorderSampling::tick() {
    const qint64 now = _clock->monotonicMicros();
    if (!_running || _paused || now - _lastSampleAt < fillerAfterMicros) {
        emit changed(); // the elapsed time on screen moves on
        return;
    }
    pushSample(0.025 + random() * 0.035);
}

void VoiceRecorderSampling::pushSample(double level) {
    // A NaN would pass through std::clamp unchanged, so non-finite levels become the 0.025 floor
    // first.
    const double v = std::clamp(std::isfinite(level) ? level : 0.025, 0.025, 1.0);
    const double previous = _samples.isEmpty() ? v : _samples.last();
    // Taken before the append: once maxSamples entries are held, each new one pushes out the
    // oldest.
    const bool full = _samples.size() > maxSamples - 1;
    _samples.append(utils::VoiceWaveformNormalizer::smoothLive(previous, v));
    if (full) _samples.removeFirst();
    _lastSampleAt = _clock->monotonicMicros();
    emit changed();
}

void VoiceRecorderSampling::cacheWaveform(const QString &path) const {
    if (_samples.isEmpty()) return;
    utils::VoiceWaveformMemory::put(path, _samples);
    utils::VoiceWaveformMemory::put(QFileInfo(path).fileName(), _samples);
}

} // namespace kavelin::message
