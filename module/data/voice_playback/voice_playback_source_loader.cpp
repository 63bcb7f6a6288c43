/*
 * Carries out the load, seek, speed and play steps of a job through _queue, so that two jobs don't
 * drive the player at once. runActivation() asks job.isCurrent() again after its waits, since a
 * newer request can arrive during them, and an outdated job ends with nothing before it starts
 * playback.
 */
#include "voice_playback/voice_playback_source_loader.h"

#include "runtime/async/timeout.h"

#include <stdexcept>

namespace kavelin::message {

namespace voice_playback_source_loader {
namespace {

Task<std::optional<VoicePlaybackSourceActivation>> runActivation(VoicePlaybackPlayer *player, Clock *clock,
                                                                 VoicePlaybackSourceLoader::Job job) {
    if (!job.isCurrent()) co_return std::nullopt;
    if (job.reload) {
        if (player->playing()) co_await player->pause();
        if (!job.isCurrent()) co_return std::nullopt;
        const QString url = job.url;
        auto load = [player, url](AbortSignal) { return player->setUrl(url); };
        bool timedOut = false;
        try {
            co_await withTimeout<std::optional<qint64>>(*clock, VoicePlaybackSourceLoader::kLoadTimeoutMicros, load,
                                                        QStringLiteral("voice source"));
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        // C++ doesn't allow co_await inside a catch block, hence the flag. A failure of stop() is
        // swallowed so that the caller still gets the time-out.
        if (timedOut) {
            try {
                co_await player->stop();
            } catch (...) {
            }
            throw std::runtime_error("Voice source loading timed out");
        }
        if (!job.isCurrent()) co_return std::nullopt;
    }
    const qint64 target = job.restart ? 0 : job.position;
    // A reload with position 3000 seeks to 3000 and a restart seeks to 0; with neither, the player
    // stays where it is.
    if (job.restart || job.reload) {
        co_await player->seek(target);
        if (!job.isCurrent()) co_return std::nullopt;
    }
    player->setSpeed(job.speed);
    if (!job.isCurrent()) co_return std::nullopt;
    // Called after the load and seek, so their events are ignored, and before play(), so the first
    // playback events count.
    job.arm();
    VoicePlaybackSourceActivation activation;
    activation.duration = player->duration();
    activation.position = target;
    activation.playing = player->play();
    co_return activation;
}

} // namespace
} // namespace voice_playback_source_loader

Task<std::optional<VoicePlaybackSourceActivation>> VoicePlaybackSourceLoader::activate(Job job) {
    VoicePlaybackPlayer *player = _player;
    Clock *clock = _clock;
    std::function<Task<std::optional<VoicePlaybackSourceActivation>>()> run = [player, clock, job]() {
        return voice_playback_source_loader::runActivation(player, clock, job);
    };
    co_return co_await _queue.run<std::optional<VoicePlaybackSourceActivation>>(run);
}

Task<bool> VoicePlaybackSourceLoader::seek(std::function<bool()> isCurrent, qint64 positionMs) {
    VoicePlaybackPlayer *player = _player;
    std::function<Task<bool>()> run = [player, isCurrent, positionMs]() -> Task<bool> {
        // Tested when the queue reaches the seek, so one that waited behind a load doesn't move a
        // newer note.
        if (!isCurrent()) co_return false;
        co_await player->seek(positionMs);
        co_return true;
    };
    co_return co_await _queue.run<bool>(run);
}

} // namespace kavelin::message
