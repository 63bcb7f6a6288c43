#pragma once

#include "runtime/async/task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;
class Timer;
class QAudioSource;

namespace kavelin::utils {
class M4aVoiceEncoder;
}

namespace kavelin::message {

// A start the platform refuses, with the French text the recorder shows as it is.
class VoiceRecorderUnavailable final : public std::runtime_error {
public:
    explicit VoiceRecorderUnavailable(const QString &reason)
        : std::runtime_error(("Enregistrement indisponible: " + reason).toStdString()),
          _message(QStringLiteral("Enregistrement indisponible: ") + reason) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The microphone as the recorder uses it: permission, start into a path, pause, resume, stop
// answering the file, and the input level in dBFS every 90 ms while it records.
class VoiceRecorderPlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VoiceRecorderPlatform() override = default;

    virtual Task<bool> hasPermission() = 0;
    // Throws VoiceRecorderUnavailable when it cannot record.
    virtual Task<void> start(QString path) = 0;
    virtual Task<void> pause() = 0;
    virtual Task<void> resume() = 0;
    // The recorded file, or none.
    virtual Task<std::optional<QString>> stop() = 0;

signals:
    void level(double dbfs);
    void interrupted();
};

// A recorder whose capture hands 16-bit PCM to the note's encoder (AAC-LC in M4A, in process);
// its level is the RMS of each 90 ms block in dBFS. While paused the captured PCM is dropped.
class PcmVoiceRecorderPlatform : public VoiceRecorderPlatform {
    Q_OBJECT
public:
    explicit PcmVoiceRecorderPlatform(QObject *parent = nullptr);
    ~PcmVoiceRecorderPlatform() override;

    Task<bool> hasPermission() override { co_return true; }
    // Throws VoiceRecorderUnavailable when the capture or the file cannot start (no file is left).
    Task<void> start(QString path) override;
    Task<void> pause() override;
    Task<void> resume() override;
    // The finished file; none when nothing ran or the file could not be completed (then removed).
    Task<std::optional<QString>> stop() override;

    bool isRecording() const { return bool(_encoder); }
    static constexpr int levelBlockMs = 90;

protected:
    struct CaptureFormat {
        int rate = 0;
        int channels = 0;
    };
    // Starts the capture; throws VoiceRecorderUnavailable.
    virtual CaptureFormat openCapture() = 0;
    virtual void closeCapture() = 0;
    virtual void suspendCapture(bool suspended) { (void)suspended; }
    // Interleaved 16-bit samples in the capture's format.
    void feed(const QByteArray &pcm);

private:
    std::unique_ptr<kavelin::utils::M4aVoiceEncoder> _encoder;
    QString _path;
    CaptureFormat _format;
    QByteArray _carry; // an odd trailing byte or partial frame
    double _blockSquares = 0;
    qint64 _blockSamples = 0;
    bool _paused = false;
};

// The desktop's microphone through Qt Multimedia (`QAudioSource`, push mode). Qt 6.4 has no
// permission API: permission is granted, and a machine without any input device refuses the start.
class DesktopVoiceRecorderPlatform final : public PcmVoiceRecorderPlatform {
    Q_OBJECT
public:
    using PcmVoiceRecorderPlatform::PcmVoiceRecorderPlatform;
    ~DesktopVoiceRecorderPlatform() override;

protected:
    CaptureFormat openCapture() override;
    void closeCapture() override;
    void suspendCapture(bool suspended) override;

private:
    QAudioSource *_source = nullptr;
};

// The live waveform of a recording: levels become bars (fast rise, slow fall), a quiet input
// still moves every 120 ms with a faint filler, at most 160 samples are kept, nothing moves
// while paused.
class VoiceRecorderSampling final : public QObject {
    Q_OBJECT
public:
    explicit VoiceRecorderSampling(Clock &clock, QObject *parent = nullptr);
    ~VoiceRecorderSampling() override;

    // Starts the ticker and listens to the platform's levels (an earlier binding ends).
    void start(VoiceRecorderPlatform &platform);
    void stop();
    void setPaused(bool paused) { _paused = paused; }
    void clear() { _samples.clear(); }
    void pushSample(double level);
    const QList<double> &samples() const { return _samples; }
    // Stores the samples for the players of the sent note, under the path and its base name.
    void cacheWaveform(const QString &path) const;

    static constexpr qint64 tickMicros = 120'000;
    static constexpr qint64 fillerAfterMicros = 261'000;
    static constexpr int maxSamples = 160;
    // The filler's own randomness (a test fixes it).
    std::function<double()> random;

signals:
    void changed();

private:
    void tick();

    Clock *_clock;
    std::shared_ptr<Timer> _ticker;
    QMetaObject::Connection _levels;
    QList<double> _samples;
    qint64 _lastSampleAt = 0;
    bool _running = false;
    bool _paused = false;
};

} // namespace kavelin::message
