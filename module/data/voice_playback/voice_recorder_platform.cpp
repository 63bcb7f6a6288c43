/*
 * Records a voice note and builds its live waveform. The desktop class opens the microphone and
 * passes its bytes to feed, which cuts them into whole frames, writes these to the encoder and
 * emits a level per block. VoiceRecorderSampling listens to those levels and turns them into bars,
 * with a ticker that fills gaps. The encoder's presence is what marks a recording as running:
 * start creates it, stop finishes and drops it, and pause, resume and feed do nothing without it.
 */
#include "voice_playback/voice_recorder_platform.h"

#include "runtime/clock/clock.h"
#include "audio_checks/m4a_voice_encoder.h"
#include "audio_checks/voice_waveform.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QPointer>
#include <QRandomGenerator>

#include <cmath>
#include <utility>

namespace kavelin::message {

PcmVoiceRecorderPlatform::PcmVoiceRecorderPlatform(QObject *parent) : VoiceRecorderPlatform(parent) {}

// Defined here because the header only forward-declares M4aVoiceEncoder, and destroying the
// unique_ptr needs the complete type.
PcmVoiceRecorderPlatform::~PcmVoiceRecorderPlatform() = default;

Task<void> PcmVoiceRecorderPlatform::start(QString path) {
    if (_encoder) throw VoiceRecorderUnavailable(QStringLiteral("un enregistrement est déjà en cours"));
    // The capture opens first, since the encoder is created with the rate and channel count it
    // answers.
    const CaptureFormat format = openCapture();
    QString reason;
    _encoder = utils::M4aVoiceEncoder::create(path, format.rate, format.channels, &reason);
    if (!_encoder) {
        // The capture is already running here and would keep the microphone open after the
        // refusal.
        closeCapture();
        throw VoiceRecorderUnavailable(reason);
    }
    _path = path;
    _format = format;
    _carry.clear();
    _blockSquares = 0;
    _blockSamples = 0;
    _paused = false;
    co_return;
}

Task<void> PcmVoiceRecorderPlatform::pause() {
    if (!_encoder || _paused) co_return;
    // Set before the capture is suspended, so PCM that still arrives is dropped by feed.
    _paused = true;
    suspendCapture(true);
}

Task<void> PcmVoiceRecorderPlatform::resume() {
    if (!_encoder || !_paused) co_return;
    _paused = false;
    // A partial frame from before the pause must not be joined to the first bytes after it, which
    // would shift the samples that follow.
    _carry.clear();
    suspendCapture(false);
}

Task<std::optional<QString>> PcmVoiceRecorderPlatform::stop() {
    if (!_encoder) co_return std::nullopt;
    // The capture ends before the encoder is finished, so no more PCM is written to a file being
    // closed.
    closeCapture();
    const bool complete = _encoder->finish();
    _encoder.reset();
    const QString path = std::exchange(_path, QString());
    if (!complete) {
        QFile::remove(path);
        co_return std::nullopt;
    }
    co_return path;
}

// Takes chunks of any length: what does not fill a frame waits in _carry for the next call. In
// stereo a frame is 4 bytes, so 10 bytes give 2 frames and carry 2 bytes.
void PcmVoiceRecorderPlatform::feed(const QByteArray &pcm) {
    if (!_encoder || _paused || pcm.isEmpty()) return;
    QByteArray data = _carry + pcm;
    const qsizetype frameBytes = qsizetype(2) * _format.channels;
    const qsizetype whole = data.size() / frameBytes * frameBytes;
    _carry = data.mid(whole);
    data.truncate(whole);
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const int frames = int(whole / frameBytes);
    if (frames == 0) return;
    _encoder->write(samples, frames);
    // Level: one RMS figure per 90 ms of capture, over every channel.
    const qint64 blockFrames = qMax<qint64>(1, qint64(_format.rate) * levelBlockMs / 1000);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < _format.channels; ++c) {
            const double v = samples[qsizetype(i) * _format.channels + c] / 32768.0;
            _blockSquares += v * v;
        }
        // _blockSamples counts frames, so the mean below multiplies it by the channels. A block
        // may span several calls.
        if (++_blockSamples < blockFrames) continue;
        const double rms = std::sqrt(_blockSquares / double(_blockSamples * _format.channels));
        _blockSquares = 0;
        _blockSamples = 0;
        // An RMS of 1.0 is 0 dBFS and 0.1 is -20. At 1e-8 or less the level is set to -160, which
        // keeps digital silence from becoming minus infinity.
        emit level(rms > 1e-8 ? 20.0 * std::log10(rms) : -160.0);
    }
}

// Closed here because the base destructor can no longer reach this class's closeCapture.
DesktopVoiceRecorderPlatform::~DesktopVoiceRecorderPlatform() { closeCapture(); }

PcmVoiceRecorderPlatform::CaptureFormat DesktopVoiceRecorderPlatform::openCapture() {
    if (QMediaDevices::audioInputs().isEmpty()) throw VoiceRecorderUnavailable(QStringLiteral("aucun micro détecté"));
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw VoiceRecorderUnavailable(QStringLiteral("aucun micro détecté"));
    // The note's own rate and channel count when the device takes them; else its preferred
    // rate, resampled by the encoder.
    QAudioFormat format;
    format.setSampleRate(utils::M4aVoiceEncoder::kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        format = device.preferredFormat();
        // The preferred format may use another sample type, but feed reads 16-bit samples, so the
        // type is forced and the support asked again.
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) throw VoiceRecorderUnavailable(QStringLiteral("format du micro non pris en charge"));
    }
    closeCapture();
    _source = new QAudioSource(device, format, this);
    QIODevice *io = _source->start();
    if (!io || _source->error() != QAudio::NoError) {
        closeCapture();
        throw VoiceRecorderUnavailable(QStringLiteral("le micro n'a pas pu démarrer"));
    }
    connect(io, &QIODevice::readyRead, this, [this, io]() { feed(io->readAll()); });
    connect(_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        // The system took the device away (another program, an unplugged headset).
        if (_source && state == QAudio::StoppedState && _source->error() != QAudio::NoError) emit interrupted();
    });
    return {format.sampleRate(), format.channelCount()};
}

// Clears _source and disconnects before stopping, so a stop of our own is not reported as
// interrupted. Deletion is deferred because a listener of interrupted may call stop while the
// source is still emitting its signal.
void DesktopVoiceRecorderPlatform::closeCapture() {
    if (!_source) return;
    QAudioSource *source = std::exchange(_source, nullptr);
    source->disconnect(this);
    source->stop();
    source->deleteLater();
}

void DesktopVoiceRecorderPlatform::suspendCapture(bool suspended) {
    if (!_source) return;
    if (suspended) _source->suspend();
    else _source->resume();
}

VoiceRecorderSampling::VoiceRecorderSampling(Clock &clock, QObject *parent) : QObject(parent), _clock(&clock) {
    random = []() { return QRandomGenerator::global()->generateDouble(); };
}

VoiceRecorderSampling::~VoiceRecorderSampling() { stop(); }

void VoiceRecorderSampling::start(VoiceRecorderPlatform &platform) {
    // Ends the earlier ticker and level connection; the samples stay until clear() is called.
    stop();
    _running = true;
    _paused = false;
    _levels = connect(&platform, &VoiceRecorderPlatform::level, this, [this](double dbfs) {
        if (_running && !_paused) pushSample(utils::VoiceWaveformNormalizer::fromDb(dbfs));
    });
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
    // While levels arrive in time no filler is needed. A filler also renews _lastSampleAt, so the
    // next one waits the full 261 ms again.
    if (!_running || _paused || now - _lastSampleAt < fillerAfterMicros) {
        emit changed(); // the elapsed time on screen moves on
        return;
    }
    // Gives a faint bar between 0.025 and 0.06.
    pushSample(0.025 + random() * 0.035);
}

void VoiceRecorderSampling::pushSample(double level) {
    const double v = std::clamp(std::isfinite(level) ? level : 0.025, 0.025, 1.0);
    // The first sample is smoothed against itself, having no bar before it.
    const double previous = _samples.isEmpty() ? v : _samples.last();
    // Asked before the append: at 160 samples the new one makes 161 and the oldest leaves.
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
