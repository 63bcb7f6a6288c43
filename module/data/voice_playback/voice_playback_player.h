#pragma once

#include <stdexcept>

#include "runtime/async/task.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace kavelin::message {

// What play() throws on a machine without any audio output device.
class VoicePlaybackNoOutputError final : public std::runtime_error {
public:
    VoicePlaybackNoOutputError() : std::runtime_error("no audio output device") {}
};

// What play() throws when the machine lists an output but it cannot be opened (its sound server
// gone, the device taken or refused): the note is fine, the output is not.
class VoicePlaybackOutputUnusableError final : public std::runtime_error {
public:
    VoicePlaybackOutputUnusableError() : std::runtime_error("audio output could not be opened") {}
};

enum class VoicePlaybackProcessingState { idle, loading, buffering, ready, completed };

// The thin wrapper around one audio player that the voice playback controller drives. Times are
// milliseconds. Failures are thrown.
class VoicePlaybackPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VoicePlaybackPlayer() override = default;

    // Loads the source; done once it can play (the duration when known).
    virtual Task<std::optional<qint64>> setUrl(QString url) = 0;
    // Done once playback runs; throws when it cannot start.
    virtual Task<void> play() = 0;
    virtual Task<void> pause() = 0;
    virtual Task<void> stop() = 0;
    virtual Task<void> seek(qint64 positionMs) = 0;
    virtual void setSpeed(double speed) = 0;

    virtual std::optional<qint64> duration() const = 0;
    virtual bool playing() const = 0;
    // Whether anything played could be heard here (an audio output to play on).
    virtual bool hasOutput() const { return true; }
    virtual VoicePlaybackProcessingState processingState() const = 0;

signals:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void playerStateChanged(VoicePlaybackProcessingState state);
};

// The application's player: QMediaPlayer with a QAudioOutput.
class AudioEngineVoicePlaybackPlayer final : public VoicePlaybackPlayer {
    Q_OBJECT
public:
    // Whether the machine has an output a note can be heard on: a default device among the
    // listed outputs.
    using OutputCheck = std::function<bool()>;
    static bool hasUsableOutput();
    // Whether the output a note would play on opens now: a sink on the default output, started
    // and stopped again before the player's own.
    using OutputOpen = std::function<bool()>;
    static bool defaultOutputOpens();
    explicit AudioEngineVoicePlaybackPlayer(QObject *parent = nullptr, OutputCheck hasOutput = hasUsableOutput,
                                            OutputOpen opens = defaultOutputOpens);
    ~AudioEngineVoicePlaybackPlayer() override;

    Task<std::optional<qint64>> setUrl(QString url) override;
    Task<void> play() override;
    Task<void> pause() override;
    Task<void> stop() override;
    Task<void> seek(qint64 positionMs) override;
    void setSpeed(double speed) override;

    std::optional<qint64> duration() const override;
    bool playing() const override;
    bool hasOutput() const override;
    VoicePlaybackProcessingState processingState() const override;

private:
    QMediaPlayer *_player;
    QAudioOutput *_output;
    OutputCheck _hasOutput;
    OutputOpen _opens;
};

} // namespace kavelin::message
