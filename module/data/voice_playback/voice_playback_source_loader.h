#pragma once

#include "voice_playback/voice_playback_player.h"
#include "runtime/async/serial_queue.h"
#include "runtime/clock/clock.h"

#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// A source that started playing: the duration the player reported after loading, the running
// play() (watched for a failure, never awaited by the caller's flow) and the start position.
struct VoicePlaybackSourceActivation {
    std::optional<qint64> duration;
    std::optional<Task<void>> playing;
    qint64 position = 0;
};

// Runs the slow steps of the player one at a time, in call order: loading a source (at most
// 18 seconds) and seeking. Every step first checks that its request is still current and gives
// up silently when it is not.
class VoicePlaybackSourceLoader final {
public:
    static constexpr qint64 kLoadTimeoutMicros = seconds(18);

    VoicePlaybackSourceLoader(VoicePlaybackPlayer &player, Clock &clock) : _player(&player), _clock(&clock) {}

    struct Job {
        std::function<bool()> isCurrent;
        std::function<void()> arm;
        qint64 position = 0;
        bool reload = true;
        QString url;
        double speed = 1.0;
        bool restart = false;
    };
    // Nothing when the request was superseded; throws on a load failure or time-out.
    Task<std::optional<VoicePlaybackSourceActivation>> activate(Job job);
    // False when the request was superseded before the seek ran.
    Task<bool> seek(std::function<bool()> isCurrent, qint64 positionMs);

private:
    VoicePlaybackPlayer *_player;
    Clock *_clock;
    SerialQueue _queue;
};

} // namespace kavelin::message
